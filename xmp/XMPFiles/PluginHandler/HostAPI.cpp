/*
 * Implements the procedures plug-ins call in the host, and fills the tables through which they
 * reach them. The table procedures run their bodies inside Run, which turns a false answer or an
 * exception into a code in the caller's error record. Calls on a standard handler first pass a
 * gate: the caller must be a replacement handler, the format must be one that was replaced, and
 * the standard handler's own check must accept the file unless the open flags waive it. Reading
 * and writing XMP then go through a local XMPFiles object that is opened with the standard record
 * and closed again before the call ends. Text leaves in malloc buffers, which the plug-in gives
 * back through ReleaseBuffer.
 */
#include "XMPFiles/PluginHandler/HostAPI.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/PluginHandler/FileHandlerInstance.hpp"
#include "XMPFiles/PluginHandler/Module.hpp"
#include "XMPFiles/PluginHandler/PluginHost.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/Host_IO.hpp"
#include "xmpcore/XIO.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace XMP_PLUGIN {

namespace {

constexpr char kCannotCallPrior[] = "Standard file handler can't call prior handler";
constexpr char kNoStandardHandler[] = "No standard handler available";

// Every procedure: the code is 9 until the body answers true, and nothing is thrown past it.
template <typename Body>
XMP_Int32 Run(ErrorRecord* error, Body&& body) {
  // Without a record there is nowhere to report to, so the body is not run and the code is only
  // returned.
  if (error == nullptr) return kXMPErr_BadParam;
  // Failure is set beforehand, so a body can refuse a bad argument with a bare false. A body that
  // wrote a more exact code before returning false keeps it, because only true overwrites the
  // code. FileIORead with a null io thus ends with kXMPErr_InternalFailure and no message.
  error->code = kXMPErr_InternalFailure;
  error->message = nullptr;
  try {
    if (body()) error->code = kNoError;
  } catch (...) {
    // HandleException rethrows the current exception to learn its type, so it has to be called
    // from inside this catch block.
    HostCallbacks::HandleException(error);
  }
  return error->code;
}

// Answers false so that a body can end with "return Fail(...)". The record keeps the pointer and
// not a copy of the text, so the message must outlive the call; the callers here pass literals or
// constants.
bool Fail(ErrorRecord* error, XMP_Int32 code, XMP_StringPtr message) {
  error->code = code;
  error->message = message;
  return false;
}

// ------------------------------------------------------------------------------------------------
// File access

XMP_Int32 FileIORead(XMP_IO* io, void* buffer, XMP_Uns32 count, bool readAll, XMP_Uns32* bytesRead,
                     ErrorRecord* error) {
  return Run(error, [&] {
    // The count is written only after Read has returned; if Read throws, the caller's variable
    // keeps its old value.
    if (io == nullptr || buffer == nullptr || bytesRead == nullptr) return false;
    *bytesRead = io->Read(buffer, count, readAll);
    return true;
  });
}

XMP_Int32 FileIOWrite(XMP_IO* io, const void* buffer, XMP_Uns32 count, ErrorRecord* error) {
  return Run(error, [&] {
    if (io == nullptr || buffer == nullptr) return false;
    io->Write(buffer, count);
    return true;
  });
}

XMP_Int32 FileIOSeek(XMP_IO* io, XMP_Int64* offset, XMP_Int32 mode, ErrorRecord* error) {
  return Run(error, [&] {
    if (io == nullptr || offset == nullptr) return false;
    io->Seek(*offset, mode);
    return true;
  });
}

XMP_Int32 FileIOLength(XMP_IO* io, XMP_Int64* length, ErrorRecord* error) {
  return Run(error, [&] {
    if (io == nullptr || length == nullptr) return false;
    *length = io->CurrentLength();
    return true;
  });
}

XMP_Int32 FileIOTruncate(XMP_IO* io, XMP_Int64 length, ErrorRecord* error) {
  return Run(error, [&] {
    if (io == nullptr) return false;
    io->Truncate(length);
    return true;
  });
}

XMP_Int32 FileIODeriveTemp(XMP_IO* io, XMP_IO** temp, ErrorRecord* error) {
  return Run(error, [&] {
    if (io == nullptr || temp == nullptr) return false;
    *temp = io->DeriveTemp();
    return true;
  });
}

XMP_Int32 FileIOAbsorbTemp(XMP_IO* io, ErrorRecord* error) {
  return Run(error, [&] {
    if (io == nullptr) return false;
    io->AbsorbTemp();
    return true;
  });
}

XMP_Int32 FileIODeleteTemp(XMP_IO* io, ErrorRecord* error) {
  return Run(error, [&] {
    if (io == nullptr) return false;
    io->DiscardTemp();
    return true;
  });
}

// ------------------------------------------------------------------------------------------------
// Buffers and the abort

XMP_Int32 CreateBuffer(void** buffer, XMP_Uns32 size, ErrorRecord* error) {
  return Run(error, [&] {
    if (buffer == nullptr) return false;
    // malloc may answer null for a size of zero, which the next line would take for a failed
    // allocation. Asking for one byte gives a zero-size request a real pointer that can be
    // released.
    void* allocated = std::malloc(size == 0 ? 1 : size);
    if (allocated == nullptr) return Fail(error, kXMPErr_InternalFailure, "Allocation failed");
    *buffer = allocated;
    return true;
  });
}

XMP_Int32 ReleaseBuffer(const void* buffer, ErrorRecord* error) {
  return Run(error, [&] {
    if (buffer == nullptr) return false;
    // Pairs with the malloc in CreateBuffer and CopyToHostBuffer, so only pointers from those two
    // may come here. Unlike free itself, this procedure answers null with an error.
    std::free(const_cast<void*>(buffer));
    return true;
  });
}

XMP_Int32 CheckAbort(SessionRef object, bool* abort, ErrorRecord* error) {
  return Run(error, [&] {
    if (abort == nullptr) return Fail(error, kXMPErr_InternalFailure, "Invalid parameter");
    *abort = false;
    // The answer is already false at this point, so a plug-in that ignores the error for an
    // unknown object reads "do not abort" and not an unset value.
    FileHandlerInstance* instance = PluginHost::InstanceForObject(object);
    if (instance == nullptr) return false;
    const XMPFiles& files = *instance->parent;
    // A client without an abort procedure is no error: the answer stays false and the call
    // succeeds.
    if (files.abortProc != nullptr) *abort = files.abortProc(files.abortArg);
    return true;
  });
}

// ------------------------------------------------------------------------------------------------
// The standard handler

bool CallerReplaces(SessionRef object, ErrorRecord* error) {
  // An object that belongs to no instance is refused just like one whose handler is not a
  // replacement. Only the message is set here; the code stays the kXMPErr_InternalFailure that Run
  // wrote beforehand, so this must be called inside a Run body.
  const FileHandlerInstance* instance = PluginHost::InstanceForObject(object);
  if (instance != nullptr &&
      PluginHost::HandlerKindOf(instance) == PluginHost::kReplacementHandler) {
    return true;
  }
  error->message = kCannotCallPrior;
  return false;
}

// The standard record when the caller may use it for the file; null with the record filled
// otherwise.
const HandlerRecord* StandardAccess(SessionRef object, XMP_FileFormat format, XMP_StringPtr path,
                                    XMP_OptionBits openFlags, XMPFiles* files, ErrorRecord* error) {
  // The caller is judged before the format, so a plug-in that replaced nothing gets the same
  // message whatever format it asks for.
  if (!CallerReplaces(object, error)) return nullptr;
  const HandlerTable& table = HandlerTable::Get();
  const HandlerRecord* record = table.LookupStandardRecord(format);
  // Having a standard record is not enough: the format must also be marked as replaced.
  if (record == nullptr || !table.IsReplacedFormat(format)) {
    Fail(error, kXMPErr_NoFileHandler, kNoStandardHandler);
    return nullptr;
  }
  // With kXMPFiles_UseGivenHandler the caller vouches for the file and the check is skipped.
  // Otherwise the check runs on the given file object, or on a temporary one when files is null.
  if ((openFlags & kXMPFiles_UseGivenHandler) == 0) {
    bool accepted = false;
    if (!HostCallbacks::RunStandardCheckFormat(object, format, path, &accepted, error, files)) {
      return nullptr;
    }
    if (!accepted) {
      // The check that has just run left kNoError in the record. Without a new code here, the
      // false answer of the calling body would be returned as success.
      Fail(error, kXMPErr_BadFileFormat, "Standard handler can't process file format");
      return nullptr;
    }
  }
  return record;
}

void UpperCase(std::string* text) {
  for (char& c : *text) {
    // Changes ASCII letters only and ignores the locale, so the bytes of multi-byte characters in
    // folder names pass unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// Splits the path into the root, grandparent, parent and leaf that a folder check expects. An
// existing "/Card/Contents/Clip/C0001.XML" becomes the root "/Card", the folders "CONTENTS" and
// "CLIP", and the leaf "C0001" without its extension.
bool RunFolderCheck(const HandlerRecord& record, XMP_FileFormat format, XMP_StringPtr path,
                    XMPFiles* files) {
  std::string rest = path;
  std::string leaf;
  std::string extension;
  XIO::CutLeafName(&rest, &leaf);
  XIO::CutExtension(&leaf, &extension, true);
  // This test stands between the cuts on purpose: rest still holds everything above the leaf. A
  // missing "/Card/C0001" is passed as the root "/Card" and the leaf "C0001", with both folder
  // names empty.
  if (!Host_IO::PathExists(path)) {
    return record.folderCheckProc(format, rest, "", "", leaf, files);
  }
  std::string parentName;
  std::string gpName;
  XIO::CutLeafName(&rest, &parentName);
  XIO::CutLeafName(&rest, &gpName);
  // Kept because one case below needs the spelling that UpperCase is about to destroy.
  const std::string gpNameAsSpelled = gpName;
  UpperCase(&parentName);
  UpperCase(&gpName);
  // The parent is compared in its uppercase form, so "Clip" matches too. For this format
  // "Take1/Clip" is passed as "Take1" and "CLIP", while other formats get "TAKE1" and "CLIP".
  if (format == kXMP_XDCAM_FAMFile &&
      (parentName == "CLIP" || parentName == "EDIT" || parentName == "SUB")) {
    gpName = gpNameAsSpelled;
  }
  return record.folderCheckProc(format, rest, gpName, parentName, leaf, files);
}

// Either record may be null, and then that callback is not installed. The callers run this before
// the format check and the open, so that both already have the client's callbacks on the file
// object.
void InstallCallbacks(XMPFiles* files, const ErrorCallbackRecord* errorCallback,
                      const ProgressCallbackRecord* progress) {
  if (errorCallback != nullptr) {
    files->InstallErrorCallback(errorCallback->wrapperProc, errorCallback->clientProc,
                                errorCallback->context, errorCallback->limit);
  }
  if (progress != nullptr) {
    files->InstallProgressCallback({progress->wrapperProc, progress->clientProc, progress->context,
                                    progress->interval, progress->sendStartStop});
  }
}

XMP_Int32 StandardCheckFormat(SessionRef object, XMP_FileFormat format, XMP_StringPtr path,
                              bool* result, ErrorRecord* error) {
  return Run(error, [&] {
    // RunStandardCheckFormat writes the result and uses the path without testing them, so both are
    // tested here.
    if (path == nullptr || result == nullptr) return false;
    return HostCallbacks::RunStandardCheckFormat(object, format, path, result, error, nullptr);
  });
}

XMP_Int32 StandardGetXMP(SessionRef object, XMP_FileFormat format, XMP_StringPtr path, XMPMeta* xmp,
                         bool* containsXMP, ErrorRecord* error) {
  return Run(error, [&] {
    // The zero flags are read as open-for-read inside, and the null packet outputs mean that only
    // the metadata object is filled. The pointer arguments are tested there as well.
    return HostCallbacks::RunStandardGetXMP(object, format, path, xmp, nullptr, nullptr,
                                            containsXMP, error, 0, nullptr, nullptr);
  });
}

XMP_Int32 StandardGetXMPStringWithOptions(SessionRef object, XMP_FileFormat format,
                                          XMP_StringPtr path, XMP_StringPtr* xmpStr,
                                          bool* containsXMP, ErrorRecord* error,
                                          XMP_OptionBits openFlags, XMP_StringPtr* packet,
                                          PacketDescriptor* packetInfo,
                                          const ErrorCallbackRecord* errorCallback,
                                          const ProgressCallbackRecord* progress) {
  return Run(error, [&] {
    // Only the text and the flag are required; packet and packetInfo may be null. The text is then
    // cleared at once, so a failure later in the body leaves the caller with null rather than a
    // stale pointer.
    if (xmpStr == nullptr || containsXMP == nullptr) return false;
    *xmpStr = nullptr;
    // A local object stands in for the one StandardGetXMP takes from its caller. The standard
    // handler fills it through its internal reference, and only its serialised text leaves this
    // procedure.
    TXMPMeta meta;
    if (!HostCallbacks::RunStandardGetXMP(object, format, path, meta.GetInternalRef(), packet,
                                          packetInfo, containsXMP, error, openFlags, errorCallback,
                                          progress)) {
      return false;
    }
    // A file without XMP has no text to hand out, rather than the text of an empty packet.
    if (*containsXMP) {
      // The text goes out as a copy in a host buffer, which the plug-in has to release with
      // ReleaseBuffer.
      std::string text;
      meta.SerializePacket(&text, 0, 0);
      *xmpStr = CopyToHostBuffer(text);
    }
    return true;
  });
}

XMP_Int32 StandardGetXMPString(SessionRef object, XMP_FileFormat format, XMP_StringPtr path,
                               XMP_StringPtr* xmpStr, bool* containsXMP, ErrorRecord* error) {
  return StandardGetXMPStringWithOptions(object, format, path, xmpStr, containsXMP, error, 0,
                                         nullptr, nullptr, nullptr, nullptr);
}

XMP_Int32 StandardPutXMP(SessionRef object, XMP_FileFormat format, XMP_StringPtr path,
                         XMP_StringPtr xmpStr, ErrorRecord* error, XMP_OptionBits openFlags,
                         const ErrorCallbackRecord* errorCallback,
                         const ProgressCallbackRecord* progress) {
  return Run(error, [&] {
    if (path == nullptr) return false;
    // Zero means open for update here, whereas RunStandardGetXMP takes zero as open for read.
    if (openFlags == 0) openFlags = OpenForUpdate;
    XMPFiles files;
    InstallCallbacks(&files, errorCallback, progress);
    const HandlerRecord* record = StandardAccess(object, format, path, openFlags, &files, error);
    if (record == nullptr) return false;
    if (files.OpenWithHandler(record, nullptr, path, openFlags)) {
      // A null text counts as empty. With no text, or one too long for the 32-bit length, nothing
      // is put, but the opened file is still closed below.
      const size_t length = xmpStr != nullptr ? std::strlen(xmpStr) : 0;
      if (length >= 1 && length <= 0xFFFFFFFFu) {
        files.PutXMP(TXMPMeta(xmpStr, static_cast<XMP_StringLen>(length)));
      }
      files.CloseFile(0);
    }
    return true;
  });
}

XMP_Int32 StandardGetFileModDate(SessionRef object, XMP_FileFormat format, XMP_StringPtr path,
                                 DateTimeRecord* modDate, bool* result, ErrorRecord* error,
                                 XMP_OptionBits openFlags) {
  return Run(error, [&] {
    if (path == nullptr || result == nullptr) return false;
    *result = false;
    // No file object is needed at this point, so null is passed and the format check makes its
    // own. The result was cleared first, so a refused caller reads false.
    const HandlerRecord* record = StandardAccess(object, format, path, openFlags, nullptr, error);
    if (record == nullptr) return false;
    *result = XMPFiles::GetFileModDate(record, path, modDate);
    return true;
  });
}

XMP_Int32 StandardGetAssociatedResources(SessionRef object, XMP_FileFormat format,
                                         XMP_StringPtr path, StringVectorRef list,
                                         StringVectorSetter setter, ErrorRecord* error,
                                         XMP_OptionBits openFlags) {
  return Run(error, [&] {
    if (path == nullptr || list == nullptr || setter == nullptr) return false;
    const HandlerRecord* record = StandardAccess(object, format, path, openFlags, nullptr, error);
    if (record == nullptr) return false;
    std::vector<std::string> resources;
    XMPFiles::GetAssociatedResources(record, path, &resources);
    std::vector<XMP_StringPtr> texts;
    // The pointers refer to strings inside resources, so they are collected only once that list is
    // complete; adding to it later could move the strings.
    for (const std::string& resource : resources) texts.push_back(resource.c_str());
    // The pointers are good only while this call runs, because both vectors die with the body. A
    // setter that needs the texts for longer has to copy them.
    setter(list, texts.data(), static_cast<XMP_Uns32>(texts.size()));
    return true;
  });
}

XMP_Int32 StandardIsMetadataWritable(SessionRef object, XMP_FileFormat format, XMP_StringPtr path,
                                     bool* result, ErrorRecord* error, XMP_OptionBits openFlags) {
  return Run(error, [&] {
    if (path == nullptr || result == nullptr) return false;
    *result = false;
    const HandlerRecord* record = StandardAccess(object, format, path, openFlags, nullptr, error);
    if (record == nullptr) return false;
    XMPFiles::IsMetadataWritable(record, path, result);
    return true;
  });
}

XMP_Int32 GetHostSuite(XMP_StringPtr name, XMP_Uns32 version, void** suite, XMP_Int32* errorCode);

// The tables are filled by position, so the order must match the fields of their types.
// FileIOAbsorbTemp and FileIODeleteTemp share one signature, so swapping them would still compile.
// The tables are static, so a plug-in may keep pointers to them after the call that handed them
// out.
FileIO_API sFileIO = {0,
                      &FileIORead,
                      &FileIOWrite,
                      &FileIOSeek,
                      &FileIOLength,
                      &FileIOTruncate,
                      &FileIODeriveTemp,
                      &FileIOAbsorbTemp,
                      &FileIODeleteTemp};
String_API sStrings = {&CreateBuffer, &ReleaseBuffer};
Abort_API sAbort = {&CheckAbort};
StandardHandler_API sStandardHandler = {&StandardCheckFormat, &StandardGetXMP};
// Here XMP travels as text where the older table passes an XMPMeta object.
StandardHandler_API_V2 sStandardHandlerSuite = {&StandardCheckFormat,
                                                &StandardGetXMPString,
                                                &StandardGetXMPStringWithOptions,
                                                &StandardPutXMP,
                                                &StandardGetFileModDate,
                                                &StandardGetAssociatedResources,
                                                &StandardIsMetadataWritable};

// Reports through a plain code instead of an error record, and so does not use Run. The code is
// both stored and returned.
XMP_Int32 GetHostSuite(XMP_StringPtr name, XMP_Uns32 version, void** suite, XMP_Int32* errorCode) {
  if (errorCode == nullptr) return kXMPErr_BadParam;
  *errorCode = kNoError;
  // Version zero is a bad parameter rather than an unknown version, and the suite pointer is left
  // alone.
  if (name == nullptr || version == 0 || suite == nullptr) {
    *errorCode = kXMPErr_BadParam;
  } else if (std::strcmp(name, "testDummy") == 0 && version == 1) {
    *suite = reinterpret_cast<void*>(&GetHostSuite);
  } else if (std::strcmp(name, "StandardHandler") == 0) {
    // Versions 2 and 3 share one table. Another version of this suite clears the pointer, while an
    // unknown suite name leaves it as it was; both answer kXMPErr_Unimplemented.
    if (version == 2 || version == 3) {
      *suite = &sStandardHandlerSuite;
    } else {
      *suite = nullptr;
      *errorCode = kXMPErr_Unimplemented;
    }
  } else {
    *errorCode = kXMPErr_Unimplemented;
  }
  return *errorCode;
}

}  // namespace

// Uses free because the text comes from malloc in CreateBuffer; delete would not match it.
void HostTextDeleter::operator()(const char* text) const { std::free(const_cast<char*>(text)); }

XMP_StringPtr CopyToHostBuffer(const std::string& text) {
  auto* buffer = static_cast<char*>(std::malloc(text.size() + 1));
  // Throws instead of answering null, so callers inside a Run body have it turned into an error
  // code.
  if (buffer == nullptr) throw XMP_Error(kXMPErr_InternalFailure, "Allocation failed");
  // The extra byte copies the closing zero that c_str guarantees. Zeros inside the text are copied
  // too, but a reader of the plain pointer stops at the first one.
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

void HostCallbacks::FillTableV1(HostAPI* hostAPI) {
  hostAPI->fileIOAPI = &sFileIO;
  hostAPI->strAPI = &sStrings;
  hostAPI->abortAPI = &sAbort;
  hostAPI->standardHandlerAPI = &sStandardHandler;
  // Set to null explicitly, so a plug-in can test for the procedure even when the table came in
  // uncleared.
  hostAPI->getHostSuite = nullptr;
}

void HostCallbacks::FillTableV4(HostAPI* hostAPI) {
  // Must come first, because it sets getHostSuite to null and would otherwise wipe out the
  // procedure set below.
  FillTableV1(hostAPI);
  hostAPI->getHostSuite = &GetHostSuite;
}

void HostCallbacks::HandleException(ErrorRecord* error) {
  try {
    // Rethrows the exception being handled so that its type can be told apart in one place. Called
    // with no exception in flight, this would end the program.
    throw;
  } catch (const XMP_Error& xmpError) {
    error->code = xmpError.GetID();
    error->message = xmpError.GetErrMsg();
  } catch (const std::exception& stdError) {
    error->code = kXMPErr_InternalFailure;
    // The text of what() belongs to the exception and may vanish with it, so the record gets what
    // KeepMessage returns for it.
    error->message = KeepMessage(stdError.what());
  } catch (...) {
    error->code = kXMPErr_InternalFailure;
    error->message = "Caught unknown exception";
  }
}

bool HostCallbacks::RunStandardCheckFormat(SessionRef object, XMP_FileFormat format,
                                           XMP_StringPtr path, bool* result, ErrorRecord* error,
                                           XMPFiles* files) {
  *result = false;
  // The return value says whether the check could be run, and the result says whether the file was
  // accepted. A file the standard handler declines gives true with a false result.
  if (!CallerReplaces(object, error)) return false;
  const HandlerTable& table = HandlerTable::Get();
  const HandlerRecord* record = table.LookupStandardRecord(format);
  if (record == nullptr) return Fail(error, kXMPErr_InternalFailure, kNoStandardHandler);
  const bool folderBased = (record->flags & kXMPFiles_FolderBasedFormat) != 0;
  // A folder-based record is tested for its folder check and the others for their file check,
  // since only that one is called below. A missing procedure returns false with the code already
  // in the record and no message.
  if (!table.IsReplacedFormat(format) ||
      (folderBased ? record->folderCheckProc == nullptr : record->checkProc == nullptr)) {
    return false;
  }

  // Declared outside the if so that the temporary object lives until the check has finished; files
  // is only a plain pointer to it.
  std::unique_ptr<XMPFiles> temporary;
  if (files == nullptr) {
    temporary = std::make_unique<XMPFiles>();
    files = temporary.get();
  }
  // Set before the check because the check procedure receives this object as well.
  files->format = format;
  files->filePath = path;
  if (folderBased) {
    *result = RunFolderCheck(*record, format, path, files);
  } else {
    // A file that cannot be opened is not one the standard handler can take.
    const std::unique_ptr<XMPFiles_IO> io = New_XMPFiles_IO(path, true);
    *result = io != nullptr && record->checkProc(format, path, io.get(), files);
  }
  error->code = kNoError;
  return true;
}

bool HostCallbacks::RunStandardGetXMP(SessionRef object, XMP_FileFormat format, XMP_StringPtr path,
                                      XMPMeta* xmp, XMP_StringPtr* packet,
                                      PacketDescriptor* packetInfo, bool* containsXMP,
                                      ErrorRecord* error, XMP_OptionBits openFlags,
                                      const ErrorCallbackRecord* errorCallback,
                                      const ProgressCallbackRecord* progress) {
  if (path == nullptr || xmp == nullptr || containsXMP == nullptr) return false;
  *containsXMP = false;
  if (openFlags == 0) openFlags = kXMPFiles_OpenForRead;
  XMPFiles files;
  InstallCallbacks(&files, errorCallback, progress);
  // Runs after the callbacks are installed and before anything is opened, so a refused caller
  // never gets the file opened for reading XMP.
  const HandlerRecord* record = StandardAccess(object, format, path, openFlags, &files, error);
  if (record == nullptr) return false;
  // If the open answers false, containsXMP stays false and the call still counts as a success.
  if (files.OpenWithHandler(record, nullptr, path, openFlags)) {
    // Wraps the caller's object, so what GetXMP reads lands there directly.
    TXMPMeta meta(xmp);
    XMP_StringPtr text = nullptr;
    XMP_StringLen length = 0;
    *containsXMP = files.GetXMP(&meta, packet != nullptr ? &text : nullptr,
                                packet != nullptr ? &length : nullptr, packetInfo);
    // The packet is copied before CloseFile, while the file object that supplied the text is still
    // open. It is taken by its length, so it need not end in a zero; the copy does. Without a
    // packet the caller's pointer is not written.
    if (packet != nullptr && text != nullptr && length != 0) {
      *packet = CopyToHostBuffer(std::string(text, length));
    }
    files.CloseFile(0);
  }
  return true;
}

}  // namespace XMP_PLUGIN
