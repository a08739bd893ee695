/*
 * Reads an MP3 file's ID3v2 tag, merges its frames with the XMP packet, and writes both back along
 * with the ID3v1 tag at the file's end. CacheFileData parses the tag into frames, which owns them,
 * and framesMap, which points to the frame in use for an id. ProcessXMP merges the frames' values
 * into xmpObj and keeps copies from before and after. UpdateFile relies on those copies to tell
 * edited properties from untouched ones: ExportFrames rebuilds frames, then WriteTag and
 * WriteID3v1 write in place or into a temporary file. Clients that want only XMP bypass the legacy
 * values.
 */
#include "XMPFiles/FileHandlers/MP3_Handler.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/TXMPUtility.hpp"
#include "xmpcore/XIO.hpp"

using namespace ID3Tags;

namespace {

constexpr XMP_Uns32 kPRIV = FrameID("PRIV");
constexpr XMP_Uns32 kPRV = FrameID("PRV");
constexpr XMP_Int64 kNewPadding = 2048;
// Padding beyond this much is given back by moving the audio, as a tag that is rewritten anyway.
constexpr XMP_Int64 kMaxKeptPadding = 8192;

// The code that branches on a row compares row.id even for a version 2.2 tag; id22 just replaces
// it when frames are looked up or created.
struct FrameRow {
  XMP_Uns32 id;    // version 2.3 and 2.4
  XMP_Uns32 id22;  // version 2.2; 0 when there is none
  const char* ns;
  const char* name;
};

// The frames reconciled with XMP, in the order in which they are imported and exported.
const FrameRow kFrameTable[] = {
    {FrameID("TPE1"), FrameID("TP1"), kXMP_NS_DM, "artist"},
    {FrameID("TALB"), FrameID("TAL"), kXMP_NS_DM, "album"},
    {FrameID("TRCK"), FrameID("TRK"), kXMP_NS_DM, "trackNumber"},
    {FrameID("TCON"), FrameID("TCO"), kXMP_NS_DM, "genre"},
    {FrameID("TIT2"), FrameID("TT2"), kXMP_NS_DC, "title"},
    {FrameID("COMM"), FrameID("COM"), kXMP_NS_DM, "logComment"},
    {FrameID("TYER"), FrameID("TYE"), kXMP_NS_XMP, "CreateDate"},
    {FrameID("TDAT"), FrameID("TDA"), kXMP_NS_XMP, "CreateDate"},
    {FrameID("TIME"), FrameID("TIM"), kXMP_NS_XMP, "CreateDate"},
    {FrameID("TDRC"), 0, kXMP_NS_XMP, "CreateDate"},
    {FrameID("TCMP"), FrameID("TCP"), kXMP_NS_DM, "partOfCompilation"},
    {FrameID("USLT"), FrameID("ULT"), kXMP_NS_DM, "lyrics"},
    {FrameID("TCOM"), FrameID("TCM"), kXMP_NS_DM, "composer"},
    {FrameID("TPOS"), FrameID("TPA"), kXMP_NS_DM, "discNumber"},
    {FrameID("TCOP"), FrameID("TCR"), kXMP_NS_DC, "rights"},
    {FrameID("TPE4"), FrameID("TP4"), kXMP_NS_DM, "engineer"},
    {FrameID("WCOP"), FrameID("WCP"), kXMP_NS_XMP_Rights, "WebStatement"},
};

constexpr XMP_Uns32 kTIT2 = FrameID("TIT2");
constexpr XMP_Uns32 kTCOP = FrameID("TCOP");
constexpr XMP_Uns32 kTCON = FrameID("TCON");
constexpr XMP_Uns32 kTYER = FrameID("TYER");
constexpr XMP_Uns32 kTDAT = FrameID("TDAT");
constexpr XMP_Uns32 kTIME = FrameID("TIME");
constexpr XMP_Uns32 kTDRC = FrameID("TDRC");
constexpr XMP_Uns32 kTCMP = FrameID("TCMP");
constexpr XMP_Uns32 kCOMM = FrameID("COMM");
constexpr XMP_Uns32 kUSLT = FrameID("USLT");
constexpr XMP_Uns32 kWCOP = FrameID("WCOP");

bool IsAltText(XMP_Uns32 id) { return id == kTIT2 || id == kTCOP; }

// The property's text as a frame is made from it: the "x-default" item of a title or rights.
std::optional<std::string> SourceText(const TXMPMeta& meta, XMP_StringPtr ns, XMP_StringPtr name) {
  std::string text;
  const std::string_view property(name);
  const bool found =
      std::string_view(ns) == kXMP_NS_DC && (property == "title" || property == "rights")
          ? meta.ReadLocalizedText(ns, name, "", "x-default", nullptr, &text, nullptr)
          : meta.ReadProperty(ns, name, &text, nullptr);
  // A missing property stays distinct from an empty one, so adding or deleting an empty value
  // counts as a change in KeptAsRead.
  if (!found) return std::nullopt;
  return text;
}

// Offsets count from the start of the tag, whose first 3 bytes are "TAG".
struct ID3v1Field {
  size_t offset;
  size_t size;
  std::pair<XMP_StringPtr, XMP_StringPtr> sources[2];  // the second may be empty
};

// The fields of an ID3v1 tag and the properties each is made from; the track number shares the
// comment's last two bytes.
const ID3v1Field kID3v1Fields[] = {
    {3, 30, {{kXMP_NS_DC, "title"}, {}}},
    {33, 30, {{kXMP_NS_DM, "artist"}, {}}},
    {63, 30, {{kXMP_NS_DM, "album"}, {}}},
    {93, 4, {{kXMP_NS_XMP, "CreateDate"}, {}}},
    {97, 30, {{kXMP_NS_DM, "logComment"}, {kXMP_NS_DM, "trackNumber"}}},
    {127, 1, {{kXMP_NS_DM, "genre"}, {}}},
};

// Two or more decimal digits of the text; anything that is no number counts as 0.
XMP_Int32 Number(std::string_view text) {
  XMP_Int32 value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so without the end check "2004-05"
  // would count as 2004 instead of 0.
  return (error == std::errc() && end == text.data() + text.size()) ? value : 0;
}

std::string TwoDigits(XMP_Int32 first, XMP_Int32 second) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02d%02d", first, second);
  return text;
}

void WriteZeros(XMP_IO* file, XMP_Int64 count) {
  static const char kZeros[4096] = {};
  while (count > 0) {
    const XMP_Int64 piece = std::min<XMP_Int64>(count, sizeof(kZeros));
    file->Write(kZeros, static_cast<XMP_Uns32>(piece));
    count -= piece;
  }
}

// Reads the tag's padding, which must be all zero bytes.
void CheckPadding(XMP_IO* file, XMP_Int64 padding) {
  // Whole 8-byte pieces and the last few bytes are told apart in the message.
  const XMP_Int64 pieces = padding - padding % 8;
  char buffer[4096];
  for (XMP_Int64 done = 0; done < padding;) {
    const auto count = static_cast<XMP_Uns32>(std::min<XMP_Int64>(padding - done, sizeof(buffer)));
    // Stray bytes are reported before a tag cut short by the end of the file.
    const XMP_Uns32 got = file->Read(buffer, count, false);
    for (XMP_Uns32 i = 0; i < got; ++i) {
      if (buffer[i] == 0) continue;
      // With 20 bytes of padding pieces is 16: a stray byte at index 15 gets this message, one at
      // index 16 the other.
      if (done + i < pieces) throw XMP_Error(kXMPErr_BadFileFormat, "padding not nulled out");
      throw XMP_Error(kXMPErr_BadFileFormat, "padding(2) not nulled out");
    }
    // Asks for the rest as a full read, so a file that ends inside its padding raises the read's
    // own error.
    if (got < count) file->Read(buffer, count - got, true);
    done += count;
  }
}

}  // namespace

MP3_MetaHandler::MP3_MetaHandler(XMPFiles* parent) : XMPFileHandler(parent) {
  handlerFlags = kMP3_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
}

std::unique_ptr<XMPFileHandler> MP3_MakeHandler(XMPFiles* parent) {
  return std::make_unique<MP3_MetaHandler>(parent);
}

bool MP3_CheckFormat(XMP_FileFormat /*format*/, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                     XMPFiles* parent) {
  if (fileRef->CurrentLength() < kTagHeaderSize) return false;
  XMP_Uns8 header[kTagHeaderSize];
  fileRef->Seek(0, kXMP_SeekFromStart);
  fileRef->Read(header, 3, true);
  if (std::memcmp(header, "ID3", 3) != 0) {
    // Without a tag nothing here identifies the audio, so the file is accepted only when the
    // parent already has it down as MP3.
    return parent != nullptr && parent->format == kXMP_MP3File;
  }
  fileRef->Read(header + 3, 3, true);
  const XMP_Uns8 major = header[3];
  const XMP_Uns8 revision = header[4];
  const XMP_Uns8 flags = header[5];
  if (major < 2 || major > 4 || revision == 0xFF) return false;
  // A footer or a set low flag raises an error, while an unsynchronised tag (0x80) is just
  // declined.
  if ((flags & 0x10) != 0) throw XMP_Error(kXMPErr_Unimplemented, "no support for MP3 with footer");
  if ((flags & 0x80) != 0) return false;
  if ((flags & 0x0F) != 0) throw XMP_Error(kXMPErr_Unimplemented, "illegal header lower bits");
  fileRef->Read(header + 6, 4, true);
  // Each size byte carries 7 bits, so a set top bit means this is no valid tag size.
  for (int i = 6; i < 10; ++i) {
    if ((header[i] & 0x80) != 0) return false;
  }
  return true;
}

XMP_Uns32 MP3_MetaHandler::XMPFrameID() const { return majorVersion < 3 ? kPRV : kPRIV; }

// ------------------------------------------------------------------------------------------------
// Reading

void MP3_MetaHandler::CacheFileData() {
  containsXMP = false;
  XMP_IO* file = parent->ioRef;
  file->Seek(0, kXMP_SeekFromStart);
  hasID3Tag = ReadTagHeader(tagHeader, file);
  majorVersion = tagHeader[3];
  hasExtHeader = (tagHeader[5] & 0x40) != 0;
  // The size field holds 7 bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, which makes oldTagSize
  // 267. With a tag present this is also the offset of the first byte behind it.
  oldTagSize = FromSynchsafe(GetUns32BE(tagHeader + 6)) + kTagHeaderSize;

  extHeaderSize = 0;
  if (hasExtHeader) {
    XMP_Uns8 sizeField[4];
    file->Read(sizeField, 4, true);
    extHeaderSize = FromSynchsafe(GetUns32BE(sizeField));
    if (majorVersion < 4) extHeaderSize += 4;  // their size leaves out the size field
    if (extHeaderSize < 6) {
      throw XMP_Error(kXMPErr_BadFileFormat,
                      "kXMPErr_BadFileFormat \"extHeader size too small\": this->extHeaderSize "
                      ">= 6");
    }
    // extHeaderSize includes the 4 bytes just read, so the seek counts from the end of the tag
    // header and not from the current position.
    file->Seek(kTagHeaderSize + extHeaderSize, kXMP_SeekFromStart);
  }

  frames.clear();
  framesMap.clear();
  const XMP_Uns32 xmpID = XMPFrameID();
  const XMP_Int64 smallestFrame = FrameHeaderSize(majorVersion);
  XMP_Int64 position = file->Seek(0, kXMP_SeekFromCurrent);
  while (position < oldTagSize) {
    auto frame = std::make_unique<ID3v2Frame>();
    const XMP_Int64 frameStart = position;
    // On 0 position still equals frameStart, so everything from there to the tag's end is treated
    // as padding.
    if (ReadFrame(frame.get(), file, majorVersion) == 0) break;
    position = file->Seek(0, kXMP_SeekFromCurrent);
    // Set by any frame, not just one with a packet, as ProcessXMP can make XMP from others too.
    containsXMP = true;
    const std::string& content = frame->content;
    // The packet follows a 4-byte marker whose NUL takes part in the comparison because the length
    // is given. Frames with this id but another marker are kept as ordinary frames.
    if (frame->id == xmpID && content.size() > 8 && content.compare(0, 4, "XMP\0", 4) == 0) {
      if (framesMap.contains(xmpID)) {
        throw XMP_Error(kXMPErr_BadFileFormat,
                        "kXMPErr_BadFileFormat \"two XMP packets in one file\": "
                        "this->framesMap[xmpID] == 0");
      }
      framesMap[xmpID] = frame.get();
      // For a version 2.3 frame at offset 10, with a 10-byte header and 3004 bytes of content, the
      // packet is at 24 and has 3000 bytes.
      packetInfo.offset = frameStart + smallestFrame + 4;
      packetInfo.length = static_cast<XMP_Int32>(content.size() - 4);
      xmpPacket.assign(content, 4);
    }
    // Moving the unique_ptr leaves the frame itself in place, so the pointer in framesMap stays
    // valid while frames grows.
    frames.push_back(std::move(frame));
    // A remainder too small for a frame header is left to the padding check.
    if (oldTagSize - position < smallestFrame) break;
  }

  // Negative when the last frame runs past the end the tag header states.
  oldPadding = oldTagSize - position;
  if (oldPadding < 0) {
    throw XMP_Error(kXMPErr_BadFileFormat,
                    "kXMPErr_BadFileFormat \"illegal oldTagSize or padding value\": "
                    "(this->oldPadding >= 0)");
  }
  // Reads on from the file's current position, which therefore has to be the start of the padding.
  CheckPadding(file, oldPadding);

  // The ID3v1 tag is a fallback for files without any ID3v2 frame. Its values reach xmpObj before
  // ProcessXMP runs and so become part of importedXMP.
  if (frames.empty() && !OnlyXMPWanted(*parent)) containsXMP = ImportID3v1(file, &xmpObj);
}

void MP3_MetaHandler::ProcessXMP() {
  const bool onlyXMP = OnlyXMPWanted(*parent);
  if (!xmpPacket.empty()) {
    ParseFilePacket(parent, xmpPacket, &xmpObj);
    processedXMP = true;
    // Copied before any frame is merged, so that ImportedFromFile can tell what the frames added
    // or changed.
    packetXMP = xmpObj.Clone(0);
    // It stands for an absent TCMP frame, which a packet-only client never read.
    if (!onlyXMP) xmpObj.WriteProperty(kXMP_NS_DM, "partOfCompilation", "false", 0);
  }
  processedXMP = true;
  if (onlyXMP) return;
  if (!hasID3Tag) {
    // There are no frames to merge, but the copy is still needed: without it KeptAsRead would
    // report every property as changed.
    importedXMP = xmpObj.Clone(0);
    hasImport = true;
    return;
  }

  DateTimeRecord date;
  for (const FrameRow& row : kFrameTable) {
    const XMP_Uns32 id = (majorVersion == 2 && row.id22 != 0) ? row.id22 : row.id;
    for (const auto& frame : frames) {
      if (frame->id != id) continue;
      std::string text;
      // A frame that cannot be decoded is not entered in framesMap, so ExportFrames neither
      // replaces nor retires it.
      if (!DecodeFrameText(*frame, majorVersion, row.id, &text)) continue;
      containsXMP = true;
      // Only the last frame of an id survives an update.
      if (ID3v2Frame*& entry = framesMap[id]; entry != frame.get()) {
        // Of three decodable TPE1 frames the first two end up inactive, and are then neither
        // counted nor written.
        if (entry != nullptr) entry->active = false;
        entry = frame.get();
      }

      if (row.id == kTCMP) {
        xmpObj.WriteProperty(kXMP_NS_DM, "partOfCompilation", "true", 0);
        continue;
      }
      if (text.empty()) continue;
      if (IsAltText(row.id)) {
        xmpObj.WriteLocalizedText(row.ns, row.name, "", "x-default", text, 0);
      } else if (row.id == kTCON) {
        const std::string genre = GenreFromID3(text);
        if (!genre.empty()) xmpObj.WriteProperty(row.ns, row.name, genre, 0);
      } else if (row.id == kTYER) {
        // TYER, TDAT and TIME each hold a part of one property, so the parts gather in date and
        // are written together after the loop.
        date.year = Number(text);
        date.hasDate = true;
      } else if (row.id == kTDAT) {
        if (text.size() == 4) {
          // TDAT puts the day first: "0605" is 6 May.
          date.day = Number(std::string_view(text).substr(0, 2));
          date.month = Number(std::string_view(text).substr(2, 2));
        }
      } else if (row.id == kTIME) {
        if (text.size() == 4) {
          date.hour = Number(std::string_view(text).substr(0, 2));
          date.minute = Number(std::string_view(text).substr(2, 2));
          date.hasTime = true;
        }
      } else if (row.id == kTDRC) {
        TXMPUtility::TextToDate(text.c_str(), &date);
      } else {
        xmpObj.WriteProperty(row.ns, row.name, text, 0);
      }
    }
  }

  // Without a year, a day, month or time from the frames is dropped.
  if (date.year != 0) {
    DateTimeRecord old;
    const bool hasOld = xmpObj.ReadProperty_Date(kXMP_NS_XMP, "CreateDate", &old, nullptr);
    // Just the parts the frames supplied are compared, so a matching XMP date keeps what they
    // cannot hold. 2004-05-06T07:08:09 stays when the frames say 2004, 0605 and 0708; writing date
    // over it would lose the seconds.
    const bool differs = !hasOld || old.year != date.year ||
                         (date.month != 0 && (old.month != date.month || old.day != date.day)) ||
                         (date.hasTime && (old.hour != date.hour || old.minute != date.minute));
    if (differs) xmpObj.WriteProperty_Date(kXMP_NS_XMP, "CreateDate", date, 0);
  }
  importedXMP = xmpObj.Clone(0);
  hasImport = true;
}

// Until ProcessXMP has stored its copy, nothing counts as kept.
bool MP3_MetaHandler::KeptAsRead(XMP_StringPtr ns, XMP_StringPtr name) const {
  return hasImport && SourceText(xmpObj, ns, name) == SourceText(importedXMP, ns, name);
}

// Also true when a frame overrode the packet: with artist A in the packet and B in TPE1, the
// import holds B.
bool MP3_MetaHandler::ImportedFromFile(XMP_StringPtr ns, XMP_StringPtr name) const {
  return hasImport && SourceText(importedXMP, ns, name) != SourceText(packetXMP, ns, name);
}

// ------------------------------------------------------------------------------------------------
// Writing

void MP3_MetaHandler::ExportFrames() {
  // A packet-only client leaves every other frame as it was read.
  for (const FrameRow& row : OnlyXMPWanted(*parent) ? std::span<const FrameRow>() : kFrameTable) {
    const XMP_Uns32 id = (majorVersion == 2 && row.id22 != 0) ? row.id22 : row.id;
    // A reference into framesMap: assigning it below registers a new frame, and an id without a
    // frame gets a null entry.
    ID3v2Frame*& frame = framesMap[id];
    // A value the XMP still holds as the import left it keeps its frame's bytes, and gets no new
    // frame when the import took it from the file.
    if (KeptAsRead(row.ns, row.name) && (frame != nullptr || ImportedFromFile(row.ns, row.name))) {
      continue;
    }
    // What gets here was changed since the import, or was not taken from the file and has no frame
    // mapped yet.
    const bool isComment = row.id == kCOMM || row.id == kUSLT;
    const bool hasEncodingByte = row.id != kWCOP;

    std::string value;
    if (row.id == kTYER || row.id == kTDAT || row.id == kTIME) {
      DateTimeRecord date;
      // For version 2.4 value stays empty, which retires these three frames in favour of TDRC. In
      // older versions TDRC is the one left empty.
      if (majorVersion < 4 && xmpObj.ReadProperty_Date(row.ns, row.name, &date, nullptr)) {
        if (row.id == kTYER) {
          if (date.year > 9999 || date.year <= 0) {
            throw XMP_Error(kXMPErr_BadParam,
                            "kXMPErr_BadParam \"Year is out of range\": dateTime.year <= 9999 && "
                            "dateTime.year > 0");
          }
          value = std::to_string(date.year);
        } else if (row.id == kTDAT) {
          // A date without day and month has no TDAT: "0000" is no day of any month.
          if (date.hasDate && date.day != 0 && date.month != 0) {
            value = TwoDigits(date.day, date.month);
          }
        } else if (date.hasTime) {
          value = TwoDigits(date.hour, date.minute);
        }
      }
    } else if (row.id == kTDRC) {
      if (majorVersion == 4) xmpObj.ReadProperty(row.ns, row.name, &value, nullptr);
    } else if (IsAltText(row.id)) {
      xmpObj.ReadLocalizedText(row.ns, row.name, "", "x-default", nullptr, &value, nullptr);
    } else if (row.id == kTCMP) {
      std::string flag;
      xmpObj.ReadProperty(row.ns, row.name, &flag, nullptr);
      for (char& c : flag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Any other flag leaves value empty, which retires the frame: the absence of TCMP stands for
      // "false".
      if (flag == "true") value = "1";
    } else if (row.id == kTCON) {
      if (xmpObj.ReadProperty(row.ns, row.name, &value, nullptr)) value = GenreToID3(value);
    } else {
      xmpObj.ReadProperty(row.ns, row.name, &value, nullptr);
    }

    if (!value.empty()) {
      // WCOP has no byte to announce an encoding, so its value is not marked as UTF-16 even when
      // it is not ASCII.
      const bool isUTF16 = hasEncodingByte && !LegacyText::IsASCII(value.data(), value.size());
      if (frame == nullptr) {
        frames.push_back(std::make_unique<ID3v2Frame>(id));
        frame = frames.back().get();
      }
      EncodeFrameText(frame, value, isComment, isUTF16, false, hasEncodingByte);
    } else if (frame != nullptr) {
      // Retired but not erased, since framesMap points at it; UpdateFile and WriteTag pass over
      // inactive frames.
      frame->active = false;
    }
  }

  // Done for packet-only clients too. Reusing the frame that CacheFileData mapped keeps the tag at
  // one packet; a second one would make the next read fail.
  ID3v2Frame*& xmpFrame = framesMap[XMPFrameID()];
  if (xmpFrame == nullptr) {
    frames.push_back(std::make_unique<ID3v2Frame>(XMPFrameID()));
    xmpFrame = frames.back().get();
  }
  EncodeFrameText(xmpFrame, xmpPacket, false, false, true, false);
}

// UpdateFile has to set newTagSize and newPadding first, so that header, active frames and padding
// add up to newTagSize.
void MP3_MetaHandler::WriteTag(XMP_IO* file) {
  // The tag is written without extended header or footer, and unsynchronised nowhere.
  tagHeader[5] &= static_cast<XMP_Uns8>(~(0x80 | 0x40 | 0x10));
  file->Seek(0, kXMP_SeekFromStart);
  WriteTagHeader(tagHeader, file, newTagSize);
  for (const auto& frame : frames) {
    if (frame->active) WriteFrame(*frame, file, majorVersion);
  }
  WriteZeros(file, newPadding);
}

void MP3_MetaHandler::UpdateFile(bool doSafeUpdate) {
  if (doSafeUpdate) {
    throw XMP_Error(kXMPErr_Unavailable, "MP3_MetaHandler::UpdateFile: Safe update not supported");
  }
  XMP_IO* file = parent->ioRef;
  // Has to come first, as the size sum and WriteTag work on the frames it leaves.
  ExportFrames();

  newFramesSize = 0;
  for (const auto& frame : frames) {
    if (!frame->active) continue;
    // Version 2.2 sizes have 24 bits; a longer frame is refused before anything is written.
    if (majorVersion < 3 && frame->content.size() > 0xFFFFFF) {
      throw XMP_Error(kXMPErr_BadFileFormat, "ID3v2.2 frame exceeds 16MB");
    }
    newFramesSize += static_cast<XMP_Int64>(frame->content.size()) + FrameHeaderSize(majorVersion);
  }
  // Everything that can fail on the metadata is done before the first byte is written. A
  // packet-only client leaves the ID3v1 tag alone, or without one, the file's end.
  const bool onlyXMP = OnlyXMPWanted(*parent);
  const ID3v1Tag id3v1 = onlyXMP ? ID3v1Tag() : MakeID3v1(xmpObj);

  // With oldTagSize 10000, frames of 1808 to 9990 bytes are written in place. At 1500 bytes too
  // much padding would remain, so the new tag gets 1500 + 10 + 2048 = 3558 bytes; above 9990 the
  // frames no longer fit.
  const bool inPlace =
      newFramesSize <= oldTagSize - kTagHeaderSize && newFramesSize + kMaxKeptPadding >= oldTagSize;
  XMP_IO* target = file;
  if (inPlace) {
    newTagSize = oldTagSize;
    newPadding = oldTagSize - newFramesSize - kTagHeaderSize;
    WriteTag(file);
  } else {
    newTagSize = newFramesSize + kTagHeaderSize + kNewPadding;
    newPadding = kNewPadding;
    // The audio moves: the new file is built beside the old one and takes its place when whole.
    target = file->DeriveTemp();
    if (target == nullptr) {
      throw XMP_Error(kXMPErr_InternalFailure, "MP3_MetaHandler::UpdateFile, cannot create temp");
    }
  }

  try {
    if (!inPlace) {
      target->Truncate(0);
      WriteTag(target);
      // oldTagSize counts a tag header even when the file has none, so using it then would cut off
      // the first bytes of audio.
      const XMP_Int64 audioStart = hasID3Tag ? oldTagSize : 0;
      file->Seek(audioStart, kXMP_SeekFromStart);
      XIO::Copy(file, target, file->CurrentLength() - audioStart, parent->abortProc,
                parent->abortArg);
    }

    // The copy brought along whatever ended the old file, so an existing ID3v1 tag is found in
    // target on either path.
    if (!onlyXMP) WriteID3v1(target, id3v1);
  } catch (...) {
    if (!inPlace) file->DiscardTemp();
    throw;
  }
  // The old file keeps its content up to this point, so a failure or a user abort above costs just
  // the temporary file.
  if (!inPlace) file->AbsorbTemp();
  needsUpdate = false;
}

void MP3_MetaHandler::WriteID3v1(XMP_IO* file, const ID3v1Tag& fromXMP) const {
  // The comment field has two sources, so a new track number alone makes the whole field come from
  // the XMP.
  const auto kept = [this](const ID3v1Field& field) {
    for (const auto& [ns, name] : field.sources) {
      if (ns != nullptr && !KeptAsRead(ns, name)) return false;
    }
    return true;
  };
  // With nothing edited the file's end stays as it is, and a file without an ID3v1 tag does not
  // get one.
  if (std::all_of(std::begin(kID3v1Fields), std::end(kID3v1Fields), kept)) return;

  const XMP_Int64 length = file->CurrentLength();
  ID3v1Tag old = {};
  if (length >= kID3v1TagSize) {
    file->Seek(length - kID3v1TagSize, kXMP_SeekFromStart);
    file->Read(old.data(), kID3v1TagSize, true);
  }
  // For a file shorter than the tag old is still all zeros, so this is false and the new tag is
  // appended.
  const bool hadTag = std::memcmp(old.data(), "TAG", 3) == 0;
  ID3v1Tag tag = fromXMP;
  for (const ID3v1Field& field : kID3v1Fields) {
    // Untouched fields take the old tag's bytes over those built from the XMP. Without an old tag
    // every field comes from the XMP.
    if (hadTag && kept(field)) {
      std::memcpy(tag.data() + field.offset, old.data() + field.offset, field.size);
    }
  }
  file->Seek(hadTag ? length - kID3v1TagSize : length, kXMP_SeekFromStart);
  file->Write(tag.data(), kID3v1TagSize);
}

// UpdateFile builds its temporary file itself and does not come through here.
void MP3_MetaHandler::WriteTempFile(XMP_IO* /*tempRef*/) {
  throw XMP_Error(kXMPErr_Unimplemented, "MP3_MetaHandler::WriteTempFile: Not supported");
}
