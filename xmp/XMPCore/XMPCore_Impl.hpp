// Internals of the XMP core shared by its units: the process-wide registries, expanded paths and
// node location, and the node-level helpers behind the property operations.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "xmpcore/XMP_Const.hpp"
#include "xmpcore/XMP_LibUtils.hpp"
#include "xmpcore/XMP_Node.hpp"

// ------------------------------------------------------------------------------------------------
// Expanded paths

enum : XMP_OptionBits {
  StepKindMask = 0x0F,
  StepField = 0x01,
  StepQualifier = 0x02,
  StepIndex = 0x03,
  StepLast = 0x04,
  StepLangSelector = 0x05,
  StepFieldSelector = 0x06,
  StepAliasFlag = 0x10,
  StepSchema = 0x80000000UL,
};

struct PathStep {
  std::string text;
  XMP_OptionBits options = 0;
};

// Step 0 is the schema URI, step 1 the top-level qualified name with the schema's prefix.
using XMP_ExpandedXPath = std::vector<PathStep>;

inline XMP_OptionBits StepKind(const PathStep& step) { return step.options & StepKindMask; }

// ------------------------------------------------------------------------------------------------
// Process-wide state, made by XMPMeta::InitializeCore and only read after it.

inline constexpr char kXMP_XDefault[] = "x-default";

extern XMP_NamespaceTable* sRegisteredNamespaces;
// Alias qualified name to the expanded path of its actual property.
extern std::map<std::string, XMP_ExpandedXPath>* sRegisteredAliasMap;

// A parse asks for the prefix of the same few namespaces once per element. A table never changes
// the prefix of a URI it holds, so the last answer can be kept and a repeated URI skips the
// table's lock and search.
class NamespacePrefixCache {
 public:
  explicit NamespacePrefixCache(const XMP_NamespaceTable* table) : table_(table) {}

  bool PrefixForURI(std::string_view uri, XMP_StringPtr* prefixPtr, XMP_StringLen* prefixLen);

 private:
  const XMP_NamespaceTable* table_;
  std::string uri_;  // empty until a lookup has succeeded
  XMP_StringPtr prefix_ = nullptr;
  XMP_StringLen prefixLen_ = 0;
};

// ------------------------------------------------------------------------------------------------
// Path expansion and node location

void ParseXPath(XMP_StringPtr schemaNS, XMP_StringPtr propPath, XMP_ExpandedXPath* expandedXPath);
void CheckQualifiedName(XMP_StringPtr begin, XMP_StringPtr end);
void CheckSchemaAndRootStep(XMP_StringPtr schemaNS, const std::string& rootName,
                            XMP_ExpandedXPath* expandedXPath);
void SplitNameAndValue(const std::string& selectorStep, std::string* name, std::string* value);

// Finds, or with createNodes creates, the node of an expanded path. A walk that finds nothing or
// throws removes every node it created. ptrPos (optional) receives the node's place in its
// parent's children or qualifiers.
XMP_Node* LocateNode(XMP_Node* xmpTree, const XMP_ExpandedXPath& expandedXPath, bool createNodes,
                     XMP_OptionBits leafOptions = 0, XMP_NodePtrPos* ptrPos = nullptr);
XMP_Node* FollowXPathStep(XMP_Node* parentNode, const XMP_ExpandedXPath& fullPath, size_t stepNum,
                          bool createNodes, XMP_NodePtrPos* ptrPos, bool aliasedArrayItem);
XMP_Node* LocateSchemaNode(XMP_Node* xmpTree, XMP_StringPtr nsURI, bool createNodes,
                           XMP_NodePtrPos* ptrPos = nullptr);
XMP_Node* LocateChildNode(XMP_Node* parent, const std::string& childName, bool createNodes,
                          XMP_NodePtrPos* ptrPos = nullptr);
XMP_Node* LocateQualifierNode(XMP_Node* parent, const std::string& qualName, bool createNodes,
                              XMP_NodePtrPos* ptrPos = nullptr);
// 0-based index of the item of an index step "[n]", or -1.
XMP_Index LocateArrayItem(XMP_Node* arrayNode, const std::string& indexStep, bool createNodes);
// 0-based index of the first item whose "xml:lang" qualifier is the language, or -1.
XMP_Index LookupLangItem(const XMP_Node* arrayNode, const std::string& lang);

void NormalizeLanguageTag(std::string* value);
// The value of an item's "xml:lang" qualifier when that is its first qualifier, else null.
const std::string* ItemLanguage(const XMP_Node& item);

// Completes the array form upwards (alt-text, alternatives, ordered, array).
XMP_OptionBits CompleteArrayForm(XMP_OptionBits options);
// Completes and checks the options of a write; propValue may be null.
XMP_OptionBits CheckSetOptions(XMP_OptionBits options, XMP_StringPtr propValue);

void CopyOffspring(const XMP_Node* source, XMP_Node* target, bool skipEmpty);
XMP_Node* CopySubtreeNode(const XMP_Node* source, XMP_Node* newParent, bool skipEmpty);
// Erases a child or qualifier from its parent and destroys it; a parent that loses a qualifier
// loses the flags that qualifier stood for.
void DeleteSubtree(XMP_NodePtrPos rootNodePos);
void DeleteEmptySchema(XMP_Node* schemaNode);

// ------------------------------------------------------------------------------------------------
// Node-level helpers of the property writes

void SetNode(XMP_Node* node, XMP_StringPtr value, XMP_OptionBits options);
void SetNodeValue(XMP_Node* node, XMP_StringPtr value);
void DoSetArrayItem(XMP_Node* arrayNode, XMP_Index itemIndex, XMP_StringPtr itemValue,
                    XMP_OptionBits options);

enum LangMatchKind : XMP_Int32 {
  kXMP_CLT_NoValues = 0,
  kXMP_CLT_SpecificMatch = 1,
  kXMP_CLT_SingleGeneric = 2,
  kXMP_CLT_MultipleGeneric = 3,
  kXMP_CLT_XDefault = 4,
  kXMP_CLT_FirstItem = 5,
};

LangMatchKind ChooseLocalizedItem(XMP_Node* arrayNode, const std::string& genericLang,
                                  const std::string& specificLang, XMP_Node** itemNode);
void AppendLangItem(XMP_Node* arrayNode, const std::string& itemLang, XMP_StringPtr itemValue);
// Moves the "x-default" item of an alt-text array to the front (serialiser and parser use).
void NormalizeLangArray(XMP_Node* arrayNode);
// Marks an alternative array whose items are all simple with a language as alt-text.
void DetectAltText(XMP_Node* arrayNode);

// ------------------------------------------------------------------------------------------------
// Parsing

class XMPMeta;
class XML_Node;

// Builds the object's tree from the XML tree below an rdf:RDF element.
void ParseRDF_Root(XMPMeta* meta, const XML_Node& rdfNode);

// ------------------------------------------------------------------------------------------------
// Value helpers

// Carries out-of-range fields of a date-time into the next larger ones.
void NormalizeDateTime(DateTimeRecord* dateTime);
// Removes blanks, tabs, line feeds and carriage returns from both ends.
void TrimWhitespace(std::string* text);
