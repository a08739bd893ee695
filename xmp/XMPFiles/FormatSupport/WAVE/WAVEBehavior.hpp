// The chunk rules of WAVE files and of RF64, their 64-bit form. A WAVE file is one 'RIFF' chunk of
// type 'WAVE' whose sizes are 32-bit; an RF64 file is one 'RF64' chunk of type 'WAVE' whose first
// child 'ds64' holds the real sizes of the chunks whose header says 0xFFFFFFFF. Free space is a
// 'JUNK' or 'JUNQ' chunk.
#pragma once

#include <memory>
#include <vector>

#include "XMPFiles/FormatSupport/IFF/IChunkBehavior.hpp"

namespace IFF_RIFF {

inline constexpr XMP_Uns32 kChunk_RIFF = FourCC("RIFF");
inline constexpr XMP_Uns32 kChunk_RF64 = FourCC("RF64");
inline constexpr XMP_Uns32 kChunk_ds64 = FourCC("ds64");
inline constexpr XMP_Uns32 kChunk_data = FourCC("data");
inline constexpr XMP_Uns32 kChunk_JUNK = FourCC("JUNK");
inline constexpr XMP_Uns32 kChunk_JUNQ = FourCC("JUNQ");
inline constexpr XMP_Uns32 kType_WAVE = FourCC("WAVE");

// The body of a 'ds64' chunk: three sizes, a table of further chunk sizes, and bytes after it.
struct DS64Record {
  struct ChunkSize {
    XMP_Uns64 size;
    XMP_Uns32 id;
  };
  static constexpr XMP_Uns64 kFixedSize = 28;
  static constexpr XMP_Uns64 kEntrySize = 12;

  XMP_Uns64 riffSize = 0;
  XMP_Uns64 dataSize = 0;
  XMP_Uns64 sampleCount = 0;
  XMP_Uns32 tableLength = 0;
  std::vector<ChunkSize> table;
  std::vector<XMP_Uns8> trailing;  // kept as they were
};

class WAVEBehavior : public IChunkBehavior {
 public:
  XMP_Uns64 resolveChunkSize(XMP_Uns64 size, const ChunkIdentifier& identifier, Chunk& tree,
                             XMP_IO* stream) override;
  XMP_Uns64 getMaxChunkSize() const override;
  bool acceptsTopLevel(const ChunkIdentifier& identifier, XMP_Uns32 index) override;
  void arrangeForWrite(Chunk& tree) override;
  void insertIntoTree(Chunk& tree, std::unique_ptr<Chunk> chunk) override;
  std::unique_ptr<Chunk> removeFromTree(Chunk& tree, Chunk& chunk) override;
  std::unique_ptr<Chunk> makeFreeChunk(XMP_Uns64 totalSize) const override;
  bool isFREEChunk(const Chunk& chunk) const override;
  XMP_Uns64 minFreeChunkSize() const override { return 10; }

  // Once an RF64 tree was seen the rules stay those of RF64.
  bool isRF64(const Chunk& tree);
  // The record of the file's 'ds64' chunk, read once and then kept. While parsing, the chunk is
  // read from the stream and becomes the first child of the 'RF64' chunk.
  const DS64Record* readDS64(Chunk& tree, XMP_IO* stream);
  // Carries the sizes of changed chunks into the record.
  void writeDS64Sizes(const Chunk& chunk);
  void updateDS64Chunk(Chunk& tree);

 private:
  // The single top-level chunk; an insert needs it to be of type 'WAVE'.
  Chunk& formChunk(Chunk& tree, bool forInsert) const;
  void writeDS64Size(const Chunk& chunk, bool isRoot);

  bool mIsRF64 = false;
  std::unique_ptr<DS64Record> mDS64Data;
};

}  // namespace IFF_RIFF
