// The registry of format handlers and the choice of a handler for a file. Handlers are known by
// their format code in three kinds: folder-based clip formats, normal handlers that read the file
// through an XMP_IO, and handlers that own their file access. Selection tries, in a fixed order,
// the caller's format hint, the folders around the path, the extension and the content checks.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "xmpcore/XMP_IO.hpp"
#include "xmpfiles/XMPFiles_Const.hpp"

class XMPFiles;
class XMPFileHandler;

// A content test. The I/O is the file's (null for handlers that own their file); the check may
// leave it positioned anywhere.
using CheckFormatProc = bool (*)(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                                 XMPFiles* parent);
// A folder-layout test. The folder names come upper-cased, the leaf name without its extension.
using FolderCheckProc = bool (*)(XMP_FileFormat format, const std::string& rootPath,
                                 const std::string& gpName, const std::string& parentName,
                                 const std::string& leafName, XMPFiles* parent);
using HandlerFactory = std::unique_ptr<XMPFileHandler> (*)(XMPFiles* parent);

struct HandlerRecord {
  XMP_FileFormat format = kXMP_UnknownFile;
  XMP_OptionBits flags = 0;
  CheckFormatProc checkProc = nullptr;        // set for normal and owning handlers
  FolderCheckProc folderCheckProc = nullptr;  // set for folder handlers
  HandlerFactory factory = nullptr;
};

// Registrations are made while the file framework starts; afterwards the table is only read.
class HandlerTable {
 public:
  // The process-wide table, created on first use and never freed.
  static HandlerTable& Get();

  // The packet-scanning handler, used when nothing else accepts a file; it is in no map.
  static const HandlerRecord& ScannerRecord();

  // The handlers built into the engine; any refused registration fails the whole call.
  void AddLinkedInHandlers();

  // Without replaceExisting a format registered in any map is refused; with it the format must be
  // registered and not yet replaced, and the old record is kept as the standard one.
  bool AddFolderHandler(XMP_FileFormat format, XMP_OptionBits flags, FolderCheckProc checkProc,
                        HandlerFactory factory, bool replaceExisting = false);
  bool AddNormalHandler(XMP_FileFormat format, XMP_OptionBits flags, CheckFormatProc checkProc,
                        HandlerFactory factory, bool replaceExisting = false);
  bool AddOwningHandler(XMP_FileFormat format, XMP_OptionBits flags, CheckFormatProc checkProc,
                        HandlerFactory factory, bool replaceExisting = false);
  void RemoveHandler(XMP_FileFormat format);

  const HandlerRecord* LookupRecord(XMP_FileFormat format) const;
  const HandlerRecord* LookupStandardRecord(XMP_FileFormat format) const;
  bool IsReplacedFormat(XMP_FileFormat format) const;
  // A format of four blanks is first derived from the extension.
  const HandlerRecord* LookupRecordFor(XMP_FileFormat format, const std::string& extension) const;

  // The caller passes the extension in lower case.
  static XMP_FileFormat FormatFromExtension(const std::string& extension, bool addIfMissing);
  static XMP_FileFormat FolderFormatFromParents(const std::string& rootPath,
                                                const std::string& gpName,
                                                const std::string& parentName,
                                                const std::string& leafName);
  static XMP_FileFormat FolderFormatFromRoot(const std::string& folderPath);
  // True when the lower-cased extension names a camera-raw format that must not be touched.
  static bool IsRejectedExtension(const std::string& extension);
  // True when packet scanning is allowed under kXMPFiles_LimitPacketScan.
  static bool IsPacketScanExtension(const std::string& extension);

  const HandlerRecord* RunFolderChecks(XMP_FileFormat format, const std::string& rootPath,
                                       const std::string& gpName, const std::string& parentName,
                                       const std::string& leafName, XMPFiles* parent) const;

  // Chooses the handler for the object's path (or its client I/O when it has no path). Stores the
  // open flags and the format being tried in the object, and opens or closes the object's local
  // I/O as the candidates need it. Null when nothing accepts the file.
  const HandlerRecord* ChooseHandler(XMPFiles* parent, XMP_StringPtr filePath,
                                     XMP_FileFormat formatHint, XMP_OptionBits openFlags) const;

 private:
  using HandlerMap = std::map<XMP_FileFormat, HandlerRecord>;

  bool AddHandler(HandlerMap& map, const HandlerRecord& record, bool replaceExisting);

  HandlerMap folderHandlers_;
  HandlerMap normalHandlers_;
  HandlerMap owningHandlers_;
  HandlerMap replacedHandlers_;
};
