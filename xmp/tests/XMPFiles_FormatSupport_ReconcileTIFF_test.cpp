// The Exif, TIFF and GPS mapping, from tables: tags in, XMP values out, and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/ReconcileLegacy.hpp"
#include "photo_test_support.hpp"

namespace {

using photo_test::Builder;
using photo_test::Bytes;
using photo_test::Prop;
using photo_test::ValueOf;

// Values are written big-endian, the order of a writer that was never loaded.
const Builder kBE(true);

// One tag as a table row gives it. The IFD numbers in use are 0 for the primary IFD, 2 for Exif
// and 3 for GPS. The value holds raw bytes that are already in big-endian order, and no count is
// stored, because PutTags works it out from the number of bytes and the type.
struct Tag {
  XMP_Uns8 ifd;
  XMP_Uns16 id;
  XMP_Uns16 type;
  Bytes value;
};

// The terminating NUL is part of the value and of its count, so the 18 characters "2021:03:04
// 05:06:0" make the 19-byte date that the import table expects to be rejected.
Tag Ascii(XMP_Uns8 ifd, XMP_Uns16 id, const std::string& text) {
  return {ifd, id, kTIFF_ASCIIType, Builder::Ascii(text)};
}
// The parameter is 32 bits wide but one 16-bit value is stored, so rows must stay within 65535.
// That limit is itself used as the ISO value of the large ISO rows.
Tag Short(XMP_Uns8 ifd, XMP_Uns16 id, std::uint32_t value) {
  return {ifd, id, kTIFF_ShortType, kBE.U16({value})};
}
Tag Long(XMP_Uns8 ifd, XMP_Uns16 id, std::uint32_t value) {
  return {ifd, id, kTIFF_LongType, kBE.U32({value})};
}
// Each pair is a numerator and a denominator of 32 bits, so three pairs take 24 bytes and become a
// tag with a count of 3. Zero denominators are let through on purpose, for the rows that expect
// the import to drop such values.
Tag Rationals(XMP_Uns8 ifd, XMP_Uns16 id,
              std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) {
  return {ifd, id, kTIFF_RationalType, kBE.Rationals(values)};
}
// The bytes go in exactly as given. Numbers inside them, such as the dimensions of a CFA pattern
// or an OECF table, must therefore be spelled big-endian by the row itself.
Tag Undefined(XMP_Uns8 ifd, XMP_Uns16 id, const Bytes& value) {
  return {ifd, id, kTIFF_UndefinedType, value};
}
// The version decides how other tags are treated, so many rows carry it. With 0231 or 0232 the
// offset tags are used and with 0230 they are not; 0230 also brings in the sensitivity properties
// that a 0220 row does without.
Tag ExifVersion(const char* version) { return Undefined(2, 36864, Builder::Text(version)); }

// Works on the common base type, so one helper fills both the writers that an export changes and
// the temporary writer behind ReaderOf. Tags are put in table order.
void PutTags(TIFF_Manager& tiff, const std::vector<Tag>& tags) {
  for (const Tag& tag : tags) {
    // The count is the byte length divided by the size of the type: 24 bytes of RATIONAL give 24 /
    // 8 = 3, and three SHORTs give 6 / 2 = 3. The type indexes the size table, so a row must use a
    // valid type and a value that is a whole multiple of its size.
    tiff.PutTag(tag.ifd, tag.id, tag.type,
                static_cast<XMP_Uns32>(tag.value.size() / kTIFF_TypeSizes[tag.type]),
                tag.value.data());
  }
}

// The tags as a stream that a memory reader reads, as a JPEG's Exif block is read.
TIFF_MemoryReader& ReaderOf(const std::vector<Tag>& tags, TIFF_MemoryReader& reader) {
  // The stream is produced by a writer that never loaded anything, which is why its byte order is
  // big-endian and matches kBE. This writer is destroyed on return while the caller goes on
  // reading, so the reader must not be left depending on the writer's memory; mind that before
  // changing the last argument of LoadBuffer.
  TIFF_FileWriter writer;
  PutTags(writer, tags);
  const void* stream = nullptr;
  const XMP_Uns32 length = writer.SaveToBuffer(&stream);
  reader.LoadBuffer(stream, length, true);
  // The caller owns the reader. Handing it back lets the call stand directly as an argument of
  // ImportExif.
  return reader;
}

// A property: a path ending in "[x-default]" is a language alternative's default item, one
// ending in "[]" an item appended to an ordered array.
struct Property {
  // The namespace is a bare pointer, so it has to name text that outlives the row, as the kXMP_NS
  // constants do.
  XMP_StringPtr ns;
  std::string path;
  std::string value;
};

// Chooses the way of writing by the end of the path. The two suffixes exclude each other, since
// "[x-default]" does not end in "[]". Whatever is left is written as a simple property, and that
// includes structure fields such as "Flash/exif:Fired".
void Set(XMPMeta& xmp, const Property& p) {
  if (p.path.ends_with("[x-default]")) {
    // The path is cut at its first bracket, so "UserComment[x-default]" writes to UserComment. The
    // generic language is left empty and just the specific one is given.
    xmp.WriteLocalizedText(p.ns, p.path.substr(0, p.path.find('[')).c_str(), "", "x-default",
                           p.value.c_str(), 0);
  } else if (p.path.ends_with("[]")) {
    // Dropping the last two characters turns "creator[]" into "creator". Items are appended, so
    // two such properties in a row become items 1 and 2 in the order of the table, which the
    // joined creators row relies on.
    xmp.AddArrayItem(p.ns, p.path.substr(0, p.path.size() - 2).c_str(), kXMP_PropArrayOrdered,
                     p.value.c_str(), 0);
  } else {
    xmp.WriteProperty(p.ns, p.path.c_str(), p.value.c_str(), 0);
  }
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class ReconcileTIFFTest : public photo_test::ReconcileTest {};

// Each row is a small stream and one property expected from it. Where several tags feed one
// property, or one tag feeds several, the same tags are repeated in neighbouring rows and a
// different property is looked at each time, as with the large ISO and the altitude below sea
// level.
TEST_F(ReconcileTIFFTest, Import) {
  struct Case {
    const char* what;
    // Structures are laid out byte by byte here. The whole OECF has two SHORT dimensions of 1, the
    // name "a" with its NUL, and one rational of 1/2: 2 + 2 + 2 + 8 = 14 bytes, so 13 are one
    // short. A 2 by 2 CFA pattern needs 4 + 4 = 8 bytes, and 7 are refused.
    std::vector<Tag> tags;
    XMP_StringPtr ns;
    // The path may also name an array item, a structure field or an item chosen by its language.
    const char* path;
    // The text "absent" stands for a property that the import must not create.
    const char* value;
  };
  // Some values traced: 23.76 seconds are 0.396 minutes, so 51 minutes become 51.396. Likewise
  // 30.30 minutes and 30 seconds give 30.80. An hour of 21/2 is 10.5, hence 10:30. The altitude
  // 0xFFFFFF9C is -100 when read as signed, which splits into reference 1 and value 100/1. Flash
  // 0x19 is binary 0011001: bit 0 is fired, bits 1 and 2 the return 0, bits 3 and 4 the mode 3,
  // bit 5 the function, and 0x59 adds bit 6 for red-eye.
  const Case kCases[] = {
      // Dates with sub-seconds and offsets.
      {"date, sub-seconds and offset of an Exif 2.31 file",
       {Ascii(2, 36867, "2021:03:04 05:06:07"), Ascii(2, 37521, "5"), Ascii(2, 36881, "+02:00"),
        ExifVersion("0231")},
       kXMP_NS_EXIF,
       "DateTimeOriginal",
       "2021-03-04T05:06:07.5+02:00"},
      {"an Exif 2.3 file has no offsets",
       {Ascii(2, 36867, "2021:03:04 05:06:07"), Ascii(2, 37521, "5"), Ascii(2, 36881, "+02:00"),
        ExifVersion("0230")},
       kXMP_NS_EXIF,
       "DateTimeOriginal",
       "2021-03-04T05:06:07.5"},
      {"nine sub-second digits are nanoseconds",
       {Ascii(0, 306, "2021:03:04 05:06:07"), Ascii(2, 37520, "123456789")},
       kXMP_NS_XMP,
       "ModifyDate",
       "2021-03-04T05:06:07.123456789"},
      {"a west offset",
       {Ascii(0, 306, "2021:03:04 05:06:07"), Ascii(2, 36880, "-05:30"), ExifVersion("0232")},
       kXMP_NS_XMP,
       "ModifyDate",
       "2021-03-04T05:06:07-05:30"},
      {"only blanks between the separators",
       {Ascii(2, 36867, "    :  :     :  :  ")},
       kXMP_NS_EXIF,
       "DateTimeOriginal",
       "0000"},
      {"a date of 19 bytes",
       {Ascii(2, 36867, "2021:03:04 05:06:0")},
       kXMP_NS_EXIF,
       "DateTimeOriginal",
       "absent"},
      // GPS coordinates and time stamps.
      {"whole degrees, minutes and seconds",
       {Rationals(3, 2, {{48, 1}, {51, 1}, {2, 1}}), Ascii(3, 1, "N")},
       kXMP_NS_EXIF,
       "GPSLatitude",
       "48,51,2N"},
      {"seconds become decimal minutes with the places they need",
       {Rationals(3, 2, {{48, 1}, {51, 1}, {2376, 100}}), Ascii(3, 1, "N")},
       kXMP_NS_EXIF,
       "GPSLatitude",
       "48,51.396N"},
      {"decimal minutes",
       {Rationals(3, 4, {{48, 1}, {3031, 100}, {0, 1}}), Ascii(3, 3, "W")},
       kXMP_NS_EXIF,
       "GPSLongitude",
       "48,30.31W"},
      {"seconds fold into decimal minutes",
       {Rationals(3, 2, {{10, 1}, {3030, 100}, {30, 1}}), Ascii(3, 1, "S")},
       kXMP_NS_EXIF,
       "GPSLatitude",
       "10,30.80S"},
      {"a reference that is no direction",
       {Rationals(3, 2, {{48, 1}, {51, 1}, {2, 1}}), Ascii(3, 1, "X")},
       kXMP_NS_EXIF,
       "GPSLatitude",
       "absent"},
      {"a zero denominator under a number",
       {Rationals(3, 2, {{48, 1}, {5, 0}, {2, 1}}), Ascii(3, 1, "N")},
       kXMP_NS_EXIF,
       "GPSLatitude",
       "absent"},
      {"a time stamp with its date stamp",
       {Rationals(3, 7, {{10, 1}, {20, 1}, {305, 10}}), Ascii(3, 29, "2021:03:04")},
       kXMP_NS_EXIF,
       "GPSTimeStamp",
       "2021-03-04T10:20:30.5Z"},
      {"a time stamp dated by the original date",
       {Rationals(3, 7, {{10, 1}, {20, 1}, {30, 1}}), Ascii(2, 36867, "2021:03:04 11:20:30")},
       kXMP_NS_EXIF,
       "GPSTimeStamp",
       "2021-03-04T10:20:30Z"},
      {"fractional hours carry into the seconds",
       {Rationals(3, 7, {{21, 2}, {0, 1}, {0, 1}}), Ascii(3, 29, "2021:03:04")},
       kXMP_NS_EXIF,
       "GPSTimeStamp",
       "2021-03-04T10:30Z"},
      {"a time stamp with a zero denominator",
       {Rationals(3, 7, {{10, 0}, {20, 1}, {30, 1}}), Ascii(3, 29, "2021:03:04")},
       kXMP_NS_EXIF,
       "GPSTimeStamp",
       "absent"},
      {"a date stamp too short to read",
       {Rationals(3, 7, {{10, 1}, {20, 1}, {30, 1}}), Ascii(3, 29, "2021:03")},
       kXMP_NS_EXIF,
       "GPSTimeStamp",
       "absent"},
      {"an altitude below sea level: the reference",
       {Rationals(3, 6, {{0xFFFFFF9C, 1}})},
       kXMP_NS_EXIF,
       "GPSAltitudeRef",
       "1"},
      {"an altitude below sea level: the value",
       {Rationals(3, 6, {{0xFFFFFF9C, 1}})},
       kXMP_NS_EXIF,
       "GPSAltitude",
       "100/1"},
      {"GPS version",
       {{3, 0, kTIFF_ByteType, {2, 3, 0, 0}}},
       kXMP_NS_EXIF,
       "GPSVersionID",
       "2.3.0.0"},
      // The ISO family.
      {"an Exif 2.2 file",
       {Short(2, 34855, 400), ExifVersion("0220")},
       kXMP_NS_EXIF,
       "ISOSpeedRatings[1]",
       "400"},
      {"an Exif 2.3 file with a large ISO: ratings from the ISO speed",
       {Short(2, 34855, 65535), Short(2, 34864, 3), Long(2, 34867, 80000), ExifVersion("0230")},
       kXMP_NS_EXIF,
       "ISOSpeedRatings[1]",
       "80000"},
      {"an Exif 2.3 file with a large ISO: the sensitivity",
       {Short(2, 34855, 65535), Short(2, 34864, 3), Long(2, 34867, 80000), ExifVersion("0230")},
       kXMP_NS_ExifEX,
       "PhotographicSensitivity",
       "65535"},
      {"an Exif 2.3 file with a large ISO: the speed",
       {Short(2, 34855, 65535), Short(2, 34864, 3), Long(2, 34867, 80000), ExifVersion("0230")},
       kXMP_NS_ExifEX,
       "ISOSpeed",
       "80000"},
      {"an Exif 2.3 file with a small ISO",
       {Short(2, 34855, 200), ExifVersion("0230")},
       kXMP_NS_ExifEX,
       "PhotographicSensitivity",
       "200"},
      // Flash.
      {"flash fired", {Short(2, 37385, 0x19)}, kXMP_NS_EXIF, "Flash/exif:Fired", "True"},
      {"flash return", {Short(2, 37385, 0x19)}, kXMP_NS_EXIF, "Flash/exif:Return", "0"},
      {"flash mode", {Short(2, 37385, 0x19)}, kXMP_NS_EXIF, "Flash/exif:Mode", "3"},
      {"flash function", {Short(2, 37385, 0x19)}, kXMP_NS_EXIF, "Flash/exif:Function", "False"},
      {"flash red-eye mode",
       {Short(2, 37385, 0x59)},
       kXMP_NS_EXIF,
       "Flash/exif:RedEyeMode",
       "True"},
      // Encoded text.
      {"an ASCII user comment without its trailing NUL and blank",
       {Undefined(2, 37510, Builder::Text(std::string("ASCII\0\0\0Hello\0 ", 15)))},
       kXMP_NS_EXIF,
       "UserComment[?xml:lang=\"x-default\"]",
       "Hello"},
      {"a UNICODE processing method",
       {Undefined(3, 27, Builder::Text(std::string("UNICODE\0\0G\0P\0S", 14)))},
       kXMP_NS_EXIF,
       "GPSProcessingMethod",
       "GPS"},
      // Table rows and the types they accept.
      {"a LONG where the row says SHORT",
       {Long(2, 40961, 65535)},
       kXMP_NS_EXIF,
       "ColorSpace",
       "65535"},
      {"ASCII where the row says SHORT",
       {Ascii(2, 40961, "1")},
       kXMP_NS_EXIF,
       "ColorSpace",
       "absent"},
      {"a wide image", {Long(0, 256, 70000)}, kXMP_NS_TIFF, "ImageWidth", "70000"},
      {"a signed rational",
       {{2, 37380, kTIFF_SRationalType, kBE.U32({0xFFFFFFFF, 3})}},
       kXMP_NS_EXIF,
       "ExposureBiasValue",
       "-1/3"},
      {"an array row",
       {{0, 258, kTIFF_ShortType, kBE.U16({8, 8, 8})}},
       kXMP_NS_TIFF,
       "BitsPerSample[3]",
       "8"},
      {"Latin-1 text is skipped", {Ascii(0, 305, "Caf\xE9")}, kXMP_NS_TIFF, "Software", "absent"},
      {"lens data in the auxiliary namespace",
       {Rationals(2, 42034, {{24, 1}, {70, 1}, {28, 10}, {28, 10}})},
       kXMP_NS_EXIF_Aux,
       "LensInfo",
       "24/1 70/1 28/10 28/10"},
      {"the owner stands in for a creator",
       {Ascii(2, 42032, "Ann")},
       kXMP_NS_DC,
       "creator[1]",
       "Ann"},
      // Structures.
      {"an OECF one byte short",
       {Undefined(2, 34856, {0, 1, 0, 1, 'a', 0, 0, 0, 0, 1, 0, 0, 0})},
       kXMP_NS_EXIF,
       "OECF",
       "absent"},
      {"a whole OECF",
       {Undefined(2, 34856, {0, 1, 0, 1, 'a', 0, 0, 0, 0, 1, 0, 0, 0, 2})},
       kXMP_NS_EXIF,
       "OECF/exif:Values[1]",
       "1/2"},
      {"CFA pattern values",
       {Undefined(2, 41730, {0, 2, 0, 2, 0, 1, 1, 2})},
       kXMP_NS_EXIF,
       "CFAPattern/exif:Values[4]",
       "2"},
      {"CFA pattern of the wrong size",
       {Undefined(2, 41730, {0, 2, 0, 2, 0, 1, 1})},
       kXMP_NS_EXIF,
       "CFAPattern",
       "absent"},
      {"device settings",
       {Undefined(2, 41995, {0, 1, 0, 1, 0, 'a', 0, 0, 0, 'b', 0, 0})},
       kXMP_NS_EXIF,
       "DeviceSettingDescription/exif:Settings[2]",
       "b"},
      {"unterminated device settings",
       {Undefined(2, 41995, {0, 1, 0, 1, 0, 'a'})},
       kXMP_NS_EXIF,
       "DeviceSettingDescription",
       "absent"},
      {"device settings of the dimensions alone, as a camera writes them",
       {Undefined(2, 41995, {0, 1, 0, 1})},
       kXMP_NS_EXIF,
       "DeviceSettingDescription/exif:Columns",
       "1"},
  };
  // Reader and metadata are made anew for each row, so no property can carry over from the row
  // before. A mismatch is reported with the row's text and the remaining rows still run.
  for (const Case& c : kCases) {
    TIFF_MemoryReader reader;
    XMPMeta xmp;
    LegacyPhoto::ImportExif(ReaderOf(c.tags, reader), &xmp);
    EXPECT_EQ(Prop(xmp, c.ns, c.path), c.value) << c.what;
  }
}

// Each row starts from a stream, which may be empty, and from metadata, which may be empty too,
// and looks at one tag after the export. Between them the rows cover tags that are added,
// replaced, removed or left alone, so the outcome depends on both sides and not on the XMP by
// itself.
TEST_F(ReconcileTIFFTest, Export) {
  struct Case {
    const char* what;
    // These tags matter beyond being overwritten: an Exif version of 0231 lets the offset be
    // written, and an existing make blocks the one from the XMP.
    std::vector<Tag> tags;  // in the stream before
    // Written by Set in the order given.
    std::vector<Property> xmp;
    XMP_Uns8 ifd;
    XMP_Uns16 id;
    // The form is type, count and value bytes in hex, so "3x1:0006" is one SHORT of 6. Blanks may
    // be put between the digits to show where numbers or characters end; they are taken out before
    // the comparison. A row that expects no tag says "absent".
    const char* value;  // ValueOf after the export
  };
  // Some values traced: 30.31 minutes become 3031/100, or 0BD7 over 0064, followed by zero
  // seconds. The time 12:20:30.5+02:00 is 10:20:30.5 in UTC, with seconds of 30500000/1000000. A
  // width of 70000 exceeds 65535 and needs a LONG, while 640 fits a SHORT. A sensitivity of 100000
  // is capped to FFFF, and its full value goes to the speed tag as 000186A0. Encoded text has an
  // eight-byte prefix, so "Hello" takes 8 + 5 = 13 bytes, and five characters in UTF-16 take 8 +
  // 10 = 18.
  const Case kCases[] = {
      // Export kinds.
      {"an orientation the XMP lacks stays", {Short(0, 274, 6)}, {}, 0, 274, "3x1:0006"},
      {"software the XMP lacks goes", {Ascii(0, 305, "Old")}, {}, 0, 305, "absent"},
      {"an existing make is never overwritten",
       {Ascii(0, 271, "Canon")},
       {{kXMP_NS_TIFF, "Make", "Nikon"}},
       0,
       271,
       "2x6:43616E6F6E00"},
      {"the width is never exported", {}, {{kXMP_NS_TIFF, "ImageWidth", "640"}}, 0, 256, "absent"},
      {"a resolution",
       {},
       {{kXMP_NS_TIFF, "XResolution", "300/1"}},
       0,
       282,
       "5x1:0000012C00000001"},
      // Numbers by row type.
      {"an exposure time",
       {},
       {{kXMP_NS_EXIF, "ExposureTime", "1/250"}},
       2,
       33434,
       "5x1:00000001000000FA"},
      {"a lone number",
       {},
       {{kXMP_NS_EXIF, "ExposureTime", "250"}},
       2,
       33434,
       "5x1:000000FA00000001"},
      {"a decimal is read up to its point",
       {},
       {{kXMP_NS_EXIF, "ExposureTime", "0.004"}},
       2,
       33434,
       "5x1:0000000000000001"},
      {"a trailing unit fails the parse",
       {},
       {{kXMP_NS_EXIF, "ExposureTime", "1/250s"}},
       2,
       33434,
       "absent"},
      {"a large pixel count becomes a LONG",
       {},
       {{kXMP_NS_EXIF, "PixelXDimension", "70000"}},
       2,
       40962,
       "4x1:00011170"},
      {"a small one a SHORT", {}, {{kXMP_NS_EXIF, "PixelXDimension", "640"}}, 2, 40962, "3x1:0280"},
      {"lens specification from the auxiliary lens info",
       {},
       {{kXMP_NS_EXIF_Aux, "LensInfo", "24/1  70/1 28/10 28/10"}},
       2,
       42034,
       "5x4:00000018 00000001 00000046 00000001 0000001C 0000000A 0000001C 0000000A"},
      // Dates.
      {"a date without seconds is written with zero seconds",
       {},
       {{kXMP_NS_EXIF, "DateTimeOriginal", "2021-03-04T05:06"}},
       2,
       36867,
       "2x20:323032313A30333A30342030353A30363A303000"},
      {"a changed date replaces the tag",
       {Ascii(2, 36867, "2021:03:04 05:06:00")},
       {{kXMP_NS_EXIF, "DateTimeOriginal", "2021-03-04T05:07"}},
       2,
       36867,
       "2x20:323032313A30333A30342030353A30373A303000"},
      {"a date as the import made it keeps its tag",
       {Ascii(2, 36867, "2021:03:04 05:06:00"), Ascii(2, 37521, "50")},
       {{kXMP_NS_EXIF, "DateTimeOriginal", "2021-03-04T05:06:00.5"}},
       2,
       37521,
       "2x3:353000"},
      {"the same date spelled otherwise keeps its tag",
       {Ascii(0, 306, "2021:03:04 05:06:00"), Ascii(2, 37520, "00")},
       {{kXMP_NS_XMP, "ModifyDate", "2021-03-04T05:06"}},
       2,
       37520,
       "2x3:303000"},
      {"a time without a date blanks the date",
       {},
       {{kXMP_NS_XMP, "ModifyDate", "T05:06"}},
       0,
       306,
       "2x20:20202020 3A 2020 3A 2020 20 30353A30363A3030 00"},
      {"a year and month only",
       {},
       {{kXMP_NS_EXIF, "DateTimeOriginal", "2021-03"}},
       2,
       36867,
       "2x20:323032313A30333A 2020202020 3A20203A202000"},
      {"no sub-seconds: the companion goes",
       {Ascii(2, 37521, "9")},
       {{kXMP_NS_EXIF, "DateTimeOriginal", "2021-03-04T05:06"}},
       2,
       37521,
       "absent"},
      {"sub-seconds go to the companion",
       {},
       {{kXMP_NS_EXIF, "DateTimeOriginal", "2021-03-04T05:06:07.25"}},
       2,
       37521,
       "2x3:323500"},
      {"an offset in an Exif 2.31 file",
       {ExifVersion("0231")},
       {{kXMP_NS_XMP, "ModifyDate", "2021-03-04T05:06:07-05:30"}},
       2,
       36880,
       "2x7:2D30353A333000"},
      {"no offset before Exif 2.31",
       {ExifVersion("0230")},
       {{kXMP_NS_XMP, "ModifyDate", "2021-03-04T05:06:07-05:30"}},
       2,
       36880,
       "absent"},
      {"the digitized date only when the file has one",
       {},
       {{kXMP_NS_XMP, "CreateDate", "2021-03-04T05:06:07"}},
       2,
       36868,
       "absent"},
      // GPS.
      {"decimal minutes: the value",
       {},
       {{kXMP_NS_EXIF, "GPSLatitude", "48,30.31n"}},
       3,
       2,
       "5x3:00000030 00000001 00000BD7 00000064 00000000 00000001"},
      {"decimal minutes: the reference",
       {},
       {{kXMP_NS_EXIF, "GPSLatitude", "48,30.31n"}},
       3,
       1,
       "2x2:4E00"},
      {"blanks around separators",
       {},
       {{kXMP_NS_EXIF, "GPSLongitude", "48 , 51 , 2 S"}},
       3,
       4,
       "5x3:000000300000000100000033000000010000000200000001"},
      {"no reference letter", {}, {{kXMP_NS_EXIF, "GPSLatitude", "48,30.31"}}, 3, 2, "absent"},
      {"an altitude below sea level",
       {},
       {{kXMP_NS_EXIF, "GPSAltitude", "-100/1"}},
       3,
       6,
       "5x1:0000006400000001"},
      {"its reference", {}, {{kXMP_NS_EXIF, "GPSAltitude", "-100/1"}}, 3, 5, "1x1:01"},
      {"a time stamp in UTC",
       {},
       {{kXMP_NS_EXIF, "GPSTimeStamp", "2021-03-04T12:20:30.5+02:00"}},
       3,
       7,
       "5x3:0000000A 00000001 00000014 00000001 01D164A0 000F4240"},
      {"its date stamp",
       {},
       {{kXMP_NS_EXIF, "GPSTimeStamp", "2021-03-04T12:20:30.5+02:00"}},
       3,
       29,
       "2x11:323032313A30333A303400"},
      {"the version", {}, {{kXMP_NS_EXIF, "GPSVersionID", "2.3.0.0"}}, 3, 0, "1x4:02030000"},
      // The ISO family.
      {"Exif 2.2 ratings",
       {ExifVersion("0220")},
       {{kXMP_NS_EXIF, "ISOSpeedRatings[]", "400"}},
       2,
       34855,
       "3x1:0190"},
      {"a large sensitivity: the capped tag",
       {ExifVersion("0230")},
       {{kXMP_NS_ExifEX, "PhotographicSensitivity", "100000"}},
       2,
       34855,
       "3x1:FFFF"},
      {"a large sensitivity: its type",
       {ExifVersion("0230")},
       {{kXMP_NS_ExifEX, "PhotographicSensitivity", "100000"}},
       2,
       34864,
       "3x1:0003"},
      {"a large sensitivity: the speed",
       {ExifVersion("0230")},
       {{kXMP_NS_ExifEX, "PhotographicSensitivity", "100000"}},
       2,
       34867,
       "4x1:000186A0"},
      // Flash and encoded text.
      {"flash fields into a stream without a flash tag",
       {},
       {{kXMP_NS_EXIF, "Flash/exif:Fired", "True"},
        {kXMP_NS_EXIF, "Flash/exif:Return", "0"},
        {kXMP_NS_EXIF, "Flash/exif:Mode", "3"},
        {kXMP_NS_EXIF, "Flash/exif:Function", "False"},
        {kXMP_NS_EXIF, "Flash/exif:RedEyeMode", "False"}},
       2,
       37385,
       "3x1:0019"},
      {"ASCII text",
       {},
       {{kXMP_NS_EXIF, "UserComment[x-default]", "Hello"}},
       2,
       37510,
       "7x13:41534349490000004 8656C6C6F"},
      {"text beyond ASCII",
       {},
       {{kXMP_NS_EXIF, "UserComment[x-default]",
         "Gr\xC3\xBC\xC3\x9F"
         "e"}},
       2,
       37510,
       "7x18:554E49434F44450000470072 00FC00DF0065"},
      {"shared text: the caption",
       {},
       {{kXMP_NS_DC, "description[x-default]", "Two\nlines"}},
       0,
       270,
       "2x10:54776F0A6C696E657300"},
      {"shared text: creators joined",
       {},
       {{kXMP_NS_DC, "creator[]", "Ann"}, {kXMP_NS_DC, "creator[]", "Bob, Jr."}},
       0,
       315,
       "2x14:416E6E3B20 426F622C204A722E 00"},
  };
  for (const Case& c : kCases) {
    // Never loaded, so it writes big-endian, and the expected hex in the table can be given in a
    // single byte order.
    TIFF_FileWriter writer;
    PutTags(writer, c.tags);
    XMPMeta xmp;
    // The metadata must be complete before the export, which reads it in one call.
    for (const Property& p : c.xmp) Set(xmp, p);
    LegacyPhoto::ExportExif(&xmp, &writer);
    std::string expected = c.value;
    // ValueOf prints its digits without blanks, so the ones that group the table's digits have to
    // go. An expected text that contains a blank of its own could not be matched here.
    std::erase(expected, ' ');
    EXPECT_EQ(ValueOf(writer, c.ifd, c.id), expected) << c.what;
  }
}

// What the export leaves in the metadata: the ISO values move between namespaces.
TEST_F(ReconcileTIFFTest, ExportAdjustsTheISOProperties) {
  // The stream says 0230 because the sensitivity properties belong to Exif 2.3; a 0220 stream is
  // exported from the old ratings.
  TIFF_FileWriter writer;
  PutTags(writer, {ExifVersion("0230")});
  XMPMeta xmp;
  xmp.WriteProperty(kXMP_NS_ExifEX, "PhotographicSensitivity", "100000", 0);
  // Both namespaces hold 100000, which is more than the 65535 that the SHORT tag can take. That is
  // the case in which the export has to add a type and a speed.
  xmp.AddArrayItem(kXMP_NS_EXIF, "ISOSpeedRatings", kXMP_PropArrayOrdered, "100000", 0);
  LegacyPhoto::ExportExif(&xmp, &writer);
  // The same 3 that the export puts into tag 34864, here checked on the metadata side.
  EXPECT_EQ(Prop(xmp, kXMP_NS_ExifEX, "SensitivityType"), "3");
  EXPECT_EQ(Prop(xmp, kXMP_NS_ExifEX, "ISOSpeed"), "100000");
  // The old ratings array is removed as a whole, so the value is left in the newer namespace
  // alone.
  EXPECT_EQ(Prop(xmp, kXMP_NS_EXIF, "ISOSpeedRatings"), "absent");
}

// Import and export agree: what a file's tags give the XMP goes back to the same tags.
TEST_F(ReconcileTIFFTest, RoundTrip) {
  // These values are chosen to survive byte for byte. The latitude already has decimal minutes and
  // zero seconds, the form the export writes; whole minutes with seconds of 2376/100 would come
  // back as 51.396 minutes and differ. The GPS time has whole seconds over 1, and the sub-seconds
  // "25" have no trailing zero that could be lost.
  const std::vector<Tag> tags = {
      Ascii(2, 36867, "2021:03:04 05:06:07"),
      Ascii(2, 37521, "25"),
      Ascii(2, 36881, "+02:00"),
      ExifVersion("0231"),
      Rationals(3, 2, {{48, 1}, {3031, 100}, {0, 1}}),
      Ascii(3, 1, "N"),
      Rationals(3, 7, {{10, 1}, {20, 1}, {30, 1}}),
      Ascii(3, 29, "2021:03:04"),
      Short(2, 37385, 0x19),
  };
  TIFF_MemoryReader reader;
  XMPMeta xmp;
  LegacyPhoto::ImportExif(ReaderOf(tags, reader), &xmp);

  TIFF_FileWriter writer;
  // The export gets a new stream that holds the version and nothing else, so the other tags found
  // later must come from the metadata. The version has to be there first, since without 0231 the
  // offset +02:00 would not be written.
  PutTags(writer, {ExifVersion("0231")});
  LegacyPhoto::ExportExif(&xmp, &writer);
  for (const Tag& tag : tags) {
    TIFF_TagRecord info;
    // Ends the test when a tag is missing, because the record is read on the next lines and is
    // filled in by a successful lookup.
    ASSERT_TRUE(writer.LookupTag(tag.ifd, tag.id, &info)) << tag.id;
    const auto* bytes = static_cast<const std::uint8_t*>(info.valuePtr);
    // The value bytes are compared, with the length counted in bytes and not in items.
    EXPECT_EQ(Bytes(bytes, bytes + info.valueLen), tag.value) << tag.id;
  }
}

}  // namespace
