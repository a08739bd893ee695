// The binary interface between the file framework and a plug-in module: the tables of procedures
// each side offers the other, the error record every call fills, and the entry points a module
// exports. Plug-ins are built against this header alone, so it names nothing but plain types.
#pragma once

#include "xmpcore/ProgressTracker.hpp"
#include "xmpcore/XMP_Const.hpp"
#include "xmpcore/XMP_Error.hpp"
#include "xmpfiles/XMPFiles_Const.hpp"

class XMP_IO;
class XMPMeta;

namespace XMP_PLUGIN {

// The plug-in's handle for one open file; opaque to the host.
using SessionRef = void*;
// A list of texts owned by the host; a plug-in fills it only through a StringVectorSetter.
using StringVectorRef = void*;
using StringVectorSetter = void (*)(StringVectorRef list, const XMP_StringPtr* texts,
                                    XMP_Uns32 count);

inline constexpr XMP_Int32 kNoError = -1;

// Filled by the callee of every procedure; the caller sets it to {kNoError, null} first.
struct ErrorRecord {
  XMP_Int32 code = kNoError;
  XMP_StringPtr message = nullptr;
};

// A copy of a file object's error-callback record.
struct ErrorCallbackRecord {
  XMPFiles_ErrorCallbackWrapper wrapperProc = nullptr;
  XMPFiles_ErrorCallbackProc clientProc = nullptr;
  void* context = nullptr;
  XMP_Uns32 limit = 0;
};

// A copy of a client's progress-callback record.
struct ProgressCallbackRecord {
  XMP_ProgressReportWrapper wrapperProc = nullptr;
  XMP_ProgressReportProc clientProc = nullptr;
  void* context = nullptr;
  float interval = 1.0f;
  bool sendStartStop = false;
};

// ------------------------------------------------------------------------------------------------
// What a plug-in offers the host. Text a plug-in hands out comes from the host's CreateBuffer.

struct HostAPI;

using TerminatePluginProc = void (*)(ErrorRecord* error);
using SetHostAPIProc = void (*)(HostAPI* hostAPI, ErrorRecord* error);
using CreateObjectProc = void (*)(XMP_StringPtr uid, XMP_StringPtr filePath, XMP_FileFormat format,
                                  XMP_OptionBits handlerFlags, XMP_OptionBits openFlags,
                                  SessionRef* object, ErrorRecord* error);
using DestroyObjectProc = void (*)(SessionRef object, ErrorRecord* error);
using CheckFileFormatProc = void (*)(XMP_StringPtr uid, XMP_StringPtr filePath, XMP_IO* fileRef,
                                     bool* result, ErrorRecord* error);
using CheckFolderFormatProc = void (*)(XMP_StringPtr uid, XMP_StringPtr rootPath,
                                       XMP_StringPtr gpName, XMP_StringPtr parentName,
                                       XMP_StringPtr leafName, bool* result, ErrorRecord* error);
using GetFileModDateProc = void (*)(SessionRef object, bool* result, DateTimeRecord* modDate,
                                    ErrorRecord* error);
using CacheFileDataProc = void (*)(SessionRef object, XMP_IO* fileRef, XMP_StringPtr* xmpStr,
                                   ErrorRecord* error);
using UpdateFileProc = void (*)(SessionRef object, XMP_IO* fileRef, bool doSafeUpdate,
                                XMP_StringPtr xmpStr, ErrorRecord* error);
using WriteTempFileProc = void (*)(SessionRef object, XMP_IO* srcFileRef, XMP_IO* tmpFileRef,
                                   XMP_StringPtr xmpStr, ErrorRecord* error);
using ImportToXMPProc = void (*)(SessionRef object, XMPMeta* xmp, ErrorRecord* error);
using ExportFromXMPProc = void (*)(SessionRef object, XMPMeta* xmp, ErrorRecord* error);
using FillStringListProc = void (*)(SessionRef object, StringVectorRef list,
                                    StringVectorSetter setter, ErrorRecord* error);
using ImportToXMPStringProc = void (*)(SessionRef object, XMP_StringPtr* xmpStr,
                                       ErrorRecord* error);
using ExportFromXMPStringProc = void (*)(SessionRef object, XMP_StringPtr xmpStr,
                                         ErrorRecord* error);
using IsMetadataWritableProc = void (*)(SessionRef object, bool* result, ErrorRecord* error);
using ImportToXMPStringWithPacketProc = void (*)(SessionRef object, XMP_StringPtr* xmpStr,
                                                 ErrorRecord* error, XMP_StringPtr* packet,
                                                 PacketDescriptor* packetInfo);
using SetErrorCallbackProc = void (*)(SessionRef object, ErrorCallbackRecord* errorCallback,
                                      ErrorRecord* error);
// The progress tracker is the host's own, opaque to the plug-in.
using CreateObject2Proc = void (*)(XMP_StringPtr uid, XMP_StringPtr filePath, XMP_FileFormat format,
                                   XMP_OptionBits handlerFlags, XMP_OptionBits openFlags,
                                   SessionRef* object, ErrorRecord* error,
                                   ErrorCallbackRecord* errorCallback, void* progressTracker);
using SetProgressCallbackProc = void (*)(SessionRef object, ProgressCallbackRecord* progress,
                                         ErrorRecord* error);

inline constexpr XMP_Uns32 kPluginAPIVersion = 4;

struct PluginAPI {
  XMP_Uns32 size;     // set by the host
  XMP_Uns32 version;  // set by the host; the plug-in may put its own
  TerminatePluginProc terminatePlugin;
  SetHostAPIProc setHostAPI;
  CreateObjectProc createObject;
  DestroyObjectProc destroyObject;
  CheckFileFormatProc checkFileFormat;
  CheckFolderFormatProc checkFolderFormat;
  GetFileModDateProc getFileModDate;
  CacheFileDataProc cacheFileData;
  UpdateFileProc updateFile;
  WriteTempFileProc writeTempFile;
  ImportToXMPProc importToXMP;                                  // optional
  ExportFromXMPProc exportFromXMP;                              // optional
  FillStringListProc fillMetadataFiles;                         // from version 2
  ImportToXMPStringProc importToXMPString;                      // optional
  ExportFromXMPStringProc exportFromXMPString;                  // optional
  FillStringListProc fillAssociatedResources;                   // from version 2
  IsMetadataWritableProc isMetadataWritable;                    // from version 3
  ImportToXMPStringWithPacketProc importToXMPStringWithPacket;  // optional
  SetErrorCallbackProc setErrorCallback;                        // optional
  CreateObject2Proc createObject2;                              // optional
  SetProgressCallbackProc setProgressCallback;                  // optional
};
static_assert(sizeof(PluginAPI) == 176);

// ------------------------------------------------------------------------------------------------
// What the host offers a plug-in. Every procedure returns the code it wrote into its error record
// (kNoError on success), and 4 without doing anything when that record is null.

using FileIOReadProc = XMP_Int32 (*)(XMP_IO* io, void* buffer, XMP_Uns32 count, bool readAll,
                                     XMP_Uns32* bytesRead, ErrorRecord* error);
using FileIOWriteProc = XMP_Int32 (*)(XMP_IO* io, const void* buffer, XMP_Uns32 count,
                                      ErrorRecord* error);
// The new position is not written back.
using FileIOSeekProc = XMP_Int32 (*)(XMP_IO* io, XMP_Int64* offset, XMP_Int32 mode,
                                     ErrorRecord* error);
using FileIOLengthProc = XMP_Int32 (*)(XMP_IO* io, XMP_Int64* length, ErrorRecord* error);
using FileIOTruncateProc = XMP_Int32 (*)(XMP_IO* io, XMP_Int64 length, ErrorRecord* error);
using FileIODeriveTempProc = XMP_Int32 (*)(XMP_IO* io, XMP_IO** temp, ErrorRecord* error);
using FileIOTempProc = XMP_Int32 (*)(XMP_IO* io, ErrorRecord* error);

struct FileIO_API {
  XMP_Uns64 reserved;
  FileIOReadProc read;
  FileIOWriteProc write;
  FileIOSeekProc seek;
  FileIOLengthProc length;
  FileIOTruncateProc truncate;
  FileIODeriveTempProc deriveTemp;
  FileIOTempProc absorbTemp;
  FileIOTempProc deleteTemp;
};
static_assert(sizeof(FileIO_API) == 72);

using CreateBufferProc = XMP_Int32 (*)(void** buffer, XMP_Uns32 size, ErrorRecord* error);
using ReleaseBufferProc = XMP_Int32 (*)(const void* buffer, ErrorRecord* error);

struct String_API {
  CreateBufferProc createBuffer;
  ReleaseBufferProc releaseBuffer;
};

using CheckAbortProc = XMP_Int32 (*)(SessionRef object, bool* abort, ErrorRecord* error);

struct Abort_API {
  CheckAbortProc checkAbort;
};

// The standard handler is the built-in handler that a replacing plug-in handler took over from.
using StandardCheckFormatProc = XMP_Int32 (*)(SessionRef object, XMP_FileFormat format,
                                              XMP_StringPtr path, bool* result, ErrorRecord* error);
using StandardGetXMPProc = XMP_Int32 (*)(SessionRef object, XMP_FileFormat format,
                                         XMP_StringPtr path, XMPMeta* xmp, bool* containsXMP,
                                         ErrorRecord* error);
using StandardGetXMPStringProc = XMP_Int32 (*)(SessionRef object, XMP_FileFormat format,
                                               XMP_StringPtr path, XMP_StringPtr* xmpStr,
                                               bool* containsXMP, ErrorRecord* error);
// Every record pointer after the error record may be null.
using StandardGetXMPStringWithOptionsProc =
    XMP_Int32 (*)(SessionRef object, XMP_FileFormat format, XMP_StringPtr path,
                  XMP_StringPtr* xmpStr, bool* containsXMP, ErrorRecord* error,
                  XMP_OptionBits openFlags, XMP_StringPtr* packet, PacketDescriptor* packetInfo,
                  const ErrorCallbackRecord* errorCallback, const ProgressCallbackRecord* progress);
using StandardPutXMPProc = XMP_Int32 (*)(SessionRef object, XMP_FileFormat format,
                                         XMP_StringPtr path, XMP_StringPtr xmpStr,
                                         ErrorRecord* error, XMP_OptionBits openFlags,
                                         const ErrorCallbackRecord* errorCallback,
                                         const ProgressCallbackRecord* progress);
using StandardGetFileModDateProc = XMP_Int32 (*)(SessionRef object, XMP_FileFormat format,
                                                 XMP_StringPtr path, DateTimeRecord* modDate,
                                                 bool* result, ErrorRecord* error,
                                                 XMP_OptionBits openFlags);
using StandardGetAssociatedResourcesProc = XMP_Int32 (*)(SessionRef object, XMP_FileFormat format,
                                                         XMP_StringPtr path, StringVectorRef list,
                                                         StringVectorSetter setter,
                                                         ErrorRecord* error,
                                                         XMP_OptionBits openFlags);
using StandardIsMetadataWritableProc = XMP_Int32 (*)(SessionRef object, XMP_FileFormat format,
                                                     XMP_StringPtr path, bool* result,
                                                     ErrorRecord* error, XMP_OptionBits openFlags);

struct StandardHandler_API {
  StandardCheckFormatProc checkFormat;
  StandardGetXMPProc getXMP;
};

// The suite "StandardHandler", versions 2 and 3.
struct StandardHandler_API_V2 {
  StandardCheckFormatProc checkFormat;
  StandardGetXMPStringProc getXMPString;
  StandardGetXMPStringWithOptionsProc getXMPStringWithOptions;
  StandardPutXMPProc putXMP;
  StandardGetFileModDateProc getFileModDate;
  StandardGetAssociatedResourcesProc getAssociatedResources;
  StandardIsMetadataWritableProc isMetadataWritable;
};

using GetHostSuiteProc = XMP_Int32 (*)(XMP_StringPtr name, XMP_Uns32 version, void** suite,
                                       XMP_Int32* errorCode);

struct HostAPI {
  XMP_Uns32 size;
  XMP_Uns32 version;
  FileIO_API* fileIOAPI;
  String_API* strAPI;
  Abort_API* abortAPI;
  StandardHandler_API* standardHandlerAPI;
  GetHostSuiteProc getHostSuite;  // from version 4
};
static_assert(sizeof(HostAPI) == 48);

// ------------------------------------------------------------------------------------------------
// What a module exports: one of the two entry points, and its text resources.

using InitializePluginProc = void (*)(XMP_StringPtr moduleID, PluginAPI* pluginAPI,
                                      ErrorRecord* error);
using InitializePlugin2Proc = void (*)(XMP_StringPtr moduleID, HostAPI* hostAPI,
                                       PluginAPI* pluginAPI, ErrorRecord* error);

inline constexpr char kInitializePluginName[] = "InitializePlugin";
inline constexpr char kInitializePlugin2Name[] = "InitializePlugin2";

// Resources of the type "txt" that the host reads.
inline constexpr char kManifestResourceName[] = "XMPPLUGINUIDS";
inline constexpr char kModuleIdResourceName[] = "MODULE_IDENTIFIER";
inline constexpr char kTextResourceType[] = "txt";

}  // namespace XMP_PLUGIN

// A text resource of type "txt" is an exported, NUL-terminated character array named after the
// resource. The host reads it from the module file without loading the module, so that no code of
// the module runs before it is needed.
#define XMP_PLUGIN_TEXT_RESOURCE(resourceName, text) \
  extern "C" __attribute__((visibility("default"), used)) const char resourceName[] = text
