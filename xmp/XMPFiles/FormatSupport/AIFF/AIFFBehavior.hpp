// The chunk rules of AIFF and AIFC files: one 'FORM' chunk of type 'AIFF' or 'AIFC' below 2 GiB,
// big-endian sizes. Free space is an application chunk 'APPL' of signature 'FREE', or for gaps of
// 8 to 11 bytes an 'ANNO' chunk of up to three zero bytes.
#pragma once

#include <memory>

#include "XMPFiles/FormatSupport/IFF/IChunkBehavior.hpp"

namespace IFF_RIFF {

inline constexpr XMP_Uns32 kChunk_FORM = FourCC("FORM");
inline constexpr XMP_Uns32 kChunk_APPL = FourCC("APPL");
inline constexpr XMP_Uns32 kChunk_NAME = FourCC("NAME");
inline constexpr XMP_Uns32 kChunk_AUTH = FourCC("AUTH");
inline constexpr XMP_Uns32 kChunk_CPR = FourCC("(c) ");
inline constexpr XMP_Uns32 kChunk_ANNO = FourCC("ANNO");
inline constexpr XMP_Uns32 kType_AIFF = FourCC("AIFF");
inline constexpr XMP_Uns32 kType_AIFC = FourCC("AIFC");
inline constexpr XMP_Uns32 kType_XMP = FourCC("XMP ");
inline constexpr XMP_Uns32 kType_FREE = FourCC("FREE");

class AIFFBehavior : public IChunkBehavior {
 public:
  XMP_Uns64 resolveChunkSize(XMP_Uns64 size, const ChunkIdentifier& identifier, Chunk& tree,
                             XMP_IO* stream) override;
  XMP_Uns64 getMaxChunkSize() const override { return 0x80000000; }
  bool acceptsTopLevel(const ChunkIdentifier& identifier, XMP_Uns32 index) override;
  void arrangeForWrite(Chunk& tree) override;
  void insertIntoTree(Chunk& tree, std::unique_ptr<Chunk> chunk) override;
  std::unique_ptr<Chunk> removeFromTree(Chunk& tree, Chunk& chunk) override;
  std::unique_ptr<Chunk> makeFreeChunk(XMP_Uns64 totalSize) const override;
  bool isFREEChunk(const Chunk& chunk) const override;
  XMP_Uns64 minFreeChunkSize() const override { return 10; }

 private:
  Chunk& formChunk(Chunk& tree) const;
};

}  // namespace IFF_RIFF
