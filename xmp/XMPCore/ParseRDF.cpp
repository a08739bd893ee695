// The RDF/XML grammar, in the subset that XMP uses, from the XML tree below an rdf:RDF element to
// the property tree. Faults are offered to the client and, unless it objects, the construct is
// skipped and everything else is kept.

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "XMPCore/XMPCore_Impl.hpp"
#include "xmpcore/XMLParserAdapter.hpp"
#include "xmpcore/XMPMeta.hpp"

namespace {

// The names with a role of their own in the syntax. kRDFTerm_Other stands both for names outside
// RDF and for RDF names that the table lacks, such as rdf:value, rdf:type and rdf:Bag; code that
// needs those compares the name itself.
enum RDFTermKind {
  kRDFTerm_Other,
  kRDFTerm_RDF,
  kRDFTerm_ID,
  kRDFTerm_about,
  kRDFTerm_parseType,
  kRDFTerm_resource,
  kRDFTerm_nodeID,
  kRDFTerm_datatype,
  kRDFTerm_Description,
  kRDFTerm_li,
  kRDFTerm_aboutEach,
  kRDFTerm_aboutEachPrefix,
  kRDFTerm_bagID,
};

struct TermName {
  XMP_StringPtr local;
  RDFTermKind kind;
};

// The order does not matter, as each name occurs once. Adding a term takes it out of
// kRDFTerm_Other and so changes which elements and attributes the parser accepts.
constexpr TermName kRDFTerms[] = {
    {"RDF", kRDFTerm_RDF},
    {"ID", kRDFTerm_ID},
    {"about", kRDFTerm_about},
    {"parseType", kRDFTerm_parseType},
    {"resource", kRDFTerm_resource},
    {"nodeID", kRDFTerm_nodeID},
    {"datatype", kRDFTerm_datatype},
    {"Description", kRDFTerm_Description},
    {"li", kRDFTerm_li},
    {"aboutEach", kRDFTerm_aboutEach},
    {"aboutEachPrefix", kRDFTerm_aboutEachPrefix},
    {"bagID", kRDFTerm_bagID},
};

// "rdf:li" is longer than the bare prefix, leaves "li" and gives kRDFTerm_li; "rdf:value" runs
// through the table without a match and gives kRDFTerm_Other.
RDFTermKind GetRDFTermKind(const std::string& name) {
  if (name.size() < 5 || name.compare(0, 4, "rdf:") != 0) return kRDFTerm_Other;
  const XMP_StringPtr local = name.c_str() + 4;
  for (const TermName& term : kRDFTerms) {
    if (std::strcmp(local, term.local) == 0) return term.kind;
  }
  return kRDFTerm_Other;
}

// "rdf:_" followed by one or more digits.
bool IsNumberedItemName(const std::string& name) {
  // The shortest match, "rdf:_1", has 6 characters. Without the length test "rdf:_" would pass,
  // because all_of is true for an empty range.
  if (name.size() < 6 || name.compare(0, 5, "rdf:_") != 0) return false;
  return std::all_of(name.begin() + 5, name.end(), [](char ch) { return '0' <= ch && ch <= '9'; });
}

// If this returns, parsing goes on, so each caller has to leave out or repair the faulty construct
// itself.
void ReportRecoverable(GenericErrorCallback& errorCallback, XMP_Int32 id, XMP_StringPtr message) {
  XMP_Error error(id, message);
  ReportFileError(errorCallback, kXMPErrSev_Recoverable, error, nullptr);
}

// The names of the children of one large parent: an open-addressed table of the children
// themselves, each beside the hash of its name, so that a probe reads a child's name only when
// the hashes agree and growing the table reads no name at all.
class ChildNameSet {
 public:
  // Callers compute the hash once and pass it to both Contains and Insert, so both must receive
  // the hash of the same name.
  static size_t Hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

  bool Contains(std::string_view name, size_t hash) const {
    // With no slots yet, Mask() would wrap round and the probe would read outside the table.
    if (slots_.empty()) return false;
    // In a table of 64 slots a hash of 130 starts at 130 & 63 = 2 and moves on to 3, 4 and so
    // forth. The search ends because half the slots are free, and since no entry is ever removed
    // singly, a free slot proves the name absent.
    for (size_t pos = hash & Mask();; pos = (pos + 1) & Mask()) {
      const Slot& slot = slots_[pos];
      if (slot.child == nullptr) return false;
      if (slot.hash == hash && slot.child->name == name) return true;
    }
  }

  // The child's name must have the given hash.
  void Insert(const XMP_Node* child, size_t hash) {
    // The first insert makes 64 slots. The 32nd still fits, as 2 * 32 is not above 64; the 33rd
    // needs 66 and doubles the table first.
    if (2 * (count_ + 1) > slots_.size()) Grow();
    Place(Slot{hash, child});
    ++count_;
  }

 private:
  struct Slot {
    size_t hash = 0;
    // Null marks a free slot. The set does not own the child, so it has to be dropped before the
    // child is destroyed.
    const XMP_Node* child = nullptr;
  };

  size_t Mask() const { return slots_.size() - 1; }

  // Neither looks for an equal name nor counts the entry, and relies on a free slot being there.
  void Place(const Slot& entry) {
    size_t pos = entry.hash & Mask();
    while (slots_[pos].child != nullptr) pos = (pos + 1) & Mask();
    slots_[pos] = entry;
  }

  void Grow() {
    // The larger table is put in place before the old entries are placed, because their positions
    // depend on the new mask. Starting at 64 and doubling keeps the size a power of two, which
    // Mask() needs.
    std::vector<Slot> old =
        std::exchange(slots_, std::vector<Slot>(std::max<size_t>(64, 2 * slots_.size())));
    for (const Slot& entry : old) {
      if (entry.child != nullptr) Place(entry);
    }
  }

  std::vector<Slot> slots_;  // a power of two long, at most half full
  size_t count_ = 0;
};

// Parents with fewer children are searched by a scan, which is cheaper than keeping a set.
constexpr size_t kIndexedChildCount = 16;

// Parses one rdf:RDF element. NodeElement reads a node's attributes and then its child elements;
// PropertyElement picks one of four methods by the form of each child, and these call NodeElement
// or PropertyElementList again for nested content, so the recursion follows the depth of the XML.
// isTopLevel is true only while xmpParent is the tree itself, and there AddChildNode puts the
// schema node in between.
class RDFParser {
 public:
  explicit RDFParser(GenericErrorCallback& errorCallback) : errorCallback_(errorCallback) {}

  void Root(XMP_Node* tree, const XML_Node& rdfNode);

 private:
  void NodeElement(XMP_Node* xmpParent, const XML_Node& xmlNode, bool isTopLevel);
  void NodeElementAttributes(XMP_Node* xmpParent, const XML_Node& xmlNode, bool isTopLevel);
  void PropertyElementList(XMP_Node* xmpParent, const XML_Node& xmlParent, bool isTopLevel);
  void PropertyElement(XMP_Node* xmpParent, const XML_Node& xmlNode, bool isTopLevel);
  void ResourcePropertyElement(XMP_Node* xmpParent, const XML_Node& xmlNode, bool isTopLevel);
  void LiteralPropertyElement(XMP_Node* xmpParent, const XML_Node& xmlNode, bool isTopLevel);
  void ParseTypeResourceElement(XMP_Node* xmpParent, const XML_Node& xmlNode, bool isTopLevel);
  void EmptyPropertyElement(XMP_Node* xmpParent, const XML_Node& xmlNode, bool isTopLevel);
  XMP_Node* AddChildNode(XMP_Node* xmpParent, const XML_Node& xmlNode, const std::string& value,
                         bool isTopLevel);
  XMP_Node* AddQualifierNode(XMP_Node* xmpParent, const std::string& name,
                             const std::string& value);
  void AddQualifierNode(XMP_Node* xmpParent, const XML_Node& attr);
  void FoldValueNode(XMP_Node* xmpParent);
  std::string GlobalName(const XML_Node& xmlNode);
  // The name set of a parent large enough to have one, made on first use; null for a small one.
  ChildNameSet* LargeParentNames(const XMP_Node* parent);
  void NoteNewChild(const XMP_Node* parent, const XMP_Node& child);
  void ForgetSubtree(const XMP_Node& node);

  void Report(XMP_Int32 id, XMP_StringPtr message) {
    ReportRecoverable(errorCallback_, id, message);
  }

  GenericErrorCallback& errorCallback_;
  // Looks up prefixes in the process-wide table, unlike the prefixes in the XML nodes, which may
  // come from a document's private one.
  NamespacePrefixCache globalPrefixes_{sRegisteredNamespaces};
  // The names of the children of large parents, so that the duplicate check of each new child
  // does not scan all its siblings.
  std::unordered_map<const XMP_Node*, ChildNameSet> childNames_;
};

// The XML tree carries the prefixes of the document's own namespace table; the property tree
// carries those of the process-wide one. Only namespaces that end up in the metadata are
// registered there, so that hostile packets cannot grow the process-wide table at will.
std::string RDFParser::GlobalName(const XML_Node& xmlNode) {
  // AddChildNode and AddQualifierNode refuse such names before they call this.
  if (xmlNode.namespaceURI.empty()) return xmlNode.name;
  XMP_StringPtr prefix = nullptr;
  XMP_StringLen prefixLen = 0;
  if (!globalPrefixes_.PrefixForURI(xmlNode.namespaceURI, &prefix, &prefixLen)) {
    // The document's prefix is only a suggestion. For "my:title" with prefixLength 3 it is "my:";
    // if the registry answers "ns1:", the name becomes "ns1:title".
    const std::string suggested = xmlNode.name.substr(0, xmlNode.prefixLength);
    XMPMeta::DeclareNamespace(xmlNode.namespaceURI.c_str(), suggested.c_str(), &prefix, &prefixLen);
  }
  const std::string_view local = std::string_view(xmlNode.name).substr(xmlNode.prefixLength);
  std::string name;
  name.reserve(prefixLen + local.size());
  name.assign(prefix, prefixLen);
  name.append(local);
  return name;
}

// Gives null up to 15 children. At 16 a set is built from those already there, and from then on
// the caller has to add each new child to it.
ChildNameSet* RDFParser::LargeParentNames(const XMP_Node* parent) {
  const XMP_NodeOffspring& children = parent->children;
  if (children.size() < kIndexedChildCount) return nullptr;
  // References to the map's elements survive a rehash, so the returned pointer stays good until
  // the entry is erased.
  auto [entry, created] = childNames_.try_emplace(parent);
  if (created) {
    for (const auto& child : children) {
      entry->second.Insert(child.get(), ChildNameSet::Hash(child->name));
    }
  }
  return &entry->second;
}

// Covers children added without a look-up in the set, such as an rdf:value in a struct that
// already has one. A set that missed a child would later let a duplicate through.
void RDFParser::NoteNewChild(const XMP_Node* parent, const XMP_Node& child) {
  const auto entry = childNames_.find(parent);
  if (entry != childNames_.end()) entry->second.Insert(&child, ChildNameSet::Hash(child.name));
}

// A node that leaves the tree or has its children replaced loses its set; the address may be
// reused by a later node.
void RDFParser::ForgetSubtree(const XMP_Node& node) {
  // Saves the walk through the whole subtree in the common case where no parent has grown large.
  if (childNames_.empty()) return;
  childNames_.erase(&node);
  for (const auto& child : node.children) ForgetSubtree(*child);
  for (const auto& qual : node.qualifiers) ForgetSubtree(*qual);
}

void RDFParser::Root(XMP_Node* tree, const XML_Node& rdfNode) {
  // The attributes are reported and ignored; the children are still parsed.
  if (!rdfNode.attributes.empty()) Report(kXMPErr_BadRDF, "Invalid attributes of rdf:RDF element");
  for (const auto& child : rdfNode.children) {
    // Line breaks and indentation between elements arrive as text nodes and are no fault.
    if (!child->IsBlankText()) NodeElement(tree, *child, true);
  }
}

void RDFParser::NodeElement(XMP_Node* xmpParent, const XML_Node& xmlNode, bool isTopLevel) {
  const RDFTermKind kind = GetRDFTermKind(xmlNode.name);
  // An rdf:li here is refused, while rdf:Bag counts as kRDFTerm_Other and passes as a typed node;
  // directly below rdf:RDF only rdf:Description is accepted.
  if (kind != kRDFTerm_Description && kind != kRDFTerm_Other) {
    Report(kXMPErr_BadRDF, "Node element must be rdf:Description or typedNode");
    return;
  }
  if (isTopLevel && kind == kRDFTerm_Other) {
    Report(kXMPErr_BadXMP, "Top level typedNode not allowed");
    return;
  }
  // Attributes go first, so a property given both as an attribute and as a child element keeps the
  // attribute's value, and the element is reported as a duplicate.
  NodeElementAttributes(xmpParent, xmlNode, isTopLevel);
  PropertyElementList(xmpParent, xmlNode, isTopLevel);
}

void RDFParser::NodeElementAttributes(XMP_Node* xmpParent, const XML_Node& xmlNode,
                                      bool isTopLevel) {
  bool sawIdentity = false;  // rdf:ID, rdf:about and rdf:nodeID exclude each other
  for (const auto& attr : xmlNode.attributes) {
    const RDFTermKind kind = GetRDFTermKind(attr->name);
    switch (kind) {
      case kRDFTerm_Other:
        // A property attribute is the short form of a simple property: its value becomes the
        // node's value.
        AddChildNode(xmpParent, *attr, attr->value, isTopLevel);
        break;
      case kRDFTerm_ID:
      case kRDFTerm_about:
      case kRDFTerm_nodeID:
        // The first of the three counts; any further one is reported and skipped.
        if (sawIdentity) {
          Report(kXMPErr_BadRDF, "Mutally exclusive about, ID, nodeID attributes");
          continue;
        }
        sawIdentity = true;
        // All top-level descriptions feed one tree, which has one name. If they carry "", "uuid:1"
        // and "uuid:2" in turn, the second names the tree and the third is reported, but its
        // properties are still added.
        if (isTopLevel && kind == kRDFTerm_about) {
          if (xmpParent->name.empty()) {
            xmpParent->name = attr->value;
          } else if (!attr->value.empty() && xmpParent->name != attr->value) {
            Report(kXMPErr_BadXMP, "Mismatched top level rdf:about values");
          }
        }
        break;
      default:
        Report(kXMPErr_BadRDF, "Invalid nodeElement attribute");
        continue;
    }
  }
}

void RDFParser::PropertyElementList(XMP_Node* xmpParent, const XML_Node& xmlParent,
                                    bool isTopLevel) {
  for (const auto& child : xmlParent.children) {
    if (child->IsBlankText()) continue;
    if (child->kind != kElemNode) {
      Report(kXMPErr_BadRDF, "Expected property element node not found");
      continue;
    }
    PropertyElement(xmpParent, *child, isTopLevel);
  }
}

void RDFParser::PropertyElement(XMP_Node* xmpParent, const XML_Node& xmlNode, bool isTopLevel) {
  // Chooses by form. Text alone makes a literal, nested elements a resource,
  // rdf:parseType="Resource" a struct, and an element without content goes to
  // EmptyPropertyElement.
  const RDFTermKind kind = GetRDFTermKind(xmlNode.name);
  if (kind != kRDFTerm_Other && kind != kRDFTerm_li) {
    Report(kXMPErr_BadRDF, "Invalid property element name");
    return;
  }
  // Besides xml:lang and rdf:ID the other forms allow at most one attribute, so four or more leave
  // only the empty form.
  if (xmlNode.attributes.size() > 3) {
    EmptyPropertyElement(xmpParent, xmlNode, isTopLevel);
    return;
  }

  // The first attribute other than xml:lang and rdf:ID settles the form. Attributes after it are
  // not looked at here; the chosen method reports those it does not accept.
  const XML_Node* decisive = nullptr;
  for (const auto& attr : xmlNode.attributes) {
    if (attr->name != "xml:lang" && attr->name != "rdf:ID") {
      decisive = attr.get();
      break;
    }
  }

  if (decisive == nullptr) {
    // This test has to come first: all_of is true for no children at all, so an empty element
    // would otherwise be taken as a literal.
    if (xmlNode.children.empty()) {
      EmptyPropertyElement(xmpParent, xmlNode, isTopLevel);
    } else if (std::all_of(xmlNode.children.begin(), xmlNode.children.end(),
                           [](const auto& child) { return child->kind == kCDataNode; })) {
      LiteralPropertyElement(xmpParent, xmlNode, isTopLevel);
    } else {
      ResourcePropertyElement(xmpParent, xmlNode, isTopLevel);
    }
  } else if (decisive->name == "rdf:datatype") {
    LiteralPropertyElement(xmpParent, xmlNode, isTopLevel);
  } else if (decisive->name != "rdf:parseType") {
    EmptyPropertyElement(xmpParent, xmlNode, isTopLevel);
  } else if (decisive->value == "Resource") {
    ParseTypeResourceElement(xmpParent, xmlNode, isTopLevel);
  } else if (decisive->value == "Literal") {
    // The other parse types are reported and their element is dropped with all its content.
    Report(kXMPErr_BadXMP, "ParseTypeLiteral property element not allowed");
  } else if (decisive->value == "Collection") {
    Report(kXMPErr_BadXMP, "ParseTypeCollection property element not allowed");
  } else {
    Report(kXMPErr_BadXMP, "ParseTypeOther property element not allowed");
  }
}

void RDFParser::ResourcePropertyElement(XMP_Node* xmpParent, const XML_Node& xmlNode,
                                        bool isTopLevel) {
  if (isTopLevel && xmlNode.name == "iX:changes") return;  // an old writer's change log

  // Added before the content is examined. When a later check in this method returns early, the
  // property stays in the tree with what it has received so far.
  XMP_Node* newCompound = AddChildNode(xmpParent, xmlNode, "", isTopLevel);
  if (newCompound == nullptr) return;

  for (const auto& attr : xmlNode.attributes) {
    if (attr->name == "xml:lang") {
      AddQualifierNode(newCompound, *attr);
    } else if (attr->name != "rdf:ID") {
      Report(kXMPErr_BadRDF, "Invalid attribute for resource property element");
    }
  }

  const auto& children = xmlNode.children;
  // At least one child is not plain text here, but white space usually stands before it.
  auto current = std::find_if(children.begin(), children.end(),
                              [](const auto& child) { return !child->IsBlankText(); });
  if (current == children.end()) {
    Report(kXMPErr_BadRDF, "Missing child of resource property element");
    return;
  }
  const XML_Node& valueNode = **current;
  if (valueNode.kind != kElemNode) {
    Report(kXMPErr_BadRDF, "Children of resource property element must be XML elements");
    return;
  }

  // The array or struct flags must be set before NodeElement runs, because AddChildNode accepts
  // rdf:li only below an array and rdf:value only in a struct.
  if (valueNode.name == "rdf:Bag") {
    newCompound->options |= kXMP_PropValueIsArrayNode;
  } else if (valueNode.name == "rdf:Seq") {
    newCompound->options |= kXMP_PropValueIsArrayNode | kXMP_PropArrayOrdered;
  } else if (valueNode.name == "rdf:Alt") {
    newCompound->options |=
        kXMP_PropValueIsArrayNode | kXMP_PropArrayOrdered | kXMP_PropArrayAlternatives;
  } else {
    if (valueNode.name != "rdf:Description") {
      // A typed node is a struct whose element name gives its type. For "ex:Part" in the namespace
      // "urn:parts:" the colon is at 2, and the rdf:type qualifier becomes "urn:parts:Part".
      const size_t colon = valueNode.name.find(':');
      if (colon == std::string::npos) {
        Report(kXMPErr_BadXMP, "All XML elements must be in a namespace");
        return;
      }
      XMP_Node* typeQual = AddQualifierNode(
          newCompound, "rdf:type", valueNode.namespaceURI + valueNode.name.substr(colon + 1));
      typeQual->options |= kXMP_PropValueIsURIRef;
    }
    newCompound->options |= kXMP_PropValueIsStruct;
  }

  NodeElement(newCompound, valueNode, false);

  // The flag is set by AddChildNode when an rdf:value field arrived. The fold waits until now
  // because all other fields must be present to become qualifiers.
  if (newCompound->options & kXMP_PropHasValueChild) {
    FoldValueNode(newCompound);
  } else if (newCompound->options & kXMP_PropArrayAlternatives) {
    DetectAltText(newCompound);
  }

  // One value is allowed, followed by nothing but blank text. The first extra child is reported
  // and the rest passed over; the value already read is kept.
  for (++current; current != children.end(); ++current) {
    if (!(*current)->IsBlankText()) {
      Report(kXMPErr_BadRDF, "Invalid child of resource property element");
      return;
    }
  }
}

void RDFParser::LiteralPropertyElement(XMP_Node* xmpParent, const XML_Node& xmlNode,
                                       bool isTopLevel) {
  // The node goes in with an empty value, so a duplicate or misplaced property is refused before
  // any text is gathered.
  XMP_Node* newChild = AddChildNode(xmpParent, xmlNode, "", isTopLevel);
  if (newChild == nullptr) return;

  for (const auto& attr : xmlNode.attributes) {
    if (attr->name == "xml:lang") {
      AddQualifierNode(newChild, *attr);
    } else if (attr->name != "rdf:ID" && attr->name != "rdf:datatype") {
      Report(kXMPErr_BadRDF, "Invalid attribute for literal property element");
    }
  }

  std::string textValue;
  for (const auto& child : xmlNode.children) {
    // Possible only when rdf:datatype led here, as PropertyElement otherwise sends just text this
    // way.
    if (child->kind != kCDataNode) {
      Report(kXMPErr_BadRDF, "Invalid child of literal property element");
    }
    textValue += child->value;  // the parser may deliver one text in several pieces
  }
  newChild->value = std::move(textValue);
}

// The element is itself the struct and its child elements are the fields, with no rdf:Description
// in between.
void RDFParser::ParseTypeResourceElement(XMP_Node* xmpParent, const XML_Node& xmlNode,
                                         bool isTopLevel) {
  XMP_Node* newStruct = AddChildNode(xmpParent, xmlNode, "", isTopLevel);
  if (newStruct == nullptr) return;
  // Must precede the fields, or AddChildNode would refuse an rdf:value among them.
  newStruct->options |= kXMP_PropValueIsStruct;

  for (const auto& attr : xmlNode.attributes) {
    if (attr->name == "rdf:parseType" || attr->name == "rdf:ID") continue;
    if (attr->name == "xml:lang") {
      AddQualifierNode(newStruct, *attr);
    } else {
      Report(kXMPErr_BadRDF, "Invalid attribute for ParseTypeResource property element");
    }
  }

  PropertyElementList(newStruct, xmlNode, false);
  if (newStruct->options & kXMP_PropHasValueChild) FoldValueNode(newStruct);
}

// Makes two passes over the attributes. The first checks them and finds the one that holds the
// value, so nothing is added to the tree for a faulty element; the second turns the rest into
// fields or qualifiers. The result is a simple value from rdf:value, a URI from rdf:resource, a
// struct from other property attributes, or an empty simple value.
void RDFParser::EmptyPropertyElement(XMP_Node* xmpParent, const XML_Node& xmlNode,
                                     bool isTopLevel) {
  if (!xmlNode.children.empty()) {
    Report(kXMPErr_BadRDF, "Nested content not allowed with rdf:resource or property attributes");
    return;
  }

  bool hasPropertyAttrs = false;
  bool hasResourceAttr = false;
  bool hasNodeIDAttr = false;
  bool hasValueAttr = false;
  const XML_Node* valueAttr = nullptr;

  for (const auto& attr : xmlNode.attributes) {
    const RDFTermKind kind = GetRDFTermKind(attr->name);
    if (kind == kRDFTerm_ID) continue;
    if (kind == kRDFTerm_resource) {
      // Each branch tests the flags that the others set, so a forbidden pair is found in whichever
      // order its attributes come.
      if (hasNodeIDAttr) {
        Report(kXMPErr_BadRDF,
               "Empty property element can't have both rdf:resource and rdf:nodeID");
        return;
      }
      if (hasValueAttr) {
        Report(kXMPErr_BadXMP, "Empty property element can't have both rdf:value and rdf:resource");
        return;
      }
      hasResourceAttr = true;
      valueAttr = attr.get();
    } else if (kind == kRDFTerm_nodeID) {
      if (hasResourceAttr) {
        Report(kXMPErr_BadRDF,
               "Empty property element can't have both rdf:resource and rdf:nodeID");
        return;
      }
      // Serves only the test against rdf:resource; the identifier itself is not kept.
      hasNodeIDAttr = true;
    } else if (kind == kRDFTerm_Other) {
      if (attr->name == "rdf:value") {
        if (hasResourceAttr) {
          Report(kXMPErr_BadXMP,
                 "Empty property element can't have both rdf:value and rdf:resource");
          return;
        }
        hasValueAttr = true;
        valueAttr = attr.get();
      } else if (attr->name != "xml:lang") {
        hasPropertyAttrs = true;
      }
    } else {
      // Other RDF terms, for example rdf:parseType on an element with four attributes, drop the
      // whole element.
      Report(kXMPErr_BadRDF, "Unrecognized attribute of empty property element");
      return;
    }
  }

  XMP_Node* childNode = AddChildNode(xmpParent, xmlNode, "", isTopLevel);
  if (childNode == nullptr) return;

  bool childIsStruct = false;
  // A value attribute decides over property attributes: rdf:resource="u" with ex:note="n" gives
  // the URI "u" with a qualifier ex:note, not a struct.
  if (valueAttr != nullptr) {
    childNode->value = valueAttr->value;
    if (!hasValueAttr) childNode->options |= kXMP_PropValueIsURIRef;
  } else if (hasPropertyAttrs) {
    childNode->options |= kXMP_PropValueIsStruct;
    childIsStruct = true;
  }

  for (const auto& attr : xmlNode.attributes) {
    if (attr.get() == valueAttr) continue;
    const RDFTermKind kind = GetRDFTermKind(attr->name);
    if (kind == kRDFTerm_ID || kind == kRDFTerm_nodeID) continue;
    if (kind != kRDFTerm_Other) continue;
    // In a struct the property attributes are its fields; otherwise they qualify the value.
    // xml:lang is a qualifier in both cases.
    if (childIsStruct && attr->name != "xml:lang") {
      AddChildNode(childNode, *attr, attr->value, false);
    } else {
      AddQualifierNode(childNode, *attr);
    }
  }
}

// Elements and property attributes alike enter the tree here, after their name, place and
// uniqueness are checked. Null means the construct was reported and refused, and the caller must
// then leave out its content.
XMP_Node* RDFParser::AddChildNode(XMP_Node* xmpParent, const XML_Node& xmlNode,
                                  const std::string& value, bool isTopLevel) {
  if (xmlNode.namespaceURI.empty()) {
    Report(kXMPErr_BadRDF, "XML namespace required for all elements and attributes");
    return nullptr;
  }

  std::string childName = GlobalName(xmlNode);
  XMP_OptionBits childOptions = 0;
  if (isTopLevel) {
    XMP_Node* tree = xmpParent;
    // At the top level the property belongs below the schema node of its namespace, which is
    // created if absent. From here on xmpParent is that node, so the checks that follow look at
    // the right siblings.
    xmpParent = LocateSchemaNode(tree, xmlNode.namespaceURI.c_str(), true);
    xmpParent->options &= ~kXMP_NewImplicitNode;
    // Aliases are looked for among top-level properties only; the flag on the tree records that
    // there is at least one.
    if (sRegisteredAliasMap->contains(childName)) {
      childOptions |= kXMP_PropAliasNode;
      tree->options |= kXMP_TreeHasAliasNodes;
    }
  }

  const bool isArrayParent = (xmpParent->options & kXMP_PropValueIsArrayNode) != 0;
  const bool isValueNode = (childName == "rdf:value");
  bool isArrayItem = false;
  if (childName == "rdf:li") {
    if (!isArrayParent) {
      Report(kXMPErr_BadRDF, "Misplaced rdf:li element");
      return nullptr;
    }
    isArrayItem = true;
  } else if (isArrayParent) {
    // Arrays also accept the numbered form, such as rdf:_1. The number is not used: items keep the
    // order of the document.
    if (!IsNumberedItemName(childName)) {
      Report(kXMPErr_BadRDF, "Array items cannot have arbitrary child names");
      return nullptr;
    }
    isArrayItem = true;
  }
  // Items all share this name, which is why the duplicate check below has to leave them out.
  if (isArrayItem) childName = "[]";

  ChildNameSet* siblingNames = nullptr;
  size_t nameHash = 0;
  if (!isArrayItem && !isValueNode) {
    siblingNames = LargeParentNames(xmpParent);
    bool duplicate = false;
    if (siblingNames != nullptr) {
      nameHash = ChildNameSet::Hash(childName);
      duplicate = siblingNames->Contains(childName, nameHash);
    } else {
      const XMP_NodeOffspring& siblings = xmpParent->children;
      duplicate = std::any_of(siblings.begin(), siblings.end(),
                              [&childName](const auto& child) { return child->name == childName; });
    }
    if (duplicate) {
      Report(kXMPErr_BadXMP, "Duplicate property or field node");
      return nullptr;
    }
  }
  if (isValueNode) {
    // Fields of a struct may include rdf:value, but a top-level property or a child of any other
    // node may not.
    if (isTopLevel || !(xmpParent->options & kXMP_PropValueIsStruct)) {
      Report(kXMPErr_BadRDF, "Misplaced rdf:value element");
      return nullptr;
    }
    xmpParent->options |= kXMP_PropHasValueChild;
  }

  auto newChild = std::make_unique<XMP_Node>(xmpParent, std::move(childName), value, childOptions);
  XMP_NodeOffspring& children = xmpParent->children;
  // The value goes in front because FoldValueNode expects it as the first child.
  const auto where = isValueNode ? children.begin() : children.end();
  XMP_Node* added = children.insert(where, std::move(newChild))->get();
  // A set in use has to learn of the new child now, with the hash already computed, or the next
  // child of the same name would pass as new.
  if (siblingNames != nullptr) {
    siblingNames->Insert(added, nameHash);
  } else {
    NoteNewChild(xmpParent, *added);
  }
  return added;
}

// Keeps qualifiers in a fixed order: xml:lang first, rdf:type next, the rest as they come. Adding
// rdf:type to xml:lang and ex:a gives xml:lang, rdf:type, ex:a. FoldValueNode relies on the
// language being at the front.
XMP_Node* RDFParser::AddQualifierNode(XMP_Node* xmpParent, const std::string& name,
                                      const std::string& value) {
  auto newQual = std::make_unique<XMP_Node>(xmpParent, name, value, kXMP_PropIsQualifierNode);
  XMP_NodeOffspring& qualifiers = xmpParent->qualifiers;
  auto where = qualifiers.end();
  if (name == "xml:lang") {
    where = qualifiers.begin();
    xmpParent->options |= kXMP_PropHasLangQualifier;
  } else if (name == "rdf:type") {
    where = qualifiers.begin();
    if (xmpParent->options & kXMP_PropHasLangQualifier) ++where;
    xmpParent->options |= kXMP_PropHasTypeQualifier;
  }
  xmpParent->options |= kXMP_PropHasQualifierNodes;
  return qualifiers.insert(where, std::move(newQual))->get();
}

void RDFParser::AddQualifierNode(XMP_Node* xmpParent, const XML_Node& attr) {
  // Only the qualifier is left out; the property it belongs to stays.
  if (attr.namespaceURI.empty()) {
    Report(kXMPErr_BadRDF, "XML namespace required for all elements and attributes");
    return;
  }
  AddQualifierNode(xmpParent, GlobalName(attr), attr.value);
}

// Gives the end of the list if no node has the name. The position holds only until the list is
// next changed.
XMP_NodePtrPos FindNamed(XMP_NodeOffspring& list, const std::string& name) {
  return std::find_if(list.begin(), list.end(),
                      [&name](const auto& node) { return node->name == name; });
}

// Turns a struct with an rdf:value into that value, qualified by the other fields: rdf:value "3"
// beside ex:unit "cm" becomes the value "3" with a qualifier ex:unit "cm". The conditions tested
// first are the parser's own guarantees, not faults of the input, so they throw instead of being
// reported.
void RDFParser::FoldValueNode(XMP_Node* xmpParent) {
  if (!((xmpParent->options & kXMP_PropValueIsStruct) && !xmpParent->children.empty())) {
    throw XMP_Error(kXMPErr_EnforceFailure,
                    "XMP_Enforce failed: ((xmpParent->options & kXMP_PropValueIsStruct) && (! "
                    "xmpParent->children.empty())) in external/mosslane/XMPCore/source/ParseRDF "
                    "at line 609");
  }
  if (xmpParent->children[0]->name != "rdf:value") {
    throw XMP_Error(kXMPErr_EnforceFailure,
                    "XMP_Enforce failed: (valueNode->name == \"rdf:value\") in "
                    "external/mosslane/XMPCore/source/ParseRDF at line 612");
  }

  XMP_NodeOffspring& structQuals = xmpParent->qualifiers;
  // Taken out first, so that the children left are just the fields. The value node lives to the
  // end of the method, which still needs its options, text and children.
  std::unique_ptr<XMP_Node> valueNode = std::move(xmpParent->children.front());
  xmpParent->children.erase(xmpParent->children.begin());

  // The value's qualifiers move to the struct, its language first.
  auto valueQuals = std::move(valueNode->qualifiers);
  size_t qualNum = 0;
  if (valueNode->options & kXMP_PropHasLangQualifier) {
    // The value's own language replaces one given on the struct.
    if (xmpParent->options & kXMP_PropHasLangQualifier) {
      Report(kXMPErr_BadXMP, "Duplicate xml:lang for rdf:value element");
      ForgetSubtree(*structQuals.front());
      structQuals.erase(structQuals.begin());
    }
    // A node that changes owner needs its parent pointer set, or it would refer to the value node
    // that is about to go.
    valueQuals[0]->parent = xmpParent;
    structQuals.insert(structQuals.begin(), std::move(valueQuals[0]));
    xmpParent->options |= kXMP_PropHasLangQualifier;
    qualNum = 1;
  }
  for (; qualNum < valueQuals.size(); ++qualNum) {
    const auto existing = FindNamed(structQuals, valueQuals[qualNum]->name);
    // The value's qualifier wins over one of the same name on the struct. Its sets are forgotten
    // before the erase, while the node can still be walked.
    if (existing != structQuals.end()) {
      Report(kXMPErr_BadXMP, "Duplicate qualifier node");
      ForgetSubtree(**existing);
      structQuals.erase(existing);
    }
    valueQuals[qualNum]->parent = xmpParent;
    structQuals.push_back(std::move(valueQuals[qualNum]));
  }

  // The remaining fields become qualifiers of the value.
  auto fields = std::move(xmpParent->children);
  xmpParent->children.clear();
  for (auto& field : fields) {
    // Here the qualifier already present wins, and the field is dropped.
    if (FindNamed(structQuals, field->name) != structQuals.end()) {
      Report(kXMPErr_BadXMP, "Duplicate qualifier");
      ForgetSubtree(*field);
      continue;
    }
    // The field's parent pointer stays right, as it already names the struct that now becomes the
    // value.
    field->options |= kXMP_PropIsQualifierNode;
    if (field->name == "xml:lang") {
      xmpParent->options |= kXMP_PropHasLangQualifier;
      structQuals.insert(structQuals.begin(), std::move(field));
    } else {
      if (field->name == "rdf:type") xmpParent->options |= kXMP_PropHasTypeQualifier;
      structQuals.push_back(std::move(field));
    }
  }

  XMP_OptionBits newOptions = xmpParent->options;
  if (!structQuals.empty()) newOptions |= kXMP_PropHasQualifierNodes;
  // Cleared before the value's own options are added, because the value may itself be a struct or
  // an array and then brings its flags back.
  newOptions &= ~(kXMP_PropValueIsStruct | kXMP_PropHasValueChild);
  xmpParent->options = newOptions | valueNode->options;
  xmpParent->value = std::move(valueNode->value);
  // The children of both nodes change hands, so a name set kept for either would describe the
  // wrong ones. Sets of nodes further down stay valid, since those nodes keep their addresses.
  childNames_.erase(xmpParent);
  childNames_.erase(valueNode.get());
  xmpParent->children = std::move(valueNode->children);
  for (auto& child : xmpParent->children) child->parent = xmpParent;
}

}  // namespace

void ParseRDF_Root(XMPMeta* meta, const XML_Node& rdfNode) {
  // A fresh parser for each call means that the name sets, which hold plain pointers into the
  // tree, are gone when it returns and the tree may be changed freely again.
  RDFParser(meta->errorCallback).Root(&meta->tree, rdfNode);
}
