// The legacy metadata of MPEG-4 and QuickTime files against the XMP: the movie header's dates
// and duration, the rights notices and the creator atoms, each from a table of small trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "XMPFiles/FileHandlers/MPEG4_Handler.hpp"
#include "mpeg4_test_support.hpp"
#include "support/bmff_boxes.hpp"
#include "xmp_test_support.hpp"

namespace {

using mpeg4_test::Property;
using pryv_test::box;
using pryv_test::Bytes;
using pryv_test::cat;
using pryv_test::full;
using pryv_test::hex;
using pryv_test::unhex;

Bytes BE(XMP_Uns64 value, int width) { return mpeg4_test::BigEndianBytes(value, width); }

// Seconds from 1904 to the date, by the standard calendar.
XMP_Uns64 MacSeconds(int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  // The difference of two sys_days is a whole number of days, and 86400 seconds per day turns it
  // into the unit of the header. The second of January 1904 gives 86400.
  const sys_days epoch = sys_days(1904y / January / 1);
  const sys_days date = sys_days(std::chrono::year(year) / month / day);
  return static_cast<XMP_Uns64>((date - epoch).count()) * 86400;
}

// The 80 bytes from rate to next track id, recognisable.
const Bytes kTail = [] {
  // The bytes run from 0x40 to 0x8F without a repeat, so a lost, doubled or shifted byte shows up
  // when a header is compared.
  Bytes tail(80);
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<XMP_Uns8>(0x40 + i);
  return tail;
}();

// Builds the content of a version 0 header with 32-bit times: 4 + 16 + 80 = 100 bytes, plus extra
// zeros if asked for. The flags are not zero, so an export that failed to keep them would be
// noticed.
Bytes Mvhd0(XMP_Uns32 created, XMP_Uns32 modified, XMP_Uns32 scale, XMP_Uns32 duration,
            size_t extra = 0) {
  return full(0, 0x000102,
              cat({BE(created, 4), BE(modified, 4), BE(scale, 4), BE(duration, 4), kTail,
                   Bytes(extra, 0)}));
}

// The version 1 form has 64-bit times and a 64-bit duration, which makes 4 + 28 + 80 = 112 bytes.
// The scale stays at 32 bits.
Bytes Mvhd1(XMP_Uns64 created, XMP_Uns64 modified, XMP_Uns32 scale, XMP_Uns64 duration) {
  return full(1, 0x000102,
              cat({BE(created, 8), BE(modified, 8), BE(scale, 4), BE(duration, 8), kTail}));
}

void Load(MOOV_Manager* moov, const Bytes& content, XMP_Uns8 kind) {
  moov->fullSubtree = box("moov", content);
  moov->ParseMemoryTree(kind);
}

// Gives the content of the box at the path in hexadecimal. A missing box yields "none", which
// keeps it apart from an empty box, whose text is empty.
std::string ContentOf(MOOV_Manager& moov, const char* path) {
  ISOMedia_BoxRecord record;
  if (moov.FindBox(path, &record) == nullptr) return "none";
  return hex(Bytes(record.content, record.content + record.contentSize));
}

class MPEG4LegacyTest : public xmp_test::CoreTest {};

TEST_F(MPEG4LegacyTest, MovieHeaderImport) {
  struct Case {
    const char* what;
    Bytes mvhd;
    const char* createDate;
    const char* modifyDate;
    const char* duration;  // "value scale"
  };
  // A creation time of 0 is taken as a real date, the start of 1904. 86400 + 3661 seconds are one
  // day, one hour, one minute and one second. A duration of 1 << 33 needs the 64-bit field. With a
  // scale of 0 no duration is written. The version 2 header is long enough at 112 bytes and is
  // passed over for its version, while the last one has 99 bytes, one too few.
  const Case kCases[] = {
      {"version 0, a creation time of 0", Mvhd0(0, 86400 + 3661, 600, 1200), "1904-01-01T00:00Z",
       "1904-01-02T01:01:01Z", "1200 1/600"},
      {"version 1", Mvhd1(MacSeconds(2050, 6, 30), MacSeconds(2051, 1, 1), 90000, 1ULL << 33),
       "2050-06-30T00:00Z", "2051-01-01T00:00Z", "8589934592 1/90000"},
      {"times from 0xFF00000000 are not dates", Mvhd1(0xFF00000000ULL, 5, 0, 0), "(absent)",
       "1904-01-01T00:00:05Z", "(absent)"},
      {"version 2", full(2, 0, Bytes(108, 0)), "(absent)", "(absent)", "(absent)"},
      {"version 0 shorter than 100 bytes", full(0, 0, Bytes(95, 0)), "(absent)", "(absent)",
       "(absent)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ISOMedia_BoxRecord record;
    record.boxType = ISOMedia::k_mvhd;
    record.contentSize = static_cast<XMP_Uns32>(c.mvhd.size());
    // The record points into the table's bytes and does not own them; the table outlives the call.
    record.content = c.mvhd.data();
    TXMPMeta xmp;
    // Put there before the import so that the check at the end can tell a replaced structure from
    // one that had fields added to it. When no duration is imported, this field must survive.
    xmp.WriteStructField(kXMP_NS_DM, "duration", kXMP_NS_DM, "unit", "stale");
    MPEG4_MovieHeaderToXMP(record, &xmp);
    EXPECT_EQ(Property(xmp, kXMP_NS_XMP, "CreateDate"), c.createDate);
    EXPECT_EQ(Property(xmp, kXMP_NS_XMP, "ModifyDate"), c.modifyDate);
    const std::string duration = Property(xmp, kXMP_NS_DM, "duration/xmpDM:value");
    EXPECT_EQ(duration == "(absent)"
                  ? duration
                  : duration + " " + Property(xmp, kXMP_NS_DM, "duration/xmpDM:scale"),
              c.duration);
    // The duration is replaced whole.
    EXPECT_EQ(xmp.HasProperty(kXMP_NS_DM, "duration/xmpDM:unit"), duration == "(absent)");
  }
}

TEST_F(MPEG4LegacyTest, MovieHeaderExport) {
  // 2000-01-01 is 35064 days after the start of 1904, or 3029529600 seconds, and fits 32 bits.
  // 2041-01-01 is 50040 days, or 4323456000 seconds, which is beyond 4294967295 and needs a 64-bit
  // field.
  const XMP_Uns32 y2000 = static_cast<XMP_Uns32>(MacSeconds(2000, 1, 1));
  const XMP_Uns64 y2041 = MacSeconds(2041, 1, 1);
  struct Case {
    const char* what;
    Bytes mvhd;
    const char* createDate;  // null: absent
    const char* modifyDate;
    bool writeCreateDate;
    Bytes expected;
    bool changed;
  };
  // Dates are converted to UTC, so 01:00 at +01:00 is stored as midnight. A date too large for 32
  // bits turns a 100-byte version 0 header into a version 1 header of 112 bytes, keeping its other
  // values. A version 0 header of another length stays as it is. A date before 1904 has no value
  // in the header, so that field is left and the other one is still written.
  const Case kCases[] = {
      {"32-bit dates in place", Mvhd0(1, 2, 600, 1200), "2000-01-01T00:00:00Z",
       "2000-01-01T01:00:00+01:00", true, Mvhd0(y2000, y2000, 600, 1200), true},
      {"an equal date still marks the tree", Mvhd0(y2000, 2, 600, 1200), "2000-01-01T00:00:00Z",
       nullptr, true, Mvhd0(y2000, 2, 600, 1200), true},
      {"a movie keeps its creation time", Mvhd0(1, 2, 600, 1200), "2000-01-01T00:00:00Z",
       "2000-01-01T00:00:00Z", false, Mvhd0(1, y2000, 600, 1200), true},
      {"a date past 2040 widens a 100-byte header", Mvhd0(1, 2, 600, 1200), "2041-01-01T00:00:00Z",
       nullptr, true, Mvhd1(y2041, 2, 600, 1200), true},
      {"a date past 2040 leaves a 108-byte header", Mvhd0(1, 2, 600, 1200, 8),
       "2041-01-01T00:00:00Z", nullptr, true, Mvhd0(1, 2, 600, 1200, 8), false},
      {"version 1 takes 64 bits", Mvhd1(1, 2, 600, 1200), "2041-01-01T00:00:00Z",
       "2000-01-01T00:00:00Z", true, Mvhd1(y2041, y2000, 600, 1200), true},
      {"a date before 1904 leaves its field", Mvhd0(1, 2, 600, 1200), "1850-01-01T00:00:00Z",
       "2000-01-01T00:00:00Z", true, Mvhd0(1, y2000, 600, 1200), true},
      {"no dates, no change", Mvhd0(1, 2, 600, 1200), nullptr, nullptr, true,
       Mvhd0(1, 2, 600, 1200), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MOOV_Manager moov;
    Load(&moov, box("mvhd", c.mvhd), ISOBaseMedia_Manager::kFileIsNormalISO);
    TXMPMeta xmp;
    if (c.createDate != nullptr) xmp.WriteProperty(kXMP_NS_XMP, "CreateDate", c.createDate);
    if (c.modifyDate != nullptr) xmp.WriteProperty(kXMP_NS_XMP, "ModifyDate", c.modifyDate);
    MPEG4_XMPToMovieHeader(xmp, &moov, c.writeCreateDate);
    // The mark is checked apart from the bytes, since the two can disagree: writing an equal date
    // leaves the bytes alone and still marks the tree as changed.
    EXPECT_EQ(moov.IsChanged(), c.changed);
    EXPECT_EQ(ContentOf(moov, "moov/mvhd"), hex(c.expected));
  }
}

// ------------------------------------------------------------------------------------------------
// Rights notices

Bytes Cprt(const char* lang, const Bytes& text) {
  // Packs three lowercase letters into five bits each, with 'a' as 1. For "eng" this is 5 << 10 |
  // 14 << 5 | 7 = 0x15C7. Other characters would spill into their neighbours' bits.
  const XMP_Uns16 packed =
      static_cast<XMP_Uns16>(((lang[0] - 0x60) << 10) | ((lang[1] - 0x60) << 5) | (lang[2] - 0x60));
  return box("cprt", cat({Bytes(4, 0), BE(packed, 2), text}));
}

Bytes Utf8z(const std::string& text) {
  Bytes out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

struct RightsItem {
  const char* lang;
  const char* text;
};

TEST_F(MPEG4LegacyTest, RightsNoticesFollowTheLanguagesOfDcRights) {
  struct Case {
    const char* what;
    Bytes udta;
    std::vector<RightsItem> rights;
    Bytes expected;  // the new 'udta' content
  };
  // Language tags are matched to the three-letter codes by their main part: "fr-CA" becomes 'fra'
  // and "en-GB" matches 'eng'. A German notice under 'ger' counts as "de" and keeps its code. The
  // Japanese notice is removed, as its language is known but has no item, whereas 'xyz' has no
  // matching tag and takes the x-default text. The UTF-16 notice is compared as text, so the same
  // words in UTF-8 leave its bytes untouched.
  const Case kCases[] = {
      {"one box per language, none for x-default",
       {},
       {{"x-default", "Rights"}, {"en", "Rights"}, {"fr-CA", "Droits"}},
       cat({Cprt("eng", Utf8z("Rights")), Cprt("fra", Utf8z("Droits"))})},
      {"an equal notice is kept, one without an item removed",
       cat({Cprt("ger", Utf8z("Rechte")), Cprt("jpn", Utf8z("x"))}),
       {{"x-default", "Rights"}, {"de", "Rechte"}},
       Cprt("ger", Utf8z("Rechte"))},
      {"a changed notice is rewritten",
       Cprt("eng", Utf8z("Old")),
       {{"en-GB", "New"}},
       Cprt("eng", Utf8z("New"))},
      {"an unknown language takes the default",
       Cprt("xyz", Utf8z("Old")),
       {{"x-default", "Default"}},
       Cprt("xyz", Utf8z("Default"))},
      {"an equal UTF-16 notice is kept",
       Cprt("eng", unhex("FEFF 0052 00E9")),
       {{"en", "R\xC3\xA9"}},
       Cprt("eng", unhex("FEFF 0052 00E9"))},
      {"a changed UTF-16 notice is written in UTF-8",
       Cprt("eng", unhex("FEFF 0052 00E9")),
       {{"en", "New"}},
       Cprt("eng", Utf8z("New"))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MOOV_Manager moov;
    Load(&moov, box("udta", c.udta), ISOBaseMedia_Manager::kFileIsNormalISO);
    TXMPMeta xmp;
    for (const RightsItem& item : c.rights) {
      xmp.WriteLocalizedText(kXMP_NS_DC, "rights", nullptr, item.lang, item.text);
    }
    MPEG4_XMPToRightsBoxes(xmp, &moov);
    // The comparison below looks at the bytes in fullSubtree, so the edited tree has to be written
    // back into them first.
    moov.UpdateMemoryTree();
    EXPECT_EQ(hex(moov.fullSubtree), hex(box("moov", box("udta", c.expected))));
  }
}

TEST_F(MPEG4LegacyTest, RightsNoticesImportIntoDcRights) {
  const Bytes notices[] = {Cprt("ger", Utf8z("Rechte")), Cprt("eng", unhex("FEFF 0052 00E9")),
                           Cprt("xyz", Utf8z("Unknown")), Cprt("fre", unhex("00"))};
  std::vector<ISOMedia_BoxRecord> records;
  for (const Bytes& notice : notices) {
    ISOMedia_BoxRecord record;
    record.boxType = ISOMedia::k_cprt;
    // The records describe the content alone, so the 8 header bytes are left out of size and
    // pointer. The pointers lead into the notices array, which therefore has to outlive the
    // records.
    record.contentSize = static_cast<XMP_Uns32>(notice.size() - 8);
    record.content = notice.data() + 8;
    records.push_back(record);
  }
  TXMPMeta xmp;
  EXPECT_TRUE(MPEG4_RightsBoxesToXMP(records, &xmp));
  // x-default, de, en and an empty fr; nothing for the unknown language.
  EXPECT_EQ(xmp.ArrayItemCount(kXMP_NS_DC, "rights"), 4);
  std::string value;
  xmp.ReadLocalizedText(kXMP_NS_DC, "rights", "de", "de", nullptr, &value, nullptr);
  EXPECT_EQ(value, "Rechte");
  xmp.ReadLocalizedText(kXMP_NS_DC, "rights", "en", "en", nullptr, &value, nullptr);
  // The UTF-16 notice must arrive in UTF-8: the unit 00E9 becomes the two bytes C3 A9.
  EXPECT_EQ(value, "R\xC3\xA9");
}

// ------------------------------------------------------------------------------------------------
// Creator atoms

Bytes Cr8r(bool little, XMP_Uns32 creator, XMP_Uns32 event, const char* name) {
  // Numbers are built big-endian and turned around for a little-endian record. The text area is
  // the same in both, as it consists of single bytes.
  const auto num = [&](XMP_Uns64 value, int width) {
    Bytes out = BE(value, width);
    if (little) std::reverse(out.begin(), out.end());
    return out;
  };
  Bytes text(64, 0);
  // The numbers take 20 bytes, so the extension starts at 20 and the application name at 20 + 32 =
  // 52 in the record of 84 bytes. The name has 32 bytes of room and must not be longer.
  std::memcpy(&text[32], name, std::strlen(name));
  std::memcpy(&text[0], "mov", 3);
  return box("Cr8r", cat({num(0xBEEFCAFE, 4), num(84, 4), num(1, 2), num(0, 2), num(creator, 4),
                          num(event, 4), text}));
}

Bytes ZqbK(XMP_Uns32 type, const std::string& path) {
  Bytes record(282, 0);
  const Bytes head = cat({BE(0xBEEFCAFE, 4), BE(282, 4), Bytes(4, 0), BE(type, 4)});
  std::copy(head.begin(), head.end(), record.begin());
  // The path starts at byte 22 of the 282-byte record, which leaves room for 260 bytes. A longer
  // path would be copied past the end of the buffer.
  std::copy(path.begin(), path.end(), record.begin() + 22);
  return box("ZqbK", record);
}

TEST_F(MPEG4LegacyTest, CreatorAtomsImportOnlyWhatIsMissing) {
  struct Case {
    const char* what;
    Bytes udta;
    const char* prop;  // a path in the creator-atom namespace, or "xmpDM:…", "xmp:…"
    const char* expected;
  };
  const char* kApp = "macAtom/creatorAtom:applicationCode";
  // Both byte orders must give 0x41424344 = 1094861636, written in decimal. A path that starts
  // with a slash becomes the POSIX path and one that starts with two backslashes the UNC path,
  // while a plain drive path is neither. Project type 2 is "audio"; 4 has no name and is not
  // written.
  const Case kCases[] = {
      {"a big-endian record", Cr8r(false, 0x41424344, 0, "Editor"), kApp, "1094861636"},
      {"a little-endian record", Cr8r(true, 0x41424344, 0, "Editor"), kApp, "1094861636"},
      {"the application name", Cr8r(true, 1, 0, "Editor"), "xmp:CreatorTool", "Editor"},
      {"the extension", Cr8r(true, 1, 0, "Editor"), "windowsAtom/creatorAtom:extension", "mov"},
      {"a zero code is not written", Cr8r(false, 1, 0, "Editor"),
       "macAtom/creatorAtom:invocationAppleEvent", "(absent)"},
      {"a POSIX project path", ZqbK(0, "/Users/me/project"), "macAtom/creatorAtom:posixProjectPath",
       "/Users/me/project"},
      {"a drive path is not imported", ZqbK(0, "C:\\project"),
       "windowsAtom/creatorAtom:uncProjectPath", "(absent)"},
      {"a long-path prefix is", ZqbK(0, "\\\\?\\C:\\project"),
       "windowsAtom/creatorAtom:uncProjectPath", "\\\\?\\C:\\project"},
      {"the project type", ZqbK(2, ""), "xmpDM:projectRef/xmpDM:type", "audio"},
      {"an unknown project type", ZqbK(4, ""), "xmpDM:projectRef/xmpDM:type", "(absent)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MOOV_Manager moov;
    Load(&moov, box("udta", c.udta), ISOBaseMedia_Manager::kFileIsModernQT);
    TXMPMeta xmp;
    MPEG4_CreatorAtomsToXMP(&moov, &xmp);
    std::string prop = c.prop;
    const char* ns = kXMP_NS_CreatorAtom;
    // The leading prefix selects the namespace and is cut off; prefixes deeper in the path stay.
    // "xmpDM:projectRef/xmpDM:type" is read as "projectRef/xmpDM:type" in the xmpDM namespace. It
    // does not match "xmp:", since its fourth character is 'D'.
    if (prop.starts_with("xmp:")) {
      ns = kXMP_NS_XMP;
      prop = prop.substr(4);
    } else if (prop.starts_with("xmpDM:")) {
      ns = kXMP_NS_DM;
      prop = prop.substr(6);
    }
    EXPECT_EQ(Property(xmp, ns, prop.c_str()), c.expected);
  }

  // A value already in the XMP wins.
  MOOV_Manager moov;
  Load(&moov, box("udta", Cr8r(false, 1, 0, "Editor")), ISOBaseMedia_Manager::kFileIsModernQT);
  TXMPMeta xmp;
  xmp.WriteProperty(kXMP_NS_XMP, "CreatorTool", "Mine");
  MPEG4_CreatorAtomsToXMP(&moov, &xmp);
  EXPECT_EQ(Property(xmp, kXMP_NS_XMP, "CreatorTool"), "Mine");
}

// Drops the 8-byte box header so that the text can be compared with what ContentOf returns.
std::string ContentHex(const Bytes& boxBytes) {
  return hex(Bytes(boxBytes.begin() + 8, boxBytes.end()));
}

TEST_F(MPEG4LegacyTest, CreatorAtomExportWritesBigEndianRecords) {
  struct Case {
    const char* what;
    Bytes udta;
    const char* applicationCode;  // null: absent
    const char* creatorTool;
    std::string expected;  // the 'Cr8r' content, or "none"
  };
  // Values that the XMP lacks are kept from the old record as long as there is something to write:
  // the first case passes a name alone and still expects code 7 and event 9. With neither a code
  // nor a name the record is removed. An empty expected text marks the new record, which is built
  // after the loop's general check.
  const Case kCases[] = {
      {"a little-endian record is written back big-endian", Cr8r(true, 7, 9, "Editor"), nullptr,
       "Editor", ContentHex(Cr8r(false, 7, 9, "Editor"))},
      {"a hexadecimal code", Cr8r(false, 7, 9, "Editor"), "0x41424344", "Editor",
       ContentHex(Cr8r(false, 0x41424344, 9, "Editor"))},
      {"a new record", {}, "12", "Tool", ""},
      {"nothing to write removes the record", Cr8r(false, 7, 9, "Editor"), nullptr, nullptr,
       "none"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MOOV_Manager moov;
    Load(&moov, box("udta", c.udta), ISOBaseMedia_Manager::kFileIsModernQT);
    TXMPMeta xmp;
    if (c.applicationCode != nullptr) {
      xmp.WriteProperty(kXMP_NS_CreatorAtom, "macAtom/creatorAtom:applicationCode",
                        c.applicationCode);
    }
    if (c.creatorTool != nullptr) xmp.WriteProperty(kXMP_NS_XMP, "CreatorTool", c.creatorTool);
    MPEG4_XMPToCreatorAtom(xmp, &moov);
    const std::string content = ContentOf(moov, "moov/udta/Cr8r");
    if (!c.expected.empty()) {
      EXPECT_EQ(content, c.expected);
      continue;
    }
    // A new record: signature, size, version 1.0, the code, the name.
    Bytes record(84, 0);
    const Bytes head = cat({BE(0xBEEFCAFE, 4), BE(84, 4), BE(1, 2), BE(0, 2), BE(12, 4)});
    std::copy(head.begin(), head.end(), record.begin());
    std::memcpy(&record[52], "Tool", 4);
    EXPECT_EQ(content, hex(record));
  }
}

}  // namespace
