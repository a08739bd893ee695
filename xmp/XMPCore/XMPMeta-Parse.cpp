// Packet parsing: the character form of the input, the cleaning of UTF-8 that other writers got
// slightly wrong, and the normalisation of the parsed tree (Dublin Core array forms, aliases and
// the repair of known defects of older writers).

#include <algorithm>
#include <array>
#include <cstring>

#include "XMPCore/XMPCore_Impl.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/UnicodeConversions.hpp"
#include "xmpcore/XMLParserAdapter.hpp"
#include "xmpcore/XMPMeta.hpp"
#include "xmpcore/XMPUtils.hpp"

namespace {

// Taken from the size of the held-back array itself, so the limit and the storage cannot drift
// apart. It is also the number of bytes FeedParser waits for before it picks an encoding, unless
// the input ends first.
constexpr size_t kPendingSize = sizeof(XMLParserAdapter::pendingBytes);

// ------------------------------------------------------------------------------------------------
// Character form and cleaning

XMP_Int32 DetectPacketEncoding(const XMP_Uns8* bytes, size_t count) {
  // With fewer than two bytes there is no pattern to test, so empty or one-byte input counts as
  // UTF-8. The tests below read bytes[0] and bytes[1] and rely on this return.
  if (count < 2) return kXMP_EncodeUTF8;
  const bool fourBytes = count >= 4;
  // A leading zero byte means a big-endian form. 00 00 is the start of UTF-32, either the byte
  // order mark 00 00 FE FF or an ASCII character such as 00 00 00 3C, while 00 3C is UTF-16.
  if (bytes[0] == 0x00) {
    return (fourBytes && bytes[1] == 0x00) ? kXMP_EncodeUTF32Big : kXMP_EncodeUTF16Big;
  }
  if (bytes[0] == 0xEF) return kXMP_EncodeUTF8;
  if (bytes[0] == 0xFE) return kXMP_EncodeUTF16Big;
  // An ASCII byte followed by a non-zero byte cannot be little-endian text that starts with an
  // ASCII character, since there the second byte would be zero.
  if (bytes[0] < 0x80 && bytes[1] != 0x00) return kXMP_EncodeUTF8;
  // What remains is little-endian, and the third byte decides the width: 3C 00 00 00 and the mark
  // FF FE 00 00 give UTF-32, 3C 00 3F 00 and FF FE 3C 00 give UTF-16.
  return (fourBytes && bytes[2] == 0x00) ? kXMP_EncodeUTF32Little : kXMP_EncodeUTF16Little;
}

// Code points of the Windows-1252 bytes 0x80 to 0x9F; 0 marks the five undefined ones. From 0xA0
// on the byte is its own code point.
constexpr XMP_Uns16 kCP1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The UTF-8 text that stands for a byte that does not start well-formed UTF-8.
std::string ReplacementFor(XMP_Uns8 byte) {
  // The argument must be 0x80 or above, because the table index is byte - 0x80. Byte 0x80 maps to
  // U+20AC and leaves as E2 82 AC; byte 0xE9 is its own code point and leaves as C3 A9.
  const XMP_Uns32 cp = (byte < 0xA0) ? kCP1252High[byte - 0x80] : byte;
  // The undefined bytes become a space, so the result is never empty and the text on both sides
  // stays apart.
  if (cp == 0) return " ";
  std::string text;
  if (cp < 0x800) {
    text += static_cast<char>(0xC0 | (cp >> 6));
  } else {
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  text += static_cast<char>(0x80 | (cp & 0x3F));
  return text;
}

// XML 1.0 does not allow control characters below 0x20 other than tab, line feed and carriage
// return, and the parser would stop at one. 0x7F is legal there but is replaced as well.
constexpr bool IsReplacedControl(XMP_Uns32 value) {
  return (value < 0x20 && value != '\t' && value != '\n' && value != '\r') || value == 0x7F;
}

// The bytes that need no closer look: ASCII that is neither a replaced control nor the start of a
// reference. Nearly every byte of a packet is one, so they are passed over by a table lookup.
constexpr std::array<bool, 256> kPlainBytes = [] {
  // Entries from 0x80 up keep their initial false, so bytes of multi-byte sequences go on to the
  // closer checks in CleanUTF8Input.
  std::array<bool, 256> plain{};
  for (XMP_Uns32 byte = 0; byte < 0x80; ++byte) {
    plain[byte] = byte != '&' && !IsReplacedControl(byte);
  }
  return plain;
}();

// Gives -1 for a character that is not a hex digit, which is what ends the digit loop in
// CleanUTF8Input.
int HexValue(XMP_Uns8 ch) {
  if ('0' <= ch && ch <= '9') return ch - '0';
  if ('a' <= ch && ch <= 'f') return ch - 'a' + 10;
  if ('A' <= ch && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Passes the bytes to the XML parser in clean runs with replacements in between. Returns how many
// bytes were processed: all, or the start of a sequence or reference that the input cuts off.
size_t CleanUTF8Input(XMLParserAdapter* parser, const XMP_Uns8* bytes, size_t length, bool last) {
  const auto* text = reinterpret_cast<XMP_StringPtr>(bytes);
  size_t runStart = 0;
  size_t pos = 0;
  // Sends the clean run gathered so far, then the replacement, and starts a new run after the
  // count bytes that were replaced. Sending the run first keeps the text in order; moving runStart
  // keeps the replaced bytes from being sent later.
  auto replace = [&](size_t count, const std::string& replacement) {
    parser->ParseChunk(text + runStart, pos - runStart, false);
    parser->ParseChunk(replacement.c_str(), replacement.size(), false);
    pos += count;
    runStart = pos;
  };

  while (pos < length) {
    while (pos < length && kPlainBytes[bytes[pos]]) ++pos;
    if (pos == length) break;
    const XMP_Uns8 byte = bytes[pos];

    if (byte == '&') {
      // The shortest reference of interest, such as "&#x1;", has five bytes. With fewer left and
      // more input to come, the loop stops at the ampersand so that the caller can present it
      // again with the bytes that follow.
      const size_t left = length - pos;
      if (left < 5 && !last) break;
      if (left >= 3 && bytes[pos + 1] == '#' && bytes[pos + 2] == 'x') {
        size_t digits = 0;
        XMP_Uns32 value = 0;
        // Reads up to three digits although two are enough for a control, so that a third digit
        // shows the reference to be a longer one, which is then left alone.
        while (digits < 3 && pos + 3 + digits < length && HexValue(bytes[pos + 3 + digits]) >= 0) {
          value = value * 16 + HexValue(bytes[pos + 3 + digits]);
          ++digits;
        }
        const size_t end = pos + 3 + digits;
        if (digits >= 1 && digits <= 2) {
          // The digits run up to the end of the input, so the next buffer may bring another digit
          // or the semicolon. The whole reference is held back until that is known.
          if (end == length && !last) break;
          // For "&#x1F;" there are two digits and value is 31, so digits + 4 = 6 bytes give way to
          // one space: the three of "&#x", the digits and the semicolon. "&#xA;" is a line feed
          // and passes unchanged.
          if (end < length && bytes[end] == ';' && IsReplacedControl(value)) {
            replace(digits + 4, " ");
            continue;
          }
        }
      }
      // Any other ampersand stays in the clean run. Just that one byte is stepped over, so the
      // text after it is still checked.
      ++pos;
      continue;
    }

    if (byte < 0x80) {
      if (IsReplacedControl(byte)) {
        replace(1, " ");
      } else {
        ++pos;
      }
      continue;
    }

    if (byte >= 0xC0) {
      size_t seqLength = 0;
      // The number of leading one bits is the length the lead byte announces: 0xE2 is 11100010 in
      // binary and gives 3.
      for (XMP_Uns8 bits = byte; bits & 0x80; bits = static_cast<XMP_Uns8>(bits << 1)) ++seqLength;
      // A sequence that the buffer cuts off is left for the next call. At the end of the input
      // nothing can complete it, so its lead byte falls through to the replacement below.
      if (pos + seqLength > length) {
        if (!last) break;
      } else {
        bool wellFormed = true;
        // Each following byte must have the form 10xxxxxx. This looks at the shape alone and does
        // not decode the code point.
        for (size_t i = 1; i < seqLength; ++i) wellFormed &= (bytes[pos + i] & 0xC0) == 0x80;
        if (wellFormed) {
          pos += seqLength;
          continue;
        }
      }
    }
    // Reached by a stray continuation byte and by a lead byte whose sequence is broken or cut off
    // at the end. One byte is replaced and the scan resumes at the next, so in E9 74 the first
    // byte becomes C3 A9 and the letter t survives.
    replace(1, ReplacementFor(byte));
  }

  parser->ParseChunk(text + runStart, pos - runStart, false);
  // With last set, the loop runs to the end of the input, and this single space carries the final
  // flag to the parser. It is white space, so it adds no content after the root element.
  if (last && pos == length) parser->ParseChunk(" ", 1, true);
  return pos;
}

// Moves bytes from the input into the held-back store until it holds 16 or the input is used up.
void TopUpPending(XMLParserAdapter* parser, const XMP_Uns8** buffer, size_t* length) {
  const size_t take = std::min(kPendingSize - parser->pendingLength, *length);
  if (take == 0) return;
  std::memcpy(parser->pendingBytes + parser->pendingLength, *buffer, take);
  parser->pendingLength += take;
  *buffer += take;
  *length -= take;
}

bool IsUTF32(XMP_Int32 encoding) {
  return encoding == kXMP_EncodeUTF32Big || encoding == kXMP_EncodeUTF32Little;
}

// Appends the UTF-8 form of whole UTF-32 units; false at the first unit that is no character.
bool AppendUTF32AsUTF8(const XMP_Uns8* bytes, size_t unitCount, bool bigEndian, std::string* out) {
  for (size_t i = 0; i < unitCount; ++i, bytes += 4) {
    const XMP_Uns32 cp = bigEndian ? GetUns32BE(bytes) : GetUns32LE(bytes);
    // Unicode ends at 0x10FFFF, and 0xD800 to 0xDFFF are reserved for UTF-16 surrogates.
    // Characters converted before the bad unit stay in out, so the caller can still pass them on.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
      continue;
    }
    UTF8Unit encoded[4];
    size_t written = 0;
    EncodeUTF8CodePoint(cp, encoded, sizeof encoded, &written);
    out->append(reinterpret_cast<const char*>(encoded), written);
  }
  return true;
}

// The XML parser reads UTF-8 and UTF-16 but not UTF-32, so UTF-32 reaches it as UTF-8. A unit cut
// by the end of a buffer waits in the held-back store for the rest of its bytes. Text that is not
// UTF-32 is reported as the XML parser reports malformed text, and the rest of the buffer dropped.
void FeedUTF32(XMLParserAdapter* parser, const XMP_Uns8* buffer, size_t length, bool last) {
  const bool bigEndian = parser->encoding == kXMP_EncodeUTF32Big;
  std::string text;
  text.reserve(parser->pendingLength + length);
  bool good = true;
  // Held-back bytes come before the new buffer in the stream, so they are completed to a multiple
  // of four and converted first. The store may hold several whole units here, left from the
  // encoding check, or one to three bytes of a cut unit.
  if (parser->pendingLength > 0) {
    for (; parser->pendingLength % 4 != 0 && length > 0; ++buffer, --length) {
      parser->pendingBytes[parser->pendingLength++] = *buffer;
    }
    const size_t whole = parser->pendingLength / 4 * 4;
    good = AppendUTF32AsUTF8(parser->pendingBytes, whole / 4, bigEndian, &text);
    // After this, either the store is empty or the buffer is used up. Hence the tail copied
    // further down lands in an empty store and is at most three bytes.
    parser->pendingLength -= whole;
    std::memmove(parser->pendingBytes, parser->pendingBytes + whole, parser->pendingLength);
  }
  const size_t units = length / 4;
  if (good) good = AppendUTF32AsUTF8(buffer, units, bigEndian, &text);
  const size_t tail = length - units * 4;
  if (tail != 0) {
    std::memcpy(parser->pendingBytes + parser->pendingLength, buffer + units * 4, tail);
    parser->pendingLength += tail;
  }
  // The good text goes out before an error is reported, so the parser has seen everything up to
  // the bad unit.
  parser->ParseChunk(text.data(), text.size(), false);
  // Bytes still held when the input ends are a truncated unit and count as malformed text. The
  // store is cleared first so that they are not joined to a later buffer.
  if (!good || (last && parser->pendingLength != 0)) {
    parser->pendingLength = 0;
    XMP_Error error(kXMPErr_BadXML, "XML parsing failure");
    parser->ReportError(kXMPErrSev_Recoverable, error);
  }
  // The final flag is sent by a call of its own, which happens even if the last buffer gave no
  // text.
  if (last) parser->ParseChunk(nullptr, 0, true);
}

// Feeds one buffer; true when everything given so far reached the XML parser.
bool FeedParser(XMLParserAdapter* parser, const XMP_Uns8* buffer, size_t length, bool last) {
  // A negative encoding means that none has been chosen yet. Small buffers are collected until 16
  // bytes are there or the input ends; a first buffer of 16 bytes or more is examined in place and
  // not copied.
  if (parser->encoding < 0) {
    if (parser->pendingLength > 0 || length < kPendingSize) {
      TopUpPending(parser, &buffer, &length);
      if (!last && parser->pendingLength < kPendingSize) return false;
      parser->encoding = DetectPacketEncoding(parser->pendingBytes, parser->pendingLength);
    } else {
      parser->encoding = DetectPacketEncoding(buffer, length);
    }
    // The parser will receive converted text, so it has to be told UTF-8 before the first chunk,
    // whatever encoding the XML declaration names.
    if (IsUTF32(parser->encoding)) parser->DeclareUTF8Input();
  }

  if (IsUTF32(parser->encoding)) {
    FeedUTF32(parser, buffer, length, last);
    return last || parser->pendingLength == 0;
  }
  // UTF-16 goes to the parser uncleaned. The bytes collected for detection are sent first, without
  // the final flag, because the call after them carries it even when no input is left.
  if (parser->encoding != kXMP_EncodeUTF8) {
    if (parser->pendingLength > 0) {
      parser->ParseChunk(reinterpret_cast<XMP_StringPtr>(parser->pendingBytes),
                         parser->pendingLength, false);
      parser->pendingLength = 0;
    }
    parser->ParseChunk(reinterpret_cast<XMP_StringPtr>(buffer), length, last);
    return true;
  }

  // Held-back bytes and new input are cleaned as one stream.
  while (parser->pendingLength > 0) {
    TopUpPending(parser, &buffer, &length);
    if (!last && parser->pendingLength < kPendingSize) return false;
    // The store holds the end of the stream just when this is the last call and topping up has
    // used the whole buffer. Otherwise an incomplete sequence in the store can still be completed
    // from the buffer.
    const bool pendingIsLast = last && length == 0;
    const size_t done =
        CleanUTF8Input(parser, parser->pendingBytes, parser->pendingLength, pendingIsLast);
    // A full store always gives up some bytes, since at most seven are held back: a 0xFF lead byte
    // announces eight. The remainder moves to the front and is topped up on the next pass, so the
    // loop makes progress.
    std::memmove(parser->pendingBytes, parser->pendingBytes + done, parser->pendingLength - done);
    parser->pendingLength -= done;
    if (pendingIsLast) return true;  // the final piece has gone out
    if (parser->pendingLength > 0 && length == 0) return false;
  }

  const size_t done = CleanUTF8Input(parser, buffer, length, last);
  if (done == length) return true;
  const size_t tail = length - done;
  // Guards the copy below, which would otherwise write past the store. CleanUTF8Input leaves at
  // most seven bytes, so this fires only if its limits and the store size stop matching.
  if (tail > kPendingSize) throw XMP_Error(kXMPErr_InternalFailure, "Parser bytesLeft too large");
  std::memcpy(parser->pendingBytes, buffer + done, tail);
  parser->pendingLength = tail;
  return false;
}

// ------------------------------------------------------------------------------------------------
// The rdf:RDF element

bool IsXMPMetaElement(const XML_Node& node) {
  return node.kind == kElemNode && (node.name == "x:xmpmeta" || node.name == "x:xapmeta");
}

// Finds the rdf:RDF element in document order, preferring the content of an x:xmpmeta or x:xapmeta
// child at each level. Returns null if there is none.
const XML_Node* FindRDFRoot(const XML_Node* node, bool xmpmetaRequired) {
  for (;;) {
    // Goes down through directly nested wrapper elements, taking the first at each level. Once
    // inside one, the requirement is met for the whole subtree, so the flag is dropped for this
    // search.
    const auto meta = std::find_if(node->children.begin(), node->children.end(),
                                   [](const auto& child) { return IsXMPMetaElement(*child); });
    if (meta == node->children.end()) break;
    node = meta->get();
    xmpmetaRequired = false;
  }
  if (node->children.empty()) return nullptr;

  if (!xmpmetaRequired) {
    for (const auto& child : node->children) {
      if (child->kind == kElemNode && child->name == "rdf:RDF") return child.get();
    }
  }
  // Nothing matched among the direct children, so each subtree is searched in turn, with the
  // requirement still in force if no wrapper was entered.
  for (const auto& child : node->children) {
    if (const XML_Node* found = FindRDFRoot(child.get(), xmpmetaRequired)) return found;
  }
  return nullptr;
}

// ------------------------------------------------------------------------------------------------
// Normalisation

XMP_Node* FindChild(XMP_Node* parent, const std::string& name, XMP_NodePtrPos* pos = nullptr) {
  auto& children = parent->children;
  const auto found = std::find_if(children.begin(), children.end(),
                                  [&name](const auto& child) { return child->name == name; });
  if (found == children.end()) return nullptr;
  if (pos != nullptr) *pos = found;
  return found->get();
}

// Gives a node the language "x-default" as its first qualifier.
void AddXDefaultQualifier(XMP_Node* node) {
  node->qualifiers.insert(
      node->qualifiers.begin(),
      std::make_unique<XMP_Node>(node, "xml:lang", kXMP_XDefault, kXMP_PropIsQualifierNode));
  node->options |= kXMP_PropHasQualifierNodes | kXMP_PropHasLangQualifier;
}

struct DCArrayForm {
  XMP_StringPtr name;
  XMP_OptionBits form;
};

// The array flag is combined with a form bit, since code such as ForceAltTextArray tests
// kXMP_PropValueIsArrayNode by itself. The mask of the array form bits serves as the alt-text
// form.
constexpr XMP_OptionBits kOrderedForm = kXMP_PropValueIsArrayNode | kXMP_PropArrayOrdered;
constexpr XMP_OptionBits kAltTextForm = kXMP_PropArrayFormBits;

constexpr DCArrayForm kDCArrayForms[] = {
    {"dc:creator", kOrderedForm},
    {"dc:date", kOrderedForm},
    {"dc:description", kAltTextForm},
    {"dc:rights", kAltTextForm},
    {"dc:title", kAltTextForm},
    {"dc:contributor", kXMP_PropValueIsArrayNode},
    {"dc:language", kXMP_PropValueIsArrayNode},
    {"dc:publisher", kXMP_PropValueIsArrayNode},
    {"dc:relation", kXMP_PropValueIsArrayNode},
    {"dc:subject", kXMP_PropValueIsArrayNode},
    {"dc:type", kXMP_PropValueIsArrayNode},
};

void NormalizeDCArrayForms(XMP_Node* tree) {
  XMP_Node* dcSchema = LocateSchemaNode(tree, kXMP_NS_DC, false);
  if (dcSchema == nullptr) return;

  for (auto& slot : dcSchema->children) {
    // Nodes that are already composite are left as they are, even if their form differs from the
    // table. Only simple values are wrapped.
    if (slot->options & kXMP_PropCompositeBits) continue;
    const auto entry = std::find_if(std::begin(kDCArrayForms), std::end(kDCArrayForms),
                                    [&slot](const DCArrayForm& e) { return slot->name == e.name; });
    if (entry == std::end(kDCArrayForms)) continue;

    // The new array copies the name before the old node is moved out, because slot is null from
    // then until it is assigned again below.
    auto arrayNode = std::make_unique<XMP_Node>(dcSchema, slot->name, entry->form);
    // A simple dc:creator "Ann" becomes an ordered array with one item "Ann". An empty value gives
    // an array without items, and the old node goes away when slot is reassigned.
    if (!slot->value.empty()) {
      std::unique_ptr<XMP_Node> item = std::move(slot);
      item->name = "[]";
      item->parent = arrayNode.get();
      // Items of an alt-text array need a language. One that the node brought along is kept;
      // otherwise it becomes the default text.
      if ((entry->form & kXMP_PropArrayAltText) && !(item->options & kXMP_PropHasLangQualifier)) {
        AddXDefaultQualifier(item.get());
      }
      arrayNode->children.push_back(std::move(item));
    }
    slot = std::move(arrayNode);
  }
}

// An alias node: its actual property's path and the node itself, taken out of its schema.
void MoveAliasIntoArray(GenericErrorCallback& errorCallback, std::unique_ptr<XMP_Node> alias,
                        XMP_Node* arrayNode) {
  if (arrayNode->options & kXMP_PropArrayAltText) {
    if (alias->options & kXMP_PropHasLangQualifier) {
      XMP_Error error(kXMPErr_BadXMP, "Alias to x-default already has a language qualifier");
      ReportFileError(errorCallback, kXMPErrSev_OperationFatal, error, nullptr);
    }
    AddXDefaultQualifier(alias.get());
  }
  alias->name = "[]";
  alias->parent = arrayNode;
  arrayNode->children.insert(arrayNode->children.begin(), std::move(alias));
}

// Compares two trees in depth and reports a fatal error at the first difference. At the outer
// level names, options and extra base qualifiers may differ, because an alias and its base have
// different names and an array item can carry an added xml:lang.
void CheckAliasMatchesBase(GenericErrorCallback& errorCallback, const XMP_Node& alias,
                           const XMP_Node& base, bool outerCall) {
  bool mismatch = alias.value != base.value || alias.children.size() != base.children.size();
  if (!outerCall) {
    mismatch = mismatch || alias.name != base.name || alias.options != base.options ||
               alias.qualifiers.size() != base.qualifiers.size();
  }
  // At the outer level a base with fewer qualifiers than the alias is a mismatch as well.
  mismatch = mismatch || alias.qualifiers.size() > base.qualifiers.size();
  if (mismatch) {
    XMP_Error error(kXMPErr_BadXMP, "Mismatch between alias and base nodes");
    ReportFileError(errorCallback, kXMPErrSev_OperationFatal, error, nullptr);
  }
  for (size_t i = 0; i < alias.children.size(); ++i) {
    CheckAliasMatchesBase(errorCallback, *alias.children[i], *base.children[i], false);
  }
  for (size_t i = 0; i < alias.qualifiers.size(); ++i) {
    CheckAliasMatchesBase(errorCallback, *alias.qualifiers[i], *base.qualifiers[i], false);
  }
}

void MoveTopLevelAliases(XMP_Node* tree, XMP_OptionBits options,
                         GenericErrorCallback& errorCallback) {
  // Cleared up front because the loop below resolves each marked property directly under a schema.
  tree->options &= ~kXMP_TreeHasAliasNodes;
  const bool strictAliasing = (options & kXMP_StrictAliasCheck) != 0;

  for (size_t schemaNum = 0; schemaNum < tree->children.size(); ++schemaNum) {
    XMP_Node* currSchema = tree->children[schemaNum].get();
    // There is no step in the loop header: removing an alias brings the next property to the same
    // index, so propNum advances only past nodes that stay.
    for (size_t propNum = 0; propNum < currSchema->children.size();) {
      XMP_Node* currProp = currSchema->children[propNum].get();
      if (!(currProp->options & kXMP_PropAliasNode)) {
        ++propNum;
        continue;
      }
      currProp->options &= ~kXMP_PropAliasNode;
      const XMP_ExpandedXPath& actualPath = sRegisteredAliasMap->at(currProp->name);
      const XMP_OptionBits arrayForm = actualPath[1].options & kXMP_PropArrayFormBits;

      // The base schema may not exist yet and is then created. A new one has no properties, so
      // baseNode is null and one of the branches below fills it, which is why the mark for an
      // implicit node can be cleared at once.
      XMP_Node* baseSchema = LocateSchemaNode(tree, actualPath[0].text.c_str(), true);
      baseSchema->options &= ~kXMP_NewImplicitNode;
      XMP_Node* baseNode = FindChild(baseSchema, actualPath[1].text);

      // The alias is taken out before anything is added, as the base schema can be the one being
      // scanned. From here the local pointer owns the node, and a branch that does not move it on
      // discards it.
      std::unique_ptr<XMP_Node> alias = std::move(currSchema->children[propNum]);
      currSchema->children.erase(currSchema->children.begin() + propNum);

      if (baseNode == nullptr) {
        // A path of two steps, schema and property, means a plain rename. A longer path names an
        // item of an array, so the array has to be created first.
        if (actualPath.size() == 2) {
          alias->name = actualPath[1].text;
          alias->parent = baseSchema;
          baseSchema->children.push_back(std::move(alias));
        } else {
          baseSchema->children.push_back(
              std::make_unique<XMP_Node>(baseSchema, actualPath[1].text, arrayForm));
          MoveAliasIntoArray(errorCallback, std::move(alias), baseSchema->children.back().get());
        }
      } else if (actualPath.size() == 2) {
        // The base value wins when both exist. The alias is compared with it only under strict
        // checking and is dropped either way.
        if (strictAliasing) CheckAliasMatchesBase(errorCallback, *alias, *baseNode, true);
      } else {
        const XMP_Node* itemNode = nullptr;
        // In an alt-text array the counterpart of the alias is the x-default item, wherever it
        // stands; in other arrays it is the first item.
        if (arrayForm & kXMP_PropArrayAltText) {
          const XMP_Index index = LookupLangItem(baseNode, kXMP_XDefault);
          if (index >= 0) itemNode = baseNode->children[index].get();
        } else if (!baseNode->children.empty()) {
          itemNode = baseNode->children[0].get();
        }
        if (itemNode == nullptr) {
          MoveAliasIntoArray(errorCallback, std::move(alias), baseNode);
        } else if (strictAliasing) {
          CheckAliasMatchesBase(errorCallback, *alias, *itemNode, true);
        }
      }
    }
    // A schema emptied by the moves is removed and the index steps back to visit its successor. At
    // index 0 the unsigned value wraps around and the loop increment brings it back to 0.
    if (currSchema->children.empty()) {
      tree->children.erase(tree->children.begin() + schemaNum);
      --schemaNum;
    }
  }
}

// ------------------------------------------------------------------------------------------------
// Repairs

// A time-only GPS stamp takes its date from the original or digitised date.
void CompleteGPSTimeStampDate(XMP_Node* exifSchema) {
  XMP_Node* gpsNode = FindChild(exifSchema, "exif:GPSTimeStamp");
  if (gpsNode == nullptr) return;
  try {
    DateTimeRecord gpsTime;
    XMPUtils::TextToDate(gpsNode->value.c_str(), &gpsTime);
    // A stamp that has any part of a date is left alone.
    if (gpsTime.year != 0 || gpsTime.month != 0 || gpsTime.day != 0) return;

    const XMP_Node* source = FindChild(exifSchema, "exif:DateTimeOriginal");
    // The digitised date is consulted only if the original one is absent, not if it fails to
    // parse. Since the stamp is written last, an error on the way leaves it unchanged.
    if (source == nullptr) source = FindChild(exifSchema, "exif:DateTimeDigitized");
    if (source == nullptr) return;
    DateTimeRecord sourceTime;
    XMPUtils::TextToDate(source->value.c_str(), &sourceTime);
    gpsTime.year = sourceTime.year;
    gpsTime.month = sourceTime.month;
    gpsTime.day = sourceTime.day;
    std::string text;
    XMPUtils::DateToText(gpsTime, &text);
    gpsNode->value = std::move(text);
  } catch (const XMP_Error&) {
    // A value that does not parse stays as it is.
  }
}

void MakeUserCommentAltText(XMP_Node* exifSchema) {
  XMP_Node* comment = FindChild(exifSchema, "exif:UserComment");
  if (comment == nullptr || (comment->options & kXMP_PropCompositeBits)) return;

  // The item copies the value and options before the property is turned into an array below. The
  // property node itself stays in place, so its position in the schema does not change.
  auto item = std::make_unique<XMP_Node>(comment, "[]", comment->value, comment->options);
  item->qualifiers = std::move(comment->qualifiers);
  comment->qualifiers.clear();
  // The qualifiers now belong to the item, so their parent pointers must follow them.
  for (auto& qual : item->qualifiers) qual->parent = item.get();
  if (!(item->options & kXMP_PropHasLangQualifier)) AddXDefaultQualifier(item.get());

  comment->options = kAltTextForm;
  comment->value.clear();
  comment->children.push_back(std::move(item));
}

void MergeDMNoticeIntoRights(XMPMeta* meta, const std::string& dmValue) {
  XMP_Node* dcSchema = LocateSchemaNode(&meta->tree, kXMP_NS_DC, false);
  XMP_Node* rights = (dcSchema == nullptr) ? nullptr : FindChild(dcSchema, "dc:rights");
  // Without an existing rights text, the notice is stored after an empty first part. The blank
  // line marks where the notice begins, so a later merge can find and replace it.
  if (rights == nullptr || rights->children.empty()) {
    const std::string notice = "\n\n" + dmValue;
    meta->WriteLocalizedText(kXMP_NS_DC, "rights", "", kXMP_XDefault, notice.c_str(), 0);
    return;
  }

  XMP_Index xdIndex = LookupLangItem(rights, kXMP_XDefault);
  if (xdIndex < 0) {
    // The text is copied because the call changes the array that holds it. The first item then
    // also serves as the default text to which the notice is added, and the index is looked up
    // again afterwards.
    const std::string firstValue = rights->children[0]->value;
    meta->WriteLocalizedText(kXMP_NS_DC, "rights", "", kXMP_XDefault, firstValue.c_str(), 0);
    xdIndex = LookupLangItem(rights, kXMP_XDefault);
  }
  std::string& defaultValue = rights->children[xdIndex]->value;
  const size_t lfPos = defaultValue.find("\n\n");
  // "A" merged with notice "B" gives "A", a blank line, then "B". Merging "C" into that replaces
  // everything after the first blank line, and merging the same notice again changes nothing.
  if (lfPos == std::string::npos) {
    if (defaultValue != dmValue) defaultValue += "\n\n" + dmValue;
  } else if (defaultValue.compare(lfPos + 2, std::string::npos, dmValue) != 0) {
    defaultValue.replace(lfPos + 2, std::string::npos, dmValue);
  }
}

void ForceAltTextArray(XMP_Node* tree, XMP_StringPtr schemaNS, const std::string& name) {
  XMP_Node* schema = LocateSchemaNode(tree, schemaNS, false);
  XMP_Node* arrayNode = (schema == nullptr) ? nullptr : FindChild(schema, name);
  if (arrayNode == nullptr || !(arrayNode->options & kXMP_PropValueIsArrayNode) ||
      (arrayNode->options & kXMP_PropArrayAltText)) {
    return;
  }
  arrayNode->options |= kXMP_PropArrayOrdered | kXMP_PropArrayAlternatives | kXMP_PropArrayAltText;

  auto& items = arrayNode->children;
  // Runs from the last item to the first, so that erasing one does not shift those still to be
  // visited.
  for (size_t index = items.size(); index-- > 0;) {
    XMP_Node* item = items[index].get();
    // Alt-text items must be simple values with a language. Composite items are removed, items
    // with a language stay, text without one is marked "x-repair", and empty text without one is
    // removed.
    if (item->options & kXMP_PropCompositeBits) {
      items.erase(items.begin() + index);
    } else if (item->options & kXMP_PropHasLangQualifier) {
      continue;
    } else if (!item->value.empty()) {
      item->qualifiers.insert(
          item->qualifiers.begin(),
          std::make_unique<XMP_Node>(item, "xml:lang", "x-repair", kXMP_PropIsQualifierNode));
      item->options |= kXMP_PropHasQualifierNodes | kXMP_PropHasLangQualifier;
    } else {
      items.erase(items.begin() + index);
    }
  }
}

bool IsLowerDigitOrLetter(char ch) { return ('0' <= ch && ch <= '9') || ('a' <= ch && ch <= 'z'); }

// Accepts a "uuid:" prefix, or 36 characters made of digits and lowercase letters, with dashes
// allowed just at offsets 8, 13, 18 and 23 as in the 8-4-4-4-12 layout. An uppercase letter fails
// the second test.
bool LooksLikeInstanceID(const std::string& name) {
  if (name.starts_with("uuid:")) return true;
  if (name.size() != 36) return false;
  for (size_t pos = 0; pos < name.size(); ++pos) {
    const bool dashPlace = (pos == 8 || pos == 13 || pos == 18 || pos == 23);
    if (!(IsLowerDigitOrLetter(name[pos]) || (dashPlace && name[pos] == '-'))) return false;
  }
  return true;
}

void RepairParsedTree(XMPMeta* meta) {
  XMP_Node* tree = &meta->tree;

  if (XMP_Node* exifSchema = LocateSchemaNode(tree, kXMP_NS_EXIF, false)) {
    CompleteGPSTimeStampDate(exifSchema);
    MakeUserCommentAltText(exifSchema);
  }

  if (XMP_Node* dmSchema = LocateSchemaNode(tree, kXMP_NS_DM, false)) {
    XMP_NodePtrPos copyrightPos;
    if (XMP_Node* copyright = FindChild(dmSchema, "xmpDM:copyright", &copyrightPos)) {
      try {
        MergeDMNoticeIntoRights(meta, copyright->value);
      } catch (const XMP_Error&) {
        // The notice is dropped rather than failing the whole packet.
      }
      // The property is removed whether or not the merge succeeded. The position is still valid
      // because the merge writes to dc:rights, which lives in another schema's list.
      dmSchema->children.erase(copyrightPos);
    }
  }

  if (XMP_Node* dcSchema = LocateSchemaNode(tree, kXMP_NS_DC, false)) {
    if (XMP_Node* subject = FindChild(dcSchema, "dc:subject")) {
      // Leaves dc:subject as an unordered array, whichever array form the packet used.
      subject->options &=
          ~(kXMP_PropArrayOrdered | kXMP_PropArrayAlternatives | kXMP_PropArrayAltText);
    }
  }

  ForceAltTextArray(tree, kXMP_NS_DC, "dc:description");
  ForceAltTextArray(tree, kXMP_NS_DC, "dc:rights");
  ForceAltTextArray(tree, kXMP_NS_DC, "dc:title");
  ForceAltTextArray(tree, kXMP_NS_XMP_Rights, "xmpRights:UsageTerms");
  ForceAltTextArray(tree, kXMP_NS_EXIF, "exif:UserComment");

  if (LooksLikeInstanceID(tree->name)) {
    XMP_ExpandedXPath idPath;
    ParseXPath(kXMP_NS_XMP_MM, "InstanceID", &idPath);
    XMP_Node* idNode = LocateNode(tree, idPath, true);
    if (idNode == nullptr) {
      throw XMP_Error(kXMPErr_InternalFailure, "Failure creating xmpMM:InstanceID");
    }
    // An existing xmpMM:InstanceID is overwritten: options, children and qualifiers are reset so
    // that it ends as a simple value. Clearing the tree name afterwards leaves the identifier in
    // one place.
    idNode->options = 0;
    idNode->value = tree->name;
    idNode->DeleteChildren();
    idNode->DeleteQualifiers();
    tree->name.clear();
  }
}

void ProcessParsedTree(XMPMeta* meta, const XMLParserAdapter& parser, XMP_OptionBits options) {
  const bool xmpmetaRequired = (options & kXMP_RequireXMPMetaElement) != 0;
  // The search is needed only when the parser saw more than one candidate; otherwise the node it
  // recorded is used, which may be null.
  const XML_Node* rdfNode =
      (parser.rdfRootCount > 1) ? FindRDFRoot(&parser.document, xmpmetaRequired) : parser.rdfRoot;
  if (rdfNode == nullptr) return;
  // The parent must itself be the wrapper element. An rdf:RDF deeper inside one is ignored here,
  // and the metadata stays empty without an error.
  if (xmpmetaRequired && (rdfNode->parent == nullptr || !IsXMPMetaElement(*rdfNode->parent))) {
    return;
  }

  ParseRDF_Root(meta, *rdfNode);
  XMP_Node* tree = &meta->tree;
  // The array forms come before the aliases, because an alias to an array item is matched against
  // the children of its base, which a simple value does not have. The repairs come last and so
  // also see properties that arrived through aliases.
  NormalizeDCArrayForms(tree);
  if (tree->options & kXMP_TreeHasAliasNodes) {
    MoveTopLevelAliases(tree, options, meta->errorCallback);
  }
  RepairParsedTree(meta);

  auto& schemas = tree->children;
  std::erase_if(schemas, [](const auto& schema) { return schema->children.empty(); });
}

}  // namespace

// Accepts a packet in one call or in several. While kXMP_ParseContinues is set, the parser object
// is kept between calls and the tree is not yet built; the call without it finishes the parse,
// fills the tree and releases the parser.
void XMPMeta::ParsePacketText(XMP_StringPtr buffer, XMP_StringLen length, XMP_OptionBits options) {
  if (buffer == nullptr && length != 0) throw XMP_Error(kXMPErr_BadParam, "Null parse buffer");
  // This length means a zero-terminated string. A null buffer cannot get here with it, since the
  // check above rejects null with any length but zero.
  if (length == 0xFFFFFFFFUL) length = static_cast<XMP_StringLen>(std::strlen(buffer));
  const bool last = (options & kXMP_ParseContinues) == 0;

  // No parser means that a new packet starts, so the old metadata is cleared at this point and not
  // on later calls. An empty buffer that is also the last one just leaves the tree empty.
  if (xmlParser == nullptr) {
    ClearTree();
    if (length == 0 && last) return;
    // The document's namespaces stay in the parser's own table; only those the metadata uses
    // reach the process-wide one.
    xmlParser = CreateExpatAdapter(false);
    xmlParser->AttachErrorCallback(&errorCallback);
  }

  try {
    const bool done =
        FeedParser(xmlParser.get(), reinterpret_cast<const XMP_Uns8*>(buffer), length, last);
    if (done && last) ProcessParsedTree(this, *xmlParser, options);
    if (last) xmlParser.reset();
  } catch (...) {
    // Drops the half-finished parser, so that the next call starts a new packet and does not
    // continue the failed one.
    xmlParser.reset();
    throw;
  }
}
