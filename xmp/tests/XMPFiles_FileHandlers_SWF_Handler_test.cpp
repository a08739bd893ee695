// The SWF handler: which files it takes, the packet of the Metadata tag in plain and compressed
// files whatever their length fields say, updates that put FileAttributes first and the Metadata
// tag right behind it (read back by exiftool as a black-box peer), and updates that cannot be
// made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/SWF_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "memory_io.hpp"
#include "swf_test_support.hpp"
#include "xmp_files_support.hpp"

namespace {

using namespace xmp_test;

class SWFHandlerTest : public FilesTest {};

const std::string kShowFrame = SwfTag(1, "");
const std::string kEnd = SwfTag(0, "");
const std::string kBackground = SwfTag(9, "\x10\x20\x30");
const std::string kAttributes = SwfTag(69, std::string("\x08\x00\x00\x00", 4));

std::string Packet(const char* label) {
  TXMPMeta meta;
  meta.WriteProperty(kXMP_NS_XMP, "Label", label);
  std::string packet;
  meta.SerializePacket(&packet, kXMP_OmitPacketWrapper | kXMP_OmitXMPMetaElement, 0);
  return packet;
}

std::string Label(const std::string& packet) {
  TXMPMeta meta(packet.data(), static_cast<XMP_StringLen>(packet.size()));
  std::string value;
  meta.ReadProperty(kXMP_NS_XMP, "Label", &value, nullptr);
  return value;
}

TEST_F(SWFHandlerTest, PlainAndCompressedFilesAreTakenAndReadByTheirRealLength) {
  struct Check {
    const char* name;
    std::string bytes;
    bool taken;
  };
  const Check kChecks[] = {
      {"seven bytes", "FWS\x0A\x07\x00\x00", false},
      {"an LZMA-compressed file", "ZWS\x0D" + Le32(100) + kSwfMovieHeader, false},
      {"plain", Swf(kEnd), true},
      {"compressed", CompressedSwf(Swf(kEnd)), true},
  };
  for (const Check& c : kChecks) {
    MemoryIO file(c.bytes);
    EXPECT_EQ(SWF_CheckFormat(kXMP_SWFFile, "", &file, nullptr), c.taken) << c.name;
  }

  const std::string packet = Packet("read");
  const std::string tags = kAttributes + kBackground + SwfTag(77, packet, true) + kShowFrame + kEnd;
  struct Case {
    const char* name;
    std::string bytes;
    std::string packet;
  };
  const Case kCases[] = {
      {"no Metadata tag", Swf(kAttributes + kShowFrame + kEnd), ""},
      {"plain", Swf(tags), packet},
      {"a short Metadata tag", Swf(SwfTag(77, "<x/>") + kEnd), "<x/>"},
      {"compressed", CompressedSwf(Swf(tags)), packet},
      {"plain, a wrong length field", Swf(tags, 7), packet},
      {"compressed, a wrong length field", CompressedSwf(Swf(tags, 0xFFFFFFF0)), packet},
      {"a tag past the end before the Metadata tag", Swf(SwfTag(9, "xyz") + "\x7F\x02", 0), ""},
      {"a tag past the end behind it", Swf(SwfTag(77, "<x/>") + "\x7F\x02"), "<x/>"},
      {"only the header prefix", "FWS\x0A" + Le32(8), ""},
  };
  for (const Case& c : kCases) {
    MemoryIO file(c.bytes);
    XMPFiles files;
    ASSERT_TRUE(files.Open(&file, nullptr, kXMP_UnknownFile, kXMPFiles_OpenForRead)) << c.name;
    EXPECT_EQ(files.format, kXMP_SWFFile) << c.name;
    XMP_StringPtr text = nullptr;
    XMP_StringLen length = 0;
    PacketDescriptor info;
    std::string found;
    if (files.GetXMP(nullptr, &text, &length, &info)) found.assign(text, length);
    EXPECT_EQ(found, c.packet) << c.name;
    if (!found.empty()) {
      EXPECT_EQ(info.offset, static_cast<XMP_Int64>(ExpandedSwf(c.bytes).find(found))) << c.name;
    }
  }
}

TEST_F(SWFHandlerTest, AnUpdatePutsFileAttributesFirstAndTheMetadataTagBehindIt) {
  const std::string old = SwfTag(77, Packet("old"), true);
  struct Case {
    const char* name;
    std::string tags;
    const char* after;  // the tags of the updated file
    bool compressed = false;
    XMP_OptionBits closeFlags = 0;
  };
  const Case kCases[] = {
      {"no FileAttributes, no Metadata", kBackground + kShowFrame + kEnd, "FA(10) ML 9 1 0"},
      {"FileAttributes behind other tags", kBackground + kAttributes + kShowFrame + kEnd,
       "FA(18) ML 9 1 0"},
      {"Metadata before FileAttributes", kBackground + old + kAttributes + kShowFrame + kEnd,
       "FA(18) ML 9 1 0"},
      {"a short Metadata tag", kAttributes + SwfTag(77, "<x/>") + kShowFrame + kEnd,
       "FA(18) ML 1 0"},
      {"FileAttributes without content", kBackground + SwfTag(69, "") + kEnd, "FA() ML 9 0"},
      {"compressed", kBackground + kAttributes + old + kShowFrame + kEnd, "FA(18) ML 9 1 0", true},
      {"compressed, safe update", kBackground + kShowFrame + kEnd, "FA(10) ML 9 1 0", true,
       kXMPFiles_SafeUpdate},
  };
  std::vector<std::string> peerFiles;  // read back by exiftool at the end, in one run
  std::string peerLabels;
  for (const Case& c : kCases) {
    const std::string plain = Swf(c.tags, 3);  // a wrong length field, corrected by the update
    const auto path = WriteFile(dir / (std::string(c.name) + ".swf"),
                                c.compressed ? CompressedSwf(plain) : plain);
    const auto edit = [](TXMPMeta& meta) {
      meta.WriteProperty(kXMP_NS_XMP, "Label", "a new and rather longer label");
    };
    ASSERT_EQ(UpdateXMPAt(path, edit, c.closeFlags), "") << c.name;
    const std::string written = pryv_test::read_text(path);
    EXPECT_EQ(written.substr(0, 3), c.compressed ? "CWS" : "FWS") << c.name;
    const std::string expanded = ExpandedSwf(written);
    EXPECT_EQ(ReadLe32(expanded, 4), expanded.size()) << c.name;
    std::string packet;
    EXPECT_EQ(SwfTagsOf(expanded, &packet), c.after) << c.name;
    EXPECT_EQ(packet.substr(0, 8), "<rdf:RDF") << c.name;
    EXPECT_EQ(packet.find('\n'), std::string::npos) << c.name;
    EXPECT_EQ(Label(packet), "a new and rather longer label") << c.name;
    // exiftool reads the Metadata tag only where FileAttributes announces it.
    if (std::string(c.after).starts_with("FA(1")) {
      peerFiles.push_back(path.string());
      peerLabels += "a new and rather longer label\n";
    }
  }
  if (!ExiftoolAvailable()) GTEST_SKIP() << "exiftool missing";
  EXPECT_EQ(LabelsReadByExiftool(peerFiles), peerLabels);
}

// A packet-only client adds no FileAttributes tag to a file without one: readers find a Metadata
// tag that comes first without it. One that is there still goes first and announces the Metadata
// tag behind it, or readers pass the packet by.
TEST_F(SWFHandlerTest, APacketOnlyUpdateAddsNoFileAttributes) {
  const std::string old = SwfTag(77, Packet("old"), true);
  struct Case {
    const char* name;
    std::string tags;
    const char* after;  // the tags of the updated file
  };
  const Case kCases[] = {
      {"no FileAttributes, no Metadata", kBackground + kShowFrame + kEnd, "ML 9 1 0"},
      {"no FileAttributes, Metadata later", kBackground + old + kShowFrame + kEnd, "ML 9 1 0"},
      {"FileAttributes first", kAttributes + kBackground + kShowFrame + kEnd, "FA(18) ML 9 1 0"},
      {"FileAttributes behind other tags", kBackground + kAttributes + kShowFrame + kEnd,
       "FA(18) ML 9 1 0"},
  };
  std::vector<std::string> peerFiles;
  std::string peerAddresses;
  for (const Case& c : kCases) {
    const auto path = WriteFile(dir / (std::string(c.name) + ".swf"), Swf(c.tags));
    ASSERT_EQ(AddProvenanceAt(path), "") << c.name;
    const std::string expanded = pryv_test::read_text(path);
    EXPECT_EQ(ReadLe32(expanded, 4), expanded.size()) << c.name;
    EXPECT_EQ(SwfTagsOf(expanded), c.after) << c.name;
    peerFiles.push_back(path.string());
    peerAddresses += std::string(kAddress) + "\n";
  }
  if (!ExiftoolAvailable()) GTEST_SKIP() << "exiftool missing";
  std::string command = "exiftool -q -s3 -XMP-dcterms:Provenance";
  for (const std::string& path : peerFiles) command += " " + Quoted(path);
  EXPECT_EQ(Output(command), peerAddresses);
}

// A compressed file of a quarter of a megabyte that inflates past a quarter of a gigabyte is a
// damaged file, not one to hold in memory, though its length field could say 4 GiB.
TEST_F(SWFHandlerTest, ACompressionBombIsADamagedFile) {
  const unsigned long long kInflated = 257ull << 20;
  const std::string bomb = "CWS\x0A" + Le32(static_cast<std::uint32_t>(kInflated)) +
                           Bomb(kInflated - 8, 15, kSwfMovieHeader + kEnd);
  ASSERT_LT(bomb.size(), 1u << 20);
  MemoryIO file(bomb);
  XMPFiles files;
  EXPECT_TRUE(Outcome([&] {
                files.Open(&file, nullptr, kXMP_UnknownFile, kXMPFiles_OpenForRead);
              }).starts_with("7 XMP_Enforce failed"));
  EXPECT_EQ(files.handler, nullptr);
}

TEST_F(SWFHandlerTest, AnUpdateThatCannotBeMadeLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    std::string bytes;
    int writeBudget;  // write calls that succeed; -1: all
    const char* failure;
  };
  const Case kCases[] = {
      {"a broken tag", Swf(kBackground + "\x7F\x02"), -1, "108 SWF is broken, can't update."},
      {"only the header prefix", "FWS\x0A" + Le32(8), -1, "108 SWF is broken, can't update."},
      {"a write fails", Swf(kBackground + kEnd), 0, "113 MemoryIO::Write, disk full"},
      {"a compressed write fails", CompressedSwf(Swf(kBackground + kEnd)), 1,
       "113 MemoryIO::Write, disk full"},
  };
  for (const Case& c : kCases) {
    int budget = c.writeBudget;
    MemoryIO file(c.bytes, c.writeBudget < 0 ? nullptr : &budget);
    EXPECT_EQ(UpdateXMPIn(&file, kXMP_SWFFile,
                          [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", "new"); }),
              c.failure)
        << c.name;
    EXPECT_EQ(file.bytes, c.bytes) << c.name;
    EXPECT_FALSE(file.HasTemp()) << c.name;
  }
}

}  // namespace
