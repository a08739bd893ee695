// The QuickTime text items of 'moov/udta': boxes whose type begins with 0xA9 ('©' in the Mac
// character set), each holding one text in several languages, each in its language's Mac
// encoding. The manager collects them, moves single items to and from XMP, and writes changed
// items back into the 'moov' tree.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/MOOV_Support.hpp"
#include "xmpcore/TXMPMeta.hpp"

class TradQT_Manager {
 public:
  struct ValueInfo {
    XMP_Uns16 macLang = 0;  // 0xFFFF: none
    std::string macValue;   // in the Mac encoding of the language
  };
  struct ParsedBoxInfo {
    XMP_Uns32 id = 0;
    std::vector<ValueInfo> values;  // the first is the one reconciled
    bool changed = false;
  };

  bool ParseUserData(MOOV_Manager* moovMgr);
  // True when the property was written. Never throws: a property that cannot take the item is
  // left alone.
  bool ImportSimpleXMP(XMP_Uns32 id, TXMPMeta* xmp, XMP_StringPtr ns, XMP_StringPtr prop) const;
  void ExportSimpleItem(XMP_Uns32 id, const TXMPMeta& xmp, XMP_StringPtr ns, XMP_StringPtr prop,
                        bool createIfMissing);
  void UpdateUserData(MOOV_Manager* moovMgr);

  // The Windows code page of a Mac language code; 0 when it has none.
  static XMP_Uns32 MacLangToCodePage(XMP_Uns16 macLang);
  static bool HasMacLangCodePage(XMP_Uns16 macLang) { return MacLangToCodePage(macLang) != 0; }
  static bool DecodeMacText(const std::string& macText, XMP_Uns16 macLang, std::string* utf8);
  static bool EncodeMacText(const std::string& utf8, XMP_Uns16 macLang, std::string* macText);

  const std::map<XMP_Uns32, ParsedBoxInfo>& Items() const { return parsedBoxes; }

 private:
  std::map<XMP_Uns32, ParsedBoxInfo> parsedBoxes;
};
