// One node of the XMP property tree. The root holds schema nodes, a schema its top-level
// properties, a struct its fields and an array its items; any node but the root and schemas may
// carry qualifiers. A node owns its children and qualifiers.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "xmpcore/XMP_Const.hpp"

class XMP_Node;
using XMP_NodeOffspring = std::vector<std::unique_ptr<XMP_Node>>;
using XMP_NodePtrPos = XMP_NodeOffspring::iterator;

class XMP_Node {
 public:
  XMP_Node(XMP_Node* parent, std::string name, XMP_OptionBits options)
      : options(options), name(std::move(name)), parent(parent) {}
  XMP_Node(XMP_Node* parent, std::string name, std::string value, XMP_OptionBits options)
      : options(options), name(std::move(name)), value(std::move(value)), parent(parent) {}
  XMP_Node(const XMP_Node&) = delete;
  XMP_Node& operator=(const XMP_Node&) = delete;
  virtual ~XMP_Node();

  void DeleteChildren() { children.clear(); }
  void DeleteQualifiers() { qualifiers.clear(); }
  // Options 0, empty name and value, no children or qualifiers.
  void ClearNode();

  XMP_OptionBits options;
  // Schema: the namespace URI. Property, field, qualifier: prefix, colon and local name.
  // Array item: "[]". Root: the object name.
  std::string name;
  // Simple value; for a schema node the registered prefix with its colon.
  std::string value;
  XMP_Node* parent;  // not owned; null for the root
  XMP_NodeOffspring children;
  XMP_NodeOffspring qualifiers;
};
