// The procedures the host offers plug-ins: file access through the framework's I/O objects, text
// buffers the host can free, the user's abort, and, for a handler that replaced a built-in one,
// that standard handler. No exception ever leaves them; each reports through its error record.
#pragma once

#include <memory>
#include <string>

#include "XMPFiles/PluginHandler/PluginAPI.hpp"

class XMPFiles;

namespace XMP_PLUGIN {

// Text a plug-in hands the host, allocated by the host's CreateBuffer and freed with it.
struct HostTextDeleter {
  void operator()(const char* text) const;
};
using HostText = std::unique_ptr<const char, HostTextDeleter>;

class HostCallbacks {
 public:
  // Versions 1 to 3 have no host-suite procedure.
  static void FillTableV1(HostAPI* hostAPI);
  static void FillTableV4(HostAPI* hostAPI);

  // Fills the record from the exception being handled.
  static void HandleException(ErrorRecord* error);

  // The body of StandardGetXMP and its text variants, run inside their error frame: true on
  // success; false, or an exception, with the record to fill. The packet outputs may be null.
  static bool RunStandardGetXMP(SessionRef object, XMP_FileFormat format, XMP_StringPtr path,
                                XMPMeta* xmp, XMP_StringPtr* packet, PacketDescriptor* packetInfo,
                                bool* containsXMP, ErrorRecord* error, XMP_OptionBits openFlags,
                                const ErrorCallbackRecord* errorCallback,
                                const ProgressCallbackRecord* progress);

  // The format check of the standard handler, run inside an error frame like the above. Without
  // a file object one is made for the call.
  static bool RunStandardCheckFormat(SessionRef object, XMP_FileFormat format, XMP_StringPtr path,
                                     bool* result, ErrorRecord* error, XMPFiles* files);
};

// A copy of the text in a buffer from CreateBuffer.
XMP_StringPtr CopyToHostBuffer(const std::string& text);

}  // namespace XMP_PLUGIN
