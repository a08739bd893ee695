/*
 * Holds the life of an XMP metadata object together with the tables that all objects share: a
 * registry of namespaces and a map of property aliases. An object's data is a node tree, with
 * schemas under the root and properties under the schemas. InitializeCore has to run first, since
 * it allocates the static tables that the namespace and alias calls dereference.
 * RegisterAliasEntry turns an alias into a stored path, keyed by prefixed name. Other methods work
 * on one object: naming, clearing, copying, counting array items, sorting into a stable order, and
 * dumping the tree as text that marks broken links and inconsistent flags.
 */
#include "xmpcore/XMPMeta.hpp"

#include <algorithm>
#include <cstdio>

#include "XMPCore/XMPCore_Impl.hpp"
#include "xmpcore/UnicodeConversions.hpp"
#include "xmpcore/XMLParserAdapter.hpp"
#include "xmpcore/XMPUtils.hpp"

// ------------------------------------------------------------------------------------------------
// XMP_Node

XMP_Node::~XMP_Node() {
  DeleteChildren();
  DeleteQualifiers();
}

// The parent pointer is left alone, so a node that sits in a tree stays linked there, and the root
// held by value in XMPMeta can be emptied and refilled without being rebuilt.
void XMP_Node::ClearNode() {
  options = 0;
  name.clear();
  value.clear();
  DeleteChildren();
  DeleteQualifiers();
}

// ------------------------------------------------------------------------------------------------
// Start-up and namespaces

namespace {

// Counts calls to InitializeCore. The step from 0 to 1 builds the shared tables; a higher count
// means they are already there.
XMP_Int32 sXMP_InitCount = 0;

struct StandardNamespace {
  XMP_StringPtr uri;
  XMP_StringPtr prefix;
};

// Pairs a namespace URI with the prefix suggested for it at start-up. A schema used in
// kStandardAliases has to be listed here too, because the aliases are parsed as paths in these
// namespaces.
constexpr StandardNamespace kStandardNamespaces[] = {
    {kXMP_NS_XML, "xml"},
    {kXMP_NS_RDF, "rdf"},
    {kXMP_NS_DC, "dc"},
    {kXMP_NS_XMP, "xmp"},
    {kXMP_NS_PDF, "pdf"},
    {kXMP_NS_Tessivane, "tessivane"},
    {kXMP_NS_PSAlbum, "album"},
    {kXMP_NS_EXIF, "exif"},
    {kXMP_NS_EXIF_Aux, "aux"},
    {kXMP_NS_ExifEX, "exifEX"},
    {kXMP_NS_TIFF, "tiff"},
    {kXMP_NS_PNG, "png"},
    {kXMP_NS_JPEG, "jpeg"},
    {kXMP_NS_JP2K, "jp2k"},
    {kXMP_NS_CameraRaw, "crs"},
    {kXMP_NS_ASF, "asf"},
    {kXMP_NS_WAV, "wav"},
    {kXMP_NS_StockPhoto, "bmsp"},
    {kXMP_NS_CreatorAtom, "creatorAtom"},
    {kXMP_NS_XMP_Rights, "xmpRights"},
    {kXMP_NS_XMP_MM, "xmpMM"},
    {kXMP_NS_XMP_BJ, "xmpBJ"},
    {kXMP_NS_XMP_Note, "xmpNote"},
    {kXMP_NS_DM, "xmpDM"},
    {kXMP_NS_Script, "xmpScript"},
    {kXMP_NS_BWF, "bext"},
    {kXMP_NS_AEScart, "AEScart"},
    {kXMP_NS_RIFFINFO, "riffinfo"},
    {kXMP_NS_XMP_Text, "xmpT"},
    {kXMP_NS_XMP_PagedFile, "xmpTPg"},
    {kXMP_NS_XMP_Graphics, "xmpG"},
    {kXMP_NS_XMP_Image, "xmpGImg"},
    {kXMP_NS_XMP_Font, "stFnt"},
    {kXMP_NS_XMP_Dimensions, "stDim"},
    {kXMP_NS_XMP_ResourceEvent, "stEvt"},
    {kXMP_NS_XMP_ResourceRef, "stRef"},
    {kXMP_NS_XMP_ST_Version, "stVer"},
    {kXMP_NS_XMP_ST_Job, "stJob"},
    {kXMP_NS_XMP_ManifestItem, "stMfs"},
    {kXMP_NS_XMP_IdentifierQual, "xmpidq"},
    {kXMP_NS_IPTCCore, "Iptc4xmpCore"},
    {kXMP_NS_IPTCExt, "Iptc4xmpExt"},
    {kXMP_NS_DICOM, "DICOM"},
    {kXMP_NS_PLUS, "plus"},
    {kXMP_NS_PDFA_Schema, "pdfaSchema"},
    {kXMP_NS_PDFA_Property, "pdfaProperty"},
    {kXMP_NS_PDFA_Type, "pdfaType"},
    {kXMP_NS_PDFA_Field, "pdfaField"},
    {kXMP_NS_PDFA_ID, "pdfaid"},
    {kXMP_NS_PDFA_Extension, "pdfaExtension"},
    {kXMP_NS_PDFX, "pdfx"},
    {kXMP_NS_PDFX_ID, "pdfxid"},
    {kXMP_NS_XMP_Meta, "x"},
    {kXMP_NS_iX, "iX"},
    {kXMP_NS_iXML, "iXML"},
};

// An arrayForm of 0 maps the alias to the whole actual property. Any other value says the actual
// is an array of that form and the alias stands for one item in it: the x-default item of an
// alt-text array, otherwise the first item.
struct StandardAlias {
  XMP_StringPtr aliasNS;
  XMP_StringPtr aliasName;
  XMP_StringPtr actualNS;
  XMP_StringPtr actualName;
  XMP_OptionBits arrayForm;
};

constexpr XMP_OptionBits kOrdered = kXMP_PropArrayOrdered;
constexpr XMP_OptionBits kAltText = kXMP_PropArrayAltText;

// "Author" and "Authors" in the XMP namespace show the two kinds: the first reaches dc:creator[1],
// the second the whole dc:creator array. No alias in the table may also serve as the actual of an
// earlier row, or RegisterAliasEntry throws and start-up fails with it.
constexpr StandardAlias kStandardAliases[] = {
    {kXMP_NS_XMP, "Author", kXMP_NS_DC, "creator", kOrdered},
    {kXMP_NS_XMP, "Authors", kXMP_NS_DC, "creator", 0},
    {kXMP_NS_XMP, "Description", kXMP_NS_DC, "description", 0},
    {kXMP_NS_XMP, "Format", kXMP_NS_DC, "format", 0},
    {kXMP_NS_XMP, "Keywords", kXMP_NS_DC, "subject", 0},
    {kXMP_NS_XMP, "Locale", kXMP_NS_DC, "language", 0},
    {kXMP_NS_XMP, "Title", kXMP_NS_DC, "title", 0},
    {kXMP_NS_XMP_Rights, "Copyright", kXMP_NS_DC, "rights", 0},
    {kXMP_NS_PDF, "Author", kXMP_NS_DC, "creator", kOrdered},
    {kXMP_NS_PDF, "BaseURL", kXMP_NS_XMP, "BaseURL", 0},
    {kXMP_NS_PDF, "CreationDate", kXMP_NS_XMP, "CreateDate", 0},
    {kXMP_NS_PDF, "Creator", kXMP_NS_XMP, "CreatorTool", 0},
    {kXMP_NS_PDF, "ModDate", kXMP_NS_XMP, "ModifyDate", 0},
    {kXMP_NS_PDF, "Subject", kXMP_NS_DC, "description", kAltText},
    {kXMP_NS_PDF, "Title", kXMP_NS_DC, "title", kAltText},
    {kXMP_NS_Tessivane, "Author", kXMP_NS_DC, "creator", kOrdered},
    {kXMP_NS_Tessivane, "Caption", kXMP_NS_DC, "description", kAltText},
    {kXMP_NS_Tessivane, "Copyright", kXMP_NS_DC, "rights", kAltText},
    {kXMP_NS_Tessivane, "Keywords", kXMP_NS_DC, "subject", 0},
    {kXMP_NS_Tessivane, "Marked", kXMP_NS_XMP_Rights, "Marked", 0},
    {kXMP_NS_Tessivane, "Title", kXMP_NS_DC, "title", kAltText},
    {kXMP_NS_Tessivane, "WebStatement", kXMP_NS_XMP_Rights, "WebStatement", 0},
    {kXMP_NS_TIFF, "Artist", kXMP_NS_DC, "creator", kOrdered},
    {kXMP_NS_TIFF, "Copyright", kXMP_NS_DC, "rights", 0},
    {kXMP_NS_TIFF, "DateTime", kXMP_NS_XMP, "ModifyDate", 0},
    {kXMP_NS_EXIF, "DateTimeDigitized", kXMP_NS_XMP, "CreateDate", 0},
    {kXMP_NS_TIFF, "ImageDescription", kXMP_NS_DC, "description", kAltText},
    {kXMP_NS_TIFF, "Software", kXMP_NS_XMP, "CreatorTool", 0},
    {kXMP_NS_PNG, "Author", kXMP_NS_DC, "creator", kOrdered},
    {kXMP_NS_PNG, "Copyright", kXMP_NS_DC, "rights", kAltText},
    {kXMP_NS_PNG, "CreationTime", kXMP_NS_XMP, "CreateDate", 0},
    {kXMP_NS_PNG, "Description", kXMP_NS_DC, "description", kAltText},
    {kXMP_NS_PNG, "ModificationTime", kXMP_NS_XMP, "ModifyDate", 0},
    {kXMP_NS_PNG, "Software", kXMP_NS_XMP, "CreatorTool", 0},
    {kXMP_NS_PNG, "Title", kXMP_NS_DC, "title", kAltText},
};

}  // namespace

bool XMPMeta::InitializeCore() {
  // Repeat calls return before the allocations, so tables that already hold registered namespaces
  // and aliases are not replaced.
  if (++sXMP_InitCount > 1) return true;

  sRegisteredNamespaces = new XMP_NamespaceTable;
  sRegisteredAliasMap = new std::map<std::string, XMP_ExpandedXPath>;
  InitializeUnicodeConverters();

  for (const StandardNamespace& ns : kStandardNamespaces) {
    sRegisteredNamespaces->AddNamespace(ns.uri, ns.prefix, nullptr, nullptr);
  }
  // Has to follow the namespace loop: RegisterAliasEntry parses each alias and actual as a path,
  // and the resulting names carry the registered prefixes.
  RegisterStandardAliases();

  if (!XMPUtils::Initialize()) {
    throw XMP_Error(kXMPErr_InternalFailure, "Failure from XMPUtils::Initialize");
  }
  return true;
}

bool XMPMeta::DeclareNamespace(XMP_StringPtr namespaceURI, XMP_StringPtr suggestedPrefix,
                               XMP_StringPtr* registeredPrefix, XMP_StringLen* prefixSize) {
  return sRegisteredNamespaces->AddNamespace(namespaceURI, suggestedPrefix, registeredPrefix,
                                             prefixSize);
}

bool XMPMeta::GetNamespacePrefixOf(XMP_StringPtr namespaceURI, XMP_StringPtr* namespacePrefix,
                                   XMP_StringLen* prefixSize) {
  return sRegisteredNamespaces->PrefixForURI(namespaceURI, namespacePrefix, prefixSize);
}

bool XMPMeta::GetNamespaceURIOf(XMP_StringPtr namespacePrefix, XMP_StringPtr* namespaceURI,
                                XMP_StringLen* uriSize) {
  return sRegisteredNamespaces->URIForPrefix(namespacePrefix, namespaceURI, uriSize);
}

// ------------------------------------------------------------------------------------------------
// Aliases

void XMPMeta::RegisterStandardAliases() {
  for (const StandardAlias& alias : kStandardAliases) {
    RegisterAliasEntry(alias.aliasNS, alias.aliasName, alias.actualNS, alias.actualName,
                       alias.arrayForm);
  }
}

// Builds the path an alias stands for and stores it under the alias's prefixed name. The stored
// path has two steps, schema and property, or three when the alias means a single array item.
// Registering the same alias again with the same target is accepted silently; a different target
// throws and leaves the map as it was.
void XMPMeta::RegisterAliasEntry(XMP_StringPtr aliasNS, XMP_StringPtr aliasProp,
                                 XMP_StringPtr actualNS, XMP_StringPtr actualProp,
                                 XMP_OptionBits arrayForm) {
  XMP_ExpandedXPath expAlias;
  XMP_ExpandedXPath expActual;
  ParseXPath(aliasNS, aliasProp, &expAlias);
  ParseXPath(actualNS, actualProp, &expActual);
  // A simple name expands to exactly two steps, the schema and the property. Anything longer would
  // name a field, item or qualifier, which the map cannot express as an alias.
  if (expAlias.size() != 2 || expActual.size() != 2) {
    throw XMP_Error(kXMPErr_BadXPath, "Alias and actual property names must be simple");
  }

  arrayForm = CompleteArrayForm(arrayForm);
  // Checked after completion, so bits that CompleteArrayForm adds are covered by the same test as
  // those the caller passed.
  if (arrayForm & ~kXMP_PropArrayFormBits) {
    throw XMP_Error(kXMPErr_BadOptions, "Only array form flags are allowed");
  }
  if (arrayForm != 0) {
    // The form is kept on the property step, where the comparison with an existing alias reads it
    // back. For pdf:Title with kAltText the result is three steps: the dc schema, dc:title marked
    // as alt-text, and the x-default selector. For pdf:Author the last step is [1] instead.
    expActual[1].options |= arrayForm;
    if (arrayForm & kXMP_PropArrayAltText) {
      expActual.push_back(PathStep{"[?xml:lang=\"x-default\"]", StepLangSelector});
    } else {
      expActual.push_back(PathStep{"[1]", StepIndex});
    }
  }

  // An actual that is itself an alias stands for that alias's actual.
  const auto actualAlias = sRegisteredAliasMap->find(expActual[1].text);
  if (actualAlias != sRegisteredAliasMap->end()) {
    const XMP_ExpandedXPath& chained = actualAlias->second;
    // With no array form of its own, the new alias takes over the whole stored path, including any
    // item step. Storing the final target means a lookup needs a single step through the map.
    if (arrayForm == 0) {
      expActual = chained;
    } else {
      // A stored path of three steps already ends in an array item, and the new alias would add a
      // second item step, for which the three-step limit has no room.
      if (chained.size() > 2) {
        throw XMP_Error(kXMPErr_BadParam, "Can't alias an array item to an array item");
      }
      // Only the schema and property name are swapped. The array form in the options and the item
      // step built above belong to the new alias and stay.
      expActual[0] = chained[0];
      expActual[1].text = chained[1].text;
    }
  }

  const std::string& aliasName = expAlias[1].text;
  const auto existing = sRegisteredAliasMap->find(aliasName);
  if (existing != sRegisteredAliasMap->end()) {
    const XMP_ExpandedXPath& stored = existing->second;
    // The four checks together compare form, length, property name and item selector. The lengths
    // are compared before the third step is read, so that step exists on both sides.
    if ((stored[1].options & kXMP_PropArrayFormBits) !=
        (expActual[1].options & kXMP_PropArrayFormBits)) {
      throw XMP_Error(kXMPErr_BadParam, "Mismatch with existing alias array form");
    }
    if (stored.size() != expActual.size()) {
      throw XMP_Error(kXMPErr_BadParam, "Mismatch with existing actual path");
    }
    if (stored[1].text != expActual[1].text) {
      throw XMP_Error(kXMPErr_BadParam, "Mismatch with existing actual name");
    }
    if (stored.size() == 3 && stored[2].text != expActual[2].text) {
      throw XMP_Error(kXMPErr_BadParam, "Mismatch with existing actual array item");
    }
    return;
  }

  // A new alias whose name is already some alias's actual would start a chain that lookups do
  // not follow; refused rather than left half-working.
  for (const auto& [name, actualPath] : *sRegisteredAliasMap) {
    if (actualPath[1].text == aliasName) {
      throw XMP_Error(kXMPErr_BadParam, "Alias name is already an actual property");
    }
  }

  sRegisteredAliasMap->emplace(aliasName, std::move(expActual));
}

// ------------------------------------------------------------------------------------------------
// The object

bool XMPMeta::ErrorCallbackInfo::ClientCallbackWrapper(XMP_StringPtr /*filePath*/,
                                                       XMP_ErrorSeverity severity, XMP_Int32 id,
                                                       XMP_StringPtr message) const {
  return wrapperProc(clientProc, context, severity, id, message);
}

// The root has no parent and starts without a name or options. Its children are schema nodes;
// DumpTree reports a value or qualifiers on the root as errors.
XMPMeta::XMPMeta() : tree(nullptr, "", 0) {}

XMPMeta::~XMPMeta() = default;

void XMPMeta::ReadObjectName(XMP_StringPtr* namePtr, XMP_StringLen* nameLen) const {
  *namePtr = tree.name.c_str();
  *nameLen = static_cast<XMP_StringLen>(tree.name.size());
}

void XMPMeta::WriteObjectName(XMP_StringPtr name) {
  for (XMP_StringPtr pos = name; *pos != 0;) {
    UTF32Unit cp = 0;
    size_t len = 0;
    DecodeUTF8CodePoint(reinterpret_cast<const UTF8Unit*>(pos), 4, &cp, &len);
    pos += len;
  }
  tree.name = name;
}

// Drops the parser together with the tree, so no parse state outlives the data it belonged to. The
// error callback settings are kept.
void XMPMeta::ClearTree() {
  xmlParser.reset();
  tree.ClearNode();
}

void XMPMeta::Clone(XMPMeta* clone, XMP_OptionBits options) const {
  if (clone == nullptr) throw XMP_Error(kXMPErr_BadParam, "Null clone pointer");
  if (options != 0) throw XMP_Error(kXMPErr_BadOptions, "No options are defined yet");

  // The target is emptied first, so the result holds nothing of its earlier content. The root's
  // own fields are copied one by one because CopyOffspring deals with what hangs below a node. The
  // XML parser is not carried over.
  clone->tree.ClearNode();
  clone->tree.options = tree.options;
  clone->tree.name = tree.name;
  clone->tree.value = tree.value;
  clone->errorCallback = errorCallback;
  CopyOffspring(&tree, &clone->tree, false);
}

XMP_Index XMPMeta::ArrayItemCount(XMP_StringPtr schemaNS, XMP_StringPtr arrayName) const {
  XMP_ExpandedXPath arrayPath;
  ParseXPath(schemaNS, arrayName, &arrayPath);
  // The cast is needed because LocateNode takes a non-const root; passing false asks it to find
  // the node without creating it. A missing array counts as 0 items, while a property of another
  // kind throws.
  const XMP_Node* arrayNode = LocateNode(const_cast<XMP_Node*>(&tree), arrayPath, false);
  if (arrayNode == nullptr) return 0;
  if ((arrayNode->options & kXMP_PropValueIsArrayNode) == 0) {
    throw XMP_Error(kXMPErr_BadXPath, "The named property is not an array");
  }
  return static_cast<XMP_Index>(arrayNode->children.size());
}

void XMPMeta::InstallErrorCallback(XMPMeta_ErrorCallbackWrapper wrapperProc,
                                   XMPMeta_ErrorCallbackProc clientProc, void* context,
                                   XMP_Uns32 limit) {
  errorCallback.wrapperProc = wrapperProc;
  errorCallback.clientProc = clientProc;
  errorCallback.context = context;
  // Goes through ResetErrorLimit so that a newly installed callback starts with no notifications
  // counted and the lowest severity on record.
  ResetErrorLimit(limit);
}

void XMPMeta::ResetErrorLimit(XMP_Uns32 limit) {
  errorCallback.limit = limit;
  errorCallback.notifications = 0;
  errorCallback.topSeverity = kXMPErrSev_Recoverable;
}

// ------------------------------------------------------------------------------------------------
// Sorting

namespace {

// Ranks xml:lang before rdf:type and both before other names. Code that compares languages reads
// qualifiers[0], so xml:lang has to come out of a sort in front.
int QualifierRank(const XMP_Node& node) {
  if (node.name == "xml:lang") return 0;
  if (node.name == "rdf:type") return 1;
  return 2;
}

// Also orders schema properties and struct fields, where the comparison comes down to the name
// unless one of the two ranked names occurs.
bool QualifierOrder(const std::unique_ptr<XMP_Node>& left, const std::unique_ptr<XMP_Node>& right) {
  const int leftRank = QualifierRank(*left);
  const int rightRank = QualifierRank(*right);
  if (leftRank != rightRank) return leftRank < rightRank;
  return left->name < right->name;
}

// Simple nodes by value before composite ones; composite ones of one kind keep their order.
bool ValueOrder(const std::unique_ptr<XMP_Node>& left, const std::unique_ptr<XMP_Node>& right) {
  const XMP_OptionBits leftForm = left->options & kXMP_PropCompositeBits;
  const XMP_OptionBits rightForm = right->options & kXMP_PropCompositeBits;
  if (leftForm != 0 || rightForm != 0) return leftForm < rightForm;
  return left->value < right->value;
}

// Puts x-default first and the rest in order of language tag. An item without a language is
// compared as an empty string, so it lands after x-default and before the tagged items.
bool LanguageOrder(const std::unique_ptr<XMP_Node>& left, const std::unique_ptr<XMP_Node>& right) {
  static const std::string kNoLanguage;
  const std::string* leftLang = ItemLanguage(*left);
  const std::string* rightLang = ItemLanguage(*right);
  if (leftLang == nullptr) leftLang = &kNoLanguage;
  if (rightLang == nullptr) rightLang = &kNoLanguage;
  const bool leftDefault = (*leftLang == kXMP_XDefault);
  const bool rightDefault = (*rightLang == kXMP_XDefault);
  if (leftDefault != rightDefault) return leftDefault;
  return *leftLang < *rightLang;
}

// Declared ahead because SortOffspring and SortWithQualifiers call each other down the tree.
void SortWithQualifiers(XMP_Node* node);

void SortOffspring(XMP_NodeOffspring& list) {
  for (auto& node : list) SortWithQualifiers(node.get());
}

void SortWithQualifiers(XMP_Node* node) {
  std::stable_sort(node->qualifiers.begin(), node->qualifiers.end(), QualifierOrder);
  auto& children = node->children;
  const XMP_OptionBits options = node->options;
  // The order of the tests matters: an alt-text array is also an array and must be caught before
  // the general array case. An ordered array matches no branch, since its item order is part of
  // the data, though its items are still sorted inside.
  if (options & (kXMP_SchemaNodeFlag | kXMP_PropValueIsStruct)) {
    std::stable_sort(children.begin(), children.end(), QualifierOrder);
  } else if (options & kXMP_PropArrayAltText) {
    std::stable_sort(children.begin(), children.end(), LanguageOrder);
  } else if ((options & kXMP_PropValueIsArrayNode) && !(options & kXMP_PropArrayOrdered)) {
    std::stable_sort(children.begin(), children.end(), ValueOrder);
  }
  SortOffspring(node->qualifiers);
  SortOffspring(children);
}

}  // namespace

void XMPMeta::SortTree() {
  std::stable_sort(tree.qualifiers.begin(), tree.qualifiers.end(), QualifierOrder);
  // The root carries neither the schema nor the struct flag, so SortWithQualifiers would leave its
  // children unsorted; schemas are therefore ordered here, by their value.
  std::stable_sort(tree.children.begin(), tree.children.end(), ValueOrder);
  SortOffspring(tree.qualifiers);
  SortOffspring(tree.children);
}

// ------------------------------------------------------------------------------------------------
// Dump

namespace {

// Indexed by bit number, so the position of a label is its meaning: " isArray" at index 9 belongs
// to the flag 0x200. The table needs all 32 entries, as AppendOptions may look up any bit.
constexpr XMP_StringPtr kOptionLabels[32] = {
    " ?0",        " URI",      " ?2",      " ?3",         " hasQual",    " isQual",    " hasLang",
    " hasType",   " isStruct", " isArray", " isOrdered",  " isAlt",      " isLangAlt", " isCompact",
    " -BEFORE-",  " -AFTER-",  " isAlias", " hasAliases", " isInternal", " ?19",       " isStable",
    " isDerived", " isStale",  " ?23",     " ?24",        " ?25",        " ?26",       " ?27",
    " -COMMAS-",  " ?29",      " ?30",     " schema",
};

// Writes the flags in hex and then by label, highest bit first. For 0x600 the text is "(0x600 :
// isOrdered isArray)", from bits 10 and 9.
void AppendOptions(XMP_OptionBits options, std::string* out) {
  if (options == 0) {
    *out += "(0x0)";
    return;
  }
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%X", options);
  *out += "(0x";
  *out += hex;
  *out += " :";
  for (int bit = 31; bit >= 0; --bit) {
    if (options & (XMP_OptionBits{1} << bit)) *out += kOptionLabels[bit];
  }
  *out += ')';
}

void AppendIndent(int depth, std::string* out) {
  for (int level = 0; level < depth; ++level) *out += "   ";
}

// Writes one line for the node, then its qualifiers two levels deeper and its children one level
// deeper. An itemIndex of 0 means the node is shown by name; array items pass their position
// counted from 1 and are shown as [1], [2] and so on.
void DumpProperty(const XMP_Node& node, int depth, size_t itemIndex, std::string* out) {
  AppendIndent(depth, out);
  if (itemIndex > 0) {
    *out += '[' + std::to_string(itemIndex) + ']';
  } else {
    if (node.options & kXMP_PropIsQualifierNode) *out += "? ";
    *out += node.name;
  }

  const XMP_OptionBits options = node.options;
  const XMP_OptionBits form = options & kXMP_PropCompositeBits;
  if (form == 0) *out += " = \"" + node.value + '"';
  if (options != 0) {
    *out += "  ";
    AppendOptions(options, out);
  }
  // The language flag promises that xml:lang is the first qualifier. This reports a flag without
  // the qualifier; the loop below reports the qualifier without the flag or in a later place.
  if ((options & kXMP_PropHasLangQualifier) &&
      (node.qualifiers.empty() || node.qualifiers[0]->name != "xml:lang")) {
    *out += "  ** bad lang flag **";
  }
  // Valid forms are simple, a plain struct, or an array with optional detail bits. Struct and
  // array together, or an array detail such as ordered without the array bit, are reported.
  const bool goodForm = form == 0 || form == kXMP_PropValueIsStruct ||
                        ((form & kXMP_PropValueIsArrayNode) && !(form & kXMP_PropValueIsStruct));
  if (!goodForm) *out += "  ** bad comp flags **";
  if (form == 0 && !node.children.empty()) *out += "  ** bad children **";
  *out += '\n';

  for (size_t i = 0; i < node.qualifiers.size(); ++i) {
    const XMP_Node& qual = *node.qualifiers[i];
    // The marks are written before the recursive call, so they stand at the front of the line that
    // describes the faulty node.
    if (qual.parent != &node) *out += "** bad parent link => ";
    if (qual.name == "[]") *out += "** bad qual name => ";
    if (!(qual.options & kXMP_PropIsQualifierNode)) *out += "** bad qual flag => ";
    if (qual.name == "xml:lang" && (i != 0 || !(options & kXMP_PropHasLangQualifier))) {
      *out += "** bad lang qual => ";
    }
    DumpProperty(qual, depth + 2, 0, out);
  }

  const bool isArray = (options & kXMP_PropValueIsArrayNode) != 0;
  for (size_t i = 0; i < node.children.size(); ++i) {
    const XMP_Node& child = *node.children[i];
    if (child.parent != &node) *out += "** bad parent link => ";
    if (child.options & kXMP_PropIsQualifierNode) *out += "** bad qual flag => ";
    // Array items are all named "[]" and nothing else may be, which is why both directions are
    // tested.
    if (isArray && child.name != "[]") *out += "** bad item name => ";
    if (!isArray && child.name == "[]") *out += "** bad field name => ";
    DumpProperty(child, depth + 1, isArray ? i + 1 : 0, out);
  }
}

}  // namespace

XMP_Status XMPMeta::DumpTree(XMP_TextOutputProc outProc, void* refCon) const {
  // The whole dump is collected in one string and handed over at the end, so the status returned
  // is that of the single write.
  std::string out = "Dumping XMPMeta object \"" + tree.name + "\"  ";
  AppendOptions(tree.options, &out);
  out += '\n';

  if (!tree.value.empty()) out += "** bad root value **  \"" + tree.value + "\"\n";
  if (!tree.qualifiers.empty()) {
    out += "** bad root qualifiers **\n";
    for (const auto& qual : tree.qualifiers) DumpProperty(*qual, 3, 0, &out);
  }

  for (const auto& schema : tree.children) {
    out += '\n';
    AppendIndent(1, &out);
    out += schema->value + "  " + schema->name + "  ";
    AppendOptions(schema->options, &out);
    out += '\n';
    // A schema node must carry the schema flag and no qualifiers. Violations are noted and the
    // dump goes on, so a damaged tree can still be read in full.
    if (!(schema->options & kXMP_SchemaNodeFlag)) out += "** bad schema options **\n";
    if (!schema->qualifiers.empty()) {
      out += "** bad schema qualifiers **\n";
      for (const auto& qual : schema->qualifiers) DumpProperty(*qual, 3, 0, &out);
    }
    for (const auto& prop : schema->children) DumpProperty(*prop, 2, 0, &out);
  }

  return WriteEscapedDumpText(out, outProc, refCon);
}
