// TIFF streams: a TIFF or DNG file, the Exif APP1 block of a JPEG file, image resource 1058.
// TIFF_Manager is the interface through which the photo handlers and the legacy reconciliation
// read and edit the tags of such a stream; TIFF_MemoryReader is a read-only view of a stream in
// memory, TIFF_FileWriter edits a memory stream or a whole file and writes it back.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "xmpcore/XMP_Const.hpp"
#include "xmpcore/XMP_Error.hpp"
#include "xmpcore/XMP_IO.hpp"

class ProgressTracker;

// IFD numbers. The thumbnail IFD is the one IFD 0 links to; Exif and GPS hang off IFD 0 and
// Interoperability off the Exif IFD.
enum : XMP_Uns8 {
  kTIFF_PrimaryIFD = 0,
  kTIFF_TNailIFD = 1,
  kTIFF_ExifIFD = 2,
  kTIFF_GPSInfoIFD = 3,
  kTIFF_InteropIFD = 4,
  kTIFF_LastRealIFD = 4,
  kTIFF_KnownIFD = 9,  // "wherever the tag belongs": not implemented
};

// Field types; 13 holds IFD offsets.
enum : XMP_Uns16 {
  kTIFF_ByteType = 1,
  kTIFF_ASCIIType = 2,
  kTIFF_ShortType = 3,
  kTIFF_LongType = 4,
  kTIFF_RationalType = 5,
  kTIFF_SByteType = 6,
  kTIFF_UndefinedType = 7,
  kTIFF_SShortType = 8,
  kTIFF_SLongType = 9,
  kTIFF_SRationalType = 10,
  kTIFF_FloatType = 11,
  kTIFF_DoubleType = 12,
  kTIFF_IFDType = 13,
  kTIFF_LastType = 13,
};

// Bytes per value of each type; 0 for unknown types.
inline constexpr XMP_Uns32 kTIFF_TypeSizes[kTIFF_LastType + 1] = {0, 1, 1, 2, 4, 8, 1,
                                                                  1, 2, 4, 8, 4, 8, 4};

inline bool IsKnownTIFFType(XMP_Uns16 type) { return type >= 1 && type <= kTIFF_LastType; }

// Tags that the managers and the photo reconciliation name.
enum : XMP_Uns16 {
  kTIFF_ImageWidth = 256,
  kTIFF_ImageLength = 257,
  kTIFF_ImageDescription = 270,
  kTIFF_Make = 271,
  kTIFF_StripOffsets = 273,
  kTIFF_ResolutionUnit = 296,
  kTIFF_DateTime = 306,
  kTIFF_Artist = 315,
  kTIFF_JPEGInterchangeFormat = 513,
  kTIFF_JPEGInterchangeFormatLength = 514,
  kTIFF_XMP = 700,
  kTIFF_Copyright = 33432,
  kTIFF_IPTC = 33723,
  kTIFF_TVRS = 34377,
  kTIFF_ExifIFDPointer = 34665,
  kTIFF_GPSInfoIFDPointer = 34853,
  kTIFF_DNGVersion = 50706,
  kTIFF_DNGBackwardVersion = 50707,

  kTIFF_PhotographicSensitivity = 34855,
  kTIFF_OECF = 34856,
  kTIFF_SensitivityType = 34864,
  kTIFF_StandardOutputSensitivity = 34865,
  kTIFF_RecommendedExposureIndex = 34866,
  kTIFF_ISOSpeed = 34867,
  kTIFF_ISOSpeedLatitudeyyy = 34868,
  kTIFF_ISOSpeedLatitudezzz = 34869,
  kTIFF_ExifVersion = 36864,
  kTIFF_DateTimeOriginal = 36867,
  kTIFF_DateTimeDigitized = 36868,
  kTIFF_OffsetTime = 36880,
  kTIFF_OffsetTimeOriginal = 36881,
  kTIFF_OffsetTimeDigitized = 36882,
  kTIFF_ComponentsConfiguration = 37121,
  kTIFF_Flash = 37385,
  kTIFF_MakerNote = 37500,
  kTIFF_UserComment = 37510,
  kTIFF_SubSecTime = 37520,
  kTIFF_SubSecTimeOriginal = 37521,
  kTIFF_SubSecTimeDigitized = 37522,
  kTIFF_FlashpixVersion = 40960,
  kTIFF_InteroperabilityIFDPointer = 40965,
  kTIFF_SpatialFrequencyResponse = 41484,
  kTIFF_FileSource = 41728,
  kTIFF_SceneType = 41729,
  kTIFF_CFAPattern = 41730,
  kTIFF_DeviceSettingDescription = 41995,
  kTIFF_CameraOwnerName = 42032,
  kTIFF_BodySerialNumber = 42033,
  kTIFF_LensModel = 42036,

  kTIFF_GPSVersionID = 0,
  kTIFF_GPSLatitude = 2,
  kTIFF_GPSLongitude = 4,
  kTIFF_GPSAltitudeRef = 5,
  kTIFF_GPSAltitude = 6,
  kTIFF_GPSTimeStamp = 7,
  kTIFF_GPSDestLatitude = 20,
  kTIFF_GPSDestLongitude = 22,
  kTIFF_GPSProcessingMethod = 27,
  kTIFF_GPSAreaInformation = 28,
  kTIFF_GPSDateStamp = 29,
};

// Encodings of the Exif text tags (UNDEFINED values with an 8-byte character-code prefix).
enum : XMP_Uns8 {
  kTIFF_EncodeASCII = 1,
  kTIFF_EncodeUnicode = 2,
  kTIFF_EncodeJIS = 3,
};

// What a look-up returns. It points into the manager and stays valid until the manager changes.
struct TIFF_TagRecord {
  XMP_Uns16 id = 0;
  XMP_Uns16 type = 0;
  XMP_Uns32 count = 0;
  const void* valuePtr = nullptr;  // in the stream's byte order; null when not loaded
  XMP_Uns32 valueLen = 0;
};

struct TIFF_Rational {
  XMP_Uns32 num;
  XMP_Uns32 denom;
};

struct TIFF_SRational {
  XMP_Int32 num;
  XMP_Int32 denom;
};

class TIFF_Manager {
 public:
  using TagInfoMap = std::map<XMP_Uns16, TIFF_TagRecord>;

  TIFF_Manager(const TIFF_Manager&) = delete;
  TIFF_Manager& operator=(const TIFF_Manager&) = delete;
  virtual ~TIFF_Manager() = default;

  virtual bool HasExifDirectory() const = 0;
  virtual bool HasGPSDirectory() const = 0;
  // The map (may be null) is cleared and filled with every tag of the IFD.
  virtual bool ReadDirectory(XMP_Uns8 ifd, TagInfoMap* ifdMap) const = 0;
  virtual bool LookupTag(XMP_Uns8 ifd, XMP_Uns16 id, TIFF_TagRecord* info) const = 0;
  // The value bytes are in the stream's byte order.
  virtual void PutTag(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns16 type, XMP_Uns32 count,
                      const void* valuePtr) = 0;
  virtual void RemoveTag(XMP_Uns8 ifd, XMP_Uns16 id) = 0;
  // Where the tag's value lies in the stream as loaded; 0 when absent.
  virtual XMP_Uns32 TagValueOffset(XMP_Uns8 ifd, XMP_Uns16 id) const = 0;
  virtual XMP_Uns32 StreamLength() const = 0;
  virtual const XMP_Uns8* StreamBytes() const = 0;
  virtual void PutEncodedText(XMP_Uns8 ifd, XMP_Uns16 id, const std::string& utf8,
                              XMP_Uns8 encoding) = 0;
  virtual bool HasEdits() const = 0;
  // Something other than tag 700 of IFD 0 was changed.
  virtual bool HasNonXMPEdits() const = 0;
  // A bare IFD has no header: little-endian, IFD 0 at offset 0.
  virtual void LoadBuffer(const void* data, XMP_Uns32 length, bool copyData,
                          bool bareIFD = false) = 0;
  virtual void LoadFile(XMP_IO* fileRef) = 0;
  // Adds the tags of another stream that this one lacks.
  virtual void MergeBuffer(const void* data, XMP_Uns32 length) = 0;
  // The memory stays the manager's.
  virtual XMP_Uns32 SaveToBuffer(const void** dataPtr, bool compactRequested = false) = 0;
  virtual void SaveToFile(XMP_IO* fileRef, ProgressTracker* progressTracker = nullptr) = 0;

  // Typed reads: true only when the tag exists with exactly the named type and one value (any
  // count for ASCII). The integer read widens BYTE, SHORT, LONG and their signed forms.
  bool ReadInteger(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns32* data) const;
  bool ReadByte(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns8* data) const;
  bool ReadSByte(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Int8* data) const;
  bool ReadShort(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns16* data) const;
  bool ReadSShort(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Int16* data) const;
  bool ReadLong(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns32* data) const;
  bool ReadSLong(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Int32* data) const;
  bool ReadRational(XMP_Uns8 ifd, XMP_Uns16 id, TIFF_Rational* data) const;
  bool ReadSRational(XMP_Uns8 ifd, XMP_Uns16 id, TIFF_SRational* data) const;
  bool ReadFloat(XMP_Uns8 ifd, XMP_Uns16 id, float* data) const;
  bool ReadDouble(XMP_Uns8 ifd, XMP_Uns16 id, double* data) const;
  // The bytes as stored, a terminating NUL included when there is one.
  bool ReadASCII(XMP_Uns8 ifd, XMP_Uns16 id, XMP_StringPtr* dataPtr, XMP_StringLen* dataLen) const;
  // An UNDEFINED text with its character-code prefix; without an output only the type is checked.
  bool ReadEncodedText(XMP_Uns8 ifd, XMP_Uns16 id, std::string* utf8) const;

  void PutAsciiTag(XMP_Uns8 ifd, XMP_Uns16 id, XMP_StringPtr text);
  void PutByteTag(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns8 value);
  void PutShortTag(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns16 value);
  void PutLongTag(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns32 value);
  void PutRationalTag(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns32 num, XMP_Uns32 denom);
  void PutSRationalTag(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Int32 num, XMP_Int32 denom);

  // The sink is not owned. Without one, recoverable problems are skipped and others thrown.
  void SetNotifier(GenericErrorCallback* notifier) { errorCallbackPtr = notifier; }
  void Notify(XMP_ErrorSeverity severity, XMP_Error& error);

  bool IsBigEndian() const { return bigEndian; }
  bool IsNativeEndian() const { return nativeEndian; }
  // Every value pointer lies inside the one memory stream (the memory reader).
  bool ValuesInStream() const { return valuesInStream; }

  // Numbers in the stream's byte order, read and written in host form.
  XMP_Uns16 (*FetchU16)(const void* at) = nullptr;
  XMP_Uns32 (*FetchU32)(const void* at) = nullptr;
  float (*FetchF32)(const void* at) = nullptr;
  double (*FetchF64)(const void* at) = nullptr;
  void (*StoreU16)(XMP_Uns16 value, void* at) = nullptr;
  void (*StoreU32)(XMP_Uns32 value, void* at) = nullptr;
  void (*StoreF32)(float value, void* at) = nullptr;
  void (*StoreF64)(double value, void* at) = nullptr;

 protected:
  TIFF_Manager() = default;

  // Checks the 8-byte header, sets the byte order and answers the primary IFD offset (0: the
  // stream has no IFDs).
  XMP_Uns32 CheckTIFFHeader(const XMP_Uns8* tiffPtr, XMP_Uns64 length);
  void SetByteOrder(bool streamIsBigEndian);
  bool DecodeText(const void* encodedPtr, XMP_Uns32 encodedLen, std::string* utf8) const;
  void EncodeText(const std::string& utf8, XMP_Uns8 encoding, std::string* encoded) const;

  bool bigEndian = false;
  bool nativeEndian = false;
  bool valuesInStream = false;
  GenericErrorCallback* errorCallbackPtr = nullptr;

 private:
  // The tag's value when it has exactly this type and one value.
  const XMP_Uns8* SingleValue(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns16 type) const;
};

// A read-only TIFF stream in memory. The stream is never changed: each IFD's entries are copied
// into a sorted table of their own when loaded.
class TIFF_MemoryReader : public TIFF_Manager {
 public:
  TIFF_MemoryReader() { valuesInStream = true; }

  bool HasExifDirectory() const override { return !ifds[kTIFF_ExifIFD].empty(); }
  bool HasGPSDirectory() const override { return !ifds[kTIFF_GPSInfoIFD].empty(); }
  bool ReadDirectory(XMP_Uns8 ifd, TagInfoMap* ifdMap) const override;
  bool LookupTag(XMP_Uns8 ifd, XMP_Uns16 id, TIFF_TagRecord* info) const override;
  void PutTag(XMP_Uns8, XMP_Uns16, XMP_Uns16, XMP_Uns32, const void*) override { RejectWrite(); }
  void RemoveTag(XMP_Uns8, XMP_Uns16) override { RejectWrite(); }
  XMP_Uns32 TagValueOffset(XMP_Uns8 ifd, XMP_Uns16 id) const override;
  XMP_Uns32 StreamLength() const override { return streamLength; }
  const XMP_Uns8* StreamBytes() const override { return stream; }
  void PutEncodedText(XMP_Uns8, XMP_Uns16, const std::string&, XMP_Uns8) override { RejectWrite(); }
  bool HasEdits() const override { return false; }
  bool HasNonXMPEdits() const override { return false; }
  void LoadBuffer(const void* data, XMP_Uns32 length, bool copyData, bool bareIFD = false) override;
  void LoadFile(XMP_IO*) override { RejectWrite(); }
  void MergeBuffer(const void*, XMP_Uns32) override { RejectWrite(); }
  XMP_Uns32 SaveToBuffer(const void** dataPtr, bool compactRequested = false) override;
  void SaveToFile(XMP_IO*, ProgressTracker*) override { RejectWrite(); }

 private:
  // One IFD entry in host form. `byteLen` is 0 for a value that does not lie inside the stream.
  struct Entry {
    XMP_Uns16 id;
    XMP_Uns16 type;
    XMP_Uns32 byteLen;
    XMP_Uns32 valueOffset;  // of a value longer than 4 bytes
    XMP_Uns32 fieldOffset;  // of the entry's value field, which holds shorter values
  };

  [[noreturn]] static void RejectWrite();
  const Entry* LookupEntry(XMP_Uns8 ifd, XMP_Uns16 id) const;
  XMP_Uns32 ParseIFD(XMP_Uns32 ifdOffset, XMP_Uns8 ifd, bool bareIFD);
  // Parses a sub-IFD that the stream links to, unless the link is out of range or names an IFD
  // already parsed; those are recoverable.
  void ParseLinkedIFD(XMP_Uns32 ifdOffset, XMP_Uns8 ifd);
  void RecordToTag(const Entry& entry, TIFF_TagRecord* info) const;

  std::vector<XMP_Uns8> ownedStream;
  const XMP_Uns8* stream = nullptr;
  XMP_Uns32 streamLength = 0;
  std::vector<Entry> ifds[kTIFF_LastRealIFD + 1];
  std::set<XMP_Uns32> parsedOffsets;
};

// An editable TIFF stream, loaded from memory or from a whole file. Each IFD is a map of tag
// records that remember where their values came from, so that output can reuse the places of
// unchanged or shrunken values and IFDs and append only what grew; a memory stream can also be
// rebuilt compactly.
class TIFF_FileWriter : public TIFF_Manager {
 public:
  TIFF_FileWriter();

  bool HasExifDirectory() const override { return !ifds[kTIFF_ExifIFD].tags.empty(); }
  bool HasGPSDirectory() const override { return !ifds[kTIFF_GPSInfoIFD].tags.empty(); }
  bool ReadDirectory(XMP_Uns8 ifd, TagInfoMap* ifdMap) const override;
  bool LookupTag(XMP_Uns8 ifd, XMP_Uns16 id, TIFF_TagRecord* info) const override;
  void PutTag(XMP_Uns8 ifd, XMP_Uns16 id, XMP_Uns16 type, XMP_Uns32 count,
              const void* valuePtr) override;
  void RemoveTag(XMP_Uns8 ifd, XMP_Uns16 id) override;
  XMP_Uns32 TagValueOffset(XMP_Uns8 ifd, XMP_Uns16 id) const override;
  XMP_Uns32 StreamLength() const override { return streamLength; }
  const XMP_Uns8* StreamBytes() const override { return stream; }
  void PutEncodedText(XMP_Uns8 ifd, XMP_Uns16 id, const std::string& utf8,
                      XMP_Uns8 encoding) override;
  bool HasEdits() const override { return changed; }
  bool HasNonXMPEdits() const override;
  void LoadBuffer(const void* data, XMP_Uns32 length, bool copyData, bool bareIFD = false) override;
  void LoadFile(XMP_IO* fileRef) override;
  void MergeBuffer(const void* data, XMP_Uns32 length) override;
  XMP_Uns32 SaveToBuffer(const void** dataPtr, bool compactRequested = false) override;
  void SaveToFile(XMP_IO* fileRef, ProgressTracker* progressTracker = nullptr) override;

 private:
  struct TIFF_TagEntry {
    XMP_Uns16 id = 0;
    XMP_Uns16 type = 0;
    XMP_Uns32 count = 0;
    XMP_Uns32 valueLen = 0;
    // The IFD entry's raw value field: the value itself up to 4 bytes, otherwise (once output is
    // planned) the value's offset, in the stream's byte order.
    XMP_Uns8 valueField[4] = {};
    // A value longer than 4 bytes: in `ownedValue`, or inside the memory stream; null when a
    // file-based writer left it in the file.
    const XMP_Uns8* longValue = nullptr;
    std::vector<XMP_Uns8> ownedValue;
    XMP_Uns32 sourceLength = 0;  // where the value lies in the source; 0 when it has no place
    XMP_Uns32 sourceOffset = 0;  // for short values the offset of the entry's value field
    bool changed = false;
    bool fromFile = false;

    const XMP_Uns8* Value() const { return (valueLen <= 4) ? valueField : longValue; }
  };
  using TagMap = std::map<XMP_Uns16, TIFF_TagEntry>;

  struct TIFF_IFDState {
    bool changed = false;
    XMP_Uns16 loadedCount = 0;
    XMP_Uns32 loadedOffset = 0;
    XMP_Uns32 nextIFDLink = 0;
    TagMap tags;
    // Output planning of the save under way.
    bool appended = false;
    XMP_Uns32 newOffset = 0;
  };

  // Reads one IFD of the source being loaded and answers its next-IFD link.
  using IFDReader = std::function<XMP_Uns32(XMP_Uns32 ifdOffset, XMP_Uns8 ifd)>;

  void ResetContent();
  TIFF_IFDState& CheckedIFD(XMP_Uns8 ifd);
  const TIFF_IFDState& CheckedIFD(XMP_Uns8 ifd) const;
  void LoadMemory(const XMP_Uns8* data, XMP_Uns32 length);
  void LoadIFDs(XMP_Uns32 primaryOffset, XMP_Uns64 sourceLength, bool acceptIFDType,
                const IFDReader& readIFD);
  bool AlreadyLoaded(XMP_Uns32 ifdOffset) const;
  XMP_Uns32 ReadMemoryIFD(XMP_Uns32 ifdOffset, XMP_Uns8 ifd);
  XMP_Uns32 ReadFileIFD(XMP_IO* fileRef, XMP_Uns32 ifdOffset, XMP_Uns8 ifd);
  void AddLoadedEntry(XMP_Uns8 ifd, const XMP_Uns8* rawEntry, XMP_Uns32 entryOffset,
                      XMP_Uns64 sourceLength, bool fileBased);
  void MergeReaderIFD(const TIFF_MemoryReader& reader, XMP_Uns8 ifd, bool flipOrder);
  void LinkSubIFDs();
  static XMP_Uns64 IFDEnd(const TIFF_IFDState& ifd);
  // Whether [start, end) meets an IFD or a long value where the source has them.
  bool OverlapsLoadedData(XMP_Uns64 start, XMP_Uns64 end, const TIFF_TagEntry* exceptValue,
                          int exceptIFD) const;
  XMP_Uns64 PlanAppend(XMP_Uns32 appendOrigin, bool appendAll);
  std::vector<XMP_Uns8> EmitIFD(const TIFF_IFDState& ifd) const;
  std::vector<XMP_Uns8> BuildByAppend(const XMP_Uns8* base, XMP_Uns32 baseLength, bool appendAll,
                                      XMP_Uns32 extraBytes);
  std::vector<XMP_Uns8> BuildByRewrite();
  void AdoptStream(std::vector<XMP_Uns8>&& fresh);

  bool changed = false;
  bool nonXMPRemoved = false;
  bool loadedFromMemory = false;
  bool loadedFromFile = false;
  std::vector<XMP_Uns8> ownedStream;
  const XMP_Uns8* stream = nullptr;
  XMP_Uns32 streamLength = 0;
  XMP_Uns64 fileLength = 0;
  TIFF_IFDState ifds[kTIFF_LastRealIFD + 1];
};
