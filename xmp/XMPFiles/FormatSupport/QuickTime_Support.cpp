/*
 * Collects the text items of 'moov/udta' in a map keyed by box type, exchanges single items with
 * XMP properties and puts changed ones back into the tree. Parsing has to come before the update,
 * because the update removes text boxes whose type is not in the map. Import and export work on
 * the first value of an item, and export records its result in the map and the changed flag, not
 * in the tree. Language codes lead through tables to a code page, which serves the conversion in
 * both directions.
 */
#include "XMPFiles/FormatSupport/QuickTime_Support.hpp"

#include <algorithm>

#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace {

constexpr XMP_Uns8 kNoScript = 0xFF;

// The code page of each Mac script; 0 for scripts without one.
XMP_Uns32 ScriptCodePage(XMP_Uns8 script) {
  switch (script) {
    case 0:
      return 10000;
    case 1:
      return 10001;
    case 2:
      return 10002;
    case 3:
      return 10003;
    case 4:
      return 10004;
    case 5:
      return 10005;
    case 6:
      return 10006;
    case 7:
      return 10007;
    case 21:
      return 10021;
    case 25:
      return 10008;
    case 29:
      return 10029;
    default:
      return 0;
  }
}

// Languages whose code page is not their script's.
XMP_Uns32 DirectCodePage(XMP_Uns16 macLang) {
  switch (macLang) {
    case 10:
      return 10005;
    case 11:
      return 10001;
    case 12:
      return 10004;
    case 14:
      return 10006;
    case 15:
      return 10079;
    case 17:
      return 10081;
    case 18:
      return 10082;
    case 19:
      return 10002;
    case 22:
      return 10021;
    case 23:
      return 10003;
    case 33:
      return 10008;
    case 37:
      return 10010;
    case 45:
      return 10017;
    default:
      return 0;
  }
}

constexpr XMP_Uns8 kScriptOfLang0[95] = {
    0,  0,  0,  0,  0,  0,         0,  0,  0,  0,  5, 1, 4, 0,  0,  0,  0, 0, 0, 2,  4,  9,  21, 3,
    29, 29, 29, 29, 29, kNoScript, 0,  4,  7,  25, 0, 0, 0, 0,  29, 29, 0, 5, 7, 7,  7,  7,  7,  7,
    7,  7,  4,  24, 23, 7,         7,  7,  7,  27, 7, 4, 4, 4,  4,  26, 9, 9, 9, 13, 13, 11, 10, 12,
    17, 16, 14, 15, 18, 19,        20, 22, 30, 0,  0, 0, 4, 28, 28, 28, 0, 0, 0, 0,  0,  0,  0};
constexpr XMP_Uns8 kScriptOfLang128[24] = {0, 0, 0, 0,  0, 0, 0, 7, 4, 26, 0, 0,
                                           0, 0, 0, 28, 0, 0, 0, 0, 6, 0,  0, 0};

}  // namespace

// Codes up to 94 and from 128 to 151 have a table each; others give 0. A direct page wins over the
// script's: language 15 has script 0, which alone would give 10000, but the result is 10079.
XMP_Uns32 TradQT_Manager::MacLangToCodePage(XMP_Uns16 macLang) {
  if (macLang <= 94) {
    const XMP_Uns8 script = kScriptOfLang0[macLang];
    if (script == kNoScript) return 0;
    const XMP_Uns32 direct = DirectCodePage(macLang);
    return direct != 0 ? direct : ScriptCodePage(script);
  }
  if (macLang >= 128 && macLang <= 151) return ScriptCodePage(kScriptOfLang128[macLang - 128]);
  return 0;
}

bool TradQT_Manager::DecodeMacText(const std::string& macText, XMP_Uns16 macLang,
                                   std::string* utf8) {
  const XMP_Uns32 codePage = MacLangToCodePage(macLang);
  if (codePage == 0) return false;
  LegacyText::CodePageToUTF8(codePage, macText.data(), macText.size(), utf8);
  return true;
}

bool TradQT_Manager::EncodeMacText(const std::string& utf8, XMP_Uns16 macLang,
                                   std::string* macText) {
  // The marker for no language is encoded like language 0, with code page 10000. The stored
  // language code does not change.
  if (macLang == 0xFFFF) macLang = 0;
  const XMP_Uns32 codePage = MacLangToCodePage(macLang);
  if (codePage == 0) return false;
  LegacyText::UTF8ToCodePage(codePage, utf8.data(), utf8.size(), macText);
  return true;
}

bool TradQT_Manager::ParseUserData(MOOV_Manager* moovMgr) {
  MOOV_Manager::BoxRef udta = moovMgr->FindBox("moov/udta");
  if (udta == nullptr) return false;
  ISOMedia_BoxRecord box;
  for (XMP_Uns32 i = 0; moovMgr->ChildAt(udta, i, &box) != nullptr; ++i) {
    // A record needs 4 bytes of header and at least one of text, so a smaller box gets no item.
    if ((box.boxType >> 24) != 0xA9 || box.contentSize < 5) continue;
    // Boxes of one type share an item, and their values are appended in tree order. The item
    // exists even if no value is found below, which keeps the update from removing its box.
    ParsedBoxInfo& item = parsedBoxes[box.boxType];
    item.id = box.boxType;
    // Sizes are added in 32 bits, so that every step moves forward.
    for (XMP_Uns32 at = 0; box.contentSize - at > 4;) {
      const XMP_Uns32 length = GetUns16BE(box.content + at);
      const XMP_Uns16 lang = GetUns16BE(box.content + at + 2);
      const XMP_Uns32 step = length + 4;
      // The length counts the text alone. With 10 bytes left, a length of 6 gives a step of 10 and
      // ends the box exactly; a length of 7 would run past it, so parsing stops and keeps the
      // values found so far. As at never passes contentSize, the unsigned subtraction cannot wrap.
      if (step > box.contentSize - at) break;
      if (length != 0) {
        const auto* text = reinterpret_cast<const char*>(box.content + at + 4);
        item.values.push_back({lang, std::string(text, length)});
      }
      at += step;
    }
  }
  return !parsedBoxes.empty();
}

bool TradQT_Manager::ImportSimpleXMP(XMP_Uns32 id, TXMPMeta* xmp, XMP_StringPtr ns,
                                     XMP_StringPtr prop) const {
  const auto found = parsedBoxes.find(id);
  if (found == parsedBoxes.end() || found->second.values.empty()) return false;
  const ValueInfo& first = found->second.values.front();
  try {
    std::string xmpValue;
    XMP_OptionBits options = 0;
    if (xmp->ReadProperty(ns, prop, &xmpValue, &options)) {
      if ((options & kXMP_PropCompositeBits) != 0) {
        throw XMP_Error(kXMPErr_BadParam,
                        "TradQT_Manager::ImportSimpleXMP - XMP property must be simple");
      }
      // The comparison is made in the Mac encoding: XMP text that encodes to the stored bytes
      // stays as it is.
      std::string encoded;
      if (!EncodeMacText(xmpValue, first.macLang, &encoded)) return false;
      if (encoded == first.macValue) return false;
    }
    std::string utf8;
    if (!DecodeMacText(first.macValue, first.macLang, &utf8)) return false;
    xmp->WriteProperty(ns, prop, utf8, 0);
    return true;
  } catch (...) {
    // A property the item cannot be mapped onto keeps its value.
    return false;
  }
}

void TradQT_Manager::ExportSimpleItem(XMP_Uns32 id, const TXMPMeta& xmp, XMP_StringPtr ns,
                                      XMP_StringPtr prop, bool createIfMissing) {
  std::string xmpValue;
  const bool present = xmp.ReadProperty(ns, prop, &xmpValue, nullptr);
  auto found = parsedBoxes.find(id);
  const bool hasItem = found != parsedBoxes.end() && !found->second.values.empty();
  // An empty property counts as a missing one, and either drops an existing item.
  if (present && !xmpValue.empty()) {
    if (!hasItem) {
      if (!createIfMissing) return;
      ParsedBoxInfo& item = parsedBoxes[id];
      item.id = id;
      // The new value starts with language 0 and no text, so the comparison below sees a
      // difference as soon as the encoding yields some text.
      item.values.assign(1, ValueInfo{});
      item.changed = true;
      found = parsedBoxes.find(id);
    }
    ValueInfo& first = found->second.values.front();
    std::string encoded;
    if (EncodeMacText(xmpValue, first.macLang, &encoded) && encoded != first.macValue) {
      first.macValue = encoded;
      found->second.changed = true;
    }
  } else if (hasItem) {
    // Erasing the entry is enough: UpdateUserData takes the missing type as the sign to remove the
    // box.
    parsedBoxes.erase(found);
  }
}

void TradQT_Manager::UpdateUserData(MOOV_Manager* moovMgr) {
  MOOV_Manager::BoxRef udta = moovMgr->FindBox("moov/udta");
  if (udta != nullptr) {
    // Text items that the export dropped leave the file too.
    ISOMedia_BoxRecord box;
    // Runs backwards because removing a child shifts those behind it.
    for (XMP_Uns32 i = static_cast<XMP_Uns32>(udta->children.size()); i-- > 0;) {
      moovMgr->ChildAt(udta, i, &box);
      // The same test as in ParseUserData, so boxes that parsing passed over stay in the tree.
      if ((box.boxType >> 24) == 0xA9 && box.contentSize >= 5 &&
          !parsedBoxes.contains(box.boxType)) {
        moovMgr->RemoveChildAt(udta, i);
      }
    }
  }

  for (auto& [id, item] : parsedBoxes) {
    if (!item.changed) continue;
    item.changed = false;
    // Counts a 4-byte header plus the text for each non-empty value: "abc" and an empty value
    // together give 7.
    XMP_Uns32 total = 0;
    for (const ValueInfo& value : item.values) {
      if (value.macValue.empty()) continue;
      total += 4 + static_cast<XMP_Uns32>(std::min<size_t>(value.macValue.size(), 0xFFFF));
    }
    if (udta == nullptr) {
      moovMgr->SetBox("moov/udta", nullptr, 0);
      udta = moovMgr->FindBox("moov/udta");
    }
    // An item left with nothing but empty values loses its box.
    if (total == 0) {
      moovMgr->RemoveChildOfType(udta, id);
      continue;
    }
    std::string content;
    content.reserve(total);
    for (const ValueInfo& value : item.values) {
      if (value.macValue.empty()) continue;
      // The length field has 16 bits, so a longer text is cut at 65535 bytes, as it was when total
      // was added up.
      const auto length = static_cast<XMP_Uns16>(std::min<size_t>(value.macValue.size(), 0xFFFF));
      char head[4];
      PutUns16BE(length, &head[0]);
      PutUns16BE(value.macLang, &head[2]);
      content.append(head, 4);
      content.append(value.macValue, 0, length);
    }
    const auto size = static_cast<XMP_Uns32>(content.size());
    if (MOOV_Manager::BoxRef box = moovMgr->ChildOfType(udta, id); box != nullptr) {
      moovMgr->SetNodeContent(box, content.data(), size);
    } else {
      moovMgr->AddChild(udta, id, content.data(), size);
    }
  }
}
