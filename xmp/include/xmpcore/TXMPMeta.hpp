// The client class of a metadata object: what the file framework, the format handlers and the
// bridge use instead of the core. Each method calls one wrapper and throws the XMP_Error that the
// wrapper recorded. Copies share one core object; Clone makes an independent one.
#pragma once

#include <string>

#include "xmpcore/XMPMeta.hpp"
#include "xmpcore/XMP_Const.hpp"

class TXMPMeta {
 public:
  TXMPMeta();
  // Parses the text into a new object; a parse failure releases the object and throws.
  TXMPMeta(XMP_StringPtr buffer, XMP_StringLen length);
  // Takes one more reference to a core object.
  explicit TXMPMeta(XMPMeta* xmpRef);
  TXMPMeta(const TXMPMeta& original);
  TXMPMeta& operator=(const TXMPMeta& rhs);
  virtual ~TXMPMeta();

  XMPMeta* GetInternalRef() const { return xmpRef_; }

  static bool InitializeCore();
  // True when the suggested prefix was taken; the prefix registered goes to registeredPrefix.
  static bool DeclareNamespace(XMP_StringPtr namespaceURI, XMP_StringPtr suggestedPrefix,
                               std::string* registeredPrefix);

  // Reads answer whether the property exists; an output left null is not filled, and a missing
  // property leaves the outputs as they were.
  bool ReadProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName, std::string* propValue,
                    XMP_OptionBits* options) const;
  bool ReadArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName, XMP_Index itemIndex,
                     std::string* itemValue, XMP_OptionBits* options) const;
  bool ReadStructField(XMP_StringPtr schemaNS, XMP_StringPtr structName, XMP_StringPtr fieldNS,
                       XMP_StringPtr fieldName, std::string* fieldValue,
                       XMP_OptionBits* options) const;
  bool ReadQualifier(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_StringPtr qualNS,
                     XMP_StringPtr qualName, std::string* qualValue, XMP_OptionBits* options) const;
  bool ReadLocalizedText(XMP_StringPtr schemaNS, XMP_StringPtr altTextName,
                         XMP_StringPtr genericLang, XMP_StringPtr specificLang,
                         std::string* actualLang, std::string* itemValue,
                         XMP_OptionBits* options) const;
  bool ReadProperty_Bool(XMP_StringPtr schemaNS, XMP_StringPtr propName, bool* propValue,
                         XMP_OptionBits* options) const;
  bool ReadProperty_Int(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_Int32* propValue,
                        XMP_OptionBits* options) const;
  bool ReadProperty_Int64(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_Int64* propValue,
                          XMP_OptionBits* options) const;
  bool ReadProperty_Date(XMP_StringPtr schemaNS, XMP_StringPtr propName, DateTimeRecord* propValue,
                         XMP_OptionBits* options) const;

  void WriteProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_StringPtr propValue,
                     XMP_OptionBits options = 0);
  void WriteProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName, const std::string& propValue,
                     XMP_OptionBits options = 0) {
    WriteProperty(schemaNS, propName, propValue.c_str(), options);
  }
  void WriteProperty_Bool(XMP_StringPtr schemaNS, XMP_StringPtr propName, bool propValue,
                          XMP_OptionBits options = 0);
  void WriteProperty_Int(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_Int32 propValue,
                         XMP_OptionBits options = 0);
  void WriteProperty_Int64(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_Int64 propValue,
                           XMP_OptionBits options = 0);
  void WriteProperty_Float(XMP_StringPtr schemaNS, XMP_StringPtr propName, double propValue,
                           XMP_OptionBits options = 0);
  void WriteProperty_Date(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                          const DateTimeRecord& propValue, XMP_OptionBits options = 0);
  void WriteStructField(XMP_StringPtr schemaNS, XMP_StringPtr structName, XMP_StringPtr fieldNS,
                        XMP_StringPtr fieldName, XMP_StringPtr fieldValue,
                        XMP_OptionBits options = 0);
  void WriteStructField(XMP_StringPtr schemaNS, XMP_StringPtr structName, XMP_StringPtr fieldNS,
                        XMP_StringPtr fieldName, const std::string& fieldValue,
                        XMP_OptionBits options = 0) {
    WriteStructField(schemaNS, structName, fieldNS, fieldName, fieldValue.c_str(), options);
  }
  void WriteLocalizedText(XMP_StringPtr schemaNS, XMP_StringPtr altTextName,
                          XMP_StringPtr genericLang, XMP_StringPtr specificLang,
                          XMP_StringPtr itemValue, XMP_OptionBits options = 0);
  void WriteLocalizedText(XMP_StringPtr schemaNS, XMP_StringPtr altTextName,
                          XMP_StringPtr genericLang, XMP_StringPtr specificLang,
                          const std::string& itemValue, XMP_OptionBits options = 0) {
    WriteLocalizedText(schemaNS, altTextName, genericLang, specificLang, itemValue.c_str(),
                       options);
  }
  void AddArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName, XMP_OptionBits arrayOptions,
                    XMP_StringPtr itemValue, XMP_OptionBits itemOptions = 0);
  void AddArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName, XMP_OptionBits arrayOptions,
                    const std::string& itemValue, XMP_OptionBits itemOptions = 0) {
    AddArrayItem(schemaNS, arrayName, arrayOptions, itemValue.c_str(), itemOptions);
  }
  void RemoveProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName);
  void RemoveLocalizedText(XMP_StringPtr schemaNS, XMP_StringPtr altTextName,
                           XMP_StringPtr genericLang, XMP_StringPtr specificLang);

  bool HasProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName) const;
  bool HasArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName, XMP_Index itemIndex) const;
  bool HasStructField(XMP_StringPtr schemaNS, XMP_StringPtr structName, XMP_StringPtr fieldNS,
                      XMP_StringPtr fieldName) const;
  XMP_Index ArrayItemCount(XMP_StringPtr schemaNS, XMP_StringPtr arrayName) const;

  void ClearTree();
  TXMPMeta Clone(XMP_OptionBits options = 0) const;
  void ParsePacketText(XMP_StringPtr buffer, XMP_StringLen length, XMP_OptionBits options = 0);
  void SerializePacket(std::string* packet, XMP_OptionBits options = 0,
                       XMP_StringLen padding = 0) const;
  void InstallErrorCallback(XMPMeta_ErrorCallbackProc clientProc, void* context,
                            XMP_Uns32 limit = 1);

  // Calls the client procedure; anything thrown out of it answers false, so that no client
  // exception reaches the engine.
  static bool ErrorCallbackWrapper(XMPMeta_ErrorCallbackProc clientProc, void* context,
                                   XMP_ErrorSeverity severity, XMP_Int32 id, XMP_StringPtr message);

 private:
  XMPMeta* xmpRef_;
};
