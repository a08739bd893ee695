// Helpers of the photo metadata tests: TIFF streams built byte by byte (so that a test shows the
// layout it feeds in, damage included), IPTC DataSets, and reading back what the managers and
// the reconciliation made.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "XMPFiles/FormatSupport/IPTC_Support.hpp"
#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "XMPFiles/FormatSupport/TIFF_Support.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/XMPMeta.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace photo_test {

using Bytes = std::vector<std::uint8_t>;

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  Bytes value;                         // in the stream's byte order
  std::optional<std::uint32_t> field;  // a raw value field instead of the value's place
};

class Builder {
 public:
  explicit Builder(bool bigEndian) : bigEndian_(bigEndian) {
    const char* prefix = bigEndian ? "MM\x00\x2A" : "II\x2A\x00";
    bytes.assign(prefix, prefix + 4);
    bytes.resize(8, 0);
  }

  Bytes U16(std::initializer_list<std::uint32_t> values) const { return Numbers(values, 2); }
  Bytes U32(std::initializer_list<std::uint32_t> values) const { return Numbers(values, 4); }
  Bytes Rationals(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) const {
    Bytes out;
    for (const auto& [num, denom] : values) {
      const Bytes pair = U32({num, denom});
      out.insert(out.end(), pair.begin(), pair.end());
    }
    return out;
  }
  static Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
  static Bytes Ascii(const std::string& text) {
    Bytes out = Text(text);
    out.push_back(0);
    return out;
  }

  // An entry whose count follows from the value.
  static Entry Tag(std::uint16_t tag, std::uint16_t type, Bytes value) {
    const auto count = static_cast<std::uint32_t>(value.size() / kTIFF_TypeSizes[type]);
    return Entry{tag, type, count, std::move(value), std::nullopt};
  }

  // Appends an IFD at the (even) end, its long values after it, and answers its offset.
  std::uint32_t AddIFD(const std::vector<Entry>& entries, std::uint32_t nextIFD = 0) {
    if (bytes.size() % 2 != 0) bytes.push_back(0);
    const auto offset = static_cast<std::uint32_t>(bytes.size());
    Append(U16({static_cast<std::uint32_t>(entries.size())}));
    std::uint32_t valueAt = offset + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    Bytes values;
    for (const Entry& entry : entries) {
      Append(U16({entry.tag, entry.type}));
      Append(U32({entry.count}));
      if (entry.field.has_value()) {
        Append(U32({*entry.field}));
      } else if (entry.value.size() <= 4) {
        Bytes field = entry.value;
        field.resize(4, 0);
        Append(field);
      } else {
        Append(U32({valueAt + static_cast<std::uint32_t>(values.size())}));
        values.insert(values.end(), entry.value.begin(), entry.value.end());
        if (values.size() % 2 != 0) values.push_back(0);
      }
    }
    Append(U32({nextIFD}));
    Append(values);
    return offset;
  }

  void SetPrimary(std::uint32_t offset) { Put32(4, offset); }
  void Put32(std::uint32_t at, std::uint32_t value) {
    const Bytes field = U32({value});
    std::memcpy(bytes.data() + at, field.data(), 4);
  }
  void Append(const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

  Bytes bytes;

 private:
  Bytes Numbers(std::initializer_list<std::uint32_t> values, int width) const {
    Bytes out;
    for (const std::uint32_t value : values) {
      for (int i = 0; i < width; ++i) {
        const int shift = bigEndian_ ? 8 * (width - 1 - i) : 8 * i;
        out.push_back(static_cast<std::uint8_t>(value >> shift));
      }
    }
    return out;
  }

  bool bigEndian_;
};

// A notification sink that records what it is offered and lets the work go on.
class RecordingSink : public GenericErrorCallback {
 public:
  RecordingSink() { limit = 0; }
  bool CanNotify() const override { return true; }
  bool ClientCallbackWrapper(XMP_StringPtr, XMP_ErrorSeverity severity, XMP_Int32 id,
                             XMP_StringPtr message) const override {
    seen.push_back(std::to_string(severity) + " " + std::to_string(id) + " " + message);
    return true;
  }
  mutable std::vector<std::string> seen;
};

// The hexadecimal bytes of a tag's value, or "absent".
inline std::string ValueOf(const TIFF_Manager& tiff, XMP_Uns8 ifd, XMP_Uns16 tag) {
  TIFF_TagRecord info;
  if (!tiff.LookupTag(ifd, tag, &info)) return "absent";
  if (info.valuePtr == nullptr) return "not loaded";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = std::to_string(info.type) + "x" + std::to_string(info.count) + ":";
  const auto* bytes = static_cast<const std::uint8_t*>(info.valuePtr);
  for (XMP_Uns32 i = 0; i < info.valueLen; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

inline void Load(TIFF_Manager& tiff, const Bytes& stream) {
  tiff.LoadBuffer(stream.data(), static_cast<XMP_Uns32>(stream.size()), true);
}

// One record-2 DataSet with the short length form.
inline std::string DataSet(int dataSet, const std::string& value, int record = 2) {
  std::string out = {'\x1C', static_cast<char>(record), static_cast<char>(dataSet),
                     static_cast<char>(value.size() >> 8), static_cast<char>(value.size())};
  return out + value;
}

// The texts of every occurrence of a DataSet joined by '|', or "absent".
inline std::string Texts(const IPTC_Manager& iptc, XMP_Uns8 dataSet) {
  std::string joined;
  const size_t count = iptc.DataSetInfo(dataSet);
  for (size_t index = 0; index < count; ++index) {
    std::string text;
    iptc.DataSetText(dataSet, &text, index);
    joined += (index == 0 ? "" : "|") + text;
  }
  return count == 0 ? "absent" : joined;
}

// A property's value, or "absent".
inline std::string Prop(const XMPMeta& xmp, XMP_StringPtr ns, const char* path) {
  XMP_StringPtr value = nullptr;
  XMP_StringLen length = 0;
  if (!xmp.ReadProperty(ns, path, &value, &length, nullptr)) return "absent";
  return std::string(value, length);
}

// Sets the process-wide flag for one scope and puts it back.
class SkipLocalTextScope {
 public:
  explicit SkipLocalTextScope(bool skip) : saved_(SkipLocalText) { SkipLocalText = skip; }
  ~SkipLocalTextScope() { SkipLocalText = saved_; }
  SkipLocalTextScope(const SkipLocalTextScope&) = delete;
  SkipLocalTextScope& operator=(const SkipLocalTextScope&) = delete;

 private:
  bool saved_;
};

// The core started, and legacy text that is not UTF-8 skipped, as the file framework's start-up
// sets it.
class ReconcileTest : public xmp_test::CoreTest {
 private:
  SkipLocalTextScope skip_{true};
};

}  // namespace photo_test
