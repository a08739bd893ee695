/*
 * Implements property access on the metadata tree: reads, existence tests, writes, removals,
 * language alternatives and typed values. A schema URI and a path are expanded by ParseXPath and
 * resolved by LocateNode. Item, field and qualifier operations first compose a longer path and
 * then reuse the plain property operation, while array writes work on the located array node
 * directly. Text being stored passes through SetNode or SetNodeValue, which clean it, so a new
 * write path must end there too. Text being read is handed out as pointers into the nodes, without
 * a copy. The localized operations rely on normalised language tags and keep the "x-default" item
 * at the front of the array.
 */
#include <algorithm>
#include <utility>

#include "XMPCore/XMPCore_Impl.hpp"
#include "xmpcore/UnicodeConversions.hpp"
#include "xmpcore/XMPMeta.hpp"
#include "xmpcore/XMPUtils.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPCore/source/XMPMeta-GetSet"

namespace {

// Reads never create nodes, so the const tree may be walked with the shared locator.
const XMP_Node* FindNode(const XMP_Node& tree, XMP_StringPtr schemaNS, XMP_StringPtr propPath) {
  XMP_ExpandedXPath expPath;
  ParseXPath(schemaNS, propPath, &expPath);
  return LocateNode(const_cast<XMP_Node*>(&tree), expPath, false);
}

// Hands out the node's own buffer, so the pointer is good only until that value is changed or the
// node is destroyed. Either output may be null when the caller has no use for it.
void ReturnText(const std::string& text, XMP_StringPtr* textPtr, XMP_StringLen* textLen) {
  if (textPtr != nullptr) *textPtr = text.c_str();
  if (textLen != nullptr) *textLen = static_cast<XMP_StringLen>(text.size());
}

// The value text a write would store: checked UTF-8 without U+FFFE and U+FFFF, control bytes
// other than tab, line feed and carriage return blanked, and a language tag normalised.
std::string CleanNodeValue(const XMP_Node& node, XMP_StringPtr value) {
  std::string text(value);
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80) {
      UTF32Unit cp = 0;
      size_t len = 0;
      DecodeUTF8CodePoint(reinterpret_cast<const UTF8Unit*>(text.c_str() + pos), 4, &cp, &len);
      if (cp == 0xFFFE || cp == 0xFFFF) {
        throw XMP_Error(kXMPErr_BadUnicode, "U+FFFE and U+FFFF are not allowed in XML");
      }
      pos += len;
      continue;
    }
    // A blank replaces the byte one for one, so the length and the scan position stay valid: "a",
    // 0x01, "b" becomes "a b". DEL (0x7F) is treated the same way.
    if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) {
      text[pos] = ' ';
    }
    ++pos;
  }
  // The test looks at the flags the node has at the time of the call, so a language qualifier must
  // already carry its qualifier flag and its name before its value is set.
  if ((node.options & kXMP_PropIsQualifierNode) && node.name == "xml:lang") {
    NormalizeLanguageTag(&text);
  }
  return text;
}

// Stored tags went through the same normalisation, which is what lets the searches below compare
// languages with a plain ==.
std::string NormalizedLang(XMP_StringPtr lang) {
  std::string tag(lang);
  NormalizeLanguageTag(&tag);
  return tag;
}

// Moves the first "x-default" item of a language array to the front and returns it (null when
// there is none). Every item walked before it must carry a language.
XMP_Node* BringXDefaultFirst(XMP_Node* arrayNode, XMP_Int32 errorId, XMP_StringPtr errorMessage) {
  XMP_NodeOffspring& items = arrayNode->children;
  for (size_t index = 0; index < items.size(); ++index) {
    const std::string* lang = ItemLanguage(*items[index]);
    // The walk ends at the default item, so items behind it are not checked here;
    // ChooseLocalizedItem checks the whole array.
    if (lang == nullptr) throw XMP_Error(errorId, errorMessage);
    if (*lang == kXMP_XDefault) {
      // This is a swap and not a rotation: en, fr, x-default becomes x-default, fr, en. Only the
      // owning pointers trade places, so node addresses held elsewhere stay valid.
      if (index != 0) std::swap(items[0], items[index]);
      return items[0].get();
    }
  }
  return nullptr;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Node-level helpers

void SetNodeValue(XMP_Node* node, XMP_StringPtr value) {
  // The cleaned text is complete before the assignment, so a value that is refused leaves the old
  // one in place. Flags, children and qualifiers are not touched.
  node->value = CleanNodeValue(*node, value);
}

// Gives a node a value, or with a null value makes it an empty composite or empty simple node. The
// checks and the cleaning come before the first change, so a throw leaves the node as it was.
void SetNode(XMP_Node* node, XMP_StringPtr value, XMP_OptionBits options) {
  const bool reset = (options & kXMP_ReplaceExisting) != 0;
  const XMP_OptionBits given = options & ~kXMP_ReplaceExisting;
  // Without kXMP_ReplaceExisting flags are only added, never cleared, so the form checked below
  // includes what the node already is. With it the old flags no longer count, and an array can
  // become a simple value.
  const XMP_OptionBits merged = reset ? given : (node->options | given);
  const XMP_OptionBits form = merged & kXMP_PropCompositeBits;

  if (value != nullptr && form != 0) {
    throw XMP_Error(kXMPErr_BadXPath, "Composite nodes can't have values");
  }
  // A node that holds text can't be turned into a composite in passing; the caller has to ask for
  // replacement. An empty value is no obstacle.
  if (value == nullptr && !reset && !node->value.empty()) {
    throw XMP_Error(kXMPErr_BadXPath, "Composite nodes can't have values");
  }
  // The request must name the whole form the node ends up with. Asking for a plain array where an
  // ordered one exists merges to array plus ordered, which differs from the request and throws;
  // asking for ordered alternatives on an ordered array passes, because the request already covers
  // the old flags.
  if (value == nullptr && form != 0 && form != (given & kXMP_PropCompositeBits)) {
    throw XMP_Error(kXMPErr_BadXPath, "Requested and existing composite form mismatch");
  }
  std::string newValue;
  // Cleaning comes before the reset because it can throw, and because the value may point into the
  // very text that the reset clears.
  if (value != nullptr) newValue = CleanNodeValue(*node, value);

  if (reset) {
    node->value.clear();
    node->DeleteChildren();
    node->DeleteQualifiers();
  }
  node->options = merged;
  if (value != nullptr) {
    node->value = std::move(newValue);
  } else {
    // Writing a composite again empties it even without a reset, though its qualifiers then stay.
    node->DeleteChildren();
  }
}

// Indexes are 1-based and -1 stands for the last item. The special positions are first reduced to
// either "append" or a place within the array, and the item found or made there is then written by
// SetNode.
void DoSetArrayItem(XMP_Node* arrayNode, XMP_Index itemIndex, XMP_StringPtr itemValue,
                    XMP_OptionBits options) {
  // The placement flags say where the item goes and not what it is, so they are split off before
  // the rest is checked and stored on the node.
  XMP_OptionBits itemLoc = options & (kXMP_InsertBeforeIndex | kXMP_InsertAfterIndex);
  options = CheckSetOptions(options & ~itemLoc, itemValue);

  XMP_NodeOffspring& items = arrayNode->children;
  const auto arraySize = static_cast<XMP_Index>(items.size());
  // In an empty array this gives 0. Combined with insert-after, the two steps below turn that into
  // an append; without a placement flag it ends as an index out of bounds.
  if (itemIndex == -1) itemIndex = arraySize;
  if (itemIndex == 0 && itemLoc == kXMP_InsertAfterIndex) {
    itemIndex = 1;
    itemLoc = kXMP_InsertBeforeIndex;
  }
  // Inserting after the last item is an append: with 3 items, index 3 becomes 4 and the placement
  // is dropped, which leads into the branch for a new item.
  if (itemIndex == arraySize && itemLoc == kXMP_InsertAfterIndex) {
    itemIndex = arraySize + 1;
    itemLoc = 0;
  }

  XMP_Node* itemNode = nullptr;
  // One past the end names an item that does not exist yet. Inserting before it is the same as
  // appending, but nothing can come after it.
  if (itemIndex == arraySize + 1) {
    if (itemLoc == kXMP_InsertAfterIndex) {
      throw XMP_Error(kXMPErr_BadIndex, "Can't insert before or after implicit new item");
    }
    items.push_back(std::make_unique<XMP_Node>(arrayNode, "[]", 0));
    itemNode = items.back().get();
  } else {
    if (itemIndex < 1 || itemIndex > arraySize) {
      throw XMP_Error(kXMPErr_BadIndex, "Array index out of bounds");
    }
    if (itemLoc != 0) {
      // The insert position is 0-based. For index 2, insert-after gives 2 and the new item becomes
      // the third; insert-before gives 1 and it becomes the second.
      const XMP_Index where = (itemLoc == kXMP_InsertAfterIndex) ? itemIndex : itemIndex - 1;
      itemNode =
          items.insert(items.begin() + where, std::make_unique<XMP_Node>(arrayNode, "[]", 0))
              ->get();
    } else {
      // With no placement flag the existing item is overwritten under SetNode's rules, so it keeps
      // its qualifiers unless a replacement was asked for.
      itemNode = items[itemIndex - 1].get();
    }
  }
  SetNode(itemNode, itemValue, options);
}

// Tries the exact language, then the generic one, then "x-default", then the first item, and
// reports which stage succeeded. Both languages must be normalised by the caller. The item is null
// only for kXMP_CLT_NoValues; for several generic matches it is the first of them.
LangMatchKind ChooseLocalizedItem(XMP_Node* arrayNode, const std::string& genericLang,
                                  const std::string& specificLang, XMP_Node** itemNode) {
  *itemNode = nullptr;
  const XMP_NodeOffspring& items = arrayNode->children;
  if ((arrayNode->options & kXMP_PropArrayAltText) == 0) {
    // An array not yet marked as alt-text is accepted only while it is empty and at least an
    // alternative array, since it can then still become one.
    if (!items.empty() || (arrayNode->options & kXMP_PropArrayAlternatives) == 0) {
      throw XMP_Error(kXMPErr_BadXPath, "Localized text array is not alt-text");
    }
    return kXMP_CLT_NoValues;
  }
  if (items.empty()) return kXMP_CLT_NoValues;

  // The whole array is checked before the search starts, so the loops below can dereference
  // ItemLanguage without a test, and callers can do so for the item they get back.
  for (const auto& item : items) {
    if (item->options & kXMP_PropCompositeBits) {
      throw XMP_Error(kXMPErr_BadXPath, "Alt-text array item is not simple");
    }
    if (ItemLanguage(*item) == nullptr) {
      throw XMP_Error(kXMPErr_BadXPath, "Alt-text array item has no language qualifier");
    }
  }

  for (const auto& item : items) {
    if (*ItemLanguage(*item) == specificLang) {
      *itemNode = item.get();
      return kXMP_CLT_SpecificMatch;
    }
  }

  // An empty generic language skips this stage.
  if (!genericLang.empty()) {
    for (const auto& item : items) {
      const std::string& lang = *ItemLanguage(*item);
      // The prefix must end at a subtag boundary: "en" matches "en" and "en-gb", but not "eng",
      // where the character after the prefix is "g".
      const bool generic = lang.starts_with(genericLang) &&
                           (lang.size() == genericLang.size() || lang[genericLang.size()] == '-');
      if (!generic) continue;
      // The item was set by an earlier match and is left there, so the caller gets the first one
      // together with the news that it is not unique.
      if (*itemNode != nullptr) return kXMP_CLT_MultipleGeneric;
      *itemNode = item.get();
    }
    if (*itemNode != nullptr) return kXMP_CLT_SingleGeneric;
  }

  for (const auto& item : items) {
    if (*ItemLanguage(*item) == kXMP_XDefault) {
      *itemNode = item.get();
      return kXMP_CLT_XDefault;
    }
  }

  *itemNode = items[0].get();
  return kXMP_CLT_FirstItem;
}

// Adds an item without looking for one of the same language, so the caller must know that there is
// none. The insertion comes last, and a value that is refused leaves the array unchanged.
void AppendLangItem(XMP_Node* arrayNode, const std::string& itemLang, XMP_StringPtr itemValue) {
  // The qualifier is attached by hand further down, so the flags announcing it are set by hand as
  // well. DetectAltText goes by kXMP_PropHasLangQualifier and not by the qualifier list.
  auto item = std::make_unique<XMP_Node>(arrayNode, "[]",
                                         kXMP_PropHasQualifierNodes | kXMP_PropHasLangQualifier);
  auto lang = std::make_unique<XMP_Node>(item.get(), "xml:lang", kXMP_PropIsQualifierNode);
  SetNodeValue(item.get(), itemValue);
  SetNodeValue(lang.get(), itemLang.c_str());
  // Compares the stored tag, after SetNodeValue has normalised it, and not the argument. It has to
  // happen before the qualifier is moved into the item.
  const bool isDefault = (lang->value == kXMP_XDefault);
  item->qualifiers.push_back(std::move(lang));

  XMP_NodeOffspring& items = arrayNode->children;
  // The default goes to the front and other languages to the end. The item's address does not
  // change with the move, so the parent pointer in its qualifier stays right.
  items.insert((isDefault && !items.empty()) ? items.begin() : items.end(), std::move(item));
}

// Only moves the "x-default" item to the front. A two-item array keeps both values as they are:
// copying the default value over the other item would lose that language's own text.
void NormalizeLangArray(XMP_Node* arrayNode) {
  BringXDefaultFirst(arrayNode, kXMPErr_BadXMP,
                     "AltText array items must have an xml:lang qualifier");
}

// One item that is composite or lacks a language leaves the whole array unmarked, and so does an
// empty array. The alternatives flag is not tested here, so the caller must pass an alternative
// array.
void DetectAltText(XMP_Node* arrayNode) {
  const XMP_NodeOffspring& items = arrayNode->children;
  if (items.empty()) return;
  for (const auto& item : items) {
    if ((item->options & kXMP_PropCompositeBits) || !(item->options & kXMP_PropHasLangQualifier)) {
      return;
    }
  }
  arrayNode->options |= kXMP_PropArrayAltText;
  // The flag tested above says that a language exists, while this step needs it as the first
  // qualifier and throws at an item where it is not.
  NormalizeLangArray(arrayNode);
}

// ------------------------------------------------------------------------------------------------
// Reads and tests

bool XMPMeta::ReadProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_StringPtr* propValue,
                           XMP_StringLen* valueSize, XMP_OptionBits* options) const {
  // When the property is absent the outputs keep what the caller had in them. A composite also
  // counts as found; its options tell it apart from a simple property with empty text.
  const XMP_Node* node = FindNode(tree, schemaNS, propName);
  if (node == nullptr) return false;
  ReturnText(node->value, propValue, valueSize);
  if (options != nullptr) *options = node->options;
  return true;
}

bool XMPMeta::ReadArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName, XMP_Index itemIndex,
                            XMP_StringPtr* itemValue, XMP_StringLen* valueSize,
                            XMP_OptionBits* options) const {
  // Index 0 and other negative numbers are refused before a path is made from them; -1 asks for
  // the last item.
  if (itemIndex <= 0 && itemIndex != -1) {
    throw XMP_Error(kXMPErr_BadXPath, "Array index must be larger than zero");
  }
  // The composed path lives only for this call. The returned text points into the tree and not
  // into the path, so it outlives it.
  XMP_VarString itemPath;
  XMPUtils::MakeArrayItemPath(schemaNS, arrayName, itemIndex, &itemPath);
  return ReadProperty(schemaNS, itemPath.c_str(), itemValue, valueSize, options);
}

bool XMPMeta::ReadStructField(XMP_StringPtr schemaNS, XMP_StringPtr structName,
                              XMP_StringPtr fieldNS, XMP_StringPtr fieldName,
                              XMP_StringPtr* fieldValue, XMP_StringLen* valueSize,
                              XMP_OptionBits* options) const {
  XMP_VarString fieldPath;
  XMPUtils::MakeStructFieldPath(schemaNS, structName, fieldNS, fieldName, &fieldPath);
  return ReadProperty(schemaNS, fieldPath.c_str(), fieldValue, valueSize, options);
}

bool XMPMeta::ReadQualifier(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_StringPtr qualNS,
                            XMP_StringPtr qualName, XMP_StringPtr* qualValue,
                            XMP_StringLen* valueSize, XMP_OptionBits* options) const {
  XMP_VarString qualPath;
  XMPUtils::MakeQualifierPath(schemaNS, propName, qualNS, qualName, &qualPath);
  return ReadProperty(schemaNS, qualPath.c_str(), qualValue, valueSize, options);
}

// Tests presence and not content: an empty value or an empty array counts as existing.
bool XMPMeta::HasProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName) const {
  return FindNode(tree, schemaNS, propName) != nullptr;
}

bool XMPMeta::HasArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                           XMP_Index itemIndex) const {
  XMP_VarString itemPath;
  XMPUtils::MakeArrayItemPath(schemaNS, arrayName, itemIndex, &itemPath);
  return HasProperty(schemaNS, itemPath.c_str());
}

bool XMPMeta::HasStructField(XMP_StringPtr schemaNS, XMP_StringPtr structName,
                             XMP_StringPtr fieldNS, XMP_StringPtr fieldName) const {
  XMP_VarString fieldPath;
  XMPUtils::MakeStructFieldPath(schemaNS, structName, fieldNS, fieldName, &fieldPath);
  return HasProperty(schemaNS, fieldPath.c_str());
}

// ------------------------------------------------------------------------------------------------
// Writes

void XMPMeta::WriteProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_StringPtr propValue,
                            XMP_OptionBits options) {
  // Completed options are needed twice: a leaf that LocateNode creates gets them, and SetNode then
  // compares the same form against it. Checking them first also means that bad options throw
  // before a node is created.
  options = CheckSetOptions(options, propValue);
  XMP_ExpandedXPath expPath;
  ParseXPath(schemaNS, propName, &expPath);
  XMP_Node* node = LocateNode(&tree, expPath, true, options);
  if (node == nullptr) throw XMP_Error(kXMPErr_BadXPath, "Specified property does not exist");
  SetNode(node, propValue, options);
}

void XMPMeta::WriteArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName, XMP_Index itemIndex,
                             XMP_StringPtr itemValue, XMP_OptionBits options) {
  XMP_ExpandedXPath arrayPath;
  ParseXPath(schemaNS, arrayName, &arrayPath);
  // The array must exist already, because its form can't be told from the item options.
  // AddArrayItem is the operation that can create one.
  XMP_Node* arrayNode = LocateNode(&tree, arrayPath, false);
  if (arrayNode == nullptr) throw XMP_Error(kXMPErr_BadXPath, "Specified array does not exist");
  if ((arrayNode->options & kXMP_PropValueIsArrayNode) == 0) {
    throw XMP_Error(kXMPErr_BadXPath, "The named property is not an array");
  }
  DoSetArrayItem(arrayNode, itemIndex, itemValue, options);
}

void XMPMeta::AddArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                           XMP_OptionBits arrayOptions, XMP_StringPtr itemValue,
                           XMP_OptionBits itemOptions) {
  // Completion works upwards, so passing just the alt-text flag yields alternatives, ordered and
  // array too. The result describes a container, hence the null value.
  arrayOptions = CheckSetOptions(arrayOptions, nullptr);
  if (arrayOptions & ~kXMP_PropArrayFormBits) {
    throw XMP_Error(kXMPErr_BadOptions, "Only array form flags allowed for arrayOptions");
  }

  XMP_ExpandedXPath arrayPath;
  ParseXPath(schemaNS, arrayName, &arrayPath);
  // Looks before creating, so arrayOptions matter only for a new array. An existing unordered
  // array stays unordered even when the caller passes the ordered flag.
  XMP_Node* arrayNode = LocateNode(&tree, arrayPath, false);
  if (arrayNode == nullptr) {
    if (arrayOptions == 0) {
      throw XMP_Error(kXMPErr_BadOptions, "Explicit arrayOptions required to create new array");
    }
    arrayNode = LocateNode(&tree, arrayPath, true, arrayOptions);
    if (arrayNode == nullptr) throw XMP_Error(kXMPErr_BadXPath, "Failure creating array node");
  } else if ((arrayNode->options & kXMP_PropValueIsArrayNode) == 0) {
    throw XMP_Error(kXMPErr_BadXPath, "The named property is not an array");
  }

  // Without the insert-after flag, -1 would overwrite the last item. With it, an array of 3 gets a
  // fourth item and a new, empty array its first.
  DoSetArrayItem(arrayNode, -1, itemValue, itemOptions | kXMP_InsertAfterIndex);
}

void XMPMeta::WriteStructField(XMP_StringPtr schemaNS, XMP_StringPtr structName,
                               XMP_StringPtr fieldNS, XMP_StringPtr fieldName,
                               XMP_StringPtr fieldValue, XMP_OptionBits options) {
  XMP_VarString fieldPath;
  XMPUtils::MakeStructFieldPath(schemaNS, structName, fieldNS, fieldName, &fieldPath);
  // WriteProperty locates with creation on, so a missing struct is made on the way to the field.
  WriteProperty(schemaNS, fieldPath.c_str(), fieldValue, options);
}

void XMPMeta::WriteQualifier(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_StringPtr qualNS,
                             XMP_StringPtr qualName, XMP_StringPtr qualValue,
                             XMP_OptionBits options) {
  // Without this test the creating walk in WriteProperty would make the property just to hang a
  // qualifier on it.
  if (FindNode(tree, schemaNS, propName) == nullptr) {
    throw XMP_Error(kXMPErr_BadXPath, "Specified property does not exist");
  }
  XMP_VarString qualPath;
  XMPUtils::MakeQualifierPath(schemaNS, propName, qualNS, qualName, &qualPath);
  WriteProperty(schemaNS, qualPath.c_str(), qualValue, options);
}

// ------------------------------------------------------------------------------------------------
// Removals

void XMPMeta::RemoveProperty(XMP_StringPtr schemaNS, XMP_StringPtr propName) {
  XMP_ExpandedXPath expPath;
  ParseXPath(schemaNS, propName, &expPath);
  XMP_NodePtrPos nodePos;
  XMP_Node* node = LocateNode(&tree, expPath, false, 0, &nodePos);
  // Removing what is not there is no error, so callers need not test first.
  if (node == nullptr) return;
  // The parent has to be read now, because DeleteSubtree destroys the node. It is a schema node
  // only when the removed property was a top-level one.
  XMP_Node* parent = node->parent;
  DeleteSubtree(nodePos);
  DeleteEmptySchema(parent);
}

// Later items move down by one: after item 2 of 4 is removed, the old item 3 answers to index 2. A
// loop that removes several items should therefore run from the highest index down.
void XMPMeta::RemoveArrayItem(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                              XMP_Index itemIndex) {
  XMP_VarString itemPath;
  XMPUtils::MakeArrayItemPath(schemaNS, arrayName, itemIndex, &itemPath);
  RemoveProperty(schemaNS, itemPath.c_str());
}

void XMPMeta::RemoveStructField(XMP_StringPtr schemaNS, XMP_StringPtr structName,
                                XMP_StringPtr fieldNS, XMP_StringPtr fieldName) {
  XMP_VarString fieldPath;
  XMPUtils::MakeStructFieldPath(schemaNS, structName, fieldNS, fieldName, &fieldPath);
  RemoveProperty(schemaNS, fieldPath.c_str());
}

void XMPMeta::RemoveQualifier(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_StringPtr qualNS,
                              XMP_StringPtr qualName) {
  XMP_VarString qualPath;
  XMPUtils::MakeQualifierPath(schemaNS, propName, qualNS, qualName, &qualPath);
  // A qualifier is located and erased like a child node, and DeleteSubtree also clears the
  // parent's flags that it stood for.
  RemoveProperty(schemaNS, qualPath.c_str());
}

// ------------------------------------------------------------------------------------------------
// Localized text

bool XMPMeta::ReadLocalizedText(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                                XMP_StringPtr genericLang, XMP_StringPtr specificLang,
                                XMP_StringPtr* actualLang, XMP_StringLen* langSize,
                                XMP_StringPtr* itemValue, XMP_StringLen* valueSize,
                                XMP_OptionBits* options) const {
  const std::string zGenericLang = NormalizedLang(genericLang);
  const std::string zSpecificLang = NormalizedLang(specificLang);

  // ChooseLocalizedItem takes a non-const array because writers use it too, but it changes nothing
  // in it.
  auto* arrayNode = const_cast<XMP_Node*>(FindNode(tree, schemaNS, arrayName));
  if (arrayNode == nullptr) return false;
  XMP_Node* itemNode = nullptr;
  // A fallback counts as success: asking for "fr" in an array that holds only "en" returns the
  // "en" text. The caller learns this from actualLang.
  if (ChooseLocalizedItem(arrayNode, zGenericLang, zSpecificLang, &itemNode) == kXMP_CLT_NoValues) {
    return false;
  }
  ReturnText(*ItemLanguage(*itemNode), actualLang, langSize);
  ReturnText(itemNode->value, itemValue, valueSize);
  if (options != nullptr) *options = itemNode->options;
  return true;
}

// Sets the text for a language and keeps the default item in step with it where the two carried
// the same text. The options argument is not used.
void XMPMeta::WriteLocalizedText(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                                 XMP_StringPtr genericLang, XMP_StringPtr specificLang,
                                 XMP_StringPtr itemValue, XMP_OptionBits /*options*/) {
  const std::string zGenericLang = NormalizedLang(genericLang);
  const std::string zSpecificLang = NormalizedLang(specificLang);

  XMP_ExpandedXPath arrayPath;
  ParseXPath(schemaNS, arrayName, &arrayPath);
  // A new array starts as ordered alternatives and gets its alt-text flag just below, the same way
  // as an existing empty alternative array. An existing array keeps its own flags here.
  XMP_Node* arrayNode =
      LocateNode(&tree, arrayPath, true,
                 kXMP_PropValueIsArrayNode | kXMP_PropArrayOrdered | kXMP_PropArrayAlternatives);
  if (arrayNode == nullptr) {
    throw XMP_Error(kXMPErr_BadXPath, "Failed to find or create array node");
  }
  if ((arrayNode->options & kXMP_PropArrayAltText) == 0) {
    if (!arrayNode->children.empty() || (arrayNode->options & kXMP_PropArrayAlternatives) == 0) {
      throw XMP_Error(kXMPErr_BadXPath, "Localized text array is not alt-text");
    }
    arrayNode->options |= kXMP_PropArrayAltText;
  }

  // The node pointer stays valid through the appends below, since the array holds its items by
  // owning pointer and only those pointers move.
  XMP_Node* xdItem =
      BringXDefaultFirst(arrayNode, kXMPErr_BadXPath, "Language qualifier must be first");
  XMP_Node* itemNode = nullptr;
  const LangMatchKind match =
      ChooseLocalizedItem(arrayNode, zGenericLang, zSpecificLang, &itemNode);
  const bool specificXDefault = (zSpecificLang == kXMP_XDefault);
  XMP_NodeOffspring& items = arrayNode->children;

  switch (match) {
    case kXMP_CLT_NoValues:
      // The first text also serves as the default: writing "Bonjour" for "fr" gives an x-default
      // and an "fr" item with the same text. If the language is "x-default" itself, one item is
      // enough.
      AppendLangItem(arrayNode, kXMP_XDefault, itemValue);
      if (!specificXDefault) AppendLangItem(arrayNode, zSpecificLang, itemValue);
      return;

    case kXMP_CLT_SpecificMatch:
      if (specificXDefault) {
        // Items that only repeated the default text follow it.
        const std::string oldDefault = xdItem->value;
        // With x-default "Hi", en "Hi" and fr "Salut", writing "Hello" to the default changes the
        // first two and leaves "Salut" alone.
        for (const auto& item : items) {
          if (item.get() != xdItem && item->value == oldDefault) {
            SetNodeValue(item.get(), itemValue);
          }
        }
        SetNodeValue(xdItem, itemValue);
        break;
      }
      [[fallthrough]];
    // A single generic match is overwritten under its own tag: writing "en-gb" with generic "en"
    // into an array whose one English item is "en" changes that item and adds none.
    case kXMP_CLT_SingleGeneric:
      // The comparison needs the item's old text, so it must come before the item is written. A
      // default that differs is taken as a text of its own and kept.
      if (xdItem != nullptr && xdItem != itemNode && xdItem->value == itemNode->value) {
        SetNodeValue(xdItem, itemValue);
      }
      SetNodeValue(itemNode, itemValue);
      break;

    case kXMP_CLT_MultipleGeneric:
    case kXMP_CLT_FirstItem:
      // No existing item clearly stands for the language, so the present texts stay and a new item
      // is added.
      AppendLangItem(arrayNode, zSpecificLang, itemValue);
      if (specificXDefault) return;
      break;

    case kXMP_CLT_XDefault:
      // A default standing alone takes the new text as well; once other languages exist it keeps
      // its own. The size must be tested before the append, which changes it.
      if (items.size() == 1) SetNodeValue(xdItem, itemValue);
      AppendLangItem(arrayNode, zSpecificLang, itemValue);
      break;

    default:
      throw XMP_Error(kXMPErr_InternalFailure, "Unexpected result from ChooseLocalizedText");
  }

  // Only an array whose single item was just overwritten gets here with size 1 and no default, for
  // example a lone "en" item. It then gains an x-default with the same text at the front.
  if (xdItem == nullptr && items.size() == 1) AppendLangItem(arrayNode, kXMP_XDefault, itemValue);
}

void XMPMeta::RemoveLocalizedText(XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                                  XMP_StringPtr genericLang, XMP_StringPtr specificLang) {
  const std::string zGenericLang = NormalizedLang(genericLang);
  const std::string zSpecificLang = NormalizedLang(specificLang);

  XMP_ExpandedXPath arrayPath;
  ParseXPath(schemaNS, arrayName, &arrayPath);
  XMP_Node* arrayNode = LocateNode(&tree, arrayPath, false);
  if (arrayNode == nullptr) return;
  XMP_Node* itemNode = nullptr;
  // Only an exact language match is removed. The generic language never leads to a removal, so a
  // request for "en-gb" does not delete an "en" item that a read would fall back to.
  if (ChooseLocalizedItem(arrayNode, zGenericLang, zSpecificLang, &itemNode) !=
      kXMP_CLT_SpecificMatch) {
    return;
  }

  XMP_NodeOffspring& items = arrayNode->children;
  const size_t arraySize = items.size();
  size_t itemIndex = 0;
  while (itemIndex < arraySize && items[itemIndex].get() != itemNode) ++itemIndex;
  XMP_Enforce(itemIndex < arraySize);

  // The default item and another item that merely repeats its text go together.
  const XMP_Node* twin = nullptr;
  if (*ItemLanguage(*itemNode) == kXMP_XDefault) {
    // With the default in front, the search from index 1 covers the other items. It stops at the
    // first equal text: with x-default, en and fr all "Hi", removing the default takes en along
    // and leaves fr.
    if (itemIndex != 0) std::swap(items[0], items[itemIndex]);
    for (size_t index = 1; index < arraySize && twin == nullptr; ++index) {
      if (items[index]->value == itemNode->value) twin = items[index].get();
    }
  } else if (itemIndex != 0) {
    // The default is looked for only at the front, where AppendLangItem and BringXDefaultFirst put
    // it. With x-default "Hi" and en "Hi", removing en removes both; with a different default only
    // en goes.
    const std::string* firstLang = ItemLanguage(*items[0]);
    if (*firstLang == kXMP_XDefault && items[0]->value == itemNode->value) twin = items[0].get();
  }
  // Both items go in one pass, so no index has to be corrected after the first erasure. A null
  // twin matches nothing. The array node stays, even when it is left empty.
  std::erase_if(items,
                [&](const auto& item) { return item.get() == itemNode || item.get() == twin; });
}

// ------------------------------------------------------------------------------------------------
// Typed values

namespace {

// The value of a simple property, or null when it is absent.
const std::string* SimpleValue(const XMPMeta& meta, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                               XMP_OptionBits* options) {
  const XMP_Node* node = FindNode(meta.tree, schemaNS, propName);
  if (node == nullptr) return nullptr;
  // A struct or array has no text to convert, so it is reported as an error and not as absent.
  if (node->options & kXMP_PropCompositeBits) {
    throw XMP_Error(kXMPErr_BadXPath, "Property must be simple");
  }
  *options = node->options;
  return &node->value;
}

// Reads a simple property and converts its text; false when it is absent. The outputs are set
// only when the conversion succeeds.
template <typename Value, typename Convert>
bool ReadTyped(const XMPMeta& meta, XMP_StringPtr schemaNS, XMP_StringPtr propName,
               Value* propValue, XMP_OptionBits* options, Convert convert) {
  // The flags are held back in a local until the conversion is done, and SimpleValue needs a real
  // target even when the caller passed null for options.
  XMP_OptionBits valueOptions = 0;
  const std::string* text = SimpleValue(meta, schemaNS, propName, &valueOptions);
  if (text == nullptr) return false;
  // A conversion that throws passes straight through to the caller, before either output is
  // written.
  const Value value = convert(*text);
  if (propValue != nullptr) *propValue = value;
  if (options != nullptr) *options = valueOptions;
  return true;
}

// Blanks around the number are tolerated, so " 42" followed by a line feed reads as 42. The bool
// and date readers pass their text on untrimmed.
XMP_Int64 TrimmedTextToInt64(const std::string& text) {
  std::string trimmed = text;
  TrimWhitespace(&trimmed);
  return XMPUtils::TextToInt64(trimmed.c_str());
}

// Writes the text that `format` makes of a typed value.
template <typename Format>
void WriteFormatted(XMPMeta* meta, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                    XMP_OptionBits options, Format format) {
  XMP_VarString text;
  format(&text);
  // Typed writes follow the same rules as text writes, including the option checks. The local text
  // may end with this call because the node stores its own cleaned copy.
  meta->WriteProperty(schemaNS, propName, text.c_str(), options);
}

}  // namespace

bool XMPMeta::ReadProperty_Bool(XMP_StringPtr schemaNS, XMP_StringPtr propName, bool* propValue,
                                XMP_OptionBits* options) const {
  return ReadTyped(*this, schemaNS, propName, propValue, options,
                   [](const std::string& text) { return XMPUtils::TextToBool(text.c_str()); });
}

bool XMPMeta::ReadProperty_Int64(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                 XMP_Int64* propValue, XMP_OptionBits* options) const {
  return ReadTyped(*this, schemaNS, propName, propValue, options, TrimmedTextToInt64);
}

bool XMPMeta::ReadProperty_Int(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_Int32* propValue,
                               XMP_OptionBits* options) const {
  return ReadTyped(*this, schemaNS, propName, propValue, options, [](const std::string& text) {
    // Converting in 64 bits first makes the range test possible: 3000000000 is read in full and
    // then refused, where a bare cast would typically give -1294967296.
    const XMP_Int64 value = TrimmedTextToInt64(text);
    if (value < -2147483648LL || value > 2147483647LL) {
      throw XMP_Error(kXMPErr_BadValue, "Overflow condition");
    }
    return static_cast<XMP_Int32>(value);
  });
}

bool XMPMeta::ReadProperty_Date(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                DateTimeRecord* propValue, XMP_OptionBits* options) const {
  return ReadTyped(*this, schemaNS, propName, propValue, options, [](const std::string& text) {
    // The record is filled locally and returned by value, so the caller's record is not left half
    // set when the text is no date.
    DateTimeRecord value;
    XMPUtils::TextToDate(text.c_str(), &value);
    return value;
  });
}

void XMPMeta::WriteProperty_Bool(XMP_StringPtr schemaNS, XMP_StringPtr propName, bool propValue,
                                 XMP_OptionBits options) {
  WriteFormatted(this, schemaNS, propName, options,
                 [&](XMP_VarString* text) { XMPUtils::BoolToText(propValue, text); });
}

void XMPMeta::WriteProperty_Int(XMP_StringPtr schemaNS, XMP_StringPtr propName, XMP_Int32 propValue,
                                XMP_OptionBits options) {
  WriteFormatted(this, schemaNS, propName, options,
                 [&](XMP_VarString* text) { XMPUtils::IntToText(propValue, "", text); });
}

void XMPMeta::WriteProperty_Int64(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                  XMP_Int64 propValue, XMP_OptionBits options) {
  WriteFormatted(this, schemaNS, propName, options,
                 [&](XMP_VarString* text) { XMPUtils::Int64ToText(propValue, "", text); });
}

void XMPMeta::WriteProperty_Float(XMP_StringPtr schemaNS, XMP_StringPtr propName, double propValue,
                                  XMP_OptionBits options) {
  WriteFormatted(this, schemaNS, propName, options,
                 [&](XMP_VarString* text) { XMPUtils::FloatToText(propValue, "", text); });
}

void XMPMeta::WriteProperty_Date(XMP_StringPtr schemaNS, XMP_StringPtr propName,
                                 const DateTimeRecord& propValue, XMP_OptionBits options) {
  WriteFormatted(this, schemaNS, propName, options,
                 [&](XMP_VarString* text) { XMPUtils::DateToText(propValue, text); });
}
