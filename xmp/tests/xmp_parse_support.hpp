// Helpers of the XMP engine's parsing tests: packets around a body and a client callback that
// records every notification.
#pragma once

#include <string>
#include <vector>

#include "xmp_test_support.hpp"
#include "xmpcore/XMPMeta.hpp"

namespace xmp_test {

// A body inside rdf:RDF inside x:xmpmeta, with the prefixes the tests use declared.
inline std::string PacketAround(const std::string& body) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\""
         " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
         " xmlns:ns=\"http://ns.example.com/ns/\">" +
         body + "</rdf:RDF></x:xmpmeta>";
}

inline void Parse(XMPMeta& meta, const std::string& packet, XMP_OptionBits options = 0) {
  meta.ParsePacketText(packet.data(), static_cast<XMP_StringLen>(packet.size()), options);
}

// Collects "id message" of each notification; answers `goOn`.
struct Notifications {
  std::vector<std::string> seen;
  bool goOn = true;

  static bool Client(void* context, XMP_ErrorSeverity, XMP_Int32 id, XMP_StringPtr message) {
    auto* self = static_cast<Notifications*>(context);
    self->seen.push_back(std::to_string(id) + " " + message);
    return self->goOn;
  }
  static bool Wrapper(XMPMeta_ErrorCallbackProc client, void* context, XMP_ErrorSeverity severity,
                      XMP_Int32 id, XMP_StringPtr message) {
    return client(context, severity, id, message);
  }
  void InstallOn(XMPMeta& meta) { meta.InstallErrorCallback(&Wrapper, &Client, this, 0); }
};

}  // namespace xmp_test
