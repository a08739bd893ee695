// IPTC DataSets to and from XMP, by the known-DataSet table.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "XMPFiles/FormatSupport/ReconcileLegacy.hpp"
#include "xmpcore/XMPUtils.hpp"

namespace {

// One row pairs a three-digit genre code with one accepted spelling of its name. Export searches
// by name and writes both parts; import searches by code only when the DataSet holds no name of
// its own.
struct IntellectualGenre {
  const char* refNum;
  const char* name;
};

// Where a code has several spellings, the order of its rows matters: ImportRow stops at the first
// match, so "010" is read as "Polls and surveys", while both spellings of that genre export under
// 010. The null row ends both searches, so it has to stay last.
const IntellectualGenre kIntellectualGenreTable[] = {
    {"001", "Current"},
    {"002", "Analysis"},
    {"003", "Archive material"},
    {"004", "Background"},
    {"005", "Feature"},
    {"006", "Forecast"},
    {"007", "History"},
    {"008", "Obituary"},
    {"009", "Opinion"},
    {"010", "Polls and surveys"},
    {"010", "Polls & Surveys"},
    {"011", "Profile"},
    {"012", "Results listings and statistics"},
    {"012", "Results Listings & Tables"},
    {"013", "Side bar and supporting information"},
    {"013", "Side bar & Supporting information"},
    {"014", "Summary"},
    {"015", "Transcript and verbatim"},
    {"015", "Transcript & Verbatim"},
    {"016", "Interview"},
    {"017", "From the scene"},
    {"017", "From the Scene"},
    {"018", "Retrospective"},
    {"019", "Synopsis"},
    {"019", "Statistics"},
    {"020", "Update"},
    {"021", "Wrapup"},
    {"021", "Wrap-up"},
    {"022", "Press release"},
    {"022", "Press Release"},
    {"023", "Quote"},
    {"024", "Press-digest"},
    {"025", "Review"},
    {"026", "Curtain raiser"},
    {"027", "Actuality"},
    {"028", "Question and answer"},
    {"029", "Music"},
    {"030", "Response to a question"},
    {"031", "Raw sound"},
    {"032", "Scener"},
    {"033", "Text only"},
    {"034", "Voicer"},
    {"035", "Fixture"},
    {nullptr, nullptr},
};

// The property of a DataSet that the table maps by code or shares with TIFF.
struct PropertyOf {
  XMP_StringPtr ns;
  XMP_StringPtr prop;
};

// ExportRow asks here for rows of the form kIPTC_Map3Way instead of using the names in the row. An
// id without a case gives null names, and ExportRow then leaves that DataSet alone.
PropertyOf SharedProperty(XMP_Uns8 id) {
  switch (id) {
    case kIPTC_Creator:
      return {kXMP_NS_DC, "creator"};
    case kIPTC_CopyrightNotice:
      return {kXMP_NS_DC, "rights"};
    case kIPTC_Description:
      return {kXMP_NS_DC, "description"};
    case kIPTC_DigitalCreateDate:
      return {kXMP_NS_XMP, "CreateDate"};
    default:
      return {nullptr, nullptr};
  }
}

// The counterpart of IPTCTextOf, which turns carriage returns back into newlines on the way in.
// Both replace byte for byte, so the length stays the same.
std::string ToIPTCText(std::string text) {
  std::replace(text.begin(), text.end(), '\n', '\r');
  return text;
}

// The text of a property, its options, and whether it exists.
bool ReadText(const XMPMeta& xmp, XMP_StringPtr ns, const std::string& path, std::string* value,
              XMP_OptionBits* options) {
  XMP_StringPtr text = nullptr;
  XMP_StringLen length = 0;
  // On false, value keeps what it held before. Callers that don't care about the form of the
  // property pass null for options.
  if (!xmp.ReadProperty(ns, path.c_str(), &text, &length, options)) return false;
  value->assign(text, length);
  return true;
}

void PutText(IPTC_Manager* iptc, XMP_Uns8 id, const std::string& xmpText, long which) {
  const std::string text = ToIPTCText(xmpText);
  iptc->PutDataSet(id, text.data(), static_cast<XMP_Uns32>(text.size()), which);
}

// A single DataSet: several occurrences give way to one.
void PutSingle(IPTC_Manager* iptc, XMP_Uns8 id, const std::string& xmpText) {
  // One existing DataSet is not removed first; it goes straight to the write at index 0.
  if (iptc->DataSetInfo(id) > 1) iptc->RemoveDataSet(id);
  PutText(iptc, id, xmpText, 0);
}

// An array property, item by item; `convert` turns an item into its DataSet text, or gives
// false to skip it.
template <typename Convert>
void PutArray(const XMPMeta& xmp, XMP_StringPtr ns, XMP_StringPtr prop, XMP_Uns8 id,
              IPTC_Manager* iptc, Convert convert) {
  const XMP_Index itemCount = xmp.ArrayItemCount(ns, prop);
  // Differing counts clear the old DataSets, so a shorter array leaves no leftovers: with three
  // DataSets and two items, all three go and then two are written. With equal counts each item is
  // written at the index of its old DataSet. An empty array removes whatever was there.
  if (static_cast<size_t>(itemCount) != iptc->DataSetInfo(id)) iptc->RemoveDataSet(id);
  for (XMP_Index index = 1; index <= itemCount; ++index) {
    XMP_StringPtr item = nullptr;
    XMP_StringLen length = 0;
    XMP_OptionBits options = 0;
    if (!xmp.ReadArrayItem(ns, prop, index, &item, &length, &options)) continue;
    if (options & kXMP_PropCompositeBits) continue;
    std::string text(item, length);
    // XMP array items count from 1 and DataSet occurrences from 0, hence the shift.
    if (convert(&text)) PutText(iptc, id, text, index - 1);
  }
}

// The property and the time DataSet of a date DataSet.
struct DateDataSets {
  XMP_StringPtr ns;
  XMP_StringPtr prop;
  XMP_Uns8 timeID;
};

// Knows just the two date DataSets that have a time partner. For another id it throws, which
// ExportIPTC and ImportIPTC catch around the row, so the remaining rows still run.
DateDataSets DateDataSetsOf(XMP_Uns8 dateID) {
  if (dateID == kIPTC_DateCreated) return {kXMP_NS_Tessivane, "DateCreated", kIPTC_TimeCreated};
  if (dateID == kIPTC_DigitalCreateDate) {
    return {kXMP_NS_XMP, "CreateDate", kIPTC_DigitalCreateTime};
  }
  throw XMP_Error(kXMPErr_BadParam, "Unrecognized dateID");
}

void ExportIPTC_Date(XMP_Uns8 dateID, const XMPMeta& xmp, IPTC_Manager* iptc) {
  const auto [ns, prop, timeID] = DateDataSetsOf(dateID);
  // A date that is still what the import made of the DataSets leaves them as they are.
  if (iptc->DataSetInfo(dateID) > 0) {
    // The DataSets are imported into a scratch object so that both sides are compared as XMP text
    // after the same clean-up. A DataSet "20240000" is imported as 1 January 2024; if the XMP
    // still says that, the odd original bytes stay in the file. When the DataSets give no date,
    // the comparison fails and they are rewritten below.
    XMPMeta imported;
    LegacyPhoto::ImportIPTC_Date(dateID, *iptc, &imported);
    std::string current;
    std::string fromDataSets;
    if (ReadText(xmp, ns, prop, &current, nullptr) &&
        ReadText(imported, ns, prop, &fromDataSets, nullptr) && current == fromDataSets) {
      return;
    }
  } else if (dateID == kIPTC_DateCreated) {
    // A creation date that is still the copy the import made of the Exif original date starts no
    // IPTC of its own: the Exif holds it, and an update of something else would add native values.
    std::string current;
    std::string original;
    if (ReadText(xmp, ns, prop, &current, nullptr) &&
        ReadText(xmp, kXMP_NS_EXIF, "DateTimeOriginal", &original, nullptr) &&
        current == original) {
      return;
    }
  }
  // Both go before the XMP date is read. A date deleted from the XMP thus takes its DataSets
  // along, and a date that has lost its time doesn't keep the old time beside the new day.
  iptc->RemoveDataSet(dateID);
  iptc->RemoveDataSet(timeID);
  DateTimeRecord date;
  if (!xmp.ReadProperty_Date(ns, prop, &date, nullptr)) return;

  char buffer[64];
  // Zero padding keeps the fields at fixed places: 5 March 2024 becomes "20240305". A month or day
  // of 0 is written as "00", which ImportIPTC_Date reads back as 1.
  std::snprintf(buffer, sizeof(buffer), "%04d%02d%02d", date.year, date.month, date.day);
  iptc->PutDataSet(dateID, buffer, static_cast<XMP_Uns32>(std::strlen(buffer)));
  if (date.hasTimeZone) {
    // 14:05:09 at five and a half hours west of UTC becomes "140509-0530". A sign of zero, as for
    // UTC itself, takes the plus.
    std::snprintf(buffer, sizeof(buffer), "%02d%02d%02d%c%02d%02d", date.hour, date.minute,
                  date.second, (date.tzSign < 0) ? '-' : '+', date.tzHour, date.tzMinute);
  } else if (date.hasTime) {
    // The time DataSet always carries a zone; a time without one is stored as UTC's.
    std::snprintf(buffer, sizeof(buffer), "%02d%02d%02d+0000", date.hour, date.minute, date.second);
  } else {
    return;
  }
  iptc->PutDataSet(timeID, buffer, static_cast<XMP_Uns32>(std::strlen(buffer)));
}

// Two outcomes must be kept apart. A property that is missing from the XMP removes its DataSets,
// but one whose form doesn't suit the row, such as a struct where simple text is expected, returns
// without touching them.
void ExportRow(const DataSetCharacteristics& row, const XMPMeta& xmp, IPTC_Manager* iptc) {
  const XMP_Uns8 id = row.id;
  PropertyOf property{row.xmpNS, row.xmpProp};
  if (row.mapForm == kIPTC_Map3Way) property = SharedProperty(id);

  // The digital creation date is only updated where the file already has that DataSet. Without
  // one, the check after this ends the row, so export doesn't start a new one.
  if (id == kIPTC_DateCreated ||
      (id == kIPTC_DigitalCreateDate && iptc->DataSetInfo(kIPTC_DigitalCreateDate) > 0)) {
    return ExportIPTC_Date(id, xmp, iptc);
  }
  if (property.ns == nullptr || id == kIPTC_DigitalCreateDate) return;

  std::string value;
  XMP_OptionBits options = 0;
  if (!ReadText(xmp, property.ns, property.prop, &value, &options)) {
    iptc->RemoveDataSet(id);
    return;
  }
  const bool simple = (options & kXMP_PropCompositeBits) == 0;
  const bool isArray = (options & kXMP_PropValueIsArrayNode) != 0;

  if (id == kIPTC_ObjectAttribute) {
    if (!simple) return;
    for (const IntellectualGenre* genre = kIntellectualGenreTable; genre->name != nullptr;
         ++genre) {
      // The name must match a table spelling exactly; "Profile" is written as "011:Profile". A
      // genre outside the table has no code, so the loop runs out and the existing DataSet stays.
      if (value == genre->name)
        return PutSingle(iptc, id, std::string(genre->refNum) + ":" + value);
    }
  } else if (id == kIPTC_SubjectCode) {
    if (!isArray) return;
    PutArray(xmp, property.ns, property.prop, id, iptc, [](std::string* item) {
      // Only eight-character codes are exported: "04000000" becomes "IPTC:04000000:::". ImportRow
      // takes the code back from between the first two colons.
      if (item->size() != 8) return false;
      *item = "IPTC:" + *item + ":::";
      return true;
    });
  } else if (row.mapForm == kIPTC_MapSimple) {
    if (simple) PutSingle(iptc, id, value);
  } else if (row.mapForm == kIPTC_MapLangAlt || id == kIPTC_CopyrightNotice ||
             id == kIPTC_Description) {
    // A language alternative is needed here because the DataSet receives its "x-default" item
    // alone. Text in other languages isn't exported, and without a default item the DataSet is
    // removed.
    if ((options & kXMP_PropArrayAltText) == 0) return;
    std::string xDefault;
    if (LegacyPhoto::ReadXDefault(xmp, property.ns, property.prop, &xDefault)) {
      PutSingle(iptc, id, xDefault);
    } else {
      iptc->RemoveDataSet(id);
    }
  } else if (row.mapForm == kIPTC_MapArray || id == kIPTC_Creator) {
    if (isArray)
      PutArray(xmp, property.ns, property.prop, id, iptc, [](std::string*) { return true; });
  }
}

// Whether a DataSet of the file differs from what the current XMP would export.
bool DataSetChanged(const IPTC_Manager& file, const IPTC_Manager& exported, XMP_Uns8 id) {
  // The answer is about what the file holds, so a DataSet it lacks never counts as changed, even
  // if the XMP would export one. A differing number of occurrences settles the matter before any
  // text is compared.
  const size_t fileCount = file.DataSetInfo(id);
  if (fileCount == 0) return false;
  if (exported.DataSetInfo(id) != fileCount) return true;
  // When local text is skipped, non-ASCII bytes in a file not marked as UTF-8 have no known
  // reading. Such occurrences are left out of the comparison rather than reported as changes.
  const bool asciiOnly = SkipLocalText && !file.UsingUTF8();
  std::string fileText;
  std::string exportedText;
  for (size_t index = 0; index < fileCount; ++index) {
    IPTC_DataSetRecord record;
    file.DataSetInfo(id, &record, index);
    if (record.dataLen == 0) continue;
    if (asciiOnly && !LegacyText::IsASCII(record.dataPtr, record.dataLen)) continue;
    file.DataSetText(id, &fileText, index);
    exported.DataSetText(id, &exportedText, index);
    if (fileText != exportedText) return true;
  }
  return false;
}

// Reads `count` digits at most; false when none are there.
bool GatherDigits(const std::string& text, size_t* pos, size_t count, int* value) {
  *value = 0;
  // The limit counts from this position, not from the start of the text. With "20240305" and a
  // count of 4 the value is 2024 and pos ends at 4, ready for the month.
  const size_t start = *pos;
  while (*pos < text.size() && *pos - start < count && text[*pos] >= '0' && text[*pos] <= '9') {
    *value = *value * 10 + (text[*pos] - '0');
    ++*pos;
  }
  return *pos > start;
}

// Lets one parser read both "20240305" and "2024-03-05": an absent separator is no error and pos
// stays put.
void SkipOptional(const std::string& text, size_t* pos, char separator) {
  if (*pos < text.size() && text[*pos] == separator) ++*pos;
}

void ImportRow(const DataSetCharacteristics& row, const IPTC_Manager& iptc, XMPMeta* xmp,
               size_t count) {
  // ImportIPTC gets here with the property present only when the digest differs, and then the
  // file's value replaces it. Without the removal, AddArrayItem would append the file's items to
  // the old ones.
  xmp->RemoveProperty(row.xmpNS, row.xmpProp);
  if (row.id == kIPTC_DateCreated) return LegacyPhoto::ImportIPTC_Date(row.id, iptc, xmp);

  if (row.id == kIPTC_ObjectAttribute) {
    const std::string text = LegacyPhoto::IPTCTextOf(iptc, row.id, 0);
    // Skips the three digits and the colon, so "011:Profile" gives "Profile" and a name outside
    // the table is kept as written. Text of four characters or fewer, such as "011" or "011:", has
    // no name and is looked up by its code.
    if (text.size() > 4) return xmp->WriteProperty(row.xmpNS, row.xmpProp, text.c_str() + 4, 0);
    const std::string code = text.substr(0, 3);
    for (const IntellectualGenre* genre = kIntellectualGenreTable; genre->name != nullptr;
         ++genre) {
      if (code == genre->refNum) return xmp->WriteProperty(row.xmpNS, row.xmpProp, genre->name, 0);
    }
    return;
  }
  if (row.id == kIPTC_SubjectCode) {
    for (size_t index = 0; index < count; ++index) {
      const std::string text = LegacyPhoto::IPTCTextOf(iptc, row.id, index);
      const size_t first = text.find(':');
      if (first == std::string::npos) continue;
      const size_t second = text.find(':', first + 1);
      // In "IPTC:04000000:::" the colons are at 4 and 13, and 13 - 4 - 1 = 8. An occurrence with a
      // code of another length is passed over, and the rest are still read.
      if (second == std::string::npos || second - first - 1 != 8) continue;
      xmp->AddArrayItem(row.xmpNS, row.xmpProp, kXMP_PropValueIsArrayNode,
                        text.substr(first + 1, 8).c_str(), 0);
    }
    return;
  }

  // Simple and localized properties hold one value, so further occurrences of their DataSet are
  // ignored; just the array form walks through them all.
  const std::string first = LegacyPhoto::IPTCTextOf(iptc, row.id, 0);
  switch (row.mapForm) {
    case kIPTC_MapSimple:
      xmp->WriteProperty(row.xmpNS, row.xmpProp, first.c_str(), 0);
      break;
    case kIPTC_MapLangAlt:
      xmp->WriteLocalizedText(row.xmpNS, row.xmpProp, "", "x-default", first.c_str(), 0);
      break;
    case kIPTC_MapArray:
      for (size_t index = 0; index < count; ++index) {
        xmp->AddArrayItem(row.xmpNS, row.xmpProp, kXMP_PropValueIsArrayNode,
                          LegacyPhoto::IPTCTextOf(iptc, row.id, index).c_str(), 0);
      }
      break;
    default:
      break;
  }
}

}  // namespace

namespace LegacyPhoto {

// Gives either the full count or 0, never the number of usable occurrences. When local text is
// skipped and the block isn't UTF-8, one empty or ASCII occurrence is enough for the full count.
size_t CountImportable(const IPTC_Manager& iptc, XMP_Uns8 dataSetNumber) {
  const size_t count = iptc.DataSetInfo(dataSetNumber);
  if (count == 0 || !SkipLocalText || iptc.UsingUTF8()) return count;
  for (size_t index = 0; index < count; ++index) {
    IPTC_DataSetRecord record;
    iptc.DataSetInfo(dataSetNumber, &record, index);
    if (record.dataLen == 0 || LegacyText::IsASCII(record.dataPtr, record.dataLen)) return count;
  }
  return 0;
}

std::string IPTCTextOf(const IPTC_Manager& iptc, XMP_Uns8 dataSetNumber, size_t index) {
  std::string text;
  iptc.DataSetText(dataSetNumber, &text, index);
  std::replace(text.begin(), text.end(), '\r', '\n');
  return text;
}

bool ReadXDefault(const XMPMeta& xmp, XMP_StringPtr xmpNS, XMP_StringPtr xmpProp,
                  std::string* value) {
  // The selector matches the default item exactly, unlike ReadLocalizedText, which may answer with
  // another language.
  const std::string path = std::string(xmpProp) + "[?xml:lang=\"x-default\"]";
  return ReadText(xmp, xmpNS, path, value, nullptr);
}

// Fills a local record and writes it in the last line, so each early return leaves the XMP as it
// was. ExportIPTC_Date also calls this to learn what the present DataSets mean.
void ImportIPTC_Date(XMP_Uns8 dateID, const IPTC_Manager& iptc, XMPMeta* xmp) {
  const auto [ns, prop, timeID] = DateDataSetsOf(dateID);

  const std::string dateText = IPTCTextOf(iptc, dateID, 0);
  DateTimeRecord date;
  size_t pos = 0;
  GatherDigits(dateText, &pos, 4, &date.year);
  SkipOptional(dateText, &pos, '-');
  GatherDigits(dateText, &pos, 2, &date.month);
  SkipOptional(dateText, &pos, '-');
  GatherDigits(dateText, &pos, 2, &date.day);
  // Leftover characters mean that the text isn't a date in the expected form: "2024:03:05" stops
  // after the year and is refused. A shorter "202403" passes and gets its day below.
  if (pos != dateText.size()) return;
  // Out-of-range parts are mended instead of losing the date: "20241500" becomes 1 December 2024,
  // and a day above 31 becomes 28, which exists in every month.
  date.month = (date.month == 0) ? 1 : std::min(date.month, 12);
  if (date.day == 0) date.day = 1;
  if (date.day > 31) date.day = 28;
  date.hasDate = true;

  const std::string timeText = IPTCTextOf(iptc, timeID, 0);
  if (!timeText.empty()) {
    pos = 0;
    GatherDigits(timeText, &pos, 2, &date.hour);
    SkipOptional(timeText, &pos, ':');
    GatherDigits(timeText, &pos, 2, &date.minute);
    SkipOptional(timeText, &pos, ':');
    GatherDigits(timeText, &pos, 2, &date.second);
    date.hour = std::min(date.hour, 23);
    date.minute = std::min(date.minute, 59);
    date.second = std::min(date.second, 59);
    date.hasTime = true;
    // In "140509-0530" pos is 6 here, at the sign, and the zone is read as 5 hours 30 minutes
    // west. A time that ends here, or goes on with a NUL or a space, is kept without a zone.
    if (pos < timeText.size()) {
      const char next = timeText[pos];
      if (next == '+' || next == '-') {
        ++pos;
        GatherDigits(timeText, &pos, 2, &date.tzHour);
        SkipOptional(timeText, &pos, ':');
        GatherDigits(timeText, &pos, 2, &date.tzMinute);
        if (pos != timeText.size()) return;
        date.tzHour = std::min(date.tzHour, 23);
        date.tzMinute = std::min(date.tzMinute, 59);
        date.tzSign = (next == '-') ? kXMP_TimeWestOfUTC : kXMP_TimeEastOfUTC;
        date.hasTimeZone = true;
      } else if (next != '\0' && next != ' ') {
        // An unexpected character after the time gives up the date as well, since nothing has been
        // written yet.
        return;
      }
    }
  }
  xmp->WriteProperty_Date(ns, prop, date, 0);
}

// Rows are independent, and the one with id 255 ends the table. ImportIPTC runs this too, on an
// empty writer, to see what the current XMP would produce.
void ExportIPTC(const XMPMeta& xmp, IPTC_Manager* iptc) {
  for (const DataSetCharacteristics* row = IPTC_DataSetTable; row->id != 255; ++row) {
    if (row->mapForm == kIPTC_UnmappedText || row->mapForm == kIPTC_UnmappedBin) continue;
    try {
      ExportRow(*row, xmp, iptc);
    } catch (const XMP_Error&) {
      // One DataSet that cannot be written leaves the others to go on.
    }
  }
}

void ImportIPTC(const IPTC_Manager& iptc, XMPMeta* xmp, int iptcDigestState) {
  IPTC_Writer exported;
  // Has to come before the loop, because ImportRow changes the XMP and the comparison needs its
  // state from before the import.
  if (iptcDigestState == kDigestDiffers) ExportIPTC(*xmp, &exported);

  for (const DataSetCharacteristics* row = IPTC_DataSetTable; row->id != 255; ++row) {
    // This test relies on the numeric order of the map forms, so a form added to that enumeration
    // falls on one side or the other by its value.
    if (row->mapForm > kIPTC_MapSpecial) continue;
    const size_t count = CountImportable(iptc, row->id);
    if (count == 0) continue;
    IPTC_DataSetRecord first;
    iptc.DataSetInfo(row->id, &first, 0);
    if (first.dataLen == 0) continue;
    if (iptcDigestState == kDigestDiffers) {
      // With a differing digest, the file wins only for DataSets that really differ from the XMP.
      // In the other digest states the XMP wins wherever it has the property.
      if (!DataSetChanged(iptc, exported, row->id)) continue;
    } else if (xmp->HasProperty(row->xmpNS, row->xmpProp)) {
      continue;
    }
    try {
      ImportRow(*row, iptc, xmp, count);
    } catch (const XMP_Error&) {
      // One DataSet that cannot be taken leaves the others to go on.
    }
  }
}

}  // namespace LegacyPhoto
