/*
 * Turns the iXML chunk of a WAVE file into values stored by id, and those values back into chunk
 * bytes. parseChunkBytes builds an XML tree with Expat, finds the BWFXML root and walks one table
 * of elements, storing each readable value; the track list is read separately. acceptValue holds
 * the rules for single values and normalizeValue cuts over-long text. buildChunkBytes walks the
 * same table and edits the tree that was parsed, so elements directly under the root that the
 * table does not name are kept. mRootNode is the shared link: it points into a tree owned by
 * mExpat after a parse, or by mOwnedDocument when ensureRoot had to start a new one.
 */
#include "XMPFiles/FormatSupport/WAVE/iXMLMetadata.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace IFF_RIFF {

namespace {

// The prefix is joined to each message by literal concatenation, so every constant below is one
// complete string. The macro is undefined again once the messages are declared.
#define IXML_FAILURE "iXML Metadata reconciliation failure: "
constexpr char kNotWellFormed[] = IXML_FAILURE "iXML chunk is not well formed";
constexpr char kNoRoot[] = IXML_FAILURE "No Root Element present in iXML chunk";
constexpr char kUnexpectedRoot[] = IXML_FAILURE "Unexpected Root Element present in iXML chunk";
constexpr char kNodeNotPresent[] = IXML_FAILURE "node not present";
constexpr char kNotLeaf[] = IXML_FAILURE "node was supposed to be a leaf node";
constexpr char kInvalidBool[] = IXML_FAILURE "invalid boolean value present";
constexpr char kNotInteger[] = IXML_FAILURE "node is supposed to have integer value";
constexpr char kExpectedString[] = IXML_FAILURE "expected string value";
constexpr char kExpectedBool[] = IXML_FAILURE "expected bool value";
constexpr char kExpectedUns64[] = IXML_FAILURE "expected XMP_Uns64 value";
constexpr char kTooShort[] = IXML_FAILURE "length of string is less than expected";
constexpr char kTooLong[] = IXML_FAILURE "length of string is more than expected";
constexpr char kNotNumberChar[] = IXML_FAILURE "expected a number character";
constexpr char kNotHexChar[] = IXML_FAILURE "expected a hex character";
constexpr char kOddHex[] = IXML_FAILURE "expected the hex string length to be even";
constexpr char kNotFraction[] = IXML_FAILURE "node value was supposed to be in a fractional format";
constexpr char kBelowMinimum[] = IXML_FAILURE "node integer value is less than allowed";
constexpr char kAboveMaximum[] = IXML_FAILURE "node integer value is more than allowed";
constexpr char kWrongString[] = IXML_FAILURE "expected the value to be of string type";
constexpr char kWrongBool[] = IXML_FAILURE "expected the value to be of bool type";
constexpr char kWrongUns64[] = IXML_FAILURE "expected the value to be of XMP_Uns64 type";
constexpr char kWrongTrackList[] = IXML_FAILURE "expected the array of TrackListInfo type";
#undef IXML_FAILURE

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The kind fixes which value object an id must hold: std::string, bool or XMP_Uns64. Reading,
// checking and writing all branch on it, so the three must agree.
enum class Kind { kString, kBool, kUns64 };
// Where an element sits in the document: directly under BWFXML, or inside its SPEED or BEXT child.
enum class Parent { kRoot, kSpeed, kBext };

// One row ties a value id to its element name and place. Reading and writing share the rows, so a
// new row takes effect in both directions. The track count has no row because it lives inside
// TRACK_LIST and is handled there.
struct Element {
  XMP_Uns32 id;
  const char* name;
  Parent parent;
};

// In the order they are read and written.
constexpr Element kElements[] = {
    {iXMLMetadata::kTape, "TAPE", Parent::kRoot},
    {iXMLMetadata::kTake, "TAKE", Parent::kRoot},
    {iXMLMetadata::kScene, "SCENE", Parent::kRoot},
    {iXMLMetadata::kNote, "NOTE", Parent::kRoot},
    {iXMLMetadata::kProject, "PROJECT", Parent::kRoot},
    {iXMLMetadata::kNoGood, "NO_GOOD", Parent::kRoot},
    {iXMLMetadata::kCircled, "CIRCLED", Parent::kRoot},
    {iXMLMetadata::kFileSampleRate, "FILE_SAMPLE_RATE", Parent::kSpeed},
    {iXMLMetadata::kAudioBitDepth, "AUDIO_BIT_DEPTH", Parent::kSpeed},
    {iXMLMetadata::kTimeCodeFlag, "TIMECODE_FLAG", Parent::kSpeed},
    {iXMLMetadata::kTimeCodeRate, "TIMECODE_RATE", Parent::kSpeed},
    {iXMLMetadata::kTimeStampSampleRate, "TIMESTAMP_SAMPLE_RATE", Parent::kSpeed},
    {iXMLMetadata::kTimeStampSampleSinceMidnightLow, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO",
     Parent::kSpeed},
    {iXMLMetadata::kTimeStampSampleSinceMidnightHigh, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI",
     Parent::kSpeed},
    {iXMLMetadata::kBWFDescription, "BWF_DESCRIPTION", Parent::kBext},
    {iXMLMetadata::kBWFOriginator, "BWF_ORIGINATOR", Parent::kBext},
    {iXMLMetadata::kBWFOriginatorReference, "BWF_ORIGINATOR_REFERENCE", Parent::kBext},
    {iXMLMetadata::kBWFOriginationDate, "BWF_ORIGINATION_DATE", Parent::kBext},
    {iXMLMetadata::kBWFOriginationTime, "BWF_ORIGINATION_TIME", Parent::kBext},
    {iXMLMetadata::kBWFTimeReferenceLow, "BWF_TIME_REFERENCE_LOW", Parent::kBext},
    {iXMLMetadata::kBWFTimeReferenceHigh, "BWF_TIME_REFERENCE_HIGH", Parent::kBext},
    {iXMLMetadata::kBWFVersion, "BWF_VERSION", Parent::kBext},
    {iXMLMetadata::kBWFCodingHistory, "BWF_CODING_HISTORY", Parent::kBext},
    {iXMLMetadata::kBWFUMID, "BWF_UMID", Parent::kBext},
};

// An id that is not listed counts as text. A new boolean or numeric id must be added here, or its
// value would be stored as a string. kTrackList would also fall through to text, which is why
// isNullValue and acceptValue deal with it before they ask for a kind.
Kind KindOf(XMP_Uns32 id) {
  switch (id) {
    case iXMLMetadata::kNoGood:
    case iXMLMetadata::kCircled:
      return Kind::kBool;
    case iXMLMetadata::kFileSampleRate:
    case iXMLMetadata::kAudioBitDepth:
    case iXMLMetadata::kBWFTimeReferenceLow:
    case iXMLMetadata::kBWFTimeReferenceHigh:
    case iXMLMetadata::kBWFVersion:
    case iXMLMetadata::kTimeStampSampleRate:
    case iXMLMetadata::kTimeStampSampleSinceMidnightLow:
    case iXMLMetadata::kTimeStampSampleSinceMidnightHigh:
    case iXMLMetadata::kTrackCount:
      return Kind::kUns64;
    default:
      return Kind::kString;
  }
}

// Skips the namespace prefix, so the root is compared by its local name.
const char* LocalName(const XML_Node& node) { return node.name.c_str() + node.prefixLength; }

// The parent owns the new node. The returned pointer stays valid when more siblings are added,
// because a growing vector moves the unique_ptrs and not the nodes they hold.
XML_Node* AppendElement(XML_Node& parent, const char* name) {
  parent.children.push_back(std::make_unique<XML_Node>(&parent, name, kElemNode));
  return parent.children.back().get();
}

// Matches by address, so a sibling with the same name stays. The node is destroyed together with
// its subtree, and pointers into it must not be used afterwards.
void RemoveChild(XML_Node& parent, const XML_Node* child) {
  std::erase_if(parent.children, [&](const auto& node) { return node.get() == child; });
}

XML_Node* ChildOrAppended(XML_Node& parent, const char* name) {
  XML_Node* child = parent.FindChildElement("", name);
  return child != nullptr ? child : AppendElement(parent, name);
}

// Empty text adds no element at all, so a track without a name is written without a NAME child.
void AppendTextElement(XML_Node& parent, const char* name, const std::string& text) {
  if (!text.empty()) AppendElement(parent, name)->SetLeafText(text.c_str());
}

// One unsigned decimal number, white space around it allowed.
std::optional<XMP_Uns64> ReadUnsigned(std::string text) {
  // strchr also finds the terminating zero of the list, so a zero character has to be excluded
  // explicitly.
  const auto blank = [](char c) { return std::strchr(" \t\n\r\v", c) != nullptr && c != '\0'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  // Empty text and text of nothing but white space have no digits left and give no number.
  if (first == text.size()) return std::nullopt;
  // Each remaining character must be a digit. strtoull would accept a sign and turn "-1" into a
  // huge value, and would stop quietly at the "x" in "12x"; both are refused here. " 48000 "
  // passes as 48000.
  for (size_t i = first; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  // strtoull sets errno on overflow but does not reset it on success, so an older ERANGE would
  // otherwise make a good number fail. 18446744073709551616, one more than 64 bits can hold, is
  // refused this way.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str() + first, nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

// The parser hands text over in pieces (an escaped character starts a new one); one text node per
// run lets a text element count as the leaf it is.
void MergeAdjacentText(XML_Node& node) {
  auto& children = node.children;
  for (size_t i = 0; i < children.size();) {
    XML_Node& child = *children[i];
    // A text such as "A&amp;B" can arrive as "A", "&" and "B". The second and third pieces are
    // added to the first in turn, which leaves one node, "A&B". The index stays put after an erase
    // because the next sibling has moved into that place.
    if (child.kind == kCDataNode && i > 0 && children[i - 1]->kind == kCDataNode) {
      children[i - 1]->value += child.value;
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (child.kind == kElemNode) MergeAdjacentText(child);
    ++i;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Writes the root element alone, after the XML declaration and with the namespaces its subtree
// uses declared on it.
std::string DocumentText(XML_Node& root) {
  // The root must have a parent whose children include it. That holds for a parsed tree and for
  // the one ensureRoot creates.
  auto& siblings = root.parent->children;
  const auto place = std::find_if(siblings.begin(), siblings.end(),
                                  [&](const auto& n) { return n.get() == &root; });
  // A temporary document node takes the root over, so comments or other nodes beside it at the top
  // level are not written.
  XML_Node alone(nullptr, "", kRootNode);
  alone.children.push_back(std::move(*place));
  // Returns the root to its old slot on every way out, including an exception from WriteXML. It is
  // declared after the temporary node and so is destroyed first, while that node still holds the
  // root. The siblings must not be added to or removed meanwhile, since the slot is kept by
  // reference.
  struct PutBack {
    XML_Node& from;
    std::unique_ptr<XML_Node>& to;
    ~PutBack() { to = std::move(from.children.front()); }
  } putBack{alone, *place};
  std::string text;
  alone.WriteXML(&text);
  return text;
}

}  // namespace

iXMLMetadata::iXMLMetadata() = default;

iXMLMetadata::~iXMLMetadata() = default;

// Reporting can end in an exception, as the catch in readTrackList allows for. Statements after a
// call therefore run only when the error was let pass, and callers must leave their state usable
// in both cases.
void iXMLMetadata::report(XMP_Int32 id, XMP_StringPtr message, XMP_ErrorSeverity severity) {
  XMP_Error error(id, message);
  GenericErrorCallback::ReportError(mErrorCallback, severity, error);
}

// ------------------------------------------------------------------------------------------------
// Reading

std::optional<std::string> iXMLMetadata::leafText(const XML_Node& parent, const char* name,
                                                  XMP_ErrorSeverity absence) {
  // An absent element is reported with the severity the caller chose, while one with nested
  // content is reported as a wrong format. Both give nullopt, so the caller need not tell them
  // apart.
  const XML_Node* node = parent.FindChildElement("", name);
  if (node == nullptr) {
    report(kXMPErr_BadBlockFormat, kNodeNotPresent, absence);
    return std::nullopt;
  }
  if (!node->IsTextLeaf()) {
    report(kXMPErr_BadBlockFormat, kNotLeaf);
    return std::nullopt;
  }
  return std::string(node->LeafText());
}

void iXMLMetadata::readValue(const XML_Node& parent, XMP_Uns32 id, const char* name,
                             XMP_ErrorSeverity absence) {
  const std::optional<std::string> text = leafText(parent, name, absence);
  // An element with empty text sets no value and raises no report of its own. This also keeps it
  // away from acceptValue, which refuses empty strings.
  if (!text || text->empty()) return;
  switch (KindOf(id)) {
    case Kind::kString:
      setStringValue(id, *text);
      break;
    case Kind::kBool:
      // Only these two upper-case spellings count. "true" or "1" is reported and leaves the value
      // unset, so it cannot pass for FALSE.
      if (*text == "TRUE" || *text == "FALSE") {
        setBoolValue(id, *text == "TRUE");
      } else {
        report(kXMPErr_BadBlockFormat, kInvalidBool);
      }
      break;
    case Kind::kUns64:
      if (const std::optional<XMP_Uns64> number = ReadUnsigned(*text)) {
        setUns64Value(id, *number);
      } else {
        report(kXMPErr_BadFileFormat, kNotInteger);
      }
      break;
  }
}

void iXMLMetadata::readTrackList(const XML_Node& trackList) {
  // A missing or unreadable count is told to the client and then passed over.
  try {
    readValue(trackList, kTrackCount, "TRACK_COUNT", kXMPErrSev_OperationFatal);
  } catch (const XMP_Error&) {
  }

  std::vector<TrackListInfo> tracks;
  // The number of tracks comes from the TRACK elements themselves, not from TRACK_COUNT, so a
  // wrong or absent count does not lose tracks.
  const size_t count = trackList.CountChildElements("", "TRACK");
  for (size_t i = 0; i < count; ++i) {
    const XML_Node& track = *trackList.FindChildElement("", "TRACK", i);
    TrackListInfo info;
    info.mChannelIndex = leafText(track, "CHANNEL_INDEX").value_or("");
    info.mName = leafText(track, "NAME").value_or("");
    info.mFunction = leafText(track, "FUNCTION").value_or("");
    info.mInterleaveIndex = leafText(track, "INTERLEAVE_INDEX").value_or("");
    // A track in which all four texts are missing or empty is dropped, so the stored list can be
    // shorter than the number of TRACK elements.
    if (!(info == TrackListInfo{})) tracks.push_back(std::move(info));
  }
  if (tracks.empty()) return;
  setArray(kTrackList, tracks.data(), tracks.size());
  mDirty = true;
}

void iXMLMetadata::parseChunkBytes(const XMP_Uns8* chunkData, XMP_Uns64 size) {
  if (chunkData == nullptr || size == 0) {
    report(kXMPErr_BadBlockFormat, kNotWellFormed);
    return;
  }
  // mRootNode points into a tree owned by one of the two members replaced next, so it is cleared
  // first. If the parse then fails it stays null, and a later build starts from an empty document.
  mRootNode = nullptr;
  mOwnedDocument.reset();
  mExpat = CreateExpatAdapter(false);
  if (mExpat == nullptr)
    throw XMP_Error(kXMPErr_NoMemory, "iXMLMetadata: Can't create Expat adapter");
  mExpat->AttachErrorCallback(mErrorCallback);
  try {
    mExpat->ParseChunk(reinterpret_cast<const char*>(chunkData), size, false);
    // The empty last call tells the parser that the input has ended. Only then can it tell an
    // element that is still open from one whose end is yet to come.
    mExpat->ParseChunk("", 0, true);
  } catch (const XMP_Error&) {
    report(kXMPErr_BadBlockFormat, kNotWellFormed);
    return;
  }
  // Must come before any value is read: text still split into several nodes would not count as a
  // leaf.
  MergeAdjacentText(mExpat->document);

  // Comments and white space may stand before the root, so the first element is searched for and
  // not simply the first node.
  for (const auto& node : mExpat->document.children) {
    if (node->kind == kElemNode) {
      mRootNode = node.get();
      break;
    }
  }
  if (mRootNode == nullptr) {
    report(kXMPErr_BadBlockFormat, kNoRoot);
    return;
  }
  if (std::strcmp(LocalName(*mRootNode), "BWFXML") != 0) {
    report(kXMPErr_BadBlockFormat, kUnexpectedRoot);
    return;
  }

  const XML_Node* speed = mRootNode->FindChildElement("", "SPEED");
  const XML_Node* bext = mRootNode->FindChildElement("", "BEXT");
  for (const Element& element : kElements) {
    const XML_Node* parent = element.parent == Parent::kRoot    ? mRootNode
                             : element.parent == Parent::kSpeed ? speed
                                                                : bext;
    // Without a SPEED or BEXT element its rows are passed over silently. An absent element inside
    // an existing parent is reported by leafText.
    if (parent != nullptr) readValue(*parent, element.id, element.name);
  }
  if (const XML_Node* trackList = mRootNode->FindChildElement("", "TRACK_LIST")) {
    readTrackList(*trackList);
  }
  // Storing the values above marks them as changed. The flags are cleared last, so that a freshly
  // read chunk does not look edited.
  clearChangedFlags();
}

// ------------------------------------------------------------------------------------------------
// Checks

bool iXMLMetadata::isNullValue(XMP_Uns32 id, const ValueObject& value) const {
  if (id == kTrackList) {
    const auto* tracks = dynamic_cast<const TArrayObject<TrackListInfo>*>(&value);
    return tracks == nullptr || tracks->mArray.empty();
  }
  // A number or boolean is never null: 0 and FALSE are real values and must be kept. Only an empty
  // string, an empty track list or an object of the wrong type counts as nothing.
  if (KindOf(id) != Kind::kString) return false;
  const auto* text = dynamic_cast<const TValueObject<std::string>*>(&value);
  return text == nullptr || text->mValue.empty();
}

bool iXMLMetadata::acceptValue(XMP_Uns32 id, const ValueObject& value) {
  // The track list is an array and does not fit the single-value checks below. Ids beyond
  // kTrackCount are unknown. Both are turned down without a report.
  if (id > kTrackCount || id == kTrackList) return false;
  const auto refuse = [&](XMP_Int32 errorId, XMP_StringPtr message) {
    report(errorId, message);
    return false;
  };

  switch (KindOf(id)) {
    case Kind::kBool:
      if (dynamic_cast<const TValueObject<bool>*>(&value) == nullptr) {
        return refuse(kXMPErr_BadValue, kExpectedBool);
      }
      return true;
    case Kind::kUns64: {
      const auto* number = dynamic_cast<const TValueObject<XMP_Uns64>*>(&value);
      if (number == nullptr) return refuse(kXMPErr_BadValue, kExpectedUns64);
      XMP_Uns64 maximum = 0xFFFFFFFFFFFFFFFFull;
      // Each of these is one half of a 64-bit sample count and must fit in 32 bits, so 4294967295
      // passes and 4294967296 is refused. The version is limited to 16 bits; other numbers may use
      // the full range.
      if (id == kBWFTimeReferenceLow || id == kBWFTimeReferenceHigh ||
          id == kTimeStampSampleSinceMidnightLow || id == kTimeStampSampleSinceMidnightHigh) {
        maximum = 0xFFFFFFFF;
      } else if (id == kBWFVersion) {
        maximum = 0xFFFF;
      }
      if (number->mValue > maximum) return refuse(kXMPErr_BadBlockFormat, kAboveMaximum);
      if (id == kTrackCount && number->mValue < 1) {
        return refuse(kXMPErr_BadBlockFormat, kBelowMinimum);
      }
      return true;
    }
    case Kind::kString:
      break;
  }

  const auto* stored = dynamic_cast<const TValueObject<std::string>*>(&value);
  if (stored == nullptr) return refuse(kXMPErr_BadValue, kExpectedString);
  const std::string& text = stored->mValue;
  // A fixed-length text of digits with separators at the positions given.
  const auto digitsAround = [&](size_t length, size_t first, size_t second) {
    if (text.size() < length) return refuse(kXMPErr_BadValue, kTooShort);
    if (text.size() > length) return refuse(kXMPErr_BadBlockFormat, kTooLong);
    // For a date the digits are checked at 0 to 3, 5 to 6 and 8 to 9, as in 2024-03-15. The
    // characters at the two separator positions are not compared with anything.
    for (size_t i = 0; i < length; ++i) {
      if (i != first && i != second && !IsDigit(text[i])) {
        return refuse(kXMPErr_BadValue, kNotNumberChar);
      }
    }
    return true;
  };

  switch (id) {
    case kBWFOriginationDate:
      return digitsAround(10, 4, 7);
    case kBWFOriginationTime:
      return digitsAround(8, 2, 5);
    case kBWFUMID: {
      if (text.empty()) return refuse(kXMPErr_BadValue, kTooShort);
      // Only the first 128 characters are checked, because normalizeValue keeps no more than that.
      // For the same reason an odd length matters only up to 128: a text of 129 digits is cut to
      // an even 128.
      const size_t checked = std::min<size_t>(text.size(), 128);
      if (text.size() <= 128 && text.size() % 2 != 0) return refuse(kXMPErr_BadValue, kOddHex);
      if (!std::all_of(text.begin(), text.begin() + checked, IsHexDigit)) {
        return refuse(kXMPErr_BadValue, kNotHexChar);
      }
      return true;
    }
    case kTimeCodeFlag:
      if (text.size() < 2) return refuse(kXMPErr_BadValue, kTooShort);
      if (text.size() > 3) return refuse(kXMPErr_BadBlockFormat, kTooLong);
      return text == "DF" || text == "NDF";
    case kTimeCodeRate: {
      if (text.size() < 3) return refuse(kXMPErr_BadValue, kTooShort);
      const size_t slash = text.find('/');
      // There must be exactly one slash with something on both sides. "30000/1001" passes; "/25",
      // "25/" and "1/2/3" are refused. The shortest form, such as "9/1", explains the minimum
      // length of three.
      if (slash == std::string::npos || slash == 0 || slash == text.size() - 1 ||
          text.find('/', slash + 1) != std::string::npos) {
        return refuse(kXMPErr_BadValue, kNotFraction);
      }
      for (size_t i = 0; i < text.size(); ++i) {
        if (i != slash && !IsDigit(text[i])) return refuse(kXMPErr_BadValue, kNotNumberChar);
      }
      return true;
    }
    default:
      if (text.empty()) return refuse(kXMPErr_BadValue, kTooShort);
      return true;
  }
}

// Cuts over-long text where acceptValue would let it through, so a long description is shortened
// and not lost. Dates and times are not cut, since acceptValue demands their exact length.
void iXMLMetadata::normalizeValue(XMP_Uns32 id, ValueObject& value) {
  size_t limit = 0;
  switch (id) {
    case kBWFDescription:
      limit = 256;
      break;
    case kBWFOriginator:
    case kBWFOriginatorReference:
      limit = 32;
      break;
    case kBWFUMID:
      limit = 128;
      break;
    default:
      return;
  }
  if (auto* text = dynamic_cast<TValueObject<std::string>*>(&value)) {
    if (text->mValue.size() > limit) text->mValue.resize(limit);
  }
}

// ------------------------------------------------------------------------------------------------
// Writing

XML_Node* iXMLMetadata::ensureRoot() {
  // A tree from an earlier parse or build is reused, so its other content survives. A new one
  // hangs under a document node because DocumentText reaches the root through its parent.
  if (mRootNode == nullptr) {
    mOwnedDocument = std::make_unique<XML_Node>(nullptr, "", kRootNode);
    mRootNode = AppendElement(*mOwnedDocument, "BWFXML");
  }
  return mRootNode;
}

void iXMLMetadata::writeValue(XML_Node& parent, XMP_Uns32 id, const char* name) {
  XML_Node* node = parent.FindChildElement("", name);
  const ValueObject* value = valueObject(id);
  if (value == nullptr) {
    // A value that is no longer set takes its element along. Left in place, it would bring the old
    // value back at the next read.
    if (node != nullptr) RemoveChild(parent, node);
    return;
  }
  std::string text;
  switch (KindOf(id)) {
    case Kind::kString: {
      const auto* stored = dynamic_cast<const TValueObject<std::string>*>(value);
      // A stored object of the wrong type is reported and the element in the tree, if there is
      // one, stays as it was.
      if (stored == nullptr) return report(kXMPErr_BadValue, kWrongString);
      text = stored->mValue;
      break;
    }
    case Kind::kBool: {
      const auto* stored = dynamic_cast<const TValueObject<bool>*>(value);
      if (stored == nullptr) return report(kXMPErr_BadValue, kWrongBool);
      // The same spellings that readValue accepts, so a written flag can be read back.
      text = stored->mValue ? "TRUE" : "FALSE";
      break;
    }
    case Kind::kUns64: {
      const auto* stored = dynamic_cast<const TValueObject<XMP_Uns64>*>(value);
      if (stored == nullptr) return report(kXMPErr_BadValue, kWrongUns64);
      text = std::to_string(stored->mValue);
      break;
    }
  }
  if (node == nullptr) {
    node = AppendElement(parent, name);
  } else if (!node->IsTextLeaf()) {
    report(kXMPErr_BadBlockFormat, kNotLeaf);
    // If the report returns, the nested content is removed first, so that the element ends up as a
    // plain text leaf.
    node->DeleteContent();
  }
  node->SetLeafText(text.c_str());
}

void iXMLMetadata::writeTrackList() {
  XML_Node& root = *mRootNode;
  const ValueObject* value = valueObject(kTrackList);
  const XML_Node* old = root.FindChildElement("", "TRACK_LIST");
  if (value == nullptr) {
    if (old != nullptr) RemoveChild(root, old);
    return;
  }
  const auto* tracks = dynamic_cast<const TArrayObject<TrackListInfo>*>(value);
  // This check comes before the old element is removed, so a wrongly typed value leaves the
  // existing list in the tree.
  if (tracks == nullptr) return report(kXMPErr_BadValue, kWrongTrackList);
  // The list is rebuilt as a whole and not merged. The new element goes to the end of the root,
  // and other content of the old TRACK_LIST is not carried over.
  if (old != nullptr) RemoveChild(root, old);
  if (tracks->mArray.empty()) return;
  XML_Node& trackList = *AppendElement(root, "TRACK_LIST");
  // The count is taken from the array, so it matches the TRACK elements that follow whatever value
  // kTrackCount holds.
  AppendTextElement(trackList, "TRACK_COUNT", std::to_string(tracks->mArray.size()));
  for (const TrackListInfo& info : tracks->mArray) {
    XML_Node& track = *AppendElement(trackList, "TRACK");
    AppendTextElement(track, "CHANNEL_INDEX", info.mChannelIndex);
    AppendTextElement(track, "INTERLEAVE_INDEX", info.mInterleaveIndex);
    AppendTextElement(track, "NAME", info.mName);
    AppendTextElement(track, "FUNCTION", info.mFunction);
  }
}

std::vector<XMP_Uns8> iXMLMetadata::buildChunkBytes() {
  XML_Node& root = *ensureRoot();
  // Both parents are created up front so that each row has somewhere to write. Adding BEXT may
  // make the root's child list grow, but the reference to SPEED stays good because nodes do not
  // move.
  XML_Node& speed = *ChildOrAppended(root, "SPEED");
  XML_Node& bext = *ChildOrAppended(root, "BEXT");
  for (const Element& element : kElements) {
    XML_Node& parent = element.parent == Parent::kRoot    ? root
                       : element.parent == Parent::kSpeed ? speed
                                                          : bext;
    writeValue(parent, element.id, element.name);
  }
  writeTrackList();
  // Must follow the writing loop: only now is it known whether a parent received anything. One
  // left without children is removed, so no empty SPEED or BEXT is written.
  if (speed.children.empty()) RemoveChild(root, &speed);
  if (bext.children.empty()) RemoveChild(root, &bext);

  const std::string text = DocumentText(root);
  // Room to grow in place: the blanks after the document make up the reserve.
  const size_t declaration = sizeof(kDeclaration) - 1;
  std::vector<XMP_Uns8> body(text.begin(), text.end());
  body.resize(text.size() - declaration + mExtraSpaceSize, ' ');
  return body;
}

}  // namespace IFF_RIFF
