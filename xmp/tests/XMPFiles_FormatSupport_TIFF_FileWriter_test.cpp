/*
 * Checks how a TIFF stream is edited and written back, in memory and in a file. The tests build
 * small streams with exact offsets, load them into a writer, edit tags and save, then mostly read
 * the result with a separate reader, so that a wrong offset shows up even when the writer's own
 * view is right. A save either appends what grew and leaves the old bytes in place, or rewrites
 * the stream compactly, which is possible only if all offsets in it can be moved. Further tests
 * cover merging a second stream, duplicate tags and damaged offsets, where nothing appended may be
 * mistaken for an old value.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "XMPFiles/FormatSupport/TIFF_Support.hpp"
#include "photo_test_support.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

using photo_test::Builder;
using photo_test::Bytes;
using photo_test::Entry;
using photo_test::Load;
using photo_test::ValueOf;
using xmp_test::Outcome;

// Copies the saved stream into a vector of its own, so the result can be compared and indexed
// whatever the writer does next. The flag chooses between the compact rewrite and the appending
// save.
Bytes Saved(TIFF_FileWriter& writer, bool compact) {
  const void* data = nullptr;
  const XMP_Uns32 length = writer.SaveToBuffer(&data, compact);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return Bytes(bytes, bytes + length);
}

// Reads a 32-bit number in either byte order, in these tests the offset of IFD 0 at byte 4 of the
// header. Four bytes must exist from the given position on.
std::uint32_t U32At(const Bytes& bytes, size_t at, bool bigEndian) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    // The highest byte is taken first: index 0 for big-endian, index 3 for little-endian. The
    // bytes 08 00 00 00 thus give 8 when read as little-endian.
    const std::uint32_t byte = bytes[at + (bigEndian ? i : 3 - i)];
    value = (value << 8) | byte;
  }
  return value;
}

// The length is tested against both vectors before anything is compared, so a range that runs past
// either end counts as different and is not read.
bool SameRange(const Bytes& a, const Bytes& b, size_t from, size_t length) {
  return from + length <= a.size() && from + length <= b.size() &&
         std::equal(a.begin() + from, a.begin() + from + length, b.begin() + from);
}

// Two flags are followed: one for any edit, one for edits outside tag 700, which holds the XMP
// packet. Changing or removing the packet sets the first alone. Putting the bytes a tag already
// has sets neither, and a put that is refused with an error leaves both unset.
TEST(TIFFWriterTest, EditsAndTheirFlags) {
  Builder b(true);
  // One stream serves all rows. Each row loads it into a writer of its own, so the flags start
  // unset.
  b.SetPrimary(
      b.AddIFD({Builder::Tag(270, 2, Builder::Ascii("Caption")), Builder::Tag(274, 3, b.U16({1})),
                Builder::Tag(700, 7, Builder::Text("<x/>"))}));
  struct Case {
    const char* what;
    std::function<void(TIFF_FileWriter&)> edit;
    // The error number and message that the edit throws, or empty text if it throws nothing.
    const char* outcome;
    bool edits;
    bool nonXMPEdits;
  };
  const Case kCases[] = {
      {"the bytes a tag already has", [](TIFF_FileWriter& w) { w.PutShortTag(0, 274, 1); }, "",
       false, false},
      {"a new packet", [](TIFF_FileWriter& w) { w.PutTag(0, 700, 7, 5, "<y/>."); }, "", true,
       false},
      {"removing the packet", [](TIFF_FileWriter& w) { w.RemoveTag(0, 700); }, "", true, false},
      {"removing the caption", [](TIFF_FileWriter& w) { w.RemoveTag(0, 270); }, "", true, true},
      {"a new orientation", [](TIFF_FileWriter& w) { w.PutShortTag(0, 274, 6); }, "", true, true},
      {"a type past the last", [](TIFF_FileWriter& w) { w.PutTag(0, 1, 14, 1, "a"); },
       "4 Invalid TIFF tag type", false, false},
      {"IFD 5", [](TIFF_FileWriter& w) { w.PutShortTag(5, 1, 1); }, "4 Invalid IFD number", false,
       false},
      {"the IFD a tag belongs in", [](TIFF_FileWriter& w) { w.PutShortTag(kTIFF_KnownIFD, 1, 1); },
       "8 kTIFF_KnownIFD not yet implemented", false, false},
  };
  for (const Case& c : kCases) {
    TIFF_FileWriter writer;
    Load(writer, b.bytes);
    EXPECT_EQ(Outcome([&] { c.edit(writer); }), c.outcome) << c.what;
    EXPECT_EQ(writer.HasEdits(), c.edits) << c.what;
    EXPECT_EQ(writer.HasNonXMPEdits(), c.nonXMPEdits) << c.what;
  }

  // The smallest header: II for little-endian, the number 42, and an offset of 0 where IFD 0 would
  // be named. Saving it without edits must give the same eight bytes.
  const Bytes empty = pryv_test::unhex("49 49 2A 00 00 00 00 00");
  TIFF_FileWriter writer;
  Load(writer, empty);
  EXPECT_EQ(Saved(writer, false), empty) << "no IFDs and no edits";
  // The stream was loaded from memory, so saving to a file is refused, and the null pointer just
  // fills the argument.
  EXPECT_EQ(Outcome([&] { writer.SaveToFile(nullptr); }), "7 Not file based");
}

// A memory stream gets what grew appended; its old bytes stay where they were.
TEST(TIFFWriterTest, AppendingToAMemoryStream) {
  // Both byte orders are run because the saved offsets and numbers must keep the order of the
  // loaded stream.
  for (const bool bigEndian : {true, false}) {
    Builder b(bigEndian);
    // The Exif IFD is built first, since the pointer tag 34665 in the primary IFD needs its
    // offset.
    const std::uint32_t exif = b.AddIFD({Builder::Tag(33434, 5, b.Rationals({{1, 250}}))});
    b.SetPrimary(b.AddIFD({Builder::Tag(270, 2, Builder::Ascii("A longer caption")),
                           Builder::Tag(34665, 4, b.U32({exif}))}));
    // A reader on the untouched stream supplies the values and offsets to compare with.
    TIFF_MemoryReader old;
    Load(old, b.bytes);

    TIFF_FileWriter writer;
    Load(writer, b.bytes);
    // The three edits differ in kind: a new tag makes the Exif IFD grow, a shorter text fits its
    // old place, and a first GPS tag creates an IFD whose pointer makes IFD 0 grow.
    writer.PutAsciiTag(kTIFF_ExifIFD, 36867, "2021:03:04 05:06:07");
    writer.PutAsciiTag(kTIFF_PrimaryIFD, 270, "Short");
    writer.PutAsciiTag(kTIFF_GPSInfoIFD, 1, "N");
    const Bytes saved = Saved(writer, false);
    EXPECT_FALSE(writer.HasEdits()) << "the saved stream is the loaded one now";

    const std::string order = bigEndian ? " (MM)" : " (II)";
    TIFF_MemoryReader reader;
    Load(reader, saved);
    EXPECT_EQ(ValueOf(reader, 2, 36867), "2x20:323032313A30333A30342030353A30363A303700") << order;
    // Compared with the old stream and not with fixed hex, since the bytes of 1/250 depend on the
    // byte order.
    EXPECT_EQ(ValueOf(reader, 2, 33434), ValueOf(old, 2, 33434)) << order;
    EXPECT_EQ(ValueOf(reader, 0, 270), "2x6:53686F727400") << order;
    // "Short" needs 6 bytes with its NUL and the old caption took 17, so the offset need not
    // change.
    EXPECT_EQ(reader.TagValueOffset(0, 270), old.TagValueOffset(0, 270))
        << "the shorter caption went where the longer one was" << order;
    EXPECT_EQ(ValueOf(reader, 3, 1), "2x2:4E00") << order;
    // The eight bytes of the rational are the same at the same offset, though the IFD that refers
    // to them has grown.
    EXPECT_TRUE(SameRange(saved, b.bytes, reader.TagValueOffset(2, 33434), 8)) << order;
    // The header must name a place at or after the old end.
    EXPECT_GE(U32At(saved, 4, bigEndian), b.bytes.size()) << "IFD 0 grew and moved" << order;
  }
}

TEST(TIFFWriterTest, CompactRewrite) {
  // Seven bytes, an odd length, so that the pad byte after the thumbnail can be seen.
  const Bytes thumbnail = {0xFF, 0xD8, 0x01, 0x02, 0x03, 0xFF, 0xD9};
  struct Case {
    const char* what;
    std::function<void(Builder&)> build;
    const char* outcome;
    // Null in the rows that expect an error, because nothing is saved there to look at.
    std::function<void(const TIFF_MemoryReader&, const Bytes&)> check;
  };
  // A compact rewrite moves data, so any offset kept in a tag must be updated or refused. Strip
  // offsets are refused. A thumbnail can be moved, provided its offset, tag 513, comes with its
  // length, tag 514.
  const Case kCases[] = {
      {"strip offsets cannot be moved",
       [](Builder& b) { b.SetPrimary(b.AddIFD({Builder::Tag(273, 4, b.U32({8}))})); },
       "8 Tag not tolerated for TIFF rewrite", nullptr},
      {"a thumbnail follows the last value and its offset follows it",
       [&](Builder& b) {
         // The position is noted before the bytes are appended, so that it names the first byte of
         // the thumbnail.
         const std::uint32_t data = static_cast<std::uint32_t>(b.bytes.size());
         b.Append(thumbnail);
         const std::uint32_t tnail = b.AddIFD(
             {Builder::Tag(513, 4, b.U32({data})),
              Builder::Tag(514, 4, b.U32({static_cast<std::uint32_t>(thumbnail.size())}))});
         // The second argument of AddIFD is the link to the next IFD, which makes the thumbnail
         // IFD number 1.
         b.SetPrimary(b.AddIFD({Builder::Tag(270, 2, Builder::Ascii("Caption text"))}, tnail));
       },
       "",
       [&](const TIFF_MemoryReader& r, const Bytes& saved) {
         XMP_Uns32 offset = 0;
         ASSERT_TRUE(r.ReadInteger(1, 513, &offset));
         // The thumbnail comes last: its offset, its 7 bytes and one pad byte reach exactly to the
         // end of the stream.
         EXPECT_EQ(offset + thumbnail.size() + 1, saved.size()) << "one pad byte";
         EXPECT_TRUE(std::equal(thumbnail.begin(), thumbnail.end(), saved.begin() + offset));
         EXPECT_EQ(ValueOf(r, 0, 270), "2x13:43617074696F6E207465787400");
       }},
      {"an offset without a length",
       [](Builder& b) {
         // Tag 513 without tag 514 says where the data starts but not how much of it to move, so
         // the rewrite fails.
         const std::uint32_t tnail = b.AddIFD({Builder::Tag(513, 4, b.U32({8}))});
         b.SetPrimary(b.AddIFD({Builder::Tag(274, 3, b.U16({1}))}, tnail));
       },
       "206 Unpaired simple hidden content tag", nullptr},
      {"a thumbnail outside the stream is dropped",
       [](Builder& b) {
         // 100000 bytes from offset 8 run far past this small stream. The two tags that describe
         // the thumbnail go, while the unrelated compression tag of the same IFD stays.
         const std::uint32_t tnail =
             b.AddIFD({Builder::Tag(259, 3, b.U16({6})), Builder::Tag(513, 4, b.U32({8})),
                       Builder::Tag(514, 4, b.U32({100000}))});
         b.SetPrimary(b.AddIFD({Builder::Tag(274, 3, b.U16({1}))}, tnail));
       },
       "",
       [](const TIFF_MemoryReader& r, const Bytes&) {
         EXPECT_EQ(ValueOf(r, 1, 513), "absent");
         EXPECT_EQ(ValueOf(r, 1, 514), "absent");
         EXPECT_EQ(ValueOf(r, 1, 259), "3x1:0006");
       }},
      {"maker notes go, and an Exif IFD that held only one goes with it",
       [](Builder& b) {
         // The maker note is the sole tag of this Exif IFD. Once it is dropped the IFD is empty,
         // so the pointer in IFD 0 must go as well or it would name nothing.
         const std::uint32_t exif = b.AddIFD({Builder::Tag(37500, 7, Bytes(40, 0x4E))});
         b.SetPrimary(
             b.AddIFD({Builder::Tag(274, 3, b.U16({1})), Builder::Tag(34665, 4, b.U32({exif}))}));
       },
       "",
       [](const TIFF_MemoryReader& r, const Bytes&) {
         EXPECT_FALSE(r.HasExifDirectory());
         EXPECT_EQ(ValueOf(r, 0, 34665), "absent");
         EXPECT_EQ(ValueOf(r, 0, 274), "3x1:0001");
       }},
  };
  for (const Case& c : kCases) {
    Builder b(true);
    c.build(b);
    TIFF_FileWriter writer;
    Load(writer, b.bytes);
    Bytes saved;
    EXPECT_EQ(Outcome([&] { saved = Saved(writer, true); }), c.outcome) << c.what;
    // After an expected error the saved bytes are still empty and could not be loaded, so such
    // rows end here.
    if (c.check == nullptr) continue;
    TIFF_MemoryReader reader;
    Load(reader, saved);
    c.check(reader, saved);
  }
}

// The writer is little-endian and the merged stream big-endian. Numbers have to be converted on
// the way in, including those inside values whose type does not reveal them.
TEST(TIFFWriterTest, MergingAStreamOfTheOtherByteOrder) {
  Builder big(true);
  // The maker note has a private layout that cannot be converted, while the CFA pattern starts
  // with two SHORTs, which can.
  const std::uint32_t exif = big.AddIFD({
      Builder::Tag(37500, 7, Bytes(12, 0x4D)),
      Builder::Tag(41730, 7, Bytes{0, 2, 0, 2, 0, 1, 1, 2}),
      Builder::Tag(34855, 3, big.U16({400})),
  });
  big.SetPrimary(
      big.AddIFD({Builder::Tag(274, 3, big.U16({8})), Builder::Tag(258, 3, big.U16({8, 8, 16})),
                  Builder::Tag(34665, 4, big.U32({exif}))}));

  // Shares tag 274 with the other stream, with a different value, to show which of the two wins.
  Builder little(false);
  little.SetPrimary(little.AddIFD({Builder::Tag(274, 3, little.U16({1}))}));
  TIFF_FileWriter writer;
  Load(writer, little.bytes);
  writer.MergeBuffer(big.bytes.data(), static_cast<XMP_Uns32>(big.bytes.size()));
  EXPECT_FALSE(writer.HasEdits()) << "merged tags wait for an edit of the writer's own";
  EXPECT_EQ(ValueOf(writer, 0, 274), "3x1:0100") << "the writer's own tag stays";
  // The SHORTs 8, 8 and 16 were 0008 0008 0010 and now read 0800 0800 1000.
  EXPECT_EQ(ValueOf(writer, 0, 258), "3x3:080008001000") << "SHORTs converted";
  EXPECT_EQ(ValueOf(writer, 2, 37500), "absent") << "a maker note of the other order";
  // The first four bytes are the dimensions and are swapped in pairs. The four pattern values
  // after them are single bytes and stay as they were.
  EXPECT_EQ(ValueOf(writer, 2, 41730), "7x8:0200020000010102") << "CFA dimensions converted";
  EXPECT_EQ(ValueOf(writer, 2, 34855), "3x1:9001");

  // An edit of the writer's own gives the save something to do, and the merged tags are then
  // written along with it.
  writer.PutShortTag(0, 274, 6);
  TIFF_MemoryReader reader;
  Load(reader, Saved(writer, false));
  EXPECT_EQ(ValueOf(reader, 2, 34855), "3x1:9001") << "written by the next save";
}

// A tag that occurs twice is taken whole from its later entry, never the first entry's type
// with the second one's value.
TEST(TIFFWriterTest, DuplicateTagsTakeTheLaterEntryWhole) {
  // Tag 306 appears first as text and then as a SHORT of 7. Mixing the entries would show the type
  // or count of the text with the value 7. The second entry of tag 271 has type 14, which the
  // writer rejects as invalid elsewhere in these tests.
  Builder b(true);
  b.SetPrimary(
      b.AddIFD({Builder::Tag(306, 2, Builder::Ascii("2021:03:04 05:06:07")),
                Builder::Tag(306, 3, b.U16({7})), Builder::Tag(271, 2, Builder::Ascii("Make")),
                Entry{271, 14, 1, b.U32({1}), std::nullopt}}));
  TIFF_FileWriter memory;
  Load(memory, b.bytes);
  EXPECT_EQ(ValueOf(memory, 0, 306), "3x1:0007");
  // A later entry of a type nobody reads hides the tag, as it does from the reader.
  EXPECT_EQ(ValueOf(memory, 0, 271), "absent");

  // The same stream is loaded once more through a file, since duplicates must be settled alike for
  // both ways of loading.
  pryv_test::TempDir dir;
  const auto path = dir / "dup.tif";
  pryv_test::write_bytes(path, std::string(b.bytes.begin(), b.bytes.end()));
  auto file = New_XMPFiles_IO(path.c_str(), true);
  TIFF_FileWriter fromFile;
  fromFile.LoadFile(file.get());
  EXPECT_EQ(ValueOf(fromFile, 0, 306), "3x1:0007");
}

// In-place updates of a whole file: what did not grow is rewritten where it was, what grew is
// appended at the (even) end.
TEST(TIFFWriterTest, UpdatingAFileInPlace) {
  // The stream as it was before the edit, with the offsets its IFDs were given. An offset that a
  // row does not record stays 0.
  struct Layout {
    Bytes bytes;
    std::uint32_t primary = 0;
    std::uint32_t thumbnail = 0;
  };
  // The edit step may also check what loading made of a damaged stream before it changes anything.
  // The check step gets the old layout, the bytes of the file after the save, and a reader on
  // those bytes.
  struct Case {
    const char* what;
    std::function<Layout(Builder&)> build;
    std::function<void(TIFF_FileWriter&)> edit;
    std::function<void(const Layout&, const Bytes&, const TIFF_MemoryReader&)> check;
  };
  // The bytes are copied after SetPrimary, so the header in the copy already names IFD 0.
  const auto simple = [](Builder& b) {
    Layout layout;
    layout.primary = b.AddIFD({Builder::Tag(270, 2, Builder::Ascii("A caption of some length")),
                               Builder::Tag(274, 3, b.U16({1}))});
    b.SetPrimary(layout.primary);
    layout.bytes = b.bytes;
    return layout;
  };
  const Case kCases[] = {
      {"IFD 0 grows by a tag", simple, [](TIFF_FileWriter& w) { w.PutShortTag(0, 296, 2); },
       [](const Layout& before, const Bytes& after, const TIFF_MemoryReader& r) {
         // The comparison starts at 8 because the header is the one old part that changes: it has
         // to name the new IFD 0.
         EXPECT_TRUE(SameRange(before.bytes, after, 8, before.bytes.size() - 8))
             << "the old IFD 0 stays as it was";
         EXPECT_EQ(U32At(after, 4, true), before.bytes.size()) << "the new IFD 0 at the old end";
         EXPECT_EQ(ValueOf(r, 0, 296), "3x1:0002");
       }},
      {"only a SHORT changes", simple, [](TIFF_FileWriter& w) { w.PutShortTag(0, 274, 6); },
       [](const Layout& before, const Bytes& after, const TIFF_MemoryReader& r) {
         // A SHORT lies within its IFD entry, so the new value replaces the old one without a byte
         // of growth.
         EXPECT_EQ(after.size(), before.bytes.size());
         EXPECT_EQ(U32At(after, 4, true), before.primary);
         EXPECT_EQ(ValueOf(r, 0, 274), "3x1:0006");
       }},
      {"a shorter text goes where the old one was", simple,
       [](TIFF_FileWriter& w) { w.PutAsciiTag(0, 270, "Short"); },
       [](const Layout& before, const Bytes& after, const TIFF_MemoryReader& r) {
         EXPECT_EQ(after.size(), before.bytes.size());
         EXPECT_EQ(ValueOf(r, 0, 270), "2x6:53686F727400");
       }},
      {"a longer text is appended with a pad byte", simple,
       [](TIFF_FileWriter& w) { w.PutAsciiTag(0, 270, "A caption that is longer than before"); },
       [](const Layout& before, const Bytes& after, const TIFF_MemoryReader& r) {
         // The text no longer fits its old place and starts exactly at the old end. The IFD keeps
         // its number of entries and is rewritten where it was, with a new offset in the entry.
         EXPECT_EQ(r.TagValueOffset(0, 270), before.bytes.size());
         EXPECT_EQ(after.size(), before.bytes.size() + 38) << "37 bytes and a pad byte";
         EXPECT_EQ(U32At(after, 4, true), before.primary) << "IFD 0 did not grow";
       }},
      {"a new GPS IFD and its pointer", simple,
       [](TIFF_FileWriter& w) { w.PutAsciiTag(kTIFF_GPSInfoIFD, 1, "N"); },
       [](const Layout& before, const Bytes&, const TIFF_MemoryReader& r) {
         XMP_Uns32 gps = 0;
         ASSERT_TRUE(r.ReadLong(0, 34853, &gps));
         EXPECT_NE(gps, 0xABADABADu);
         // The pointer must be the final offset of the new IFD, which lies in the appended part.
         EXPECT_GE(gps, before.bytes.size());
         EXPECT_EQ(ValueOf(r, 3, 1), "2x2:4E00");
       }},
      {"a file of odd length gains a pad byte first",
       [&](Builder& b) {
         Layout layout = simple(b);
         // Makes the length odd, while appended data has to start at an even offset.
         layout.bytes.push_back(0x77);
         return layout;
       },
       [](TIFF_FileWriter& w) { w.PutShortTag(0, 296, 2); },
       [](const Layout& before, const Bytes& after, const TIFF_MemoryReader&) {
         // The stray last byte is kept, one zero byte follows it, and IFD 0 starts after that, at
         // the old length plus 1.
         EXPECT_EQ(after[before.bytes.size() - 1], 0x77);
         EXPECT_EQ(after[before.bytes.size()], 0x00);
         EXPECT_EQ(U32At(after, 4, true), before.bytes.size() + 1);
       }},
      // An IFD that grew in place would overwrite what follows it.
      {"a thumbnail IFD that grows moves to the end",
       [](Builder& b) {
         Layout layout;
         // Built first so that IFD 0 lies directly behind it. Two more entries of 12 bytes each,
         // written in place, would run over IFD 0.
         layout.thumbnail = b.AddIFD({Builder::Tag(259, 3, b.U16({6}))});
         layout.primary = b.AddIFD({Builder::Tag(274, 3, b.U16({1}))}, layout.thumbnail);
         b.SetPrimary(layout.primary);
         layout.bytes = b.bytes;
         return layout;
       },
       [](TIFF_FileWriter& w) {
         w.PutShortTag(1, 256, 160);
         w.PutShortTag(1, 257, 120);
       },
       [](const Layout& before, const Bytes& after, const TIFF_MemoryReader& r) {
         // Covers the two-byte entry count and the single 12-byte entry. The link that follows
         // them is left out, because it has to change to the new place of the thumbnail IFD.
         EXPECT_TRUE(SameRange(before.bytes, after, before.primary, 2 + 12))
             << "IFD 0 right after the thumbnail IFD is intact";
         EXPECT_EQ(ValueOf(r, 1, 256), "3x1:00A0");
         EXPECT_EQ(ValueOf(r, 1, 259), "3x1:0006");
       }},
      // Two IFDs at one place would overwrite each other when written back.
      {"an Exif pointer back at IFD 0 is dropped",
       [](Builder& b) {
         Layout layout;
         // The next IFD will start at the current end, so taking the length now lets its Exif
         // pointer name the IFD it is in.
         layout.primary = static_cast<std::uint32_t>(b.bytes.size());
         b.AddIFD(
             {Builder::Tag(274, 3, b.U16({1})), Builder::Tag(34665, 4, b.U32({layout.primary}))});
         b.SetPrimary(layout.primary);
         layout.bytes = b.bytes;
         return layout;
       },
       [](TIFF_FileWriter& w) {
         // The pointer is already gone after loading, before anything is saved.
         EXPECT_FALSE(w.HasExifDirectory());
         w.PutShortTag(0, 274, 3);
       },
       [](const Layout&, const Bytes&, const TIFF_MemoryReader& r) {
         EXPECT_EQ(ValueOf(r, 0, 274), "3x1:0003");
         EXPECT_EQ(ValueOf(r, 0, 34665), "absent");
       }},
      // A damaged offset must not come to name what is appended.
      {"a value beyond the end stays empty when the file grows",
       [](Builder& b) {
         Layout layout;
         const std::uint32_t gps = b.AddIFD({Builder::Tag(27, 7, Bytes(12, 'g'))});
         // The explicit offset 1000 lies beyond the end of this short file, so the rational in tag
         // 282 has no bytes to read.
         layout.primary = b.AddIFD({Builder::Tag(274, 3, b.U16({1})), Entry{282, 5, 1, {}, 1000},
                                    Builder::Tag(34853, 4, b.U32({gps}))});
         b.SetPrimary(layout.primary);
         layout.bytes = b.bytes;
         return layout;
       },
       [](TIFF_FileWriter& w) {
         // Loaded as a RATIONAL with a count of 0, so the tag is there but has no value.
         EXPECT_EQ(ValueOf(w, 0, 282), "5x0:");
         // A longer value in another IFD: only the value is appended.
         w.PutTag(3, 27, 7, 2000, std::string(2000, 'x').data());
       },
       [](const Layout&, const Bytes& after, const TIFF_MemoryReader& r) {
         // The file now reaches past 1000 + 8 = 1008, so the old offset would name eight bytes of
         // the appended text. The tag must still read as empty.
         EXPECT_GT(after.size(), 1008u);
         EXPECT_EQ(ValueOf(r, 0, 282), "5x0:");
       }},
      {"a bad link to the thumbnail IFD goes when the file grows",
       [](Builder& b) {
         Layout layout;
         // The link to the next IFD is 1000, again beyond the end until the edit makes the file
         // longer.
         layout.primary = b.AddIFD({Builder::Tag(274, 3, b.U16({1}))}, 1000);
         b.SetPrimary(layout.primary);
         layout.bytes = b.bytes;
         return layout;
       },
       [](TIFF_FileWriter& w) { w.PutTag(3, 27, 7, 2000, std::string(2000, 'x').data()); },
       [](const Layout&, const Bytes& after, const TIFF_MemoryReader& r) {
         EXPECT_GT(after.size(), 1008u);
         // Had the link been kept, the appended bytes at 1000 would be taken for an IFD.
         EXPECT_FALSE(r.ReadDirectory(kTIFF_TNailIFD, nullptr));
       }},
      // Rewriting an IFD where it was must not overwrite a value that lies inside it.
      {"a value inside its own IFD moves the IFD instead",
       [](Builder& b) {
         Layout layout;
         // With IFD 0 right after the eight-byte header, offset 10 is its first entry. The
         // rational's eight bytes are then the id, type and count of tag 274, and rewriting the
         // IFD in place could change them.
         layout.primary = b.AddIFD({Builder::Tag(274, 3, b.U16({1})), Entry{282, 5, 1, {}, 10},
                                    Builder::Tag(296, 3, b.U16({2}))});
         b.SetPrimary(layout.primary);
         layout.bytes = b.bytes;
         return layout;
       },
       [](TIFF_FileWriter& w) { w.PutShortTag(0, 274, 6); },
       [](const Layout& before, const Bytes& after, const TIFF_MemoryReader& r) {
         TIFF_MemoryReader old;
         Load(old, before.bytes);
         // The value must read as before, and the changed IFD has gone to the old end of the file.
         EXPECT_EQ(ValueOf(r, 0, 282), ValueOf(old, 0, 282));
         EXPECT_EQ(ValueOf(r, 0, 274), "3x1:0006");
         EXPECT_EQ(U32At(after, 4, true), before.bytes.size());
       }},
      {"a large maker note is never loaded and stays in place",
       [](Builder& b) {
         Layout layout;
         const std::uint32_t exif = b.AddIFD({Builder::Tag(37500, 7, Bytes(4000, 0x4E))});
         layout.primary =
             b.AddIFD({Builder::Tag(274, 3, b.U16({1})), Builder::Tag(34665, 4, b.U32({exif}))});
         b.SetPrimary(layout.primary);
         layout.bytes = b.bytes;
         return layout;
       },
       [](TIFF_FileWriter& w) {
         // The writer knows the tag but does not hold its 4000 bytes, so reading it as encoded
         // text fails as well.
         EXPECT_EQ(ValueOf(w, 2, 37500), "not loaded");
         EXPECT_FALSE(w.ReadEncodedText(2, 37500, nullptr));
         // Makes the Exif IFD grow, so its entries are written anew, and the one for the maker
         // note must still lead to the bytes that were never loaded.
         w.PutAsciiTag(2, 36867, "2021:03:04 05:06:07");
       },
       [](const Layout&, const Bytes&, const TIFF_MemoryReader& r) {
         // The first 15 characters are enough: type and count, then four of the value's bytes.
         EXPECT_EQ(ValueOf(r, 2, 37500).substr(0, 15), "7x4000:4E4E4E4E");
         EXPECT_EQ(ValueOf(r, 2, 36867).substr(0, 5), "2x20:");
       }},
  };
  pryv_test::TempDir dir;
  // The rows share one path, and each overwrites the file that the row before left.
  for (const Case& c : kCases) {
    Builder b(true);
    const Layout before = c.build(b);
    const auto path = dir / "file.tif";
    pryv_test::write_bytes(path, std::string(before.bytes.begin(), before.bytes.end()));
    {
      // The inner block ends the life of the writer and of the open file before the path is read
      // again, so the check sees what really reached the file.
      auto file = New_XMPFiles_IO(path.c_str(), false);
      TIFF_FileWriter writer;
      writer.LoadFile(file.get());
      c.edit(writer);
      writer.SaveToFile(file.get());
      EXPECT_FALSE(writer.HasEdits()) << c.what;
    }
    const std::string text = pryv_test::read_text(path);
    const Bytes after(text.begin(), text.end());
    TIFF_MemoryReader reader;
    // Ends the test if the saved stream does not load, since the check would have no usable
    // reader.
    ASSERT_EQ(Outcome([&] { Load(reader, after); }), "") << c.what;
    // The checks do not name their row themselves; the trace adds it to any failure inside them.
    SCOPED_TRACE(c.what);
    c.check(before, after, reader);
  }
}

}  // namespace
