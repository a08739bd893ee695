// The P2 clip XML's values in XMP: the import when the XMP is read, the write-back of title,
// creator and start timecode when it is saved.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "XMPFiles/FileHandlers/P2_Handler.hpp"

namespace {

// The element's text when it is a text leaf (possibly empty); null otherwise.
const char* LeafTextOf(const XML_Node* element) {
  // Null is accepted, so the result of a child lookup can be passed in unchecked. The pointer
  // belongs to the element and is good only while its text stays as it is.
  return (element != nullptr && element->IsTextLeaf()) ? element->LeafText() : nullptr;
}

// Replaces whatever the element holds by the one text.
bool SetTextIfDifferent(XML_Node* element, const std::string& text) {
  // Equal text is left alone and reported as no change; these results decide whether the clip XML
  // is rewritten at all.
  if (element->IsTextLeaf() && text == element->LeafText()) return false;
  if (!element->IsTextLeaf()) element->DeleteContent();
  element->SetLeafText(text.c_str());
  return true;
}

// An empty string means that the codec name does not tell the value, and ImportVideoInfo then
// writes nothing for it. The pointers refer to string literals, so a copy can outlive the function
// that made it.
struct VideoFormat {
  const char* compressor = "";
  const char* width = "";
  const char* height = "";
  const char* pixelAspectRatio = "";
};

// What the codec name tells of the picture; the standard-definition codecs leave height and
// ratio to the frame rate and aspect ratio.
VideoFormat FormatOfCodec(const std::string& codec, const char* codecClass) {
  struct Known {
    const char* codec;
    VideoFormat format;
  };
  // The values stand in the order of the VideoFormat fields, and those left out keep their empty
  // default. The rows with only a width of 720 are the ones ImportVideoInfo completes.
  static const Known kKnown[] = {
      {"DV25_411", {"DV25 4:1:1", "720"}},
      {"DV25_420", {"DV25 4:2:0", "720"}},
      {"DV50_422", {"DV50 4:2:2", "720"}},
      {"DV100_1080/59.94i", {"DV100", "1280", "1080", "3/2"}},
      {"DV100_1080/50i", {"DV100", "1440", "1080", "1920/1440"}},
      {"DV100_720/59.94p", {"DV100", "960", "720", "1920/1440"}},
      {"DV100_720/50p", {"DV100", "960", "720", "1920/1440"}},
  };
  for (const Known& known : kKnown) {
    if (codec == known.codec) return known.format;
  }
  constexpr char kAVCIntra[] = "AVC-I_";
  if (codec.rfind(kAVCIntra, 0) != 0 || codecClass == nullptr) return {};
  // The size of the array includes its closing null, hence the minus one: "AVC-I_1080/59.94i"
  // leaves "1080/59.94i", of which only the line count at the front matters.
  const std::string lines = codec.substr(sizeof(kAVCIntra) - 1);
  const bool is1080 = lines.rfind("1080", 0) == 0;
  const bool is720 = lines.rfind("720", 0) == 0;
  const char* height = is1080 ? "1080" : is720 ? "720" : "";
  // Class 100 has the full width and square pixels. Class 50 stores fewer pixels per line and
  // makes up for it with the ratio: 1440 times 1920/1440 is 1920, and 960 times the same is 1280.
  if (std::strcmp(codecClass, "100") == 0) {
    return {"AVC-Intra 100", is1080 ? "1920" : is720 ? "1280" : "", height, "1/1"};
  }
  if (std::strcmp(codecClass, "50") == 0) {
    return {"AVC-Intra 50", is1080 ? "1440" : is720 ? "960" : "", height, "1920/1440"};
  }
  // For another class only the compressor is known, so no frame size will be written.
  return {"AVC-Intra"};
}

}  // namespace

// Requires a main clip with a P2 main element. ProcessXMP checks both before the import, and
// WriteBackLegacy checks the element before its first use. The pointer refers to the string inside
// that element, so it must not be kept beyond the tree.
const char* P2_MetaHandler::LegacyNS() {
  return clipSet.MainClip()->FindP2MainElement()->namespaceURI.c_str();
}

// When digestFound is true the stored digest has already been found to differ, because ProcessXMP
// returns earlier on a match.
bool P2_MetaHandler::Overrides(bool digestFound, const char* ns, const char* name) const {
  return digestFound || !xmpObj.HasProperty(ns, name);
}

void P2_MetaHandler::ImportText(XML_Node* parent, const char* legacyName, const char* ns,
                                const char* name) {
  const char* text = LeafTextOf(P2_ChildOf(parent, LegacyNS(), legacyName));
  // This does not depend on digestFound: text in the clip XML replaces the XMP value even when no
  // digest was stored. An empty element never wipes out a value the XMP has.
  if (text == nullptr || (*text == 0 && xmpObj.HasProperty(ns, name))) return;
  xmpObj.WriteProperty(ns, name, text, kXMP_ReplaceExisting);
  containsXMP = true;
}

// Runs with the tree already checked by ProcessXMP. Each value that is written sets containsXMP,
// so a clip without a side-car still ends up with XMP once its XML supplies something.
void P2_MetaHandler::ImportLegacy(bool digestFound) {
  P2_Clip* clip = clipSet.MainClip();
  const char* ns = LegacyNS();

  if (Overrides(digestFound, kXMP_NS_DC, "title")) {
    xmpObj.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", clip->ClipName(),
                              kXMP_ReplaceExisting);
    containsXMP = true;
  }
  if (clip->HasGlobalClipID() && Overrides(digestFound, kXMP_NS_DC, "identifier")) {
    xmpObj.WriteProperty(kXMP_NS_DC, "identifier", *clip->GlobalClipID(), kXMP_ReplaceExisting);
    containsXMP = true;
  }
  ImportDuration(digestFound);
  ImportRelations(digestFound);

  XML_Node* metadata = clip->ClipMetadata();
  // Title, identifier, duration and relations are taken before this point because they do not need
  // the metadata element.
  if (metadata == nullptr) return;
  ImportText(metadata, "UserClipName", kXMP_NS_DM, "shotName");
  ImportAudioInfo(digestFound);
  if (XML_Node* video = P2_ChildOf(clip->EssenceList(), ns, "Video"); video != nullptr) {
    ImportVideoInfo(video, digestFound);
    ImportStartTimecode(video, digestFound);
    ImportText(video, "FrameRate", kXMP_NS_DM, "videoFrameRate");
  }

  XML_Node* access = P2_ChildOf(metadata, ns, "Access");
  if (access == nullptr) return;
  if (Overrides(digestFound, kXMP_NS_DC, "creator")) {
    if (const char* creator = LeafTextOf(P2_ChildOf(access, ns, "Creator")); creator != nullptr) {
      // The whole array goes first, so that the clip's creator becomes the only item instead of
      // being added behind the old ones.
      xmpObj.RemoveProperty(kXMP_NS_DC, "creator");
      xmpObj.AddArrayItem(kXMP_NS_DC, "creator", kXMP_PropArrayOrdered, creator);
      containsXMP = true;
    }
  }
  ImportText(access, "CreationDate", kXMP_NS_XMP, "CreateDate");
  ImportText(access, "LastUpdateDate", kXMP_NS_XMP, "ModifyDate");

  if (Overrides(digestFound, kXMP_NS_DM, "good")) {
    const char* mark = LeafTextOf(P2_ChildOf(metadata, ns, "ShotMark"));
    // A missing mark takes the property away, while text that is none of the four boolean
    // spellings leaves the XMP as it was.
    if (mark == nullptr) {
      xmpObj.RemoveProperty(kXMP_NS_DM, "good");
    } else if (std::strcmp(mark, "true") == 0 || std::strcmp(mark, "1") == 0) {
      xmpObj.WriteProperty_Bool(kXMP_NS_DM, "good", true, kXMP_ReplaceExisting);
      containsXMP = true;
    } else if (std::strcmp(mark, "false") == 0 || std::strcmp(mark, "0") == 0) {
      xmpObj.WriteProperty_Bool(kXMP_NS_DM, "good", false, kXMP_ReplaceExisting);
      containsXMP = true;
    }
  }

  if (XML_Node* shoot = P2_ChildOf(metadata, ns, "Shoot"); shoot != nullptr) {
    // tiff:Artist is another name of dc:creator[1]: the shooter must not stand in for the
    // clip's creator, which a save would then write into the clip XML.
    if (LeafTextOf(P2_ChildOf(access, ns, "Creator")) == nullptr) {
      ImportText(shoot, "Shooter", kXMP_NS_TIFF, "Artist");
    }
    if (XML_Node* location = P2_ChildOf(shoot, ns, "Location"); location != nullptr) {
      ImportText(location, "PlaceName", kXMP_NS_DM, "shotLocation");
      ImportGPSCoordinate(location, digestFound, "GPSLongitude", "Longitude");
      ImportGPSCoordinate(location, digestFound, "GPSLatitude", "Latitude");
      ImportAltitude(location, digestFound);
    }
  }
  if (XML_Node* device = P2_ChildOf(metadata, ns, "Device"); device != nullptr) {
    ImportText(device, "Manufacturer", kXMP_NS_TIFF, "Make");
    // The dot is part of the element's name, here as in "SceneNo." and "TakeNo."; without it the
    // lookup finds nothing.
    ImportText(device, "SerialNo.", kXMP_NS_EXIF_Aux, "SerialNumber");
    ImportText(device, "ModelName", kXMP_NS_TIFF, "Model");
  }
  if (XML_Node* scenario = P2_ChildOf(metadata, ns, "Scenario"); scenario != nullptr) {
    ImportText(scenario, "SceneNo.", kXMP_NS_DM, "scene");
    ImportText(scenario, "TakeNo.", kXMP_NS_DM, "takeNumber");
  }
}

void P2_MetaHandler::ImportDuration(bool digestFound) {
  if (!Overrides(digestFound, kXMP_NS_DM, "duration")) return;
  P2_SpannedClip* clip = clipSet.SpannedClip();
  const XMP_Uns32 total = clip->TotalDuration();
  const std::string* editUnit = clip->EditUnit();
  // Checked before the removal, so that a clip without a usable duration does not cost the XMP the
  // one it has.
  if (total == 0 || editUnit == nullptr) return;
  xmpObj.RemoveProperty(kXMP_NS_DM, "duration");
  // The value counts edit units and the scale is the length of one. A total of 250 with an edit
  // unit of 1/25 is stored as these two, which makes ten seconds.
  xmpObj.WriteStructField(kXMP_NS_DM, "duration", kXMP_NS_DM, "value", std::to_string(total));
  xmpObj.WriteStructField(kXMP_NS_DM, "duration", kXMP_NS_DM, "scale", *editUnit);
  containsXMP = true;
}

void P2_MetaHandler::ImportRelations(bool digestFound) {
  if (!Overrides(digestFound, kXMP_NS_DC, "relation")) return;
  P2_Clip* clip = clipSet.MainClip();
  const std::string* shot = clip->GlobalShotID();
  // The shot ID decides for the whole list: without it the other IDs are not imported either, and
  // existing relations stay.
  if (shot == nullptr) return;
  xmpObj.RemoveProperty(kXMP_NS_DC, "relation");
  // Each ID becomes one item with its label in front, and an ID the clip lacks is left out. The
  // old array is already gone, so the first call creates it anew as an unordered one.
  const auto relate = [&](const char* label, const std::string* id) {
    if (id == nullptr) return;
    xmpObj.AddArrayItem(kXMP_NS_DC, "relation", kXMP_PropValueIsArrayNode, label + *id);
  };
  relate("globalShotID:", shot);
  relate("topGlobalClipID:", clip->TopGlobalClipID());
  relate("previousGlobalClipID:", clip->PreviousGlobalClipID());
  relate("nextGlobalClipID:", clip->NextGlobalClipID());
  containsXMP = true;
}

void P2_MetaHandler::ImportAudioInfo(bool digestFound) {
  XML_Node* audio = P2_ChildOf(clipSet.MainClip()->EssenceList(), LegacyNS(), "Audio");
  if (audio == nullptr) return;
  ImportText(audio, "SamplingRate", kXMP_NS_DM, "audioSampleRate");
  if (!Overrides(digestFound, kXMP_NS_DM, "audioSampleType")) return;
  const char* bits = LeafTextOf(P2_ChildOf(audio, LegacyNS(), "BitsPerSample"));
  if (bits == nullptr) return;
  // 24-bit samples are stored in 32-bit words.
  const char* type = std::strcmp(bits, "16") == 0   ? "16Int"
                     : std::strcmp(bits, "24") == 0 ? "32Int"
                                                    : nullptr;
  // Other sample sizes have no counterpart here and leave the sample type in the XMP unchanged.
  if (type == nullptr) return;
  xmpObj.WriteProperty(kXMP_NS_DM, "audioSampleType", type, kXMP_ReplaceExisting);
  containsXMP = true;
}

void P2_MetaHandler::ImportVideoInfo(XML_Node* video, bool digestFound) {
  // The frame size stands for the whole group: when it is not to be replaced, pixel aspect ratio
  // and compressor are left alone too.
  if (!Overrides(digestFound, kXMP_NS_DM, "videoFrameSize")) return;
  const char* ns = LegacyNS();
  XML_Node* codecElement = P2_ChildOf(video, ns, "Codec");
  const char* codec = LeafTextOf(codecElement);
  if (codec == nullptr) return;
  // codecElement cannot be null here, since a null element would have given a null codec above.
  VideoFormat format = FormatOfCodec(codec, codecElement->AttributeValue("Class"));

  // Only the DV25 and DV50 rows have this width. DV25_411 at 59.94i and 4:3 becomes 720 by 480
  // with a ratio of 10/11; at 50i it is 576 lines and 768/702.
  if (std::strcmp(format.width, "720") == 0) {
    const char* rate = LeafTextOf(P2_ChildOf(video, ns, "FrameRate"));
    const char* aspect = LeafTextOf(P2_ChildOf(video, ns, "AspectRatio"));
    if (rate != nullptr && aspect != nullptr) {
      const bool wide = std::strcmp(aspect, "16:9") == 0;
      const bool standard = std::strcmp(aspect, "4:3") == 0;
      if (std::strcmp(rate, "50i") == 0) {
        format.height = "576";
        format.pixelAspectRatio = standard ? "768/702" : wide ? "1024/702" : "";
      } else if (std::strcmp(rate, "59.94i") == 0) {
        format.height = "480";
        // An aspect ratio other than the two known ones clears only the pixel ratio; the height
        // depends on the rate alone and is kept.
        format.pixelAspectRatio = standard ? "10/11" : wide ? "40/33" : "";
      }
    }
  }

  if (*format.pixelAspectRatio != 0) {
    xmpObj.WriteProperty(kXMP_NS_DM, "videoPixelAspectRatio", format.pixelAspectRatio,
                         kXMP_ReplaceExisting);
    containsXMP = true;
  }
  if (*format.compressor != 0) {
    xmpObj.WriteProperty(kXMP_NS_DM, "videoCompressor", format.compressor, kXMP_ReplaceExisting);
    containsXMP = true;
  }
  // A width without a height, as for a 720 codec at some other frame rate, is not written, so the
  // XMP gets no half-filled size.
  if (*format.width != 0 && *format.height != 0) {
    xmpObj.WriteStructField(kXMP_NS_DM, "videoFrameSize", kXMP_NS_XMP_Dimensions, "w",
                            format.width);
    xmpObj.WriteStructField(kXMP_NS_DM, "videoFrameSize", kXMP_NS_XMP_Dimensions, "h",
                            format.height);
    xmpObj.WriteStructField(kXMP_NS_DM, "videoFrameSize", kXMP_NS_XMP_Dimensions, "unit", "pixel");
    containsXMP = true;
  }
}

// Picks the XMP time format from the frame rate and, for the 59.94 and 29.97 rates, the drop-frame
// flag. An unknown combination leaves the format empty, and then nothing is written.
void P2_MetaHandler::ImportStartTimecode(XML_Node* video, bool digestFound) {
  if (!Overrides(digestFound, kXMP_NS_DM, "startTimecode")) return;
  const char* ns = LegacyNS();
  const char* start = LeafTextOf(P2_ChildOf(video, ns, "StartTimecode"));
  XML_Node* rateElement = P2_ChildOf(video, ns, "FrameRate");
  const char* rate = LeafTextOf(rateElement);
  if (start == nullptr || rate == nullptr) return;
  const char* dropFlag = rateElement->AttributeValue("DropFrameFlag");
  // A missing flag becomes an empty string, which is neither "true" nor "false", so rates that
  // need the flag get no format.
  const std::string drop = dropFlag == nullptr ? "" : dropFlag;
  const auto is = [&](const char* name) { return std::strcmp(rate, name) == 0; };

  std::string timeValue = start;
  const char* timeFormat = "";
  if (is("50i") || is("25p")) {
    timeFormat = "25Timecode";
  } else if (is("23.98p")) {
    timeFormat = "23976Timecode";
  } else if (is("50p")) {
    timeFormat = "50Timecode";
  } else if (is("59.94p") && (drop == "true" || drop == "false")) {
    timeFormat = drop == "true" ? "5994DropTimecode" : "5994NonDropTimecode";
  } else if ((is("59.94i") || is("29.97p")) && drop == "true") {
    timeFormat = "2997DropTimecode";
    // Drop-frame time at this rate is written with semicolons in XMP: 01:00:00:12 becomes
    // 01;00;00;12.
    for (char& c : timeValue) {
      if (c == ':') c = ';';
    }
  } else if ((is("59.94i") || is("29.97p")) && drop == "false") {
    timeFormat = "2997NonDropTimecode";
  }
  // The card counts progressive 50 and 59.94 frames in pairs; XMP counts every frame.
  const bool doubled = is("50p") || (is("59.94p") && *timeFormat != 0);
  // At 50p, 01:02:03:12 becomes 01:02:03:24. If the frame field cannot be read, the timecode is
  // dropped rather than stored with the wrong count.
  if (doubled && !AdjustTimecodeFrames(&timeValue, false)) return;
  if (timeValue.empty() || *timeFormat == 0) return;
  xmpObj.WriteStructField(kXMP_NS_DM, "startTimecode", kXMP_NS_DM, "timeValue", timeValue);
  xmpObj.WriteStructField(kXMP_NS_DM, "startTimecode", kXMP_NS_DM, "timeFormat", timeFormat);
  containsXMP = true;
}

void P2_MetaHandler::ImportGPSCoordinate(XML_Node* location, bool digestFound, const char* xmpName,
                                         const char* legacyName) {
  if (!Overrides(digestFound, kXMP_NS_EXIF, xmpName)) return;
  const char* text = LeafTextOf(P2_ChildOf(location, LegacyNS(), legacyName));
  if (text == nullptr) return;
  // Removed before the text is parsed: an element that is present but empty or unreadable clears
  // the old coordinate, whereas a missing element keeps it.
  xmpObj.RemoveProperty(kXMP_NS_EXIF, xmpName);
  char reference = 0;
  double value = 0;
  // The text is a direction letter followed directly by decimal degrees, and both parts must be
  // read.
  if (*text == 0 || std::sscanf(text, "%c%lf", &reference, &value) != 2) return;
  const auto degrees = static_cast<int>(value);
  // XMP wants degrees and decimal minutes with the letter at the end. N35.5 gives 35 degrees and
  // 0.5 times 60 minutes, written as 35,30.00000N.
  const double minutes = (value - degrees) * 60.0;
  char coordinate[64];
  std::snprintf(coordinate, sizeof(coordinate), "%d,%.5f%c", degrees, minutes, reference);
  xmpObj.WriteProperty(kXMP_NS_EXIF, xmpName, coordinate);
  containsXMP = true;
}

void P2_MetaHandler::ImportAltitude(XML_Node* location, bool digestFound) {
  if (!Overrides(digestFound, kXMP_NS_EXIF, "GPSAltitude")) return;
  const char* text = LeafTextOf(P2_ChildOf(location, LegacyNS(), "Altitude"));
  if (text == nullptr) return;
  xmpObj.RemoveProperty(kXMP_NS_EXIF, "GPSAltitude");
  int altitude = 0;
  if (*text == 0 || std::sscanf(text, "%d", &altitude) != 1) return;
  // The sign goes into the reference, 1 for below sea level, and the altitude itself is an
  // unsigned fraction: -12 becomes 1 and 12/1.
  xmpObj.WriteProperty(kXMP_NS_EXIF, "GPSAltitudeRef", altitude < 0 ? "1" : "0");
  // Widened before the sign is dropped, because the smallest int has no positive counterpart in
  // its own type.
  const long long magnitude = std::llabs(static_cast<long long>(altitude));
  xmpObj.WriteProperty(kXMP_NS_EXIF, "GPSAltitude", std::to_string(magnitude) + "/1");
  containsXMP = true;
}

bool P2_MetaHandler::AdjustTimecodeFrames(std::string* timecode, bool halve) {
  // Only the field behind the last colon is changed, and there must be something in front of it.
  const size_t colon = timecode->rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string field = timecode->substr(colon + 1);
  // Checking for digits first keeps out the signs and blanks that strtoul would accept.
  if (field.empty() || field.size() > 2 ||
      field.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  unsigned frames = static_cast<unsigned>(std::strtoul(field.c_str(), nullptr, 10));
  // Halving drops the remainder, so 24 gives 12 and 25 gives 12 as well. Doubling carries nothing
  // into the seconds.
  frames = halve ? frames / 2 : frames * 2;
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%02u", frames);
  timecode->replace(colon + 1, std::string::npos, digits);
  return true;
}

XML_Node* P2_MetaHandler::WriteLegacyChild(XML_Node* parent, const char* localName, int level,
                                           bool atFront) {
  // An existing child is returned wherever it stands; level and atFront matter only for a new one.
  if (XML_Node* existing = P2_ChildOf(parent, LegacyNS(), localName)) return existing;

  auto indent = std::make_unique<XML_Node>(parent, "", kCDataNode);
  indent->value = "  ";
  // The prefix is taken from the parent together with its colon, and is empty when the parent has
  // none. The namespace is copied as well, since the lookup above goes by namespace and local
  // name.
  const std::string prefix = parent->name.substr(0, parent->prefixLength);
  auto element = std::make_unique<XML_Node>(parent, (prefix + localName).c_str(), kElemNode);
  element->namespaceURI = parent->namespaceURI;
  element->prefixLength = parent->prefixLength;
  auto lineEnd = std::make_unique<XML_Node>(parent, "", kCDataNode);
  lineEnd->value = "\n";
  // The line break carries one indent step less than the level, and the separate indent node adds
  // the last one. At level 3 that is four blanks plus two.
  for (int i = 1; i < level; ++i) lineEnd->value += "  ";

  // Taken before ownership moves into the child list; the tree owns the element afterwards.
  XML_Node* added = element.get();
  XML_NodeVector& children = parent->children;
  if (atFront) {
    // Each insertion goes to the very front, so the pieces are put in backwards and end up as line
    // break, indent, element.
    children.insert(children.begin(), std::move(element));
    children.insert(children.begin(), std::move(indent));
    children.insert(children.begin(), std::move(lineEnd));
  } else {
    // The line break already at the parent's end serves the new element, which needs only one more
    // indent step; the new line break then lines up the parent's closing tag.
    children.push_back(std::move(indent));
    children.push_back(std::move(element));
    children.push_back(std::move(lineEnd));
  }
  return added;
}

bool P2_MetaHandler::WriteBackLegacy() {
  P2_Clip* clip = clipSet.MainClip();
  // Has to come first, because LegacyNS and WriteLegacyChild rely on this element.
  if (clip->FindP2MainElement() == nullptr) return false;
  bool changed = false;

  if (XML_Node* metadata = clip->ClipMetadata(); metadata != nullptr) {
    std::string title;
    XML_Node* content = clip->ClipContent();
    if (content != nullptr &&
        xmpObj.ReadLocalizedText(kXMP_NS_DC, "title", "", "x-default", nullptr, &title, nullptr)) {
      // Only the text comparison counts as a change, not the creation of the child. The operator
      // evaluates its right side even when changed is already true, so every value gets written.
      changed |= SetTextIfDifferent(WriteLegacyChild(content, "ClipName", 3, false), title);
    }
    std::string creator;
    // XMP arrays count from 1. Further creators have no place in the clip XML and stay in the XMP
    // only.
    if (xmpObj.ReadArrayItem(kXMP_NS_DC, "creator", 1, &creator, nullptr)) {
      XML_Node* access = WriteLegacyChild(metadata, "Access", 3, false);
      changed |= SetTextIfDifferent(WriteLegacyChild(access, "Creator", 4, true), creator);
    }
  }

  std::string timeValue;
  std::string timeFormat;
  // Limited to the formats whose frame count the import doubles. Start timecodes in other formats
  // are never written back.
  if (xmpObj.ReadStructField(kXMP_NS_DM, "startTimecode", kXMP_NS_DM, "timeValue", &timeValue,
                             nullptr) &&
      xmpObj.ReadStructField(kXMP_NS_DM, "startTimecode", kXMP_NS_DM, "timeFormat", &timeFormat,
                             nullptr) &&
      (timeFormat == "50Timecode" || timeFormat == "5994DropTimecode" ||
       timeFormat == "5994NonDropTimecode")) {
    const char* ns = LegacyNS();
    XML_Node* start = P2_ChildOf(P2_ChildOf(clip->EssenceList(), ns, "Video"), ns, "StartTimecode");
    if (start != nullptr && start->IsTextLeaf()) {
      // A time value still as the import made it leaves the element alone: halving it back does
      // not always give the text it came from (a frame count of "5" would come back as "05").
      std::string imported = start->LeafText();
      const bool asImported = AdjustTimecodeFrames(&imported, false) && imported == timeValue;
      // With 01:00:00:05 in the clip, the import gives frame 10. An edit to 20 is written back as
      // 10, while an edit to 11 is halved to 05 and so leaves the text unchanged.
      if (!asImported && AdjustTimecodeFrames(&timeValue, true)) {
        changed |= SetTextIfDifferent(start, timeValue);
      }
    }
  }
  return changed;
}
