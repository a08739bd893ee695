// The legacy metadata of MPEG-4 and QuickTime files and its reconciliation with XMP: the dates
// and duration of the movie header, the creator atoms, the rights notices, and the sequences in
// which the handler imports and exports all of them.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "XMPFiles/FileHandlers/MPEG4_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/TXMPUtility.hpp"
#include "xmpcore/UnicodeConversions.hpp"

// Carries values between the 'moov' tree and the XMP object, in both directions. Import reads the
// header, the notices, the user data and the timecode track, writes what they hold into the XMP,
// and marks the handler as having XMP when something was written. Export changes the tree in
// memory and, for a QuickTime movie with a usable header, also makes the packet anew; it does no
// file writing itself. Each kind of metadata has a pair of functions that must agree on byte
// layout and on limits, so a change to one side needs the same change on the other.
#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FileHandlers/MPEG4_Handler"

namespace {

using namespace ISOMedia;

constexpr XMP_Uns64 kSecondsPerDay = 86400;
// Times at or above this are not taken from a movie header.
constexpr XMP_Uns64 kMaxMacSeconds = 0xFF00000000ULL;

// ------------------------------------------------------------------------------------------------
// Creator atoms

constexpr XMP_Uns32 kCreatorSignature = 0xBEEFCAFE;
constexpr XMP_Uns32 kCr8rSize = 84;
// The path field starts at byte 22 and is 260 bytes wide, which gives 282. Import demands this
// exact size, so the fixed offsets into the record need no further checks.
constexpr XMP_Uns32 kZqbKSize = 282;

// Names one XMP property. A field inside a struct uses the same namespace as the struct, so one ns
// serves both.
struct CreatorField {
  XMP_StringPtr ns;
  XMP_StringPtr structName;  // null for a top-level property
  XMP_StringPtr name;
};

// These five fields are read from and written to the 'Cr8r' record at bytes 12, 16, 20, 36 and 52,
// in the order listed here. Sharing the constants keeps import and export on the same properties.
constexpr CreatorField kApplicationCode = {kXMP_NS_CreatorAtom, "macAtom", "applicationCode"};
constexpr CreatorField kAppleEvent = {kXMP_NS_CreatorAtom, "macAtom", "invocationAppleEvent"};
constexpr CreatorField kExtension = {kXMP_NS_CreatorAtom, "windowsAtom", "extension"};
constexpr CreatorField kInvocationFlags = {kXMP_NS_CreatorAtom, "windowsAtom", "invocationFlags"};
constexpr CreatorField kCreatorTool = {kXMP_NS_XMP, nullptr, "CreatorTool"};

std::string PathOf(const CreatorField& field) {
  if (field.structName == nullptr) return field.name;
  std::string path;
  TXMPUtility::MakeStructFieldPath(field.ns, field.structName, field.ns, field.name, &path);
  return path;
}

bool ReadField(const TXMPMeta& xmp, const CreatorField& field, std::string* value) {
  return xmp.ReadProperty(field.ns, PathOf(field).c_str(), value, nullptr);
}

// Text up to the first NUL, the field's last byte counting as one.
std::string FixedText(const XMP_Uns8* field, size_t width) {
  const auto* text = reinterpret_cast<const char*>(field);
  return std::string(text, strnlen(text, width - 1));
}

// A record stored little-endian is recognised by its signature's bytes.
bool IsLittleEndianRecord(const XMP_Uns8* record) {
  // 0xBEEFCAFE stored little-endian gives the bytes FE CA EF BE. Any other start is read as
  // big-endian.
  return record[0] == 0xFE && record[1] == 0xCA && record[2] == 0xEF && record[3] == 0xBE;
}

XMP_Uns32 RecordUns32(const XMP_Uns8* at, bool little) {
  return little ? GetUns32LE(at) : GetUns32BE(at);
}

// ------------------------------------------------------------------------------------------------
// Rights notices

struct LanguagePair {
  char three[4];
  char two[3];
};

// ISO 639-2 codes, both forms, to ISO 639-1. Where two rows share a two-letter code the first
// one is the code written back.
constexpr LanguagePair kLanguages[] = {
    {"aar", "aa"}, {"abk", "ab"}, {"afr", "af"}, {"aka", "ak"}, {"alb", "sq"}, {"amh", "am"},
    {"ara", "ar"}, {"arg", "an"}, {"arm", "hy"}, {"asm", "as"}, {"ava", "av"}, {"ave", "ae"},
    {"aym", "ay"}, {"aze", "az"}, {"bak", "ba"}, {"bam", "bm"}, {"baq", "eu"}, {"bel", "be"},
    {"ben", "bn"}, {"bih", "bh"}, {"bis", "bi"}, {"bod", "bo"}, {"bos", "bs"}, {"bre", "br"},
    {"bul", "bg"}, {"bur", "my"}, {"cat", "ca"}, {"ces", "cs"}, {"cha", "ch"}, {"che", "ce"},
    {"chi", "zh"}, {"chu", "cu"}, {"chv", "cv"}, {"cor", "kw"}, {"cos", "co"}, {"cre", "cr"},
    {"cym", "cy"}, {"cze", "cs"}, {"dan", "da"}, {"deu", "de"}, {"div", "dv"}, {"dut", "nl"},
    {"dzo", "dz"}, {"ell", "el"}, {"eng", "en"}, {"epo", "eo"}, {"est", "et"}, {"eus", "eu"},
    {"ewe", "ee"}, {"fao", "fo"}, {"fas", "fa"}, {"fij", "fj"}, {"fin", "fi"}, {"fra", "fr"},
    {"fre", "fr"}, {"fry", "fy"}, {"ful", "ff"}, {"geo", "ka"}, {"ger", "de"}, {"gla", "gd"},
    {"gle", "ga"}, {"glg", "gl"}, {"glv", "gv"}, {"gre", "el"}, {"grn", "gn"}, {"guj", "gu"},
    {"hat", "ht"}, {"hau", "ha"}, {"heb", "he"}, {"her", "hz"}, {"hin", "hi"}, {"hmo", "ho"},
    {"hrv", "hr"}, {"hun", "hu"}, {"hye", "hy"}, {"ibo", "ig"}, {"ice", "is"}, {"ido", "io"},
    {"iii", "ii"}, {"iku", "iu"}, {"ile", "ie"}, {"ina", "ia"}, {"ind", "id"}, {"ipk", "ik"},
    {"isl", "is"}, {"ita", "it"}, {"jav", "jv"}, {"jpn", "ja"}, {"kal", "kl"}, {"kan", "kn"},
    {"kas", "ks"}, {"kat", "ka"}, {"kau", "kr"}, {"kaz", "kk"}, {"khm", "km"}, {"kik", "ki"},
    {"kin", "rw"}, {"kir", "ky"}, {"kom", "kv"}, {"kon", "kg"}, {"kor", "ko"}, {"kua", "kj"},
    {"kur", "ku"}, {"lao", "lo"}, {"lat", "la"}, {"lav", "lv"}, {"lim", "li"}, {"lin", "ln"},
    {"lit", "lt"}, {"ltz", "lb"}, {"lub", "lu"}, {"lug", "lg"}, {"mac", "mk"}, {"mah", "mh"},
    {"mal", "ml"}, {"mao", "mi"}, {"mar", "mr"}, {"may", "ms"}, {"mkd", "mk"}, {"mlg", "mg"},
    {"mlt", "mt"}, {"mol", "mo"}, {"mon", "mn"}, {"mri", "mi"}, {"msa", "ms"}, {"mya", "my"},
    {"nau", "na"}, {"nav", "nv"}, {"nbl", "nr"}, {"nde", "nd"}, {"ndo", "ng"}, {"nep", "ne"},
    {"nld", "nl"}, {"nno", "nn"}, {"nob", "nb"}, {"nor", "no"}, {"nya", "ny"}, {"oci", "oc"},
    {"oji", "oj"}, {"ori", "or"}, {"orm", "om"}, {"oss", "os"}, {"pan", "pa"}, {"per", "fa"},
    {"pli", "pi"}, {"pol", "pl"}, {"por", "pt"}, {"pus", "ps"}, {"que", "qu"}, {"roh", "rm"},
    {"ron", "ro"}, {"rum", "ro"}, {"run", "rn"}, {"rus", "ru"}, {"sag", "sg"}, {"san", "sa"},
    {"scc", "sr"}, {"scr", "hr"}, {"sin", "si"}, {"slk", "sk"}, {"slo", "sk"}, {"slv", "sl"},
    {"sme", "se"}, {"smo", "sm"}, {"sna", "sn"}, {"snd", "sd"}, {"som", "so"}, {"sot", "st"},
    {"spa", "es"}, {"sqi", "sq"}, {"srd", "sc"}, {"srp", "sr"}, {"ssw", "ss"}, {"sun", "su"},
    {"swa", "sw"}, {"swe", "sv"}, {"tah", "ty"}, {"tam", "ta"}, {"tat", "tt"}, {"tel", "te"},
    {"tgk", "tg"}, {"tgl", "tl"}, {"tha", "th"}, {"tib", "bo"}, {"tir", "ti"}, {"ton", "to"},
    {"tsn", "tn"}, {"tso", "ts"}, {"tuk", "tk"}, {"tur", "tr"}, {"twi", "tw"}, {"uig", "ug"},
    {"ukr", "uk"}, {"urd", "ur"}, {"uzb", "uz"}, {"ven", "ve"}, {"vie", "vi"}, {"vol", "vo"},
    {"wel", "cy"}, {"wln", "wa"}, {"wol", "wo"}, {"xho", "xh"}, {"yid", "yi"}, {"yor", "yo"},
    {"zha", "za"}, {"zho", "zh"}, {"zul", "zu"}};

// Compares exact lower-case codes. Null means that the language is not in the table, and the
// callers then pass over the notice, so boxes with such codes are neither imported nor matched by
// language.
const char* TwoLetterCode(std::string_view three) {
  for (const LanguagePair& pair : kLanguages) {
    if (three == pair.three) return pair.two;
  }
  return nullptr;
}

// The search stops at the first row, so the order of the table matters: "de" gives "deu" because
// that row precedes "ger", while "zh" gives "chi". Sorting or regrouping the rows would change the
// codes written to files.
const char* ThreeLetterCode(std::string_view two) {
  for (const LanguagePair& pair : kLanguages) {
    if (two == pair.two) return pair.three;
  }
  return nullptr;
}

// Three letters of five bits each, where 1 stands for 'a'; the top bit is ignored. 0x15C7 splits
// into 5, 14 and 7, which is "eng".
std::string UnpackLanguage(XMP_Uns16 packed) {
  std::string three(3, ' ');
  for (int i = 0; i < 3; ++i) {
    three[i] = static_cast<char>(((packed >> (10 - 5 * i)) & 0x1F) + 0x60);
  }
  return three;
}

// Reverses the unpacking and needs at least three characters. The mask drops the case bit with the
// rest, so "ENG" and "eng" both pack to 0x15C7.
XMP_Uns16 PackLanguage(std::string_view three) {
  XMP_Uns16 packed = 0;
  for (int i = 0; i < 3; ++i) {
    packed = static_cast<XMP_Uns16>((packed << 5) | ((three[i] - 0x60) & 0x1F));
  }
  return packed;
}

// The content starts with four bytes of version and flags and two of language. Asking for more
// than 5 bytes guarantees these six, so the language can be read and the text length, contentSize
// - 6, cannot go below zero.
bool IsHandledRights(const ISOMedia_BoxRecord& box) {
  return box.boxType == k_cprt && box.contentSize > 5 && box.content[0] == 0;
}

// The notice: UTF-16 big-endian after its byte-order mark, else UTF-8 up to the first NUL.
std::string RightsText(const ISOMedia_BoxRecord& box) {
  const XMP_Uns8* text = box.content + 6;
  const size_t length = box.contentSize - 6;
  if (length >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
    // An odd byte at the end is dropped by the division. The units are copied to a vector because
    // the text need not be aligned for 16-bit access, and the true argument matches the big-endian
    // mark just tested.
    const size_t units = (length - 2) / 2;
    std::vector<UTF16Unit> utf16(units);
    if (units != 0) std::memcpy(utf16.data(), text + 2, units * 2);
    std::string utf8;
    ConvertUTF16ToUTF8(utf16.data(), units, &utf8, true);
    return utf8;
  }
  const auto* chars = reinterpret_cast<const char*>(text);
  return std::string(chars, strnlen(chars, length));
}

// Keeps the first six bytes, and with them the language code of the box, even if XMP would now
// pack another form of it. The new text is UTF-8 with a closing NUL, also where the old one was
// UTF-16.
void RewriteRights(MOOV_Manager* moovMgr, MOOV_Manager::BoxRef box,
                   const ISOMedia_BoxRecord& record, const std::string& text) {
  std::string content(reinterpret_cast<const char*>(record.content), 6);
  content += text;
  content.push_back('\0');
  moovMgr->SetNodeContent(box, content.data(), static_cast<XMP_Uns32>(content.size()));
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Movie header

DateTimeRecord MPEG4_MacSecondsToDate(XMP_Uns64 macSeconds) {
  DateTimeRecord date;
  date.year = 1904;
  date.month = 1;
  // The whole day count goes into the day of January 1904, and ToUTCTime is left to carry it into
  // months and years. 2082844800 seconds are 24107 days, so day 24108 becomes 1 January 1970.
  // Callers keep the input below kMaxMacSeconds, which holds the count near 12.7 million and well
  // within 32 bits.
  date.day = static_cast<XMP_Int32>(1 + macSeconds / kSecondsPerDay);
  XMP_Uns64 rest = macSeconds % kSecondsPerDay;
  date.hour = static_cast<XMP_Int32>(rest / 3600);
  rest %= 3600;
  date.minute = static_cast<XMP_Int32>(rest / 60);
  date.second = static_cast<XMP_Int32>(rest % 60);
  date.hasDate = date.hasTime = date.hasTimeZone = true;
  TXMPUtility::ToUTCTime(&date);
  return date;
}

bool MPEG4_DateToMacSeconds(const DateTimeRecord& date, XMP_Uns64* macSeconds) {
  static constexpr XMP_Int32 kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const auto isLeap = [](XMP_Int32 year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  };
  DateTimeRecord utc = date;
  // The conversion must come before the year test, since the zone can move a date across the
  // limit: 23:00 on 31 December 1903 at two hours behind UTC is 01:00 on 1 January 1904 and is
  // accepted.
  TXMPUtility::ToUTCTime(&utc);
  if (utc.year < 1904) return false;
  // A date given without its month or day counts from the first.
  const XMP_Int32 month = std::max(utc.month, 1);
  XMP_Uns64 days = static_cast<XMP_Uns64>(std::max(utc.day, 1) - 1);
  for (XMP_Int32 m = 1; m < month && m <= 12; ++m) {
    days += kMonthDays[m - 1] + ((m == 2 && isLeap(utc.year)) ? 1 : 0);
  }
  // Whole years since 1904, counted without a loop over them: a year can be very large.
  const auto leapYearsThrough = [](XMP_Int64 year) { return year / 4 - year / 100 + year / 400; };
  // The years before this one are complete and are counted as 365 days plus a leap day where due.
  // For 1970 lastYear is 1969, so 365 * 66 = 24090, and 477 - 460 = 17 leap days make 24107. For
  // 1904 both parts are 0.
  const XMP_Int64 lastYear = XMP_Int64(utc.year) - 1;
  days += static_cast<XMP_Uns64>(365 * (lastYear - 1903) + leapYearsThrough(lastYear) -
                                 leapYearsThrough(1903));
  *macSeconds = days * kSecondsPerDay + XMP_Uns64(utc.hour) * 3600 + XMP_Uns64(utc.minute) * 60 +
                XMP_Uns64(utc.second);
  return true;
}

bool MPEG4_MovieHeaderToXMP(const ISOMedia_BoxRecord& mvhd, TXMPMeta* xmp) {
  if (mvhd.contentSize < 4) return false;
  const XMP_Uns8* content = mvhd.content;
  const XMP_Uns8 version = content[0];
  // Version 1 widens the two dates and the duration from 4 to 8 bytes each, hence 112 bytes
  // against 100. Shorter content is refused as a whole, so the reads below stay inside the box.
  if (version > 1 || mvhd.contentSize < (version == 0 ? 100u : 112u)) return false;

  XMP_Uns64 created, modified, duration;
  XMP_Uns32 timeScale;
  if (version == 0) {
    created = GetUns32BE(content + 4);
    modified = GetUns32BE(content + 8);
    timeScale = GetUns32BE(content + 12);
    duration = GetUns32BE(content + 16);
  } else {
    created = GetUns64BE(content + 4);
    modified = GetUns64BE(content + 12);
    timeScale = GetUns32BE(content + 20);
    duration = GetUns64BE(content + 24);
  }

  bool wrote = false;
  // A 32-bit time is below the limit by its width, so the test can fail for version 1 alone. A
  // time that fails leaves the property in the XMP as it was.
  if (created < kMaxMacSeconds) {
    xmp->WriteProperty_Date(kXMP_NS_XMP, "CreateDate", MPEG4_MacSecondsToDate(created), 0);
    wrote = true;
  }
  if (modified < kMaxMacSeconds) {
    xmp->WriteProperty_Date(kXMP_NS_XMP, "ModifyDate", MPEG4_MacSecondsToDate(modified), 0);
    wrote = true;
  }
  // A scale of 0 would give a fraction without meaning, so an existing duration then stays.
  // Otherwise the old struct is removed first, to keep none of its other fields. A duration of
  // 18000 at scale 600 is written as value "18000" and scale "1/600", which is 30 seconds.
  if (timeScale != 0) {
    char text[32];
    xmp->RemoveProperty(kXMP_NS_DM, "duration");
    std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(duration));
    xmp->WriteStructField(kXMP_NS_DM, "duration", kXMP_NS_DM, "value", text, 0);
    std::snprintf(text, sizeof(text), "1/%u", timeScale);
    xmp->WriteStructField(kXMP_NS_DM, "duration", kXMP_NS_DM, "scale", text, 0);
    wrote = true;
  }
  return wrote;
}

// Puts the XMP dates into the header in place where they fit and widens the header where they do
// not. A missing header, or a version above 1, is left alone.
void MPEG4_XMPToMovieHeader(const TXMPMeta& xmp, MOOV_Manager* moovMgr, bool writeCreateDate) {
  ISOMedia_BoxRecord mvhd;
  MOOV_Manager::BoxRef mvhdRef = moovMgr->FindBox("moov/mvhd", &mvhd);
  if (mvhdRef == nullptr || mvhd.contentSize < 4 || mvhd.content[0] > 1) return;

  // A date the header cannot hold leaves its field as it is.
  const auto readDate = [&](XMP_StringPtr name, XMP_Uns64* seconds) {
    DateTimeRecord date;
    return xmp.ReadProperty_Date(kXMP_NS_XMP, name, &date, nullptr) &&
           MPEG4_DateToMacSeconds(date, seconds);
  };
  XMP_Uns64 created = 0;
  XMP_Uns64 modified = 0;
  const bool useCreate = writeCreateDate && readDate("CreateDate", &created);
  const bool useModify = readDate("ModifyDate", &modified);
  // Leaving here keeps the tree unmarked when there is nothing to write.
  if (!useCreate && !useModify) return;

  XMP_Uns8* content = moovMgr->NodeContent(mvhdRef);
  const XMP_Uns8 version = content[0];
  if (version == 1) {
    if (mvhd.contentSize < 112) return;
    if (useCreate && GetUns64BE(content + 4) != created) PutUns64BE(created, content + 4);
    if (useModify && GetUns64BE(content + 12) != modified) PutUns64BE(modified, content + 12);
    moovMgr->NoteBoxChange();
    return;
  }

  // A date that is not to be written does not count here. The limit of 4294967295 seconds after
  // 1904 falls in February 2040.
  const bool fits32 =
      (!useCreate || created <= 0xFFFFFFFFULL) && (!useModify || modified <= 0xFFFFFFFFULL);
  if (fits32) {
    if (mvhd.contentSize < 100) return;
    if (useCreate) PutUns32BE(static_cast<XMP_Uns32>(created), content + 4);
    if (useModify) PutUns32BE(static_cast<XMP_Uns32>(modified), content + 8);
    // The dates went in through a raw pointer, which the tree cannot notice, so it has to be told
    // that the box needs writing.
    moovMgr->NoteBoxChange();
    return;
  }
  // The widening below copies a fixed layout: 20 bytes that are placed field by field and 80 that
  // follow. Content of another length does not match it and keeps its old dates.
  if (mvhd.contentSize != 100) return;
  // Dates beyond 2040 need the 64-bit form of the header.
  std::array<XMP_Uns8, 112> wide{};
  wide[0] = 1;
  std::memcpy(&wide[1], content + 1, 3);
  // A date that is not being replaced keeps its old value, merely widened to 64 bits. Both must be
  // filled in, as the new header replaces the old content entirely.
  PutUns64BE(useCreate ? created : GetUns32BE(content + 4), &wide[4]);
  PutUns64BE(useModify ? modified : GetUns32BE(content + 8), &wide[12]);
  std::memcpy(&wide[20], content + 12, 4);
  PutUns64BE(GetUns32BE(content + 16), &wide[24]);
  // Everything behind the duration moves from byte 20 to byte 32 unchanged, and 32 + 80 fills the
  // 112 bytes exactly.
  std::memcpy(&wide[32], content + 20, 80);
  moovMgr->SetNodeContent(mvhdRef, wide.data(), static_cast<XMP_Uns32>(wide.size()));
}

// ------------------------------------------------------------------------------------------------
// Creator atoms

bool MPEG4_CreatorAtomsToXMP(MOOV_Manager* moovMgr, TXMPMeta* xmp) {
  bool found = false;
  const auto writeText = [&](const CreatorField& field, const std::string& value) {
    const std::string path = PathOf(field);
    // What the XMP already says wins over the atom, so the atoms merely fill gaps. An empty text
    // counts as not set and creates no property.
    if (value.empty() || xmp->HasProperty(field.ns, path.c_str())) return;
    xmp->WriteProperty(field.ns, path.c_str(), value, 0);
    found = true;
  };

  ISOMedia_BoxRecord zqbk;
  if (moovMgr->FindBox("moov/udta/ZqbK", &zqbk) != nullptr && zqbk.contentSize == kZqbKSize) {
    const bool little = IsLittleEndianRecord(zqbk.content);
    const std::string path = FixedText(zqbk.content + 22, 260);
    // The form of the path picks the property: a leading slash goes to the Mac atom, the
    // extended-length prefix of Windows paths to the Windows atom. A path of any other form is not
    // imported.
    if (path.starts_with("/")) {
      writeText({kXMP_NS_CreatorAtom, "macAtom", "posixProjectPath"}, path);
      found = true;
    } else if (path.starts_with("\\\\?\\")) {
      writeText({kXMP_NS_CreatorAtom, "windowsAtom", "uncProjectPath"}, path);
      found = true;
    }
    static constexpr XMP_StringPtr kProjectTypes[] = {"movie", "still", "audio", "custom"};
    const XMP_Uns32 projectType = RecordUns32(zqbk.content + 12, little);
    // The number is an index into the four names, so 2 gives "audio". Larger values have no name
    // and are passed over.
    if (projectType < 4) {
      writeText({kXMP_NS_DM, "projectRef", "type"}, kProjectTypes[projectType]);
      found = true;
    }
  }

  ISOMedia_BoxRecord cr8r;
  if (moovMgr->FindBox("moov/udta/Cr8r", &cr8r) != nullptr && cr8r.contentSize == kCr8rSize) {
    const bool little = IsLittleEndianRecord(cr8r.content);
    const auto writeCode = [&](const CreatorField& field, XMP_Uns32 code) {
      const std::string path = PathOf(field);
      // Zero stands for no code and writes nothing. The 64-bit setter keeps a code above
      // 0x7FFFFFFF positive, where a signed 32-bit one would turn it negative.
      if (code == 0 || xmp->HasProperty(field.ns, path.c_str())) return;
      xmp->WriteProperty_Int64(field.ns, path.c_str(), code, 0);
      found = true;
    };
    writeCode(kApplicationCode, RecordUns32(cr8r.content + 12, little));
    writeCode(kAppleEvent, RecordUns32(cr8r.content + 16, little));
    writeText(kExtension, FixedText(cr8r.content + 20, 16));
    writeText(kInvocationFlags, FixedText(cr8r.content + 36, 16));
    writeText(kCreatorTool, FixedText(cr8r.content + 52, 32));
  }
  return found;
}

// Merges the XMP fields into the existing record. A field missing from the XMP keeps its old
// bytes, but when all five are missing the atom itself is removed.
void MPEG4_XMPToCreatorAtom(const TXMPMeta& xmp, MOOV_Manager* moovMgr) {
  std::string applicationCode, appleEvent, extension, flags, creatorTool;
  const bool haveCode = ReadField(xmp, kApplicationCode, &applicationCode);
  const bool haveEvent = ReadField(xmp, kAppleEvent, &appleEvent);
  const bool haveExtension = ReadField(xmp, kExtension, &extension);
  const bool haveFlags = ReadField(xmp, kInvocationFlags, &flags);
  const bool haveTool = ReadField(xmp, kCreatorTool, &creatorTool);

  ISOMedia_BoxRecord cr8r;
  MOOV_Manager::BoxRef cr8rRef = moovMgr->FindBox("moov/udta/Cr8r", &cr8r);
  const bool haveRecord = cr8rRef != nullptr && cr8r.contentSize == kCr8rSize;
  if (!haveCode && !haveEvent && !haveExtension && !haveFlags && !haveTool) {
    if (haveRecord) moovMgr->RemoveChildOfType(moovMgr->FindBox("moov/udta"), k_Cr8r);
    return;
  }

  std::array<XMP_Uns8, kCr8rSize> record{};
  if (haveRecord) {
    std::memcpy(record.data(), cr8r.content, kCr8rSize);
    // The record is always written big-endian, so the numbers of one stored the other way are
    // turned round first. Otherwise the fields written below would stand in a different byte order
    // from those kept. The text fields are single bytes and need no turning.
    if (GetUns32BE(record.data()) != kCreatorSignature) {
      for (const size_t at : {0, 4, 12, 16}) PutUns32BE(GetUns32LE(&record[at]), &record[at]);
      for (const size_t at : {8, 10}) PutUns16BE(GetUns16LE(&record[at]), &record[at]);
    }
  } else {
    // Without a record of the right size a new one starts from zeros, with the signature, its own
    // length of 84 and a 1 at byte 8. Fields that the XMP lacks stay zero, which import reads as
    // not set.
    PutUns32BE(kCreatorSignature, &record[0]);
    PutUns32BE(kCr8rSize, &record[4]);
    PutUns16BE(1, &record[8]);
  }
  const auto putText = [&](size_t at, size_t width, const std::string& text) {
    // Clearing the whole field first leaves no rest of a longer old text. At most width - 1 bytes
    // are copied, so a NUL remains at the end: a tool name of 40 bytes is cut to 31.
    std::memset(&record[at], 0, width);
    std::memcpy(&record[at], text.data(), std::min(text.size(), width - 1));
  };
  if (haveCode) {
    // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0, so "0x10" is stored as
    // 16. Text that is no number gives 0.
    PutUns32BE(static_cast<XMP_Uns32>(std::strtoul(applicationCode.c_str(), nullptr, 0)),
               &record[12]);
  }
  if (haveEvent) {
    PutUns32BE(static_cast<XMP_Uns32>(std::strtoul(appleEvent.c_str(), nullptr, 0)), &record[16]);
  }
  if (haveExtension) putText(20, 16, extension);
  if (haveFlags) putText(36, 16, flags);
  if (haveTool) putText(52, 32, creatorTool);
  moovMgr->SetBox("moov/udta/Cr8r", record.data(), kCr8rSize);
}

// ------------------------------------------------------------------------------------------------
// Rights notices

bool MPEG4_RightsBoxesToXMP(const std::vector<ISOMedia_BoxRecord>& cprtBoxes, TXMPMeta* xmp) {
  bool wrote = false;
  for (const ISOMedia_BoxRecord& box : cprtBoxes) {
    // Six bytes are the version, flags and language alone, with no notice behind them, so there is
    // nothing to import.
    if (box.contentSize <= 6 || box.content[0] != 0) continue;
    const char* two = TwoLetterCode(UnpackLanguage(GetUns16BE(box.content + 4)));
    if (two == nullptr) continue;
    xmp->WriteLocalizedText(kXMP_NS_DC, "rights", two, two, RightsText(box), 0);
    wrote = true;
  }
  return wrote;
}

// Works in three steps. Existing boxes are first updated or removed by language, then XMP items
// without a box get one, and if neither step met a known language the default text goes into the
// first box. Without 'moov/udta' no notice is written.
void MPEG4_XMPToRightsBoxes(const TXMPMeta& xmp, MOOV_Manager* moovMgr) {
  MOOV_Manager::BoxRef udta = moovMgr->FindBox("moov/udta");
  if (udta == nullptr) return;
  bool handled = false;

  ISOMedia_BoxRecord box;
  // Runs from the last child to the first, because a removal shifts the children behind it but not
  // those still to be visited.
  for (XMP_Uns32 i = static_cast<XMP_Uns32>(udta->children.size()); i-- > 0;) {
    MOOV_Manager::BoxRef boxRef = moovMgr->ChildAt(udta, i, &box);
    if (!IsHandledRights(box)) continue;
    const char* two = TwoLetterCode(UnpackLanguage(GetUns16BE(box.content + 4)));
    if (two == nullptr) continue;
    handled = true;
    std::string actualLang, value;
    const bool found =
        xmp.ReadLocalizedText(kXMP_NS_DC, "rights", two, two, &actualLang, &value, nullptr);
    // The lookup can fall back to another language, so what it returned is checked. For "en" both
    // "en" and "en-US" match, while "x-default" does not; a box whose language has no such item is
    // taken as deleted in the XMP and removed.
    const bool matches =
        found && (actualLang == two || actualLang.starts_with(std::string(two) + "-"));
    if (!matches) {
      moovMgr->RemoveChildAt(udta, i);
    } else if (RightsText(box) != value) {
      RewriteRights(moovMgr, boxRef, box, value);
    }
  }

  const XMP_Index count = xmp.ArrayItemCount(kXMP_NS_DC, "rights");
  for (XMP_Index item = 1; item <= count; ++item) {
    std::string itemPath, lang;
    TXMPUtility::MakeArrayItemPath(kXMP_NS_DC, "rights", item, &itemPath);
    // The default item names no language that could be packed into a box, so it is passed over
    // here and used in the last step alone. An item without a language qualifier is treated
    // likewise.
    if (!xmp.ReadQualifier(kXMP_NS_DC, itemPath.c_str(), kXMP_NS_XML, "lang", &lang, nullptr) ||
        lang == "x-default") {
      continue;
    }
    // Region and script are dropped, as a box has room for three letters only. "en-US" becomes
    // "en" and then "eng"; a three-letter code is used as it stands, even if the table lacks it; a
    // code of another length is skipped.
    const std::string primary = lang.substr(0, lang.find('-'));
    const char* three = primary.size() == 2   ? ThreeLetterCode(primary)
                        : primary.size() == 3 ? primary.c_str()
                                              : nullptr;
    if (three == nullptr) continue;
    handled = true;
    const XMP_Uns16 packed = PackLanguage(three);
    // Either ISO 639-2 form of a language counts as that language.
    const char* two = TwoLetterCode(three);
    bool exists = false;
    // An item "de" packs as "deu" but also finds a "ger" box, since both map to "de", and adds no
    // second one. The search covers boxes added by this loop too: after "en-US" has made an "eng"
    // box, "en-GB" finds it and is skipped.
    for (XMP_Uns32 i = 0; moovMgr->ChildAt(udta, i, &box) != nullptr && !exists; ++i) {
      if (!IsHandledRights(box)) continue;
      const XMP_Uns16 boxLang = GetUns16BE(box.content + 4);
      const char* boxTwo = TwoLetterCode(UnpackLanguage(boxLang));
      exists = boxLang == packed ||
               (two != nullptr && boxTwo != nullptr && std::strcmp(two, boxTwo) == 0);
    }
    if (exists) continue;
    std::string value;
    xmp.ReadArrayItem(kXMP_NS_DC, "rights", item, &value, nullptr);
    // Six zero bytes give version 0 and no flags, and the language then goes into the last two.
    // The version matters, because IsHandledRights accepts no other on the next read.
    std::string content(6, '\0');
    PutUns16BE(packed, &content[4]);
    content += value;
    content.push_back('\0');
    moovMgr->AddChild(udta, k_cprt, content.data(), static_cast<XMP_Uns32>(content.size()));
  }

  // Reached with handled still false when, for example, the one box is marked "und", which the
  // table lacks, and the XMP holds nothing but a default text. That text then replaces the notice
  // in the box.
  if (handled) return;
  MOOV_Manager::BoxRef first = moovMgr->ChildOfType(udta, k_cprt, &box);
  if (first == nullptr || !IsHandledRights(box)) return;
  std::string actualLang, value;
  // The language that was found is checked again, so that a text in some other language is not put
  // into a box whose own language is unknown.
  if (xmp.ReadLocalizedText(kXMP_NS_DC, "rights", "", "x-default", &actualLang, &value, nullptr) &&
      actualLang == "x-default" && value != RightsText(box)) {
    RewriteRights(moovMgr, first, box, value);
  }
}

// ------------------------------------------------------------------------------------------------
// Import and export sequences

void MPEG4_ImportLegacy(MPEG4_MetaHandler* handler) {
  MOOV_Manager& moovMgr = handler->moovMgr;
  TXMPMeta& xmp = handler->xmpObj;
  const bool isQT = handler->fileKind != ISOBaseMedia_Manager::kFileIsNormalISO;

  ISOMedia_BoxRecord mvhd;
  const bool haveMvhd = moovMgr.FindBox("moov/mvhd", &mvhd) != nullptr && mvhd.contentSize != 0;
  std::vector<ISOMedia_BoxRecord> cprtBoxes;
  if (MOOV_Manager::BoxRef udta = moovMgr.FindBox("moov/udta"); udta != nullptr) {
    ISOMedia_BoxRecord box;
    for (XMP_Uns32 i = 0; moovMgr.ChildAt(udta, i, &box) != nullptr; ++i) {
      if (box.boxType == k_cprt) cprtBoxes.push_back(box);
    }
  }
  const bool haveItems = handler->tradQTMgr.ParseUserData(&moovMgr);
  const bool haveTimecode = MPEG4_ParseTimecodeTrack(handler);

  bool wrote = false;
  if (haveMvhd) wrote |= MPEG4_MovieHeaderToXMP(mvhd, &xmp);
  if (!cprtBoxes.empty()) wrote |= MPEG4_RightsBoxesToXMP(cprtBoxes, &xmp);
  // An ordinary MPEG-4 file needs a timecode track for this step, while for a QuickTime movie the
  // text items alone are enough.
  if (haveTimecode || (isQT && haveItems)) {
    wrote |= MPEG4_TimecodeToXMP(handler->tmcdInfo, handler->tradQTMgr, &xmp);
  }
  if (isQT) wrote |= MPEG4_CreatorAtomsToXMP(&moovMgr, &xmp);
  // The flag is raised here and never lowered, so a packet that was already parsed still counts
  // when no legacy value was found.
  if (wrote) handler->containsXMP = true;
}

void MPEG4_ExportLegacy(MPEG4_MetaHandler* handler) {
  MOOV_Manager& moovMgr = handler->moovMgr;
  TXMPMeta& xmp = handler->xmpObj;
  const bool isQT = handler->fileKind != ISOBaseMedia_Manager::kFileIsNormalISO;

  // The creation date is withheld from a movie's header, because a QuickTime header is the one
  // that keeps it and the XMP copy is removed further down.
  MPEG4_XMPToMovieHeader(xmp, &moovMgr, !isQT);
  MPEG4_XMPToRightsBoxes(xmp, &moovMgr);

  struct TextItem {
    XMP_Uns32 id;
    XMP_StringPtr prop;
    bool createIfMissing;
  };
  static constexpr TextItem kTextItems[] = {
      {0xA952454C, "tapeName", false},                      // '©REL'
      {0xA954494D, "startTimecode/xmpDM:timeValue", true},  // '©TIM'
      {0xA9545343, "startTimeScale", true},                 // '©TSC'
      {0xA954535A, "startTimeSampleSize", true},            // '©TSZ'
  };
  for (const TextItem& item : kTextItems) {
    handler->tradQTMgr.ExportSimpleItem(item.id, xmp, kXMP_NS_DM, item.prop, item.createIfMissing);
  }
  // The loop above hands its values to the text item manager, so the tree is updated once after
  // all four, not for each item.
  handler->tradQTMgr.UpdateUserData(&moovMgr);
  MPEG4_XMPToTimecode(xmp, &handler->tmcdInfo, &moovMgr);

  if (!isQT) return;
  MPEG4_XMPToCreatorAtom(xmp, &moovMgr);
  ISOMedia_BoxRecord mvhd;
  // Without a usable header the creation date has no other home, so it stays in the XMP and the
  // packet is not made anew here.
  if (moovMgr.FindBox("moov/mvhd", &mvhd) == nullptr || mvhd.contentSize < 4) return;
  // A movie keeps its creation time in its header only; every read brings it back.
  xmp.RemoveProperty(kXMP_NS_XMP, "CreateDate");
  // A packet of exactly the old length can take the old one's place without moving other data, so
  // that is tried first. Offset and length are both needed to know that an old packet exists.
  // Either way the packet is made after the removal above, so that it no longer carries the date.
  const PacketDescriptor& old = handler->packetInfo;
  if (old.offset > 0 && old.length > 0) {
    try {
      xmp.SerializePacket(&handler->xmpPacket, kXMP_UseCompactFormat | kXMP_ExactPacketLength,
                          static_cast<XMP_StringLen>(old.length));
      return;
    } catch (const XMP_Error&) {
      // A packet that outgrew its old length is written at its own.
    }
  }
  xmp.SerializePacket(&handler->xmpPacket, kXMP_UseCompactFormat, 0);
}
