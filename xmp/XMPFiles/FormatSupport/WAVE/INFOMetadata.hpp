// The items of a WAVE file's 'LIST' chunk of type 'INFO' (title, artist, rights and the other
// information items), one text per item id.
#pragma once

#include "XMPFiles/FormatSupport/IFF/Chunk.hpp"
#include "XMPFiles/FormatSupport/IFF/IMetadata.hpp"

namespace IFF_RIFF {

class INFOMetadata : public IMetadata {
 public:
  // Value ids are the item ids as big-endian numbers, so the store's order is that of the ids.
  static constexpr XMP_Uns32 kArtist = FourCC("IART");
  static constexpr XMP_Uns32 kComments = FourCC("ICMT");
  static constexpr XMP_Uns32 kCopyright = FourCC("ICOP");
  static constexpr XMP_Uns32 kCreationDate = FourCC("ICRD");
  static constexpr XMP_Uns32 kEngineer = FourCC("IENG");
  static constexpr XMP_Uns32 kGenre = FourCC("IGNR");
  static constexpr XMP_Uns32 kKeywords = FourCC("IKEY");
  static constexpr XMP_Uns32 kMedium = FourCC("IMED");
  static constexpr XMP_Uns32 kName = FourCC("INAM");
  static constexpr XMP_Uns32 kSoftware = FourCC("ISFT");
  static constexpr XMP_Uns32 kSourceForm = FourCC("ISRF");
  static constexpr XMP_Uns32 kArchivalLocation = FourCC("IARL");
  static constexpr XMP_Uns32 kCommissioned = FourCC("ICMS");
  static constexpr XMP_Uns32 kProduct = FourCC("IPRD");
  static constexpr XMP_Uns32 kSubject = FourCC("ISBJ");
  static constexpr XMP_Uns32 kSource = FourCC("ISRC");
  static constexpr XMP_Uns32 kTechnician = FourCC("ITCH");

  // A malformed body empties the store: 108 "Not a valid LIST:INFO chunk".
  void parseChunkBytes(const XMP_Uns8* chunkData, XMP_Uns64 size) override;
  // The body begins with 'INFO'.
  std::vector<XMP_Uns8> buildChunkBytes() override;
  bool isNullValue(XMP_Uns32 id, const ValueObject& value) const override;
};

}  // namespace IFF_RIFF
