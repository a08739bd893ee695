/*
 * Turns one 16-byte entry of a binary index file into XMP properties and keeps the result in a
 * side-car beside the clip. The format check passes root and clip name on through the parent, the
 * constructor splits them, and later paths are built from those two strings. On reading,
 * CacheFileData loads the side-car and ProcessXMP parses it, then compares the digest stored in it
 * with one computed from the index, which decides between no import, an overwriting import and one
 * that fills gaps. UpdateFile stores a fresh digest before it serializes, so the next read finds
 * XMP and index in step.
 */
#include "XMPFiles/FileHandlers/SonyHDV_Handler.hpp"

#include <cstdio>

#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/Host_IO.hpp"
#include "xmpcore/MD5.hpp"
#include "xmpcore/TXMPUtility.hpp"
#include "xmpcore/XIO.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

// Eight characters of prefix and 17 of date and time, as in 00_0001_2007-08-06_165555.
// ParseIndexFile refuses a name of any other length.
constexpr size_t kClipNameLength = 25;
constexpr size_t kClipDateOffset = 8;  // the recording's start follows the family prefix
constexpr size_t kHeaderLength = 16;
constexpr size_t kEntryLength = 16;

// A row's timeScale divided by sampleSize is its rate in frames per second: 30000 / 1001 is about
// 29.97.
struct FrameRate {
  int code;
  const char* text;
  int timeScale;
  int sampleSize;
};

// Bits 0 to 2 of the rate byte, plus 8 for interlaced pictures.
const FrameRate kFrameRates[] = {
    {1, "23.98p", 24000, 1001}, {3, "25p", 25, 1},           {4, "29.97p", 30000, 1001},
    {11, "50i", 25, 1},         {12, "59.94i", 30000, 1001},
};

// The top bit of the byte is clear for interlaced pictures. So 0x84 gives code 4, 29.97p, while
// 0x04 gives 4 + 8 = 12, 59.94i. A code without a row, such as 9 from 0x01, answers null, and
// ImportEntry then leaves out what depends on the rate.
const FrameRate* RateOf(XMP_Uns8 rateByte) {
  const int code = (rateByte & 0x07) + ((rateByte & 0x80) == 0 ? 8 : 0);
  for (const FrameRate& rate : kFrameRates) {
    if (rate.code == code) return &rate;
  }
  return nullptr;
}

// Decodes two packed decimal digits. The mask keeps flag bits out of the tens: 0x59 with mask 0x7
// is 59, and 0x52 with mask 0x3 is 12, because bit 0x40 is dropped.
int Bcd(XMP_Uns8 byte, XMP_Uns8 tensMask) { return (byte & 0x0F) + 10 * ((byte >> 4) & tensMask); }

// Whole rates have no drop-frame form, so dropFrame counts only for the 1001-based ones: 25/1
// gives 25Timecode, and 30000/1001 gives 2997DropTimecode or 2997NonDropTimecode.
std::string TimeFormatOf(const FrameRate& rate, bool dropFrame) {
  if (rate.sampleSize == 1) {
    switch (rate.timeScale) {
      case 24:
        return "24Timecode";
      case 25:
        return "25Timecode";
      case 50:
        return "50Timecode";
      default:
        return "Timecode";
    }
  }
  const std::string base = rate.timeScale == 24000   ? "23976"
                           : rate.timeScale == 30000 ? "2997"
                                                     : "";
  return base + (dropFrame ? "DropTimecode" : "NonDropTimecode");
}

// The entry's values in XMP, each where the stored digest differed or the XMP lacks it.
void ImportEntry(const XMP_Uns8 (&header)[kHeaderLength], const XMP_Uns8 (&entry)[kEntryLength],
                 TXMPMeta* xmp, bool digestFound) {
  const auto overrides = [&](const char* ns, const char* name) {
    return digestFound || !xmp->HasProperty(ns, name);
  };
  // The low seven bits of this byte gate the picture format; when they are zero, size and aspect
  // ratio stay as the XMP has them. The pixels are not square: 1440 of them at 4/3 show as wide as
  // 1920 square ones.
  if ((header[11] & 0x7F) != 0) {
    if (overrides(kXMP_NS_DM, "videoFrameSize")) {
      xmp->WriteStructField(kXMP_NS_DM, "videoFrameSize", kXMP_NS_XMP_Dimensions, "w", "1440");
      xmp->WriteStructField(kXMP_NS_DM, "videoFrameSize", kXMP_NS_XMP_Dimensions, "h", "1080");
      xmp->WriteStructField(kXMP_NS_DM, "videoFrameSize", kXMP_NS_XMP_Dimensions, "unit", "pixels");
    }
    if (overrides(kXMP_NS_DM, "videoPixelAspectRatio")) {
      xmp->WriteProperty(kXMP_NS_DM, "videoPixelAspectRatio", "4/3", kXMP_ReplaceExisting);
    }
  }

  // An unknown rate skips the time scale, duration, start timecode and frame rate, since none of
  // them can be expressed without it. The creation date does not depend on it.
  const FrameRate* rate = RateOf(header[10]);
  if (rate != nullptr) {
    if (overrides(kXMP_NS_DM, "startTimeScale")) {
      xmp->WriteProperty(kXMP_NS_DM, "startTimeScale", std::to_string(rate->timeScale),
                         kXMP_ReplaceExisting);
    }
    if (overrides(kXMP_NS_DM, "startTimeSampleSize")) {
      xmp->WriteProperty(kXMP_NS_DM, "startTimeSampleSize", std::to_string(rate->sampleSize),
                         kXMP_ReplaceExisting);
    }
    if (overrides(kXMP_NS_DM, "duration")) {
      // The frame count is stored with its highest byte first: 00 00 07 08 is 1800 frames. The
      // unsigned casts keep a first byte of 0x80 or more from shifting into a sign bit.
      const XMP_Uns32 frames = (XMP_Uns32(entry[12]) << 24) | (XMP_Uns32(entry[13]) << 16) |
                               (XMP_Uns32(entry[14]) << 8) | entry[15];
      xmp->WriteStructField(kXMP_NS_DM, "duration", kXMP_NS_DM, "value", std::to_string(frames));
      // The scale is seconds per frame, the inverse of the rate. 1800 frames at 1001/30000 last
      // 60.06 seconds.
      xmp->WriteStructField(
          kXMP_NS_DM, "duration", kXMP_NS_DM, "scale",
          std::to_string(rate->sampleSize) + "/" + std::to_string(rate->timeScale));
    }
    if (overrides(kXMP_NS_DM, "startTimecode")) {
      // The drop-frame bit shares its byte with the frame number and is heeded only for the two
      // 30000/1001 rates, codes 4 and 12.
      const bool dropFrame = (entry[8] & 0x40) != 0 && (rate->code == 4 || rate->code == 12);
      const char separator = dropFrame ? ';' : ':';
      char timeValue[32];
      // The entry holds frames first and hours last, so the bytes are read backwards. Bytes 8 to
      // 11 of 12 34 56 01 in hexadecimal become 01:56:34:12; with 52 as the first one at a
      // drop-frame rate, the result is 01;56;34;12.
      std::snprintf(timeValue, sizeof(timeValue), "%02d%c%02d%c%02d%c%02d", Bcd(entry[11], 0x3),
                    separator, Bcd(entry[10], 0x7), separator, Bcd(entry[9], 0x7), separator,
                    Bcd(entry[8], 0x3));
      std::string present;
      xmp->ReadStructField(kXMP_NS_DM, "startTimecode", kXMP_NS_DM, "timeValue", &present, nullptr);
      // When the time value is already the same, timeFormat is left alone too, even if it differs
      // from what the index would give.
      if (present != timeValue) {
        xmp->WriteStructField(kXMP_NS_DM, "startTimecode", kXMP_NS_DM, "timeValue", timeValue);
        xmp->WriteStructField(kXMP_NS_DM, "startTimecode", kXMP_NS_DM, "timeFormat",
                              TimeFormatOf(*rate, dropFrame));
      }
    }
  }

  // Unlike the timecode, these bytes are plain binary numbers, with the year counted from 2000: 7
  // is 2007. The date is imported only from an entry that begins with the letters DT.
  if (entry[0] == 'D' && entry[1] == 'T' && overrides(kXMP_NS_XMP, "CreateDate")) {
    char date[40];
    std::snprintf(date, sizeof(date), "%4d-%02d-%02dT%02d:%02d:%02dZ", entry[2] + 2000, entry[3],
                  entry[4], entry[5], entry[6], entry[7]);
    xmp->WriteProperty(kXMP_NS_XMP, "CreateDate", date, kXMP_ReplaceExisting);
  }
  if (rate != nullptr && overrides(kXMP_NS_DM, "videoFrameRate")) {
    xmp->WriteProperty(kXMP_NS_DM, "videoFrameRate", rate->text, kXMP_ReplaceExisting);
  }
}

}  // namespace

// Accepts either a file path with both folder names given or a root path with both empty; one
// without the other is refused. Given names must be exactly VIDEO and HVR, while for a root the
// folder is looked up on the disk.
bool SonyHDV_CheckFormat(XMP_FileFormat /*format*/, const std::string& rootPath,
                         const std::string& gpName, const std::string& parentName,
                         const std::string& leafName, XMPFiles* parent) {
  if (gpName.empty() != parentName.empty()) return false;
  if (!gpName.empty()) {
    if (gpName != "VIDEO" || parentName != "HVR") return false;
  } else if (Host_IO::ChildFileMode((rootPath + "\\VIDEO").c_str(), "HVR") !=
             Host_IO::kFMode_IsFolder) {
    return false;
  }
  FolderHandler::StoreHandoffPath(parent, rootPath + "\\" + leafName,
                                  "No memory for SonyHDV clip info");
  return true;
}

std::unique_ptr<XMPFileHandler> SonyHDV_MakeHandler(XMPFiles* parent) {
  return std::make_unique<SonyHDV_MetaHandler>(parent);
}

// Takes back the path that SonyHDV_CheckFormat stored with the parent. rootPath and clipName must
// be set here because the other methods derive their file names from them.
SonyHDV_MetaHandler::SonyHDV_MetaHandler(XMPFiles* parent) : FolderHandler(parent) {
  handlerFlags = kSonyHDV_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
  TakeClipPath(&SplitRootAndClip, &rootPath, &clipName);
}

std::string SonyHDV_MetaHandler::SplitRootAndClip(const std::string& filePath) {
  std::string root;
  std::string parentName;
  std::string leaf;
  if (!SplitClipFile(filePath, &root, &parentName, &leaf)) return filePath;
  return root + "\\" + leaf;
}

// 00_0001_2007-08-06_165555 gives 00_0001_. A name with fewer than two underscores is kept whole,
// so CLIP gives CLIP_.
std::string SonyHDV_MetaHandler::FamilyPrefix(const std::string& clipName) {
  const size_t first = clipName.find('_');
  const size_t second = first == std::string::npos ? first : clipName.find('_', first + 1);
  return (second == std::string::npos ? clipName : clipName.substr(0, second)) + "_";
}

bool SonyHDV_MetaHandler::BuildClipFilePath(std::string* path, const char* suffix,
                                            bool checkExists) const {
  *path = rootPath + "\\VIDEO\\HVR\\" + clipName + suffix;
  return !checkExists || Host_IO::PathExists(path->c_str());
}

bool SonyHDV_MetaHandler::FindIndexFile(std::string* indexPath, const std::string& rootPath,
                                        const std::string& clipName) {
  const std::string folder = rootPath + "\\VIDEO\\HVR";
  *indexPath = folder + "\\" + clipName + ".IDX";
  // The clip's own index wins over its siblings, so the folder is listed only when that file is
  // absent.
  if (Host_IO::GetFileMode(indexPath->c_str()) == Host_IO::kFMode_IsFile) return true;

  // Another index of the same recording, whatever the case of its name.
  if (Host_IO::GetFileMode(folder.c_str()) != Host_IO::kFMode_IsFolder) return false;
  const std::string prefix = FamilyPrefix(clipName);
  FolderGuard guard(Host_IO::OpenFolder(folder.c_str()));
  std::string child;
  while (Host_IO::NextChild(guard.folder, &child)) {
    if (child.size() < 4) continue;
    std::string upper = child;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper.ends_with(".IDX") && upper.starts_with(prefix)) {
      // The name as it is on the disk: file names here may be case-sensitive.
      *indexPath = folder + "\\" + child;
      return true;
    }
  }
  return false;
}

bool SonyHDV_MetaHandler::ParseIndexFile(const std::string& indexPath, const std::string& clipName,
                                         TXMPMeta* xmp, bool* found, std::string* digestBytes,
                                         bool digestFound) {
  if (found != nullptr) *found = false;
  // This test must come before the substr below, which throws std::out_of_range for a name shorter
  // than the offset.
  if (clipName.size() != kClipNameLength) return false;
  XMP_Uns8 header[kHeaderLength];
  XMP_Uns8 entry[kEntryLength];
  try {
    const Host_IO::FileRef fileRef = Host_IO::Open(indexPath.c_str(), true);
    if (fileRef == Host_IO::noFileRef) return false;
    XMPFiles_IO file(fileRef, indexPath.c_str(), true);
    file.Read(header, kHeaderLength, true);
    // The entry count is four ASCII digits in the header's last four bytes: 0012 means 12 entries.
    const int count = (header[12] - '0') * 1000 + (header[13] - '0') * 100 +
                      (header[14] - '0') * 10 + (header[15] - '0');
    const std::string clipDate = clipName.substr(kClipDateOffset);
    bool matched = false;
    // The loop stops before it reads another entry once one matches, so entry still holds the
    // clip's bytes afterwards. Entry bytes 7, 8, 6, 16, 55, 55 format as 2007-08-06_165555, which
    // is compared with the clip name from its ninth character on.
    for (int i = 0; i < count && !matched; ++i) {
      file.Read(entry, kEntryLength, true);
      char date[64];
      const int length =
          std::snprintf(date, sizeof(date), "%02d-%02d-%02d_%02d%02d%02d", entry[2] + 2000,
                        entry[3], entry[4], entry[5], entry[6], entry[7]);
      matched = clipDate == std::string_view(date, static_cast<size_t>(length));
    }
    if (!matched) return false;
  } catch (const XMP_Error&) {
    return false;
  }

  // The outputs are touched only after a match, so a failed search leaves digestBytes and xmp as
  // they were. The import runs outside the try block, and its errors reach the caller.
  if (digestBytes != nullptr) {
    // The header is part of the digest because the rate and picture format come from it. It also
    // holds the entry count, so a clip added to the index changes the digest of the others.
    digestBytes->append(reinterpret_cast<const char*>(header), kHeaderLength);
    digestBytes->append(reinterpret_cast<const char*>(entry), kEntryLength);
  }
  if (xmp != nullptr) {
    ImportEntry(header, entry, xmp, digestFound);
    if (found != nullptr) *found = true;
  }
  return true;
}

void SonyHDV_MetaHandler::ComputeLegacyDigest(std::string* digest) const {
  digest->clear();
  std::string indexPath;
  if (!FindIndexFile(&indexPath, rootPath, clipName)) return;
  // Without the clip's entry the digest is that of no bytes at all.
  std::string bytes;
  ParseIndexFile(indexPath, clipName, nullptr, nullptr, &bytes, false);
  *digest = MD5HexDigest(bytes);
}

// Answers the newer date of index and side-car, skipping a file whose date cannot be had. The
// first date found is taken without a comparison, as modDate need not hold a valid one on entry.
bool SonyHDV_MetaHandler::GetFileModDate(DateTimeRecord* modDate) {
  std::vector<std::string> paths(1);
  if (!FindIndexFile(&paths.front(), rootPath, clipName)) paths.clear();
  paths.emplace_back();
  BuildClipFilePath(&paths.back(), ".XMP", false);
  bool found = false;
  for (const std::string& path : paths) {
    DateTimeRecord date;
    if (!Host_IO::ModifyDate(path.c_str(), &date)) continue;
    if (!found || TXMPUtility::CompareDates(date, *modDate) > 0) *modDate = date;
    found = true;
  }
  return found;
}

// The side-car must stay first in the list: IsMetadataWritable tests the front element.
void SonyHDV_MetaHandler::FillMetadataFiles(std::vector<std::string>* metadataFiles) {
  std::string path;
  BuildClipFilePath(&path, ".XMP", false);
  metadataFiles->push_back(path);
  BuildClipFilePath(&path, ".IDX", false);
  metadataFiles->push_back(path);
}

void SonyHDV_MetaHandler::GetAssociatedResources(std::vector<std::string>* resourceList) {
  FolderListing::AppendIfExists(resourceList, rootPath + "\\");
  const std::string folder = rootPath + "\\VIDEO\\HVR";
  const std::string prefix = FamilyPrefix(clipName);
  for (const char* suffix : {".M2T", ".AVI", ".DV", ".IDX"}) {
    FolderListing::ListByPrefixSuffix(resourceList, folder, prefix.c_str(), suffix);
  }
  // Side-cars are searched without the prefix's trailing underscore, so that for a clip named CLIP
  // the file CLIP.XMP is found as well.
  FolderListing::ListByPrefixSuffix(resourceList, folder,
                                    prefix.substr(0, prefix.size() - 1).c_str(), ".XMP");
  FolderListing::AppendIfExists(resourceList, folder + "\\tracks.dat");
}

bool SonyHDV_MetaHandler::IsMetadataWritable() {
  std::vector<std::string> files;
  FillMetadataFiles(&files);
  return Host_IO::Writable(files.front().c_str(), true);
}

// The handler opens several files by path, which a client's single I/O object cannot offer.
void SonyHDV_MetaHandler::CacheFileData() {
  if (!parent->UsesLocalIO()) {
    throw XMP_Error(kXMPErr_InternalFailure, "SonyHDV cannot be used with client-managed I/O");
  }
  std::string sidecarPath;
  BuildClipFilePath(&sidecarPath, ".XMP", false);
  CacheSidecar(sidecarPath, "SonyHDV XMP file open failure", "SonyHDV XMP is outrageously large");
}

void SonyHDV_MetaHandler::ProcessXMP() {
  if (processedXMP) return;
  processedXMP = true;
  if (containsXMP) {
    ParseFilePacket(parent, xmpPacket, &xmpObj);
  }
  // The digest lives inside the XMP, so the side-car has to be parsed first. An equal digest means
  // the index has not changed since the last update, and the XMP stands. A different one lets the
  // index overwrite; without one it only fills in what is missing.
  std::string storedDigest;
  const bool digestFound = xmpObj.ReadStructField(kXMP_NS_XMP, "NativeDigests", kXMP_NS_XMP,
                                                  "SonyHDV", &storedDigest, nullptr);
  if (digestFound) {
    std::string digest;
    ComputeLegacyDigest(&digest);
    if (digest == storedDigest) return;
  }
  std::string indexPath;
  if (!FindIndexFile(&indexPath, rootPath, clipName)) return;
  // A side-car's packet stays the file's XMP even when the index has no entry of the clip.
  bool imported = false;
  ParseIndexFile(indexPath, clipName, &xmpObj, &imported, nullptr, digestFound);
  containsXMP = containsXMP || imported;
}

void SonyHDV_MetaHandler::UpdateFile(bool /*doSafeUpdate*/) {
  if (!needsUpdate) return;
  needsUpdate = false;
  std::string digest;
  ComputeLegacyDigest(&digest);
  // Must precede the serializing, or the side-car would carry the old digest. With the new one, an
  // edited property such as videoFrameRate survives the next read, because ProcessXMP sees equal
  // digests and skips the import.
  xmpObj.WriteStructField(kXMP_NS_XMP, "NativeDigests", kXMP_NS_XMP, "SonyHDV", digest,
                          kXMP_ReplaceExisting);
  xmpObj.SerializePacket(&xmpPacket, PickSerializeOptions(), 0);
  // The side-car is always replaced through a temporary file, whatever the caller asked for; the
  // index and video files are never written.
  std::string sidecarPath;
  BuildClipFilePath(&sidecarPath, ".XMP", false);
  RewriteSidecarText(sidecarPath, parent->ioRef, xmpPacket, "Failure opening SonyHDV XMP file");
}

// UpdateFile does its own replacing of the side-car, so this route has nothing to write.
void SonyHDV_MetaHandler::WriteTempFile(XMP_IO* /*tempRef*/) {
  throw XMP_Error(kXMPErr_InternalFailure,
                  "SonyHDV_MetaHandler::WriteTempFile should not be called");
}
