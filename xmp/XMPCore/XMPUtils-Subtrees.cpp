// Utilities over whole properties and subtrees: arrays as delimited text, dropping properties and
// schemas, copying subtrees between objects and merging a template into a working object.

#include <algorithm>
#include <cstring>

#include "XMPCore/XMPCore_Impl.hpp"
#include "xmpcore/XMPMeta.hpp"
#include "xmpcore/XMPUtils.hpp"

namespace {

// ------------------------------------------------------------------------------------------------
// Characters of delimited text

enum UniCharKind {
  UCK_normal,
  UCK_space,
  UCK_comma,
  UCK_semicolon,
  UCK_quote,
  // Control characters include tab and line breaks. They end an item in SplitArrayItems and force
  // quotes in ApplyQuotes, just as a semicolon does.
  UCK_control,
};

// One decoded character: its class, the number of bytes it takes in the text, and its code point.
// Scanners step forward by length, not by one.
struct UniChar {
  UniCharKind kind;
  size_t length;
  XMP_Uns32 cp;
};

struct CodeRange {
  XMP_Uns32 first;
  XMP_Uns32 last;
};

bool InRanges(XMP_Uns32 cp, std::initializer_list<CodeRange> ranges) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [cp](const CodeRange& r) { return r.first <= cp && cp <= r.last; });
}

// Decodes the UTF-8 character at pos, which must lie inside the text, and sorts it into a class.
// The length is at least 1, so loops that add it move on. Bytes E2 80 9C have three leading ones:
// E2 & 0F gives 2, the next two bytes shift in 00 and 1C, and the result is 0x201C, a quote.
UniChar ClassifyCharacter(const std::string& text, size_t pos) {
  const auto lead = static_cast<XMP_Uns8>(text[pos]);
  UniChar ch{UCK_normal, 1, lead};
  if (lead >= 0x80) {
    size_t ones = 0;
    for (XMP_Uns8 bits = lead; bits & 0x80; bits = static_cast<XMP_Uns8>(bits << 1)) ++ones;
    if (ones >= 2) {
      // A sequence cut off by the end of the text is shortened to the bytes that are there, which
      // keeps the loop below from reading past the end.
      ch.length = std::min(ones, text.size() - pos);
      ch.cp = lead & (0x7FU >> ones);
      for (size_t i = 1; i < ch.length; ++i) {
        ch.cp = (ch.cp << 6) | (static_cast<XMP_Uns8>(text[pos + i]) & 0x3F);
      }
    }
  }

  const XMP_Uns32 cp = ch.cp;
  if (InRanges(cp, {{0x20, 0x20}, {0x2000, 0x200B}, {0x3000, 0x3000}, {0x303F, 0x303F}})) {
    ch.kind = UCK_space;
  } else if (InRanges(cp, {{0x2C, 0x2C},
                           {0x55D, 0x55D},
                           {0x60C, 0x60C},
                           {0x3001, 0x3001},
                           {0xFE50, 0xFE51},
                           {0xFF0C, 0xFF0C},
                           {0xFF64, 0xFF64}})) {
    ch.kind = UCK_comma;
  } else if (InRanges(cp, {{0x3B, 0x3B},
                           {0x37E, 0x37E},
                           {0x61B, 0x61B},
                           {0xFE54, 0xFE54},
                           {0xFF1B, 0xFF1B}})) {
    ch.kind = UCK_semicolon;
  } else if (InRanges(cp, {{0x22, 0x22},
                           {0xAB, 0xAB},
                           {0xBB, 0xBB},
                           {0x2015, 0x2015},
                           {0x2018, 0x201F},
                           {0x2039, 0x203A},
                           {0x3008, 0x300F},
                           {0x301D, 0x301F}})) {
    ch.kind = UCK_quote;
  } else if (InRanges(cp, {{0x00, 0x1F}, {0x2028, 0x2029}})) {
    ch.kind = UCK_control;
  }
  return ch;
}

// Gives the partner of an opening quote, or 0 when the character does not open a pair. Only 0x0022
// and 0x2015 are their own partners.
XMP_Uns32 ClosingQuoteFor(XMP_Uns32 openQuote) {
  switch (openQuote) {
    case 0x0022:
      return 0x0022;
    case 0x00AB:
      return 0x00BB;
    case 0x00BB:
      return 0x00AB;
    case 0x2015:
      return 0x2015;
    case 0x2018:
      return 0x2019;
    case 0x201A:
      return 0x201B;
    case 0x201C:
      return 0x201D;
    case 0x201E:
      return 0x201F;
    case 0x2039:
      return 0x203A;
    case 0x203A:
      return 0x2039;
    case 0x3008:
      return 0x3009;
    case 0x300A:
      return 0x300B;
    case 0x300C:
      return 0x300D;
    case 0x300E:
      return 0x300F;
    case 0x301D:
      return 0x301F;
    default:
      return 0;
  }
}

bool IsClosingQuote(XMP_Uns32 cp, XMP_Uns32 openQuote, XMP_Uns32 closeQuote) {
  // The opening mark 0x301D can be closed by either 0x301E or 0x301F, so one partner value is not
  // enough for it.
  return cp == closeQuote || (openQuote == 0x301D && (cp == 0x301E || cp == 0x301F));
}

// Inverse of the decoding in ClassifyCharacter. For 0x201C the third branch applies: 0xE0 | 2,
// 0x80 | 0 and 0x80 | 0x1C give E2 80 9C.
std::string MakeUTF8Char(XMP_Uns32 cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Wraps an item in quotes only when SplitArrayItems would otherwise break it up or misread its
// start. With plain double quotes, the item a;"b" becomes "a;""b""": the semicolon calls for
// quoting and each inner quote is doubled.
std::string ApplyQuotes(const std::string& item, XMP_Uns32 openQuote, XMP_Uns32 closeQuote,
                        bool allowCommas) {
  if (item.empty()) return item;

  // A quote matters only in first place, where the splitter would take it for an opening mark.
  // Further inside an unquoted item it is ordinary text.
  bool needsQuotes = ClassifyCharacter(item, 0).kind == UCK_quote;
  bool prevSpace = false;
  for (size_t pos = 0; pos < item.size() && !needsQuotes;) {
    const UniChar ch = ClassifyCharacter(item, pos);
    if (ch.kind == UCK_space) {
      // One space may stand inside an unquoted item, but a second one in a row ends it when
      // splitting, so a run of spaces needs quotes.
      needsQuotes = prevSpace;
      prevSpace = true;
    } else {
      prevSpace = false;
      needsQuotes = ch.kind == UCK_semicolon || ch.kind == UCK_control ||
                    (ch.kind == UCK_comma && !allowCommas);
    }
    pos += ch.length;
  }
  if (!needsQuotes) return item;

  std::string quoted = MakeUTF8Char(openQuote);
  for (size_t pos = 0; pos < item.size();) {
    const UniChar ch = ClassifyCharacter(item, pos);
    const std::string text = item.substr(pos, ch.length);
    quoted += text;
    // Both marks of the pair are doubled, as the splitter reads a doubled mark as one literal
    // character and a lone closing mark as the end of the item.
    if (ch.kind == UCK_quote &&
        (ch.cp == openQuote || IsClosingQuote(ch.cp, openQuote, closeQuote))) {
      quoted += text;
    }
    pos += ch.length;
  }
  return quoted + MakeUTF8Char(closeQuote);
}

[[noreturn]] void ThrowBadParam(XMP_StringPtr message) {
  throw XMP_Error(kXMPErr_BadParam, message);
}

// Hands the parsed path back as well, so that a caller that gets null can create the array at that
// path without parsing again.
XMP_Node* FindArray(const XMPMeta& meta, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                    XMP_ExpandedXPath* arrayPath) {
  ParseXPath(schemaNS, arrayName, arrayPath);
  return LocateNode(const_cast<XMP_Node*>(&meta.tree), *arrayPath, false);
}

// ------------------------------------------------------------------------------------------------
// Toolkit-internal properties

struct InternalSchema {
  XMP_StringPtr uri;
  bool allInternal;  // the list names the exceptions, else the internal properties
  std::initializer_list<XMP_StringPtr> names;
};

// The xmpDM properties that people write; everything else in xmpDM is the toolkit's.
const std::initializer_list<XMP_StringPtr> kDMUserProperties = {
    "album",
    "altTapeName",
    "altTimecode",
    "artist",
    "cameraAngle",
    "cameraLabel",
    "cameraModel",
    "cameraMove",
    "client",
    "comment",
    "composer",
    "director",
    "directorPhotography",
    "engineer",
    "genre",
    "good",
    "instrument",
    "logComment",
    "projectName",
    "releaseDate",
    "scene",
    "shotDate",
    "shotDay",
    "shotLocation",
    "shotName",
    "shotNumber",
    "shotSize",
    "speakerPlacement",
    "takeNumber",
    "tapeName",
    "trackNumber",
    "videoAlphaMode",
    "videoAlphaPremultipleColor",
};

const InternalSchema kInternalSchemas[] = {
    {kXMP_NS_DC, false, {"format", "language"}},
    {kXMP_NS_XMP,
     false,
     {"BaseURL", "CreatorTool", "Format", "Locale", "MetadataDate", "ModifyDate"}},
    {kXMP_NS_PDF, false, {"BaseURL", "Creator", "ModDate", "PDFVersion", "Producer"}},
    {kXMP_NS_TIFF, true, {"ImageDescription", "Artist", "Copyright"}},
    {kXMP_NS_EXIF, true, {"UserComment"}},
    {kXMP_NS_EXIF_Aux, true, {}},
    {kXMP_NS_Tessivane, false, {"ICCProfile", "TextLayers"}},
    {kXMP_NS_CameraRaw, true, {}},
    {kXMP_NS_DM, true, kDMUserProperties},
    {kXMP_NS_Script, true, {"action", "character", "dialog", "sceneSetting", "sceneTimeOfDay"}},
    {kXMP_NS_BWF, false, {"version"}},
    {kXMP_NS_StockPhoto, true, {}},
    {kXMP_NS_XMP_MM, true, {}},
    {kXMP_NS_XMP_Text, true, {}},
    {kXMP_NS_XMP_PagedFile, true, {}},
    {kXMP_NS_XMP_Graphics, true, {}},
    {kXMP_NS_XMP_Image, true, {}},
    {kXMP_NS_XMP_Font, true, {}},
};

// Tells whether a property is managed by the toolkit, in which case drops and merges leave it
// alone unless told to take everything. Names are compared without their prefix. A schema that is
// not in the table has no internal properties.
bool IsToolkitInternalProperty(const std::string& schemaNS, const std::string& propName) {
  const auto schema = std::find_if(std::begin(kInternalSchemas), std::end(kInternalSchemas),
                                   [&](const InternalSchema& s) { return schemaNS == s.uri; });
  if (schema == std::end(kInternalSchemas)) return false;
  const size_t colon = propName.find(':');
  const XMP_StringPtr local = propName.c_str() + ((colon == std::string::npos) ? 0 : colon + 1);
  const bool listed =
      std::any_of(schema->names.begin(), schema->names.end(),
                  [local](XMP_StringPtr name) { return !std::strcmp(local, name); });
  // Being listed flips the schema's default. tiff:Artist is listed in an all-internal schema and
  // so is not internal, while pdf:Producer is listed in a schema that is otherwise open and so is
  // internal. An empty list with allInternal makes the whole schema internal.
  return schema->allInternal != listed;
}

// The schema and top-level property an expanded path stands for, aliases followed.
bool IsInternalPath(const XMP_ExpandedXPath& path) {
  const XMP_ExpandedXPath& actual =
      (path[1].options & StepAliasFlag) ? sRegisteredAliasMap->at(path[1].text) : path;
  return IsToolkitInternalProperty(actual[0].text, actual[1].text);
}

// Removes a located node and, when that empties its schema, the schema too.
void DeleteNodeAt(XMP_NodePtrPos pos) {
  // The parent has to be read first: deleting the node invalidates the position it would be read
  // from.
  XMP_Node* parent = pos->get()->parent;
  DeleteSubtree(pos);
  DeleteEmptySchema(parent);
}

void DropSchemaProperties(XMP_Node* schema, bool doAll) {
  auto& props = schema->children;
  // Runs from the last index down, so an erase shifts only properties that were already looked at.
  for (size_t index = props.size(); index-- > 0;) {
    if (doAll || !IsToolkitInternalProperty(schema->name, props[index]->name)) {
      props.erase(props.begin() + index);
    }
  }
  // May delete the schema itself, so neither schema nor props can be used after this call, here or
  // in the caller.
  DeleteEmptySchema(schema);
}

// ------------------------------------------------------------------------------------------------
// Merging

XMP_NodePtrPos FindChildPos(XMP_Node* parent, const std::string& name) {
  return std::find_if(parent->children.begin(), parent->children.end(),
                      [&name](const auto& child) { return child->name == name; });
}

// Compares by content, not by position. Simple values must agree in text and language, and structs
// in field count and in each field found by name. For arrays each left item needs an equivalent on
// the right, whatever the order, so the left array [a] matches [a, b].
bool ItemsEquivalent(const XMP_Node& left, const XMP_Node& right) {
  const XMP_OptionBits leftForm = left.options & kXMP_PropCompositeBits;
  if (leftForm == 0) {
    if (left.value != right.value) return false;
    const bool leftLang = (left.options & kXMP_PropHasLangQualifier) != 0;
    const bool rightLang = (right.options & kXMP_PropHasLangQualifier) != 0;
    if (leftLang != rightLang) return false;
    // Reads the language straight from the first qualifier, relying on the rule that xml:lang
    // stands first whenever the language flag is set.
    return !leftLang || left.qualifiers[0]->value == right.qualifiers[0]->value;
  }
  if (leftForm == kXMP_PropValueIsStruct) {
    if (left.children.size() != right.children.size()) return false;
    for (const auto& field : left.children) {
      const auto match = std::find_if(right.children.begin(), right.children.end(),
                                      [&field](const auto& r) { return r->name == field->name; });
      if (match == right.children.end() || !ItemsEquivalent(*field, **match)) return false;
    }
    return true;
  }
  for (const auto& item : left.children) {
    const bool found = std::any_of(right.children.begin(), right.children.end(),
                                   [&item](const auto& r) { return ItemsEquivalent(*item, *r); });
    if (!found) return false;
  }
  return true;
}

// Merges one property or struct field into destParent, matching by name. The steps run from simple
// to involved: an empty source, a missing destination, replacement as a whole, and last a merge by
// struct field, language or array item.
void MergeSubtree(const XMP_Node& source, XMP_Node* destParent, bool mergeCompound, bool replaceOld,
                  bool deleteEmpty) {
  const XMP_NodePtrPos destPos = FindChildPos(destParent, source.name);
  XMP_Node* dest = (destPos == destParent->children.end()) ? nullptr : destPos->get();
  const XMP_OptionBits sourceForm = source.options & kXMP_PropCompositeBits;
  const bool sourceIsEmpty = sourceForm ? source.children.empty() : source.value.empty();

  // Empty means no children for a composite and no text for a simple value. An empty source does
  // not overwrite anything; with deleteEmpty it is a request to remove the destination.
  if (sourceIsEmpty) {
    if (deleteEmpty && dest != nullptr) destParent->children.erase(destPos);
    return;
  }
  if (dest == nullptr) {
    CopySubtreeNode(&source, destParent, true);
    return;
  }

  // With both options on, simple values are replaced here while composites go on to the item-wise
  // merge. JoinExtendedXMP asks for replacement without kXMP_MergeAddNew, so there composites are
  // replaced whole too.
  if (replaceOld && !(mergeCompound && sourceForm != 0)) {
    dest->value = source.value;
    dest->options = source.options;
    dest->DeleteQualifiers();
    dest->DeleteChildren();
    CopyOffspring(&source, dest, true);
    // The copy can leave a composite without children, and such a shell is removed.
    if ((dest->options & kXMP_PropCompositeBits) && dest->children.empty()) {
      destParent->children.erase(destPos);
    }
    return;
  }

  // A simple value that got this far is one the caller wants kept. When the forms differ, a struct
  // against an array for example, there is nothing to match item by item and the destination stays
  // as it is.
  if (sourceForm == 0 || sourceForm != (dest->options & kXMP_PropCompositeBits)) return;

  auto& destItems = dest->children;
  if (sourceForm == kXMP_PropValueIsStruct) {
    for (const auto& field : source.children) {
      MergeSubtree(*field, dest, mergeCompound, replaceOld, deleteEmpty);
    }
    // The recursive calls may have removed the last field, so emptiness is tested after the loop.
    if (deleteEmpty && destItems.empty()) destParent->children.erase(destPos);
  } else if (sourceForm & kXMP_PropArrayAltText) {
    for (const auto& item : source.children) {
      const std::string* lang = ItemLanguage(*item);
      // Items are matched by language, so one without a language has no counterpart to look for
      // and is passed over.
      if (lang == nullptr) continue;
      const XMP_Index destIndex = LookupLangItem(dest, *lang);
      if (item->value.empty()) {
        if (deleteEmpty && destIndex != -1) {
          destItems.erase(destItems.begin() + destIndex);
          if (destItems.empty()) {
            destParent->children.erase(destPos);
            // Erasing destPos destroys dest and with it destItems, so the loop cannot go on.
            return;
          }
        }
      } else if (destIndex != -1) {
        // Only the text is replaced; the existing item keeps its qualifiers, among them the
        // language it was found by.
        if (replaceOld) destItems[destIndex]->value = item->value;
      } else if (*lang != kXMP_XDefault || destItems.empty()) {
        CopySubtreeNode(item.get(), dest, true);
      } else {
        // A new x-default item has to come before the items already there, so it is built by hand
        // and inserted at the front.
        auto copy = std::make_unique<XMP_Node>(dest, item->name, item->value, item->options);
        CopyOffspring(item.get(), copy.get(), true);
        destItems.insert(destItems.begin(), std::move(copy));
      }
    }
  } else {
    for (const auto& item : source.children) {
      // Looks through the destination as it grows, so equal items in the source are added once.
      // Merging [b, c, c] into [a, b] adds a single c, and existing items are left untouched.
      const bool present = std::any_of(destItems.begin(), destItems.end(), [&item](const auto& d) {
        return ItemsEquivalent(*item, *d);
      });
      if (!present) CopySubtreeNode(item.get(), dest, true);
    }
  }
}

// Sets the parent pointer but does not attach the copy. The caller has to put it into the children
// of that same parent, or the link is wrong.
std::unique_ptr<XMP_Node> DeepCopy(const XMP_Node& source, XMP_Node* parent) {
  auto copy = std::make_unique<XMP_Node>(parent, source.name, source.value, source.options);
  CopyOffspring(&source, copy.get(), false);
  return copy;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Joining and splitting

void XMPUtils::JoinArrayItems(const XMPMeta& meta, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                              XMP_StringPtr separator, XMP_StringPtr quotes, XMP_OptionBits options,
                              XMP_VarString* catedStr) {
  const std::string separatorText(separator);
  bool haveSemicolon = false;
  // Accepts any number of spaces around exactly one semicolon, such as "; ". The semicolon is what
  // SplitArrayItems later recognises as the end of an item, with or without the comma option.
  for (size_t pos = 0; pos < separatorText.size();) {
    const UniChar ch = ClassifyCharacter(separatorText, pos);
    if (ch.kind == UCK_semicolon) {
      if (haveSemicolon) ThrowBadParam("Separator can have only one semicolon");
      haveSemicolon = true;
    } else if (ch.kind != UCK_space) {
      ThrowBadParam("Separator can have only spaces and one semicolon");
    }
    pos += ch.length;
  }
  if (!haveSemicolon) ThrowBadParam("Separator must have one semicolon");

  const std::string quoteText(quotes);
  if (quoteText.empty()) ThrowBadParam("Invalid quoting character");
  const UniChar open = ClassifyCharacter(quoteText, 0);
  if (open.kind != UCK_quote) ThrowBadParam("Invalid quoting character");
  // A single quote character serves as both marks, which the pair check below lets through only
  // for characters that are their own partner. A second character, if given, must be the last one
  // in the string.
  XMP_Uns32 closeQuote = open.cp;
  if (open.length < quoteText.size()) {
    const UniChar close = ClassifyCharacter(quoteText, open.length);
    if (close.kind != UCK_quote) ThrowBadParam("Invalid quoting character");
    if (open.length + close.length != quoteText.size()) ThrowBadParam("Quoting string too long");
    closeQuote = close.cp;
  }
  if (!IsClosingQuote(closeQuote, open.cp, ClosingQuoteFor(open.cp))) {
    ThrowBadParam("Mismatched quote pair");
  }

  // The output is cleared after the separator and quotes have been checked, so a bad argument
  // leaves it unchanged. A missing array then yields an empty string, not an error.
  catedStr->clear();
  XMP_ExpandedXPath arrayPath;
  const XMP_Node* arrayNode = FindArray(meta, schemaNS, arrayName, &arrayPath);
  if (arrayNode == nullptr) return;
  const XMP_OptionBits form = arrayNode->options;
  // The items of an alternative array are versions of one value, not a list, so they are not
  // joined.
  if (!(form & kXMP_PropValueIsArrayNode) || (form & kXMP_PropArrayAlternatives)) {
    ThrowBadParam("Named property must be non-alternate array");
  }

  const bool allowCommas = (options & kXMP_UtilCommasInItems) != 0;
  for (size_t index = 0; index < arrayNode->children.size(); ++index) {
    const XMP_Node& item = *arrayNode->children[index];
    if (item.options & kXMP_PropCompositeBits) ThrowBadParam("Array items must be simple");
    if (index > 0) *catedStr += separatorText;
    *catedStr += ApplyQuotes(item.value, open.cp, closeQuote, allowCommas);
  }
}

void XMPUtils::SplitArrayItems(XMPMeta* meta, XMP_StringPtr schemaNS, XMP_StringPtr arrayName,
                               XMP_OptionBits options, XMP_StringPtr catedStr) {
  if (catedStr == nullptr) ThrowBadParam("Parameter must not be null");
  const bool allowCommas = (options & kXMP_UtilCommasInItems) != 0;
  // The comma flag is taken out first because it steers the parsing and is not a property option;
  // what remains may only describe the form of the array.
  const XMP_OptionBits arrayForm = CheckSetOptions(options & ~kXMP_UtilCommasInItems, nullptr);
  if (arrayForm & ~kXMP_PropArrayFormBits) {
    throw XMP_Error(kXMPErr_BadOptions, "Options can only provide array form");
  }

  XMP_ExpandedXPath arrayPath;
  XMP_Node* arrayNode = FindArray(*meta, schemaNS, arrayName, &arrayPath);
  if (arrayNode != nullptr) {
    const XMP_OptionBits existing = arrayNode->options & kXMP_PropArrayFormBits;
    if (!(existing & kXMP_PropValueIsArrayNode) || (existing & kXMP_PropArrayAlternatives)) {
      throw XMP_Error(kXMPErr_BadXPath, "Named property must be non-alternate array");
    }
    // A form of 0 means the caller accepts whatever the existing array is; a given form must match
    // it exactly.
    if (arrayForm != 0 && arrayForm != existing) {
      throw XMP_Error(kXMPErr_BadXPath, "Mismatch of specified and existing array form");
    }
  } else {
    // The array bit is added so that a form of 0 still creates an array and not a simple property.
    arrayNode = LocateNode(&meta->tree, arrayPath, true, arrayForm | kXMP_PropValueIsArrayNode);
    if (arrayNode == nullptr) throw XMP_Error(kXMPErr_BadXPath, "Failed to create named array");
  }

  // The old items are set aside, not deleted, so that an item whose text comes up again can return
  // with its qualifiers. Those not reclaimed go away when the function ends.
  XMP_NodeOffspring oldItems = std::move(arrayNode->children);
  arrayNode->children.clear();

  const std::string text(catedStr);
  auto isBreak = [allowCommas](UniCharKind kind) {
    return kind == UCK_semicolon || kind == UCK_control || (kind == UCK_comma && !allowCommas);
  };

  size_t pos = 0;
  while (pos < text.size()) {
    UniChar ch = ClassifyCharacter(text, pos);
    // Between items, spaces, commas, semicolons and control characters are all skipped, so a run
    // of separators does not produce empty items.
    if (ch.kind != UCK_normal && ch.kind != UCK_quote) {
      pos += ch.length;
      continue;
    }

    std::string item;
    if (ch.kind == UCK_normal) {
      const size_t itemStart = pos;
      while (pos < text.size()) {
        ch = ClassifyCharacter(text, pos);
        if (isBreak(ch.kind)) break;
        // A space belongs to an unquoted item only when text follows directly. "a b  c" gives "a
        // b" and "c": the first space is followed by b, the next one by another space. A space at
        // the end of the text or before a separator is left out of the item.
        if (ch.kind == UCK_space) {
          const size_t next = pos + ch.length;
          if (next >= text.size()) break;
          const UniCharKind nextKind = ClassifyCharacter(text, next).kind;
          if (nextKind == UCK_space || isBreak(nextKind)) break;
        }
        pos += ch.length;
      }
      item = text.substr(itemStart, pos - itemStart);
    } else {
      const XMP_Uns32 openQuote = ch.cp;
      const XMP_Uns32 closeQuote = ClosingQuoteFor(openQuote);
      pos += ch.length;
      while (pos < text.size()) {
        ch = ClassifyCharacter(text, pos);
        const std::string chText = text.substr(pos, ch.length);
        pos += ch.length;
        const bool isClosing = IsClosingQuote(ch.cp, openQuote, closeQuote);
        // Inside quotes, separators, spaces and unrelated quote marks are plain text; only the two
        // marks of the current pair need a closer look.
        if (ch.kind != UCK_quote || (ch.cp != openQuote && !isClosing)) {
          item += chText;
          continue;
        }
        if (pos < text.size() && ClassifyCharacter(text, pos).cp == ch.cp) {
          item += chText;  // a doubled quote stands for one
          pos += ch.length;
        } else if (isClosing) {
          break;
        } else {
          // A lone opening mark inside the quotes, when it differs from the closing one, is kept
          // as text.
          item += chText;
        }
      }
    }

    const auto reused = std::find_if(oldItems.begin(), oldItems.end(), [&item](const auto& old) {
      // A reclaimed entry is left as a null pointer, which the test skips, so each old item is
      // used once. For "a;a" with one old item a, the first reuses the old node and the second
      // gets a new one.
      return old != nullptr && old->value == item;
    });
    if (reused != oldItems.end()) {
      arrayNode->children.push_back(std::move(*reused));
    } else {
      arrayNode->children.push_back(std::make_unique<XMP_Node>(arrayNode, "[]", item, 0));
    }
  }
}

// ------------------------------------------------------------------------------------------------
// Dropping, copying and merging

void XMPUtils::DropProperties(XMPMeta* meta, XMP_StringPtr schemaNS, XMP_StringPtr propName,
                              XMP_OptionBits options) {
  // Works at three levels: a single property when a name is given, one schema when only a
  // namespace is given, and the whole tree otherwise. Internal properties are spared at each level
  // unless kXMP_UtilAllProperties is set.
  XMP_Node* tree = &meta->tree;
  const bool doAll = (options & kXMP_UtilAllProperties) != 0;
  const bool haveSchema = schemaNS != nullptr && *schemaNS != 0;

  if (propName != nullptr && *propName != 0) {
    if (!haveSchema) ThrowBadParam("Property name requires schema namespace");
    XMP_ExpandedXPath propPath;
    ParseXPath(schemaNS, propName, &propPath);
    XMP_NodePtrPos propPos;
    if (LocateNode(tree, propPath, false, 0, &propPos) != nullptr &&
        (doAll || !IsInternalPath(propPath))) {
      DeleteNodeAt(propPos);
    }
    return;
  }

  if (!haveSchema) {
    // Goes backwards because DropSchemaProperties may delete the schema at this index, which would
    // shift the ones behind it.
    for (size_t index = tree->children.size(); index-- > 0;) {
      DropSchemaProperties(tree->children[index].get(), doAll);
    }
    return;
  }

  if (XMP_Node* schema = LocateSchemaNode(tree, schemaNS, false)) {
    DropSchemaProperties(schema, doAll);
  }
  XMP_StringPtr prefix = nullptr;
  XMP_StringLen prefixLen = 0;
  // Values written through an alias are stored under the actual schema, so dropping the alias's
  // own schema does not reach them. For the pdf namespace, pdf:Title leads to the x-default item
  // of dc:title, which is removed, while pdf:Creator leads to xmp:CreatorTool, which is internal
  // and stays unless all properties are asked for.
  if ((options & kXMP_UtilWithAliases) &&
      sRegisteredNamespaces->PrefixForURI(schemaNS, &prefix, &prefixLen)) {
    const std::string_view aliasPrefix(prefix, prefixLen);
    for (const auto& [aliasName, actualPath] : *sRegisteredAliasMap) {
      // Map keys start with the namespace prefix, so comparing the beginning of the name selects
      // the aliases of this schema.
      if (!aliasName.starts_with(aliasPrefix)) continue;
      XMP_NodePtrPos actualPos;
      if (LocateNode(tree, actualPath, false, 0, &actualPos) != nullptr &&
          (doAll || !IsToolkitInternalProperty(actualPath[0].text, actualPath[1].text))) {
        DeleteNodeAt(actualPos);
      }
    }
  }
}

void XMPUtils::CopySubtree(const XMPMeta& source, XMPMeta* dest, XMP_StringPtr sourceNS,
                           XMP_StringPtr sourceRoot, XMP_StringPtr destNS, XMP_StringPtr destRoot,
                           XMP_OptionBits options) {
  // A missing destination namespace or root falls back to the source's, which lets a caller copy
  // to the same place in another object. This comes before the "*" tests, so "*" as the source
  // alone counts as full tree on both sides.
  if (destNS == nullptr || *destNS == 0) destNS = sourceNS;
  if (destRoot == nullptr || *destRoot == 0) destRoot = sourceRoot;
  const bool fullSourceTree = std::strcmp(sourceNS, "*") == 0;
  const bool fullDestTree = std::strcmp(destNS, "*") == 0;
  XMP_Node* sourceTree = const_cast<XMP_Node*>(&source.tree);
  XMP_Node* destTree = &dest->tree;

  if ((fullSourceTree || fullDestTree) && &source == dest) {
    ThrowBadParam("Can't duplicate tree onto itself");
  }
  if (fullSourceTree && fullDestTree) ThrowBadParam("Use Clone for full tree to full tree");

  // Full tree into a struct: the schema level is dropped and each property becomes a field of the
  // struct. The fields keep their prefixed names, which is what the opposite direction needs to
  // sort them back into schemas.
  if (fullSourceTree) {
    XMP_ExpandedXPath destPath;
    ParseXPath(destNS, destRoot, &destPath);
    XMP_Node* destNode = LocateNode(destTree, destPath, false);
    if (destNode == nullptr || !(destNode->options & kXMP_PropValueIsStruct)) {
      throw XMP_Error(kXMPErr_BadXPath, "Destination must be an existing struct");
    }
    if (!destNode->children.empty()) {
      if (!(options & kXMP_ReplaceExisting)) {
        throw XMP_Error(kXMPErr_BadXPath, "Destination must be an empty struct");
      }
      destNode->DeleteChildren();
    }
    for (const auto& schema : sourceTree->children) {
      for (const auto& prop : schema->children) {
        destNode->children.push_back(DeepCopy(*prop, destNode));
      }
    }
    return;
  }

  XMP_ExpandedXPath sourcePath;
  ParseXPath(sourceNS, sourceRoot, &sourcePath);
  const XMP_Node* sourceNode = LocateNode(sourceTree, sourcePath, false);

  // Struct into full tree: each field becomes a top-level property in the schema its prefix
  // belongs to, which is created when needed.
  if (fullDestTree) {
    if (sourceNode == nullptr || !(sourceNode->options & kXMP_PropValueIsStruct)) {
      throw XMP_Error(kXMPErr_BadXPath, "Source must be an existing struct");
    }
    if (!destTree->children.empty()) {
      if (!(options & kXMP_ReplaceExisting)) {
        throw XMP_Error(kXMPErr_BadXPath, "Destination tree must be empty");
      }
      destTree->DeleteChildren();
    }
    for (const auto& field : sourceNode->children) {
      const size_t colon = field->name.find(':');
      // Without a prefix there is no schema to put the field in, so it is left out. The prefix
      // passed to the lookup includes the colon.
      if (colon == std::string::npos) continue;
      const std::string prefix = field->name.substr(0, colon + 1);
      XMP_StringPtr uri = nullptr;
      if (!sRegisteredNamespaces->URIForPrefix(prefix.c_str(), &uri, nullptr)) {
        throw XMP_Error(kXMPErr_BadSchema, "Source field namespace is not global");
      }
      XMP_Node* schema = LocateSchemaNode(destTree, uri, true);
      if (schema == nullptr)
        throw XMP_Error(kXMPErr_BadSchema, "Failed to find destination schema");
      // The schema is about to receive a property, so the mark for a node created only along the
      // way no longer applies.
      schema->options &= ~kXMP_NewImplicitNode;
      schema->children.push_back(DeepCopy(*field, schema));
    }
    return;
  }

  XMP_ExpandedXPath destPath;
  ParseXPath(destNS, destRoot, &destPath);
  if (sourceNode == nullptr) throw XMP_Error(kXMPErr_BadXPath, "Can't find source subtree");
  if (LocateNode(destTree, destPath, false) != nullptr) {
    throw XMP_Error(kXMPErr_BadXPath, "Destination subtree must not exist");
  }
  // sourceNode stays usable although this may add nodes to the same tree: nodes are held through
  // unique_ptr, so a growing list moves the pointers, not the nodes.
  XMP_Node* destNode = LocateNode(destTree, destPath, true);
  if (destNode == nullptr) throw XMP_Error(kXMPErr_BadXPath, "Can't create destination root node");
  if (&source == dest) {
    // Within one object the new node may lie below the source, and the copy would then be taken
    // from a subtree that contains its own target. Following the parent links up from the
    // destination finds this at any depth.
    for (const XMP_Node* node = destNode; node != nullptr; node = node->parent) {
      if (node == sourceNode) {
        throw XMP_Error(kXMPErr_BadXPath, "Destination subtree is within the source subtree");
      }
    }
  }
  // The name is not copied, since the destination was created under the name in its own path.
  destNode->value = sourceNode->value;
  destNode->options = sourceNode->options;
  CopyOffspring(sourceNode, destNode, false);
}

void XMPUtils::MergeTemplate(XMPMeta* workingXMP, const XMPMeta& templateXMP,
                             XMP_OptionBits options) {
  XMP_Node* workingTree = &workingXMP->tree;
  XMP_Node* templateTree = const_cast<XMP_Node*>(&templateXMP.tree);
  const bool doAll = (options & kXMP_MergeInternalProps) != 0;
  // Either replace option turns on overwriting. Clearing unnamed properties switches off the
  // deletion of empty ones, so with both options set an empty template property protects the
  // working one of that name from clearing and does not delete it.
  const bool replaceOld = (options & (kXMP_MergeReplaceExisting | kXMP_MergeReplaceDeleteEmpty));
  const bool clearUnnamed = (options & kXMP_MergeClearUnnamed) != 0;
  const bool deleteEmpty = (options & kXMP_MergeReplaceDeleteEmpty) && !clearUnnamed;
  const bool mergeCompound = (options & kXMP_MergeAddNew) != 0;

  if (clearUnnamed) {
    // Runs before the merge, comparing names with the template as it stands. Both loops go
    // backwards because properties, and then the schema itself, may be erased.
    for (size_t s = workingTree->children.size(); s-- > 0;) {
      XMP_Node* workingSchema = workingTree->children[s].get();
      const XMP_Node* templateSchema =
          LocateSchemaNode(templateTree, workingSchema->name.c_str(), false);
      auto& props = workingSchema->children;
      for (size_t p = props.size(); p-- > 0;) {
        // Refers to the string inside the property, so it must not be used once that property is
        // erased.
        const std::string& name = props[p]->name;
        const bool named =
            templateSchema != nullptr &&
            std::any_of(templateSchema->children.begin(), templateSchema->children.end(),
                        [&name](const auto& t) { return t->name == name; });
        if (!named && (doAll || !IsToolkitInternalProperty(workingSchema->name, name))) {
          props.erase(props.begin() + p);
        }
      }
      DeleteEmptySchema(workingSchema);
    }
  }

  // When only clearing was asked for, nothing from the template is added.
  if (!replaceOld && !mergeCompound) return;
  for (const auto& templateSchema : templateTree->children) {
    XMP_Node* workingSchema = LocateSchemaNode(workingTree, templateSchema->name.c_str(), false);
    if (workingSchema == nullptr) {
      // The schema is added before it is known whether a property will follow; DeleteEmptySchema
      // below takes it out again if all of them were skipped.
      workingTree->children.push_back(std::make_unique<XMP_Node>(
          workingTree, templateSchema->name, templateSchema->value, kXMP_SchemaNodeFlag));
      workingSchema = workingTree->children.back().get();
    }
    for (const auto& prop : templateSchema->children) {
      if (doAll || !IsToolkitInternalProperty(templateSchema->name, prop->name)) {
        MergeSubtree(*prop, workingSchema, mergeCompound, replaceOld, deleteEmpty);
      }
    }
    DeleteEmptySchema(workingSchema);
  }
}
