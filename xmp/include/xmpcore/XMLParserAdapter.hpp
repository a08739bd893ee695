// The XML parser adapter and the small XML tree it builds: the packet parser and the XML-based
// file handlers read XML through it instead of talking to the XML parser themselves. Names in the
// tree carry the prefixes of a namespace registry, so that "rdf:Description" can be compared
// whatever prefix the document used.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xmpcore/XMP_Const.hpp"
#include "xmpcore/XMP_Error.hpp"

enum : XMP_Uns8 {
  kRootNode = 0,
  kElemNode = 1,
  kAttrNode = 2,
  kCDataNode = 3,
  kPINode = 4,
};

class XML_Node;
using XML_NodeVector = std::vector<std::unique_ptr<XML_Node>>;

class XML_Node {
 public:
  XML_Node(XML_Node* parent, XMP_StringPtr name, XMP_Uns8 kind)
      : kind(kind), name(name), parent(parent) {}
  XML_Node(const XML_Node&) = delete;
  XML_Node& operator=(const XML_Node&) = delete;
  virtual ~XML_Node();

  // `which` counts matches from 0. Children of every kind take part in the comparison.
  XML_Node* FindChildElement(XMP_StringPtr ns, XMP_StringPtr localName, size_t which = 0) const;
  size_t CountChildElements(XMP_StringPtr ns, XMP_StringPtr localName) const;

  // Only attributes without a namespace are found or changed; none is ever created.
  XMP_StringPtr AttributeValue(XMP_StringPtr attrName) const;
  void SetAttributeValue(XMP_StringPtr attrName, XMP_StringPtr value);

  const std::string* LeafTextString() const;
  XMP_StringPtr LeafText() const;
  void SetLeafText(XMP_StringPtr value);

  bool HasNoContent() const { return kind == kElemNode && children.empty(); }
  bool IsTextLeaf() const;
  bool IsBlankText() const;

  void DeleteAttributes() { attributes.clear(); }
  void DeleteContent() { children.clear(); }

  void CollectNamespaces(std::map<std::string, std::string>* nsMap) const;
  // On the root: an XML declaration and the top-level nodes, each top-level element declaring
  // every namespace of its subtree. On any other node: that node alone.
  void WriteXML(std::string* output) const;
  void WriteXMLNode(std::string* output, const XML_Node& node) const;

  XMP_Uns8 kind;
  std::string namespaceURI;
  std::string name;  // the registry's prefix and colon, then the local name
  std::string value;
  size_t prefixLength = 0;  // of `name`, colon included
  XML_Node* parent;
  XML_NodeVector attributes;
  XML_NodeVector children;
};

class XMLParserAdapter {
 public:
  XMLParserAdapter();
  XMLParserAdapter(const XMLParserAdapter&) = delete;
  XMLParserAdapter& operator=(const XMLParserAdapter&) = delete;
  virtual ~XMLParserAdapter();

  // Feeds one piece of XML text; the last piece has `last` set (it may be empty).
  virtual void ParseChunk(XMP_StringPtr buffer, size_t length, bool last) = 0;
  // Before the first piece: the text is UTF-8 whatever its XML declaration names, because the
  // packet parser converts it from a form the XML parser cannot read.
  virtual void DeclareUTF8Input() {}
  virtual void AttachErrorCallback(GenericErrorCallback* notifier) { errorNotifier = notifier; }
  // Without an attached notifier nothing is reported and nothing is thrown.
  virtual void ReportError(XMP_ErrorSeverity severity, XMP_Error& error);

  XML_Node document;
  std::vector<XML_Node*> openElements;
  XML_Node* rdfRoot = nullptr;
  size_t rdfRootCount = 0;
  XMP_Int32 encoding = -1;  // set and read by the packet parser
  size_t pendingLength = 0;
  XMP_Uns8 pendingBytes[16] = {};
  GenericErrorCallback* errorNotifier = nullptr;
};

// An adapter on the process-wide namespace table, or on a private copy of it whose registrations
// stay local to the document.
std::unique_ptr<XMLParserAdapter> CreateExpatAdapter(bool useGlobalNamespaces);
