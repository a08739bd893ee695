// IPTC IIM blocks: sequences of DataSets (0x1C, record, DataSet, length, value), carried as image
// resource 1028 and as TIFF tag 33723. IPTC_Reader reads a block; IPTC_Writer also edits the
// record-2 DataSets and builds a new block. Records 0 and 1 are carried along unchanged.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "xmpcore/XMP_Const.hpp"

// How the photo reconciliation maps a record-2 DataSet.
enum : XMP_Uns8 {
  kIPTC_MapSimple = 0,     // simple text property
  kIPTC_MapLangAlt = 1,    // x-default item of a language alternative
  kIPTC_MapArray = 2,      // one array item per occurrence
  kIPTC_MapSpecial = 3,    // coded routine
  kIPTC_Map3Way = 4,       // shared with TIFF
  kIPTC_UnmappedText = 5,  // known text without a property
  kIPTC_UnmappedBin = 6,   // known binary without a property
};

struct DataSetCharacteristics {
  XMP_Uns8 id;
  XMP_Uns8 mapForm;
  XMP_Uns64 maxLen;
  XMP_StringPtr xmpNS;    // null for rows without a property
  XMP_StringPtr xmpProp;  // without prefix
};

// The known record-2 DataSets in ascending order, ended by a row with id 255.
extern const DataSetCharacteristics IPTC_DataSetTable[];

// Record-2 DataSets handled by code or paired with a property elsewhere.
enum : XMP_Uns8 {
  kIPTC_ObjectAttribute = 4,
  kIPTC_SubjectCode = 12,
  kIPTC_DateCreated = 55,
  kIPTC_TimeCreated = 60,
  kIPTC_DigitalCreateDate = 62,
  kIPTC_DigitalCreateTime = 63,
  kIPTC_Creator = 80,
  kIPTC_CopyrightNotice = 116,
  kIPTC_Description = 120,
};

struct IPTC_DataSetRecord {
  XMP_Uns8 recordNumber = 0;
  XMP_Uns8 dataSetNumber = 0;
  XMP_Uns32 dataLen = 0;
  const XMP_Uns8* dataPtr = nullptr;  // null when the length is 0
};

class IPTC_Manager {
 public:
  IPTC_Manager(const IPTC_Manager&) = delete;
  IPTC_Manager& operator=(const IPTC_Manager&) = delete;
  virtual ~IPTC_Manager() = default;

  void LoadBuffer(const void* data, XMP_Uns32 length, bool copyData);

  // The number of occurrences of record-2 DataSet `dataSetNumber`; 0 when `index` is not below
  // it. The record receives occurrence `index`.
  size_t DataSetInfo(XMP_Uns8 dataSetNumber, IPTC_DataSetRecord* info = nullptr,
                     size_t index = 0) const;
  // Occurrence `index` as UTF-8 text; 0 when it is missing or empty.
  size_t DataSetText(XMP_Uns8 dataSetNumber, std::string* utf8Str, size_t index = 0) const;

  bool UsingUTF8() const { return utf8Encoding; }

  // Index -1 appends; values are cut to the DataSet's maximum length without splitting a
  // character.
  virtual void PutDataSet(XMP_Uns8 dataSetNumber, const void* utf8Ptr, XMP_Uns32 utf8Len,
                          long which = 0) = 0;
  // Index -1 removes every occurrence.
  virtual void RemoveDataSet(XMP_Uns8 dataSetNumber, long which = -1) = 0;
  virtual bool HasEdits() const = 0;
  // Serialises the DataSets into a new block when something changed.
  virtual void RebuildBlock() = 0;

  XMP_Uns32 GetBlock(const void** dataPtr) const {
    *dataPtr = iptcContent;
    return iptcLength;
  }

  // The known-DataSet row of a record-2 DataSet number, or null.
  static const DataSetCharacteristics* FindKnownDataSet(XMP_Uns8 dataSetNumber);
  // Whether a DataSet may occur more than once.
  static bool IsRepeatable(const DataSetCharacteristics& known);

 protected:
  // A record whose data lies outside the loaded block owns it.
  struct StoredDataSet : IPTC_DataSetRecord {
    std::vector<XMP_Uns8> ownedData;
  };
  // Keyed by 1000 x record + DataSet, so that occurrences keep their block order within a key.
  using DataSetMap = std::multimap<XMP_Uns32, StoredDataSet>;

  IPTC_Manager() = default;
  static XMP_Uns32 KeyOf(XMP_Uns8 record, XMP_Uns8 dataSet) { return record * 1000u + dataSet; }

  DataSetMap dataSets;
  const XMP_Uns8* iptcContent = nullptr;
  XMP_Uns32 iptcLength = 0;
  bool changed = false;
  std::vector<XMP_Uns8> ownedContent;
  bool utf8Encoding = false;
};

class IPTC_Reader : public IPTC_Manager {
 public:
  IPTC_Reader() = default;

  void PutDataSet(XMP_Uns8, const void*, XMP_Uns32, long) override { RejectWrite(); }
  void RemoveDataSet(XMP_Uns8, long) override { RejectWrite(); }
  bool HasEdits() const override { return false; }
  void RebuildBlock() override { RejectWrite(); }

 private:
  [[noreturn]] static void RejectWrite();
};

class IPTC_Writer : public IPTC_Manager {
 public:
  IPTC_Writer() = default;

  void PutDataSet(XMP_Uns8 dataSetNumber, const void* utf8Ptr, XMP_Uns32 utf8Len,
                  long which = 0) override;
  void RemoveDataSet(XMP_Uns8 dataSetNumber, long which = -1) override;
  bool HasEdits() const override { return changed; }
  void RebuildBlock() override;

 private:
  void ConvertLocalToUTF8();
};
