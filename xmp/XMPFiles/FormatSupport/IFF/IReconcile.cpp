/*
 * Moves values between a native metadata store and the XMP by walking a table of rows, with one
 * function for each direction. Import turns a stored value into text with NativeText and writes it
 * with WriteXMPValue; export reads the text with ReadXMPValue and converts it back with
 * StoreNativeValue. Text is the common form of both sides, so export can compare the XMP with a
 * fresh import of the native value and leave the store alone when they agree. The helpers keep no
 * state between rows: results land in the XMP object or the store passed in.
 */
#include "XMPFiles/FormatSupport/IFF/IReconcile.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "xmpcore/TXMPUtility.hpp"

namespace IFF_RIFF {

namespace {

[[noreturn]] void UnknownNativeType() {
  throw XMP_Error(kXMPErr_InternalFailure, "Unknown native data type");
}

bool HasXMPValue(const TXMPMeta& xmp, const PropertyMapRow& row) {
  switch (row.xmpForm) {
    case kXMPForm_Simple:
      return xmp.HasProperty(row.ns, row.prop);
    case kXMPForm_Localized: {
      // Only a real "x-default" item counts; another language found instead does not.
      std::string language;
      return xmp.ReadLocalizedText(row.ns, row.prop, "", "x-default", &language, nullptr,
                                   nullptr) &&
             language == "x-default";
    }
    case kXMPForm_Array:
    case kXMPForm_OrderedArray:
      // An array without items counts as no value, so it neither holds off an import nor gets
      // removed when the store lacks the field.
      return xmp.HasArrayItem(row.ns, row.prop, 1);
    default:
      throw XMP_Error(kXMPErr_InternalFailure, "Unknown XMP data type");
  }
}

template <class T>
std::string Decimal(const char* format, T value) {
  // The longest result is the 20 digits of 18446744073709551615, so 32 bytes hold any of these
  // integers with the terminator.
  char text[32];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

std::string NativeText(const IMetadata& metadata, const PropertyMapRow& row) {
  const XMP_Uns32 id = row.nativeId;
  std::string text;
  switch (row.nativeType) {
    case kNativeType_Str:
      text = metadata.getStringValue(id);
      break;
    case kNativeType_StrASCII:
      text = IReconcile::convertText(metadata.getStringValue(id));
      break;
    case kNativeType_StrUTF8:
    case kNativeType_StrLocal:
      LegacyText::EnsureUTF8(metadata.getStringValue(id), &text);
      break;
    case kNativeType_Uns64:
      // The cast makes the argument match the format whatever type XMP_Uns64 is on the platform; a
      // mismatch in a variable argument list is undefined behaviour.
      text = Decimal("%llu", static_cast<unsigned long long>(metadata.getUns64Value(id)));
      break;
    case kNativeType_Uns32:
      text = Decimal("%lu", static_cast<unsigned long>(metadata.getUns32Value(id)));
      break;
    case kNativeType_Int32:
      text = Decimal("%d", metadata.getInt32Value(id));
      break;
    case kNativeType_Uns16:
      text = Decimal("%lu", static_cast<unsigned long>(metadata.getUns16Value(id)));
      break;
    case kNativeType_Bool:
      TXMPUtility::BoolToText(metadata.getBoolValue(id), &text);
      break;
    default:
      UnknownNativeType();
  }
  // Fixed-width fields keep their zero padding in the store; XMP takes the text before it.
  text.resize(std::min(text.size(), text.find('\0')));
  // Without a zero byte find gives npos, the largest size_t, and min keeps the whole text. A field
  // holding 'a', 'b', 0, 0 becomes "ab"; one of zeros only becomes empty, which an import does not
  // write.
  return text;
}

void WriteXMPValue(TXMPMeta& xmp, const PropertyMapRow& row, const std::string& text) {
  switch (row.xmpForm) {
    case kXMPForm_Simple:
      xmp.WriteProperty(row.ns, row.prop, text);
      break;
    case kXMPForm_Localized:
      xmp.WriteLocalizedText(row.ns, row.prop, nullptr, "x-default", text);
      break;
    // Only the two array forms arrive here, because the import calls HasXMPValue first and that
    // throws for an unknown form.
    default:
      // Dropping the old array leaves exactly one item afterwards; without this each import would
      // append another.
      xmp.RemoveProperty(row.ns, row.prop);
      xmp.AddArrayItem(
          row.ns, row.prop,
          row.xmpForm == kXMPForm_Array ? kXMP_PropValueIsArrayNode : kXMP_PropArrayOrdered, text);
      break;
  }
}

// No value means that the property was not found. A property that is present but empty gives an
// empty string, which still goes on to the export.
std::optional<std::string> ReadXMPValue(const TXMPMeta& xmp, const PropertyMapRow& row) {
  std::string text;
  bool found = false;
  switch (row.xmpForm) {
    case kXMPForm_Localized:
      // The language found is not asked for, so an item in another language that the lookup
      // settles on is exported too, although HasXMPValue would not count it.
      found = xmp.ReadLocalizedText(row.ns, row.prop, "", "x-default", nullptr, &text, nullptr);
      break;
    case kXMPForm_Array:
    case kXMPForm_OrderedArray:
      found = xmp.ArrayItemCount(row.ns, row.prop) > 0 &&
              xmp.ReadArrayItem(row.ns, row.prop, 1, &text, nullptr);
      break;
    default:
      found = xmp.ReadProperty(row.ns, row.prop, &text, nullptr);
      break;
  }
  if (!found) return std::nullopt;
  return text;
}

// Stores the XMP text under the row's id; false when the text does not convert and the row is
// skipped.
bool StoreNativeValue(IMetadata& metadata, const PropertyMapRow& row, const std::string& text) {
  const XMP_Uns32 id = row.nativeId;
  // Only the conversions are guarded: a number or Boolean that does not read (id 4) leaves the
  // native value as it was; anything else, an empty text for one, ends the export.
  const auto converted = [](auto convert) -> std::optional<decltype(convert())> {
    try {
      return convert();
    } catch (const XMP_Error& error) {
      if (error.GetID() == kXMPErr_BadParam) return std::nullopt;
      throw;
    }
  };
  switch (row.nativeType) {
    case kNativeType_Str:
    case kNativeType_StrUTF8:
      metadata.setStringValue(id, text);
      return true;
    case kNativeType_StrASCII:
      metadata.setStringValue(id, IReconcile::convertText(text));
      return true;
    case kNativeType_StrLocal: {
      std::string local;
      LegacyText::UTF8ToLocal(text.data(), text.size(), &local);
      metadata.setStringValue(id, local);
      return true;
    }
    case kNativeType_Uns64: {
      const auto value = converted([&] { return TXMPUtility::TextToInt64(text.c_str()); });
      // The text is read as a signed number, so 2^63 - 1 is the largest value that can be
      // exported. A negative one is refused because the cast would turn -1 into
      // 18446744073709551615.
      if (!value || *value < 0) return false;
      metadata.setUns64Value(id, static_cast<XMP_Uns64>(*value));
      return true;
    }
    case kNativeType_Uns32: {
      const auto value = converted([&] { return TXMPUtility::TextToInt(text.c_str()); });
      if (!value || *value < 0) return false;
      metadata.setUns32Value(id, static_cast<XMP_Uns32>(*value));
      return true;
    }
    case kNativeType_Int32: {
      const auto value = converted([&] { return TXMPUtility::TextToInt(text.c_str()); });
      if (!value) return false;
      metadata.setInt32Value(id, *value);
      return true;
    }
    case kNativeType_Uns16: {
      const auto value = converted([&] { return TXMPUtility::TextToInt(text.c_str()); });
      if (!value || *value < 0) return false;
      metadata.setUns16Value(id, static_cast<XMP_Uns16>(*value));
      return true;
    }
    case kNativeType_Bool: {
      const auto value = converted([&] { return TXMPUtility::TextToBool(text.c_str()); });
      if (!value) return false;
      metadata.setBoolValue(id, *value);
      return true;
    }
    default:
      UnknownNativeType();
  }
}

}  // namespace

bool IReconcile::tableNativeToXMP(TXMPMeta& xmp, const IMetadata& metadata, PropertyMap table,
                                  bool keepExisting) {
  bool changed = false;
  for (const PropertyMapRow& row : table) {
    const bool exists = HasXMPValue(xmp, row);
    // An existing property wins only when both the row and the caller ask for it. The test comes
    // before the store is consulted, so it also protects the property from the removal below.
    if (row.keepExistingXMP && keepExisting && exists) continue;
    if (metadata.containsValue(row.nativeId)) {
      const std::string text = NativeText(metadata, row);
      // A stored but empty value leaves the XMP as it is: nothing is written, and the removal is
      // reserved for a store without the value.
      if (!text.empty()) {
        WriteXMPValue(xmp, row, text);
        // Each write counts as a change, even when the XMP already held the same text.
        changed = true;
      }
    } else if (row.removeXMPWhenAbsent && exists) {
      xmp.RemoveProperty(row.ns, row.prop);
      changed = true;
    }
  }
  return changed;
}

bool IReconcile::tableXMPToNative(IMetadata& metadata, const TXMPMeta& xmp, PropertyMap table,
                                  std::vector<std::pair<std::string, std::string>>* exported) {
  for (const PropertyMapRow& row : table) {
    if (row.exportPolicy == kExport_Never) continue;
    const std::optional<std::string> text = ReadXMPValue(xmp, row);
    // There is nothing to export when the XMP lacks the property, or when an inject-only row
    // already has a native value. The removal tests for kExport_Always, so it can only follow from
    // the first of these.
    if (!text || (row.exportPolicy == kExport_InjectOnly && metadata.containsValue(row.nativeId))) {
      if (row.exportPolicy == kExport_Always) metadata.removeValue(row.nativeId);
      continue;
    }
    if (row.nativeType > kNativeType_Bool) UnknownNativeType();
    // An XMP value that is still what an import makes of the native one leaves the native bytes
    // alone: storing it again would drop what the import does not carry, a terminator for one.
    const bool kept = metadata.containsValue(row.nativeId) && NativeText(metadata, row) == *text;
    // A kept value is listed like a stored one, since both sides agree on it; a row whose text did
    // not convert is left out.
    if ((kept || StoreNativeValue(metadata, row, *text)) && exported != nullptr) {
      exported->emplace_back(row.ns, row.prop);
    }
  }
  return metadata.anyValueChanged();
}

std::string IReconcile::convertText(const std::string& text) {
  std::string ascii;
  // The encoding is judged once for the whole text. The UTF-8 bytes C3 A9 are one character and
  // give one '?', while E9 E8 is not UTF-8 and gives a '?' for each byte.
  const bool utf8 = LegacyText::IsUTF8(text.data(), text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<XMP_Uns8>(text[i]);
    if (byte == 0) break;
    if (byte < 0x80) {
      ascii += static_cast<char>(byte);
      continue;
    }
    ascii += '?';
    // A character of several bytes is one question mark.
    if (utf8) {
      while (i + 1 < text.size() && (static_cast<XMP_Uns8>(text[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return ascii;
}

}  // namespace IFF_RIFF
