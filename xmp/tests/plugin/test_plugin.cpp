// A plug-in module for the tests of the plug-in host, built in several variants:
//   full        API version 4 through InitializePlugin2: a handler of its own format 'PLGX', one
//               that replaces the built-in PNG handler and reaches it through the host, and one
//               that replaces the folder format 'FLDT' the tests register;
//   legacy      API version 1 through InitializePlugin and setHostAPI, preloaded, format 'PLGY';
//   noentry     no entry point at all, format 'PLGZ';
//   badinit     an entry point that reports a failure, format 'PLGW';
//   badversion  claims API version 2 without its procedures, format 'PLGV'.
// Files of its own formats are the four magic bytes, a big-endian 32-bit packet length, the
// packet, and whatever follows, which is kept. The module counts the calls it gets, for the tests
// to read through TestPluginCalls.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "XMPFiles/PluginHandler/PluginAPI.hpp"

using namespace XMP_PLUGIN;

// Not in an anonymous namespace, so that the variants that leave some of it unused build without
// warnings; the module exports only what is marked for export.
namespace test_plugin {

// InitializePlugin2 of the full variant or SetHostAPI sets it. ReadAll, WriteContainer, HostCopy
// and the file procedures reach the host through it, so one of the two must have run before a
// session is used.
HostAPI* sHost = nullptr;
// Filled only by the full variant's InitializePlugin2. The session->png branches depend on it, and
// only the full manifest names the handler 'pryv.test.png' that leads to them.
StandardHandler_API_V2* sStandard = nullptr;
// Keyed by procedure name and shared by all handlers and sessions of the module. Nothing resets
// it, so a test has to compare counts before and after a step.
std::map<std::string, int> sCalls;

// A format code takes four characters, hence the padding space; the manifest writes the same
// format as 'PNG'.
constexpr XMP_FileFormat kPNG = MakeFileFormat("PNG ");
// The array has a ninth byte, the closing NUL, so comparisons name the length 8 instead of using
// sizeof.
constexpr char kPNGSignature[] = "\x89PNG\r\n\x1A\n";

// State of one open file between the host's calls. NewSession allocates it, the host holds it as
// an opaque SessionRef, and DestroyObject frees it.
struct Session {
  std::string uid;
  std::string path;
  bool png = false;
  std::string packet;  // as cached, for the packet import
};

// The cast holds because NewSession is the one place that makes a SessionRef, and it stores a
// Session pointer there.
Session* SessionOf(SessionRef object) { return static_cast<Session*>(object); }

// A name not yet in the map starts at 0, so its first call leaves 1.
void Count(const char* name) { ++sCalls[name]; }

// Every caller passes a string literal, so the text stays valid after the procedure returns.
void SetError(ErrorRecord* error, XMP_Int32 code, XMP_StringPtr message) {
  error->code = code;
  error->message = message;
}

// Passes a failed host call on as the plug-in's own failure.
bool Passed(const ErrorRecord& hostError, ErrorRecord* error) {
  // On success the caller's record is left untouched, so callers can chain checks and the first
  // failure stands.
  if (hostError.code == kNoError) return true;
  *error = hostError;
  return false;
}

// Reads from offset to the end: a 20-byte file with offset 8 gives 12 bytes. An offset at or past
// the end gives an empty string and counts as success, without a read.
bool ReadAll(XMP_IO* io, XMP_Int64 offset, std::string* bytes, ErrorRecord* error) {
  ErrorRecord hostError;
  XMP_Int64 length = 0;
  sHost->fileIOAPI->length(io, &length, &hostError);
  if (!Passed(hostError, error)) return false;
  bytes->assign(static_cast<size_t>(length > offset ? length - offset : 0), '\0');
  if (bytes->empty()) return true;
  // The host takes the position by address. Here that is this function's own copy, so the caller's
  // offset can't change.
  sHost->fileIOAPI->seek(io, &offset, 0, &hostError);
  XMP_Uns32 got = 0;
  sHost->fileIOAPI->read(io, bytes->data(), static_cast<XMP_Uns32>(bytes->size()), true, &got,
                         &hostError);
  return Passed(hostError, error);
}

// Big-endian length from bytes 4 to 7: 00 00 01 02 gives 258. A file too short for the eight-byte
// header gives 0, so callers that must tell it from an empty packet check the size themselves.
XMP_Uns32 PacketLength(const std::string& file) {
  if (file.size() < 8) return 0;
  XMP_Uns32 length = 0;
  // Without the unsigned cast, a byte of 0x80 or more would be sign-extended where char is signed
  // and would overwrite the higher bytes already gathered.
  for (int i = 4; i < 8; ++i) length = (length << 8) | static_cast<XMP_Uns8>(file[i]);
  return length;
}

// The new file: the old magic, the packet, and what followed the old packet.
bool WriteContainer(XMP_IO* source, XMP_IO* target, XMP_StringPtr packet, ErrorRecord* error) {
  std::string old;
  // The source is read completely before the target is touched, so a failed read leaves the target
  // as it was.
  if (!ReadAll(source, 0, &old, error)) return false;
  const XMP_Uns32 oldLength = PacketLength(old);
  // A 30-byte file with a packet of 10 keeps the 12 bytes from offset 18. A 15-byte file claiming
  // the same length has nothing after its packet, and rest stays empty.
  const std::string rest = old.size() >= 8 + oldLength ? old.substr(8 + oldLength) : "";
  const auto length = static_cast<XMP_Uns32>(std::strlen(packet));
  std::string bytes = old.substr(0, 4);
  // Highest byte first, the reverse of PacketLength: 258 is written as 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(length >> shift);
  bytes += packet;
  bytes += rest;

  ErrorRecord hostError;
  XMP_Int64 start = 0;
  sHost->fileIOAPI->seek(target, &start, 0, &hostError);
  sHost->fileIOAPI->write(target, bytes.data(), static_cast<XMP_Uns32>(bytes.size()), &hostError);
  // Cuts off what the target held beyond the new end, which matters when the new content is
  // shorter than the old.
  sHost->fileIOAPI->truncate(target, static_cast<XMP_Int64>(bytes.size()), &hostError);
  return Passed(hostError, error);
}

// Text handed to the host goes into a buffer from the host's own string API, not the module's
// heap. The extra byte carries the closing NUL, since the host gets a bare pointer without a
// length.
XMP_StringPtr HostCopy(const std::string& text) {
  void* buffer = nullptr;
  ErrorRecord hostError;
  sHost->strAPI->createBuffer(&buffer, static_cast<XMP_Uns32>(text.size() + 1), &hostError);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<XMP_StringPtr>(buffer);
}

// ------------------------------------------------------------------------------------------------
// The plug-in's procedures

void TerminatePlugin(ErrorRecord*) { Count("terminatePlugin"); }

// The way the legacy variant gets its host table, as InitializePlugin has no parameter for one. A
// null table is reported as error 502 and leaves sHost unchanged.
void SetHostAPI(HostAPI* hostAPI, ErrorRecord* error) {
  Count("setHostAPI");
  if (hostAPI == nullptr) return SetError(error, 502, "test plug-in: no host table");
  sHost = hostAPI;
}

// Both create procedures end here. The uid alone decides whether the session works through the
// host's PNG handler, and both strings are copied, so the host's pointers needn't outlive the
// call.
void NewSession(XMP_StringPtr uid, XMP_StringPtr filePath, SessionRef* object) {
  *object = new Session{uid, filePath, std::strcmp(uid, "pryv.test.png") == 0, ""};
}

// The creation procedure every variant with an entry point installs through FillCore; the format
// and option arguments play no part in the session.
void CreateObject(XMP_StringPtr uid, XMP_StringPtr filePath, XMP_FileFormat, XMP_OptionBits,
                  XMP_OptionBits, SessionRef* object, ErrorRecord*) {
  Count("createObject");
  NewSession(uid, filePath, object);
}

// Installed by the full variant beside CreateObject. It builds the same session and ignores the
// error and progress callbacks, so only the counter tells which of the two the host chose.
void CreateObject2(XMP_StringPtr uid, XMP_StringPtr filePath, XMP_FileFormat, XMP_OptionBits,
                   XMP_OptionBits, SessionRef* object, ErrorRecord*, ErrorCallbackRecord*, void*) {
  Count("createObject2");
  NewSession(uid, filePath, object);
}

// Ends the session's life; the reference must not be used in any later call.
void DestroyObject(SessionRef object, ErrorRecord*) {
  Count("destroyObject");
  delete SessionOf(object);
}

// Through the I/O only the magic 'PLGY' is accepted, because the legacy manifest has no byte test.
// The other own formats are matched by the CheckFormat element of their manifests. The result
// starts as false, so a file that can't be opened or read is simply not recognised.
void CheckFileFormat(XMP_StringPtr uid, XMP_StringPtr filePath, XMP_IO* io, bool* result,
                     ErrorRecord* error) {
  Count("checkFileFormat");
  *result = false;
  if (std::strcmp(uid, "pryv.test.png") == 0) {
    // The handler owns its file, so it gets no I/O and reads the signature itself.
    char signature[8] = {};
    if (FILE* file = std::fopen(filePath, "rb")) {
      *result =
          std::fread(signature, 1, 8, file) == 8 && std::memcmp(signature, kPNGSignature, 8) == 0;
      std::fclose(file);
    }
    return;
  }
  std::string bytes;
  // A file shorter than four bytes, even an empty one, compares unequal here without throwing.
  if (io != nullptr && ReadAll(io, 0, &bytes, error)) *result = bytes.compare(0, 4, "PLGY") == 0;
}

// Accepts every folder whatever its names, so the count shows that the host asked this module.
void CheckFolderFormat(XMP_StringPtr, XMP_StringPtr, XMP_StringPtr, XMP_StringPtr, XMP_StringPtr,
                       bool* result, ErrorRecord*) {
  Count("checkFolderFormat");
  *result = true;
}

// Own formats answer with a constant, 2021-02-03 04:05:06, which a test can tell from the file's
// real date. For PNG the host's handler answers from the path, and its suite takes modDate before
// result, the reverse of this procedure.
void GetFileModDate(SessionRef object, bool* result, DateTimeRecord* modDate, ErrorRecord* error) {
  Count("getFileModDate");
  Session* session = SessionOf(object);
  if (session->png) {
    ErrorRecord hostError;
    sStandard->getFileModDate(object, kPNG, session->path.c_str(), modDate, result, &hostError, 0);
    Passed(hostError, error);
    return;
  }
  *modDate = DateTimeRecord{2021, 2, 3, 4, 5, 6, true, true, true, 0, 0, 0, 0};
  *result = true;
}

void CacheFileData(SessionRef object, XMP_IO* io, XMP_StringPtr* xmpStr, ErrorRecord* error) {
  Count("cacheFileData");
  Session* session = SessionOf(object);
  ErrorRecord hostError;
  bool abort = false;
  // Asked before any reading, so a client that has already stopped gets kXMPErr_UserAbort and no
  // packet is cached.
  sHost->abortAPI->checkAbort(object, &abort, &hostError);
  if (!Passed(hostError, error)) return;
  if (abort) return SetError(error, kXMPErr_UserAbort, "test plug-in: stopped by its client");

  if (session->png) {
    bool containsXMP = false;
    // The host's handler fills xmpStr directly; the session caches no packet for PNG.
    sStandard->getXMPString(object, kPNG, session->path.c_str(), xmpStr, &containsXMP, &hostError);
    Passed(hostError, error);
    return;
  }
  std::string file;
  if (!ReadAll(io, 0, &file, error)) return;
  const XMP_Uns32 length = PacketLength(file);
  // The sum is made in 64 bits: with a length of 0xFFFFFFFF a 32-bit sum would wrap to 7 and pass.
  // A 20-byte file may claim 12 but not 13. A file under eight bytes fails too, which keeps the
  // substr below from starting past the end.
  if (file.size() < 8 + XMP_Uns64{length}) {
    return SetError(error, kXMPErr_BadFileFormat, "test plug-in: packet runs past the end");
  }
  session->packet = file.substr(8, length);
  *xmpStr = length == 0 ? nullptr : HostCopy(session->packet);
}

// PNG goes to the host's handler by path. Own formats are rebuilt in a temporary file derived from
// io, which then replaces the original.
void UpdateFile(SessionRef object, XMP_IO* io, bool, XMP_StringPtr xmpStr, ErrorRecord* error) {
  Count("updateFile");
  Session* session = SessionOf(object);
  ErrorRecord hostError;
  if (session->png) {
    sStandard->putXMP(object, kPNG, session->path.c_str(), xmpStr, &hostError, 0, nullptr, nullptr);
    Passed(hostError, error);
    return;
  }
  // The new file takes the old one's place only once it is whole.
  XMP_IO* temp = nullptr;
  sHost->fileIOAPI->deriveTemp(io, &temp, &hostError);
  // WriteContainer runs only if the temporary file was made. By the time of the clean-up, error
  // already holds the first failure, so the outcome of deleteTemp isn't passed on and can't hide
  // it.
  if (!Passed(hostError, error) || !WriteContainer(io, temp, xmpStr, error)) {
    sHost->fileIOAPI->deleteTemp(io, &hostError);
    return;
  }
  sHost->fileIOAPI->absorbTemp(io, &hostError);
  Passed(hostError, error);
}

// The host supplies both files here, so nothing is derived or absorbed; WriteContainer reports its
// failures through error.
void WriteTempFile(SessionRef, XMP_IO* source, XMP_IO* temp, XMP_StringPtr xmpStr,
                   ErrorRecord* error) {
  Count("writeTempFile");
  WriteContainer(source, temp, xmpStr, error);
}

// The import and export procedures only count, so the metadata passes through them unchanged.
void ImportToXMP(SessionRef, XMPMeta*, ErrorRecord*) { Count("importToXMP"); }
void ExportFromXMP(SessionRef, XMPMeta*, ErrorRecord*) { Count("exportFromXMP"); }
void ExportFromXMPString(SessionRef, XMP_StringPtr, ErrorRecord*) { Count("exportFromXMPString"); }

// Names the file and a '.side' neighbour that this module never creates, for PNG sessions as well.
// The sidecar string is local, so its pointer is good only until this procedure returns.
void FillMetadataFiles(SessionRef object, StringVectorRef list, StringVectorSetter setter,
                       ErrorRecord*) {
  Count("fillMetadataFiles");
  const std::string sidecar = SessionOf(object)->path + ".side";
  const XMP_StringPtr texts[] = {SessionOf(object)->path.c_str(), sidecar.c_str()};
  setter(list, texts, 2);
}

// For PNG the host's list and setter are handed on, so the built-in handler fills the list itself.
// An own format has one resource, the file.
void FillAssociatedResources(SessionRef object, StringVectorRef list, StringVectorSetter setter,
                             ErrorRecord* error) {
  Count("fillAssociatedResources");
  Session* session = SessionOf(object);
  if (session->png) {
    ErrorRecord hostError;
    sStandard->getAssociatedResources(object, kPNG, session->path.c_str(), list, setter, &hostError,
                                      0);
    Passed(hostError, error);
    return;
  }
  const XMP_StringPtr texts[] = {session->path.c_str()};
  setter(list, texts, 1);
}

// Own formats always answer true without looking at the file; PNG takes the answer of the host's
// handler.
void IsMetadataWritable(SessionRef object, bool* result, ErrorRecord* error) {
  Count("isMetadataWritable");
  Session* session = SessionOf(object);
  if (session->png) {
    ErrorRecord hostError;
    sStandard->isMetadataWritable(object, kPNG, session->path.c_str(), result, &hostError, 0);
    Passed(hostError, error);
    return;
  }
  *result = true;
}

// Hands back where the cached packet lies; the XMP itself stays as the host parsed it.
void ImportToXMPStringWithPacket(SessionRef object, XMP_StringPtr*, ErrorRecord*,
                                 XMP_StringPtr* packet, PacketDescriptor* packetInfo) {
  // Relies on CacheFileData having run for this session. A PNG session, or one whose packet is
  // empty, leaves the host's packet and descriptor untouched.
  Count("importToXMPStringWithPacket");
  Session* session = SessionOf(object);
  if (session->png || session->packet.empty()) return;
  *packet = HostCopy(session->packet);
  // Four magic bytes and four length bytes come before the packet.
  packetInfo->offset = 8;
  packetInfo->length = static_cast<XMP_Int32>(session->packet.size());
}

// Both callback setters drop the record they are given, so this module never calls back through
// it.
void SetErrorCallback(SessionRef, ErrorCallbackRecord*, ErrorRecord*) { Count("setErrorCallback"); }
void SetProgressCallback(SessionRef, ProgressCallbackRecord*, ErrorRecord*) {
  Count("setProgressCallback");
}

// The ten procedures shared by the variants that have an entry point. It leaves version and the
// later procedures alone, so each entry point adds what its variant needs.
void FillCore(PluginAPI* api) {
  api->terminatePlugin = &TerminatePlugin;
  api->setHostAPI = &SetHostAPI;
  api->createObject = &CreateObject;
  api->destroyObject = &DestroyObject;
  api->checkFileFormat = &CheckFileFormat;
  api->checkFolderFormat = &CheckFolderFormat;
  api->getFileModDate = &GetFileModDate;
  api->cacheFileData = &CacheFileData;
  api->updateFile = &UpdateFile;
  api->writeTempFile = &WriteTempFile;
}

}  // namespace test_plugin

using namespace test_plugin;

// C linkage keeps the name unmangled, and the visibility attribute exports it, so the tests can
// look it up by name. It uses find so that asking about a procedure never called gives 0 without
// adding an entry.
extern "C" __attribute__((visibility("default"))) int TestPluginCalls(const char* name) {
  const auto found = sCalls.find(name);
  return found != sCalls.end() ? found->second : 0;
}

// ------------------------------------------------------------------------------------------------
// Entry points and manifests of the variants

#define MANIFEST_HEAD "<?xml version='1.0' encoding='UTF-8'?><PluginResource Architecture='x64'>"
#define MANIFEST_TAIL "</PluginResource>"
// The pieces are joined by literal concatenation, so both arguments must be string literals. The
// format serves twice, as the format's name and as the bytes expected at offset 0.
#define BYTE_TEST_HANDLER(uid, format)                                        \
  "<Handler Name='" uid                                                       \
  "' Version='1' HandlerType='NormalHandler'>"                                \
  "<FormatIDs><FormatID Name='" format                                        \
  "'/></FormatIDs>"                                                           \
  "<HandlerFlags><HandlerFlag Name='kXMPFiles_CanInjectXMP'/></HandlerFlags>" \
  "<CheckFormat Offset='0' Length='4' ByteSeq='" format "'/></Handler>"

#if defined(TEST_PLUGIN_FULL)

// The ByteSeq is 'PLGX' in ASCII, written in hexadecimal, while BYTE_TEST_HANDLER writes its
// sequence as text. The PNG and folder handlers carry Priority because they replace existing ones.
// The name 'pryv.test.png' must match the comparisons in NewSession and CheckFileFormat.
XMP_PLUGIN_TEXT_RESOURCE(XMPPLUGINUIDS, MANIFEST_HEAD
                         "<Handler Name='pryv.test.plgx' Version='1.0' HandlerType='NormalHandler'>"
                         "<Extensions><Extension Name='plgx'/></Extensions>"
                         "<FormatIDs><FormatID Name='PLGX'/></FormatIDs>"
                         "<HandlerFlags><HandlerFlag Name='kXMPFiles_CanInjectXMP'/>"
                         "<HandlerFlag Name='kXMPFiles_CanExpand'/>"
                         "<HandlerFlag Name='kXMPFiles_CanRewrite'/>"
                         "<HandlerFlag Name='kXMPFiles_AllowsSafeUpdate'/></HandlerFlags>"
                         "<SerializeOptions><SerializeOption Name='kXMP_UseCompactFormat'/>"
                         "<SerializeOption Name='kXMP_OmitPacketWrapper'/></SerializeOptions>"
                         "<CheckFormat Offset='0' Length='4' ByteSeq='0x504C4758'/></Handler>"
                         "<Handler Name='pryv.test.png' Version='1' HandlerType='OwningHandler' "
                         "Priority='true'><FormatIDs><FormatID Name='PNG'/></FormatIDs>"
                         "<HandlerFlags><HandlerFlag Name='kXMPFiles_CanInjectXMP'/>"
                         "<HandlerFlag Name='kXMPFiles_CanExpand'/>"
                         "<HandlerFlag Name='kXMPFiles_HandlerOwnsFile'/></HandlerFlags></Handler>"
                         "<Handler Name='pryv.test.folder' HandlerType='FolderHandler' "
                         "Priority='true'><FormatIDs><FormatID Name='FLDT'/></FormatIDs>"
                         "<HandlerFlags><HandlerFlag Name='kXMPFiles_FolderBasedFormat'/>"
                         "</HandlerFlags></Handler>" MANIFEST_TAIL);

extern "C" __attribute__((visibility("default"))) void InitializePlugin2(XMP_StringPtr,
                                                                         HostAPI* hostAPI,
                                                                         PluginAPI* api,
                                                                         ErrorRecord* error) {
  Count("InitializePlugin2");
  sHost = hostAPI;
  XMP_Int32 code = kNoError;
  // Fetched before the table is filled, so without the suite the host gets error 503 and no
  // procedures. This call reports a plain code, not an ErrorRecord, so Passed can't be used.
  hostAPI->getHostSuite("StandardHandler", 2, reinterpret_cast<void**>(&sStandard), &code);
  if (code != kNoError) return SetError(error, 503, "test plug-in: no standard handler suite");
  FillCore(api);
  api->importToXMP = &ImportToXMP;
  api->exportFromXMP = &ExportFromXMP;
  api->fillMetadataFiles = &FillMetadataFiles;
  api->exportFromXMPString = &ExportFromXMPString;
  api->fillAssociatedResources = &FillAssociatedResources;
  api->isMetadataWritable = &IsMetadataWritable;
  api->importToXMPStringWithPacket = &ImportToXMPStringWithPacket;
  api->setErrorCallback = &SetErrorCallback;
  api->createObject2 = &CreateObject2;
  api->setProgressCallback = &SetProgressCallback;
}

#elif defined(TEST_PLUGIN_LEGACY)

// There is no CheckFormat element, so recognising the magic falls to CheckFileFormat.
XMP_PLUGIN_TEXT_RESOURCE(XMPPLUGINUIDS, MANIFEST_HEAD
                         "<Handler Name='pryv.test.plgy' HandlerType='NormalHandler'>"
                         "<Extensions><Extension Name='plgy'/></Extensions>"
                         "<HandlerFlags><HandlerFlag Name='kXMPFiles_CanInjectXMP'/>"
                         "<HandlerFlag Name='kXMPFiles_CanExpand'/>"
                         "<HandlerFlag Name='kXMPFiles_NeedsPreloading'/></HandlerFlags>"
                         "</Handler>" MANIFEST_TAIL);
// InitializePlugin compares the id it receives with this text; change the two together.
XMP_PLUGIN_TEXT_RESOURCE(MODULE_IDENTIFIER, "pryv.test.legacy");

// Checks that the host read MODULE_IDENTIFIER and passed it on; another id gives error 501 and
// leaves the table unfilled. No host table arrives here, so SetHostAPI must follow before files
// are handled.
extern "C" __attribute__((visibility("default"))) void InitializePlugin(XMP_StringPtr moduleID,
                                                                        PluginAPI* api,
                                                                        ErrorRecord* error) {
  Count("InitializePlugin");
  if (std::strcmp(moduleID, "pryv.test.legacy") != 0) {
    return SetError(error, 501, "test plug-in: not given its module id");
  }
  FillCore(api);
  api->version = 1;
}

#elif defined(TEST_PLUGIN_NOENTRY)

// The manifest alone describes the handler; no function in this variant could fill the procedure
// table.
XMP_PLUGIN_TEXT_RESOURCE(XMPPLUGINUIDS,
                         MANIFEST_HEAD BYTE_TEST_HANDLER("pryv.test.plgz", "PLGZ") MANIFEST_TAIL);

#elif defined(TEST_PLUGIN_BADINIT)

XMP_PLUGIN_TEXT_RESOURCE(XMPPLUGINUIDS,
                         MANIFEST_HEAD BYTE_TEST_HANDLER("pryv.test.plgw", "PLGW") MANIFEST_TAIL);

// The table is filled as in a working module, so the error record is the only sign of the refusal.
extern "C" __attribute__((visibility("default"))) void InitializePlugin2(XMP_StringPtr, HostAPI*,
                                                                         PluginAPI* api,
                                                                         ErrorRecord* error) {
  FillCore(api);
  SetError(error, 501, "test plug-in: refuses to start");
}

#elif defined(TEST_PLUGIN_BADVERSION)

XMP_PLUGIN_TEXT_RESOURCE(XMPPLUGINUIDS,
                         MANIFEST_HEAD BYTE_TEST_HANDLER("pryv.test.plgv", "PLGV") MANIFEST_TAIL);

// Reports no error and gives only the core procedures, so the mismatch shows only when the host
// compares the table with the claimed version.
extern "C" __attribute__((visibility("default"))) void InitializePlugin2(XMP_StringPtr, HostAPI*,
                                                                         PluginAPI* api,
                                                                         ErrorRecord*) {
  FillCore(api);
  api->version = 2;  // without the list procedures version 2 requires
}

#endif
