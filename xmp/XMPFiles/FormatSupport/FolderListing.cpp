/*
 * Lists the children of folders by kind, pattern or prefix and suffix, rewrites side-car text, and
 * gives folder-based handlers their packet and clip path. Listings run on a FolderGuard, so an
 * early return or an exception still closes the folder. A clip path travels from check to handler
 * through the file object's tempPtr: StoreHandoffPath fills the slot, and TakeClipPath empties it
 * through TakeHandoffPath or falls back to splitting the file path. CacheSidecar hands the opened
 * side-car to the file object as its ioRef.
 */
#include "XMPFiles/FormatSupport/FolderListing.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/XIO.hpp"
#include "xmpcore/XMPFiles_IO.hpp"
#include "xmpcore/XMP_LibUtils.hpp"

FolderGuard::~FolderGuard() {
  // A failure to close cannot leave a destructor; the listing it ends is complete anyway.
  try {
    // This call is made even when the guard holds noFolderRef, so CloseFolder has to accept that
    // value.
    Host_IO::CloseFolder(folder);
  } catch (const XMP_Error&) {
  }
  folder = Host_IO::noFolderRef;
}

namespace FolderListing {

void ListFolder(const std::string& folderPath, std::vector<std::string>* names, bool includeFolders,
                bool includeFiles, bool sort) {
  try {
    FolderGuard guard(Host_IO::OpenFolder(folderPath.c_str()));
    std::string name;
    while (Host_IO::NextChild(guard.folder, &name)) {
      if (!includeFolders && !includeFiles) continue;
      // The mode is queried only when exactly one kind is wanted. With both flags set, each child
      // is listed whatever its mode; with neither, the line above skips them all.
      if (includeFolders != includeFiles) {
        const Host_IO::FileMode mode = Host_IO::ChildFileMode(folderPath.c_str(), name.c_str());
        if (mode != (includeFolders ? Host_IO::kFMode_IsFolder : Host_IO::kFMode_IsFile)) continue;
      }
      names->push_back(name);
    }
  } catch (const XMP_Error&) {
    // A folder that cannot be listed lists what was found before the failure.
  }
  // The sort covers the whole list, so names that the caller had in it before the call are
  // reordered too.
  if (sort) std::sort(names->begin(), names->end());
}

void ListMatchingChildren(std::vector<std::string>* out, const std::string& rootPath,
                          const std::vector<std::string>& patterns, bool includeFolders,
                          bool includeFiles, bool prefixRootPath) {
  try {
    std::vector<std::string> names;
    ListFolder(rootPath, &names, includeFolders, includeFiles, true);
    std::string prefix;
    if (prefixRootPath) {
      prefix = rootPath;
      // A root of C:\clips gives the prefix C:\clips\, and a root that already ends in a separator
      // gets no second one. An empty root gives a lone separator.
      if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
    }
    for (const std::string& name : names) {
      // any_of stops at the first hit, so a name that fits several patterns is still appended
      // once. With no patterns nothing matches.
      const bool matches = std::any_of(patterns.begin(), patterns.end(), [&](const auto& pattern) {
        return MatchSimplePattern(pattern.c_str(), name.c_str());
      });
      if (matches) out->push_back(prefix + name);
    }
  } catch (const XMP_Error&) {
    // What was appended before the failure stays.
  }
}

void ListChildrenMatching(std::vector<std::string>* out, const std::string& rootPath,
                          const std::string& pattern, bool includeFolders, bool includeFiles,
                          bool prefixRootPath) {
  ListMatchingChildren(out, rootPath, {pattern}, includeFolders, includeFiles, prefixRootPath);
}

bool AppendIfExists(std::vector<std::string>* out, const std::string& path) {
  if (!Host_IO::PathExists(path.c_str())) return false;
  out->push_back(path);
  return true;
}

bool ListByPrefixSuffix(std::vector<std::string>* out, const std::string& folderPath,
                        const char* prefix, const char* suffix) {
  FolderGuard guard(Host_IO::OpenFolder(folderPath.c_str()));
  if (guard.folder == Host_IO::noFolderRef || prefix == nullptr || suffix == nullptr) return false;
  const std::string_view head(prefix);
  const std::string_view tail(suffix);
  bool found = false;
  std::string name;
  while (Host_IO::NextChild(guard.folder, &name)) {
    // The length test keeps prefix and suffix from sharing characters: with AB and BC, the name
    // ABC has 3 characters, fewer than the 4 needed, and is skipped.
    if (name.size() < head.size() + tail.size() || !name.starts_with(head) ||
        !name.ends_with(tail)) {
      continue;
    }
    // Set before the existence test, so the result can be true although nothing was appended.
    found = true;
    const std::string path = folderPath + '\\' + name;
    if (Host_IO::PathExists(path.c_str())) out->push_back(path);
  }
  return found;
}

}  // namespace FolderListing

void RewriteSidecarText(const std::string& path, XMP_IO* openFile, std::string_view text,
                        XMP_StringPtr openFailureMessage) {
  if (openFile != nullptr) {
    XIO::RewriteTextFile(openFile, text, true);
    return;
  }
  // Remembers whether this call made the file, because the cleanup below may delete only such a
  // file and never one that was there before.
  const bool created = Host_IO::Create(path.c_str());
  try {
    std::unique_ptr<XMPFiles_IO> file = New_XMPFiles_IO(path.c_str(), false);
    if (file == nullptr) throw XMP_Error(kXMPErr_ExternalFailure, openFailureMessage);
    XIO::RewriteTextFile(file.get(), text, true);
    // Closing inside the try block sends an error raised here through the same cleanup as a failed
    // write.
    file->CloseFileRef();
  } catch (...) {
    // A file made only to be written must not stay behind empty.
    if (created) {
      try {
        Host_IO::Delete(path.c_str());
      } catch (const XMP_Error&) {
      }
    }
    throw;
  }
}

FolderHandler::~FolderHandler() {
  std::free(parent->tempPtr);
  parent->tempPtr = nullptr;
}

XMP_OptionBits FolderHandler::PickSerializeOptions() {
  return kXMP_OmitPacketWrapper | kXMP_UseCompactFormat;
}

void FolderHandler::CacheSidecar(const std::string& sidecarPath, XMP_StringPtr openFailureMessage,
                                 XMP_StringPtr tooLargeMessage) {
  // The handler reaches its files by their own paths; a file the framework opened is not one.
  parent->CloseLocalFile();
  if (!Host_IO::PathExists(sidecarPath.c_str())) return;

  const bool readOnly = (parent->openFlags & OpenForUpdate) == 0;
  std::unique_ptr<XMPFiles_IO> sidecar =
      New_XMPFiles_IO(sidecarPath.c_str(), readOnly, &parent->errorCallback);
  if (sidecar == nullptr) throw XMP_Error(kXMPErr_InternalFailure, openFailureMessage);
  const XMP_Int64 length = sidecar->CurrentLength();
  // The limit must be checked before the casts below: 100 MiB is 104857600, which fits the 32-bit
  // read count and packet length.
  if (length > kMaxSidecarLength) throw XMP_Error(kXMPErr_InternalFailure, tooLargeMessage);
  xmpPacket.resize(static_cast<size_t>(length));
  sidecar->Read(xmpPacket.data(), static_cast<XMP_Uns32>(length), true);
  // Ownership passes to the file object only after the read; until then an exception destroys the
  // side-car's I/O object with the unique_ptr.
  parent->ioRef = sidecar.release();
  packetInfo.offset = 0;
  packetInfo.length = static_cast<XMP_Int32>(length);
  DescribePacket(xmpPacket, &packetInfo);
  containsXMP = true;
}

void FolderHandler::TakeClipPath(std::string (*splitRootAndClip)(const std::string& filePath),
                                 std::string* rootPath, std::string* clipName) {
  // Taking the path empties the slot, so a second call would go through splitRootAndClip unless a
  // new path was stored.
  const std::optional<std::string> handoff = TakeHandoffPath(parent);
  *rootPath = handoff ? *handoff : splitRootAndClip(parent->filePath);
  XIO::CutLeafName(rootPath, clipName);
}

// Cuts the path from its end. For D:\A\B\C\x.mxf the leaf is x, the parent name C and the root
// D:\A; the folder B is cut off and dropped. When the file does not exist, the outputs stay
// untouched.
bool FolderHandler::SplitClipFile(const std::string& filePath, std::string* rootPath,
                                  std::string* parentName, std::string* leafName) {
  if (!Host_IO::PathExists(filePath.c_str())) return false;
  std::string extension;
  std::string gpName;
  *rootPath = filePath;
  XIO::CutLeafName(rootPath, leafName);
  XIO::CutExtension(leafName, &extension, false);
  XIO::CutLeafName(rootPath, parentName);
  XIO::CutLeafName(rootPath, &gpName);
  return true;
}

void FolderHandler::StoreHandoffPath(XMPFiles* parent, const std::string& clipPath,
                                     XMP_StringPtr noMemoryMessage) {
  // The file object frees the slot with free(), whoever filled it.
  auto* copy = static_cast<char*>(std::malloc(clipPath.size() + 1));
  if (copy == nullptr) throw XMP_Error(kXMPErr_NoMemory, noMemoryMessage);
  std::memcpy(copy, clipPath.c_str(), clipPath.size() + 1);
  // The old path is freed only once the new copy exists, so a failed allocation leaves the slot as
  // it was.
  std::free(parent->tempPtr);
  parent->tempPtr = copy;
}

std::optional<std::string> FolderHandler::TakeHandoffPath(XMPFiles* parent) {
  if (parent->tempPtr == nullptr) return std::nullopt;
  // The text is copied out before the slot is freed, and it ends at the terminating zero that
  // StoreHandoffPath copied along.
  std::string clipPath(static_cast<const char*>(parent->tempPtr));
  std::free(parent->tempPtr);
  parent->tempPtr = nullptr;
  return clipPath;
}
