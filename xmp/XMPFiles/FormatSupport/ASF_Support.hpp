// The objects of an ASF file (WMA, WMV) as far as XMP needs them: the walk of the top-level
// objects, the legacy values read out of the Header Object, the Header Object rebuilt with changed
// legacy values (into a new file, or in place with its padding reused), the top-level XMP Object,
// object copies and the File Size field of a rewritten file.
//
// Every object starts with a 24-byte header: its GUID and its size (u64, counting the header).
// Numbers are little-endian; GUIDs are stored with their first three groups byte-reversed.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "XMPFiles/FormatSupport/ASF_LegacyManager.hpp"
#include "XMPFiles/FormatSupport/ISOBaseMedia_Support.hpp"
#include "xmpcore/ProgressTracker.hpp"
#include "xmpcore/XMP_IO.hpp"

using ASF_GUID = std::array<XMP_Uns8, 16>;

// A GUID in the stored order, from its canonical text order.
constexpr ASF_GUID ASF_GUIDFromCanonical(const XMP_Uns8 (&canonical)[16]) {
  ASF_GUID stored{};
  for (int i = 0; i < 4; ++i) stored[i] = canonical[3 - i];
  stored[4] = canonical[5];
  stored[5] = canonical[4];
  stored[6] = canonical[7];
  stored[7] = canonical[6];
  for (int i = 8; i < 16; ++i) stored[i] = canonical[i];
  return stored;
}

inline constexpr ASF_GUID ASF_Header_Object = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline constexpr ASF_GUID ASF_File_Properties_Object = {
    0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline constexpr ASF_GUID ASF_Content_Description_Object = {
    0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline constexpr ASF_GUID ASF_Content_Branding_Object = {
    0xFA, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11, 0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E};
inline constexpr ASF_GUID ASF_Content_Encryption_Object = {
    0xFB, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11, 0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E};
inline constexpr ASF_GUID ASF_Header_Extension_Object = {
    0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11, 0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline constexpr ASF_GUID ASF_Padding_Object = {0x74, 0xD4, 0x06, 0x18, 0xDF, 0xCA, 0x09, 0x45,
                                                0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8};
inline constexpr ASF_GUID ASF_Data_Object = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// The identifier that marks XMP in ISO base media files, in the GUID order.
inline constexpr ASF_GUID ASF_XMP_Metadata = ASF_GUIDFromCanonical(XMP_UUID);

class ASF_Support {
 public:
  static constexpr XMP_Uns32 kObjectHeaderSize = 24;

  // One top-level object.
  class ObjectData {
   public:
    virtual ~ObjectData() = default;
    XMP_Uns64 position = 0;  // file offset
    XMP_Uns64 length = 0;    // its size field
    ASF_GUID guid{};
    bool isXMP = false;
  };

  // What one walk of the file found.
  class ObjectState {
   public:
    virtual ~ObjectState() = default;
    XMP_Int64 xmpPosition = 0;  // file offset of the packet; 0 when there is none
    XMP_Int64 xmpLength = 0;
    bool broadcast = false;
    ObjectData xmpObject;
    std::vector<ObjectData> objects;  // in file order, the XMP Object included
  };

  // Either may be null: without a legacy manager the walk reads no legacy values, without a
  // tracker no progress is reported.
  explicit ASF_Support(ASF_LegacyManager* legacyManager = nullptr,
                       ProgressTracker* progressTracker = nullptr)
      : legacyManager(legacyManager), progressTracker(progressTracker) {}
  virtual ~ASF_Support() = default;

  // Walks the top-level objects from the file's start into the empty state; answers how many it
  // found (0: nothing usable). The walk stops quietly at the first object it cannot step over.
  size_t ReadObjects(XMP_IO* file, ObjectState* state);
  // The legacy values, padding and existing objects of the Header Object into the manager.
  bool ReadHeaderObject(XMP_IO* file, ObjectState& state, const ObjectData& header);
  // The padding inside the Header Extension Object at the position, of the size given.
  bool ReadHeaderExtension(XMP_IO* file, ObjectState& state, XMP_Uns64 position, XMP_Uns64 size);

  // Writes the Header Object rebuilt with the manager's changed values at the destination's
  // current offset, or over itself when source and destination are one file. With usePadding
  // the padding is gathered into one Padding Object at the end, and the rebuilt object must
  // take exactly the old one's room; false, with nothing written, when it cannot.
  bool WriteHeaderObject(XMP_IO* sourceRef, XMP_IO* destRef, const ObjectData& header,
                         ASF_LegacyManager& manager, bool usePadding);
  bool UpdateHeaderObject(XMP_IO* file, const ObjectData& header, ASF_LegacyManager& manager);
  // Appends the Header Extension Object without its Padding Objects.
  static bool CompactHeaderExtension(std::string_view object, std::string* buffer);

  // Sets the File Properties Object's File Size to the file's length, leaving the file's offset
  // where it was. I/O errors pass.
  bool UpdateFileSize(XMP_IO* file);

  static bool CopyObject(XMP_IO* sourceRef, XMP_IO* destRef, const ObjectData& object);
  // Writes an XMP Object holding the packet at the current offset.
  static bool WriteXMPObject(XMP_IO* file, XMP_Uns32 length, const char* packet);
  // Appends a Padding Object of the size given, header included; false below 24 bytes.
  static bool MakePaddingObject(std::string* buffer, XMP_Uns64 size);
  // False unless all length bytes lie in the file and were read.
  static bool ReadBuffer(XMP_IO* file, XMP_Uns64 position, XMP_Uns32 length, char* buffer);
  static bool WriteAt(XMP_IO* file, XMP_Uns64 position, XMP_Uns32 length, const char* buffer);

 private:
  // Walks the Header Object at the file's start to the File Properties Object.
  bool FindFileSizeField(XMP_IO* file, XMP_Int64 length);

  ASF_LegacyManager* legacyManager;
  ProgressTracker* progressTracker;
  XMP_Int64 fileSizePosition = 0;  // the File Size field's offset; 0 until found
};
