// What the folder-based clip handlers share: sorted, pattern-filtered listings of a camera's
// folders, the guard that closes a folder on every way out, and the base class of the handlers
// with their serialisation choice and the hand-over of the clip path from check to handler.
// Paths are UTF-8 with '\' separators; the file system is reached only through Host_IO.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "XMPFiles/XMPFileHandler.hpp"
#include "xmpcore/Host_IO.hpp"

// Side-car XMP files are read whole; one beyond this is refused rather than held in memory.
inline constexpr XMP_Int64 kMaxSidecarLength = 100 * 1024 * 1024;

// Owns one open folder listing and closes it when it goes.
class FolderGuard {
 public:
  explicit FolderGuard(Host_IO::FolderRef folder = Host_IO::noFolderRef) : folder(folder) {}
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  ~FolderGuard();

  Host_IO::FolderRef folder;
};

// Every operation appends to its output list and never clears it first. Name patterns are those
// of MatchSimplePattern, tried against bare child names.
namespace FolderListing {

// The bare names of the folder's children of the kinds asked for; the whole list is sorted in
// byte order when asked. A missing folder, or a path that is no folder, lists nothing.
void ListFolder(const std::string& folderPath, std::vector<std::string>* names, bool includeFolders,
                bool includeFiles, bool sort);

// Each child, in byte order of the names, that matches any of the patterns, once; as a bare name
// or as the root, a '\' and the name.
void ListMatchingChildren(std::vector<std::string>* out, const std::string& rootPath,
                          const std::vector<std::string>& patterns, bool includeFolders,
                          bool includeFiles, bool prefixRootPath);
void ListChildrenMatching(std::vector<std::string>* out, const std::string& rootPath,
                          const std::string& pattern, bool includeFolders, bool includeFiles,
                          bool prefixRootPath);

// Appends the path when something exists there; true when it was appended.
bool AppendIfExists(std::vector<std::string>* out, const std::string& path);

// Appends folder\name for each existing child whose name begins with the prefix and ends with
// the suffix (case-sensitive). False when the folder is missing or either text is null; else
// true when any name passed the test. Host_IO errors pass to the caller.
bool ListByPrefixSuffix(std::vector<std::string>* out, const std::string& folderPath,
                        const char* prefix, const char* suffix);

}  // namespace FolderListing

// Replaces the whole text of a side-car or clip file through a temporary file beside it that then
// takes the file's name, so that the file holds either its old or its new text at every moment.
// openFile is the file already open for update, or null: the file is then opened, and created
// when missing (and removed again when the write fails); a file that cannot be opened raises 11
// with the given message. The caller keeps openFile; a file opened here is closed again.
void RewriteSidecarText(const std::string& path, XMP_IO* openFile, std::string_view text,
                        XMP_StringPtr openFailureMessage);

// The flags of the folder-based clip handlers.
inline constexpr XMP_OptionBits kFolderHandlerFlags =
    kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand | kXMPFiles_CanRewrite | kXMPFiles_PrefersInPlace |
    kXMPFiles_CanReconcile | kXMPFiles_AllowsOnlyXMP | kXMPFiles_ReturnsRawPacket |
    kXMPFiles_HandlerOwnsFile | kXMPFiles_AllowsSafeUpdate | kXMPFiles_FolderBasedFormat;

// The base of the folder-based clip handlers.
class FolderHandler : public XMPFileHandler {
 public:
  explicit FolderHandler(XMPFiles* parent) : XMPFileHandler(parent) {}
  // Frees a hand-off path that no handler took over.
  ~FolderHandler() override;

  // Side-car XMP files hold compact RDF without a packet wrapper.
  XMP_OptionBits PickSerializeOptions() override;

  // Reads the whole side-car, when there is one, as the packet and keeps it open (for update when
  // the file is) as the file object's I/O. Raises 9 with the messages given when it cannot be
  // opened or is longer than 100 MiB.
  void CacheSidecar(const std::string& sidecarPath, XMP_StringPtr openFailureMessage,
                    XMP_StringPtr tooLargeMessage);

  // The clip's root path and name: the hand-off path that the check left, or for a handler made
  // without its check the clip path that splitRootAndClip makes of the file path.
  void TakeClipPath(std::string (*splitRootAndClip)(const std::string& filePath),
                    std::string* rootPath, std::string* clipName);
  // For an existing file: the path two folders above it, the name of its folder and its name
  // without extension. False for a path that does not exist.
  static bool SplitClipFile(const std::string& filePath, std::string* rootPath,
                            std::string* parentName, std::string* leafName);

  // A folder check leaves the clip's logical path (the root, a '\' and the clip name) for the
  // handler it selects; a failed allocation raises 15 with the given message.
  static void StoreHandoffPath(XMPFiles* parent, const std::string& clipPath,
                               XMP_StringPtr noMemoryMessage);
  // Takes over the path that the check left; none when the handler was made without its check.
  // The slot is empty afterwards.
  static std::optional<std::string> TakeHandoffPath(XMPFiles* parent);
};
