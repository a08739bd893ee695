/*
 * Feeds XML text through Expat and builds a tree of XML_Node objects from its callbacks.
 * ParseChunk drives the parser, which calls the static handlers; they get the adapter back from
 * the user-data pointer and append nodes to the innermost open element, the back of openElements.
 * Element starts push on that stack and element ends pop it, down to the document node at its
 * bottom. Expat reports namespace declarations before the element that carries them, so the table
 * knows a URI by the time SplitExpatName looks up its prefix.
 */
#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "XMPCore/XMPCore_Impl.hpp"
#include "xmpcore/XMLParserAdapter.hpp"
#include "xmpcore/XMPMeta.hpp"

namespace {

// Replaced by kXMP_NS_DC both where it is declared and where a name uses it; the two places must
// agree or the prefix look-up misses.
constexpr char kOldDublinCoreURI[] = "http://purl.org/dc/1.1/";
// Expat puts this between namespace URI and local name. A URI may contain '@' itself but a local
// name cannot, so names are split at the last one.
constexpr char kFullNameSeparator = '@';

// Real metadata nests a few dozen levels; far deeper input can only be hostile, and would
// exhaust the stack of the recursive tree walkers further on.
constexpr size_t kMaxElementDepth = 512;

struct ExpatParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using UniqueExpatParser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ExpatParserDeleter>;

class ExpatAdapter : public XMLParserAdapter {
 public:
  explicit ExpatAdapter(bool useGlobalNamespaces);
  ~ExpatAdapter() override = default;

  void ParseChunk(XMP_StringPtr buffer, size_t length, bool last) override;
  // Has an effect only before the first ParseChunk, since Expat refuses a change of encoding once
  // parsing has begun.
  void DeclareUTF8Input() override { XML_SetEncoding(expatParser.get(), "UTF-8"); }

 private:
  static void XMLCALL OnStartNamespace(void* userData, const XML_Char* prefix, const XML_Char* uri);
  static void XMLCALL OnStartElement(void* userData, const XML_Char* fullName,
                                     const XML_Char** attributes);
  static void XMLCALL OnEndElement(void* userData, const XML_Char* fullName);
  static void XMLCALL OnCharacterData(void* userData, const XML_Char* text, int length);
  static void XMLCALL OnProcessingInstruction(void* userData, const XML_Char* target,
                                              const XML_Char* data);
  static void XMLCALL OnStartDoctype(void* userData, const XML_Char* name, const XML_Char* sysid,
                                     const XML_Char* pubid, int hasInternalSubset);
  // Declarations stay in the table after their scope ends; names are resolved by URI, so an old
  // entry does no harm to later ones.
  static void XMLCALL OnEndNamespace(void*, const XML_Char*) {}
  static void XMLCALL OnComment(void*, const XML_Char*) {}
  // Text inside a CDATA section arrives through OnCharacterData like other text, so its boundaries
  // need no node.
  static void XMLCALL OnCDataBoundary(void*) {}

  // Exceptions must not unwind through the XML parser's C frames: a handler parks what it threw
  // and stops the parser, and ParseChunk rethrows it once the parser has returned.
  template <typename Handler>
  static void Guarded(void* userData, Handler&& handler);

  void StartNamespace(const XML_Char* prefix, const XML_Char* uri);
  void StartElement(const XML_Char* fullName, const XML_Char** attributes);
  void SplitExpatName(const XML_Char* fullName, XML_Node* node);

  UniqueExpatParser expatParser;
  // These three members initialise in this order, and each needs the one before: the private
  // table, the pointer that may refer to it, and the cache built on that pointer.
  std::unique_ptr<XMP_NamespaceTable> privateNamespaces;
  XMP_NamespaceTable* namespaces;
  NamespacePrefixCache prefixes;
  std::exception_ptr parkedError;
  bool stopped = false;  // a handler stopped the parser; later calls are ignored
};

template <typename Handler>
void ExpatAdapter::Guarded(void* userData, Handler&& handler) {
  auto* adapter = static_cast<ExpatAdapter*>(userData);
  // Expat may still deliver a few callbacks after XML_StopParser; without this test they would go
  // on changing the tree.
  if (adapter->stopped) return;
  try {
    handler(adapter);
  } catch (...) {
    adapter->parkedError = std::current_exception();
    adapter->stopped = true;
    // XML_FALSE makes the stop final, so XML_Parse returns an error and ParseChunk leaves its
    // loop.
    XML_StopParser(adapter->expatParser.get(), XML_FALSE);
  }
}

// Without global namespaces the adapter works on its own copy of the registered table, so a
// document's declarations do not reach the process-wide one.
ExpatAdapter::ExpatAdapter(bool useGlobalNamespaces)
    : expatParser(XML_ParserCreateNS(nullptr, kFullNameSeparator)),
      privateNamespaces(useGlobalNamespaces
                            ? nullptr
                            : std::make_unique<XMP_NamespaceTable>(*sRegisteredNamespaces)),
      namespaces(useGlobalNamespaces ? sRegisteredNamespaces : privateNamespaces.get()),
      prefixes(namespaces) {
  if (expatParser == nullptr) throw XMP_Error(kXMPErr_NoMemory, "Failure creating Expat parser");

  XML_Parser parser = expatParser.get();
  // Expat keeps this address for its handlers, so the adapter must not move while the parser
  // exists.
  XML_SetUserData(parser, this);
  XML_SetNamespaceDeclHandler(parser, OnStartNamespace, OnEndNamespace);
  XML_SetElementHandler(parser, OnStartElement, OnEndElement);
  XML_SetCharacterDataHandler(parser, OnCharacterData);
  XML_SetProcessingInstructionHandler(parser, OnProcessingInstruction);
  XML_SetCommentHandler(parser, OnComment);
  XML_SetCdataSectionHandler(parser, OnCDataBoundary, OnCDataBoundary);
  // Packets come from untrusted files: no document type (and so no entity definitions at all),
  // no parameter entities, and nothing is ever fetched from outside.
  XML_SetStartDoctypeDeclHandler(parser, OnStartDoctype);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

void ExpatAdapter::ParseChunk(XMP_StringPtr buffer, size_t length, bool last) {
  if (length == 0 && !last) return;
  // An empty last chunk must still reach Expat so that it can end the document; a single space
  // stands in, as white space may follow the root element.
  if (length == 0) {
    buffer = " ";
    length = 1;
  }

  bool failed = false;
  while (!failed) {
    // XML_Parse takes an int length. 3,000,000,000 bytes go in as 1,073,741,823 twice and then
    // 852,516,354, and only that third piece can be final.
    const size_t piece = std::min<size_t>(length, INT_MAX / 2);
    const bool final = last && piece == length;
    failed = XML_Parse(expatParser.get(), buffer, static_cast<int>(piece), final) != XML_STATUS_OK;
    buffer += piece;
    length -= piece;
    if (length == 0) break;
  }

  // A handler's own exception takes precedence over the general failure. A stop for a document
  // type or for depth parks nothing and so ends as kXMPErr_BadXML below.
  if (parkedError != nullptr) std::rethrow_exception(std::exchange(parkedError, nullptr));
  if (failed) {
    XMP_Error error(kXMPErr_BadXML, "XML parsing failure");
    ReportError(kXMPErrSev_Recoverable, error);
  }
}

void ExpatAdapter::StartNamespace(const XML_Char* prefix, const XML_Char* uri) {
  if (uri == nullptr) return;
  if (std::strcmp(uri, kOldDublinCoreURI) == 0) uri = kXMP_NS_DC;
  // The default namespace has no prefix, but names in the tree are built as prefix plus local
  // name, so it gets one.
  if (prefix == nullptr) prefix = "_dflt_";
  if (namespaces == sRegisteredNamespaces) {
    XMPMeta::DeclareNamespace(uri, prefix, nullptr, nullptr);
  } else {
    namespaces->AddNamespace(uri, prefix, nullptr, nullptr);
  }
}

// Turns Expat's "uri@local" into a prefixed name: with "dc:" as the table's prefix for the URI,
// "uri@title" gives the name "dc:title" and a prefixLength of 3, colon included.
void ExpatAdapter::SplitExpatName(const XML_Char* fullName, XML_Node* node) {
  const std::string_view full(fullName);
  const size_t separator = full.rfind(kFullNameSeparator);

  if (separator != std::string_view::npos) {
    std::string_view uri = full.substr(0, separator);
    const std::string_view local = full.substr(separator + 1);
    if (uri == kOldDublinCoreURI) uri = kXMP_NS_DC;
    XMP_StringPtr prefix = nullptr;
    XMP_StringLen prefixLen = 0;
    if (!prefixes.PrefixForURI(uri, &prefix, &prefixLen)) {
      XMP_Error error(kXMPErr_ExternalFailure, "Unknown URI in Expat full name");
      ReportError(kXMPErrSev_OperationFatal, error);
      node->name = local;  // left without a namespace
      return;
    }
    node->namespaceURI = uri;
    node->prefixLength = prefixLen;
    node->name.reserve(prefixLen + local.size());
    node->name.assign(prefix, prefixLen);
    node->name.append(local);
    return;
  }

  node->name = full;
  // An unprefixed about or ID directly below rdf:Description is taken as the RDF term, so the RDF
  // parser recognises it.
  if (node->parent != nullptr && node->parent->name == "rdf:Description" &&
      (full == "about" || full == "ID")) {
    node->name.insert(0, "rdf:");
    node->namespaceURI = kXMP_NS_RDF;
    node->prefixLength = 4;
  }
}

void ExpatAdapter::StartElement(const XML_Char* fullName, const XML_Char** attributes) {
  size_t attrCount = 0;
  while (attributes[attrCount] != nullptr) ++attrCount;
  if (attrCount % 2 != 0) {
    XMP_Error error(kXMPErr_ExternalFailure, "Expat attribute info has odd length");
    ReportError(kXMPErrSev_OperationFatal, error);
  }

  XML_Node* parent = openElements.back();
  // The stack also holds the document node, so 512 elements may be open at once and the 513th
  // stops the parser.
  if (openElements.size() > kMaxElementDepth) {
    stopped = true;
    XML_StopParser(expatParser.get(), XML_FALSE);
    return;
  }

  auto element = std::make_unique<XML_Node>(parent, "", kElemNode);
  // The element's name must be set before its attributes are split, because SplitExpatName looks
  // at the parent's name.
  SplitExpatName(fullName, element.get());
  for (size_t i = 0; i + 1 < attrCount; i += 2) {
    auto attr = std::make_unique<XML_Node>(element.get(), "", kAttrNode);
    SplitExpatName(attributes[i], attr.get());
    attr->value = attributes[i + 1];
    if (attr->name == "xml:lang") NormalizeLanguageTag(&attr->value);
    element->attributes.push_back(std::move(attr));
  }

  XML_Node* added = element.get();
  parent->children.push_back(std::move(element));
  openElements.push_back(added);
  if (added->name == "rdf:RDF") {
    // With several rdf:RDF elements this ends up at the last one; the count tells that there were
    // more.
    rdfRoot = added;
    ++rdfRootCount;
  }
}

void XMLCALL ExpatAdapter::OnStartNamespace(void* userData, const XML_Char* prefix,
                                            const XML_Char* uri) {
  Guarded(userData, [&](ExpatAdapter* self) { self->StartNamespace(prefix, uri); });
}

void XMLCALL ExpatAdapter::OnStartElement(void* userData, const XML_Char* fullName,
                                          const XML_Char** attributes) {
  Guarded(userData, [&](ExpatAdapter* self) { self->StartElement(fullName, attributes); });
}

void XMLCALL ExpatAdapter::OnEndElement(void* userData, const XML_Char* /*fullName*/) {
  Guarded(userData, [](ExpatAdapter* self) {
    // The document node stays on the stack, so the other handlers can call back() without a test.
    if (self->openElements.size() > 1) self->openElements.pop_back();
  });
}

void XMLCALL ExpatAdapter::OnCharacterData(void* userData, const XML_Char* text, int length) {
  Guarded(userData, [&](ExpatAdapter* self) {
    XML_Node* parent = self->openElements.back();
    auto node = std::make_unique<XML_Node>(parent, "", kCDataNode);
    if (text != nullptr && length > 0) node->value.assign(text, static_cast<size_t>(length));
    parent->children.push_back(std::move(node));
  });
}

void XMLCALL ExpatAdapter::OnProcessingInstruction(void* userData, const XML_Char* target,
                                                   const XML_Char* data) {
  // Other processing instructions leave no node in the tree.
  if (std::strcmp(target, "xpacket") != 0) return;
  Guarded(userData, [&](ExpatAdapter* self) {
    XML_Node* parent = self->openElements.back();
    auto node = std::make_unique<XML_Node>(parent, "xpacket", kPINode);
    if (data != nullptr) node->value = data;
    parent->children.push_back(std::move(node));
  });
}

void XMLCALL ExpatAdapter::OnStartDoctype(void* userData, const XML_Char*, const XML_Char*,
                                          const XML_Char*, int) {
  auto* self = static_cast<ExpatAdapter*>(userData);
  self->stopped = true;
  XML_StopParser(self->expatParser.get(), XML_FALSE);
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// XMLParserAdapter

XMLParserAdapter::XMLParserAdapter() : document(nullptr, "", kRootNode) {
  // The document node is the parent of whatever comes first, so the stack is never empty when a
  // handler runs.
  openElements.push_back(&document);
}

XMLParserAdapter::~XMLParserAdapter() = default;

void XMLParserAdapter::ReportError(XMP_ErrorSeverity severity, XMP_Error& error) {
  // Without a notifier a fault is dropped silently and the caller carries on.
  if (errorNotifier == nullptr) return;
  ReportFileError(*errorNotifier, severity, error, nullptr);
}

std::unique_ptr<XMLParserAdapter> CreateExpatAdapter(bool useGlobalNamespaces) {
  return std::make_unique<ExpatAdapter>(useGlobalNamespaces);
}
