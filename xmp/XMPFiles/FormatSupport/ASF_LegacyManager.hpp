// The six legacy values that an ASF file (WMA, WMV) keeps in its Header Object, in their stored
// forms, with their mapping to and from XMP. It also records which header objects carry them in
// the file and which must be rebuilt, and keeps the native digest (asf:NativeDigest) by which the
// handler tells whether the XMP still agrees with the legacy values. It touches no file itself:
// the object reader fills it and the Header Object rebuild reads it back.
#pragma once

#include <array>
#include <string>

#include "xmpcore/TXMPMeta.hpp"
#include "xmpcore/XMP_Const.hpp"

class ASF_LegacyManager {
 public:
  enum FieldIndex {
    fieldCreationDate = 0,  // 8 bytes: little-endian count of 100 ns since 1601-01-01 UTC
    fieldTitle,             // the four texts: UTF-16LE ending with a zero unit
    fieldAuthor,
    fieldCopyright,
    fieldDescription,
    fieldCopyrightURL,  // bytes as stored, ASCII
    fieldLast
  };

  // The header objects that carry the fields, as bits of objectsExisting and objectsChanged.
  enum ObjectBit : XMP_Uns32 {
    objectFileProperties = 0x1,
    objectContentDescription = 0x2,
    objectContentBranding = 0x4,
  };

  virtual ~ASF_LegacyManager() = default;

  // False for an index above 5. A value longer than its field holds is cut; a copyright URL has
  // its bytes outside the visible ASCII range (other than zero) replaced by '?'.
  bool SetField(int index, const std::string& value);
  std::string GetField(int index) const;

  bool GetBroadcast() const { return broadcast; }
  void SetBroadcast(bool value) { broadcast = value; }
  XMP_Int64 GetPadding() const { return padding; }
  void SetPadding(XMP_Int64 value) { padding = value; }
  void AddPadding(XMP_Int64 value) { padding += value; }
  void SetObjectExists(XMP_Uns32 bit) { objectsExisting |= bit; }
  XMP_Uns32 GetObjectsExisting() const { return objectsExisting; }
  XMP_Uns32 GetObjectsChanged() const { return objectsChanged; }

  bool HasLegacyChanged() const { return objectsChanged != 0; }
  // How many bytes the rebuilt Header Object grows by (negative: shrinks); 0 when unchanged.
  XMP_Int64 GetLegacyDiff() const { return HasLegacyChanged() ? sizeDelta : 0; }

  void ComputeDigest();
  // True when the XMP's asf:NativeDigest equals the digest of the fields.
  bool CheckDigest(const TXMPMeta& xmp);
  void SetDigest(TXMPMeta* xmp);

  // The fields overwrite their XMP properties.
  void ImportLegacy(TXMPMeta* xmp);
  // The XMP properties into the fields; answers how many fields changed and fills objectsChanged
  // and the size delta. An xmp:CreateDate that cannot be parsed fails here.
  int ExportLegacy(const TXMPMeta& xmp);

 private:
  // Stores value in the field when it differs, counting the change against the object bit.
  bool ChangeField(int index, const std::string& value, XMP_Uns32 bit);

  std::array<std::string, fieldLast> fields;
  bool broadcast = false;
  std::string digest;
  bool digestComputed = false;
  XMP_Uns32 objectsExisting = 0;
  XMP_Uns32 objectsChanged = 0;
  XMP_Int64 sizeDelta = 0;
  XMP_Int64 padding = 0;
};
