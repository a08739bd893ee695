/*
 * Builds resource sections byte by byte, loads them into a TVRS_MemoryReader or TVRS_FileWriter,
 * and compares the blocks found or the section saved with the expected bytes. Block and Join
 * produce both the input and the expected output, while DataOf and Saved turn results into hex so
 * that a failure can be read. The way a writer is loaded decides how it can be saved: after
 * LoadBuffer it refuses SaveToFile, and after LoadFile it refuses SaveToBuffer. Each test makes
 * its own managers, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/TVRS_Support.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using pryv_test::hex;
using xmp_test::Outcome;

// One block in its serialised form: "8BIM" (or another type), id, Pascal name padded to even,
// length, data padded to even.
Bytes Block(std::uint16_t id, const std::string& name, const Bytes& data,
            const char* type = "8BIM") {
  // Takes exactly four characters and drops the terminating NUL, so type must be at least that
  // long.
  Bytes out(type, type + 4);
  out.push_back(static_cast<std::uint8_t>(id >> 8));
  out.push_back(static_cast<std::uint8_t>(id));
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  // The length byte counts towards the padding, so it is a name of even size that needs the extra
  // byte: "ab" becomes 02 61 62 00, and an empty name two zeros.
  if (name.size() % 2 == 0) out.push_back(0);
  // The stored length is that of the data alone, without the pad byte added below.
  const auto length = static_cast<std::uint32_t>(data.size());
  // Writes the length with its highest byte first, so 5 becomes 00 00 00 05.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(length >> shift));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2 != 0) out.push_back(0);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Tells three states apart: no such block, a block that is known but whose data was not loaded
// (null dataPtr), and loaded data as hex.
std::string DataOf(const TVRS_Manager& tvrs, std::uint16_t id) {
  TVRS_BlockRecord info;
  if (!tvrs.FindBlock(id, &info)) return "absent";
  if (info.dataPtr == nullptr) return "in file";
  return hex({static_cast<const std::uint8_t*>(info.dataPtr), info.dataLen});
}

std::string Saved(TVRS_Manager& tvrs) {
  const void* data = nullptr;
  const XMP_Uns32 length = tvrs.SaveToBuffer(&data);
  return hex({static_cast<const std::uint8_t*>(data), length});
}

TEST(TVRSTest, ParsingKeepsTheFirstNonEmptyBlockAndStopsAtDamage) {
  struct Case {
    const char* what;
    Bytes section;
    std::uint16_t id;
    const char* data;  // hex, "absent" or "in file"
  };
  // In the damaged section the second block claims 9 bytes but only 1 follows, so block 2 is
  // absent while block 1 before it is kept. The header cut short ends after the first of its 4
  // length bytes.
  const Case kCases[] = {
      {"an empty first 1028 gives way to a later one",
       Join({Block(1028, "", {}), Block(1028, "", {0x1C, 0x02})}), 1028, "1C02"},
      {"a non-empty first 1028 stays", Join({Block(1028, "", {1}), Block(1028, "", {2})}), 1028,
       "01"},
      {"names of odd and even length", Join({Block(1, "abc", {7}), Block(2, "ab", {8})}), 2, "08"},
      {"blocks of another type are not indexed", Block(1035, "", {9}, "MeSa"), 1035, "absent"},
      {"a length past the end stops the walk",
       Join({Block(1, "", {1}), Bytes{'8', 'B', 'I', 'M', 0, 2, 0, 0, 0, 0, 0, 9, 1}}), 2,
       "absent"},
      {"what was read before the damage stays",
       Join({Block(1, "", {1}), Bytes{'8', 'B', 'I', 'M', 0, 2, 0, 0, 0, 0, 0, 9, 1}}), 1, "01"},
      {"a header cut short", Bytes{'8', 'B', 'I', 'M', 0, 1, 0, 0, 0}, 1, "absent"},
  };
  for (const Case& c : kCases) {
    TVRS_MemoryReader reader;
    TVRS_FileWriter writer;
    // Reader and writer must agree on every case. The section belongs to kCases and outlives both,
    // so it makes no difference if a manager keeps pointing into it.
    reader.LoadBuffer(c.section.data(), static_cast<XMP_Uns32>(c.section.size()), true);
    writer.LoadBuffer(c.section.data(), static_cast<XMP_Uns32>(c.section.size()), false);
    EXPECT_EQ(DataOf(reader, c.id), c.data) << c.what;
    EXPECT_EQ(DataOf(writer, c.id), c.data) << c.what;
  }
}

TEST(TVRSTest, EditsAndTheirFlags) {
  const Bytes digest(16, 0xAB);
  const Bytes section =
      Join({Block(1060, "", {'x'}), Block(1061, "", digest), Block(1028, "", {1})});
  struct Case {
    const char* what;
    void (*edit)(TVRS_FileWriter&);
    // Any real change sets this flag. The next one is set as well unless the change touches only
    // block 1060, which holds the XMP.
    bool edits;
    bool nonXMPEdits;
  };
  const Case kCases[] = {
      {"putting the same digest again changes nothing",
       [](TVRS_FileWriter& w) { w.PutBlock(1061, Bytes(16, 0xAB).data(), 16); }, false, false},
      {"a new digest is a non-XMP edit",
       [](TVRS_FileWriter& w) { w.PutBlock(1061, Bytes(16, 0xCD).data(), 16); }, true, true},
      {"a changed XMP block is an XMP edit", [](TVRS_FileWriter& w) { w.PutBlock(1060, "y", 1); },
       true, false},
      {"removing the XMP block", [](TVRS_FileWriter& w) { w.RemoveBlock(1060); }, true, false},
      {"removing the IPTC block", [](TVRS_FileWriter& w) { w.RemoveBlock(1028); }, true, true},
      {"removing a block that is not there", [](TVRS_FileWriter& w) { w.RemoveBlock(1034); }, false,
       false},
  };
  for (const Case& c : kCases) {
    // A new writer for each case, because the flags would otherwise carry over from the edit
    // before.
    TVRS_FileWriter writer;
    writer.LoadBuffer(section.data(), static_cast<XMP_Uns32>(section.size()), true);
    c.edit(writer);
    EXPECT_EQ(writer.HasEdits(), c.edits) << c.what;
    EXPECT_EQ(writer.HasNonXMPEdits(), c.nonXMPEdits) << c.what;
  }

  // With no old digest to compare against, the put counts as a change even though nothing was
  // loaded.
  TVRS_FileWriter fresh;
  fresh.PutBlock(1061, digest.data(), 16);
  EXPECT_TRUE(fresh.HasNonXMPEdits()) << "a digest put into a writer that had none";
}

TEST(TVRSTest, SavingWritesBlocksInIdOrderThenTheOthers) {
  // The blocks are deliberately out of order, with one of another type in the middle. Saving must
  // sort the 8BIM blocks by id, slot in the new 1034, and move the "MeSa" block to the end despite
  // its low id.
  const Bytes section = Join({Block(1035, "ab", {'u', 'r', 'l', '!', '?'}),
                              Block(7, "", {}, "MeSa"), Block(1028, "abc", {1, 2})});
  TVRS_FileWriter writer;
  writer.LoadBuffer(section.data(), static_cast<XMP_Uns32>(section.size()), true);
  writer.PutBlock(1034, "\x01", 1);
  const std::string expected =
      hex(Join({Block(1028, "abc", {1, 2}), Block(1034, "", {1}),
                Block(1035, "ab", {'u', 'r', 'l', '!', '?'}), Block(7, "", {}, "MeSa")}));
  EXPECT_EQ(Saved(writer), expected);
  // Has to come after the save above, which is what clears the flag set by PutBlock.
  EXPECT_FALSE(writer.HasEdits()) << "the saved section is the loaded one now";
  // An odd length keeps its value; the pad byte is not counted.
  EXPECT_NE(expected.find("0000000575726C213F00"), std::string::npos);

  TVRS_MemoryReader reader;
  EXPECT_EQ(Outcome([&] { reader.PutBlock(1, "a", 1); }), "9 Not appropriate for TVRS_Reader");
  // The null arguments are never used, as the writer was loaded from memory and the call is
  // refused first.
  EXPECT_EQ(Outcome([&] { writer.SaveToFile(nullptr, nullptr, nullptr, nullptr, nullptr); }),
            "7 Not file based");
  const Bytes huge(100 * 1024 * 1024 + 1);
  EXPECT_EQ(
      Outcome([&] { reader.LoadBuffer(huge.data(), static_cast<XMP_Uns32>(huge.size()), true); }),
      "209 Outrageous length for memory-based TVRS");
}

// A file-parsed writer leaves large resources in the file and copies them across when it
// writes the section again.
TEST(TVRSTest, FileSectionsCopyUnloadedResourcesFromTheSource) {
  // Over 3 MiB, so that LoadFile leaves it in the file, and of odd size, so that the copy also has
  // to write a pad byte.
  Bytes thumbnail(3 * 1024 * 1024 + 1);
  // Neighbouring bytes differ by 7 modulo 256, so a copy that starts at the wrong place or slips
  // by a few bytes does not match.
  for (size_t i = 0; i < thumbnail.size(); ++i) thumbnail[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes section =
      Join({Block(1036, "", thumbnail), Block(1028, "", {0x1C, 2, 0}), Block(9, "", {5}, "AgHg")});
  const Bytes prefix = {'P', 'R', 'E', 'F'};

  pryv_test::TempDir dir;
  const auto sourcePath = dir / "source.bin";
  const auto destPath = dir / "dest.bin";
  pryv_test::write_bytes(sourcePath, std::string(prefix.begin(), prefix.end()) +
                                         std::string(section.begin(), section.end()));
  pryv_test::write_bytes(destPath, "");
  auto source = New_XMPFiles_IO(sourcePath.c_str(), true);
  auto dest = New_XMPFiles_IO(destPath.c_str(), false);

  TVRS_FileWriter writer;
  // LoadFile reads from the current position, so the 4 bytes of prefix must be skipped first.
  source->Seek(4, kXMP_SeekFromStart);
  writer.LoadFile(source.get(), static_cast<XMP_Uns32>(section.size()));
  EXPECT_EQ(DataOf(writer, 1036), "in file");
  EXPECT_EQ(DataOf(writer, 1028), "1C0200");
  // The temporary is gone after this statement, so the later save works only because PutBlock
  // keeps its own copy.
  writer.PutBlock(1061, Bytes(16, 1).data(), 16);
  EXPECT_EQ(Outcome([&] { writer.SaveToBuffer(nullptr); }), "7 Not memory based");

  // The source must still be open here, since block 1036 is read from it during the save. The
  // returned length leaves out the 4-byte length field written in front of the section.
  const XMP_Uns32 length = writer.SaveToFile(source.get(), dest.get(), nullptr, nullptr, nullptr);
  const Bytes expected = Join({Block(1028, "", {0x1C, 2, 0}), Block(1036, "", thumbnail),
                               Block(1061, "", Bytes(16, 1)), Block(9, "", {5}, "AgHg")});
  // Closes the file before it is read back through its path.
  dest.reset();
  const std::string written = pryv_test::read_text(destPath);
  // These two checks stop the test on a wrong size, so the reads through out below stay within the
  // string.
  ASSERT_EQ(length, expected.size());
  ASSERT_EQ(written.size(), 4 + expected.size());
  const auto* out = reinterpret_cast<const std::uint8_t*>(written.data());
  EXPECT_EQ(XMP_Uns32{out[0]} << 24 | XMP_Uns32{out[1]} << 16 | XMP_Uns32{out[2]} << 8 | out[3],
            length)
      << "the section length leads";
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out + 4));
}

}  // namespace
