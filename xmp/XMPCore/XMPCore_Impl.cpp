/*
 * Turns textual property paths into steps, walks or extends the XMP node tree along them, and
 * copies or removes subtrees. ParseXPath checks a path and expands it into a schema step, a root
 * step and the steps that follow; LocateNode takes these one by one through FollowXPathStep, which
 * picks the search that suits the step. Nodes created on the way carry kXMP_NewImplicitNode until
 * LocateNode settles them, and a walk that fails deletes what it created. Parsing and walking both
 * read the global namespace table and alias map, which must be set up beforehand.
 */
#include "XMPCore/XMPCore_Impl.hpp"

#include <algorithm>

#include "xmpcore/XMP_Error.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPCore/source/XMPCore_Impl"

XMP_NamespaceTable* sRegisteredNamespaces = nullptr;
// The key is a qualified root name with its prefix; the value is the expanded path of the actual
// property, laid out like the result of ParseXPath.
std::map<std::string, XMP_ExpandedXPath>* sRegisteredAliasMap = nullptr;

namespace {

bool IsDigit(char ch) { return '0' <= ch && ch <= '9'; }

[[noreturn]] void ThrowBadXPath(XMP_StringPtr message) {
  throw XMP_Error(kXMPErr_BadXPath, message);
}

// A node sits in one of two lists of its parent, and its qualifier flag decides which. The node
// must have a parent.
XMP_NodeOffspring& ListHolding(XMP_Node* node) {
  return (node->options & kXMP_PropIsQualifierNode) ? node->parent->qualifiers
                                                    : node->parent->children;
}

// Searches by address each time, since a stored position can become invalid when the list changes.
// A name would not do, because array items share the name "[]".
XMP_NodePtrPos PositionOf(XMP_Node* node) {
  XMP_NodeOffspring& list = ListHolding(node);
  return std::find_if(list.begin(), list.end(), [node](const auto& p) { return p.get() == node; });
}

// Clears the implicit mark of a node the walk has just created; when the next step names a
// field, a simple new node becomes the struct that holds it.
void SettleNewNode(XMP_Node* node, const XMP_ExpandedXPath& path, size_t nextStep,
                   XMP_Node** firstCreated) {
  // Nodes that were there before the walk are left alone, so this can follow every step.
  if ((node->options & kXMP_NewImplicitNode) == 0) return;
  node->options &= ~kXMP_NewImplicitNode;
  if (*firstCreated == nullptr) *firstCreated = node;
  // With the implicit mark gone, LocateChildNode would refuse a field below a simple node. For a
  // new "dc:a" in "dc:a/dc:b", the struct flag is therefore set before dc:b is looked up.
  if (nextStep < path.size() && (node->options & kXMP_PropCompositeBits) == 0 &&
      StepKind(path[nextStep]) == StepField) {
    node->options |= kXMP_PropValueIsStruct;
  }
}

// The first node of the list with the name, or null.
XMP_Node* FindNamed(XMP_NodeOffspring& list, const std::string& name, XMP_NodePtrPos* ptrPos) {
  const auto pos = std::find_if(list.begin(), list.end(),
                                [&name](const auto& node) { return node->name == name; });
  // ptrPos stays as it was when nothing is found; a caller that then creates the node sets it
  // itself.
  if (pos == list.end()) return nullptr;
  if (ptrPos != nullptr) *ptrPos = pos;
  return pos->get();
}

std::unique_ptr<XMP_Node> CopyNode(const XMP_Node* source, XMP_Node* parent, bool skipEmpty) {
  // Saves copying a node that is empty from the start. Qualifiers alone do not keep a node.
  if (skipEmpty && source->value.empty() && source->children.empty()) return nullptr;
  auto copy = std::make_unique<XMP_Node>(parent, source->name, source->value, source->options);
  CopyOffspring(source, copy.get(), skipEmpty);
  // Catches a node that became empty because its children were dropped: a struct with two empty
  // fields gives null, and the same test then applies to its parent.
  if (skipEmpty && copy->value.empty() && copy->children.empty()) return nullptr;
  return copy;
}

}  // namespace

bool NamespacePrefixCache::PrefixForURI(std::string_view uri, XMP_StringPtr* prefixPtr,
                                        XMP_StringLen* prefixLen) {
  // Only the last URI found is remembered, so repeated requests for one namespace skip the table.
  // An empty uri_ means that nothing is cached yet.
  if (uri_.empty() || uri != uri_) {
    XMP_StringPtr prefix = nullptr;
    XMP_StringLen length = 0;
    if (!table_->PrefixForURI(uri, &prefix, &length)) return false;
    uri_.assign(uri);
    // The pointer is kept, not the text, so an entry is good only while the table leaves its
    // prefix text in place. A failed lookup has returned by now and leaves the earlier entry as it
    // was.
    prefix_ = prefix;
    prefixLen_ = length;
  }
  *prefixPtr = prefix_;
  *prefixLen = prefixLen_;
  return true;
}

// ------------------------------------------------------------------------------------------------
// Names and path expansion

void CheckQualifiedName(XMP_StringPtr begin, XMP_StringPtr end) {
  if (begin >= end) ThrowBadXPath("Empty qualified name");
  const XMP_StringPtr colon = std::find(begin, end, ':');
  // Both "title", without a colon, and ":title", with nothing before it, fail here.
  if (colon == end || colon == begin) ThrowBadXPath("Ill-formed qualified name");
  CheckSimpleXMLName(begin, colon);
  CheckSimpleXMLName(colon + 1, end);
  // The table is asked for the prefix with its colon, so "dc:title" leads to a lookup of "dc:".
  const std::string prefix(begin, colon + 1);
  if (!sRegisteredNamespaces->URIForPrefix(prefix.c_str(), nullptr, nullptr)) {
    ThrowBadXPath("Unknown namespace prefix for qualified name");
  }
}

void CheckSchemaAndRootStep(XMP_StringPtr schemaNS, const std::string& rootName,
                            XMP_ExpandedXPath* expandedXPath) {
  if (schemaNS == nullptr || *schemaNS == 0) {
    throw XMP_Error(kXMPErr_BadSchema, "Schema namespace URI is required");
  }
  if (rootName[0] == '?' || rootName[0] == '@') {
    ThrowBadXPath("Top level name must not be a qualifier");
  }
  // ParseXPath already cuts the name at these characters; the test matters when a name is passed
  // in directly.
  if (rootName.find_first_of("/[") != std::string::npos) {
    ThrowBadXPath("Top level name must be simple");
  }

  XMP_StringPtr prefix = nullptr;
  XMP_StringLen prefixLen = 0;
  if (!sRegisteredNamespaces->PrefixForURI(schemaNS, &prefix, &prefixLen)) {
    throw XMP_Error(kXMPErr_BadSchema, "Unregistered schema namespace URI");
  }

  const XMP_StringPtr nameBegin = rootName.c_str();
  const size_t colon = rootName.find(':');
  // Without a colon, find gives npos and min reduces it to the end of the name, so the whole name
  // is checked. With one, only the prefix is checked here and the rest below.
  CheckSimpleXMLName(nameBegin, nameBegin + std::min(colon, rootName.size()));
  std::string rootStep;
  if (colon == std::string::npos) {
    rootStep.assign(prefix, prefixLen);
    rootStep += rootName;
  } else {
    CheckSimpleXMLName(nameBegin + colon + 1, nameBegin + rootName.size());
    // The registered prefix includes its colon, so colon + 1 characters are compared. Under "dc:",
    // the name "dc:title" passes and "xmp:title" is a mismatch, while a bare "title" was completed
    // to "dc:title" above.
    if (rootName.compare(0, colon + 1, prefix, prefixLen) != 0) {
      throw XMP_Error(kXMPErr_BadSchema, "Schema namespace URI and prefix mismatch");
    }
    rootStep = rootName;
  }

  // The order is fixed: LocateNode reads the schema at index 0 and the root property at index 1.
  expandedXPath->push_back(PathStep{schemaNS, StepSchema});
  expandedXPath->push_back(PathStep{std::move(rootStep), StepField});
}

void ParseXPath(XMP_StringPtr schemaNS, XMP_StringPtr propPath, XMP_ExpandedXPath* expandedXPath) {
  expandedXPath->clear();
  // std::string keeps a NUL after the last byte, so path[size] may be read as "end of text".
  const std::string path(propPath);
  const size_t size = path.size();
  // An estimate that saves reallocations: schema and root, plus one for each '/' or '['. For
  // "dc:a/dc:b[1]" that is 2 + 2, and four steps result.
  expandedXPath->reserve(
      2 + std::count_if(path.begin(), path.end(), [](char ch) { return ch == '/' || ch == '['; }));

  const std::string rootName = path.substr(0, path.find_first_of("/[*"));
  if (rootName.empty()) ThrowBadXPath("Empty initial XPath step");
  CheckSchemaAndRootStep(schemaNS, rootName, expandedXPath);
  // Only the root name is looked up as an alias. The step is merely marked; LocateNode puts the
  // actual path in its place during the walk.
  if (sRegisteredAliasMap->contains((*expandedXPath)[1].text)) {
    (*expandedXPath)[1].options |= StepAliasFlag;
  }

  size_t pos = rootName.size();
  while (pos < size) {
    if (path[pos] == '/') ++pos;
    if (path[pos] == '*') {
      ++pos;
      if (path[pos] != '[') ThrowBadXPath("Missing '[' after '*'");
    }

    const size_t stepBegin = pos;
    PathStep step;
    size_t nameBegin = 0;  // the qualified name to check, within step.text
    size_t nameEnd = 0;

    if (path[pos] == '[') {
      ++pos;
      // Only the form is checked here: "[0]" gets through and is refused by LocateArrayItem when
      // the path is followed.
      if (IsDigit(path[pos])) {
        while (IsDigit(path[pos])) ++pos;
        if (path[pos] != ']') ThrowBadXPath("Missing ']' for integer array index");
        ++pos;
        step.text = path.substr(stepBegin, pos - stepBegin);
        step.options = StepIndex;
      } else {
        while (pos < size && path[pos] != ']' && path[pos] != '=') ++pos;
        if (pos >= size) ThrowBadXPath("Missing ']' or '=' for array index");
        if (path[pos] == ']') {
          ++pos;
          step.text = path.substr(stepBegin, pos - stepBegin);
          if (step.text != "[last()]") ThrowBadXPath("Invalid non-numeric array index");
          step.options = StepLast;
        } else {
          // The name ends at the equals sign, counted from the start of the step: in [dc:x='y']
          // that is 5, so the name is characters 1 to 4.
          nameEnd = pos - stepBegin;
          ++pos;
          const char quote = path[pos];
          if (quote != '\'' && quote != '"') ThrowBadXPath("Invalid quote in array selector");
          // Runs on to the closing quote, so that a ']' or '/' within the value does not end the
          // step.
          for (++pos; pos < size; ++pos) {
            if (path[pos] != quote) continue;
            if (pos + 1 < size && path[pos + 1] == quote) {
              ++pos;  // a doubled quote stands for one quote
            } else {
              break;
            }
          }
          if (pos >= size) ThrowBadXPath("No terminating quote for array selector");
          ++pos;
          if (path[pos] != ']') ThrowBadXPath("Missing ']' for array index");
          ++pos;
          step.text = path.substr(stepBegin, pos - stepBegin);
          // '@' is rewritten to '?', which leaves later code a single form for qualifiers:
          // [@xml:lang="en"] becomes [?xml:lang="en"]. The equals sign in the comparison rejects
          // longer names that merely begin with xml:lang.
          if (step.text[1] == '@') {
            step.text[1] = '?';
            if (!step.text.starts_with("[?xml:lang=")) {
              ThrowBadXPath("Only xml:lang allowed with '@'");
            }
          }
          // Every selector with '?' gets this kind, whichever qualifier it names; FollowXPathStep
          // separates xml:lang from the others by name.
          const bool isLang = (step.text[1] == '?');
          step.options = isLang ? StepLangSelector : StepFieldSelector;
          nameBegin = isLang ? 2 : 1;
        }
      }
    } else {
      while (pos < size && path[pos] != '/' && path[pos] != '[' && path[pos] != '*') ++pos;
      if (pos == stepBegin) ThrowBadXPath("Empty XPath step");
      step.text = path.substr(stepBegin, pos - stepBegin);
      if (step.text[0] == '@') {
        step.text[0] = '?';
        if (step.text != "?xml:lang") ThrowBadXPath("Only xml:lang allowed with '@'");
      }
      const bool isQual = (step.text[0] == '?');
      step.options = isQual ? StepQualifier : StepField;
      nameBegin = isQual ? 1 : 0;
      nameEnd = step.text.size();
    }

    // nameEnd is still 0 for numeric indexes and [last()], which contain no name. The check has to
    // come before the step is moved away.
    if (nameEnd != 0) {
      const XMP_StringPtr text = step.text.c_str();
      CheckQualifiedName(text + nameBegin, text + nameEnd);
    }
    expandedXPath->push_back(std::move(step));
  }
}

void SplitNameAndValue(const std::string& selectorStep, std::string* name, std::string* value) {
  // Relies on the form ParseXPath has checked and does not test it again. For [?xml:lang="en"]
  // nameBegin is 2, equals 10 and valueEnd 14, so the name is xml:lang and the value is characters
  // 12 and 13.
  const size_t nameBegin = (selectorStep[1] == '?') ? 2 : 1;
  const size_t equals = selectorStep.find('=', nameBegin);
  name->assign(selectorStep, nameBegin, equals - nameBegin);

  const char quote = selectorStep[equals + 1];
  const size_t valueEnd = selectorStep.size() - 2;  // the closing quote stands before "]"
  value->clear();
  for (size_t pos = equals + 2; pos < valueEnd; ++pos) {
    value->push_back(selectorStep[pos]);
    if (selectorStep[pos] == quote) ++pos;  // a doubled quote stands for one quote
  }
}

// ------------------------------------------------------------------------------------------------
// Node location

XMP_Node* LocateSchemaNode(XMP_Node* xmpTree, XMP_StringPtr nsURI, bool createNodes,
                           XMP_NodePtrPos* ptrPos) {
  XMP_NodeOffspring& schemas = xmpTree->children;
  if (XMP_Node* found = FindNamed(schemas, nsURI, ptrPos)) return found;
  if (!createNodes) return nullptr;

  XMP_StringPtr prefix = nullptr;
  XMP_StringLen prefixLen = 0;
  const bool found = sRegisteredNamespaces->PrefixForURI(nsURI, &prefix, &prefixLen);
  XMP_Enforce(found);
  // A schema node has the URI as its name and the registered prefix as its value, which is why the
  // prefix must be found first.
  schemas.push_back(std::make_unique<XMP_Node>(xmpTree, nsURI, std::string(prefix, prefixLen),
                                               kXMP_SchemaNodeFlag | kXMP_NewImplicitNode));
  if (ptrPos != nullptr) *ptrPos = schemas.end() - 1;
  return schemas.back().get();
}

XMP_Node* LocateChildNode(XMP_Node* parent, const std::string& childName, bool createNodes,
                          XMP_NodePtrPos* ptrPos) {
  // Schemas and structs may hold fields. Another node may do so only while it is new and not an
  // array, and it then becomes a struct; an existing simple value is never reshaped by a path.
  if ((parent->options & (kXMP_SchemaNodeFlag | kXMP_PropValueIsStruct)) == 0) {
    if ((parent->options & kXMP_NewImplicitNode) == 0) {
      ThrowBadXPath("Named children only allowed for schemas and structs");
    }
    if (parent->options & kXMP_PropValueIsArrayNode) {
      ThrowBadXPath("Named children not allowed for arrays");
    }
    if (!createNodes) {
      throw XMP_Error(kXMPErr_InternalFailure,
                      "Parent is new implicit node, but createNodes is false");
    }
    parent->options |= kXMP_PropValueIsStruct;
  }

  XMP_NodeOffspring& children = parent->children;
  if (XMP_Node* found = FindNamed(children, childName, ptrPos)) return found;
  if (!createNodes) return nullptr;

  children.push_back(std::make_unique<XMP_Node>(parent, childName, kXMP_NewImplicitNode));
  if (ptrPos != nullptr) *ptrPos = children.end() - 1;
  return children.back().get();
}

XMP_Node* LocateQualifierNode(XMP_Node* parent, const std::string& qualName, bool createNodes,
                              XMP_NodePtrPos* ptrPos) {
  XMP_NodeOffspring& qualifiers = parent->qualifiers;
  if (XMP_Node* found = FindNamed(qualifiers, qualName, ptrPos)) return found;
  if (!createNodes) return nullptr;

  // The flags on the parent mirror its qualifier list. If the walk is undone, DeleteSubtree clears
  // them again.
  parent->options |= kXMP_PropHasQualifierNodes;
  // xml:lang goes to the front and rdf:type directly behind it, or to the front if there is no
  // language. ItemLanguage looks only at the first qualifier, so a language added at the end would
  // not be found.
  auto where = qualifiers.end();
  if (qualName == "xml:lang") {
    parent->options |= kXMP_PropHasLangQualifier;
    where = qualifiers.begin();
  } else if (qualName == "rdf:type") {
    parent->options |= kXMP_PropHasTypeQualifier;
    where = qualifiers.begin();
    if (parent->options & kXMP_PropHasLangQualifier) ++where;
  }
  where = qualifiers.insert(
      where, std::make_unique<XMP_Node>(parent, qualName,
                                        kXMP_PropIsQualifierNode | kXMP_NewImplicitNode));
  if (ptrPos != nullptr) *ptrPos = where;
  return where->get();
}

XMP_Index LocateArrayItem(XMP_Node* arrayNode, const std::string& indexStep, bool createNodes) {
  // The wider type and the test after each digit make an overlong index throw before the sum
  // itself can overflow.
  XMP_Int64 index = 0;
  for (size_t pos = 1; pos < indexStep.size() && IsDigit(indexStep[pos]); ++pos) {
    index = index * 10 + (indexStep[pos] - '0');
    if (index > 2147483647) ThrowBadXPath("Array index overflow");
  }
  if (index < 1) ThrowBadXPath("Array index must be larger than zero");

  XMP_NodeOffspring& items = arrayNode->children;
  // The array can grow by just one place: with three items, "[4]" creates the fourth and returns
  // 3, while "[5]" returns -1. Without createNodes "[4]" returns -1 as well.
  if (createNodes && index == static_cast<XMP_Int64>(items.size()) + 1) {
    items.push_back(std::make_unique<XMP_Node>(arrayNode, "[]", kXMP_NewImplicitNode));
  }
  return (index <= static_cast<XMP_Int64>(items.size())) ? static_cast<XMP_Index>(index - 1) : -1;
}

XMP_Index LookupLangItem(const XMP_Node* arrayNode, const std::string& lang) {
  if ((arrayNode->options & kXMP_PropValueIsArrayNode) == 0) {
    ThrowBadXPath("Language item must be used on array");
  }
  const XMP_NodeOffspring& items = arrayNode->children;
  // The comparison is exact, so the caller must normalise lang first. Items without a language are
  // passed over, and the first match wins.
  for (size_t index = 0; index < items.size(); ++index) {
    const std::string* itemLang = ItemLanguage(*items[index]);
    if (itemLang != nullptr && *itemLang == lang) return static_cast<XMP_Index>(index);
  }
  return -1;
}

XMP_Node* FollowXPathStep(XMP_Node* parentNode, const XMP_ExpandedXPath& fullPath, size_t stepNum,
                          bool createNodes, XMP_NodePtrPos* ptrPos, bool aliasedArrayItem) {
  const PathStep& step = fullPath[stepNum];
  const XMP_OptionBits kind = StepKind(step);
  XMP_Node* nextNode = nullptr;

  if (kind == StepField) {
    nextNode = LocateChildNode(parentNode, step.text, createNodes, ptrPos);
  } else if (kind == StepQualifier) {
    // Qualifier nodes are stored under their bare name, so the leading '?' is removed.
    nextNode = LocateQualifierNode(parentNode, step.text.substr(1), createNodes, ptrPos);
  } else {
    if ((parentNode->options & kXMP_PropValueIsArrayNode) == 0) {
      ThrowBadXPath("Indexing applied to non-array");
    }
    XMP_NodeOffspring& items = parentNode->children;
    XMP_Index index = -1;
    std::string name;
    std::string value;

    switch (kind) {
      case StepIndex:
        index = LocateArrayItem(parentNode, step.text, createNodes);
        break;
      case StepLast:
        // An empty array gives -1, which the range test below turns into a null result, even when
        // nodes may be created.
        index = static_cast<XMP_Index>(items.size()) - 1;
        break;
      case StepFieldSelector:
        SplitNameAndValue(step.text, &name, &value);
        // The inner break leaves only the fields; the test of index in the loop condition ends the
        // search at the first match. An item that is not a struct therefore throws only if it
        // comes before a match.
        for (size_t i = 0; i < items.size() && index < 0; ++i) {
          const XMP_Node* item = items[i].get();
          if ((item->options & kXMP_PropValueIsStruct) == 0) {
            ThrowBadXPath("Field selector must be used on array of struct");
          }
          for (const auto& field : item->children) {
            if (field->name == name && field->value == value) {
              index = static_cast<XMP_Index>(i);
              break;
            }
          }
        }
        break;
      case StepLangSelector:
        SplitNameAndValue(step.text, &name, &value);
        if (name == "xml:lang") {
          NormalizeLanguageTag(&value);
          index = LookupLangItem(parentNode, value);
          // An alias that names an array item may create it when it is missing. Its qualifier is
          // added directly, not through LocateQualifierNode, so the language flags have to be
          // given to the item by hand.
          if (index < 0 && aliasedArrayItem && createNodes) {
            auto item = std::make_unique<XMP_Node>(
                parentNode, "[]",
                kXMP_PropHasQualifierNodes | kXMP_PropHasLangQualifier | kXMP_NewImplicitNode);
            item->qualifiers.push_back(std::make_unique<XMP_Node>(
                item.get(), "xml:lang", kXMP_XDefault, kXMP_PropIsQualifierNode));
            items.insert(items.begin(), std::move(item));
            index = 0;
          }
        } else {
          for (size_t i = 0; i < items.size() && index < 0; ++i) {
            for (const auto& qual : items[i]->qualifiers) {
              if (qual->name == name && qual->value == value) {
                index = static_cast<XMP_Index>(i);
                break;
              }
            }
          }
        }
        break;
      default:
        throw XMP_Error(kXMPErr_InternalFailure, "Unknown array indexing step in FollowXPathStep");
    }

    // The position is taken only after a possible insertion, which could have invalidated an
    // earlier one.
    if (0 <= index && index < static_cast<XMP_Index>(items.size())) {
      nextNode = items[index].get();
      if (ptrPos != nullptr) *ptrPos = items.begin() + index;
    }
  }

  // A new node takes its array form from the step that named it. This lets the path of an alias
  // create the array whose item its next step selects, while an existing node keeps its form.
  if (nextNode != nullptr && (nextNode->options & kXMP_NewImplicitNode)) {
    nextNode->options |= (step.options & kXMP_PropArrayFormBits);
  }
  return nextNode;
}

XMP_Node* LocateNode(XMP_Node* xmpTree, const XMP_ExpandedXPath& expandedXPath, bool createNodes,
                     XMP_OptionBits leafOptions, XMP_NodePtrPos* ptrPos) {
  if (expandedXPath.empty()) ThrowBadXPath("Empty XPath");

  XMP_Node* firstCreated = nullptr;
  XMP_Node* currNode = nullptr;
  XMP_NodePtrPos currPos;

  try {
    size_t stepNum = 1;
    const XMP_ExpandedXPath* schemaPath = &expandedXPath;
    // For an alias, the schema comes from the actual property's path and may differ from the one
    // the caller named.
    if (expandedXPath[1].options & StepAliasFlag) {
      schemaPath = &sRegisteredAliasMap->at(expandedXPath[1].text);
    }

    currNode = LocateSchemaNode(xmpTree, (*schemaPath)[0].text.c_str(), createNodes, &currPos);
    if (currNode != nullptr && (currNode->options & kXMP_NewImplicitNode)) {
      currNode->options &= ~kXMP_NewImplicitNode;
      firstCreated = currNode;
    }

    if (currNode != nullptr && schemaPath != &expandedXPath) {
      // Walk the actual property's steps, then go on after the alias name.
      const XMP_ExpandedXPath& actualPath = *schemaPath;
      currNode = FollowXPathStep(currNode, actualPath, 1, createNodes, &currPos, false);
      if (currNode != nullptr) {
        // The next step is number 2 of the caller's path, because the alias name at 1 stands for
        // the whole actual path.
        SettleNewNode(currNode, expandedXPath, 2, &firstCreated);
        // If the actual property is an array, the alias means one of its items, selected by step 2
        // of the actual path.
        if (actualPath[1].options & kXMP_PropArrayFormBits) {
          currNode = FollowXPathStep(currNode, actualPath, 2, createNodes, &currPos, true);
          if (currNode != nullptr) SettleNewNode(currNode, expandedXPath, 2, &firstCreated);
        }
      }
      stepNum = 2;
    }

    for (; currNode != nullptr && stepNum < expandedXPath.size(); ++stepNum) {
      currNode = FollowXPathStep(currNode, expandedXPath, stepNum, createNodes, &currPos, false);
      if (currNode != nullptr) SettleNewNode(currNode, expandedXPath, stepNum + 1, &firstCreated);
    }
  } catch (...) {
    // Whatever was created later lies below the first new node, so removing that one undoes the
    // walk. Its position is searched for because currPos may belong to a deeper list.
    if (firstCreated != nullptr) DeleteSubtree(PositionOf(firstCreated));
    throw;
  }

  if (currNode == nullptr) {
    // A walk can end without a node even when it may create some, for instance at an index beyond
    // the next free place. Nodes made on the way must not stay behind.
    if (firstCreated != nullptr) DeleteSubtree(PositionOf(firstCreated));
    return nullptr;
  }
  // If anything was created, the leaf was too, since a new node has nothing below it for later
  // steps to find. A leaf that already existed keeps its options.
  if (firstCreated != nullptr) currNode->options |= leafOptions;
  if (ptrPos != nullptr) *ptrPos = currPos;
  return currNode;
}

// ------------------------------------------------------------------------------------------------
// Languages and options

void NormalizeLanguageTag(std::string* value) {
  size_t subtag = 0;
  size_t begin = 0;
  // After the last subtag end equals the size, so begin becomes size + 1 and the loop stops. An
  // empty text passes through once without touching a character.
  while (begin <= value->size()) {
    size_t end = value->find('-', begin);
    if (end == std::string::npos) end = value->size();
    const bool region = (subtag == 1 && end - begin == 2);
    for (size_t pos = begin; pos < end; ++pos) {
      char& ch = (*value)[pos];
      if (region && 'a' <= ch && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      if (!region && 'A' <= ch && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    begin = end + 1;
    ++subtag;
  }
}

const std::string* ItemLanguage(const XMP_Node& item) {
  if (item.qualifiers.empty() || item.qualifiers[0]->name != "xml:lang") return nullptr;
  return &item.qualifiers[0]->value;
}

XMP_OptionBits CompleteArrayForm(XMP_OptionBits options) {
  // The order counts, since each added flag triggers the next test: alt-text alone ends up as
  // alt-text, alternatives, ordered and array. The reverse order would stop after one step.
  if (options & kXMP_PropArrayAltText) options |= kXMP_PropArrayAlternatives;
  if (options & kXMP_PropArrayAlternatives) options |= kXMP_PropArrayOrdered;
  if (options & kXMP_PropArrayOrdered) options |= kXMP_PropValueIsArrayNode;
  return options;
}

XMP_OptionBits CheckSetOptions(XMP_OptionBits options, XMP_StringPtr propValue) {
  const XMP_OptionBits given = options;
  options = CompleteArrayForm(options);
  if (options & 0xDFFFE0FDUL) {
    throw XMP_Error(kXMPErr_BadOptions, "Unrecognized option flags");
  }
  if ((options & kXMP_PropValueIsStruct) && (options & kXMP_PropValueIsArrayNode)) {
    throw XMP_Error(kXMPErr_BadOptions, "IsStruct and IsArray options are mutually exclusive");
  }
  if (options & kXMP_PropCompositeBits) {
    if (given & kXMP_PropValueIsURIRef) {
      throw XMP_Error(kXMPErr_BadOptions, "Structs and arrays can't have \"value\" options");
    }
    // The test is for null, so even an empty string is refused for a struct or an array.
    if (propValue != nullptr) {
      throw XMP_Error(kXMPErr_BadOptions, "Structs and arrays can't have string values");
    }
  }
  return options;
}

// ------------------------------------------------------------------------------------------------
// Subtree copy and removal

void CopyOffspring(const XMP_Node* source, XMP_Node* target, bool skipEmpty) {
  // Copies are added behind what the target already holds and keep their order, so a language
  // qualifier at the front of the source also comes first in an empty target.
  for (const auto& qual : source->qualifiers) {
    if (auto copy = CopyNode(qual.get(), target, skipEmpty)) {
      target->qualifiers.push_back(std::move(copy));
    }
  }
  for (const auto& child : source->children) {
    if (auto copy = CopyNode(child.get(), target, skipEmpty)) {
      target->children.push_back(std::move(copy));
    }
  }
}

XMP_Node* CopySubtreeNode(const XMP_Node* source, XMP_Node* newParent, bool skipEmpty) {
  auto copy = CopyNode(source, newParent, skipEmpty);
  // Null means that skipEmpty left nothing to copy, and newParent is then unchanged. Otherwise
  // newParent owns the node that is returned.
  if (copy == nullptr) return nullptr;
  newParent->children.push_back(std::move(copy));
  return newParent->children.back().get();
}

void DeleteSubtree(XMP_NodePtrPos rootNodePos) {
  XMP_Node* node = rootNodePos->get();
  // Read before the erase, which destroys the node with everything below it.
  XMP_Node* parent = node->parent;
  if ((node->options & kXMP_PropIsQualifierNode) == 0) {
    parent->children.erase(rootNodePos);
    return;
  }
  // The parent's flags must follow its list, or it would claim a qualifier that is gone. The name
  // is read while the node still exists.
  if (node->name == "xml:lang") parent->options &= ~kXMP_PropHasLangQualifier;
  if (node->name == "rdf:type") parent->options &= ~kXMP_PropHasTypeQualifier;
  parent->qualifiers.erase(rootNodePos);
  if (parent->qualifiers.empty()) parent->options &= ~kXMP_PropHasQualifierNodes;
}

void DeleteEmptySchema(XMP_Node* schemaNode) {
  // Schemas with children and nodes of other kinds are left alone, so this can be called after a
  // removal without testing first. If the schema goes, the caller's pointer to it is no longer
  // valid.
  if ((schemaNode->options & kXMP_SchemaNodeFlag) && schemaNode->children.empty()) {
    DeleteSubtree(PositionOf(schemaNode));
  }
}
