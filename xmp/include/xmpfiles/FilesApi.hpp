// The C-callable wrappers of the file object. Each holds the object's lock for writing for the
// whole core operation and reports into its WrapperResult; nothing is thrown out of them.
#pragma once

#include "xmpcore/MetaApi.hpp"
#include "xmpcore/WrapperResult.hpp"
#include "xmpfiles/XMPFiles_Const.hpp"

class XMPFiles;
using XMPFilesRef = XMPFiles*;

// Answers a reference with count 1 in ptrResult.
void FilesApi_New(WrapperResult* wResult);
// Deletes the object at count 0; a file still open is closed without writing.
void FilesApi_Release(XMPFilesRef xmpFilesRef, WrapperResult* wResult);
// Starts the file framework (and the core) without plug-ins; takes no lock.
void FilesApi_InitializeFiles(XMP_OptionBits options, WrapperResult* wResult);
// int32Result: whether the file was opened.
void FilesApi_Open(XMPFilesRef xmpFilesRef, XMP_StringPtr filePath, XMP_FileFormat format,
                   XMP_OptionBits openFlags, WrapperResult* wResult);
// int32Result: whether the file holds XMP. The metadata object, when given, is filled; the packet
// text is given back only when the file holds XMP and a string was passed.
void FilesApi_GetXMP(XMPFilesRef xmpFilesRef, XMPMetaRef xmpRef, void* packet,
                     PacketDescriptor* packetInfo, SetClientStringProc setter,
                     WrapperResult* wResult);
// From the metadata object when given, otherwise from the packet text.
void FilesApi_PutXMP(XMPFilesRef xmpFilesRef, XMPMetaRef xmpRef, XMP_StringPtr packetText,
                     XMP_StringLen packetLength, WrapperResult* wResult);
void FilesApi_CloseFile(XMPFilesRef xmpFilesRef, XMP_OptionBits closeFlags, WrapperResult* wResult);
void FilesApi_CloseFileInto(XMPFilesRef xmpFilesRef, XMP_StringPtr path, WrapperResult* wResult);
void FilesApi_InstallErrorCallback(XMPFilesRef xmpFilesRef,
                                   XMPFiles_ErrorCallbackWrapper wrapperProc,
                                   XMPFiles_ErrorCallbackProc clientProc, void* context,
                                   XMP_Uns32 limit, WrapperResult* wResult);
