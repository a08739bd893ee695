/*
 * Puts a flat function interface over the XMPFiles object, with results handed back in the fields
 * of a WrapperResult. FilesApi_New makes an object with one client reference, and FilesApi_Release
 * deletes it once the count falls to zero. The calls in between that take an object go through
 * Locked, which holds that object's own lock for writing while the body runs. Text does not go
 * into the WrapperResult but to the caller's setter.
 */
#include "xmpfiles/FilesApi.hpp"

#include "XMPFiles/XMPFiles.hpp"

namespace {

// Every file operation writes: it may open, read or rewrite the file and change the object.
template <typename Body>
void Locked(XMPFilesRef xmpFilesRef, WrapperResult* wResult, Body&& body) {
  RunWrapped(wResult, [&] {
    XMP_SharedLock::Guard guard(xmpFilesRef->lock, true);
    body(*xmpFilesRef);
  });
}

}  // namespace

void FilesApi_New(WrapperResult* wResult) {
  RunWrapped(wResult, [&] {
    auto* xmpFiles = new XMPFiles;
    xmpFiles->clientRefCount = 1;
    wResult->ptrResult = xmpFiles;
  });
}

void FilesApi_Release(XMPFilesRef xmpFilesRef, WrapperResult* wResult) {
  RunWrapped(wResult, [&] {
    // The lock is a member of the object, so it is taken and released by hand: a guard that lived
    // until the end of the scope would unlock after the delete.
    xmpFilesRef->lock.Acquire(true);
    // The outcome is kept in a local while the lock is held. With two references, two releases see
    // 1 and 0, so just the second one deletes.
    const bool last = --xmpFilesRef->clientRefCount <= 0;
    xmpFilesRef->lock.Release();
    if (last) delete xmpFilesRef;
  });
}

void FilesApi_InitializeFiles(XMP_OptionBits options, WrapperResult* wResult) {
  RunWrapped(wResult, [&] { wResult->int32Result = XMPFiles::InitializeFiles(options); });
}

void FilesApi_Open(XMPFilesRef xmpFilesRef, XMP_StringPtr filePath, XMP_FileFormat format,
                   XMP_OptionBits openFlags, WrapperResult* wResult) {
  Locked(xmpFilesRef, wResult, [&](XMPFiles& files) {
    wResult->int32Result = files.Open(nullptr, filePath, format, openFlags);
  });
}

void FilesApi_GetXMP(XMPFilesRef xmpFilesRef, XMPMetaRef xmpRef, void* packet,
                     PacketDescriptor* packetInfo, SetClientStringProc setter,
                     WrapperResult* wResult) {
  Locked(xmpFilesRef, wResult, [&](XMPFiles& files) {
    XMP_StringPtr packetText = nullptr;
    XMP_StringLen packetLength = 0;
    bool hasXMP;
    // Without an xmpRef the caller gets just the packet text and its description.
    if (xmpRef != nullptr) {
      TXMPMeta meta(xmpRef);  // one more reference for the length of the call
      hasXMP = files.GetXMP(&meta, &packetText, &packetLength, packetInfo);
    } else {
      hasXMP = files.GetXMP(nullptr, &packetText, &packetLength, packetInfo);
    }
    // The text is passed on while the lock is still held, before another call can change the
    // object. Without XMP the setter is not called.
    if (hasXMP) GiveString(packet, packetText, packetLength, setter);
    wResult->int32Result = hasXMP;
  });
}

void FilesApi_PutXMP(XMPFilesRef xmpFilesRef, XMPMetaRef xmpRef, XMP_StringPtr packetText,
                     XMP_StringLen packetLength, WrapperResult* wResult) {
  Locked(xmpFilesRef, wResult, [&](XMPFiles& files) {
    // An xmpRef takes precedence: when it is given, packetText and packetLength are ignored.
    if (xmpRef != nullptr) {
      files.PutXMP(TXMPMeta(xmpRef), true);
    } else {
      files.PutXMP(packetText, packetLength);
    }
  });
}

void FilesApi_CloseFile(XMPFilesRef xmpFilesRef, XMP_OptionBits closeFlags,
                        WrapperResult* wResult) {
  Locked(xmpFilesRef, wResult, [&](XMPFiles& files) { files.CloseFile(closeFlags); });
}

void FilesApi_CloseFileInto(XMPFilesRef xmpFilesRef, XMP_StringPtr path, WrapperResult* wResult) {
  Locked(xmpFilesRef, wResult, [&](XMPFiles& files) { files.CloseFileInto(path); });
}

void FilesApi_InstallErrorCallback(XMPFilesRef xmpFilesRef,
                                   XMPFiles_ErrorCallbackWrapper wrapperProc,
                                   XMPFiles_ErrorCallbackProc clientProc, void* context,
                                   XMP_Uns32 limit, WrapperResult* wResult) {
  Locked(xmpFilesRef, wResult, [&](XMPFiles& files) {
    files.InstallErrorCallback(wrapperProc, clientProc, context, limit);
  });
}
