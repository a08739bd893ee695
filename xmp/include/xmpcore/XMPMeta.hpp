// The XMP metadata object: one property tree, its lock and its error-notification record, with
// the process-wide start-up of the core and the namespace registry operations.
#pragma once

#include <memory>

#include "xmpcore/XMP_Const.hpp"
#include "xmpcore/XMP_Error.hpp"
#include "xmpcore/XMP_LibUtils.hpp"
#include "xmpcore/XMP_Node.hpp"

// Shapes of a metadata object's client callback and of the wrapper that calls it.
class XMLParserAdapter;

using XMPMeta_ErrorCallbackProc = bool (*)(void* context, XMP_ErrorSeverity severity, XMP_Int32 id,
                                           XMP_StringPtr message);
using XMPMeta_ErrorCallbackWrapper = bool (*)(XMPMeta_ErrorCallbackProc clientProc, void* context,
                                              XMP_ErrorSeverity severity, XMP_Int32 id,
                                              XMP_StringPtr message);

class XMPMeta {
 public:
  XMPMeta();
  XMPMeta(const XMPMeta&) = delete;
  XMPMeta& operator=(const XMPMeta&) = delete;
  virtual ~XMPMeta();

  // --------------------------------------------------------------------------------------------
  // Process-wide state. The core starts once per process and is never shut down.

  static bool InitializeCore();
  static bool DeclareNamespace(XMP_StringPtr namespaceURI, XMP_StringPtr suggestedPrefix,
                               XMP_StringPtr* registeredPrefix, XMP_StringLen* prefixSize);
  static bool GetNamespacePrefixOf(XMP_StringPtr namespaceURI, XMP_StringPtr* namespacePrefix,
                                   XMP_StringLen* prefixSize);
  static bool GetNamespaceURIOf(XMP_StringPtr namespacePrefix, XMP_StringPtr* namespaceURI,
                                XMP_StringLen* uriSize);
  static void RegisterStandardAliases();
  static void RegisterAliasEntry(XMP_StringPtr aliasNS, XMP_StringPtr aliasProp,
                                 XMP_StringPtr actualNS, XMP_StringPtr actualProp,
                                 XMP_OptionBits arrayForm);

  // --------------------------------------------------------------------------------------------
  // Property access. Read outputs point into the tree and stay valid until the next change of
  // the object; any output pointer may be null. Item indexes are 1-based, -1 is the last item.

  virtual bool ReadProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                            XMP_StringPtr* propValue, XMP_StringLen* valueSize,
                            XMP_OptionBits* options) const;
  virtual bool ReadArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName, XMP_Index itemIndex,
                             XMP_StringPtr* itemValue, XMP_StringLen* valueSize,
                             XMP_OptionBits* options) const;
  virtual bool ReadStructField(XMP_StringPtr schemaNS, XMP_StringPtr structName,
                               XMP_StringPtr fieldNS, XMP_StringPtr fieldName,
                               XMP_StringPtr* fieldValue, XMP_StringLen* valueSize,
                               XMP_OptionBits* options) const;
  virtual bool ReadQualifier(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_StringPtr qualNS,
                             XMP_StringPtr qualName, XMP_StringPtr* qualValue,
                             XMP_StringLen* valueSize, XMP_OptionBits* options) const;

  // A null value sets a struct or array (emptying it) or checks a node's form.
  virtual void WriteProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                             XMP_StringPtr propValue, XMP_OptionBits options);
  virtual void WriteArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName, XMP_Index itemIndex,
                              XMP_StringPtr itemValue, XMP_OptionBits options);
  virtual void AddArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                            XMP_OptionBits arrayOptions, XMP_StringPtr itemValue,
                            XMP_OptionBits itemOptions);
  virtual void WriteQualifier(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_StringPtr qualNS,
                              XMP_StringPtr qualName, XMP_StringPtr qualValue,
                              XMP_OptionBits options);

  virtual void RemoveProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName);
  virtual void RemoveArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                               XMP_Index itemIndex);
  virtual void RemoveStructField(XMP_StringPtr schemaNS, XMP_StringPtr structName,
                                 XMP_StringPtr fieldNS, XMP_StringPtr fieldName);
  virtual void RemoveQualifier(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_StringPtr qualNS,
                               XMP_StringPtr qualName);

  virtual bool HasProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName) const;

  virtual bool ReadLocalizedText(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                                 XMP_StringPtr genericLang, XMP_StringPtr specificLang,
                                 XMP_StringPtr* actualLang, XMP_StringLen* langSize,
                                 XMP_StringPtr* itemValue, XMP_StringLen* valueSize,
                                 XMP_OptionBits* options) const;
  // The options are accepted and ignored.
  virtual void WriteLocalizedText(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                                  XMP_StringPtr genericLang, XMP_StringPtr specificLang,
                                  XMP_StringPtr itemValue, XMP_OptionBits options);
  virtual void RemoveLocalizedText(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                                   XMP_StringPtr genericLang, XMP_StringPtr specificLang);

  // --------------------------------------------------------------------------------------------
  // The object as a whole.

  virtual void ReadObjectName(XMP_StringPtr* namePtr, XMP_StringLen* nameLen) const;
  virtual void WriteObjectName(XMP_StringPtr name);
  virtual void SortTree();
  virtual void ClearTree();
  virtual void Clone(XMPMeta* clone, XMP_OptionBits options) const;
  virtual XMP_Index ArrayItemCount(XMP_StringPtr schemaNS, XMP_StringPtr arrayName) const;
  virtual XMP_Status DumpTree(XMP_TextOutputProc outProc, void* refCon) const;

  // A length of 0xFFFFFFFF means a NUL-terminated buffer. With kXMP_ParseContinues the text may
  // come in pieces; the tree is built when the last piece arrives.
  virtual void ParsePacketText(XMP_StringPtr buffer, XMP_StringLen length, XMP_OptionBits options);
  // Empty newline and indent texts take the defaults; a padding of 0 takes the default padding.
  virtual void SerializePacket(XMP_VarString* rdfString, XMP_OptionBits options,
                               XMP_StringLen padding, XMP_StringPtr newline, XMP_StringPtr indent,
                               XMP_Index baseIndent);
  virtual void InstallErrorCallback(XMPMeta_ErrorCallbackWrapper wrapperProc,
                                    XMPMeta_ErrorCallbackProc clientProc, void* context,
                                    XMP_Uns32 limit);
  virtual void ResetErrorLimit(XMP_Uns32 limit);

  // --------------------------------------------------------------------------------------------
  // Typed values, struct fields and item tests.

  bool ReadProperty_Bool(XMP_StringPtr schemaNS, XMP_StringPtr propName, bool* propValue,
                         XMP_OptionBits* options) const;
  bool ReadProperty_Int(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_Int32* propValue,
                        XMP_OptionBits* options) const;
  bool ReadProperty_Int64(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_Int64* propValue,
                          XMP_OptionBits* options) const;
  bool ReadProperty_Date(XMP_StringPtr schemaNS, XMP_StringPtr propName, DateTimeRecord* propValue,
                         XMP_OptionBits* options) const;

  void WriteProperty_Bool(XMP_StringPtr schemaNS, XMP_StringPtr propName, bool propValue,
                          XMP_OptionBits options);
  void WriteProperty_Int(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_Int32 propValue,
                         XMP_OptionBits options);
  void WriteProperty_Int64(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_Int64 propValue,
                           XMP_OptionBits options);
  void WriteProperty_Float(XMP_StringPtr schemaNS, XMP_StringPtr propName, double propValue,
                           XMP_OptionBits options);
  void WriteProperty_Date(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                          const DateTimeRecord& propValue, XMP_OptionBits options);

  void WriteStructField(XMP_StringPtr schemaNS, XMP_StringPtr structName, XMP_StringPtr fieldNS,
                        XMP_StringPtr fieldName, XMP_StringPtr fieldValue, XMP_OptionBits options);

  bool HasArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName, XMP_Index itemIndex) const;
  bool HasStructField(XMP_StringPtr schemaNS, XMP_StringPtr structName, XMP_StringPtr fieldNS,
                      XMP_StringPtr fieldName) const;

  // --------------------------------------------------------------------------------------------

  // The object's notification record: limit 1 and no procedures until a callback is installed.
  class ErrorCallbackInfo : public GenericErrorCallback {
   public:
    XMPMeta_ErrorCallbackWrapper wrapperProc = nullptr;
    XMPMeta_ErrorCallbackProc clientProc = nullptr;
    void* context = nullptr;

    bool CanNotify() const override { return clientProc != nullptr; }
    // The file path is ignored: a metadata object has none.
    bool ClientCallbackWrapper(XMP_StringPtr filePath, XMP_ErrorSeverity severity, XMP_Int32 id,
                               XMP_StringPtr message) const override;
  };

  XMP_Int32 clientRefCount = 0;  // counted by the client API
  XMP_SharedLock lock;           // taken by the client API around every operation
  XMP_Node tree;
  std::unique_ptr<XMLParserAdapter> xmlParser;  // while a parse in pieces is under way
  ErrorCallbackInfo errorCallback;
};
