/*
 * Searches, edits and serialises a tree of XML nodes. Element lookups compare namespace URI and
 * local name, so the prefix a document happens to use makes no difference. WriteXML drives the
 * output: below a root node it gathers the namespaces of each top-level element with
 * CollectNamespaces and lets WriteNode declare them on that element, so the nodes inside need no
 * declarations of their own. Parents own their attributes and children, and the raw pointers
 * returned by lookups are only views into the tree.
 */
#include <cstring>

#include "xmpcore/XMLParserAdapter.hpp"

namespace {

constexpr char kDefaultPrefix[] = "_dflt_";
// Six: sizeof also counts the closing NUL, which is taken off. AppendName adds one for the colon.
constexpr size_t kDefaultPrefixLength = sizeof(kDefaultPrefix) - 1;

// prefixLength has to include the colon: for "dc:title" it is 3, which leaves "title".
XMP_StringPtr LocalPart(const XML_Node& node) { return node.name.c_str() + node.prefixLength; }

bool Matches(const XML_Node& node, XMP_StringPtr ns, XMP_StringPtr localName) {
  return node.namespaceURI == ns && std::strcmp(LocalPart(node), localName) == 0;
}

void AppendEscaped(std::string* out, const std::string& text, bool forAttribute) {
  for (const char ch : text) {
    switch (ch) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      // Attribute values are written between double quotes, so a quote would end them early; in
      // element text it does no harm.
      case '"':
        *out += forAttribute ? "&quot;" : "\"";
        break;
      default:
        *out += ch;
    }
  }
}

// A default-namespace name is written without its placeholder prefix.
void AppendName(std::string* out, const std::string& name) {
  if (name.compare(0, kDefaultPrefixLength + 1, "_dflt_:") == 0) {
    out->append(name, kDefaultPrefixLength + 1);
  } else {
    *out += name;
  }
}

XML_Node* FirstPlainAttribute(const XML_NodeVector& attributes, XMP_StringPtr attrName) {
  for (const auto& attr : attributes) {
    if (attr->namespaceURI.empty() && attr->name == attrName) return attr.get();
  }
  return nullptr;
}

// Writes one node; an element given declarations puts them after its name.
void WriteNode(std::string* out, const XML_Node& node,
               const std::map<std::string, std::string>* declarations) {
  switch (node.kind) {
    case kElemNode:
      *out += '<';
      AppendName(out, node.name);
      if (declarations != nullptr) {
        // Only the element that is given the map declares namespaces, as the recursive calls pass
        // null. The placeholder prefix becomes a plain xmlns, which matches the names from which
        // AppendName strips it.
        for (const auto& [prefix, uri] : *declarations) {
          *out += (prefix == kDefaultPrefix) ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
          // URIs come from documents: escaped so that one cannot end the attribute early.
          AppendEscaped(out, uri, true);
          *out += '"';
        }
      }
      for (const auto& attr : node.attributes) WriteNode(out, *attr, nullptr);
      if (node.children.empty()) {
        *out += "/>";
        break;
      }
      *out += '>';
      for (const auto& child : node.children) WriteNode(out, *child, nullptr);
      *out += "</";
      AppendName(out, node.name);
      *out += '>';
      break;
    case kAttrNode:
      *out += ' ';
      AppendName(out, node.name);
      *out += "=\"";
      AppendEscaped(out, node.value, true);
      *out += '"';
      break;
    case kCDataNode:
      // Character data is written as escaped text, not as a CDATA section.
      AppendEscaped(out, node.value, false);
      break;
    case kPINode:
      *out += "<?" + node.name + ' ' + node.value + "?>";
      break;
    default:
      break;
  }
}

}  // namespace

XML_Node::~XML_Node() = default;

XML_Node* XML_Node::FindChildElement(XMP_StringPtr ns, XMP_StringPtr localName,
                                     size_t which) const {
  for (const auto& child : children) {
    if (!Matches(*child, ns, localName)) continue;
    // Counts matches only, from zero: among children a, b, a, asking for a with 1 gives the third
    // child. Testing before the decrement keeps the unsigned counter from wrapping.
    if (which == 0) return child.get();
    --which;
  }
  return nullptr;
}

size_t XML_Node::CountChildElements(XMP_StringPtr ns, XMP_StringPtr localName) const {
  size_t count = 0;
  for (const auto& child : children) {
    if (Matches(*child, ns, localName)) ++count;
  }
  return count;
}

XMP_StringPtr XML_Node::AttributeValue(XMP_StringPtr attrName) const {
  const XML_Node* attr = FirstPlainAttribute(attributes, attrName);
  // Null tells a missing attribute from one with an empty value.
  return (attr == nullptr) ? nullptr : attr->value.c_str();
}

void XML_Node::SetAttributeValue(XMP_StringPtr attrName, XMP_StringPtr value) {
  // Changes an existing attribute only; a missing one is not added.
  if (XML_Node* attr = FirstPlainAttribute(attributes, attrName)) attr->value = value;
}

const std::string* XML_Node::LeafTextString() const {
  // An element without children also gives null, although IsTextLeaf accepts it; LeafText turns
  // that null into an empty text.
  if (children.size() != 1 || children[0]->kind != kCDataNode) return nullptr;
  return &children[0]->value;
}

XMP_StringPtr XML_Node::LeafText() const {
  const std::string* text = LeafTextString();
  return (text == nullptr) ? "" : text->c_str();
}

void XML_Node::SetLeafText(XMP_StringPtr value) {
  if (children.empty()) children.push_back(std::make_unique<XML_Node>(this, "", kCDataNode));
  children[0]->value = value;
}

bool XML_Node::IsTextLeaf() const {
  return children.empty() || (children.size() == 1 && children[0]->kind == kCDataNode);
}

bool XML_Node::IsBlankText() const {
  if (kind != kCDataNode) return false;
  return value.find_first_not_of(" \t\n\r") == std::string::npos;
}

void XML_Node::CollectNamespaces(std::map<std::string, std::string>* nsMap) const {
  // Comes before the kind test so that an attribute, reached by the recursion below, enters its
  // own prefix and then stops. "dc:title" enters "dc".
  if (!namespaceURI.empty()) (*nsMap)[name.substr(0, name.find(':'))] = namespaceURI;
  if (kind != kElemNode) return;
  for (const auto& attr : attributes) attr->CollectNamespaces(nsMap);
  for (const auto& child : children) {
    if (child->kind == kElemNode) child->CollectNamespaces(nsMap);
  }
}

void XML_Node::WriteXMLNode(std::string* output, const XML_Node& node) const {
  WriteNode(output, node, nullptr);
}

void XML_Node::WriteXML(std::string* output) const {
  output->clear();
  if (kind != kRootNode) {
    // A node written on its own gets no namespace declarations.
    WriteNode(output, *this, nullptr);
    return;
  }

  *output += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  for (const auto& child : children) {
    if (child->kind != kElemNode) {
      WriteNode(output, *child, nullptr);
      continue;
    }
    // Filled before anything is written, because the declarations stand in the start tag, ahead of
    // the nodes that rely on them.
    std::map<std::string, std::string> nsMap;
    child->CollectNamespaces(&nsMap);
    WriteNode(output, *child, &nsMap);
  }
}
