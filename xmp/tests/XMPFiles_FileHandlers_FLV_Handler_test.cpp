// The FLV handler end to end: Flash Video made by ffmpeg takes its XMP, exiftool reads it and
// ffmpeg decodes the same frames; then the format check, the layout of the "onXMPData" tag, the
// choice between an update in place and a rewrite, and malformed files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/FLV_Handler.hpp"
#include "memory_io.hpp"
#include "mpeg4_test_support.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/MD5.hpp"

namespace {

namespace fs = std::filesystem;
using mpeg4_test::Property;
using mpeg4_test::ReadFile;
using xmp_test::kNS;
using xmp_test::MemoryIO;
using xmp_test::Outcome;
using xmp_test::ValueIn;

using xmp_test::kAddress;
using xmp_test::kDcTerms;

class FLVHandlerTest : public xmp_test::ProvenanceFilesTest {
 protected:
  // Uses one fixed name, so in a loop over cases the path names the file of the latest call; read
  // back what an earlier case left before calling it again.
  fs::path Write(const std::string& bytes) { return xmp_test::WriteFile(dir / "movie.flv", bytes); }
};

// Writes the low width bytes, most significant first, and silently drops higher ones: BE(0x0102,
// 3) gives 00 01 02. A width above 8 would shift by 64 bits or more, which is undefined.
std::string BE(std::uint64_t value, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// The cast to an unsigned byte keeps bytes from 0x80 up from being sign-extended into the higher
// bits. There is no bounds check, so at + width must lie within bytes.
std::uint64_t ReadBE(std::string_view bytes, size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// The file header of version 1 and PreviousTagSize0.
const std::string kFileHeader = std::string("FLV\x01\x05", 5) + BE(9, 4) + BE(0, 4);

// Lays out an 11-byte header (type, 3-byte data size, 3-byte timestamp, four zeros), the data, and
// a 4-byte size that counts header and data but not itself. Eleven bytes of data store 11 in the
// header and 22 at the end, and the tag takes 26 bytes. Timestamps must fit in three bytes, since
// the byte that would extend them stays zero.
std::string Tag(int type, const std::string& data, std::uint32_t timestamp = 0) {
  return std::string(1, static_cast<char>(type)) + BE(data.size(), 3) + BE(timestamp, 3) +
         std::string(4, '\0') + data + BE(11 + data.size(), 4);
}

// Marker 2 is followed by a 16-bit length, so the text may have at most 65,535 bytes; a longer one
// would get a wrapped length.
std::string AMFString(const std::string& text) { return "\x02" + BE(text.size(), 2) + text; }

// An empty property name (length 0) and the end marker 9 close an object or array. The explicit
// length is needed because the literal starts with a zero byte and would otherwise give an empty
// string.
const std::string kEnd("\x00\x00\x09", 3);

// The name is an AMF string of its own ahead of the value, so its characters start 14 bytes into
// the tag: 11 of header, 1 of marker and 2 of length.
std::string ScriptTag(const std::string& name, const std::string& value) {
  return Tag(18, AMFString(name) + value);
}

// An ECMA array with one property.
std::string OneProperty(const std::string& name, const std::string& value) {
  // Property names carry a length but no type marker, which is why AMFString can't be used for the
  // name here.
  return "\x08" + BE(1, 4) + BE(name.size(), 2) + name + value + kEnd;
}

// A number is marker 0 and the eight bytes of a double in big-endian order. Copying the double
// into an integer lets BE order the bytes whatever the host's byte order is.
std::string OnMetaData(double duration = 0.4) {
  std::uint64_t bits;
  std::memcpy(&bits, &duration, 8);
  return ScriptTag("onMetaData", OneProperty("duration", std::string(1, '\0') + BE(bits, 8)));
}

// The terminating zero, when present, is counted in the string's length, so a reader has to strip
// it to get the packet.
std::string OnXMPData(const std::string& packet, bool terminated = true) {
  const std::string text = terminated ? packet + '\0' : packet;
  return ScriptTag("onXMPData", OneProperty("liveXML", AMFString(text)));
}

// The payload is the same each time and only the timestamp differs, so searching a file for
// Media(40) finds that whole tag and not one at time 0.
std::string Media(std::uint32_t timestamp) { return Tag(9, "video frame", timestamp); }

// The offset is that of the type byte, and dataSize leaves out the 11-byte header and the 4-byte
// size behind the data.
struct FoundTag {
  int type = 0;
  size_t offset = 0;
  size_t dataSize = 0;
  std::string name;  // of a script tag
};

// The tags after the file header, read independently of the handler.
std::vector<FoundTag> Tags(const std::string& file) {
  std::vector<FoundTag> tags;
  // The first tag follows the header, whose length is stored at byte 5, and the 4-byte
  // PreviousTagSize0: 9 + 4 = 13 for the usual header. The walk ends when fewer than 11 bytes are
  // left.
  for (size_t at = ReadBE(file, 5, 4) + 4; at + 11 <= file.size();) {
    FoundTag tag{static_cast<std::uint8_t>(file[at]), at, ReadBE(file, at + 1, 3), ""};
    // Byte 11 of the tag is the string marker, bytes 12 and 13 hold the length, and the name
    // starts at byte 14.
    if (tag.type == 18) tag.name = file.substr(at + 14, ReadBE(file, at + 12, 2));
    tags.push_back(tag);
    // 15 is the 11-byte header plus the 4-byte size after the data.
    at += tag.dataSize + 15;
  }
  return tags;
}

// Script tags appear by name and others by type number, so a single comparison checks both the
// order of the tags and that none is missing or doubled.
std::vector<std::string> Names(const std::vector<FoundTag>& tags) {
  std::vector<std::string> names;
  for (const FoundTag& tag : tags)
    names.push_back(tag.type == 18 ? tag.name : std::to_string(tag.type));
  return names;
}

// The value after the script tag's name.
std::string ValueOf(const std::string& file, const FoundTag& tag) {
  // The 3 covers the name's marker and length. For "onMetaData", ten characters long, the value
  // starts 24 bytes into the tag.
  const size_t start = tag.offset + 11 + 3 + tag.name.size();
  return file.substr(start, tag.offset + 11 + tag.dataSize - start);
}

// The "liveXML" text of the file's "onXMPData" tags, terminator included.
std::vector<std::string> LiveXML(const std::string& file) {
  std::vector<std::string> texts;
  for (const FoundTag& tag : Tags(file)) {
    if (tag.name != "onXMPData") continue;
    const std::string value = ValueOf(file, tag);
    // The search includes the two length bytes, so the letters alone don't match, and adding 9
    // lands on the value's type marker. Each "onXMPData" tag passed in must hold a liveXML
    // property.
    const size_t at = value.find(std::string("\x00\x07liveXML", 9)) + 9;
    // Marker 12 is a long string with a 4-byte length, so its text starts 5 bytes after the
    // marker; a short string has a 2-byte length and its text starts after 3.
    const bool isLong = value[at] == 12;
    const size_t length = ReadBE(value, at + 1, isLong ? 4 : 2);
    texts.push_back(value.substr(at + (isLong ? 5 : 3), length));
  }
  return texts;
}

// Names the FLV handler outright and reads from memory, so neither a path nor format detection
// takes part. The result of GetXMP is not checked here; callers compare a value in the metadata
// instead.
TXMPMeta ReadThroughHandler(MemoryIO& file) {
  XMPFiles files;
  TXMPMeta meta;
  EXPECT_TRUE(files.OpenWithHandler(HandlerTable::Get().LookupRecord(kXMP_FLVFile), &file, nullptr,
                                    kXMPFiles_OpenForRead));
  files.GetXMP(&meta, nullptr, nullptr, nullptr);
  return meta;
}

// ------------------------------------------------------------------------------------------------
// Real files

TEST_F(FLVHandlerTest, FfmpegFlashVideoTakesItsXMPAndStillPlays) {
  if (!mpeg4_test::FfmpegAvailable() || !xmp_test::ExiftoolAvailable()) {
    GTEST_SKIP() << "ffmpeg or exiftool missing";
  }
  const fs::path path = dir / "movie.flv";
  mpeg4_test::MakeMovie(path, "-c:v flv1 -c:a adpcm_swf -ar 22050 -metadata title=Hello");
  const std::string frames = mpeg4_test::FrameDigests(path);
  // Without this check, two failed ffmpeg runs with equal output would pass for equal frames
  // further down.
  ASSERT_NE(frames.find("MD5"), std::string::npos);
  const std::string original = ReadFile(path);
  const std::string onMetaData = ValueOf(original, Tags(original).front());
  // The digest covers only the value, not the tag header or the name, so moving the tag can't
  // change it.
  const std::string metaDigest = MD5HexDigest(onMetaData);
  const std::string nativeTags = xmp_test::NativeTagsReadByExiftool(path.string());

  struct Step {
    const char* what;
    std::string label;
    bool sameLength;
  };
  // The steps build on each other: each updates the file the one before left, so their order
  // matters. "label" and "LABEL" both have five letters, which is what lets the second step keep
  // the packet's length.
  const Step kSteps[] = {
      {"a first packet goes right after onMetaData", "label", false},
      {"a packet of the same length is written in place", "LABEL", true},
      {"a longer packet rewrites the file", std::string(3000, 'l'), false},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    const std::string before = ReadFile(path);
    mpeg4_test::Update(path, [&](TXMPMeta& meta) {
      meta.WriteProperty(kDcTerms, "provenance", kAddress);
      meta.WriteProperty(kXMP_NS_XMP, "Label", step.label);
    });
    const std::string after = ReadFile(path);
    const std::vector<FoundTag> tags = Tags(after);
    // onMetaData, onXMPData and at least one media tag; the checks below index the first two.
    ASSERT_GE(tags.size(), 3u);
    EXPECT_EQ(tags[0].name, "onMetaData");
    // A reconciling update records a digest of onMetaData but never writes onMetaData itself.
    EXPECT_EQ(ValueOf(after, tags[0]), onMetaData);
    EXPECT_EQ(xmp_test::NativeTagsReadByExiftool(path.string()), nativeTags);
    EXPECT_EQ(tags[1].name, "onXMPData");
    // The last tag has to end exactly at the end of the file, so a rewrite can leave neither stray
    // bytes nor a cut tag.
    EXPECT_EQ(tags.back().offset + tags.back().dataSize + 15, after.size());
    EXPECT_EQ(LiveXML(after).size(), 1u);
    if (step.sameLength) {
      // Fatal on a mismatch, because the loop below indexes both files by the same position.
      ASSERT_EQ(after.size(), before.size());
      size_t differing = 0;
      for (size_t i = 0; i < after.size(); ++i) differing += after[i] != before[i];
      // Only the five letters of the label may differ; a changed tag size, padding byte or media
      // byte would push the count higher.
      EXPECT_LE(differing, 5u);
    }

    const TXMPMeta back = mpeg4_test::Read(path);
    EXPECT_EQ(Property(back, kDcTerms, "provenance"), kAddress);
    EXPECT_EQ(Property(back, kXMP_NS_XMP, "Label"), step.label);
    std::string digest;
    back.ReadStructField(kXMP_NS_XMP, "NativeDigests", kXMP_NS_XMP, "FLV", &digest, nullptr);
    EXPECT_EQ(digest, metaDigest);
    // With -s3 exiftool prints bare values, one to a line, in the order the tags are asked for.
    EXPECT_EQ(xmp_test::Output("exiftool -s3 -XMP-dcterms:Provenance -XMP-xmp:Label " +
                               xmp_test::Quoted(path.string())),
              std::string(kAddress) + "\n" + step.label + "\n");
    EXPECT_EQ(mpeg4_test::FrameDigests(path), frames);
  }
}

TEST_F(FLVHandlerTest, APacketOnlyWriteAddsNoDigestAndLeavesOnMetaDataAlone) {
  if (!mpeg4_test::FfmpegAvailable() || !xmp_test::ExiftoolAvailable()) {
    GTEST_SKIP() << "ffmpeg or exiftool missing";
  }
  const fs::path path = dir / "movie.flv";
  mpeg4_test::MakeMovie(path, "-c:v flv1 -c:a adpcm_swf -ar 22050 -metadata title=Hello");
  const std::string original = ReadFile(path);
  const std::string tagsBefore = xmp_test::NativeTagsReadByExiftool(path.string());

  ASSERT_EQ(xmp_test::AddProvenanceAt(path), "");
  const std::string after = ReadFile(path);
  EXPECT_EQ(Names(Tags(after))[1], "onXMPData");
  EXPECT_EQ(ValueOf(after, Tags(after).front()), ValueOf(original, Tags(original).front()));
  EXPECT_EQ(xmp_test::NativeTagsReadByExiftool(path.string()), tagsBefore);
  const TXMPMeta back = mpeg4_test::Read(path);
  EXPECT_EQ(Property(back, kDcTerms, "provenance"), kAddress);
  // The reconciling updates of the previous test do record a digest, so its absence here tells the
  // two kinds of write apart.
  EXPECT_FALSE(back.HasProperty(kXMP_NS_XMP, "NativeDigests"));
}

// ------------------------------------------------------------------------------------------------
// Format check and layout

TEST_F(FLVHandlerTest, TheFormatCheckWantsVersionOneAndAZeroFirstTagSize) {
  struct Case {
    const char* what;
    std::string bytes;
    bool accepted;
  };
  // The nine header bytes without PreviousTagSize0, so that the cases can append a tag size of
  // their own or none.
  const std::string head = kFileHeader.substr(0, 9);
  // The header's length field decides where the tag size is looked for: with a length of 11 the
  // bytes "xx" still belong to the header. A file may end right after the header, but one that
  // goes on must hold all four bytes of the tag size, so ten bytes are refused.
  const Case kCases[] = {
      {"a header and PreviousTagSize0", kFileHeader, true},
      {"the header alone", head, true},
      {"a longer header", std::string("FLV\x01\x05", 5) + BE(11, 4) + "xx" + BE(0, 4), true},
      {"eight bytes", head.substr(0, 8), false},
      {"version 2", std::string("FLV\x02\x05", 5) + BE(9, 4) + BE(0, 4), false},
      {"a PreviousTagSize0 that is not zero", head + BE(1, 4), false},
      {"a header cut after its tenth byte", head + std::string(1, '\0'), false},
      {"a header length shorter than the header", std::string("FLV\x01\x00", 5) + BE(4, 4), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MemoryIO file(c.bytes);
    EXPECT_EQ(FLV_CheckFormat(kXMP_FLVFile, "", &file, nullptr), c.accepted);
  }
}

// The input lacks PreviousTagSize0, yet the expected bytes begin with the full 13-byte
// kFileHeader: the update has to add those four zeros before its tag.
TEST_F(FLVHandlerTest, AHeaderOnlyFileGetsTheTagAsLaidOut) {
  const fs::path path = Write(kFileHeader.substr(0, 9));
  XMP_FileFormat chosen = kXMP_UnknownFile;
  ASSERT_EQ(xmp_test::UpdateXMPAt(
                path, [](TXMPMeta& m) { m.WriteProperty(kNS, "a", "b"); }, 0, &chosen),
            "");
  EXPECT_EQ(chosen, kXMP_FLVFile);
  const std::string after = ReadFile(path);
  ASSERT_EQ(LiveXML(after).size(), 1u);
  // Drops the terminating zero, which LiveXML returns as part of the text.
  const std::string packet = LiveXML(after)[0].substr(0, LiveXML(after)[0].size() - 1);
  const size_t l = packet.size();
  // The tag data is 12 bytes of name, 15 from the array marker to the string marker, 2 of length,
  // the packet, its zero and 3 of end marker, so l + 33; the closing size adds the 11-byte header
  // for l + 44. The first of the last literal's zeros terminates the packet, and the other three
  // bytes close the array.
  const std::string expected = kFileHeader + "\x12" + BE(l + 33, 3) + std::string(7, '\0') +
                               std::string("\x02\x00\x09onXMPData", 12) +
                               std::string("\x08\x00\x00\x00\x01\x00\x07liveXML\x02", 15) +
                               BE(l + 1, 2) + packet + std::string("\0\0\0\x09", 4) + BE(l + 44, 4);
  EXPECT_EQ(after, expected);
  // Without onMetaData no digest is recorded.
  EXPECT_FALSE(mpeg4_test::Read(path).HasProperty(kXMP_NS_XMP, "NativeDigests"));
}

TEST_F(FLVHandlerTest, LongPacketsGoInLongStringsUpToTheTagLimit) {
  struct Case {
    size_t length;
    int marker;  // 0: refused
  };
  // The terminating zero counts: 65,534 + 1 just fits a 16-bit length, and one byte more needs the
  // long form. That form adds two length bytes, so the data is the packet plus 35, and 0xFFFFFF -
  // 35 is the longest packet a 3-byte data size can hold.
  const Case kCases[] = {
      {65534, 2},
      {65535, 12},
      {0xFFFFFF - 35, 12},
      {0xFFFFFF - 34, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    std::string packet;
    // Small packets are real ones padded to the exact length and can be parsed back; the huge ones
    // are plain spaces, so only their layout is checked.
    if (c.length < 100000) {
      TXMPMeta meta;
      meta.WriteProperty(kNS, "a", "b");
      meta.SerializePacket(&packet, kXMP_UseCompactFormat | kXMP_ExactPacketLength,
                           static_cast<XMP_StringLen>(c.length));
    } else {
      packet.assign(c.length, ' ');
    }
    MemoryIO file(kFileHeader);
    const std::string outcome = Outcome([&] { FLV_WriteOnXMPTag(&file, packet); });
    if (c.marker == 0) {
      EXPECT_EQ(outcome, "1 FLV tags can't be larger than 16MB");
      // The refusal has to come before the first write, or a partial tag would be left in the
      // file.
      EXPECT_EQ(file.bytes, kFileHeader);
      continue;
    }
    ASSERT_EQ(outcome, "");
    // 48 is the 11-byte header, 33 bytes around the packet and the 4-byte closing size; the long
    // form's wider length makes it 50.
    ASSERT_EQ(file.bytes.size(), kFileHeader.size() + c.length + (c.marker == 2 ? 48 : 50));
    // The string marker follows 11 bytes of tag header, 12 of name and 14 of array start and
    // property name, which makes offset 37 in the tag.
    EXPECT_EQ(file.bytes[kFileHeader.size() + 37], c.marker);
    EXPECT_EQ(LiveXML(file.bytes), std::vector<std::string>{packet + '\0'});
    if (c.length < 100000) {
      EXPECT_EQ(ValueIn(ReadThroughHandler(file), "a"), "b");
    }
  }
}

// ------------------------------------------------------------------------------------------------
// Updates

TEST_F(FLVHandlerTest, TheNewTagGoesAfterOnMetaDataAndTheOldOneGoes) {
  const std::string packet = xmp_test::PacketWith({{"a", "old"}});
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> tags;  // script names or media types after the update
  };
  // Tags at time 0 are searched, media included, but a tag at time 40 ends the search. An old
  // packet behind it is therefore left in place, and the file ends up with two "onXMPData" tags.
  const Case kCases[] = {
      {"an old tag before onMetaData",
       kFileHeader + OnXMPData(packet) + OnMetaData() + Media(0),
       {"onMetaData", "onXMPData", "9"}},
      {"an old tag after media",
       kFileHeader + OnMetaData() + Media(0) + OnXMPData(packet),
       {"onMetaData", "onXMPData", "9"}},
      {"an old tag behind a timed tag is not found and stays",
       kFileHeader + OnMetaData() + Media(40) + OnXMPData(packet),
       {"onMetaData", "onXMPData", "9", "onXMPData"}},
      {"an old tag without liveXML",
       kFileHeader + OnMetaData() + ScriptTag("onXMPData", OneProperty("other", "\x05")),
       {"onMetaData", "onXMPData"}},
      {"no onMetaData", kFileHeader + Media(0) + Media(40), {"onXMPData", "9", "9"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path path = Write(c.file);
    // Longer than the old packet's padding, so that the file is rewritten.
    const std::string value(3000, 'v');
    ASSERT_EQ(xmp_test::UpdateXMPAt(path, [&](TXMPMeta& m) { m.WriteProperty(kNS, "a", value); }),
              "");
    const std::string after = ReadFile(path);
    EXPECT_EQ(Names(Tags(after)), c.tags);
    // Also holds where an old tag stays behind the timed one: the new tag comes first, and its
    // value is the one read.
    EXPECT_EQ(ValueIn(mpeg4_test::Read(path), "a"), value);
    // The search string is the complete tag, so a timed tag has to survive the rewrite with its
    // header, data and closing size unchanged.
    EXPECT_EQ(after.find(Media(40)) != std::string::npos,
              c.file.find(Media(40)) != std::string::npos);
  }
}

TEST_F(FLVHandlerTest, TheDigestFollowsOnMetaData) {
  std::string digests[2];
  for (int i = 0; i < 2; ++i) {
    const std::string omd = OnMetaData(i == 0 ? 0.4 : 0.8);
    const fs::path path = Write(kFileHeader + omd + Media(0));
    ASSERT_EQ(xmp_test::UpdateXMPAt(path, [](TXMPMeta& m) { m.WriteProperty(kNS, "a", "b"); }), "");
    mpeg4_test::Read(path).ReadStructField(kXMP_NS_XMP, "NativeDigests", kXMP_NS_XMP, "FLV",
                                           &digests[i], nullptr);
    const std::string file = kFileHeader + omd;
    // The expected digest comes from the tag as built here, not from the updated file, so an
    // update that altered onMetaData and hashed the altered bytes would fail.
    EXPECT_EQ(digests[i], MD5HexDigest(ValueOf(file, Tags(file)[0])));
  }
  // Guards against a digest that ignores the value, since the two files differ only in their
  // duration.
  EXPECT_NE(digests[0], digests[1]);
}

TEST_F(FLVHandlerTest, APacketStoredWithoutItsZeroByteIsReplacedWhole) {
  const std::string packet = xmp_test::PacketWith({{"a", "old"}});
  const std::string file = kFileHeader + OnXMPData(packet, false) + Media(0);
  const fs::path path = Write(file);
  ASSERT_EQ(xmp_test::UpdateXMPAt(path, [](TXMPMeta& m) { m.WriteProperty(kNS, "a", "new"); }), "");
  const std::string after = ReadFile(path);
  // An equal size shows that the old packet's space was reused, although its string has no
  // terminating zero.
  EXPECT_EQ(after.size(), file.size());
  ASSERT_EQ(LiveXML(after).size(), 1u);
  EXPECT_EQ(LiveXML(after)[0].size(), packet.size());
  // The string's last two bytes must still close the packet; a zero written at the end would have
  // overwritten the ">".
  EXPECT_EQ(LiveXML(after)[0].substr(packet.size() - 2), "?>");
  EXPECT_EQ(ValueIn(mpeg4_test::Read(path), "a"), "new");
}

TEST_F(FLVHandlerTest, AFailedRewriteLeavesTheFileAsItWas) {
  const std::string file = kFileHeader + OnMetaData() + Media(0);
  // The allowance runs out during the rewrite, so a write fails after the update has begun.
  int budget = 2;
  MemoryIO io(file, &budget);
  EXPECT_EQ(
      xmp_test::UpdateXMPIn(&io, kXMP_FLVFile, [](TXMPMeta& m) { m.WriteProperty(kNS, "a", "b"); }),
      "113 MemoryIO::Write, disk full");
  // The new content must not reach the original before it is complete, and the temporary file has
  // to be gone after the failure too.
  EXPECT_EQ(io.bytes, file);
  EXPECT_FALSE(io.HasTemp());
}

// The 4,000-byte value forces a rewrite, so the two ways of closing are compared where tags are
// moved and not just overwritten.
TEST_F(FLVHandlerTest, TheFrameworksSafeUpdateWritesWhatAPlainCloseWrites) {
  const std::string file = kFileHeader + OnXMPData(xmp_test::PacketWith({{"a", "b"}})) + Media(0);
  const auto [plain, safe] = xmp_test::UpdatedByBothCloses(
      dir / "movie.flv", file,
      [](TXMPMeta& m) { m.WriteProperty(kNS, "a", std::string(4000, 'x')); });
  EXPECT_EQ(plain, safe);
  EXPECT_EQ(LiveXML(plain).size(), 1u);
}

// ------------------------------------------------------------------------------------------------
// Malformed files

TEST_F(FLVHandlerTest, MalformedFilesAreReadSafelyOrRefused) {
  const std::string packet = xmp_test::PacketWith({{"a", "b"}});
  std::string deep;
  // Each round opens an object (marker 3) with a property named x and never closes it. This makes
  // 400,000 bytes nested 100,000 deep, enough to exhaust the stack of a reader that recurses
  // without a limit.
  for (int i = 0; i < 100000; ++i) deep += std::string("\x03\x00\x01x", 4);
  struct Case {
    const char* what;
    std::string file;
    bool opens;
    bool hasPacket;
  };
  // Damage to the tag structure makes the open fail, while a bad value inside a whole tag only
  // means that no packet is found. To reach liveXML a reader must step over the values before it,
  // so one of unknown size hides it. The last case puts eight values of different types ahead of
  // it, with a nested object and arrays among them, and the packet must still be found.
  const Case kCases[] = {
      {"a file that ends inside a tag header", kFileHeader + OnMetaData() + "\x09\x00", false,
       false},
      {"a metadata value cut by the end of the file", kFileHeader + OnXMPData(packet).substr(0, 60),
       false, false},
      {"a script tag shorter than its name",
       kFileHeader + Tag(18, AMFString("onXMPData").substr(0, 5)), true, false},
      {"a liveXML string longer than its tag",
       kFileHeader + ScriptTag("onXMPData", OneProperty("liveXML", "\x02\xFF\xFF<x/>")), true,
       false},
      {"deeply nested values before liveXML",
       kFileHeader + ScriptTag("onXMPData", "\x08" + BE(2, 4) + BE(1, 2) + "d" + deep + BE(7, 2) +
                                                "liveXML" + AMFString(packet + '\0')),
       true, false},
      {"liveXML behind a value of unknown size",
       kFileHeader + ScriptTag("onXMPData", "\x08" + BE(2, 4) + BE(1, 2) + "u\x0D" + BE(7, 2) +
                                                "liveXML" + AMFString(packet + '\0') + kEnd),
       true, false},
      {"liveXML behind values of every known size",
       kFileHeader +
           ScriptTag("onXMPData", "\x08" + BE(9, 4) + BE(1, 2) + "n" + std::string(1, '\0') +
                                      BE(0, 8) + BE(1, 2) + "b\x01\x01" + BE(1, 2) + "o\x03" +
                                      BE(1, 2) + "k" + "\x05" + kEnd + BE(1, 2) + "e\x08" +
                                      BE(0, 4) + kEnd + BE(1, 2) + "s\x0A" + BE(2, 4) +
                                      std::string("\x06\x07\x00\x01", 4) + BE(1, 2) + "t\x0B" +
                                      std::string(10, '\0') + BE(1, 2) + "l\x0C" + BE(2, 4) + "ll" +
                                      BE(1, 2) + "m\x04" + BE(1, 2) + "m" + BE(7, 2) + "liveXML" +
                                      AMFString(packet + '\0') + kEnd),
       true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path path = Write(c.file);
    XMPFiles files;
    const std::string opened =
        Outcome([&] { files.Open(nullptr, path.c_str(), kXMP_FLVFile, kXMPFiles_OpenForRead); });
    EXPECT_EQ(opened.empty(), c.opens) << opened;
    // After a refused open there is nothing to read, so the packet check applies only to files
    // that opened.
    if (!c.opens) continue;
    TXMPMeta meta;
    // A missing packet is reported by a false result, not by an error.
    EXPECT_EQ(files.GetXMP(&meta, nullptr, nullptr, nullptr), c.hasPacket);
    if (c.hasPacket) {
      EXPECT_EQ(ValueIn(meta, "a"), "b");
    }
  }
}

}  // namespace
