// The TIFF manager's shared operations and the memory reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "XMPFiles/FormatSupport/TIFF_Support.hpp"
#include "photo_test_support.hpp"
#include "support/bytes.hpp"
#include "xmp_test_support.hpp"

namespace {

using photo_test::Builder;
using photo_test::Bytes;
using photo_test::Entry;
using photo_test::Load;
using photo_test::ValueOf;
using xmp_test::Outcome;

// Each stream is a whole TIFF header of at least 8 bytes, or just short of one: byte order mark,
// the number 42, and the offset of the first IFD. An IFD needs at least 6 bytes, 2 for the entry
// count and 4 for the link to the next one, so offset 16 in a stream of 20 bytes leaves only 4 and
// is refused.
TEST(TIFFReaderTest, HeaderChecks) {
  struct Case {
    const char* what;
    const char* hex;
    // Empty when loading throws nothing, otherwise the error number and its message.
    const char* outcome;
  };
  const Case kCases[] = {
      {"seven bytes", "49 49 2A 00 08 00 00", "206 The TIFF is too small"},
      {"no TIFF prefix", "49 4D 2A 00 08 00 00 00", "206 Unrecognized TIFF prefix"},
      {"a primary IFD offset of 0 means no IFDs", "49 49 2A 00 00 00 00 00", ""},
      {"an offset too close to the end of 20 bytes",
       "4D 4D 00 2A 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00",
       "206 Invalid primary IFD offset"},
      {"an offset inside the header", "4D 4D 00 2A 00 00 00 04 00 00 00 00 00 00 00 00",
       "206 Invalid primary IFD offset"},
  };
  for (const Case& c : kCases) {
    const Bytes stream = pryv_test::unhex(c.hex);
    TIFF_MemoryReader reader;
    EXPECT_EQ(Outcome([&] { Load(reader, stream); }), c.outcome) << c.what;
    // A stream that loads here has an IFD offset of 0, so the reader must work but report no
    // primary directory.
    if (*c.outcome == 0) {
      EXPECT_FALSE(reader.ReadDirectory(kTIFF_PrimaryIFD, nullptr)) << c.what;
    }
  }
}

// What the reader makes of one IFD, in both byte orders.
TEST(TIFFReaderTest, IFDEntries) {
  // Expected values are given per byte order because ValueOf shows the bytes as they lie in the
  // stream: a SHORT of 7 is 0007 in one and 0700 in the other.
  struct Check {
    const char* what;
    XMP_Uns16 tag;
    const char* bigEndianValue;  // ValueOf: type x count : bytes
    const char* littleEndianValue;
  };
  struct Case {
    // A function instead of a finished list, since the values must be encoded in the byte order of
    // the Builder, which is known only inside the loop.
    std::function<std::vector<Entry>(const Builder&)> entries;
    std::vector<Check> checks;
  };
  const Case kCases[] = {
      {[](const Builder& b) {
         return std::vector<Entry>{Builder::Tag(306, 2, Builder::Ascii("one")),
                                   Builder::Tag(271, 2, Builder::Ascii("Make")),
                                   Builder::Tag(306, 3, b.U16({7}))};
       },
       {{"of two entries with one tag the later survives", 306, "3x1:0007", "3x1:0700"}}},
      // The IFD of two entries at 8 ends at 38; 30 is 8 bytes before that.
      {[](const Builder& b) {
         return std::vector<Entry>{Entry{33434, 4, 3, {}, 30}, Builder::Tag(274, 3, b.U16({1}))};
       },
       {{"a value 8 bytes before the end that needs 12 is empty", 33434, "4x0:", "4x0:"},
        {"the rest of the IFD stays intact", 274, "3x1:0001", "3x1:0100"}}},
      {[](const Builder& b) {
         // Type 14 lies past the twelve field types of TIFF 6.0. Such an entry is expected to
         // vanish, unlike an entry with a known type and a bad value, which stays visible with a
         // count of 0.
         return std::vector<Entry>{Builder::Tag(270, 2, Builder::Ascii("a")),
                                   Entry{271, 14, 1, b.U32({5}), std::nullopt},
                                   Builder::Tag(272, 2, Builder::Ascii("b"))};
       },
       {{"an entry of unknown type is invisible", 271, "absent", "absent"},
        {"its neighbours are found", 272, "2x2:6200", "2x2:6200"}}},
      // 0x40000001 LONGs are 4 bytes in 32-bit arithmetic; their real size lies far outside.
      {[](const Builder& b) {
         // If the size were computed in 32 bits, the value would seem to fit in the entry itself
         // and the reader would hand out the 42 with a huge count.
         return std::vector<Entry>{Entry{282, 4, 0x40000001, b.U32({42}), std::nullopt}};
       },
       {{"a count whose byte size overflows 32 bits is empty", 282, "4x0:", "4x0:"}}},
  };
  for (const bool bigEndian : {true, false}) {
    for (const Case& c : kCases) {
      Builder builder(bigEndian);
      // AddIFD returns the offset at which it placed the IFD, and the header must point there
      // before the stream is loaded.
      builder.SetPrimary(builder.AddIFD(c.entries(builder)));
      TIFF_MemoryReader reader;
      Load(reader, builder.bytes);
      for (const Check& check : c.checks) {
        EXPECT_EQ(ValueOf(reader, kTIFF_PrimaryIFD, check.tag),
                  bigEndian ? check.bigEndianValue : check.littleEndianValue)
            << check.what << (bigEndian ? " (MM)" : " (II)");
      }
    }
  }
}

// Sub-IFDs that the stream links to, with the damage a reader survives and the damage it
// does not.
TEST(TIFFReaderTest, LinkedIFDs) {
  struct Case {
    const char* what;
    // 1 stands for the offset of IFD 0 itself, and other values are written as they are, such as
    // 5000, which lies past the end.
    std::uint32_t exifPointer;  // 0: the real Exif IFD
    std::uint32_t gpsPointer;   // 0: the real GPS IFD
    std::uint32_t nextIFD;      // IFD 0's link; 1: the primary IFD itself
    const char* outcome;
    bool exif;
    bool gps;
    bool thumbnail;
    // What the notifier hears, in order. The leading number is 0 where loading goes on and 2 where
    // it also throws.
    std::vector<std::string> notified;
  };
  // The two bad pointers are not treated alike. A bad GPS pointer costs only the GPS directory,
  // while a bad Exif pointer ends the load with an error, so the GPS directory is missing too
  // although its pointer is good.
  const Case kCases[] = {
      {"all in place", 0, 0, 0, "", true, true, false, {}},
      {"a GPS pointer beyond the stream",
       0,
       5000,
       0,
       "",
       true,
       false,
       false,
       {"0 206 Bad IFD offset"}},
      {"an Exif pointer beyond the stream",
       5000,
       0,
       0,
       "206 Bad IFD offset",
       false,
       false,
       false,
       {"2 206 Bad IFD offset"}},
      // An IFD that another one already occupies is not parsed a second time.
      {"an Exif pointer back at IFD 0", 1, 0, 0, "", false, true, false, {"0 206 Bad IFD offset"}},
      {"IFD 0 linking to itself", 0, 0, 1, "", true, true, false, {"0 206 Bad IFD offset"}},
  };
  for (const Case& c : kCases) {
    Builder b(false);
    // The sub-IFDs go in first so that their offsets are known when IFD 0 is written with pointers
    // to them.
    const std::uint32_t exif = b.AddIFD({Builder::Tag(33434, 5, b.Rationals({{1, 250}}))});
    const std::uint32_t gps = b.AddIFD({Builder::Tag(6, 5, b.Rationals({{100, 1}}))});
    // Taken before AddIFD because IFD 0 may have to contain its own offset. This relies on AddIFD
    // starting the IFD at the current end of the stream.
    const std::uint32_t primary = static_cast<std::uint32_t>(b.bytes.size());
    const std::uint32_t exifAt = c.exifPointer == 0   ? exif
                                 : c.exifPointer == 1 ? primary
                                                      : c.exifPointer;
    // Tag 34665 is the Exif pointer and 34853 the GPS pointer, each holding one LONG.
    b.AddIFD({Builder::Tag(274, 3, b.U16({1})), Builder::Tag(34665, 4, b.U32({exifAt})),
              Builder::Tag(34853, 4, b.U32({c.gpsPointer == 0 ? gps : c.gpsPointer}))},
             c.nextIFD == 1 ? primary : c.nextIFD);
    b.SetPrimary(primary);

    photo_test::RecordingSink sink;
    TIFF_MemoryReader reader;
    // The sink must be attached before loading, since the damage is reported while the stream is
    // parsed.
    reader.SetNotifier(&sink);
    EXPECT_EQ(Outcome([&] { Load(reader, b.bytes); }), c.outcome) << c.what;
    EXPECT_EQ(reader.HasExifDirectory(), c.exif) << c.what;
    EXPECT_EQ(reader.HasGPSDirectory(), c.gps) << c.what;
    EXPECT_EQ(reader.ReadDirectory(kTIFF_TNailIFD, nullptr), c.thumbnail) << c.what;
    // Checked for every case, including the one that throws: the entries of IFD 0 stay readable
    // whatever happens to the linked IFDs.
    EXPECT_EQ(ValueOf(reader, kTIFF_PrimaryIFD, 274), "3x1:0100") << c.what;
    EXPECT_EQ(sink.seen, c.notified) << c.what;
  }
}

TEST(TIFFReaderTest, TypedReads) {
  for (const bool bigEndian : {true, false}) {
    Builder b(bigEndian);
    const double pi = 3.25;
    Bytes doubleBytes(8);
    std::memcpy(doubleBytes.data(), &pi, 8);
    // The copied bytes are in the order of the host, which is taken to be little-endian, so they
    // are reversed for a big-endian stream.
    if (bigEndian) std::reverse(doubleBytes.begin(), doubleBytes.end());
    // Nearly every tag has a different field type, so that each typed read meets a value it
    // accepts or one it must refuse.
    b.SetPrimary(b.AddIFD({
        Builder::Tag(256, 3, b.U16({640, 480})),
        Builder::Tag(257, 8, b.U16({0xFFFE})),
        Builder::Tag(258, 6, Bytes{0xFE}),
        Builder::Tag(259, 4, b.U32({70000})),
        Builder::Tag(270, 2, Builder::Ascii("Hi")),
        Builder::Tag(282, 5, b.Rationals({{72, 1}})),
        Builder::Tag(283, 12, doubleBytes),
    }));
    TIFF_MemoryReader reader;
    Load(reader, b.bytes);
    const std::string order = bigEndian ? " (MM)" : " (II)";

    XMP_Uns16 shortValue = 0;
    XMP_Uns32 integer = 0;
    // The single-value reads return false for a count of 2; they do not pick the first value.
    EXPECT_FALSE(reader.ReadShort(0, 256, &shortValue)) << "two values" << order;
    EXPECT_FALSE(reader.ReadInteger(0, 256, &integer)) << "two values" << order;
    ASSERT_TRUE(reader.ReadInteger(0, 257, &integer)) << order;
    // The result is unsigned, so the 16-bit FFFE, which is -2, widens to FFFFFFFE and not to
    // 0000FFFE.
    EXPECT_EQ(integer, 0xFFFFFFFEu) << "SSHORT -2 sign-extends" << order;
    ASSERT_TRUE(reader.ReadInteger(0, 258, &integer)) << order;
    EXPECT_EQ(integer, 0xFFFFFFFEu) << "SBYTE -2 sign-extends" << order;
    ASSERT_TRUE(reader.ReadInteger(0, 259, &integer)) << order;
    EXPECT_EQ(integer, 70000u) << order;
    EXPECT_FALSE(reader.ReadShort(0, 259, nullptr)) << "a LONG is not a SHORT" << order;

    XMP_StringPtr text = nullptr;
    XMP_StringLen length = 0;
    ASSERT_TRUE(reader.ReadASCII(0, 270, &text, &length)) << order;
    EXPECT_EQ(std::string(text, length), std::string("Hi\0", 3)) << "the NUL is counted" << order;

    TIFF_Rational rational{};
    ASSERT_TRUE(reader.ReadRational(0, 282, &rational)) << order;
    EXPECT_EQ(rational.num, 72u) << order;
    EXPECT_EQ(rational.denom, 1u) << order;
    double real = 0;
    ASSERT_TRUE(reader.ReadDouble(0, 283, &real)) << order;
    EXPECT_EQ(real, pi) << order;
    // Both values are 8 bytes, too long for the 4-byte field in the entry, so they are stored
    // outside the IFD one after the other.
    EXPECT_EQ(reader.TagValueOffset(0, 282), reader.TagValueOffset(0, 283) - 8) << order;

    EXPECT_EQ(Outcome([&] { reader.PutTag(0, 1, 3, 1, "ab"); }),
              "9 Not appropriate for TIFF_Reader");
    // An IFD number out of range throws, whereas a tag that cannot be read as asked just returns
    // false.
    EXPECT_EQ(Outcome([&] { reader.LookupTag(5, 1, nullptr); }), "9 Invalid IFD requested");
  }
}

// Exif text: an 8-byte character-code prefix, then ASCII or UTF-16.
TEST(TIFFReaderTest, EncodedText) {
  struct Case {
    const char* what;
    bool bigEndian;
    const char* valueHex;
    // When this is false the output string must come back empty, even if part of the value could
    // be read.
    bool decodes;
    std::string text;
  };
  // In the big-endian case 00E9 is U+00E9, which becomes the two bytes C3 A9 in UTF-8. The lone
  // surrogate follows a valid letter, yet the whole text is refused and not cut back to that
  // letter.
  const Case kCases[] = {
      {"a little-endian mark wins over a big-endian stream", true, "554E49434F444500 FFFE 4100",
       true, "A"},
      {"no mark: the stream's order", true, "554E49434F444500 0041 00E9", true, "A\xC3\xA9"},
      {"only a mark", false, "554E49434F444500 FEFF", false, ""},
      {"ASCII keeps its NUL", false, "4153434949000000 616200", true, std::string("ab\0", 3)},
      {"a lone high surrogate at the end", false, "554E49434F444500 4100 00D8", false, ""},
      {"JIS is not decoded", false, "4A49530000000000 4142", false, ""},
      {"shorter than the prefix", false, "41534349", false, ""},
  };
  for (const Case& c : kCases) {
    Builder b(c.bigEndian);
    b.SetPrimary(b.AddIFD({Builder::Tag(37510, 7, pryv_test::unhex(c.valueHex))}));
    TIFF_MemoryReader reader;
    Load(reader, b.bytes);
    // The old content shows whether a failed read clears the string or leaves it alone.
    std::string text = "stale";
    EXPECT_EQ(reader.ReadEncodedText(0, 37510, &text), c.decodes) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
  }
}

TEST(TIFFReaderTest, EncodingTextForATag) {
  struct Case {
    const char* what;
    bool bigEndian;
    std::string text;
    XMP_Uns8 encoding;
    const char* outcome;
    const char* value;
  };
  // The counts include the 8-byte prefix: "Hi" in ASCII gives 8 + 2 = 10 with no NUL added, and
  // two UTF-16 units give 8 + 4 = 12 with no byte order mark. Where encoding fails, the tag must
  // not be created.
  const Case kCases[] = {
      {"ASCII", false, "Hi", kTIFF_EncodeASCII, "", "7x10:41534349490000004869"},
      {"UNICODE in a big-endian stream", true, "H\xC3\xA9", kTIFF_EncodeUnicode, "",
       "7x12:554E49434F444500 0048 00E9"},
      {"UNICODE in a little-endian stream", false, "H", kTIFF_EncodeUnicode, "",
       "7x10:554E49434F4445004800"},
      {"JIS", false, "H", kTIFF_EncodeJIS, "8 Encoding to JIS is not implemented", "absent"},
      {"an unknown encoding", false, "H", 9, "4 Invalid TIFF string encoding", "absent"},
      {"UTF-8 cut off", false, "H\xC3", kTIFF_EncodeUnicode,
       "205 Incomplete Unicode at end of string", "absent"},
  };
  for (const Case& c : kCases) {
    TIFF_FileWriter writer;
    // A new writer is big-endian. Loading a little-endian header with no IFDs switches the order
    // and leaves the writer empty.
    if (!c.bigEndian) Load(writer, pryv_test::unhex("49 49 2A 00 00 00 00 00"));
    EXPECT_EQ(Outcome([&] { writer.PutEncodedText(kTIFF_ExifIFD, 37510, c.text, c.encoding); }),
              c.outcome)
        << c.what;
    std::string expected = c.value;
    // The spaces only make the table readable; ValueOf prints none.
    std::erase(expected, ' ');
    EXPECT_EQ(ValueOf(writer, kTIFF_ExifIFD, 37510), expected) << c.what;
  }
}

}  // namespace
