// Packet parsing over arbitrary bytes: whole or in pieces, then the parsed tree written in every
// form and read back. Only XMP_Error may leave the engine.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xmpcore/XMPMeta.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace {

const bool kCoreStarted = XMPMeta::InitializeCore();

void ParseInPieces(XMPMeta& meta, const std::uint8_t* data, size_t size, size_t pieceSize) {
  for (size_t pos = 0; pos < size; pos += pieceSize) {
    const size_t length = (size - pos < pieceSize) ? size - pos : pieceSize;
    meta.ParsePacketText(reinterpret_cast<const char*>(data + pos),
                         static_cast<XMP_StringLen>(length), kXMP_ParseContinues);
  }
  meta.ParsePacketText(nullptr, 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (!kCoreStarted || size == 0) return 0;
  // The first byte picks how the packet arrives: whole, or in pieces of 1 to 31 bytes.
  const size_t pieceSize = data[0] & 0x1F;
  ++data;
  --size;

  XMPMeta meta;
  try {
    if (pieceSize == 0) {
      meta.ParsePacketText(reinterpret_cast<const char*>(data), static_cast<XMP_StringLen>(size),
                           kXMP_StrictAliasCheck);
    } else {
      ParseInPieces(meta, data, size, pieceSize);
    }
  } catch (const XMP_Error&) {
    return 0;
  }

  constexpr XMP_OptionBits kForms[] = {0, kXMP_UseCompactFormat,
                                       kXMP_UseCanonicalFormat | kXMP_EncodeUTF16Little};
  for (const XMP_OptionBits form : kForms) {
    try {
      std::string packet;
      meta.SerializePacket(&packet, form, 0, "", "", 0);
      XMPMeta reparsed;
      reparsed.ParsePacketText(packet.data(), static_cast<XMP_StringLen>(packet.size()), 0);
    } catch (const XMP_Error&) {
    }
  }
  return 0;
}
