// The legacy RIFF chunk tree of AVI files: the class each chunk is read into, junk merged and
// dropped, malformed trees refused, and the sizing pass that gives and takes room through junk
// chunks or moves a chunk that changed size, as the layouts of updated files show.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FileHandlers/RIFF_Handler.hpp"
#include "XMPFiles/FormatSupport/RIFF.hpp"
#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "memory_io.hpp"
#include "riff_test_support.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/EndianUtils.hpp"

namespace {

using namespace riff_test;
using namespace xmp_test;

class RIFFTreeTest : public FilesTest {};

// The packet has to come out the same on each call, since the tree test compares the packet it
// read with a fresh one. The padding changes the size of the chunk but not the property.
std::string Packet(XMP_StringLen padding = 2048) {
  TXMPMeta meta;
  meta.WriteProperty(kXMP_NS_XMP, "Label", "tree");
  std::string packet;
  meta.SerializePacket(&packet, kXMP_UseCompactFormat, padding);
  if (packet.size() % 2 != 0) packet += ' ';
  return packet;
}

std::string IdText(XMP_Uns32 id) {
  // Five zeroed bytes leave a terminator behind the four of the id. Writing the id big-endian
  // gives its characters in the order they have in the file.
  char text[5] = {};
  PutUns32BE(id, text);
  return text;
}

// The tree as kind letters and ids: P plain, C container, X XMP, V value, J junk (with its size).
std::string Describe(const RIFF::Chunk& chunk) {
  // The letters are picked by the numeric value of chunkType, so their order must follow the
  // enumerators. A new kind of chunk needs a letter at its own position.
  static const char kKinds[] = "PCXVJ";
  std::string out = std::string(1, kKinds[chunk.chunkType]) + ":" + IdText(chunk.id);
  if (chunk.chunkType == RIFF::chunk_JUNK) out += "(" + std::to_string(chunk.oldSize) + ")";
  if (chunk.chunkType == RIFF::chunk_CONTAINER) {
    // The cast is valid because chunkType was tested first. Only containers have children, and the
    // recursion ends at the other kinds.
    const auto& container = static_cast<const RIFF::ContainerChunk&>(chunk);
    out += ":" + IdText(container.containerType) + "[";
    for (size_t i = 0; i < container.children.size(); ++i) {
      out += (i == 0 ? "" : " ") + Describe(*container.children[i]);
    }
    out += "]";
  }
  return out;
}

// Opens the bytes with the AVI handler, past its format check.
std::string OpenOutcome(MemoryIO* file, XMP_OptionBits flags, XMPFiles* files) {
  // A thrown error comes back as text, its number followed by the message, and success as "". The
  // XMPFiles object belongs to the caller, which can look at the handler's tree afterwards.
  return Outcome([&] {
    files->OpenWithHandler(HandlerTable::Get().LookupRecord(kXMP_AVIFile), file, nullptr, flags);
  });
}

const std::string kIDIT = Chunk("IDIT", std::string("Mon Mar 14 10:31:24 2011\n\0", 26));

TEST_F(RIFFTreeTest, ChunksAreReadIntoTheClassTheirIdAndPlaceAskFor) {
  // The file puts chunks of the same id in different roles. A DISP chunk of type 1 is read as a
  // value and one of type 8 stays plain. The lists hdrl, INFO and Tdat are opened up, while odml
  // and movi are kept as plain LIST chunks.
  const std::string file = Riff(
      "AVI ", Header(kIDIT) + List("INFO", Item("INAM", "Take 1") + Junk(20) + Item("ICMT", "n")) +
                  Junk(16) + Junk(24) + Chunk("DISP", Le32(1) + "Title") +
                  Chunk("DISP", Le32(8) + "bitmap") + Chunk("Cr8r", std::string(84, '\0')) +
                  Chunk("ZqbK", std::string(282, '\0')) + Chunk("bext", "b") +
                  List("Tdat", Item("tc_O", "00:00:01:00")) + List("odml", Chunk("dmlh", "d")) +
                  Chunk("_PMX", Packet()) + Media());
  MemoryIO io(file);
  XMPFiles files;
  ASSERT_EQ(OpenOutcome(&io, kXMPFiles_OpenForRead, &files), "");
  auto* handler = static_cast<RIFF_MetaHandler*>(files.handler.get());
  ASSERT_EQ(handler->riffChunks.size(), 1u);
  // The junk of 16 and 24 bytes has become a single chunk of 40. The junk between INAM and ICMT is
  // missing because junk inside the INFO list is dropped.
  EXPECT_EQ(Describe(*handler->riffChunks[0]),
            "C:RIFF:AVI [C:LIST:hdrl[P:avih V:IDIT] C:LIST:INFO[V:INAM V:ICMT] J:JUNK(40) "
            "V:DISP P:DISP V:Cr8r V:ZqbK V:bext C:LIST:Tdat[V:tc_O] P:LIST X:_PMX P:LIST "
            "P:idx1]");
  EXPECT_EQ(handler->listInfoChunk->containerType, RIFF::kType_INFO);
  EXPECT_EQ(handler->listTdatChunk->containerType, RIFF::kType_Tdat);
  EXPECT_EQ(handler->listHdlrChunk->containerType, RIFF::kType_hdrl);
  // Sizes in the tree include the chunk header: 8 + 26 = 34.
  EXPECT_EQ(handler->iditChunk->oldSize, 34);
  // The type and the text make nine bytes, and the value that was read holds a tenth, a zero at
  // the end.
  EXPECT_EQ(handler->dispChunk->oldValue, Le32(1) + "Title" + std::string(1, '\0'));
  EXPECT_NE(handler->cr8rChunk, nullptr);
  EXPECT_NE(handler->prmlChunk, nullptr);
  EXPECT_NE(handler->bextChunk, nullptr);
  EXPECT_EQ(handler->xmpPacket, Packet());
  // The offset points to the packet itself, behind the 8-byte header of its chunk, and counts from
  // the start of the file.
  EXPECT_EQ(handler->packetInfo.offset, static_cast<XMP_Int64>(file.find(Packet())));
  EXPECT_TRUE(handler->containsXMP);
}

TEST_F(RIFFTreeTest, MalformedTreesAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    XMP_OptionBits flags;
    std::string outcome;
  };
  const std::string valid = Riff("AVI ", Header() + Media());
  // The INAM header claims 100 bytes where six follow, so the item reaches past the end of its
  // list.
  const std::string longItem = Chunk("LIST", "INFO" + std::string("INAM") + Le32(100) + "shorts");
  // The list size 13 is 4 for INFO, 8 for the item header and 1 for the letter. The pad byte that
  // follows is not counted, so a reader that skips it lands one byte behind the end of the list.
  const std::string oddList = "LIST" + Le32(13) + "INFO" + "INAM" + Le32(1) + "A" + '\0';
  std::string longRiff = valid;
  // The size field claims 100 bytes more than the file has, while the chunks inside stay valid.
  longRiff.replace(4, 4, Le32(ReadLe32(valid, 4) + 100));
  const XMP_OptionBits kRead = kXMPFiles_OpenForRead;
  const XMP_OptionBits kUpdate = OpenForUpdate;
  // Sizes that are too large are accepted for reading and refused for updating, unless damage is
  // tolerated. The structural errors fail even for reading. Trailing bytes are judged by their
  // amount: 100 pass even for an update, and 1 MiB fails even for a read.
  const Case kCases[] = {
      {"no RIFF chunk", Chunk("JUNK", "xxxx") + valid, kRead,
       "108 kXMPErr_BadFileFormat \"expected RIFF chunk not found\": peek == kChunk_RIFF"},
      {"a RIFF chunk inside", Riff("AVI ", Riff("AVIX", "")), kRead,
       "108 kXMPErr_BadFileFormat \"unexpected RIFF chunk below top-level\": peek != "
       "kChunk_RIFF"},
      {"an item past its list, read", Riff("AVI ", longItem), kRead, ""},
      {"an item past its list, update", Riff("AVI ", longItem), kUpdate, "108 Bad RIFF chunk size"},
      {"the file shorter than its chunk, read", longRiff, kRead, ""},
      {"the file shorter than its chunk, update", longRiff, kUpdate, "108 Bad RIFF chunk size"},
      {"the file shorter than its chunk, damage tolerated", longRiff,
       kUpdate | kXMPFiles_TolerateDamage, ""},
      {"a pad byte outside its list", Riff("AVI ", oddList), kRead,
       "108 kXMPErr_BadFileFormat \"subchunks exceed outer chunk size\": file->Offset() == "
       "endOfChunk"},
      {"a header cut short", Chunk("RIFF", "AVI " + std::string("avih\x10", 5)), kRead,
       "7 MemoryIO::Read, not enough data"},
      {"100 bytes behind the last chunk", valid + std::string(100, '\x7F'), kUpdate, ""},
      {"1 MiB behind the last chunk", valid + std::string(0x100000, '\0'), kRead,
       "108 Excessive garbage at end of file"},
  };
  for (const Case& c : kCases) {
    MemoryIO io(c.bytes);
    XMPFiles files;
    EXPECT_EQ(OpenOutcome(&io, c.flags, &files), c.outcome) << c.name;
  }
}

struct Relocation {
  const char* name;
  std::string before;  // the chunks of the main RIFF chunk, around "INFO"
  std::string title;   // the new dc:title; empty removes it
  std::string after;   // the layout of the updated file, packet sizes left out
};

// Lays the file out with its LIST:INFO in place of the word INFO in the plan.
std::string WithInfo(const std::string& plan, const std::string& info) {
  std::string out = plan;
  // The plan must contain the word INFO, because replace throws when find gives npos. The first
  // occurrence is taken, so the chunks ahead of it must not contain the word.
  out.replace(out.find("INFO"), 4, info);
  return out;
}

// The layout with the sizes that follow the packet's length, of every _PMX chunk and of the
// top-level chunks, replaced by "P".
std::string WithoutPacketSize(std::string layout) {
  for (const char* marker : {"_PMX(", "RIFF:AVI (", "RIFF:AVIX("}) {
    const size_t length = std::string(marker).size();
    // The marker itself stays in the text, so the search must go on behind it or it would find the
    // same place forever. "_PMX(2300)" becomes "_PMX(P)", and the sizes of the other chunks remain
    // exact.
    for (size_t at = layout.find(marker); at != std::string::npos; at = layout.find(marker, at)) {
      layout.replace(at + length, layout.find(')', at) - at - length, "P");
      at += length;
    }
  }
  return layout;
}

TEST_F(RIFFTreeTest, ChunksThatChangeSizeTakeOrGiveRoomThroughJunk) {
  const std::string nine = "123456789";
  const std::string media = Media();
  const std::string pmx = Chunk("_PMX", Packet());
  const std::string head = Header();
  // A chunk needs 8 bytes for its header, so a gap of 20 can become junk but a gap of 4 cannot. In
  // the third case the list shrinks from 34 to 30 bytes, moves into the 30 bytes of junk ahead of
  // it and leaves 34 bytes of junk behind. Without such junk it moves to the end of the file.
  const Relocation kCases[] = {
      {"grows by 6 into the 100-byte junk behind it", head + "INFO" + Junk(100) + media + pmx,
       nine + "abcdef",
       "RIFF:AVI (P)[LIST:hdrl(76)[avih(64)] LIST:INFO(36)[INAM(24)] JUNK(94) LIST:movi(48) "
       "idx1(40) _PMX(P)]"},
      {"shrinks by 20: junk follows it", head + "INFO" + media + pmx, nine,
       "RIFF:AVI (P)[LIST:hdrl(76)[avih(64)] LIST:INFO(30)[INAM(18)] JUNK(20) LIST:movi(48) "
       "idx1(40) _PMX(P)]"},
      {"shrinks by 4 into junk of its new size", head + Junk(30) + "INFO" + media + pmx,
       "123456789",
       "RIFF:AVI (P)[LIST:hdrl(76)[avih(64)] LIST:INFO(30)[INAM(18)] JUNK(34) LIST:movi(48) "
       "idx1(40) _PMX(P)]"},
      {"shrinks by 4 and moves to the end", head + "INFO" + media + pmx, nine,
       "RIFF:AVI (P)[LIST:hdrl(76)[avih(64)] JUNK(34) LIST:movi(48) idx1(40) _PMX(P) "
       "LIST:INFO(30)[INAM(18)]]"},
      {"loses its last item and becomes junk", head + "INFO" + media + pmx, "",
       "RIFF:AVI (P)[LIST:hdrl(76)[avih(64)] JUNK(26) LIST:movi(48) idx1(40) _PMX(P)]"},
      {"keeps its size, drops its junk", head + "INFO" + media + pmx, "keeps",
       "RIFF:AVI (P)[LIST:hdrl(76)[avih(64)] LIST:INFO(26)[INAM(14)] JUNK(20) LIST:movi(48) "
       "idx1(40) _PMX(P)]"},
  };
  // The old INAM texts: the size change each case names.
  const std::string kOld[] = {
      nine, nine + std::string(20, 'x'), "1234567890123", "1234567890123", "gone", "keeps"};
  // The old texts are matched to the cases by index, so a new case needs an entry at the same
  // place in both arrays. The old title "gone", for example, makes an INAM of 14 and a list of 26
  // bytes, the size of the junk expected there.
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Relocation& c = kCases[i];
    std::string inside = Item("INAM", kOld[i]);
    // The name of the case decides whether its list gets junk inside, so renaming that case
    // changes what it tests. Here the list shrinks from 46 to 26 bytes although the item keeps its
    // size.
    if (std::string(c.name).find("drops its junk") != std::string::npos) inside += Junk(20);
    MemoryIO io(Riff("AVI ", WithInfo(c.before, List("INFO", inside))));
    const size_t mediaAt = io.bytes.find(media);
    ASSERT_EQ(UpdateXMPIn(&io, kXMP_AVIFile,
                          [&](TXMPMeta& meta) {
                            // INAM is the one item of the list, so removing the title empties the
                            // list and its whole space turns into junk.
                            if (c.title.empty()) {
                              meta.RemoveProperty(kXMP_NS_DC, "title");
                            } else {
                              meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default",
                                                      c.title);
                            }
                          }),
              "")
        << c.name;
    EXPECT_EQ(WithoutPacketSize(LayoutOf(io.bytes)), c.after) << c.name;
    // The size field counts what follows the first 8 bytes. The file is one top-level chunk, so
    // size plus 8 must be the file's length even after a chunk has moved to the end.
    EXPECT_EQ(ReadLe32(io.bytes, 4) + 8, io.bytes.size()) << c.name;
    EXPECT_EQ(io.bytes.find(media), mediaAt) << c.name;  // the media never moves
  }
}

TEST_F(RIFFTreeTest, ANewInfoListThatFindsNoRoomInAFileWithFurtherChunksIsDropped) {
  // The first RIFF chunk is followed directly by a second, so it has no junk to use and cannot
  // grow at its end. A new INFO list belongs in the first chunk and finds no place there.
  MemoryIO io(Riff("AVI ", Header() + Media()) + Riff("AVIX", List("movi", Chunk("00dc", "f"))));
  // The update still succeeds: the title is missing from the legacy items, but the XMP packet is
  // written.
  ASSERT_EQ(UpdateXMPIn(&io, kXMP_AVIFile,
                        [](TXMPMeta& meta) {
                          meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", "Lost");
                        }),
            "");
  // The first chunk is 12 + 76 + 48 + 40 = 176 bytes, the same as before the update. The packet
  // went into the last RIFF chunk, behind its media.
  EXPECT_EQ(LayoutOf(io.bytes.substr(0, 176)),
            "RIFF:AVI (176)[LIST:hdrl(76)[avih(64)] LIST:movi(48) idx1(40)]");
  const std::string extension = WithoutPacketSize(LayoutOf(io.bytes.substr(176)));
  EXPECT_TRUE(extension.starts_with("RIFF:AVIX(")) << extension;
  EXPECT_TRUE(extension.ends_with(")[LIST:movi(22) _PMX(P)]")) << extension;
}

TEST_F(RIFFTreeTest, TheTreeDescribesItself) {
  MemoryIO io(Riff("AVI ", Header() + Junk(10)));
  XMPFiles files;
  ASSERT_EQ(OpenOutcome(&io, kXMPFiles_OpenForRead, &files), "");
  auto* handler = static_cast<RIFF_MetaHandler*>(files.handler.get());
  // Each offset counts from the start of the enclosing chunk and oldPos from the start of the
  // file, so avih shows 0x0C and 0x18. The sizes include headers: 12 + 76 + 10 = 98, which is
  // 0x62. Nothing has been changed, so the new sizes equal the old ones.
  EXPECT_EQ(handler->riffChunks[0]->toString(0),
            "RIFF:AVI , oldSize: 0x      62, newSize: 0x00000062, oldPos: 0x00000000\n"
            "    offset 0x0000000C:LIST:hdrl, oldSize: 0x      4C, newSize: 0x0000004C, oldPos: "
            "0x0000000C\n"
            "        offset 0x0000000C:avih -- oldSize: 0x00000040,  newSize: 0x00000040,  "
            "oldPos: 0x00000018\n"
            "    offset 0x00000058:JUNK -- oldSize: 0x0000000A,  newSize: 0x0000000A,  oldPos: "
            "0x00000058\n");
}

}  // namespace
