/*
 * Carries metadata both ways between the handler's XMP object and the value chunks of its RIFF
 * tree. On import, importProperties decides whether XMP that is already there wins over the
 * chunks, then lets each group of chunks fill or clear its properties. On export, exportProperties
 * edits the tree in memory, creating, changing or removing chunks to match the XMP; sizing and
 * writing come later. Both directions share the mapping tables and the handler's chunk pointers,
 * which must become null when their chunk is destroyed. The project link and 'DISP' chunks are
 * imported but not exported here.
 */
#include "XMPFiles/FormatSupport/RIFF_Support.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "XMPFiles/FileHandlers/RIFF_Handler.hpp"
#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "XMPFiles/FormatSupport/RIFF.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/TXMPUtility.hpp"

using namespace RIFF;

namespace RIFF_Support {

// The kind of a row picks the case in the four target helpers below. The row with id 0 ends the
// table: the loops in importListChunk and exportListChunk have no other stop.
const Mapping kRiffInfoMapping[] = {
    {MakeFileFormat("IART"), kXMP_NS_DM, "artist", prop_SIMPLE},
    {MakeFileFormat("ICMT"), kXMP_NS_DM, "logComment", prop_SIMPLE},
    {MakeFileFormat("ICOP"), kXMP_NS_DC, "rights", prop_LOCALIZED_TEXT},
    {MakeFileFormat("ICRD"), kXMP_NS_XMP, "CreateDate", prop_SIMPLE},
    {MakeFileFormat("IENG"), kXMP_NS_DM, "engineer", prop_SIMPLE},
    {MakeFileFormat("IGNR"), kXMP_NS_DM, "genre", prop_SIMPLE},
    {MakeFileFormat("INAM"), kXMP_NS_DC, "title", prop_LOCALIZED_TEXT},
    {MakeFileFormat("ISFT"), kXMP_NS_XMP, "CreatorTool", prop_SIMPLE},
    {MakeFileFormat("IMED"), kXMP_NS_DC, "source", prop_SIMPLE},
    {MakeFileFormat("ISRF"), kXMP_NS_DC, "type", prop_ARRAYITEM},
    {0, nullptr, nullptr, prop_SIMPLE},
};

const Mapping kRiffTdatMapping[] = {
    {MakeFileFormat("tc_O"), kXMP_NS_DM, "startTimecode", prop_TIMEVALUE},
    {MakeFileFormat("tc_A"), kXMP_NS_DM, "altTimecode", prop_TIMEVALUE},
    {MakeFileFormat("rn_O"), kXMP_NS_DM, "tapeName", prop_SIMPLE},
    {MakeFileFormat("rn_A"), kXMP_NS_DM, "altTapeName", prop_SIMPLE},
    {0, nullptr, nullptr, prop_SIMPLE},
};

namespace {

constexpr XMP_Uns32 kINAM = MakeFileFormat("INAM");
// Doubles as the byte-order mark: when the first four body bytes, read little-endian, give this
// number, the other numbers are little-endian too; with anything else they are read as big-endian.
constexpr XMP_Uns32 kCreatorMagic = 0xBEEFCAFE;
// Chunk sizes here include the 8-byte header: 92 is the 84-byte body plus 8, and 34 for 'IDIT' is
// its 26-byte text plus 8. Import compares them with oldSize before it reads at set offsets, so a
// chunk of another size is passed over.
constexpr XMP_Int64 kCr8rSize = 92;  // with its header
constexpr XMP_Uns32 kCr8rBodySize = 84;
constexpr XMP_Int64 kPrmLSize = 290;
constexpr XMP_Int64 kIDITSize = 34;
constexpr size_t kIDITTextSize = 26;

constexpr char kMacAtom[] = "macAtom";
constexpr char kWindowsAtom[] = "windowsAtom";
constexpr char kTimeValue[] = "timeValue";

// The 'Cr8r' fields: the XMP place of each and where it lies in the body.
struct Cr8rField {
  const char* structName;  // null for a top-level property
  const char* ns;
  const char* name;
  size_t offset;
  size_t width;  // 4 for a number, else the room of a zero-terminated text
};

// The fields lie back to back from byte 12 and end at 52 + 32 = 84, the whole body. A text field
// holds one byte less than its width, so 15, 15 and 31 bytes, as its last byte stays zero.
const Cr8rField kCr8rFields[] = {
    {kMacAtom, kXMP_NS_CreatorAtom, "applicationCode", 12, 4},
    {kMacAtom, kXMP_NS_CreatorAtom, "invocationAppleEvent", 16, 4},
    {kWindowsAtom, kXMP_NS_CreatorAtom, "extension", 20, 16},
    {kWindowsAtom, kXMP_NS_CreatorAtom, "invocationFlags", 36, 16},
    {nullptr, kXMP_NS_XMP, "CreatorTool", 52, 32},
};

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Starts at Sunday to match the weekday number formatIDIT computes.
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by the number stored in the project link chunk, so the order is part of the format: 2
// means "audio".
const char* const kExportTypes[] = {"movie", "still", "audio", "custom"};

std::string FieldPath(const Cr8rField& field) {
  if (field.structName == nullptr) return field.name;
  std::string path;
  TXMPUtility::MakeStructFieldPath(kXMP_NS_CreatorAtom, field.structName, field.ns, field.name,
                                   &path);
  return path;
}

// A path into a struct is looked up by the namespace of the struct, not of the field, so this must
// be paired with FieldPath.
const char* FieldNamespace(const Cr8rField& field) {
  return field.structName == nullptr ? field.ns : kXMP_NS_CreatorAtom;
}

// The text of a zero-terminated field, at most one byte short of its room.
std::string FieldText(const std::string& body, size_t offset, size_t width) {
  const char* start = body.data() + offset;
  return decodeText(std::string(start, strnlen(start, width - 1)));
}

// Tells whether importing the row would overwrite something. For localized text an item in another
// language may also answer the lookup, and it counts as present here, unlike in ReadTarget.
bool HasTarget(const TXMPMeta& xmp, const Mapping& row) {
  switch (row.kind) {
    case prop_SIMPLE:
      return xmp.HasProperty(row.ns, row.prop);
    case prop_TIMEVALUE:
      return xmp.HasStructField(row.ns, row.prop, kXMP_NS_DM, kTimeValue);
    case prop_LOCALIZED_TEXT:
      return xmp.ReadLocalizedText(row.ns, row.prop, "", "x-default", nullptr, nullptr, nullptr);
    case prop_ARRAYITEM:
      return xmp.HasArrayItem(row.ns, row.prop, 1);
  }
  throw XMP_Error(kXMPErr_InternalFailure, "internal error");
}

void WriteTarget(TXMPMeta* xmp, const Mapping& row, const std::string& value) {
  switch (row.kind) {
    case prop_SIMPLE:
      return xmp->WriteProperty(row.ns, row.prop, value, 0);
    case prop_TIMEVALUE:
      return xmp->WriteStructField(row.ns, row.prop, kXMP_NS_DM, kTimeValue, value, 0);
    case prop_LOCALIZED_TEXT:
      return xmp->WriteLocalizedText(row.ns, row.prop, "", "x-default", value, 0);
    case prop_ARRAYITEM:
      // AddArrayItem appends, so the old array goes first. The chunk's value thus replaces all
      // earlier items and becomes item 1, the one ReadTarget exports.
      xmp->RemoveProperty(row.ns, row.prop);
      return xmp->AddArrayItem(row.ns, row.prop, kXMP_PropValueIsArrayNode, value, 0);
  }
  throw XMP_Error(kXMPErr_InternalFailure, "internal error");
}

// Removes more than WriteTarget sets for some kinds: a time value loses its whole struct and an
// array all its items. Localized text loses just its x-default item.
void RemoveTarget(TXMPMeta* xmp, const Mapping& row) {
  if (row.kind == prop_LOCALIZED_TEXT) {
    xmp->RemoveLocalizedText(row.ns, row.prop, "", "x-default");
  } else {
    xmp->RemoveProperty(row.ns, row.prop);
  }
}

bool ReadTarget(const TXMPMeta& xmp, const Mapping& row, std::string* value) {
  switch (row.kind) {
    case prop_SIMPLE:
      return xmp.ReadProperty(row.ns, row.prop, value, nullptr);
    case prop_TIMEVALUE:
      return xmp.ReadStructField(row.ns, row.prop, kXMP_NS_DM, kTimeValue, value, nullptr);
    case prop_LOCALIZED_TEXT: {
      std::string language;
      // The lookup can fall back to another language, so the language found is checked. Without
      // this, a title held only in French, say, would be exported as the default one.
      return xmp.ReadLocalizedText(row.ns, row.prop, "", "x-default", &language, value, nullptr) &&
             language == "x-default";
    }
    case prop_ARRAYITEM:
      return xmp.ReadArrayItem(row.ns, row.prop, 1, value, nullptr);
  }
  throw XMP_Error(kXMPErr_InternalFailure, "internal error");
}

bool HasXDefaultTitle(const TXMPMeta& xmp) {
  std::string language;
  return xmp.ReadLocalizedText(kXMP_NS_DC, "title", "", "x-default", &language, nullptr, nullptr) &&
         language == "x-default";
}

// Days since 1970-01-01 of a Gregorian date.
XMP_Int64 DaysFromCivil(XMP_Int64 year, XMP_Int64 month, XMP_Int64 day) {
  // Years are counted from March, which puts the leap day at the end: January and February belong
  // to the year before. For 1970-01-01 the year is 1969, era 4, yearOfEra 369, dayOfYear 306 and
  // dayOfEra 135080; 4 * 146097 + 135080 - 719468 gives 0.
  year -= month <= 2 ? 1 : 0;
  // Division truncates towards zero, so 399 is taken off a negative year first to round down;
  // yearOfEra then stays within 0 to 399.
  const XMP_Int64 era = (year >= 0 ? year : year - 399) / 400;
  const XMP_Int64 yearOfEra = year - era * 400;
  const XMP_Int64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const XMP_Int64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Texts and dates

std::string decodeText(const std::string& value, bool* rawIsEmpty) {
  const std::string raw = value.substr(0, value.find('\0'));
  // Lets a caller tell a value that is really empty from one whose text was dropped because it is
  // not UTF-8 and SkipLocalText is set. Both return an empty string, but importListChunk and
  // importProperties delete a property just for the first.
  if (rawIsEmpty != nullptr) *rawIsEmpty = raw.empty();
  std::string utf8;
  if (LegacyText::IsUTF8(raw.data(), raw.size())) {
    utf8 = raw;
  } else if (!SkipLocalText) {
    LegacyText::LocalToUTF8(raw.data(), raw.size(), &utf8);
  }
  return utf8;
}

// Reads leading spaces, then digits up to the first other character: " 7" gives 7, "1x" gives 1
// and no digits give 0. There is no overflow check; the calls here pass at most four characters.
XMP_Int32 parseDecimal(const char* text, size_t length) {
  size_t pos = 0;
  while (pos < length && text[pos] == ' ') ++pos;
  XMP_Int32 value = 0;
  for (; pos < length && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10 + (text[pos] - '0');
  }
  return value;
}

std::string formatIDIT(const DateTimeRecord& date) {
  const XMP_Int64 days = DaysFromCivil(date.year, date.month, date.day);
  // The remainder is negative for dates before 1970, hence the + 7. 2000-01-01 is day 10957,
  // remainder 2, and (2 + 7 + 4) % 7 = 6, "Sat"; 1969-12-31 is day -1 and gives 3, "Wed".
  const XMP_Int64 weekday = ((days % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday
  const int month = std::clamp(date.month, 1, 12);
  char text[64];
  std::snprintf(text, sizeof(text), "%s %s %02d %02d:%02d:%02d %04d\n", kWeekdays[weekday],
                kMonths[month - 1], date.day, date.hour, date.minute, date.second, date.year);
  return text;
}

// ------------------------------------------------------------------------------------------------
// Import

void importListChunk(RIFF_MetaHandler* handler, const ContainerChunk* list, const Mapping* table,
                     bool xmpWins) {
  if (list == nullptr) return;
  TXMPMeta& xmp = handler->xmpObj;
  for (const Mapping* row = table; row->chunkID != 0; ++row) {
    const ValueChunk* item = list->findValue(row->chunkID);
    if (item == nullptr) continue;
    bool rawIsEmpty = false;
    const std::string text = decodeText(item->newValue, &rawIsEmpty);
    if (!text.empty()) {
      // Set even when the XMP's own value is kept below: a usable text in the file is enough to
      // report metadata.
      handler->containsXMP = true;
      if (xmpWins && HasTarget(xmp, *row)) continue;
      WriteTarget(&xmp, *row, text);
      // importProperties reads this later, so that an empty 'DISP' does not delete a title that
      // came from here.
      if (row->chunkID == kINAM) handler->isInfoTitle = true;
    } else if (rawIsEmpty && !xmpWins && HasTarget(xmp, *row)) {
      RemoveTarget(&xmp, *row);
    }
  }
}

void importCr8r(RIFF_MetaHandler* handler, bool xmpWins) {
  const ValueChunk* cr8r = handler->cr8rChunk;
  // The exact size guarantees that every offset in kCr8rFields lies inside the body.
  if (cr8r == nullptr || cr8r->oldSize != kCr8rSize) return;
  const std::string& body = cr8r->oldValue;
  const bool littleEndian = GetUns32LE(body.data()) == kCreatorMagic;
  TXMPMeta& xmp = handler->xmpObj;
  for (const Cr8rField& field : kCr8rFields) {
    const std::string path = FieldPath(field);
    const char* ns = FieldNamespace(field);
    if (xmpWins && xmp.HasProperty(ns, path.c_str())) continue;
    if (field.width == 4) {
      const char* at = body.data() + field.offset;
      const XMP_Uns32 number = littleEndian ? GetUns32LE(at) : GetUns32BE(at);
      // Zero counts as not set, so it neither creates a property nor clears one.
      if (number == 0) continue;
      xmp.WriteProperty_Int64(ns, path.c_str(), number, 0);
    } else {
      const std::string text = FieldText(body, field.offset, field.width);
      if (text.empty()) continue;
      xmp.WriteProperty(ns, path.c_str(), text, 0);
    }
    handler->containsXMP = true;
  }
}

void importIDIT(RIFF_MetaHandler* handler) {
  const ValueChunk* idit = handler->iditChunk;
  if (idit == nullptr || idit->oldSize != kIDITSize) return;
  const char* value = idit->oldValue.data();
  // The 26 bytes look like "Wed Jan 02 02:03:55 2002", a newline and a zero: month at 4, day at 8,
  // colons at 13 and 16, year at 20, newline at 24. A chunk of the right size with another layout
  // throws, which ends the import, while one of another size is ignored above. The weekday is not
  // read.
  if (value[kIDITTextSize - 2] != 0x0A) {
    throw XMP_Error(kXMPErr_EnforceFailure,
                    "XMP_Enforce failed: (valuePtr[ IDIT_SIZE - 2 ] == 0x0A) in "
                    "external/mosslane/XMPFiles/source/FormatSupport/RIFF_Support at line 369");
  }
  if (value[13] != ':' || value[16] != ':') {
    throw XMP_Error(kXMPErr_EnforceFailure,
                    "XMP_Enforce failed: (valuePtr[ 13 ] == ':' && valuePtr[ 16 ] == ':') in "
                    "external/mosslane/XMPFiles/source/FormatSupport/RIFF_Support at line 370");
  }
  DateTimeRecord date;
  for (int month = 0; month < 12; ++month) {
    const bool same = std::equal(value + 4, value + 7, kMonths[month], [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) ==
             std::tolower(static_cast<unsigned char>(b));
    });
    if (same) date.month = month + 1;
  }
  date.day = parseDecimal(value + 8, 2);
  date.hour = parseDecimal(value + 11, 2);
  date.minute = parseDecimal(value + 14, 2);
  date.second = parseDecimal(value + 17, 2);
  date.year = parseDecimal(value + 20, 4);
  date.hasDate = true;
  date.hasTime = true;
  // There is no xmpWins here: the chunk's date replaces the XMP's even when the XMP wins
  // elsewhere.
  handler->xmpObj.WriteProperty_Date(kXMP_NS_EXIF, "DateTimeOriginal", date, 0);
  handler->containsXMP = true;
}

void importProperties(RIFF_MetaHandler* handler) {
  TXMPMeta& xmp = handler->xmpObj;
  // The presence of this property, not its value, makes existing XMP win over the chunks. It is
  // then removed, so it has to be tested first.
  const bool xmpWins = xmp.HasProperty(kXMP_NS_WAV, "NativeDigest");
  if (xmpWins) xmp.RemoveProperty(kXMP_NS_WAV, "NativeDigest");

  if (const ValueChunk* link = handler->prmlChunk; link != nullptr && link->oldSize == kPrmLSize) {
    const std::string& body = link->oldValue;
    const bool littleEndian = GetUns32LE(body.data()) == kCreatorMagic;
    const XMP_Uns32 exportType =
        littleEndian ? GetUns32LE(body.data() + 12) : GetUns32BE(body.data() + 12);
    const std::string path = FieldText(body, 22, kPrmLSize - 8 - 22);
    const char* structName = nullptr;
    const char* field = nullptr;
    if (path.starts_with("/")) {
      structName = kMacAtom;
      field = "posixProjectPath";
    } else if (path.starts_with("\\\\?\\")) {
      structName = kWindowsAtom;
      field = "uncProjectPath";
    }
    if (structName != nullptr && !(xmpWins && xmp.HasStructField(kXMP_NS_CreatorAtom, structName,
                                                                 kXMP_NS_CreatorAtom, field))) {
      xmp.WriteStructField(kXMP_NS_CreatorAtom, structName, kXMP_NS_CreatorAtom, field, path, 0);
      handler->containsXMP = true;
    }
    if (exportType < std::size(kExportTypes) &&
        !(xmpWins && xmp.HasStructField(kXMP_NS_DM, "projectRef", kXMP_NS_DM, "type"))) {
      xmp.WriteStructField(kXMP_NS_DM, "projectRef", kXMP_NS_DM, "type", kExportTypes[exportType],
                           0);
      handler->containsXMP = true;
    }
  }

  importCr8r(handler, xmpWins);
  // Must run before the 'DISP' step, which depends on isInfoTitle and on any title written here.
  // When the XMP does not win, a 'DISP' title overwrites the one from INAM; when it does, a
  // default title from INAM also blocks 'DISP'.
  importListChunk(handler, handler->listInfoChunk, kRiffInfoMapping, xmpWins);
  importListChunk(handler, handler->listTdatChunk, kRiffTdatMapping, xmpWins);

  const ValueChunk* disp = handler->dispChunk;
  // The title starts after the first 4 bytes. oldValue has an extra zero byte, so a 4-byte body
  // passes this test and yields an empty title.
  if (disp != nullptr && !(xmpWins && HasXDefaultTitle(xmp)) && disp->oldValue.size() > 4) {
    bool rawIsEmpty = false;
    const std::string title = decodeText(disp->oldValue.substr(4), &rawIsEmpty);
    if (!title.empty()) {
      xmp.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", title, 0);
      handler->containsXMP = true;
    } else if (rawIsEmpty && !handler->isInfoTitle) {
      xmp.RemoveProperty(kXMP_NS_DC, "title");
    }
  }

  importIDIT(handler);
}

// ------------------------------------------------------------------------------------------------
// Export

void exportCr8r(RIFF_MetaHandler* handler) {
  ContainerChunk* lastChunk = handler->lastChunk;
  ValueChunk*& cr8r = handler->cr8rChunk;
  // Discarding the returned chunk destroys it, so the handler's pointer, which cr8r refers to, is
  // cleared at once.
  const auto dropOld = [&] {
    cr8r->parent->replaceChildWithJunk(cr8r);
    cr8r = nullptr;
  };
  if (cr8r != nullptr && cr8r->oldSize != kCr8rSize) dropOld();

  const TXMPMeta& xmp = handler->xmpObj;
  const bool any = std::any_of(std::begin(kCr8rFields), std::end(kCr8rFields), [&](const auto& f) {
    return xmp.HasProperty(FieldNamespace(f), FieldPath(f).c_str());
  });
  if (!any) {
    if (cr8r != nullptr) dropOld();
    return;
  }

  std::string body(kCr8rBodySize, '\0');
  if (cr8r == nullptr) {
    cr8r = lastChunk->adopt(std::make_unique<ValueChunk>(lastChunk, "", kChunk_Cr8r));
    PutUns32LE(kCreatorMagic, body.data());
    PutUns32LE(kCr8rBodySize, body.data() + 4);
    PutUns16LE(XMP_Uns16{1}, body.data() + 8);
    PutUns16LE(XMP_Uns16{0}, body.data() + 10);
  } else {
    // Starting from the old body keeps bytes the XMP has no field for, and takes 84 bytes to leave
    // out the extra zero in oldValue.
    body.assign(cr8r->oldValue, 0, kCr8rBodySize);
    if (GetUns32LE(body.data()) != kCreatorMagic) {
      // The numbers were written big-endian; they are written back little-endian.
      for (size_t at : {0, 4, 12, 16}) PutUns32LE(GetUns32BE(body.data() + at), body.data() + at);
      for (size_t at : {8, 10}) PutUns16LE(GetUns16BE(body.data() + at), body.data() + at);
    }
  }

  for (const Cr8rField& field : kCr8rFields) {
    std::string text;
    const bool found =
        xmp.ReadProperty(FieldNamespace(field), FieldPath(field).c_str(), &text, nullptr);
    char* at = body.data() + field.offset;
    if (field.width == 4) {
      // A number missing from the XMP keeps its old bytes, while a missing text is blanked below.
      // Base 0 accepts decimal as well as 0x notation.
      if (found) PutUns32LE(static_cast<XMP_Uns32>(std::strtoul(text.c_str(), nullptr, 0)), at);
    } else {
      std::memset(at, 0, field.width);
      std::memcpy(at, text.data(), std::min(text.size(), field.width - 1));
    }
  }
  // 84 is even, so optionalNUL adds no byte and the chunk stays at the 92 bytes importCr8r
  // requires.
  cr8r->setValue(body, true);
  cr8r->needsRewrite = true;
}

void exportListChunk(RIFF_MetaHandler* handler, ContainerChunk** slot, XMP_Uns32 listType,
                     const Mapping* table) {
  const TXMPMeta& xmp = handler->xmpObj;
  ContainerChunk*& list = *slot;
  bool wroteAny = false;
  for (const Mapping* row = table; row->chunkID != 0; ++row) {
    std::string value;
    if (ReadTarget(xmp, *row, &value)) {
      if (list == nullptr) {
        // The list is created at the first value found, so XMP without any mapped property adds no
        // empty list. riffChunks must not be empty here.
        ContainerChunk* main = handler->riffChunks.front().get();
        list = main->adopt(std::make_unique<ContainerChunk>(main, kChunk_LIST, listType));
      }
      ValueChunk* item = list->findValue(row->chunkID);
      if (item == nullptr) item = list->adopt(std::make_unique<ValueChunk>(list, "", row->chunkID));
      item->setValue(value.substr(0, value.find('\0')));
      wroteAny = true;
    } else if (list != nullptr) {
      // A property missing from the XMP takes its chunk with it; chunks whose ids are not in the
      // table are left alone.
      list->removeValue(row->chunkID);
    }
  }
  // A list with children left, such as ids outside the table, is kept.
  if (!wroteAny && list != nullptr && list->children.empty()) {
    list->parent->replaceChildWithJunk(list);
    list = nullptr;
  }
}

void exportIDIT(RIFF_MetaHandler* handler) {
  ContainerChunk* hdrl = handler->listHdlrChunk;
  if (hdrl == nullptr) {
    throw XMP_Error(kXMPErr_BadFileFormat, "Header of AVI file (hdlr chunk) must exists");
  }
  ValueChunk*& idit = handler->iditChunk;
  DateTimeRecord date;
  if (handler->xmpObj.ReadProperty_Date(kXMP_NS_EXIF, "DateTimeOriginal", &date, nullptr)) {
    // This range keeps the year at four digits, and so the text at the length 'IDIT' needs.
    if (date.year < 1800 || date.year > 3999) {
      throw XMP_Error(kXMPErr_InternalFailure,
                      "For IDIT block, XMP currently supports years in between 1800 and 3999 "
                      "(Both inclusive).");
    }
    date.month = std::clamp(date.month, 1, 12);
    date.day = std::clamp(date.day, 1, 31);
    std::string text = formatIDIT(date);
    // The zero makes 25 characters into 26, an even length, so setValue adds none and the chunk
    // comes to 34 bytes, the size importIDIT accepts.
    text += '\0';
    // An unchanged date returns before needsRewrite is set, so it does not force a write of the
    // chunk.
    if (idit != nullptr && idit->newValue.compare(0, kIDITTextSize, text) == 0) return;
    if (idit == nullptr) idit = hdrl->adopt(std::make_unique<ValueChunk>(hdrl, "", kChunk_IDIT));
    idit->setValue(text, true);
    idit->needsRewrite = true;
  } else if (idit != nullptr && idit->oldSize == kIDITSize) {
    // Only a date this system can read is taken as the XMP's; another stays as the file has it.
    if (!hdrl->removeValue(kChunk_IDIT)) {
      throw XMP_Error(kXMPErr_InternalFailure, "Removal of IDIT block fails");
    }
    idit = nullptr;
  }
}

void exportProperties(RIFF_MetaHandler* handler) {
  exportCr8r(handler);
  exportListChunk(handler, &handler->listInfoChunk, kType_INFO, kRiffInfoMapping);
  exportListChunk(handler, &handler->listTdatChunk, kType_Tdat, kRiffTdatMapping);
  exportIDIT(handler);
}

}  // namespace RIFF_Support
