/*
 * Parses an IPTC block into a multimap of DataSets, answers lookups on record 2, and lets a writer
 * edit the entries and serialise them again. LoadBuffer fills the map with records that point into
 * the block instead of holding their bytes. PutDataSet and RemoveDataSet work on the map alone and
 * set the changed flag, so GetBlock keeps giving the old bytes until RebuildBlock has written the
 * map out and loaded the result. A block has one text encoding, so storing a value first brings
 * all its known text to UTF-8.
 */
#include "XMPFiles/FormatSupport/IPTC_Support.hpp"

#include <algorithm>

#include "XMPFiles/FormatSupport/ByteBuffers.hpp"
#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/XMP_Error.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FormatSupport/IPTC_Support"

// FindKnownDataSet stops at the first id not below the wanted one, so a row out of order would be
// missed. The third column is the limit in bytes at which PutDataSet cuts a value. DataSets 12 and
// 80 may repeat although their form is not kIPTC_MapArray; IsRepeatable names them.
const DataSetCharacteristics IPTC_DataSetTable[] = {
    {3, kIPTC_UnmappedText, 67, nullptr, nullptr},
    {4, kIPTC_MapSpecial, 68, kXMP_NS_IPTCCore, "IntellectualGenre"},
    {5, kIPTC_MapLangAlt, 64, kXMP_NS_DC, "title"},
    {7, kIPTC_UnmappedText, 64, nullptr, nullptr},
    {8, kIPTC_UnmappedText, 2, nullptr, nullptr},
    {10, kIPTC_MapSimple, 1, kXMP_NS_Tessivane, "Urgency"},
    {12, kIPTC_MapSpecial, 236, kXMP_NS_IPTCCore, "SubjectCode"},
    {15, kIPTC_MapSimple, 3, kXMP_NS_Tessivane, "Category"},
    {20, kIPTC_MapArray, 32, kXMP_NS_Tessivane, "SupplementalCategories"},
    {22, kIPTC_UnmappedText, 32, nullptr, nullptr},
    {25, kIPTC_MapArray, 64, kXMP_NS_DC, "subject"},
    {26, kIPTC_UnmappedText, 3, nullptr, nullptr},
    {27, kIPTC_UnmappedText, 64, nullptr, nullptr},
    {30, kIPTC_UnmappedText, 8, nullptr, nullptr},
    {35, kIPTC_UnmappedText, 11, nullptr, nullptr},
    {37, kIPTC_UnmappedText, 8, nullptr, nullptr},
    {38, kIPTC_UnmappedText, 11, nullptr, nullptr},
    {40, kIPTC_MapSimple, 256, kXMP_NS_Tessivane, "Instructions"},
    {42, kIPTC_UnmappedText, 2, nullptr, nullptr},
    {45, kIPTC_UnmappedText, 10, nullptr, nullptr},
    {47, kIPTC_UnmappedText, 8, nullptr, nullptr},
    {50, kIPTC_UnmappedText, 8, nullptr, nullptr},
    {55, kIPTC_MapSpecial, 8, kXMP_NS_Tessivane, "DateCreated"},
    {60, kIPTC_UnmappedText, 11, nullptr, nullptr},
    {62, kIPTC_Map3Way, 8, nullptr, nullptr},
    {63, kIPTC_UnmappedText, 11, nullptr, nullptr},
    {65, kIPTC_UnmappedText, 32, nullptr, nullptr},
    {70, kIPTC_UnmappedText, 10, nullptr, nullptr},
    {75, kIPTC_UnmappedText, 1, nullptr, nullptr},
    {80, kIPTC_Map3Way, 32, nullptr, nullptr},
    {85, kIPTC_MapSimple, 32, kXMP_NS_Tessivane, "AuthorsPosition"},
    {90, kIPTC_MapSimple, 32, kXMP_NS_Tessivane, "City"},
    {92, kIPTC_MapSimple, 32, kXMP_NS_IPTCCore, "Location"},
    {95, kIPTC_MapSimple, 32, kXMP_NS_Tessivane, "State"},
    {100, kIPTC_MapSimple, 3, kXMP_NS_IPTCCore, "CountryCode"},
    {101, kIPTC_MapSimple, 64, kXMP_NS_Tessivane, "Country"},
    {103, kIPTC_MapSimple, 32, kXMP_NS_Tessivane, "TransmissionReference"},
    {105, kIPTC_MapSimple, 256, kXMP_NS_Tessivane, "Headline"},
    {110, kIPTC_MapSimple, 32, kXMP_NS_Tessivane, "Credit"},
    {115, kIPTC_MapSimple, 32, kXMP_NS_Tessivane, "Source"},
    {116, kIPTC_Map3Way, 128, nullptr, nullptr},
    {118, kIPTC_UnmappedText, 128, nullptr, nullptr},
    {120, kIPTC_Map3Way, 2000, nullptr, nullptr},
    {122, kIPTC_MapSimple, 32, kXMP_NS_Tessivane, "CaptionWriter"},
    {125, kIPTC_UnmappedBin, 7360, nullptr, nullptr},
    {130, kIPTC_UnmappedText, 2, nullptr, nullptr},
    {131, kIPTC_UnmappedText, 1, nullptr, nullptr},
    {135, kIPTC_UnmappedText, 3, nullptr, nullptr},
    {150, kIPTC_UnmappedText, 2, nullptr, nullptr},
    {151, kIPTC_UnmappedText, 6, nullptr, nullptr},
    {152, kIPTC_UnmappedText, 2, nullptr, nullptr},
    {153, kIPTC_UnmappedText, 6, nullptr, nullptr},
    {154, kIPTC_UnmappedText, 64, nullptr, nullptr},
    {200, kIPTC_UnmappedBin, 2, nullptr, nullptr},
    {201, kIPTC_UnmappedBin, 2, nullptr, nullptr},
    {202, kIPTC_UnmappedBin, 256000, nullptr, nullptr},
    {255, kIPTC_MapSimple, 0, nullptr, nullptr},
};

namespace {

constexpr XMP_Uns8 kTag = 0x1C;
// The limit holds for a rebuilt block as well, since RebuildBlock passes its result through
// LoadBuffer.
constexpr XMP_Uns32 kMaxMemoryLength = 10 * 1024 * 1024;
// Lengths up to 32767 fit the two-byte field. A set top bit marks the long form, whose low 15 bits
// tell how many length bytes follow, so the same value also serves as the mask for that count.
constexpr XMP_Uns32 kLongestShortForm = 0x7FFF;
// DataSet 1:90 declaring UTF-8: ESC % G.
constexpr XMP_Uns8 kUTF8Declaration[] = {0x1B, 0x25, 0x47};

// The lengths are compared first, and a length of 0 settles the answer before the pointers are
// used, as dataPtr is then null.
bool SameBytes(const IPTC_DataSetRecord& record, const void* data, XMP_Uns32 length) {
  return record.dataLen == length &&
         (length == 0 ||
          std::equal(record.dataPtr, record.dataPtr + length, static_cast<const XMP_Uns8*>(data)));
}

// A record-2 DataSet whose value is text. Binary ones, and the envelope records, stay byte for
// byte when a block's text is converted to UTF-8.
bool IsTextDataSet(XMP_Uns8 record, XMP_Uns8 dataSet) {
  if (record != 2 || dataSet == 0) return false;
  const DataSetCharacteristics* known = IPTC_Manager::FindKnownDataSet(dataSet);
  // A number without a row is not known to be text, so its bytes stay unconverted too.
  return known != nullptr && known->mapForm != kIPTC_UnmappedBin;
}

void AppendDataSet(std::vector<XMP_Uns8>* out, XMP_Uns8 record, XMP_Uns8 dataSet,
                   const XMP_Uns8* data, XMP_Uns32 length) {
  out->push_back(kTag);
  out->push_back(record);
  out->push_back(dataSet);
  XMP_Uns8 field[6];
  if (length <= kLongestShortForm) {
    PutUns16BE(static_cast<XMP_Uns16>(length), field);
    out->insert(out->end(), field, field + 2);
  } else {
    // The field 0x8004 announces four length bytes: a value of 40000 bytes gets 80 04 00 00 9C 40.
    // The header then takes nine bytes instead of five, which RebuildBlock has to count in its
    // size.
    PutUns16BE(0x8004, field);
    PutUns32BE(length, field + 2);
    out->insert(out->end(), field, field + 6);
  }
  if (length != 0) out->insert(out->end(), data, data + length);
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// IPTC_Manager

const DataSetCharacteristics* IPTC_Manager::FindKnownDataSet(XMP_Uns8 dataSetNumber) {
  const DataSetCharacteristics* row = IPTC_DataSetTable;
  // The first row has id 3, so higher numbers can start behind it. The scan needs no end test
  // because no XMP_Uns8 exceeds the 255 of the last row.
  if (dataSetNumber > 3) ++row;
  while (row->id < dataSetNumber) ++row;
  return (row->id == dataSetNumber) ? row : nullptr;
}

bool IPTC_Manager::IsRepeatable(const DataSetCharacteristics& known) {
  return known.mapForm == kIPTC_MapArray || known.id == kIPTC_SubjectCode ||
         known.id == kIPTC_Creator;
}

void IPTC_Manager::LoadBuffer(const void* data, XMP_Uns32 length, bool copyData) {
  // Everything from an earlier load goes before the new block is checked, so after an exception no
  // DataSets are left. The data passed in must therefore not lie in ownedContent or in a stored
  // value; RebuildBlock keeps its block in a local vector for this reason.
  dataSets.clear();
  ownedContent.clear();
  iptcContent = nullptr;
  iptcLength = 0;
  changed = false;
  if (length == 0) return;

  const auto* bytes = static_cast<const XMP_Uns8*>(data);
  if (bytes == nullptr || bytes[0] != kTag) {
    throw XMP_Error(kXMPErr_BadIPTC, "Not valid IPTC, no leading 0x1C");
  }
  if (length > kMaxMemoryLength) {
    throw XMP_Error(kXMPErr_BadIPTC, "Outrageous length for memory-based IPTC");
  }
  // Without a copy the records point into the caller's memory, which has to stay in place and
  // unchanged for as long as the DataSets are used.
  if (copyData) {
    ownedContent = CopyBytes(data, length);
    bytes = ownedContent.data();
  }
  iptcContent = bytes;
  iptcLength = length;
  utf8Encoding = false;

  const XMP_Uns64 end = length;
  XMP_Uns64 pos = 0;
  // Five bytes are the shortest DataSet: tag, record, number and a two-byte length. Parsing ends
  // without an error at a shorter rest or a missing tag, and keeps the DataSets read so far. Every
  // step is checked against end - pos, which cannot wrap because pos never passes end.
  while (end - pos >= 5) {
    if (bytes[pos] != kTag) break;
    StoredDataSet dataSet;
    dataSet.recordNumber = bytes[pos + 1];
    dataSet.dataSetNumber = bytes[pos + 2];
    XMP_Uns64 dataLen = GetUns16BE(bytes + pos + 3);
    pos += 5;
    if (dataLen > kLongestShortForm) {
      // With the bytes 80 02 01 00, countBytes is 2 and dataLen becomes 256. More than four length
      // bytes would not fit the 32-bit dataLen of the record.
      const XMP_Uns64 countBytes = dataLen & kLongestShortForm;
      if (countBytes < 1 || countBytes > 4 || countBytes > end - pos) break;
      dataLen = 0;
      for (XMP_Uns64 i = 0; i < countBytes; ++i) dataLen = (dataLen << 8) | bytes[pos + i];
      pos += countBytes;
    }
    // A value that runs past the block ends the parsing, and this DataSet is left out.
    if (dataLen > end - pos) break;
    dataSet.dataLen = static_cast<XMP_Uns32>(dataLen);
    dataSet.dataPtr = (dataLen == 0) ? nullptr : bytes + pos;
    pos += dataLen;

    // Any other value in 1:90 leaves the text treated as local. The declaration is stored like the
    // rest, but RebuildBlock skips it and writes its own.
    if (dataSet.recordNumber == 1 && dataSet.dataSetNumber == 90 &&
        SameBytes(dataSet, kUTF8Declaration, sizeof(kUTF8Declaration))) {
      utf8Encoding = true;
    }

    const XMP_Uns32 key = KeyOf(dataSet.recordNumber, dataSet.dataSetNumber);
    const DataSetCharacteristics* known = FindKnownDataSet(dataSet.dataSetNumber);
    const auto existing = dataSets.find(key);
    // The last occurrence of a non-repeatable DataSet wins. An unknown number keeps every
    // occurrence, as nothing here says that it may not repeat.
    if (known != nullptr && !IsRepeatable(*known) && existing != dataSets.end()) {
      existing->second = std::move(dataSet);
    } else {
      // The hint puts the entry behind those with the same key, so that occurrence indexes follow
      // the order in the block.
      dataSets.emplace_hint(dataSets.upper_bound(key), key, std::move(dataSet));
    }
  }
}

size_t IPTC_Manager::DataSetInfo(XMP_Uns8 dataSetNumber, IPTC_DataSetRecord* info,
                                 size_t index) const {
  const auto [first, last] = dataSets.equal_range(KeyOf(2, dataSetNumber));
  const auto count = static_cast<size_t>(std::distance(first, last));
  // An absent DataSet has a count of 0, so even index 0 ends here, and the caller's record is left
  // untouched.
  if (index >= count) return 0;
  if (info != nullptr) *info = std::next(first, static_cast<long>(index))->second;
  return count;
}

size_t IPTC_Manager::DataSetText(XMP_Uns8 dataSetNumber, std::string* utf8Str, size_t index) const {
  utf8Str->clear();
  IPTC_DataSetRecord info;
  const size_t count = DataSetInfo(dataSetNumber, &info, index);
  if (count == 0 || info.dataLen == 0) return 0;
  // Text not declared as UTF-8 is converted from the local encoding unless SkipLocalText is set.
  // In that case only pure ASCII passes, which reads the same either way; other text leaves the
  // string empty while the count is still returned.
  if (utf8Encoding) {
    utf8Str->assign(reinterpret_cast<const char*>(info.dataPtr), info.dataLen);
  } else if (!SkipLocalText) {
    LegacyText::LocalToUTF8(info.dataPtr, info.dataLen, utf8Str);
  } else if (LegacyText::IsASCII(info.dataPtr, info.dataLen)) {
    utf8Str->assign(reinterpret_cast<const char*>(info.dataPtr), info.dataLen);
  }
  return count;
}

// ------------------------------------------------------------------------------------------------
// IPTC_Reader

void IPTC_Reader::RejectWrite() {
  throw XMP_Error(kXMPErr_InternalFailure, "Not appropriate for IPTC_Reader");
}

// ------------------------------------------------------------------------------------------------
// IPTC_Writer

void IPTC_Writer::PutDataSet(XMP_Uns8 dataSetNumber, const void* utf8Ptr, XMP_Uns32 utf8Len,
                             long which) {
  // An empty value is ignored and does not clear the DataSet; that takes RemoveDataSet.
  if (utf8Len == 0) return;
  const DataSetCharacteristics* known = FindKnownDataSet(dataSetNumber);
  if (known == nullptr) {
    throw XMP_Error(kXMPErr_InternalFailure, "Can only set known IPTC DataSets");
  }
  // The new text is UTF-8, so the old text has to be converted before the two are compared or
  // share a block. The conversion does not set changed, so storing an equal value afterwards still
  // leaves nothing to rebuild.
  if (!utf8Encoding) ConvertLocalToUTF8();

  const auto* text = static_cast<const XMP_Uns8*>(utf8Ptr);
  if (utf8Len > known->maxLen) {
    auto cut = static_cast<XMP_Uns32>(known->maxLen);
    // The byte at the cut is the first one dropped, and it exists because the text is longer than
    // the limit. A continuation byte there means that a character would be split, so the cut moves
    // back to its lead byte. With a limit of 3, 61 62 C3 A9 is cut at A9, then moved to C3, and
    // "ab" remains.
    if ((text[cut] & 0xC0) == 0x80) {
      while (cut > 0 && (text[cut] & 0xC0) != 0xC0) --cut;
    }
    utf8Len = cut;
  }

  const XMP_Uns32 key = KeyOf(2, dataSetNumber);
  const auto [first, last] = dataSets.equal_range(key);
  const auto count = static_cast<long>(std::distance(first, last));
  // The end iterator stands for adding a new occurrence.
  DataSetMap::iterator target = dataSets.end();
  if (!IsRepeatable(*known)) {
    if (which >= 1) throw XMP_Error(kXMPErr_BadParam, "Non-repeatable IPTC DataSet");
    if (count > 0) target = first;
  } else {
    // An index equal to the count appends, as -1 does: with two occurrences, index 2 adds a third
    // and index 3 throws.
    if (which > count) throw XMP_Error(kXMPErr_BadParam, "Invalid index for IPTC DataSet");
    if (which >= 0 && which < count) target = std::next(first, which);
  }

  // An equal value returns before changed is set, so writing the same metadata back does not cause
  // a new block.
  if (target != dataSets.end() && SameBytes(target->second, text, utf8Len)) return;

  StoredDataSet fresh;
  fresh.recordNumber = 2;
  fresh.dataSetNumber = dataSetNumber;
  // The record owns a copy because the caller's text need not outlive the call. Moving a vector
  // keeps its buffer, so dataPtr stays right when the record is moved into the map; a plain copy
  // of the record would still point at the source's bytes.
  fresh.ownedData = CopyBytes(text, utf8Len);
  fresh.dataLen = utf8Len;
  fresh.dataPtr = fresh.ownedData.empty() ? nullptr : fresh.ownedData.data();
  if (target != dataSets.end()) {
    target->second = std::move(fresh);
  } else {
    dataSets.emplace_hint(last, key, std::move(fresh));
  }
  changed = true;
}

void IPTC_Writer::RemoveDataSet(XMP_Uns8 dataSetNumber, long which) {
  const auto [first, last] = dataSets.equal_range(KeyOf(2, dataSetNumber));
  if (first == last) return;
  if (which < 0) {
    dataSets.erase(first, last);
  } else {
    if (which >= std::distance(first, last)) return;
    // Later occurrences move down by one index, so a caller that removes several by index has to
    // start with the highest.
    dataSets.erase(std::next(first, which));
  }
  changed = true;
}

void IPTC_Writer::ConvertLocalToUTF8() {
  std::string utf8;
  for (auto& [key, dataSet] : dataSets) {
    if (dataSet.dataLen == 0 || !IsTextDataSet(dataSet.recordNumber, dataSet.dataSetNumber)) {
      continue;
    }
    LegacyText::LocalToUTF8(dataSet.dataPtr, dataSet.dataLen, &utf8);
    // The length can change with the encoding: an E9 from a Latin code page becomes C3 A9. The
    // value no longer fits its place in the block, so the record owns the converted bytes.
    dataSet.ownedData = CopyBytes(utf8.data(), utf8.size());
    dataSet.dataPtr = dataSet.ownedData.data();
    dataSet.dataLen = static_cast<XMP_Uns32>(utf8.size());
  }
  // The flag keeps later edits from converting the text twice and makes RebuildBlock write the
  // declaration.
  utf8Encoding = true;
}

void IPTC_Writer::RebuildBlock() {
  if (!changed) return;

  // The 7 bytes are DataSet 2:0, a header of five and two version bytes; the 8 are the declaration
  // in 1:90, five and three. Both are written afresh, so stored ones are skipped in this count and
  // in appendRange.
  XMP_Uns64 size = 7 + (utf8Encoding ? 8 : 0);
  for (const auto& [key, dataSet] : dataSets) {
    if (key == KeyOf(1, 90) || key == KeyOf(2, 0)) continue;
    size += 5 + XMP_Uns64{dataSet.dataLen} + (dataSet.dataLen > kLongestShortForm ? 4 : 0);
  }
  // Clearing keeps the capacity, so the appends below fill the block without reallocating.
  std::vector<XMP_Uns8> block = AllocateBytes(static_cast<size_t>(size));
  block.clear();

  const auto appendRange = [&](XMP_Uns32 fromKey, XMP_Uns32 toKey) {
    for (auto it = dataSets.lower_bound(fromKey); it != dataSets.end() && it->first < toKey; ++it) {
      if (it->first == KeyOf(1, 90) || it->first == KeyOf(2, 0)) continue;
      const StoredDataSet& dataSet = it->second;
      AppendDataSet(&block, dataSet.recordNumber, dataSet.dataSetNumber, dataSet.dataPtr,
                    dataSet.dataLen);
    }
  };
  // The map is sorted by key, and splitting it into ranges lets the generated DataSets go in at
  // their places: the declaration ahead of record 1, the version ahead of record 2.
  appendRange(KeyOf(0, 0), KeyOf(1, 0));
  if (utf8Encoding) AppendDataSet(&block, 1, 90, kUTF8Declaration, sizeof(kUTF8Declaration));
  appendRange(KeyOf(1, 0), KeyOf(2, 0));
  const XMP_Uns8 version[] = {0x00, static_cast<XMP_Uns8>(utf8Encoding ? 4 : 2)};
  AppendDataSet(&block, 2, 0, version, sizeof(version));
  appendRange(KeyOf(2, 0), KeyOf(255, 255) + 1);
  // Both passes have to skip the same DataSets and agree on when the long length is used; a change
  // to only one of them trips this check.
  XMP_Enforce(block.size() == size);

  // The new block is loaded like any other; it carries the edits from now on.
  std::vector<XMP_Uns8> fresh = std::move(block);
  LoadBuffer(fresh.data(), static_cast<XMP_Uns32>(fresh.size()), false);
  // LoadBuffer has emptied ownedContent, so the block is handed over only now. The move keeps the
  // buffer where it is, and the pointers set while loading stay valid.
  ownedContent = std::move(fresh);
}
