/*
 * Adapts one plug-in session object to the handler interface, turning each virtual call into a
 * call through the module's function table and each reported error into an exception.
 * NewHandlerInstance creates the session first and then wraps it in an instance, whose destructor
 * ends it. Reading runs from CacheFileData, which fetches the raw packet, to ProcessXMP, which
 * parses it and lets the plug-in import over it. Writing goes the other way: the metadata is
 * exported to the plug-in and the packet text is passed along with the file. Table entries that
 * may be null are tested before use, with a fallback or an exception.
 */
#include "XMPFiles/PluginHandler/FileHandlerInstance.hpp"

#include <cstring>

#include "XMPFiles/PluginHandler/HostAPI.hpp"
#include "XMPFiles/PluginHandler/Module.hpp"
#include "XMPFiles/PluginHandler/PluginHost.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/TXMPUtility.hpp"

namespace XMP_PLUGIN {

namespace {

ErrorCallbackRecord CopyOf(const XMPFiles_ErrorCallbackInfo& errorCallback) {
  return {errorCallback.wrapperProc, errorCallback.clientProc, errorCallback.context,
          errorCallback.limit};
}

// The text must be non-null and end in a zero byte, since its length is measured here.
void ParseInto(TXMPMeta* meta, XMP_StringPtr text) {
  meta->ParsePacketText(text, static_cast<XMP_StringLen>(std::strlen(text)), 0);
}

}  // namespace

FileHandlerInstance::FileHandlerInstance(SessionRef object, FileHandlerSharedPtr handler,
                                         XMPFiles* parent)
    : XMPFileHandler(parent), object(object), handler(std::move(handler)) {
  // The parameter of the same name was moved from and is now null, so the member has to be named
  // through this.
  handlerFlags = this->handler->handlerFlags;
  stdCharForm = kXMP_Char8Bit;
  // Metadata errors go to the parent's callback info by address, not to a copy, so the parent has
  // to outlive this object.
  xmpObj.InstallErrorCallback(&ForwardMetaError, &parent->errorCallback, 1);
  PluginHost::AddInstance(object, this);
}

// Destructors must not let exceptions out, or the process terminates. A failed destroyObject is
// therefore reported through the parent's callback, and the inner try swallows whatever that
// report throws in turn.
FileHandlerInstance::~FileHandlerInstance() {
  PluginHost::RemoveInstance(object);
  try {
    ErrorRecord error;
    API()->destroyObject(object, &error);
    CheckError(error);
  } catch (XMP_Error& error) {
    try {
      ReportFileError(parent->errorCallback, kXMPErrSev_OperationFatal, error,
                      parent->filePath.c_str());
    } catch (...) {
    }
  } catch (...) {
  }
}

// The instance shares ownership of the handler, which shares the module, so the module object
// outlives every call made through this table.
PluginAPI* FileHandlerInstance::API() const { return handler->module->apiTable(); }

bool FileHandlerInstance::GetFileModDate(DateTimeRecord* modDate) {
  bool result = false;
  ErrorRecord error;
  API()->getFileModDate(object, &result, modDate, &error);
  CheckError(error);
  return result;
}

// The plug-in receives the list as an opaque reference and hands its strings back through
// SetStringVector. A null entry throws kXMPErr_Unimplemented with the caller's message and leaves
// the list untouched.
void FileHandlerInstance::FillList(FillStringListProc proc, XMP_StringPtr missing,
                                   std::vector<std::string>* list) {
  if (proc == nullptr) throw XMP_Error(kXMPErr_Unimplemented, missing);
  ErrorRecord error;
  proc(object, list, &SetStringVector, &error);
  CheckError(error);
}

void FileHandlerInstance::FillMetadataFiles(std::vector<std::string>* metadataFiles) {
  FillList(API()->fillMetadataFiles,
           "This version of plugin does not support FillMetadataFiles API", metadataFiles);
}

void FileHandlerInstance::GetAssociatedResources(std::vector<std::string>* resourceList) {
  FillList(API()->fillAssociatedResources,
           "This version of plugin does not support FillAssociatedResources API", resourceList);
}

bool FileHandlerInstance::IsMetadataWritable() {
  PluginAPI* api = API();
  if (api->isMetadataWritable == nullptr) {
    throw XMP_Error(kXMPErr_Unimplemented,
                    "This version of plugin does not support IsMetadataWritable API");
  }
  bool result = false;
  ErrorRecord error;
  api->isMetadataWritable(object, &result, &error);
  CheckError(error);
  return result;
}

// Does nothing once a packet is known. Of the plug-in's errors only kXMPErr_FilePermission keeps
// its code; the others become kXMPErr_InternalFailure with the message kept. A null text without
// an error means the file has no XMP.
void FileHandlerInstance::CacheFileData() {
  if (containsXMP) return;
  XMP_StringPtr text = nullptr;
  ErrorRecord error;
  API()->cacheFileData(object, parent->ioRef, &text, &error);
  const HostText packet(text);
  if (error.code != kNoError) {
    throw XMP_Error(
        error.code == kXMPErr_FilePermission ? kXMPErr_FilePermission : kXMPErr_InternalFailure,
        KeepMessage(error.message));
  }
  containsXMP = packet != nullptr;
  if (containsXMP) xmpPacket = packet.get();
}

void FileHandlerInstance::ProcessXMP() {
  if (processedXMP) return;
  // Set before the work, so an import that throws is not run again by a later call.
  processedXMP = true;
  TXMPUtility::DropProperties(&xmpObj, nullptr, nullptr, kXMP_UtilAllProperties);
  if (!xmpPacket.empty()) {
    ParseFilePacket(parent, xmpPacket, &xmpObj);
  }

  PluginAPI* api = API();
  ErrorRecord error;
  // The plug-in is given the cached packet as input through the same pointer it may replace.
  // Comparing addresses afterwards tells whether it did, and keeps HostText from taking the
  // string's own buffer.
  const XMP_StringPtr cached = xmpPacket.c_str();
  XMP_StringPtr xmpText = cached;
  // Text that comes back in place of the cached packet is the plug-in's XMP.
  const auto takeXMP = [&] {
    const HostText imported(xmpText != cached ? xmpText : nullptr);
    if (imported == nullptr) return;
    // The imported text replaces the tree parsed from the cached packet instead of merging with
    // it.
    xmpObj.ClearTree();
    ParseInto(&xmpObj, imported.get());
    containsXMP = true;
  };

  // The richest import the table offers wins. A version 3 table with importToXMPString takes the
  // second branch, as does a version 4 table whose importToXMPStringWithPacket is null. With no
  // import entry, the parsed packet stands as it is.
  if (api->version >= 4 && api->importToXMPStringWithPacket != nullptr) {
    XMP_StringPtr packetText = nullptr;
    PacketDescriptor described;
    // Offset and length stay -1 if the plug-in returns a packet without describing its place in
    // the file.
    described.offset = -1;
    described.length = -1;
    api->importToXMPStringWithPacket(object, &xmpText, &error, &packetText, &described);
    const HostText packet(packetText);
    takeXMP();
    if (packet != nullptr) {
      xmpPacket = packet.get();
      packetInfo = described;
      containsXMP = true;
    }
  } else if (api->version >= 2 && api->importToXMPString != nullptr) {
    api->importToXMPString(object, &xmpText, &error);
    takeXMP();
  } else if (api->importToXMP != nullptr) {
    api->importToXMP(object, xmpObj.GetInternalRef(), &error);
    containsXMP = true;
  } else {
    containsXMP = true;
  }
  // Checked last, after returned texts have been put into their HostText holders, so a failed call
  // does not leave them unheld.
  CheckError(error);
}

void FileHandlerInstance::UpdateFile(bool doSafeUpdate) {
  // A request to optimize the layout forces a write even when the metadata has not changed.
  if ((parent->openFlags & OptimizeFileLayout) != 0) needsUpdate = true;
  if (!needsUpdate) return;

  PluginAPI* api = API();
  if (!xmpPacket.empty()) {
    ErrorRecord error;
    if (api->exportFromXMPString != nullptr) {
      std::string exported;
      xmpObj.SerializePacket(&exported, 0, 0);
      api->exportFromXMPString(object, exported.c_str(), &error);
    } else if (api->exportFromXMP != nullptr) {
      api->exportFromXMP(object, xmpObj.GetInternalRef(), &error);
      // Serialized after the export, so changes the plug-in makes to the tree through the
      // reference reach the packet written below.
      xmpObj.SerializePacket(&xmpPacket, handler->serializeOptions, 0);
    }
    CheckError(error);
  }

  ErrorRecord error;
  api->updateFile(object, parent->ioRef, doSafeUpdate, xmpPacket.c_str(), &error);
  CheckError(error);
  // Reached only on success; a failed update throws earlier and leaves the flag set, so the update
  // can be tried again.
  needsUpdate = false;
}

void FileHandlerInstance::WriteTempFile(XMP_IO* tempRef) {
  PluginAPI* api = API();
  ErrorRecord error;
  if (api->exportFromXMP != nullptr) api->exportFromXMP(object, xmpObj.GetInternalRef(), &error);
  // One error record serves both calls: a failed export skips the write, and its error is the one
  // thrown. Without an export entry the record is still clear and the write goes ahead.
  if (error.code == kNoError) {
    xmpObj.SerializePacket(&xmpPacket, handler->serializeOptions, 0);
    api->writeTempFile(object, parent->ioRef, tempRef, xmpPacket.c_str(), &error);
  }
  CheckError(error);
}

void FileHandlerInstance::AttachErrorCallback(const XMPFiles_ErrorCallbackInfo& errorCallback) {
  PluginAPI* api = API();
  if (api->setErrorCallback == nullptr) throw XMP_Error(kXMPErr_Unimplemented, "");
  // The record lives on this stack frame, so the plug-in has to copy what it wants to keep before
  // setErrorCallback returns. The same holds for the progress record below.
  ErrorCallbackRecord record = CopyOf(errorCallback);
  ErrorRecord error;
  api->setErrorCallback(object, &record, &error);
  CheckError(error);
}

void FileHandlerInstance::AttachProgressCallback(
    const ProgressTracker::CallbackInfo& progressCallback) {
  PluginAPI* api = API();
  if (api->setProgressCallback == nullptr) throw XMP_Error(kXMPErr_Unimplemented, "");
  ProgressCallbackRecord record{progressCallback.wrapperProc, progressCallback.clientProc,
                                progressCallback.context, progressCallback.interval,
                                progressCallback.sendStartStop};
  ErrorRecord error;
  api->setProgressCallback(object, &record, &error);
  CheckError(error);
}

// Called back by the plug-in during FillList. Earlier contents are dropped, a null text becomes an
// empty string, and a count of zero leaves the list empty.
void FileHandlerInstance::SetStringVector(StringVectorRef list, const XMP_StringPtr* texts,
                                          XMP_Uns32 count) {
  auto* strings = static_cast<std::vector<std::string>*>(list);
  strings->clear();
  for (XMP_Uns32 i = 0; i < count; ++i) strings->emplace_back(texts[i] != nullptr ? texts[i] : "");
}

}  // namespace XMP_PLUGIN

std::unique_ptr<XMPFileHandler> PluginHost::NewHandlerInstance(
    const XMP_PLUGIN::FileHandlerSharedPtr& handler, XMPFiles* parent) {
  using namespace XMP_PLUGIN;
  // The module has to be loaded beforehand; it is not loaded here, and its table is used right
  // after this test.
  if (handler == nullptr || !handler->module->loaded()) {
    throw XMP_Error(kXMPErr_InternalFailure, "Plugin not loaded");
  }
  PluginAPI* api = handler->module->apiTable();
  SessionRef object = nullptr;
  ErrorRecord error;
  // Preferred because the session gets the error callback and progress tracker from the start. The
  // tracker is passed as a plain pointer and stays owned by the parent.
  if (api->createObject2 != nullptr) {
    ErrorCallbackRecord errorCallback = CopyOf(parent->errorCallback);
    api->createObject2(handler->uid.c_str(), parent->filePath.c_str(), parent->format,
                       handler->handlerFlags, parent->openFlags, &object, &error, &errorCallback,
                       parent->progressTracker.get());
  } else {
    api->createObject(handler->uid.c_str(), parent->filePath.c_str(), parent->format,
                      handler->handlerFlags, parent->openFlags, &object, &error);
  }
  // Throws before an instance exists, so destroyObject is not called for a session whose creation
  // failed.
  CheckError(error);
  return std::make_unique<FileHandlerInstance>(object, handler, parent);
}
