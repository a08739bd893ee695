// RDF serialisation: the property tree as RDF/XML inside x:xmpmeta inside the xpacket wrapper, in
// the compact, plain or canonical form, padded and encoded as asked.

#include <cstdio>

#include "XMPCore/XMPCore_Impl.hpp"
#include "xmpcore/MD5.hpp"
#include "xmpcore/UnicodeConversions.hpp"
#include "xmpcore/XMPMeta.hpp"

// Turns a property tree into packet text in two stages. SerializePacket settles the options and
// the padding, then has SerializeRDFPacketText build a head and a trailer in UTF-8; both are
// encoded before the blanks between them are counted, so sizes are in output bytes. RDFWriter
// appends the RDF to one shared string and must open the description, with its namespace
// declarations, before it writes properties. The compact form goes over each schema twice, first
// for attributes and then for elements, and hands properties with general qualifiers to the
// canonical writer. Serialising can change the tree, because alt-text arrays are normalised on the
// way.
#define XMP_ENFORCE_FILE "external/mosslane/XMPCore/source/XMPMeta-Serialize"

namespace {

// The begin value is the character U+FEFF as UTF-8 bytes. It is part of the head, so it goes
// through the same conversion as the rest of the text.
constexpr char kPacketHeader[] =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
constexpr char kPacketTrailer[] = "<?xpacket end=\"w\"?>";  // 'w' becomes 'r' when read-only
// Index of the 'w' in kPacketTrailer: the text <?xpacket end=" before it is 15 characters long.
// Change both together.
constexpr size_t kTrailerWritePos = 15;
constexpr char kRDFMetaStart[] =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"" PRYV_XMP_TOOLKIT "\"";
constexpr char kRDFMetaEnd[] = "</x:xmpmeta>";
constexpr char kRDFRDFStart[] =
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
constexpr char kRDFRDFEnd[] = "</rdf:RDF>";
constexpr char kRDFDescStart[] = "<rdf:Description rdf:about=\"";
constexpr char kRDFDescEnd[] = "</rdf:Description>";
constexpr char kParseTypeResource[] = " rdf:parseType=\"Resource\"";

// The default and thumbnail paddings count characters and are multiplied by the unit size. In
// UTF-16 the default of 2048 becomes 4096 bytes.
constexpr XMP_Uns32 kDefaultPadding = 2048;
constexpr XMP_Uns32 kThumbnailPadding = 10000;
// Compared with the caller's padding in bytes; a value equal to this limit is already refused.
constexpr XMP_Uns32 kMaxPadding = 0x10000000;

// Works byte by byte, which suits UTF-8: every byte of a multi-byte character is 0x80 or above and
// is copied unchanged. Quotes are escaped only for attributes, where they would end the value.
void AppendEscapedValue(std::string* out, const std::string& value, bool forAttribute) {
  for (const char ch : value) {
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative, and
    // the test against 0x20 would turn them into character references.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == '&') {
      *out += "&amp;";
    } else if (byte == '<') {
      *out += "&lt;";
    } else if (byte == '>') {
      *out += "&gt;";
    } else if (byte == '"' && forAttribute) {
      *out += "&quot;";
    } else if (byte < 0x20) {
      // The longest result is &#x1F; with 6 characters and the terminator, so 8 bytes are enough.
      // A tab becomes &#x9; and a line feed &#xA;, which keeps an XML parser from normalising them
      // to spaces inside attributes.
      char reference[8];
      std::snprintf(reference, sizeof(reference), "&#x%X;", byte);
      *out += reference;
    } else {
      *out += ch;
    }
  }
}

// These qualifiers fit as attributes on the property's own element. Any other name counts as
// general and forces the longer form with an rdf:value element.
bool IsAttributeQualifier(const std::string& name) {
  return name == "xml:lang" || name == "rdf:resource" || name == "rdf:ID" || name == "rdf:bagID" ||
         name == "rdf:nodeID";
}

// Items are recognised by a name that starts with a bracket. Such a name is no valid XML name, so
// the writers put rdf:li in its place.
bool IsArrayItem(const XMP_Node& node) { return !node.name.empty() && node.name[0] == '['; }

// A property that the compact form writes as an attribute of its description.
bool CanBeRDFAttrProp(const XMP_Node& node) {
  // Even an xml:lang qualifier rules the attribute form out, since an attribute cannot carry
  // attributes of its own. A URI value needs an element to hold rdf:resource, and structs and
  // arrays need one for their content.
  return !IsArrayItem(node) && node.qualifiers.empty() &&
         !(node.options & kXMP_PropValueIsURIRef) && !(node.options & kXMP_PropCompositeBits);
}

// Gives a rough size for reserving memory, not a limit: escaping can make the text longer. A plain
// node at level 2 with a 3-character indent, a 9-character name and a 9-character value counts 2 *
// (6 + 9) + 8 + 9 = 47.
size_t EstimateNodeTextSize(const XMP_Node& node, size_t level, size_t indentLen) {
  size_t size = 2 * (level * indentLen + node.name.size()) + 8 + node.value.size();
  if (!node.qualifiers.empty()) size += 2 * (level * indentLen) + 60;  // rdf:Description, rdf:value
  if (node.options & kXMP_PropValueIsStruct) size += 2 * (level * indentLen) + 40;
  if (node.options & kXMP_PropValueIsArrayNode) size += 2 * (level * indentLen) + 20;
  for (const auto& qual : node.qualifiers)
    size += EstimateNodeTextSize(*qual, level + 2, indentLen);
  for (const auto& child : node.children) {
    size += EstimateNodeTextSize(*child, level + 2, indentLen) + 20;  // rdf:li tags of items
  }
  return size;
}

// Writes the rdf:Description of one tree through either WriteCompactRDF or WriteCanonicalRDF.
// Helpers leave a start tag open so that the next step can still add attributes; whoever finishes
// the tag writes the closing bracket and the line end.
class RDFWriter {
 public:
  // The tree, output, newline and indent are kept as references, so all four must outlive the
  // writer. The tree is not const because NormalizeLangArray gets its nodes for change.
  RDFWriter(XMP_Node& tree, std::string* out, const std::string& newline, const std::string& indent,
            XMP_Index baseIndent)
      : tree_(tree), out_(*out), newline_(newline), indent_(indent), baseIndent_(baseIndent) {}

  void WriteCompactRDF();
  void WriteCanonicalRDF(bool useCanonical);

 private:
  void Indent(XMP_Index levels) {
    for (XMP_Index i = 0; i < levels; ++i) out_ += indent_;
  }
  void Line() { out_ += newline_; }
  void EndTag(XMP_Index level, const std::string& name) {
    Indent(level);
    out_ += "</" + name + ">";
    Line();
  }
  // Must be called while a start tag is open. It brings its own leading blank and escapes the
  // value but not the name.
  void Attribute(const std::string& name, const std::string& value) {
    out_ += ' ' + name + "=\"";
    AppendEscapedValue(&out_, value, true);
    out_ += '"';
  }

  void WriteDescriptionStart(XMP_Index level);
  void DeclareUsedNamespaces(const XMP_Node& node, XMP_Index level);
  void DeclareElementNamespace(const std::string& name, XMP_Index level);
  void DeclareNamespaceOnce(const std::string& prefix, const std::string& uri, XMP_Index level);
  bool WriteCompactAttrProps(const XMP_Node& parent, XMP_Index level);
  void WriteCompactElemProps(XMP_Node& parent, XMP_Index level);
  void WriteCanonicalProperty(XMP_Node& node, XMP_Index level, bool useCanonical, bool asRDFValue);
  void WriteArrayTag(const XMP_Node& arrayNode, XMP_Index level, bool isStart);
  void WriteSimpleValue(const XMP_Node& node, const std::string& elemName);

  struct QualifierKinds {
    bool general = false;      // some qualifier must be written as an element
    bool rdfResource = false;  // an rdf:resource qualifier is among the attributes
  };
  // Writes the qualifiers that are attributes (when `write`) and tells what else is there.
  QualifierKinds WriteAttributeQualifiers(const XMP_Node& node, bool write) {
    // The kinds are worked out even when nothing is written. Callers pass false for an rdf:value
    // element, because the element around it already carries these attributes.
    QualifierKinds kinds;
    for (const auto& qual : node.qualifiers) {
      if (!IsAttributeQualifier(qual->name)) {
        kinds.general = true;
        continue;
      }
      if (qual->name == "rdf:resource") kinds.rdfResource = true;
      if (write) Attribute(qual->name, qual->value);
    }
    return kinds;
  }

  XMP_Node& tree_;
  std::string& out_;
  const std::string& newline_;
  const std::string& indent_;
  const XMP_Index baseIndent_;
  // Prefixes declared so far, each enclosed by colons, such as :xml:rdf:dc: once dc has been
  // added. WriteDescriptionStart resets it.
  std::string usedNS_;
};

void RDFWriter::DeclareNamespaceOnce(const std::string& prefix, const std::string& uri,
                                     XMP_Index level) {
  // The colons on both sides make this a whole-prefix match: with :xml:rdf:xmp: in the list, a
  // search for :mp: finds nothing, though xmp ends in those letters.
  if (usedNS_.find(':' + prefix + ':') != std::string::npos) return;
  Line();
  Indent(level);
  out_ += "xmlns:" + prefix + "=\"";
  // Namespace URIs may come from untrusted packets: escaped so that one cannot end the
  // declaration early and inject markup.
  AppendEscapedValue(&out_, uri, true);
  out_ += '"';
  usedNS_ += prefix + ':';
}

void RDFWriter::DeclareElementNamespace(const std::string& name, XMP_Index level) {
  // Names without a colon, such as those of array items, have no prefix to declare. For dc:title
  // the registry is asked for dc: with its colon, while the declaration uses dc without it. A
  // prefix that is not registered fails the enforcement and stops serialisation.
  const size_t colon = name.find(':');
  if (colon == std::string::npos) return;
  const std::string prefix = name.substr(0, colon + 1);
  XMP_StringPtr uri = nullptr;
  XMP_StringLen uriLen = 0;
  const bool nsFound = sRegisteredNamespaces->URIForPrefix(prefix.c_str(), &uri, &uriLen);
  XMP_Enforce(nsFound);
  DeclareNamespaceOnce(name.substr(0, colon), std::string(uri, uriLen), level);
}

void RDFWriter::DeclareUsedNamespaces(const XMP_Node& node, XMP_Index level) {
  // A schema node holds the namespace URI in its name and the prefix, with a trailing colon, in
  // its value; the substr drops that colon. Below the schema, struct fields and qualifiers are
  // looked up by their own prefixes because they can come from other namespaces.
  if (node.options & kXMP_SchemaNodeFlag) {
    DeclareNamespaceOnce(node.value.substr(0, node.value.size() - 1), node.name, level);
  } else if (node.options & kXMP_PropValueIsStruct) {
    for (const auto& field : node.children) DeclareElementNamespace(field->name, level);
  }
  for (const auto& child : node.children) DeclareUsedNamespaces(*child, level);
  for (const auto& qual : node.qualifiers) {
    DeclareElementNamespace(qual->name, level);
    DeclareUsedNamespaces(*qual, level);
  }
}

// Leaves the start tag open for the caller, which adds attributes or closes it. All namespaces are
// declared here, before any property, since compact attributes of this same tag may already use
// them.
void RDFWriter::WriteDescriptionStart(XMP_Index level) {
  Indent(level);
  out_ += kRDFDescStart;
  AppendEscapedValue(&out_, tree_.name, true);
  out_ += '"';
  usedNS_.reserve(400);
  // Starting with xml and rdf keeps both from being declared again: xml is built into XML, and the
  // enclosing rdf:RDF element declares rdf.
  usedNS_ = ":xml:rdf:";
  for (const auto& schema : tree_.children) DeclareUsedNamespaces(*schema, baseIndent_ + 4);
}

void RDFWriter::WriteArrayTag(const XMP_Node& arrayNode, XMP_Index level, bool isStart) {
  const XMP_OptionBits options = arrayNode.options;
  // Alternatives are tested first, so an array with both flags set is written as Alt and not as
  // Seq.
  const char* kind = (options & kXMP_PropArrayAlternatives) ? "Alt"
                     : (options & kXMP_PropArrayOrdered)    ? "Seq"
                                                            : "Bag";
  const bool empty = arrayNode.children.empty();
  // An empty array is complete after the start call, for example <rdf:Bag/>, so the matching end
  // call must write nothing.
  if (!isStart && empty) return;
  Indent(level);
  out_ += isStart ? "<rdf:" : "</rdf:";
  out_ += kind;
  if (isStart && empty) out_ += '/';
  out_ += '>';
  Line();
}

// Finishes a start tag that the caller left open. A URI goes into rdf:resource, text goes between
// the tags, and an empty value closes the tag on itself. Every case ends the line.
void RDFWriter::WriteSimpleValue(const XMP_Node& node, const std::string& elemName) {
  if (node.options & kXMP_PropValueIsURIRef) {
    Attribute("rdf:resource", node.value);
    out_ += "/>";
  } else if (!node.value.empty()) {
    out_ += '>';
    AppendEscapedValue(&out_, node.value, false);
    out_ += "</" + elemName + '>';
  } else {
    out_ += "/>";
  }
  Line();
}

// Adds the attribute properties to the open start tag and skips the others. The result is true
// when nothing was skipped, which includes a parent without children; WriteCompactRDF then needs
// no element content.
bool RDFWriter::WriteCompactAttrProps(const XMP_Node& parent, XMP_Index level) {
  bool allAreAttrs = true;
  for (const auto& prop : parent.children) {
    if (!CanBeRDFAttrProp(*prop)) {
      allAreAttrs = false;
      continue;
    }
    Line();
    Indent(level);
    out_ += prop->name + "=\"";
    AppendEscapedValue(&out_, prop->value, true);
    out_ += '"';
  }
  return allAreAttrs;
}

void RDFWriter::WriteCompactElemProps(XMP_Node& parent, XMP_Index level) {
  for (const auto& child : parent.children) {
    XMP_Node& prop = *child;
    // The same test as in WriteCompactAttrProps, so each property is written exactly once, either
    // there or here. Array items never pass it and are all written here.
    if (CanBeRDFAttrProp(prop)) continue;

    const std::string elemName = IsArrayItem(prop) ? "rdf:li" : prop.name;
    Indent(level);
    out_ += '<' + elemName;

    const auto [hasGeneralQualifiers, hasRDFResourceQual] = WriteAttributeQualifiers(prop, true);

    if (hasGeneralQualifiers) {
      out_ += kParseTypeResource;
      out_ += '>';
      Line();
      // The value becomes an rdf:value element next to its qualifiers. From here down the
      // canonical writer is used, so fields inside this value are written as elements, not as
      // attributes.
      WriteCanonicalProperty(prop, level + 1, false, true);
      const size_t firstQual = (prop.options & kXMP_PropHasLangQualifier) ? 1 : 0;
      for (size_t q = firstQual; q < prop.qualifiers.size(); ++q) {
        WriteCanonicalProperty(*prop.qualifiers[q], level + 1, false, false);
      }
      EndTag(level, elemName);
    } else if (prop.options & kXMP_PropValueIsArrayNode) {
      // This has to come before the items are written, so that they go out as normalisation left
      // them.
      if (prop.options & kXMP_PropArrayAltText) NormalizeLangArray(&prop);
      out_ += '>';
      Line();
      WriteArrayTag(prop, level + 1, true);
      WriteCompactElemProps(prop, level + 2);
      WriteArrayTag(prop, level + 1, false);
      EndTag(level, elemName);
    } else if (prop.options & kXMP_PropValueIsStruct) {
      bool hasAttrFields = false;
      bool hasElemFields = false;
      for (const auto& field : prop.children) {
        (CanBeRDFAttrProp(*field) ? hasAttrFields : hasElemFields) = true;
      }
      // In RDF/XML an element with rdf:resource must have no content, so only attribute fields can
      // go with it.
      if (hasRDFResourceQual && hasElemFields) {
        throw XMP_Error(kXMPErr_BadRDF, "Can't mix rdf:resource qualifier and element fields");
      }
      // Tested first because an empty struct has neither kind of field and would otherwise fall
      // into the next branch. There it would get a bare closing, which looks like an empty simple
      // property.
      if (prop.children.empty()) {
        out_ += kParseTypeResource;
        out_ += "/>";
        Line();
      } else if (!hasElemFields) {
        // All fields fit in the start tag, so a struct with fields p:a and p:b becomes one empty
        // element with two attributes.
        WriteCompactAttrProps(prop, level + 1);
        out_ += "/>";
        Line();
      } else if (!hasAttrFields) {
        out_ += kParseTypeResource;
        out_ += '>';
        Line();
        WriteCompactElemProps(prop, level + 1);
        EndTag(level, elemName);
      } else {
        // With both kinds of field, an inner rdf:Description is needed: RDF/XML does not allow
        // property attributes on an element that has rdf:parseType="Resource".
        out_ += '>';
        Line();
        Indent(level + 1);
        out_ += "<rdf:Description";
        WriteCompactAttrProps(prop, level + 2);
        out_ += '>';
        Line();
        WriteCompactElemProps(prop, level + 1);
        EndTag(level + 1, "rdf:Description");
        EndTag(level, elemName);
      }
    } else {
      WriteSimpleValue(prop, elemName);
    }
  }
}

void RDFWriter::WriteCompactRDF() {
  WriteDescriptionStart(baseIndent_ + 2);
  bool allAreAttrs = true;
  for (const auto& schema : tree_.children) {
    // The &= does not short-circuit, so the call is made for every schema. Using && with the call
    // on the right would drop the attributes of all schemas after the first one that needs
    // elements.
    allAreAttrs &= WriteCompactAttrProps(*schema, baseIndent_ + 3);
  }
  // Also true for a tree without schemas, which gives a single empty description.
  if (allAreAttrs) {
    out_ += "/>";
    Line();
    return;
  }
  out_ += '>';
  Line();
  for (const auto& schema : tree_.children) WriteCompactElemProps(*schema, baseIndent_ + 3);
  EndTag(baseIndent_ + 2, "rdf:Description");
}

// Writes one node and, by recursion, all below it. useCanonical selects explicit inner
// rdf:Description elements in place of the parseType shorthand. asRDFValue means that the caller
// has already opened the element with the qualifiers and wants only the value, under the name
// rdf:value.
void RDFWriter::WriteCanonicalProperty(XMP_Node& node, XMP_Index level, bool useCanonical,
                                       bool asRDFValue) {
  const std::string elemName = asRDFValue ? "rdf:value" : IsArrayItem(node) ? "rdf:li" : node.name;
  Indent(level);
  out_ += '<' + elemName;

  const auto [hasGeneralQualifiers, hasRDFResourceQual] =
      WriteAttributeQualifiers(node, !asRDFValue);

  // The second condition ends the recursion: the call below passes the same node with asRDFValue
  // set, skips this branch and writes the value by its type.
  if (hasGeneralQualifiers && !asRDFValue) {
    if (hasRDFResourceQual) {
      throw XMP_Error(kXMPErr_BadRDF, "Can't mix rdf:resource and general qualifiers");
    }
    XMP_Index innerLevel = level;
    if (!useCanonical) {
      out_ += kParseTypeResource;
      out_ += '>';
    } else {
      // The canonical form nests one level deeper: the property, then rdf:Description, then
      // rdf:value and the qualifiers. innerLevel carries that extra step.
      out_ += '>';
      Line();
      Indent(level + 1);
      out_ += "<rdf:Description>";
      innerLevel = level + 1;
    }
    Line();
    WriteCanonicalProperty(node, innerLevel + 1, useCanonical, true);
    for (const auto& qual : node.qualifiers) {
      // Attribute qualifiers were already written on the start tag, so only the general ones
      // follow as elements.
      if (!IsAttributeQualifier(qual->name)) {
        WriteCanonicalProperty(*qual, innerLevel + 1, useCanonical, false);
      }
    }
    if (useCanonical) EndTag(level + 1, "rdf:Description");
    EndTag(level, elemName);
  } else if (node.options & kXMP_PropValueIsArrayNode) {
    if (node.options & kXMP_PropArrayAltText) NormalizeLangArray(&node);
    out_ += '>';
    Line();
    WriteArrayTag(node, level + 1, true);
    for (const auto& item : node.children) {
      WriteCanonicalProperty(*item, level + 2, useCanonical, false);
    }
    WriteArrayTag(node, level + 1, false);
    EndTag(level, elemName);
  } else if (node.options & kXMP_PropValueIsStruct) {
    if (hasRDFResourceQual) {
      // All fields are checked before the first is written. They must become attributes here,
      // because an element with rdf:resource cannot have content.
      for (const auto& field : node.children) {
        if (!CanBeRDFAttrProp(*field)) {
          throw XMP_Error(kXMPErr_BadRDF, "Can't mix rdf:resource and complex fields");
        }
      }
      for (const auto& field : node.children) {
        Line();
        Indent(level + 1);
        Attribute(field->name, field->value);
      }
      out_ += "/>";
      Line();
    } else if (!node.children.empty()) {
      XMP_Index fieldLevel = level + 1;
      if (!useCanonical) {
        out_ += kParseTypeResource;
        out_ += '>';
        Line();
      } else {
        out_ += '>';
        Line();
        Indent(level + 1);
        out_ += "<rdf:Description>";
        Line();
        fieldLevel = level + 2;
      }
      for (const auto& field : node.children) {
        WriteCanonicalProperty(*field, fieldLevel, useCanonical, false);
      }
      if (useCanonical) EndTag(level + 1, "rdf:Description");
      // Canonical output closes the inner description first and then the property; the shorthand
      // form has only the property to close.
      EndTag(level, elemName);
    } else if (!useCanonical) {
      out_ += kParseTypeResource;
      out_ += "/>";
      Line();
    } else {
      out_ += '>';
      Line();
      Indent(level + 1);
      out_ += "<rdf:Description/>";
      Line();
      EndTag(level, elemName);
    }
  } else {
    WriteSimpleValue(node, elemName);
  }
}

void RDFWriter::WriteCanonicalRDF(bool useCanonical) {
  WriteDescriptionStart(baseIndent_ + 2);
  if (tree_.children.empty()) {
    out_ += "/>";
    Line();
    return;
  }
  out_ += '>';
  Line();
  for (const auto& schema : tree_.children) {
    // Schema nodes get no element of their own. Their properties all become direct children of the
    // one rdf:Description, in tree order.
    for (const auto& prop : schema->children) {
      WriteCanonicalProperty(*prop, baseIndent_ + 3, useCanonical, false);
    }
  }
  EndTag(baseIndent_ + 2, "rdf:Description");
}

std::string Repeated(const std::string& text, XMP_Index count) {
  std::string out;
  for (XMP_Index i = 0; i < count; ++i) out += text;
  return out;
}

// Splits the packet where padding belongs: head gets everything up to and including the last
// newline before it, trailer only the closing instruction. With the wrapper omitted, trailer stays
// empty.
void SerializeRDFPacketText(XMP_Node& tree, std::string* head, std::string* trailer,
                            XMP_OptionBits options, const std::string& newline,
                            const std::string& indent, XMP_Index baseIndent) {
  const std::string outerIndent = Repeated(indent, baseIndent);
  const std::string innerIndent = Repeated(indent, baseIndent + 1);

  std::string body;
  size_t estimate = 2 * (sizeof(kPacketHeader) + sizeof(kRDFMetaStart) + sizeof(kRDFRDFStart) +
                         3 * outerIndent.size());
  for (const auto& schema : tree.children) {
    estimate += 2 * (baseIndent + 2) * indent.size() + sizeof(kRDFDescStart) + sizeof(kRDFDescEnd) +
                tree.name.size() + 2 + EstimateNodeTextSize(*schema, baseIndent + 2, indent.size());
  }
  // Adds a quarter as slack for text the estimate misses, such as escapes. Too small a guess costs
  // only a reallocation.
  body.reserve(estimate + estimate / 4);

  body += kRDFRDFStart;
  body += newline;
  RDFWriter writer(tree, &body, newline, indent, baseIndent);
  if (options & kXMP_UseCompactFormat) {
    writer.WriteCompactRDF();
  } else {
    writer.WriteCanonicalRDF((options & kXMP_UseCanonicalFormat) != 0);
  }
  // The body has no indent before its first tag and no newline after its last. Both are added
  // outside, so the hash covers exactly the text from the opening to the closing rdf:RDF tag.
  body += innerIndent;
  body += kRDFRDFEnd;

  head->clear();
  if (!(options & kXMP_OmitPacketWrapper)) *head += outerIndent + kPacketHeader + newline;
  if (!(options & kXMP_OmitXMPMetaElement)) {
    *head += outerIndent + kRDFMetaStart;
    // The hash stands in a tag that precedes the RDF, which is why the body is finished before the
    // head is begun. It is taken over the UTF-8 text, before any conversion.
    if (options & kXMP_IncludeRDFHash) {
      *head += " rdfhash=\"" + MD5HexDigest(body) + "\" merged=\"0\"";
    }
    *head += '>' + newline;
  }
  *head += innerIndent + body + newline;
  if (!(options & kXMP_OmitXMPMetaElement)) *head += outerIndent + kRDFMetaEnd + newline;

  trailer->clear();
  if (!(options & kXMP_OmitPacketWrapper)) {
    *trailer = outerIndent + kPacketTrailer;
    // The base indent comes first in the trailer and moves the position: with 4 indent characters
    // the letter is at index 19.
    if (options & kXMP_ReadOnlyPacket) (*trailer)[outerIndent.size() + kTrailerWritePos] = 'r';
  }
}

// The UTF-8 text in the output's character form.
std::string Encoded(const std::string& utf8, XMP_OptionBits encoding) {
  if (encoding == kXMP_EncodeUTF8) return utf8;
  // Without the little-endian bit, UTF-16 and UTF-32 come out big-endian.
  const bool bigEndian = (encoding & _XMP_LittleEndian_Bit) == 0;
  std::string out;
  if (encoding & _XMP_UTF16_Bit) {
    ConvertUTF8ToUTF16(utf8.data(), utf8.size(), &out, bigEndian);
  } else {
    ConvertUTF8ToUTF32(utf8.data(), utf8.size(), &out, bigEndian);
  }
  return out;
}

}  // namespace

// Replaces the content of rdfString, which must not be null. padding is in bytes and normally
// means the blank space to add, but with kXMP_ExactPacketLength it is the size of the whole
// packet. A null or empty newline or indent selects the default.
void XMPMeta::SerializePacket(XMP_VarString* rdfString, XMP_OptionBits options,
                              XMP_StringLen padding, XMP_StringPtr newline, XMP_StringPtr indent,
                              XMP_Index baseIndent) {
  XMP_Enforce(rdfString != 0);
  // Cleared before the checks, so a call refused for its options or its size leaves an empty
  // string.
  rdfString->clear();

  if ((options & _XMP_UTF16_Bit) && (options & _XMP_UTF32_Bit)) {
    throw XMP_Error(kXMPErr_BadOptions, "Can't use both _XMP_UTF16_Bit and _XMP_UTF32_Bit");
  }
  if ((options & _XMP_LittleEndian_Bit) && !(options & (_XMP_UTF16_Bit | _XMP_UTF32_Bit))) {
    throw XMP_Error(kXMPErr_BadOptions, "Can't use _XMP_LittleEndian_Bit by itself");
  }
  const XMP_OptionBits encoding = options & kXMP_EncodingMask;
  const XMP_Uns32 unitSize = (options & _XMP_UTF16_Bit) ? 2 : (options & _XMP_UTF32_Bit) ? 4 : 1;

  std::string newlineText = (newline == nullptr || *newline == 0) ? "\n" : newline;
  std::string indentText = (indent != nullptr && *indent != 0) ? indent
                           : (options & kXMP_UseCompactFormat) ? " "
                                                               : "   ";
  if (options & kXMP_OmitAllFormatting) {
    // A blank, not an empty string: compact attributes and namespace declarations have only the
    // newline and indent in front of them, and would otherwise run into the preceding quote.
    newlineText = " ";
    indentText.clear();
  }

  constexpr XMP_OptionBits kNoPaddingMask = kXMP_IncludeThumbnailPad | kXMP_OmitPacketWrapper;
  const bool exactLength = (options & kXMP_ExactPacketLength) != 0;
  // The order of the branches matters: an exact length wins over read-only, so a read-only packet
  // of exact size keeps its padding, while a plain read-only packet gets none.
  if (exactLength) {
    if (options & kNoPaddingMask) {
      throw XMP_Error(kXMPErr_BadOptions, "Inconsistent options for exact size serialize");
    }
    if (padding % unitSize != 0) {
      throw XMP_Error(kXMPErr_BadOptions, "Exact size must be a multiple of the Unicode element");
    }
  } else if (options & kXMP_ReadOnlyPacket) {
    if (options & kNoPaddingMask) {
      throw XMP_Error(kXMPErr_BadOptions, "Inconsistent options for read-only packet");
    }
    padding = 0;
  } else if (options & kXMP_OmitPacketWrapper) {
    if (options & kXMP_IncludeThumbnailPad) {
      throw XMP_Error(kXMPErr_BadOptions, "Inconsistent options for non-packet serialize");
    }
    padding = 0;
  } else if (options & kXMP_OmitXMPMetaElement) {
    if (options & kXMP_IncludeRDFHash) {
      throw XMP_Error(kXMPErr_BadOptions, "Inconsistent options for x:xmpmeta serialize");
    }
    padding = 0;
  } else {
    // Zero asks for the default, so in this branch a caller cannot ask for no padding at all.
    if (padding == 0) {
      padding = kDefaultPadding * unitSize;
    } else if (padding >= kMaxPadding) {
      throw XMP_Error(kXMPErr_BadOptions, "Outrageously large padding size");
    }
    // Room is added only while the tree has no Thumbnails property. In UTF-16 this is 20000 bytes
    // on top of the padding chosen above.
    if ((options & kXMP_IncludeThumbnailPad) && !HasProperty(kXMP_NS_XMP, "Thumbnails")) {
      padding += kThumbnailPadding * unitSize;
    }
  }

  std::string head;
  std::string trailer;
  SerializeRDFPacketText(tree, &head, &trailer, options, newlineText, indentText, baseIndent);

  // Newline and blank are encoded as well, since the padding is measured in output bytes and a
  // newline may take more than one unit.
  const std::string outHead = Encoded(head, encoding);
  const std::string outTrailer = Encoded(trailer, encoding);
  const std::string outNewline = Encoded(newlineText, encoding);
  const std::string blank = Encoded(" ", encoding);

  size_t pad = padding;
  // What remains of the total becomes padding. For a packet of 4096 bytes with a 1500-byte head
  // and a 19-byte trailer, that is 2577. A remainder of zero is accepted.
  if (exactLength) {
    const size_t minSize = outHead.size() + outTrailer.size();
    if (pad < minSize)
      throw XMP_Error(kXMPErr_BadSerialize, "Can't fit into specified packet size");
    pad -= minSize;
  }

  std::string& out = *rdfString;
  out.reserve(outHead.size() + pad + outTrailer.size());
  out = outHead;
  const size_t newlineSize = outNewline.size();
  const size_t lineSize = 100 * unitSize;
  auto appendBlanks = [&](size_t bytes) {
    // Counts whole units, so a padding that is no multiple of the unit size is rounded down. Exact
    // sizes were checked for this earlier.
    for (size_t i = 0; i < bytes / unitSize; ++i) out += blank;
  };
  if (pad < newlineSize) {
    appendBlanks(pad);
  } else {
    // Sets aside the newline that ends the padding, then fills with lines of 100 blanks. With 2048
    // bytes of UTF-8 and a one-byte newline, 2047 remain: 20 lines of 101 bytes, then 27 blanks
    // and the reserved newline, 2048 in total.
    pad -= newlineSize;
    while (pad >= newlineSize + lineSize) {
      appendBlanks(lineSize);
      out += outNewline;
      pad -= lineSize + newlineSize;
    }
    appendBlanks(pad);
    out += outNewline;
  }
  out += outTrailer;
}
