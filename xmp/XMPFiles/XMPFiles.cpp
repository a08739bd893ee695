/*
 * Implements the file object behind the client interface: Open chooses a handler and has it cache
 * the packet, GetXMP parses on demand, PutXMP stages a new packet, and CloseFile has the handler
 * write it. A non-null handler means that a file is open. ioRef is either the client's I/O or a
 * local one that this object owns and CloseLocalFile deletes. PutXMP changes only the handler's
 * fields and sets needsUpdate, so the file itself is not touched before CloseFile. The static
 * queries at the end run a handler on a temporary object that is never opened.
 */
#include "XMPFiles/XMPFiles.hpp"

#include <cstdlib>

#include "FormatSupport/ID3_Support.hpp"
#include "FormatSupport/LegacyText.hpp"
#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/PluginHandler/PluginHost.hpp"
#include "XMPFiles/XMPFileHandler.hpp"
#include "xmpcore/Host_IO.hpp"
#include "xmpcore/TXMPUtility.hpp"
#include "xmpcore/UnicodeConversions.hpp"
#include "xmpcore/XIO.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

// Counts the calls of InitializeFiles; the first one does the work.
XMP_Int32 sFilesInitCount = 0;

// Serves start-up and the static queries. It has no client procedure, so a recoverable problem
// reported to it is skipped and anything else is thrown.
XMPFiles::ErrorCallbackInfo& DefaultErrorCallback() {
  // A function-local static is constructed on first use, so it is ready whatever the order of
  // static initialisation.
  static XMPFiles::ErrorCallbackInfo record;
  return record;
}

// Offers a recoverable problem to the client; returns when the client lets it pass.
void ReportRecoverable(GenericErrorCallback& record, XMP_Int32 id, XMP_StringPtr message,
                       XMP_StringPtr filePath) {
  XMP_Error error(id, message);
  ReportFileError(record, kXMPErrSev_Recoverable, error, filePath);
}

void FillPacketOutputs(const XMPFileHandler& handler, XMP_StringPtr* packet,
                       XMP_StringLen* packetLength, PacketDescriptor* packetInfo) {
  // The pointer leads into the handler's own string: it holds only until PutXMP replaces the
  // packet or the handler is destroyed.
  if (packet != nullptr) *packet = handler.xmpPacket.c_str();
  if (packetLength != nullptr) *packetLength = static_cast<XMP_StringLen>(handler.xmpPacket.size());
  if (packetInfo == nullptr) return;
  if (!handler.needsUpdate) {
    *packetInfo = handler.packetInfo;  // the packet as it is in the file
    return;
  }
  // A packet waiting to be written has no place in the file yet, so its offset is given as -1, and
  // its form and padding are worked out from the new bytes.
  PacketDescriptor described;
  described.offset = -1;
  described.length = static_cast<XMP_Int32>(handler.xmpPacket.size());
  DescribePacket(handler.xmpPacket, &described);
  *packetInfo = described;
}

void FillOutputs(const XMPFileHandler& handler, TXMPMeta* meta, XMP_StringPtr* packet,
                 XMP_StringLen* packetLength, PacketDescriptor* packetInfo) {
  if (meta != nullptr) {
    // The client's object keeps its identity: it is filled, not replaced.
    meta->ClearTree();
    // With the tree empty, adding new properties amounts to a full copy, and the internal ones are
    // taken along by the other option.
    TXMPUtility::MergeTemplate(meta, handler.xmpObj, kXMP_MergeInternalProps | kXMP_MergeAddNew);
  }
  FillPacketOutputs(handler, packet, packetLength, packetInfo);
}

// Runs a query of the record's handler on a temporary file object for the path. An unimplemented
// query answers false; other failures are fatal to the operation.
template <typename Query>
bool QueryHandler(const HandlerRecord* record, XMP_StringPtr filePath, Query&& query) {
  XMPFiles::ErrorCallbackInfo& defaults = DefaultErrorCallback();
  std::string extension;
  XMP_Uns8 mode = Host_IO::kFMode_DoesNotExist;
  // CheckPath answers true for a path to refuse. A path that does not exist passes, as in Open,
  // and is left for the handler to judge.
  if (XMPFiles::CheckPath(filePath, &extension, &mode, &defaults)) return false;
  // Filled by hand rather than opened: CacheFileData is not run, so a query has to manage with the
  // path, the format and the flags. The handler keeps a pointer to this object and is declared
  // after it, so that it is destroyed first.
  XMPFiles temp;
  temp.filePath = filePath;
  temp.format = record->format;
  temp.openFlags = record->flags;
  std::unique_ptr<XMPFileHandler> handler = record->factory(&temp);
  try {
    return query(*handler);
  } catch (XMP_Error& error) {
    const bool unimplemented = error.GetID() == kXMPErr_Unimplemented;
    ReportFileError(defaults, unimplemented ? kXMPErrSev_Recoverable : kXMPErrSev_OperationFatal,
                    error, filePath);
    return false;
  }
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Start-up, construction and the local file

bool XMPFiles::InitializeFiles(XMP_OptionBits options, XMP_StringPtr pluginFolder,
                               XMP_StringPtr pluginList) {
  // Later calls are only counted; their options and plug-in folder have no effect.
  if (++sFilesInitCount > 1) return true;
  try {
    TXMPMeta::InitializeCore();
    HandlerTable::Get().AddLinkedInHandlers();
    ID3Tags::BuildGenreMaps();
    InitializeUnicodeConverters();
    SkipLocalText = (options & kXMPFiles_SkipLocalText) != 0;
    // Only a client that names a folder gets plug-ins; a host that fails to start leaves the
    // built-in handlers as they are.
    if (pluginFolder != nullptr) PluginHost::Start(pluginFolder, pluginList);
  } catch (XMP_Error& error) {
    ReportFileError(DefaultErrorCallback(), kXMPErrSev_ProcessFatal, error, "");
  }
  return true;
}

XMPFiles::XMPFiles() = default;

XMPFiles::~XMPFiles() {
  // Nothing may leave a destructor: a failure to close is offered to the client and dropped.
  try {
    // UpdateFile is not called here: a packet that was put but not written by CloseFile is
    // dropped.
    handler.reset();
    CloseLocalFile();
  } catch (XMP_Error& error) {
    try {
      ReportFileError(errorCallback, kXMPErrSev_OperationFatal, error, filePath.c_str());
    } catch (...) {
    }
  } catch (...) {
  }
  // Released with free here and in ResetAfterClose, so whatever is stored in tempPtr must come
  // from malloc or its relatives.
  std::free(tempPtr);
}

bool XMPFiles::OpenLocalFile(ErrorCallbackInfo* record) {
  std::unique_ptr<XMPFiles_IO> local = New_XMPFiles_IO(
      filePath.c_str(), IsReadOnly(), record, nullptr, (openFlags & kXMPFiles_OpenForCopy) != 0);
  if (local == nullptr) return false;
  // From here on the raw pointer owns the local I/O, until CloseLocalFile takes it back.
  ioRef = local.release();
  return true;
}

void XMPFiles::CloseLocalFile() {
  // Client-provided I/O belongs to the client and is never closed here.
  if (!UsesLocalIO() || ioRef == nullptr) return;
  std::unique_ptr<XMPFiles_IO> local(static_cast<XMPFiles_IO*>(ioRef));
  // ioRef is cleared and ownership taken before the close, so if CloseFileRef throws, the object
  // is still deleted and a second call finds nothing to do.
  ioRef = nullptr;
  local->CloseFileRef();
}

void XMPFiles::ThrowFileFatal(XMP_Error& error, XMP_StringPtr path) {
  // The client is told first, but the throw follows even when its callback returns, so callers
  // need no return statement after this call.
  ReportFileError(errorCallback, kXMPErrSev_FileFatal, error, path);
  throw error;
}

void XMPFiles::ResetAfterClose() {
  processFailure_.reset();
  filePath.clear();
  errorCallback.filePath.clear();
  handler.reset();
  format = kXMP_UnknownFile;
  // This only forgets the pointer. A local I/O must have gone through CloseLocalFile before, or it
  // would leak.
  ioRef = nullptr;
  openFlags = 0;
  std::free(tempPtr);
  tempPtr = nullptr;
  tempUI32 = 0;
}

// ------------------------------------------------------------------------------------------------
// Opening

bool XMPFiles::CheckPath(XMP_StringPtr filePath, std::string* extension, XMP_Uns8* fileMode,
                         GenericErrorCallback* errorCallback) {
  // Answers true, meaning refused, when the client lets the problem pass. Without a callback
  // record the refusal is silent.
  const auto refuse = [&](XMP_Int32 id, XMP_StringPtr message) {
    if (errorCallback != nullptr) ReportRecoverable(*errorCallback, id, message, filePath);
    return true;
  };

  *fileMode = Host_IO::GetFileMode(filePath);
  if (*fileMode == Host_IO::kFMode_IsFolder || *fileMode == Host_IO::kFMode_IsOther) {
    return refuse(kXMPErr_FilePathNotAFile, "XMPFiles: path specified is not a file");
  }
  // A missing path is not refused, and the caller's extension stays as it was.
  if (*fileMode == Host_IO::kFMode_DoesNotExist) return false;

  const std::string path = filePath;
  const size_t dot = path.rfind('.');
  // The text after the last dot, so "Clip.MOV" gives "mov" once lower-cased, and a path without a
  // dot gives an empty extension. Only A to Z are lowered, which keeps the result independent of
  // the locale.
  extension->assign(dot == std::string::npos ? std::string() : path.substr(dot + 1));
  for (char& c : *extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (HandlerTable::IsRejectedExtension(*extension)) {
    return refuse(kXMPErr_RejectedFileExtension, "XMPFiles: rejected file extension specified");
  }
  return false;
}

void XMPFiles::BeginOpen(XMP_IO* clientIO, XMP_StringPtr path, XMP_FileFormat fileFormat,
                         XMP_OptionBits flags) {
  // These checks, the one for an open handler included, come before the first assignment, so a
  // refused call leaves a file that is already open untouched.
  if ((flags & OptimizeFileLayout) != 0 && (flags & OpenForUpdate) == 0) {
    throw XMP_Error(kXMPErr_BadParam, "OptimizeFileLayout requires OpenForUpdate");
  }
  if ((flags & kXMPFiles_OpenForCopy) != 0 && (flags & OpenForUpdate) == 0) {
    throw XMP_Error(kXMPErr_BadParam, "OpenForCopy requires OpenForUpdate");
  }
  if (handler != nullptr) throw XMP_Error(kXMPErr_BadParam, "File already open");
  // An earlier Open that answered false can still hold its local file. It has to be closed before
  // ioRef is overwritten, since that pointer is its only owner.
  CloseLocalFile();
  ioRef = clientIO;
  filePath = (clientIO == nullptr && path != nullptr) ? path : "";
  errorCallback.filePath = filePath;
  format = fileFormat;
  openFlags = flags;
}

bool XMPFiles::Open(XMP_IO* clientIO, XMP_StringPtr path, XMP_FileFormat fileFormat,
                    XMP_OptionBits flags) {
  try {
    flags &= ~kXMPFiles_UseGivenHandler;
    // The object's format starts as unknown; the format the client asked for goes to ChooseHandler
    // alone.
    BeginOpen(clientIO, path, kXMP_UnknownFile, flags);

    std::string extension;
    // Keeps this value for client-provided I/O, where no path is checked, so the missing-file case
    // below cannot arise for it.
    XMP_Uns8 mode = Host_IO::kFMode_IsFile;
    if (UsesLocalIO() && CheckPath(filePath.c_str(), &extension, &mode, &errorCallback)) {
      return false;
    }

    const HandlerRecord* record = nullptr;
    if ((flags & kXMPFiles_ForcePacketScan) == 0) {
      record = HandlerTable::Get().ChooseHandler(this, filePath.c_str(), fileFormat, flags);
    }
    if (record == nullptr) {
      // A missing file is reported only now, after ChooseHandler has had its chance to accept the
      // path as given. With a forced packet scan that chance is skipped.
      if (mode == Host_IO::kFMode_DoesNotExist) {
        ReportRecoverable(errorCallback, kXMPErr_NoFile, "XMPFiles: file does not exist",
                          filePath.c_str());
        return false;
      }
      if ((flags & kXMPFiles_RequireSmartHandler) != 0) {
        CloseLocalFile();
        ReportRecoverable(errorCallback, kXMPErr_NoFileHandler,
                          "XMPFiles: No smart file handler available to handle file",
                          filePath.c_str());
        return false;
      }
      // A limited scan takes only files whose extension is listed for scanning; for others the
      // open ends without a report.
      if ((flags & kXMPFiles_LimitPacketScan) != 0 &&
          !HandlerTable::IsPacketScanExtension(extension)) {
        return false;
      }
      record = &HandlerTable::ScannerRecord();
      // ioRef can be set already, as it is for client-provided I/O; a second open would lose that
      // pointer.
      if (ioRef == nullptr && !OpenLocalFile(nullptr)) return false;
    }

    // The record's format only fills the gap when none has been settled on the object since
    // BeginOpen.
    if (format == kXMP_UnknownFile) format = record->format;
    StartHandler(*record, true);
    return true;
  } catch (XMP_Error& error) {
    ThrowFileFatal(error, filePath.c_str());
  }
}

bool XMPFiles::OpenWithHandler(const HandlerRecord* record, XMP_IO* clientIO, XMP_StringPtr path,
                               XMP_OptionBits flags) {
  try {
    flags &= ~kXMPFiles_UseGivenHandler;
    BeginOpen(clientIO, path, record->format, flags);
    // The file is opened before the handler exists, so that a file that cannot be opened leaves
    // the object closed.
    if (ioRef == nullptr && !OpenLocalFile(nullptr)) return false;
    StartHandler(*record, false);
    return true;
  } catch (XMP_Error& error) {
    ThrowFileFatal(error, filePath.c_str());
  }
}

void XMPFiles::StartHandler(const HandlerRecord& record, bool checkWritable) {
  handler = record.factory(this);
  try {
    // Folder-based handlers are asked up front whether their metadata can be written, so that an
    // open for update fails here rather than in CloseFile, when the client's changes are already
    // made.
    if (checkWritable && !IsReadOnly() && (record.flags & kXMPFiles_FolderBasedFormat) != 0 &&
        !handler->IsMetadataWritable()) {
      throw XMP_Error(kXMPErr_FilePermission, "Open, file permission error");
    }
    handler->CacheFileData();
  } catch (...) {
    // Brings the object back to the closed state; a handler left behind would make the next Open
    // fail as already open.
    handler.reset();
    if ((record.flags & kXMPFiles_HandlerOwnsFile) == 0) {
      try {
        CloseLocalFile();
      } catch (...) {
        // The failure that ended the open is the one to report.
      }
    }
    throw;
  }
  // Form, wrapper and padding are derived here from the cached bytes, so CacheFileData has to
  // supply just the offset and the length. PutXMP later relies on the form found here.
  if (handler->containsXMP) DescribePacket(handler->xmpPacket, &handler->packetInfo);
  // With the packet cached, a read-only open can let the file go at once. Handlers that still read
  // from it while processing keep it until GetXMP has run them.
  if (IsReadOnly() &&
      (record.flags & (kXMPFiles_HandlerOwnsFile | kXMPFiles_KeepsFileUntilProcessed)) == 0) {
    CloseLocalFile();
  }
}

// ------------------------------------------------------------------------------------------------
// Metadata

void XMPFiles::ProcessHandlerXMP() {
  // A failed parse is not tried again. The stored id and message are thrown anew, so repeated
  // calls of GetXMP and PutXMP meet the same error.
  if (processFailure_) throw XMP_Error(processFailure_->first, processFailure_->second.c_str());
  if (handler->processedXMP) return;
  try {
    handler->ProcessXMP();
  } catch (const XMP_Error& error) {
    processFailure_.emplace(error.GetID(), error.GetErrMsg());
    throw;
  }
}

bool XMPFiles::GetXMP(TXMPMeta* meta, XMP_StringPtr* packet, XMP_StringLen* packetLength,
                      PacketDescriptor* packetInfo) {
  try {
    if (handler == nullptr) throw XMP_Error(kXMPErr_BadObject, "XMPFiles::GetXMP - No open file");

    // Only the packet is wanted, and the handler holds it as read.
    if (!handler->processedXMP && meta == nullptr && !handler->xmpPacket.empty() &&
        packetInfo != nullptr) {
      FillPacketOutputs(*handler, packet, packetLength, packetInfo);
      return true;
    }

    // A handler may set processedXMP before its ProcessXMP throws; testing the stored failure as
    // well keeps such a file from passing as processed.
    if (!handler->processedXMP || processFailure_) {
      try {
        ProcessHandlerXMP();
      } catch (...) {
        if (handler->containsXMP) {
          try {
            // Whatever was gathered before the failure is still handed out, so the client gets the
            // packet and a perhaps partial tree along with the exception.
            FillOutputs(*handler, meta, packet, packetLength, packetInfo);
          } catch (...) {
            // The failure of processing is the one to report.
          }
        }
        throw;
      }
      // Processing was the last reason to hold the file: a read-only object will not write, so the
      // file that StartHandler left open is released.
      if ((handler->handlerFlags & kXMPFiles_KeepsFileUntilProcessed) != 0 && IsReadOnly()) {
        CloseLocalFile();
      }
    }

    if (!handler->containsXMP) return false;
    FillOutputs(*handler, meta, packet, packetLength, packetInfo);
    return true;
  } catch (XMP_Error& error) {
    ThrowFileFatal(error, filePath.c_str());
  }
}

bool XMPFiles::PutXMP(const TXMPMeta& meta, bool doIt) {
  try {
    if (handler == nullptr) throw XMP_Error(kXMPErr_BadObject, "XMPFiles::PutXMP - No open file");
    if (IsReadOnly()) throw XMP_Error(kXMPErr_BadObject, "XMPFiles::PutXMP - Not open for update");
    // A present packet that cannot be processed throws here, which blocks the update too rather
    // than replacing metadata that could not be read.
    ProcessHandlerXMP();

    const XMP_OptionBits handlerFlags = handler->handlerFlags;
    const PacketDescriptor& oldPacket = handler->packetInfo;
    // A packet with a known place, even at the very start of the file, is rewritten where it is.
    const bool inPlace = oldPacket.offset >= 0 && oldPacket.length > 0;
    XMP_Uns8 charForm = handler->stdCharForm;
    if (inPlace) {
      if (charForm == kXMP_CharUnknown) charForm = oldPacket.charForm;
    } else {
      // Without a known place the packet has to be put into the file anew, which the handler must
      // support, and there is no old packet whose form could be kept.
      if ((handlerFlags & kXMPFiles_CanInjectXMP) == 0) {
        throw XMP_Error(kXMPErr_Unavailable, "XMPFiles::PutXMP - Can't inject XMP");
      }
      if (charForm == kXMP_CharUnknown) {
        throw XMP_Error(kXMPErr_InternalFailure, "XMPFiles::PutXMP - No standard character form");
      }
    }

    // The character form is itself a set of serialising option bits and can be joined to the
    // others directly.
    XMP_OptionBits options = handler->PickSerializeOptions() | charForm;
    if ((handlerFlags & kXMPFiles_NeedsReadOnlyPacket) != 0) options |= kXMP_ReadOnlyPacket;
    // In a file of unknown format, a packet whose trailer did not mark it writable is written back
    // marked read-only.
    if (inPlace && format == kXMP_UnknownFile && !oldPacket.writeable) {
      options |= kXMP_ReadOnlyPacket;
    }

    std::string packet;
    bool serialized = false;
    // The old length is tried first when the handler prefers the old place and there is one, or
    // when it cannot expand the file. Say the old packet has 4096 bytes and the new one needs
    // 5000: the exact attempt throws. Without kXMPFiles_PrefersInPlace that settles the matter;
    // with it, the packet is serialised again below at a free length.
    const bool exactFirst = (inPlace && (handlerFlags & kXMPFiles_PrefersInPlace) != 0) ||
                            (handlerFlags & kXMPFiles_CanExpand) == 0;
    if (exactFirst && (handlerFlags & kXMPFiles_UsesSidecarXMP) == 0) {
      try {
        meta.SerializePacket(&packet, options | kXMP_ExactPacketLength,
                             static_cast<XMP_StringLen>(inPlace ? oldPacket.length : 0));
        serialized = true;
      } catch (const XMP_Error&) {
        if ((handlerFlags & kXMPFiles_PrefersInPlace) == 0) {
          // With doIt false the caller only asks whether the packet could be put, so a packet that
          // does not fit is an answer and not an error.
          if (doIt) throw;
          return false;
        }
      }
    }
    if (!serialized) {
      try {
        meta.SerializePacket(&packet, options, 0);
      } catch (const XMP_Error&) {
        if (doIt) throw;
        return false;
      }
    }
    // A trial call ends here with the handler's packet and tree unchanged. A read-only open or a
    // file that takes no new packet throws even for a trial.
    if (!doIt) return true;

    // Text and tree are replaced together, because a handler may write the text as it stands or
    // serialise the tree again through SerializeForUpdate. packetInfo goes on describing the
    // packet in the file, which is needed to find the old place.
    handler->xmpPacket = std::move(packet);
    // A clone, since the client keeps its own object and may change it before the file is closed.
    handler->xmpObj = meta.Clone(0);
    handler->containsXMP = true;
    handler->processedXMP = true;
    handler->needsUpdate = true;
    return true;
  } catch (XMP_Error& error) {
    ThrowFileFatal(error, filePath.c_str());
  }
}

void XMPFiles::PutXMP(XMP_StringPtr packetText, XMP_StringLen packetLength) {
  try {
    TXMPMeta meta;
    // Parse problems reach this object's client, as the file's own problems do.
    meta.InstallErrorCallback(&ForwardMetaError, &errorCallback, 1);
    meta.ParsePacketText(packetText, packetLength, 0);
    PutXMP(meta, true);
  } catch (XMP_Error& error) {
    ThrowFileFatal(error, filePath.c_str());
  }
}

// ------------------------------------------------------------------------------------------------
// Closing

void XMPFiles::CloseFileInto(XMP_StringPtr path) {
  // The copy is made from the temporary file of a safe update, so everything CloseFile needs to
  // take that route is demanded here, a staged packet included. A refusal leaves the file open.
  if (handler == nullptr || !UsesLocalIO() || IsReadOnly() || !handler->needsUpdate ||
      (handler->handlerFlags & kXMPFiles_HandlerOwnsFile) != 0 || path == nullptr || *path == 0) {
    throw XMP_Error(kXMPErr_Unavailable, "XMPFiles::CloseFileInto - not available for this file");
  }
  // Must come before CloseFile, which absorbs the temporary file and then closes this I/O.
  static_cast<XMPFiles_IO*>(ioRef)->AbsorbInto(path);
  // Clears the flag on every way out, so that after a throwing CloseFile a later close of this
  // object is not mistaken for a copy.
  struct IntoCopy {
    bool& flag;
    explicit IntoCopy(bool& f) : flag(f) { flag = true; }
    ~IntoCopy() { flag = false; }
  } intoCopy(closingIntoCopy);
  CloseFile(kXMPFiles_SafeUpdate);
}

void XMPFiles::CloseFile(XMP_OptionBits closeFlags) {
  if (handler == nullptr) return;
  const XMP_OptionBits handlerFlags = handler->handlerFlags;
  // With nothing staged there is nothing to protect, and the close takes the plain branch even if
  // the client asked for a safe update.
  const bool safeUpdate =
      (closeFlags & kXMPFiles_SafeUpdate) != 0 && !IsReadOnly() && handler->needsUpdate;
  const bool ownsFile = (handlerFlags & kXMPFiles_HandlerOwnsFile) != 0;
  // Refused outside the try block and before anything is touched, so the file stays open and can
  // be closed again without the flag.
  if (safeUpdate && ownsFile && (handlerFlags & kXMPFiles_AllowsSafeUpdate) == 0) {
    XMP_Error error(kXMPErr_Unavailable, "XMPFiles::CloseFile - Safe update not supported");
    ThrowFileFatal(error, filePath.c_str());
  }

  XMP_IO* const fileIO = ioRef;  // the file's own I/O, whatever stands in for it meanwhile
  bool tracking = false;
  try {
    if (progressTracker != nullptr && UsesLocalIO() && fileIO != nullptr) {
      static_cast<XMPFiles_IO*>(fileIO)->SetProgressTracker(progressTracker.get());
    }
    // The new file is built in a temporary one, either written whole by the handler or copied and
    // then updated. The original is only read until AbsorbTemp. Handlers that own their file do
    // not come here; they get the request through UpdateFile's argument.
    if (safeUpdate && !ownsFile) {
      XMP_IO* temp = fileIO->DeriveTemp();
      if (temp == nullptr) {
        throw XMP_Error(kXMPErr_InternalFailure, "XMPFiles::CloseFile, cannot create temp");
      }
      // A copy into a new file need not be copied first where the handler can write it whole.
      if ((handlerFlags & kXMPFiles_CanRewrite) != 0 ||
          (closingIntoCopy && handler->writesWholeCopies)) {
        handler->WriteTempFile(temp);
      } else {
        fileIO->Seek(0, kXMP_SeekFromStart);
        const XMP_Int64 fileLength = fileIO->CurrentLength();
        if (progressTracker != nullptr && (handlerFlags & kXMPFiles_ReportsProgress) != 0) {
          // The copy counts with the file's length. A handler that reports through HandlerProgress
          // during UpdateFile then finds work in progress and adds to this total.
          progressTracker->StartWork(static_cast<float>(fileLength));
          tracking = true;
        }
        XIO::Copy(fileIO, temp, fileLength, abortProc, abortArg);
        // UpdateFile writes through the parent's ioRef, so the copy stands in for the file during
        // the call. The copy needs no safe update of its own, hence the false.
        ioRef = temp;
        handler->UpdateFile(false);
        ioRef = fileIO;
        if (tracking) {
          tracking = false;
          progressTracker->FinishWork();
        }
      }
      fileIO->AbsorbTemp();
      CloseLocalFile();
      handler.reset();
    } else {
      // A request to optimise the layout has the handler run even with no new packet; BeginOpen
      // has made sure that such a file is open for update.
      if (handler->needsUpdate || (openFlags & OptimizeFileLayout) != 0) {
        handler->UpdateFile(safeUpdate);
      }
      handler.reset();
      CloseLocalFile();
    }
  } catch (XMP_Error& error) {
    // Nothing half-written survives: the temporary file goes, and the file on disk is replaced
    // only by absorbing a finished temporary file.
    const std::string path = filePath;
    // If UpdateFile failed on the copy, ioRef still leads to the temporary. Left so,
    // CloseLocalFile would delete that one and the file's own I/O would be lost.
    ioRef = fileIO;
    handler.reset();
    try {
      if (fileIO != nullptr) fileIO->DiscardTemp();
    } catch (...) {
    }
    try {
      CloseLocalFile();
    } catch (...) {
    }
    // The object is closed before the failure is reported, so the client can open another file
    // after catching it. The path was copied beforehand because this empties filePath.
    ResetAfterClose();
    ThrowFileFatal(error, path.c_str());
  }
  ResetAfterClose();
}

// ------------------------------------------------------------------------------------------------
// Callbacks

void XMPFiles::InstallErrorCallback(XMPFiles_ErrorCallbackWrapper wrapperProc,
                                    XMPFiles_ErrorCallbackProc clientProc, void* context,
                                    XMP_Uns32 limit) {
  errorCallback.wrapperProc = wrapperProc;
  errorCallback.clientProc = clientProc;
  errorCallback.context = context;
  errorCallback.limit = limit;
  // A new callback starts with a fresh count against its limit; the record's filePath is left
  // alone, so reports about an open file keep naming it.
  errorCallback.notifications = 0;
  errorCallback.topSeverity = kXMPErrSev_Recoverable;
  try {
    if (handler != nullptr) handler->AttachErrorCallback(errorCallback);
  } catch (XMP_Error& error) {
    ReportFileError(errorCallback, kXMPErrSev_OperationFatal, error, filePath.c_str());
    throw;
  }
}

void XMPFiles::InstallProgressCallback(const ProgressTracker::CallbackInfo& progressCallback) {
  // An object already open on client-provided I/O ignores the call and keeps the tracker it had.
  if (handler != nullptr && !UsesLocalIO()) return;
  try {
    progressTracker.reset();
    // A null client procedure is the way to remove a callback, and the reset above has already
    // done so.
    if (progressCallback.clientProc == nullptr) return;
    progressTracker = std::make_unique<ProgressTracker>(progressCallback);
    if (handler != nullptr) handler->AttachProgressCallback(progressCallback);
  } catch (XMP_Error& error) {
    ReportFileError(errorCallback, kXMPErrSev_OperationFatal, error, filePath.c_str());
    throw;
  }
}

// ------------------------------------------------------------------------------------------------
// Queries of a handler about a path

bool XMPFiles::GetAssociatedResources(const HandlerRecord* record, XMP_StringPtr filePath,
                                      std::vector<std::string>* resourceList) {
  // The list itself says what was found: true means only that the handler did not throw, even if
  // it added nothing.
  return QueryHandler(record, filePath, [&](XMPFileHandler& handler) {
    handler.GetAssociatedResources(resourceList);
    return true;
  });
}

bool XMPFiles::GetFileModDate(const HandlerRecord* record, XMP_StringPtr filePath,
                              DateTimeRecord* modDate) {
  DateTimeRecord localDate;
  // The search below keeps the latest date so far in modDate, so it needs a place even when the
  // client wants none.
  if (modDate == nullptr) modDate = &localDate;
  return QueryHandler(record, filePath, [&](XMPFileHandler& handler) {
    std::vector<std::string> resources;
    try {
      handler.GetAssociatedResources(&resources);
    } catch (const XMP_Error&) {
      // A handler that cannot list its files is asked for its own date instead.
      return handler.GetFileModDate(modDate);
    }
    bool kept = false;
    for (const std::string& resource : resources) {
      DateTimeRecord date;
      // Folders, missing entries and files without a readable date are passed over; if nothing
      // else is listed, the answer is false.
      if (Host_IO::GetFileMode(resource.c_str()) != Host_IO::kFMode_IsFile ||
          !Host_IO::ModifyDate(resource.c_str(), &date)) {
        continue;
      }
      // Keeps the latest date: of 3, 7 and 5 March the first is taken as it comes, the 7th
      // replaces it and the 5th does not. Testing kept first matters because modDate may still
      // hold anything the caller left in it.
      if (!kept || TXMPUtility::CompareDates(date, *modDate) > 0) *modDate = date;
      kept = true;
    }
    return kept;
  });
}

bool XMPFiles::IsMetadataWritable(const HandlerRecord* record, XMP_StringPtr filePath,
                                  bool* writable) {
  if (writable == nullptr) {
    throw XMP_Error(kXMPErr_BadParam,
                    "Boolean parameter is required for IsMetadataWritable() API.");
  }
  return QueryHandler(record, filePath, [&](XMPFileHandler& handler) {
    // Lets go of a file that may have been opened on the temporary object, so that the handler's
    // probe does not meet our own open file; without one this does nothing.
    handler.parent->CloseLocalFile();
    *writable = handler.IsMetadataWritable();
    // The result doubles as the answer: false can mean not writable or a failed query, and after a
    // failed query the client's variable is unchanged.
    return *writable;
  });
}
