// The file object: it opens one file, has the registry choose a handler for it, hands the file's
// metadata to the client, takes new metadata back and has the handler write it when the file is
// closed, in place or through a temporary copy. Clients reach it only through the file wrappers,
// which hold its lock for every call; handlers read and write its fields directly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "xmpcore/ProgressTracker.hpp"
#include "xmpcore/TXMPMeta.hpp"
#include "xmpcore/XMP_Error.hpp"
#include "xmpcore/XMP_IO.hpp"
#include "xmpcore/XMP_LibUtils.hpp"
#include "xmpfiles/XMPFiles_Const.hpp"

class XMPFileHandler;
struct HandlerRecord;

class XMPFiles {
 public:
  using ErrorCallbackInfo = XMPFiles_ErrorCallbackInfo;

  // Only the first call in the process does anything; there is no shutdown.
  static bool InitializeFiles(XMP_OptionBits options, XMP_StringPtr pluginFolder = nullptr,
                              XMP_StringPtr pluginList = nullptr);

  XMPFiles();
  XMPFiles(const XMPFiles&) = delete;
  XMPFiles& operator=(const XMPFiles&) = delete;
  // Closes an open file without writing it.
  virtual ~XMPFiles();

  // Opens the file at the path, or the client's I/O when one is given (the path is then empty).
  // False when the file is not opened and the client let the reported problem pass.
  bool Open(XMP_IO* clientIO, XMP_StringPtr filePath, XMP_FileFormat format,
            XMP_OptionBits openFlags);
  // Opens with the given handler, without any format check.
  bool OpenWithHandler(const HandlerRecord* record, XMP_IO* clientIO, XMP_StringPtr filePath,
                       XMP_OptionBits openFlags);

  // Any output may be null. False when the file holds no XMP; the outputs are then untouched.
  bool GetXMP(TXMPMeta* meta, XMP_StringPtr* packet, XMP_StringLen* packetLength,
              PacketDescriptor* packetInfo);
  // Replaces the file's XMP, to be written at CloseFile. Without doIt only tells whether it could.
  bool PutXMP(const TXMPMeta& meta, bool doIt = true);
  void PutXMP(XMP_StringPtr packetText, XMP_StringLen packetLength);
  void CloseFile(XMP_OptionBits closeFlags = 0);
  // Closes a file opened for update by path, writing the updated file to `path` and leaving the
  // file itself as it was. Unavailable, with the file still open, where its handler cannot write
  // through a temporary file or there is nothing to write.
  void CloseFileInto(XMP_StringPtr path);

  void InstallErrorCallback(XMPFiles_ErrorCallbackWrapper wrapperProc,
                            XMPFiles_ErrorCallbackProc clientProc, void* context, XMP_Uns32 limit);
  void InstallProgressCallback(const ProgressTracker::CallbackInfo& progressCallback);

  // True when the path must not be opened: a folder or other non-file, or a rejected extension;
  // either is reported as recoverable first. Gives the lower-cased extension and the file mode.
  static bool CheckPath(XMP_StringPtr filePath, std::string* extension, XMP_Uns8* fileMode,
                        GenericErrorCallback* errorCallback);

  // Queries of a given handler about a path, without opening the file for the client.
  static bool GetAssociatedResources(const HandlerRecord* record, XMP_StringPtr filePath,
                                     std::vector<std::string>* resourceList);
  static bool GetFileModDate(const HandlerRecord* record, XMP_StringPtr filePath,
                             DateTimeRecord* modDate);
  static bool IsMetadataWritable(const HandlerRecord* record, XMP_StringPtr filePath,
                                 bool* writable);

  // The file's own I/O, made from the path; null when the file cannot be opened. The registry
  // and the file object open and close it through these.
  bool OpenLocalFile(ErrorCallbackInfo* record);
  void CloseLocalFile();
  bool UsesLocalIO() const { return !filePath.empty(); }

  XMP_Int32 clientRefCount = 0;  // counted by the file wrappers
  XMP_SharedLock lock;           // taken by the file wrappers around every operation
  XMP_FileFormat format = kXMP_UnknownFile;
  // Owned when the object opened the file by path, the client's otherwise.
  XMP_IO* ioRef = nullptr;
  XMP_OptionBits openFlags = 0;
  std::unique_ptr<XMPFileHandler> handler;
  void* tempPtr = nullptr;  // left by a folder check for its handler; freed with free()
  XMP_Uns32 tempUI32 = 0;   // left by a format check for its handler
  XMP_AbortProc abortProc = nullptr;
  void* abortArg = nullptr;
  std::unique_ptr<ProgressTracker> progressTracker;
  ErrorCallbackInfo errorCallback;
  std::string filePath;  // empty when the client supplied the I/O

 private:
  // The argument checks and the fields that every open starts from.
  void BeginOpen(XMP_IO* clientIO, XMP_StringPtr path, XMP_FileFormat fileFormat,
                 XMP_OptionBits flags);
  // Creates the handler, has it cache the file's data and describes the packet it found.
  void StartHandler(const HandlerRecord& record, bool checkWritable);
  // An XMP_Error leaving an operation is offered to the client as fatal to the file and thrown.
  [[noreturn]] void ThrowFileFatal(XMP_Error& error, XMP_StringPtr path);
  void ResetAfterClose();
  bool IsReadOnly() const { return (openFlags & OpenForUpdate) == 0; }
  // Has the handler process the file's XMP once. A handler whose processing failed holds part of
  // the file's XMP at most: every later read or write of the open file fails the same way, so that
  // a write after a failed read cannot put that part in place of the whole.
  void ProcessHandlerXMP();

  std::optional<std::pair<XMP_Int32, std::string>> processFailure_;  // id and message
  bool closingIntoCopy = false;  // while CloseFileInto closes the file
};
