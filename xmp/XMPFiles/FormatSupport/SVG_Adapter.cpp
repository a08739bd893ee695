/*
 * Drives Expat over an SVG drawing chunk by chunk, notes where registered elements and
 * instructions lie, and builds a small node tree on the way. Names are registered first, then the
 * chunks are fed in file order, then the offsets are asked for. Expat calls the static handlers,
 * which pass through Guarded to the member functions; the XML declaration handler alone goes
 * without it. Starts and ends share depth, openElements and the capture state, so both sides must
 * skip the same elements. An exception from a handler waits in parkedError until Expat has
 * returned to the feeding call.
 */
#include "XMPFiles/FormatSupport/SVG_Adapter.hpp"

#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

// An XML name cannot contain this character, so the last one in a full name is the separator even
// when the URI has its own.
constexpr char kFullNameSeparator = '@';
// StartElement compares against this text with a colon added, so the two must change together.
constexpr char kDefaultPrefix[] = "_dflt_";
// Registered elements never lie deeper; nothing below is looked at.
constexpr int kMaxTrackedDepth = 3;

// The URI and the local name of an Expat full name; no separator: no URI.
std::pair<std::string, std::string> SplitFullName(const std::string& fullName) {
  // For example, "urn:a@b@title" gives the URI "urn:a@b" and the local name "title".
  const size_t separator = fullName.rfind(kFullNameSeparator);
  if (separator == std::string::npos) return {std::string(), fullName};
  return {fullName.substr(0, separator), fullName.substr(separator + 1)};
}

// At depth 3, as with a title inside a group, these get no node. StartElement and EndElement must
// both ask this, or openElements would lose its balance.
bool IsTrackedOnlyBelowTheRoot(const std::string& localName) {
  return localName == "metadata" || localName == "title" || localName == "desc";
}

}  // namespace

SVG_Adapter::SVG_Adapter(bool eagerEvents)
    : parser(XML_ParserCreateNS(nullptr, kFullNameSeparator)) {
  // Without a parser every feed fails, as a parse error does; there is no callback to tell yet.
  if (parser == nullptr) return;
  // The handlers get this object's address as user data, so it has to stay where it is while the
  // parser lives.
  XML_Parser p = parser.get();
  XML_SetUserData(p, this);
  XML_SetElementHandler(p, OnStartElement, OnEndElement);
  XML_SetCharacterDataHandler(p, OnCharacterData);
  XML_SetProcessingInstructionHandler(p, OnProcessingInstruction);
  XML_SetXmlDeclHandler(p, OnXmlDecl);
  XML_SetStartNamespaceDeclHandler(p, OnStartNamespace);
  // Drawings come from untrusted files: nothing is ever fetched from outside.
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
#if PRYV_HAVE_XML_REPARSE_DEFERRAL
  if (eagerEvents) XML_SetReparseDeferralEnabled(p, XML_FALSE);
#else
  // An Expat without reparse deferral already reports every tag as soon as it is fed.
  (void)eagerEvents;
#endif
}

SVG_Adapter::~SVG_Adapter() = default;

// After a stop Expat may still deliver a callback or two; the parkedError test drops them, so the
// first exception is the one kept.
template <typename Handler>
void SVG_Adapter::Guarded(void* userData, Handler&& handler) {
  auto* self = static_cast<SVG_Adapter*>(userData);
  if (self->parkedError != nullptr) return;
  try {
    handler(self);
  } catch (...) {
    self->parkedError = std::current_exception();
    XML_StopParser(self->parser.get(), XML_FALSE);
  }
}

int SVG_Adapter::Feed(XMP_StringPtr buffer, size_t length, bool last) {
  if (length == 0 && !last) return XML_STATUS_OK;
  // An empty last feed still has to tell Expat that the document is over. One space does that,
  // since white space is legal after the root element, and the caller's buffer is not read.
  if (length == 0) {
    buffer = " ";
    length = 1;
  }
  if (parser == nullptr || length > static_cast<size_t>(INT32_MAX)) return XML_STATUS_ERROR;
  return XML_Parse(parser.get(), buffer, static_cast<int>(length), last ? XML_TRUE : XML_FALSE);
}

void SVG_Adapter::ParseChunk(XMP_StringPtr buffer, size_t length, bool last) {
  const int status = Feed(buffer, length, last);
  // This comes before the status test because stopping the parser also makes the feed fail, and
  // the generic error would hide the real one. The exchange clears the member before the throw.
  if (parkedError != nullptr) std::rethrow_exception(std::exchange(parkedError, nullptr));
  if (status != XML_STATUS_OK) {
    XMP_Error error(kXMPErr_BadXML, "Invalid SVG file");
    ReportError(kXMPErrSev_OperationFatal, error);
  }
}

int SVG_Adapter::ParseChunkStatus(XMP_StringPtr buffer, size_t length, bool last) {
  const int status = Feed(buffer, length, last);
  if (parkedError != nullptr) {
    parkedError = nullptr;
    return XML_STATUS_ERROR;
  }
  return status;
}

ElementInfo SVG_Adapter::ElementOffsets(const std::string& localName) const {
  const auto found = elements.find(localName);
  return found != elements.end() ? found->second : ElementInfo();
}

// Registering a name again changes nothing: emplace keeps the first parent and any offsets already
// recorded.
void SVG_Adapter::RegisterElement(const std::string& localName, const std::string& parentName) {
  ElementInfo info;
  info.parent = parentName;
  elements.emplace(localName, info);
}

XMP_Int32 SVG_Adapter::NthPIOffset(const std::string& target, size_t n) const {
  if (parser == nullptr || n == 0) return -1;
  // Equal keys keep their insertion order in a multimap, so counting through the range follows the
  // order in the file.
  auto [at, end] = instructions.equal_range(target);
  for (size_t i = 1; at != end; ++at, ++i) {
    if (i == n) return at->second;
  }
  return -1;
}

// The -1 entry marks the target as wanted. The first instruction seen fills it and later ones add
// entries, so asking for the second when one was seen gives -1.
void SVG_Adapter::RegisterPI(const std::string& target) {
  if (!instructions.contains(target)) instructions.emplace(target, -1);
}

bool SVG_Adapter::NeedsMoreInput() const {
  for (const auto& [name, info] : elements) {
    // An element with no tracked start tag after its end keeps nextOffset at -1, so the answer
    // then stays true to the end of the file.
    if (info.startOffset == -1 || info.nextOffset == -1 || info.endOffset == -1) return true;
  }
  return false;
}

// Expat gives the first byte of the event being reported, so this is meant for use inside a
// callback.
XMP_Int32 SVG_Adapter::ByteIndex() const {
  // Callers refuse drawings of 2 GiB and more, whose offsets would not fit.
  return static_cast<XMP_Int32>(XML_GetCurrentByteIndex(parser.get()));
}

void SVG_Adapter::StartElement(const std::string& fullName) {
  // Depth is counted even for elements that are ignored, because EndElement lowers it for each end
  // tag. The return also keeps the index into startAt within 1 to 3.
  if (++depth > kMaxTrackedDepth) return;
  const XMP_Int32 here = ByteIndex();
  startAt[depth] = here;
  // This runs before the name filter, so an unregistered element counts as a neighbour too. If
  // title starts at 5 and ends at 13 and a g starts at 21, firstChildOffset is 5 and title's
  // nextOffset becomes 21.
  if (firstChildOffset == -1 && depth == 2) {
    firstChildOffset = here;
  } else if (!lastEndedName.empty()) {
    elements[lastEndedName].nextOffset = here;
    lastEndedName.clear();
  }

  const auto [uri, localName] = SplitFullName(fullName);
  const auto registered = elements.find(localName);
  if (registered == elements.end() && localName != "svg") return;
  if (depth == kMaxTrackedDepth && IsTrackedOnlyBelowTheRoot(localName)) return;

  // Only elements that were given a node are on this stack, so this is the nearest kept ancestor,
  // which need not be the direct parent.
  XML_Node* parent = openElements.back();
  auto node = std::make_unique<XML_Node>(parent, "", kElemNode);
  node->name = localName;
  if (!uri.empty()) {
    node->namespaceURI = uri;
    XMP_StringPtr prefix = nullptr;
    XMP_StringLen prefixLength = 0;
    // Expat reports a namespace declaration before the element that carries it, so
    // OnStartNamespace has already entered the URI.
    if (!namespaces.PrefixForURI(uri.c_str(), &prefix, &prefixLength)) {
      XMP_Error error(kXMPErr_ExternalFailure, "Unknown URI in Expat full name");
      ReportError(kXMPErrSev_OperationFatal, error);
    } else {
      const std::string_view qualifier(prefix, prefixLength);
      // These two keep their bare names whatever prefix the drawing uses, so that a registered
      // parent such as "svg" still matches below. Another element with the qualifier "x:" becomes
      // "x:title" with prefixLength 2.
      const bool svgOwn = (localName == "svg" || localName == "metadata") && uri == kSVG_Namespace;
      if (qualifier != "_dflt_:" && !svgOwn) {
        node->name.insert(0, qualifier);
        node->prefixLength = prefixLength;
      }
    }
  }
  // The parent's children own the node and openElements only borrows it, so the pointer is taken
  // before the move empties the unique_ptr.
  XML_Node* added = node.get();
  parent->children.push_back(std::move(node));
  openElements.push_back(added);

  // A registered name under another parent still gets a node, but neither offsets nor text.
  if (registered != elements.end() && registered->second.parent == parent->name) {
    captureText = true;
    captureDepth = depth;
    if (registered->second.startOffset == -1) registered->second.startOffset = here;
  } else {
    captureText = false;
  }
}

void SVG_Adapter::EndElement(const std::string& fullName) {
  // Expat ends an empty-element tag behind it, with no bytes of its own; its end is where the
  // tag starts, so that the tag is found again from there.
  const XMP_Int32 endAt = (depth <= kMaxTrackedDepth && XML_GetCurrentByteCount(parser.get()) == 0)
                              ? startAt[depth]
                              : ByteIndex();
  // Depth now belongs to the parent, so an element from depth 3 arrives here with 2, and anything
  // deeper is left out as in StartElement.
  if (--depth > 2) return;
  const std::string localName = SplitFullName(fullName).second;
  if (depth == 2 && IsTrackedOnlyBelowTheRoot(localName)) return;  // no node was made for it

  const auto registered = elements.find(localName);
  if (registered == elements.end()) {
    // An unregistered svg was given a node, so it has to be popped; other unregistered elements
    // never had one. The size test keeps the tree's root on the stack.
    if (localName == "svg" && openElements.size() > 1) openElements.pop_back();
    return;
  }
  ElementInfo& info = registered->second;
  // Depth has already been lowered, so an element captured at depth 2 matches when depth is 1.
  if (info.startOffset != -1 && info.endOffset == -1 && depth == captureDepth - 1) {
    info.endOffset = endAt;
    lastEndedName = localName;
  }
  if (openElements.size() > 1) openElements.pop_back();
}

void SVG_Adapter::ProcessingInstruction(const std::string& target, const XML_Char* data) {
  if (target.compare(0, 7, "xpacket") != 0) return;
  XML_Node* top = openElements.back();
  // Without a colon rfind gives npos, and adding 1 wraps to 0, which keeps the whole name.
  const std::string_view local = std::string_view(top->name).substr(top->name.rfind(':') + 1);
  if (top->namespaceURI != kSVG_Namespace || local != "metadata") return;

  // Offsets are kept for registered targets only, while the node below is added either way.
  auto entry = instructions.find(target);
  if (entry != instructions.end()) {
    if (entry->second == -1) {
      entry->second = ByteIndex();
    } else {
      instructions.emplace(target, ByteIndex());
    }
  }
  auto node = std::make_unique<XML_Node>(top, target.c_str(), kPINode);
  if (data != nullptr) node->value = data;
  top->children.push_back(std::move(node));
}

void XMLCALL SVG_Adapter::OnStartElement(void* userData, const XML_Char* fullName,
                                         const XML_Char** /*attributes*/) {
  Guarded(userData, [&](SVG_Adapter* self) { self->StartElement(fullName); });
}

void XMLCALL SVG_Adapter::OnEndElement(void* userData, const XML_Char* fullName) {
  Guarded(userData, [&](SVG_Adapter* self) { self->EndElement(fullName); });
}

void XMLCALL SVG_Adapter::OnCharacterData(void* userData, const XML_Char* text, int length) {
  Guarded(userData, [&](SVG_Adapter* self) {
    // Only the first run after a registered element's start tag is kept.
    if (!self->captureText) return;
    self->captureText = false;
    XML_Node* top = self->openElements.back();
    auto node = std::make_unique<XML_Node>(top, "", kCDataNode);
    // Expat's text has no terminating null, so the length must bound the copy.
    node->value.assign(text, static_cast<size_t>(length));
    top->children.push_back(std::move(node));
  });
}

void XMLCALL SVG_Adapter::OnProcessingInstruction(void* userData, const XML_Char* target,
                                                  const XML_Char* data) {
  Guarded(userData, [&](SVG_Adapter* self) { self->ProcessingInstruction(target, data); });
}

void XMLCALL SVG_Adapter::OnXmlDecl(void* userData, const XML_Char* /*version*/,
                                    const XML_Char* encoding, int /*standalone*/) {
  // A declared five-letter encoding other than UTF-8 (ASCII, say) ends the parse.
  if (encoding == nullptr || std::strlen(encoding) != 5) return;
  // Upper and lower case both pass. Stopping here parks no exception, so the feed simply reports a
  // parse failure.
  const bool utf8 =
      (encoding[0] == 'u' || encoding[0] == 'U') && (encoding[1] == 't' || encoding[1] == 'T') &&
      (encoding[2] == 'f' || encoding[2] == 'F') && encoding[3] == '-' && encoding[4] == '8';
  if (!utf8) XML_StopParser(static_cast<SVG_Adapter*>(userData)->parser.get(), XML_FALSE);
}

void XMLCALL SVG_Adapter::OnStartNamespace(void* userData, const XML_Char* prefix,
                                           const XML_Char* uri) {
  Guarded(userData, [&](SVG_Adapter* self) {
    // Expat passes a null URI when a declaration takes the default namespace away; the table then
    // stays as it is.
    if (uri == nullptr) return;
    self->namespaces.AddNamespace(uri, prefix != nullptr ? prefix : kDefaultPrefix, nullptr,
                                  nullptr);
  });
}
