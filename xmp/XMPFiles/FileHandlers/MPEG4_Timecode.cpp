// The timecode track of a movie: its sample description gives the rate and the drop-frame flag
// (and may name the tape), its one sample the start timecode as a frame number. Imported into
// and exported from the dynamic-media properties of the XMP.
#include <cstdio>
#include <cstring>

#include "XMPFiles/FileHandlers/MPEG4_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

// Carries a movie's start timecode between the timecode track, the in-memory info record and the
// XMP. Parsing goes from the trak through the sample description to the chunk offset table, reads
// one big-endian frame number from the file and fills the record. Import turns that record into
// XMP properties, after the matching user data items, which take precedence for the counts. Export
// runs the other way: it needs a record whose trackFound is set, patches the sample description in
// place, and replaces it as a whole if the tape name changes. Frame numbers and hh:mm:ss:ff text
// convert through the frames-per-day count of the rate.
#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FileHandlers/MPEG4_Handler"

namespace {

using namespace ISOMedia;

constexpr XMP_Uns32 kTapeNameItem = 0xA952454C;    // '©REL'
constexpr XMP_Uns32 kTimecodeItem = 0xA954494D;    // '©TIM'
constexpr XMP_Uns32 kTimeScaleItem = 0xA9545343;   // '©TSC'
constexpr XMP_Uns32 kSampleSizeItem = 0xA954535A;  // '©TSZ'

// Frames per day and frames dropped per minute of the drop-frame rates.
constexpr XMP_Uns32 kDropFrames30PerDay = 2589408;
constexpr XMP_Uns32 kDropFrames60PerDay = 5178816;

// A value cut to 32 bits; values beyond them, which no conversion may take, saturate.
XMP_Uns32 CutToUns32(double value) {
  // The comparison is also false for NaN, so that too gives 0xFFFFFFFF instead of reaching the
  // cast.
  return value < 4294967295.0 ? static_cast<XMP_Uns32>(value) : 0xFFFFFFFF;
}

// A rate's frames per second rounded, as an integer even for rates no byte can hold.
XMP_Uns32 RoundedRate(XMP_Uns32 timeScale, XMP_Uns32 frameDuration) {
  // For example 30000 / 1001 is about 29.97; adding 0.5 gives 30.47, which is cut to 30. Callers
  // must rule out a frameDuration of 0 first.
  return CutToUns32(static_cast<float>(timeScale) / frameDuration + 0.5f);
}

bool IsTimecodeRate(XMP_Uns32 fps) {
  return fps == 24 || fps == 25 || fps == 30 || fps == 50 || fps == 60;
}

// Frames per day of a rate, 0 for a drop-frame rate that has no drop-frame count.
XMP_Uns32 FramesPerDay(XMP_Uns32 fps, bool dropFrame) {
  // Plain rates count 86400 seconds a day, so 25 frames per second give 2160000. The drop-frame
  // constants are smaller by the skipped numbers: at 30, two for each of 54 minutes an hour, 2592
  // a day.
  if (!dropFrame) return fps * 86400;
  if (fps == 30) return kDropFrames30PerDay;
  if (fps == 60) return kDropFrames60PerDay;
  return 0;
}

// Picks the XMP format name for a rate, or null if there is none. Rounding selects the family,
// then a threshold halfway between the two neighbours separates the fractional rate from the whole
// one: 24000 / 1001 is about 23.976, below 23.988, and so differs from a true 24. The drop-frame
// flag matters just for the two fractional rates that have both forms.
XMP_StringPtr FormatForRate(XMP_Uns32 timeScale, XMP_Uns32 frameDuration, bool dropFrame) {
  if (frameDuration == 0) return nullptr;
  const double rate = static_cast<float>(timeScale) / static_cast<float>(frameDuration);
  // Keeps the cast to int below within range, since a large time scale over a duration of 1 would
  // not fit.
  if (rate > 1e6) return nullptr;
  switch (static_cast<int>(rate + 0.5)) {
    case 24:
      return rate >= 23.988 ? "24Timecode" : "23976Timecode";
    case 25:
      return "25Timecode";
    case 30:
      if (rate >= 29.985) return "30Timecode";
      return dropFrame ? "2997DropTimecode" : "2997NonDropTimecode";
    case 50:
      return "50Timecode";
    case 60:
      if (rate >= 59.97) return "60Timecode";
      return dropFrame ? "5994DropTimecode" : "5994NonDropTimecode";
    default:
      return nullptr;
  }
}

// A value that is not an integer counts as absent, so that it cannot fail a whole open.
bool ReadCount(const TXMPMeta& xmp, XMP_StringPtr prop, XMP_Int64* value) {
  try {
    return xmp.ReadProperty_Int64(kXMP_NS_DM, prop, value, nullptr);
  } catch (const XMP_Error&) {
    return false;
  }
}

// The size of the first sample entry of a usable timecode sample description, else 0.
XMP_Uns32 TimecodeEntrySize(const ISOMedia_BoxRecord& stsd) {
  // The entry starts at byte 8, after version, flags and entry count. Its fixed part is 34 bytes
  // and ends at byte 42, which is why 42 bytes of content and an entry size of 34 are the least
  // accepted. Callers rely on this when they access bytes 28 to 40 without checks of their own.
  if (stsd.contentSize <= 41 || GetUns32BE(stsd.content + 4) == 0) return 0;
  const XMP_Uns32 entrySize = std::min(GetUns32BE(stsd.content + 8), stsd.contentSize - 4);
  return entrySize > 33 ? entrySize : 0;
}

// Reads the four sample bytes through the parent's open file or, if there is none, through a file
// opened here and released on return. The result 0 is also a valid start frame, so callers have to
// look at the read flag to tell failure from a timecode of zero.
XMP_Uns32 ReadSampleAt(MPEG4_MetaHandler* handler, XMP_Uns64 offset, bool* read) {
  XMPFiles* parent = handler->parent;
  std::unique_ptr<XMPFiles_IO> localFile;
  XMP_IO* fileRef = parent->ioRef;
  if (fileRef == nullptr) {
    localFile = New_XMPFiles_IO(parent->filePath.c_str(), true);
    XMP_Enforce(localFile != 0);
    fileRef = localFile.get();
  }
  *read = offset + 4 <= static_cast<XMP_Uns64>(fileRef->CurrentLength());
  if (!*read) return 0;
  XMP_Uns8 sample[4];
  fileRef->Seek(static_cast<XMP_Int64>(offset), kXMP_SeekFromStart);
  fileRef->Read(sample, 4, true);
  return GetUns32BE(sample);
}

}  // namespace

// Returns the first trak whose handler type, at byte 8 of the hdlr content, is tmcd; null if there
// is none. Tracks with no hdlr, or with a nonzero version or flags in it, are passed over.
ISOBaseMedia_Manager::BoxRef MPEG4_FindTimecodeTrak(MOOV_Manager* moovMgr) {
  MOOV_Manager::BoxRef moov = moovMgr->FindBox("moov");
  if (moov == nullptr) return nullptr;
  for (const auto& child : moov->children) {
    if (child->boxType != k_trak) continue;
    MOOV_Manager::BoxRef hdlr = MPEG4_FindBelow(*moovMgr, child.get(), {k_mdia, k_hdlr});
    if (hdlr == nullptr) continue;
    ISOMedia_BoxRecord handler;
    moovMgr->DescribeNode(hdlr, &handler);
    if (handler.contentSize > 23 && GetUns32BE(handler.content) == 0 &&
        GetUns32BE(handler.content + 8) == k_tmcd) {
      return child.get();
    }
  }
  return nullptr;
}

ISOBaseMedia_Manager::BoxRef MPEG4_FindTimecodeSampleTable(MOOV_Manager* moovMgr) {
  MOOV_Manager::BoxRef trak = MPEG4_FindTimecodeTrak(moovMgr);
  return MPEG4_FindBelow(*moovMgr, trak, {k_mdia, k_minf, k_stbl});
}

// Fills tmcdInfo step by step, so after a false return some fields may already be set. What tells
// the other methods that the track is usable is trackFound, which is set at the very end.
bool MPEG4_ParseTimecodeTrack(MPEG4_MetaHandler* handler) {
  MOOV_Manager& moovMgr = handler->moovMgr;
  MPEG4_TimecodeInfo& info = handler->tmcdInfo;
  MOOV_Manager::BoxRef trak = MPEG4_FindTimecodeTrak(&moovMgr);
  if (trak == nullptr) return false;

  bool external = false;
  ISOMedia_BoxRecord dref;
  if (MOOV_Manager::BoxRef ref = MPEG4_FindBelow(moovMgr, trak, {k_mdia, k_minf, k_dinf, k_dref});
      ref != nullptr) {
    moovMgr.DescribeNode(ref, &dref);
    if (dref.contentSize > 8) {
      const XMP_Uns32 count = GetUns32BE(dref.content + 4);
      const XMP_Uns8* ptr = dref.content + 8;
      const XMP_Uns8* limit = dref.content + dref.contentSize;
      ISOMedia_BoxHeader entry;
      for (XMP_Uns32 i = 0; i < count && ptr < limit; ++i) {
        const XMP_Uns8* next = GetBoxInfo(ptr, limit, &entry, false);
        if (entry.boxType == k_alis && entry.contentSize > 4 && ptr[entry.headerSize + 4] != 1) {
          external = true;
        }
        ptr = next;
      }
    }
  }

  MOOV_Manager::BoxRef stbl = MPEG4_FindBelow(moovMgr, trak, {k_mdia, k_minf, k_stbl});
  ISOMedia_BoxRecord stsd;
  if (stbl == nullptr || moovMgr.ChildOfType(stbl, k_stsd, &stsd) == nullptr) return false;
  const XMP_Uns32 entrySize = TimecodeEntrySize(stsd);
  if (entrySize == 0 || GetUns32BE(stsd.content + 12) != k_tmcd) return false;
  const XMP_Uns8* content = stsd.content;
  info.timeScale = GetUns32BE(content + 32);
  info.frameDuration = GetUns32BE(content + 36);
  if (info.frameDuration == 0) return false;
  // The file keeps the frame count in one byte, so the computed rate is cut to a byte before the
  // two are compared. A rate of 256 becomes 0 and is rejected here, which also protects the
  // division below.
  const auto frames = static_cast<XMP_Uns8>(RoundedRate(info.timeScale, info.frameDuration));
  if (frames == 0) return false;
  const XMP_Uns8 storedFrames = content[40];
  // If the stored frame count disagrees with the rate, the count wins and the time scale is
  // adjusted to it, in the record alone. With time scale 600, duration 25 and a stored count of
  // 30, the computed rate is 24, and 30 / 24 * 600 gives 750, which over 25 is 30.
  if (frames != storedFrames) {
    info.timeScale = CutToUns32(double(storedFrames) / double(frames) * info.timeScale + 0.5);
  }
  // Bit 0 of the flags marks drop-frame counting; the other bits are ignored here and kept on
  // export.
  info.dropFrame = (GetUns32BE(content + 28) & 1) != 0;

  // Looks for more than a bare 8-byte atom header after the 34 fixed bytes. The entry size is at
  // least 34 here, so the subtraction cannot wrap.
  if (entrySize - 34 > 8) {
    const XMP_Uns8* ptr = content + 42;
    const XMP_Uns8* limit = content + std::min(entrySize + 8, stsd.contentSize);
    ISOMedia_BoxHeader atom;
    while (ptr < limit) {
      const XMP_Uns8* next = GetBoxInfo(ptr, limit, &atom, false);
      if (atom.boxType == k_name) {
        // The offset is relative to the whole stsd content, as the export uses it to cut the atom
        // out again. It is recorded even if the text turns out unusable, so that the atom can
        // still be replaced.
        info.nameOffset = static_cast<XMP_Uns32>(ptr - content);
        const XMP_Uns8* atomContent = ptr + atom.headerSize;
        if (atom.contentSize > 4) {
          const XMP_Uns32 textLength = GetUns16BE(atomContent);
          info.nameLang = GetUns16BE(atomContent + 2);
          // The atom holds a 16-bit text length, a 16-bit language code and then the text. A
          // length reaching past the atom leaves nameText as it was.
          if (textLength + 4 <= atom.contentSize) {
            info.nameText.assign(reinterpret_cast<const char*>(atomContent + 4), textLength);
          }
        }
        break;
      }
      ptr = next;
    }
  }
  // For external media the sample is not looked up and trackFound is not set here. The success
  // result still lets the tape name be used.
  if (external) return true;

  // The sample lies in the first chunk of the first sample-to-chunk entry. Chunk numbers count
  // from 1 and must lie inside the offset table.
  ISOMedia_BoxRecord stsc;
  XMP_Uns32 chunk = 0;
  if (moovMgr.ChildOfType(stbl, k_stsc, &stsc) != nullptr && stsc.contentSize > 19 &&
      GetUns32BE(stsc.content + 4) != 0) {
    chunk = GetUns32BE(stsc.content + 8);
  }
  if (chunk == 0) return false;
  XMP_Uns64 offset = 0;
  ISOMedia_BoxRecord table;
  // Tests that the table has its least size, that its count covers the chunk, and that the bytes
  // for that many entries are present. Chunk 3 of a 4-byte table needs 8 + 3 * 4 = 20 bytes, and
  // its entry starts at byte 16. The product is taken in 64 bits so that a huge chunk number
  // cannot wrap.
  const auto holds = [&](XMP_Uns32 minSize, XMP_Uns32 width) {
    return table.contentSize >= minSize && GetUns32BE(table.content + 4) >= chunk &&
           8 + XMP_Uns64(chunk) * width <= table.contentSize;
  };
  if (moovMgr.ChildOfType(stbl, k_stco, &table) != nullptr && holds(12, 4)) {
    offset = GetUns32BE(table.content + 8 + (chunk - 1) * 4);
  } else if (moovMgr.ChildOfType(stbl, k_co64, &table) != nullptr && holds(16, 8)) {
    offset = GetUns64BE(table.content + 8 + XMP_Uns64(chunk - 1) * 8);
  } else {
    return false;
  }

  // An offset of 0 is not read: startSample keeps its value and the track still counts as found.
  if (offset != 0) {
    bool read = false;
    info.startSample = ReadSampleAt(handler, offset, &read);
    if (!read) return false;
  }
  if (handler->fileKind != ISOBaseMedia_Manager::kFileIsNormalISO) {
    ISOMedia_BoxRecord elst;
    if (MOOV_Manager::BoxRef ref = MPEG4_FindBelow(moovMgr, trak, {k_edts, k_elst});
        ref != nullptr) {
      moovMgr.DescribeNode(ref, &elst);
      if (elst.contentSize > 19 && GetUns32BE(elst.content + 4) != 0) {
        // The media time of the first edit, converted to frames, moves the start: 3003 with a
        // duration of 1001 adds 3 frames.
        info.startSample += GetUns32BE(elst.content + 12) / info.frameDuration;
      }
    }
  }
  info.trackFound = true;
  info.sampleOffset = offset;
  return true;
}

// Turns startSample into 11 characters, with semicolons for drop-frame. Returns false with empty
// text for a rate outside the supported ones, or for drop-frame at a rate other than 30 or 60.
bool MPEG4_FormatTimecode(const MPEG4_TimecodeInfo& info, std::string* text) {
  text->clear();
  if (info.frameDuration == 0) return false;
  const XMP_Uns32 fps = RoundedRate(info.timeScale, info.frameDuration);
  if (!IsTimecodeRate(fps)) return false;
  const XMP_Uns32 perDay = FramesPerDay(fps, info.dropFrame);
  if (perDay == 0) return false;
  const XMP_Uns32 drop = !info.dropFrame ? 0 : (fps == 30 ? 2 : 4);

  // Frame numbers past one day wrap around, which keeps the hours below 24.
  const XMP_Uns32 n = info.startSample % perDay;
  const XMP_Uns32 perHour = perDay / 24;
  const XMP_Uns32 perTenMinutes = perDay / 144;
  // Drop-frame minutes are uneven: at 30, the first minute of each ten has 1800 frames and the
  // other nine 1798, together 17982. The division gives the shorter length, 1798, and the surplus
  // is corrected below.
  const XMP_Uns32 perMinute = perDay / 1440;
  const XMP_Uns32 hours = n / perHour;
  XMP_Uns32 rest = n % perHour;
  const XMP_Uns32 tens = rest / perTenMinutes;
  rest -= tens * perTenMinutes;
  XMP_Uns32 minutes = rest / perMinute;
  XMP_Uns32 frameInMinute = rest % perMinute;
  // Takes back a minute counted too early. At 30, frame 1798 first comes out as minute 1, frame 0,
  // a number that drop-frame skips; it becomes minute 0, frame 1798, shown as 00;00;59;28. Frame
  // 1800 gives minute 1, frame 2, and stays 00;01;00;02. The last frames of a ten-minute block
  // reach minute 10 and are put back into minute 9 the same way.
  if (info.dropFrame && (minutes == 10 || (minutes != 0 && frameInMinute < drop))) {
    frameInMinute += perMinute;
    minutes -= 1;
  }
  const XMP_Uns32 seconds = frameInMinute / fps;
  const XMP_Uns32 frames = frameInMinute % fps;
  const char sep = info.dropFrame ? ';' : ':';
  // Room for the widest values the fields can hold, so no output is ever cut.
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%02u%c%u%u%c%02u%c%02u", hours, sep, tens, minutes, sep,
                seconds, sep, frames);
  *text = buffer;
  return true;
}

XMP_StringPtr MPEG4_TrackTimecodeFormat(const MPEG4_TimecodeInfo& info) {
  return FormatForRate(info.timeScale, info.frameDuration, info.dropFrame);
}

XMP_StringPtr MPEG4_XMPTimecodeFormat(const TXMPMeta& xmp) {
  XMP_Int64 timeScale = 0;
  XMP_Int64 sampleSize = 0;
  std::string timeValue;
  if (!ReadCount(xmp, "startTimeScale", &timeScale) ||
      !ReadCount(xmp, "startTimeSampleSize", &sampleSize) ||
      !xmp.ReadProperty(kXMP_NS_DM, "startTimecode/xmpDM:timeValue", &timeValue, nullptr)) {
    return nullptr;
  }
  // Zero and negative counts give no format, and values beyond 32 bits are refused, as the casts
  // below would change them.
  if (timeScale <= 0 || sampleSize <= 0 || timeScale > 0xFFFFFFFF || sampleSize > 0xFFFFFFFF) {
    return nullptr;
  }
  // In hh;mm;ss;ff the character at index 8 is the separator before the frames, and it alone
  // decides whether the value is drop-frame.
  const bool dropFrame = timeValue.size() == 11 && timeValue[8] == ';';
  return FormatForRate(static_cast<XMP_Uns32>(timeScale), static_cast<XMP_Uns32>(sampleSize),
                       dropFrame);
}

bool MPEG4_TimecodeToXMP(const MPEG4_TimecodeInfo& info, const TradQT_Manager& tradQTMgr,
                         TXMPMeta* xmp) {
  bool wrote = tradQTMgr.ImportSimpleXMP(kTapeNameItem, xmp, kXMP_NS_DM, "tapeName");

  std::string altTapeName;
  if (!info.nameText.empty() &&
      TradQT_Manager::DecodeMacText(info.nameText, info.nameLang, &altTapeName)) {
    xmp->WriteProperty(kXMP_NS_DM, "altTapeName", altTapeName, 0);
    wrote = true;
  }

  // The user data item comes first; the track's value is the fallback, used just when parsing
  // reached the sample.
  const auto importCount = [&](XMP_Uns32 item, XMP_StringPtr prop, XMP_Uns32 trackValue) {
    if (tradQTMgr.ImportSimpleXMP(item, xmp, kXMP_NS_DM, prop)) {
      wrote = true;
    } else if (info.trackFound) {
      xmp->WriteProperty_Int64(kXMP_NS_DM, prop, trackValue, 0);
      wrote = true;
    }
  };
  importCount(kTimeScaleItem, "startTimeScale", info.timeScale);
  importCount(kSampleSizeItem, "startTimeSampleSize", info.frameDuration);

  wrote |=
      tradQTMgr.ImportSimpleXMP(kTimecodeItem, xmp, kXMP_NS_DM, "startTimecode/xmpDM:timeValue");
  // Has to follow the imports above, because the format is derived from the two counts and the
  // time value now in the XMP.
  if (XMP_StringPtr format = MPEG4_XMPTimecodeFormat(*xmp); format != nullptr) {
    xmp->WriteProperty(kXMP_NS_DM, "startTimecode/xmpDM:timeFormat", format, 0);
    wrote = true;
  }

  if (info.trackFound) {
    std::string timecode;
    if (MPEG4_FormatTimecode(info, &timecode)) {
      xmp->WriteProperty(kXMP_NS_DM, "altTimecode/xmpDM:timeValue", timecode, 0);
      wrote = true;
    }
    if (XMP_StringPtr format = MPEG4_TrackTimecodeFormat(info); format != nullptr) {
      xmp->WriteProperty(kXMP_NS_DM, "altTimecode/xmpDM:timeFormat", format, 0);
      wrote = true;
    }
  }
  return wrote;
}

// Applies the XMP to the record and to the sample description. The order matters: the rate and the
// drop-frame flag are settled first, since the timecode text is converted with them, and the name
// comes last because it rebuilds the content from the bytes already patched.
void MPEG4_XMPToTimecode(const TXMPMeta& xmp, MPEG4_TimecodeInfo* info, MOOV_Manager* moovMgr) {
  if (!info->trackFound) return;
  MOOV_Manager::BoxRef stbl = MPEG4_FindTimecodeSampleTable(moovMgr);
  ISOMedia_BoxRecord stsd;
  MOOV_Manager::BoxRef stsdRef =
      stbl == nullptr ? nullptr : moovMgr->ChildOfType(stbl, k_stsd, &stsd);
  if (stsdRef == nullptr) return;
  const XMP_Uns32 entrySize = TimecodeEntrySize(stsd);
  if (entrySize == 0) return;
  XMP_Uns8* content = moovMgr->NodeContent(stsdRef);

  XMP_Int64 timeScale = 0;
  XMP_Int64 sampleSize = 0;
  const bool haveScale =
      ReadCount(xmp, "startTimeScale", &timeScale) && timeScale >= 0 && timeScale <= 0xFFFFFFFF;
  const bool haveSize = ReadCount(xmp, "startTimeSampleSize", &sampleSize) && sampleSize >= 0 &&
                        sampleSize <= 0xFFFFFFFF;
  // A count that is 0 in the record is left alone, whatever the XMP says.
  if (haveScale && info->timeScale != 0) {
    info->timeScale = static_cast<XMP_Uns32>(timeScale);
    PutUns32BE(info->timeScale, content + 32);
    moovMgr->NoteBoxChange();
  }
  if (haveSize && info->frameDuration != 0) {
    info->frameDuration = static_cast<XMP_Uns32>(sampleSize);
    PutUns32BE(info->frameDuration, content + 36);
    moovMgr->NoteBoxChange();
  }
  if (haveScale && haveSize && info->frameDuration != 0) {
    const auto frames = static_cast<XMP_Uns8>(RoundedRate(info->timeScale, info->frameDuration));
    if (frames != content[40]) {
      content[40] = frames;
      moovMgr->NoteBoxChange();
    }
  }

  std::string timecode;
  if (xmp.ReadProperty(kXMP_NS_DM, "altTimecode/xmpDM:timeValue", &timecode, nullptr) &&
      timecode.size() == 11) {
    const bool dropFrame = timecode[8] == ';';
    if (dropFrame != info->dropFrame) {
      info->dropFrame = dropFrame;
      const XMP_Uns32 flags = GetUns32BE(content + 28);
      PutUns32BE(dropFrame ? (flags | 1) : (flags & ~XMP_Uns32(1)), content + 28);
      moovMgr->NoteBoxChange();
    }
    // Uses the rate as just updated, so the text is read at the new rate. An unsupported rate
    // makes perDay 0 and leaves startSample unchanged.
    const XMP_Uns32 fps =
        info->frameDuration == 0 ? 0 : RoundedRate(info->timeScale, info->frameDuration);
    const XMP_Uns32 perDay = IsTimecodeRate(fps) ? FramesPerDay(fps, dropFrame) : 0;
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    if (perDay != 0 && std::sscanf(timecode.c_str(), dropFrame ? "%d;%d;%d;%d" : "%d:%d:%d:%d",
                                   &hours, &minutes, &seconds, &frames) == 4) {
      // The inverse of MPEG4_FormatTimecode. Tens of minutes are counted apart because ten times
      // the cut minute length falls short in drop-frame: 17980 against 17982. At 30, 00;01;00;02
      // gives 1798 + 2 = 1800, and 01;00;00;00 gives 107892.
      const auto startSample = static_cast<XMP_Uns32>(
          XMP_Uns32(hours) * (perDay / 24) + XMP_Uns32(minutes / 10) * (perDay / 144) +
          XMP_Uns32(minutes % 10) * (perDay / 1440) + XMP_Uns32(seconds) * fps + XMP_Uns32(frames));
      if (startSample != info->startSample) {
        // Just the record and the change mark are updated; this method does not write the sample
        // itself.
        info->startSample = startSample;
        moovMgr->NoteBoxChange();
      }
    }
  }

  std::string altTapeName;
  bool rebuild = false;
  if (xmp.ReadProperty(kXMP_NS_DM, "altTapeName", &altTapeName, nullptr) && !altTapeName.empty()) {
    std::string encoded;
    // Encodes with the language code of the existing atom, so that the comparison with the stored
    // bytes holds and an unchanged name causes no rebuild.
    if (TradQT_Manager::EncodeMacText(altTapeName, info->nameLang, &encoded) &&
        encoded != info->nameText) {
      info->nameText = encoded;
      rebuild = true;
    }
  } else {
    rebuild = info->nameOffset != 0;
  }
  if (!rebuild) return;

  // The atom's text length field has 16 bits, so a longer name is cut to 65535 bytes.
  const std::string name = info->nameText.substr(0, 0xFFFF);
  XMP_Uns32 oldLength = 0;
  if (info->nameOffset != 0 && info->nameOffset < stsd.contentSize) {
    ISOMedia_BoxHeader atom;
    const XMP_Uns8* atomStart = content + info->nameOffset;
    GetBoxInfo(atomStart, content + stsd.contentSize, &atom, false);
    oldLength = static_cast<XMP_Uns32>(atom.headerSize + atom.contentSize);
  }
  // A new atom goes to byte 42, directly after the fixed part and before other atoms; an existing
  // one is replaced where it stands.
  const XMP_Uns32 position = info->nameOffset != 0 ? info->nameOffset : 42;
  // The 12 bytes are the 8-byte atom header, the text length and the language code, so a name of 6
  // bytes makes an atom of 18.
  const XMP_Uns32 newLength = name.empty() ? 0 : 12 + static_cast<XMP_Uns32>(name.size());
  std::string newContent(reinterpret_cast<const char*>(content), position);
  if (newLength != 0) {
    char head[12];
    PutUns32BE(newLength, &head[0]);
    PutUns32BE(k_name, &head[4]);
    PutUns16BE(static_cast<XMP_Uns16>(name.size()), &head[8]);
    PutUns16BE(info->nameLang, &head[10]);
    newContent.append(head, 12);
    newContent += name;
  }
  newContent.append(reinterpret_cast<const char*>(content) + position + oldLength,
                    stsd.contentSize - position - oldLength);
  // The entry's own size must follow the change: an entry of 34 bytes that gains an atom of 18
  // becomes 52.
  PutUns32BE(entrySize + newLength - oldLength, newContent.data() + 8);
  // Keeps the record in step with the new content, so that a later export finds the atom in its
  // place.
  info->nameOffset = newLength != 0 ? position : 0;
  moovMgr->SetNodeContent(stsdRef, newContent.data(), static_cast<XMP_Uns32>(newContent.size()));
}
