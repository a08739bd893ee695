/*
 * Turns parsed camera XML trees into XMP properties and writes a few XMP values back into such a
 * tree. ParseXMLFile reads a document and joins split text before anyone looks at the tree; the
 * import and write-back functions then work on a root element the caller supplies, while
 * ReadMediaproClipTitle parses its own document. A single NonRealTimeImport object carries the
 * inputs and the running "changed" result through one import. Nodes are handed around as plain
 * pointers into a tree owned by its parser, so the parser has to outlive them. Nothing here writes
 * a file.
 */
#include "XMPFiles/FormatSupport/XDCAM_Support.hpp"

#include <cstring>
#include <vector>

#include "xmpcore/MD5.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

constexpr XMP_Uns32 kXMLReadChunk = 64 * 1024;
// The longest description the camera's NonRealTimeMeta holds.
constexpr size_t kMaxDescriptionBytes = 2047;

// The compared length takes in the scan letter, so "59.94i" and "59.94p" part at their sixth
// character. Whatever follows that length in the camera's text is ignored: "25p" and a longer text
// starting with "25p" both give "1/25".
struct FrameRateScale {
  const char* formatFps;
  size_t compared;  // leading characters compared
  const char* timeScale;
};

// Tried in this order, so that "59.94i" is a 30000 scale and never a 60000 one.
const FrameRateScale kFrameRateScales[] = {
    {"25p", 3, "1/25"},          {"50i", 3, "1/25"},          {"50p", 3, "1/50"},
    {"23.98p", 6, "1001/24000"}, {"29.97p", 6, "1001/30000"}, {"59.94i", 6, "1001/30000"},
    {"59.94p", 6, "1001/60000"},
};

// Expat hands over the text of one element in pieces (at every character reference, among other
// places). The camera documents are read and written as whole texts, so each run of pieces
// becomes one text node again; otherwise an element holding "a &amp; b" would count as having
// no text and its write-back would keep the stale pieces behind the new text.
void MergeTextRuns(XML_Node* node) {
  // Pieces such as "a ", "&" and " b" collapse into the first node as "a & b". Text nodes with an
  // element between them stay apart, because only the last kept node is tested. Surviving nodes
  // are moved, not copied, so pointers to elements stay valid, while the absorbed text nodes are
  // destroyed when the list is replaced.
  XML_NodeVector merged;
  merged.reserve(node->children.size());
  for (auto& child : node->children) {
    if (child->kind == kCDataNode && !merged.empty() && merged.back()->kind == kCDataNode) {
      merged.back()->value += child->value;
      continue;
    }
    MergeTextRuns(child.get());
    merged.push_back(std::move(child));
  }
  node->children = std::move(merged);
}

// An attribute of the first child element of that name; with mustBeEmpty only from a child
// without content.
XMP_StringPtr ChildAttribute(const XML_Node& parent, XMP_StringPtr ns, XMP_StringPtr childName,
                             XMP_StringPtr attrName, bool mustBeEmpty) {
  const XML_Node* child = parent.FindChildElement(ns, childName);
  // Only the first child of that name is considered: if it has content and mustBeEmpty is set, the
  // result is null even when a later sibling would qualify.
  if (child == nullptr || (mustBeEmpty && !child->HasNoContent())) return nullptr;
  return child->AttributeValue(attrName);
}

// The longest start of the text that fits in maxBytes without splitting a UTF-8 character.
std::string CutAtCharacter(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] is the first byte to be dropped, and it exists because the text is longer than
  // maxBytes. While it is a continuation byte (10xxxxxx) the cut would fall inside a character, so
  // the end moves back. With a limit of 2047 and a two-byte character at offsets 2046 and 2047,
  // the cut moves to 2046 and the whole character goes.
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Imports the NonRealTimeMeta rows, counting the changes that make the import worth reporting.
class NonRealTimeImport {
 public:
  // The tree and the namespace string are borrowed, not copied, so both must outlive the object.
  // It serves one run, since changed_ is never reset.
  NonRealTimeImport(TXMPMeta* meta, const XML_Node& root, XMP_StringPtr ns, bool digestFound)
      : meta_(meta), root_(root), ns_(ns), digestFound_(digestFound) {}

  bool Run(std::string* umid) {
    // The caller's umid is set only together with dc:identifier. When the XMP already has an
    // identifier and digestFound is false, the camera's UMID is not even looked up.
    if (Wanted(kXMP_NS_DC, "identifier")) {
      if (XMP_StringPtr umidRef = ChildAttribute(root_, ns_, "TargetMaterial", "umidRef", true)) {
        Write(kXMP_NS_DC, "identifier", umidRef);
        *umid = umidRef;
      }
    }
    if (Wanted(kXMP_NS_DC, "title")) {
      if (XMP_StringPtr title = ChildAttribute(root_, ns_, "Title", "usAscii", false)) {
        WriteXDefault("title", title);
      }
    }
    ImportDate("CreationDate", "CreateDate");
    ImportDate("LastUpdate", "ModifyDate");
    ImportDate("lastUpdate", "MetadataDate");
    if (Wanted(kXMP_NS_DC, "description")) {
      const XML_Node* description = root_.FindChildElement(ns_, "Description");
      if (description != nullptr && description->IsTextLeaf()) {
        WriteXDefault("description", description->LeafText());
      }
    }

    // Read here rather than inside the video import because the duration needs it too, even when
    // the XMP already has a frame rate and that property is skipped. It stays null without a
    // VideoFormat element.
    XMP_StringPtr formatFps = nullptr;
    if (const XML_Node* videoFormat = root_.FindChildElement(ns_, "VideoFormat")) {
      formatFps = ChildAttribute(*videoFormat, ns_, "VideoFrame", "formatFps", true);
      ImportVideoFormat(*videoFormat, formatFps);
    }
    if (const XML_Node* audioFormat = root_.FindChildElement(ns_, "AudioFormat")) {
      if (Wanted(kXMP_NS_DM, "audioCompressor")) {
        if (XMP_StringPtr codec =
                ChildAttribute(*audioFormat, ns_, "AudioRecPort", "audioCodec", true)) {
          Write(kXMP_NS_DM, "audioCompressor", codec);
        }
      }
    }
    ImportDuration(formatFps);
    if (const XML_Node* device = root_.FindChildElement(ns_, "Device")) ImportDevice(*device);
    return changed_;
  }

 private:
  // Decides only whether a camera value may be written. Callers still look for the value first and
  // write nothing when it is absent, so a changed digest replaces properties but does not erase
  // those the camera XML lacks.
  bool Wanted(XMP_StringPtr schema, XMP_StringPtr property) const {
    return digestFound_ || !meta_->HasProperty(schema, property);
  }

  void Write(XMP_StringPtr schema, XMP_StringPtr property, XMP_StringPtr value,
             bool counts = true) {
    meta_->WriteProperty(schema, property, value, kXMP_ReplaceExisting);
    // Or-ing keeps an earlier true: a later write that does not count cannot clear it.
    changed_ |= counts;
  }

  void WriteXDefault(XMP_StringPtr property, XMP_StringPtr value) {
    meta_->WriteLocalizedText(kXMP_NS_DC, property, "", "x-default", value, kXMP_ReplaceExisting);
    changed_ = true;
  }

  void ImportDate(XMP_StringPtr element, XMP_StringPtr property) {
    if (!Wanted(kXMP_NS_XMP, property)) return;
    if (XMP_StringPtr value = ChildAttribute(root_, ns_, element, "value", true)) {
      Write(kXMP_NS_XMP, property, value);
    }
  }

  void ImportVideoFormat(const XML_Node& videoFormat, XMP_StringPtr formatFps) {
    if (Wanted(kXMP_NS_DM, "videoFrameSize")) {
      const XML_Node* layout = videoFormat.FindChildElement(ns_, "VideoLayout");
      if (layout != nullptr && layout->HasNoContent()) {
        XMP_StringPtr width = layout->AttributeValue("pixel");
        XMP_StringPtr height = layout->AttributeValue("numOfVerticalLine");
        // Width and height are written as a pair or not at all. The old structure is removed only
        // once both are known, so an incomplete VideoLayout leaves the existing frame size in
        // place.
        if (width != nullptr && height != nullptr) {
          meta_->RemoveProperty(kXMP_NS_DM, "videoFrameSize");
          meta_->WriteStructField(kXMP_NS_DM, "videoFrameSize", kXMP_NS_XMP_Dimensions, "w", width);
          meta_->WriteStructField(kXMP_NS_DM, "videoFrameSize", kXMP_NS_XMP_Dimensions, "h",
                                  height);
          meta_->WriteStructField(kXMP_NS_DM, "videoFrameSize", kXMP_NS_XMP_Dimensions, "unit",
                                  "pixels");
          changed_ = true;
        }
      }
    }
    if (Wanted(kXMP_NS_DM, "videoPixelAspectRatio")) {
      if (XMP_StringPtr ratio =
              ChildAttribute(videoFormat, ns_, "VideoLayout", "aspectRatio", true)) {
        Write(kXMP_NS_DM, "videoPixelAspectRatio", ratio);
      }
    }
    if (Wanted(kXMP_NS_DM, "videoFrameRate") && formatFps != nullptr) {
      Write(kXMP_NS_DM, "videoFrameRate", formatFps);
    }
    if (Wanted(kXMP_NS_DM, "videoCompressor")) {
      if (XMP_StringPtr codec =
              ChildAttribute(videoFormat, ns_, "VideoFrame", "videoCodec", true)) {
        Write(kXMP_NS_DM, "videoCompressor", codec);
      }
    }
  }

  // The duration is a frame count with the length of one frame as its scale: a Duration of 250 at
  // "25p" becomes value 250, scale "1/25", which is 10 seconds. An unknown or missing frame rate
  // leaves the property untouched, since a count without a scale has no meaning.
  void ImportDuration(XMP_StringPtr formatFps) {
    if (!Wanted(kXMP_NS_DM, "duration")) return;
    XMP_StringPtr value = ChildAttribute(root_, ns_, "Duration", "value", false);
    const std::string frames = value != nullptr ? value : "";
    const std::string timeScale =
        formatFps != nullptr ? XDCAM_Support::ConvertFrameRate(formatFps) : "";
    if (frames.empty() || timeScale.empty()) return;
    // Clears the old structure first so that no field of it remains beside the new value and
    // scale.
    meta_->RemoveProperty(kXMP_NS_DM, "duration");
    meta_->WriteStructField(kXMP_NS_DM, "duration", kXMP_NS_DM, "value", frames);
    meta_->WriteStructField(kXMP_NS_DM, "duration", kXMP_NS_DM, "scale", timeScale);
    changed_ = true;
  }

  // The make, model and serial number also fill TIFF and auxiliary fields, which alone do not
  // make the import count.
  void ImportDevice(const XML_Node& device) {
    XMP_StringPtr manufacturer = device.AttributeValue("manufacturer");
    XMP_StringPtr modelName = device.AttributeValue("modelName");
    if (Wanted(kXMP_NS_DM, "cameraModel")) {
      // The parts are joined with a space only when both are there: "Maker" and "X1" give "Maker
      // X1", and either alone is used as it is. If both are missing or empty, nothing is written.
      std::string model = manufacturer != nullptr ? manufacturer : "";
      if (modelName != nullptr) {
        if (!model.empty()) model += ' ';
        model += modelName;
      }
      if (!model.empty()) Write(kXMP_NS_DM, "cameraModel", model.c_str());
    }
    if (Wanted(kXMP_NS_TIFF, "Model") && modelName != nullptr) {
      Write(kXMP_NS_TIFF, "Model", modelName, false);
    }
    if (Wanted(kXMP_NS_TIFF, "Make") && manufacturer != nullptr) {
      Write(kXMP_NS_TIFF, "Make", manufacturer, false);
    }
    if (Wanted(kXMP_NS_EXIF_Aux, "SerialNumber")) {
      if (XMP_StringPtr serial = device.AttributeValue("serialNo")) {
        Write(kXMP_NS_EXIF_Aux, "SerialNumber", serial, false);
      }
    }
  }

  TXMPMeta* meta_;
  const XML_Node& root_;
  XMP_StringPtr ns_;
  bool digestFound_;
  bool changed_ = false;
};

}  // namespace

namespace XDCAM_Support {

bool ImportNonRealTimeMeta(TXMPMeta* meta, const XML_Node& rootElem, XMP_StringPtr legacyNS,
                           bool digestFound, std::string* umid) {
  return NonRealTimeImport(meta, rootElem, legacyNS, digestFound).Run(umid);
}

std::string ConvertFrameRate(XMP_StringPtr formatFps) {
  // The first matching row wins. The text must not be null; ImportDuration checks that before
  // calling.
  for (const FrameRateScale& row : kFrameRateScales) {
    if (std::strncmp(formatFps, row.formatFps, row.compared) == 0) return row.timeScale;
  }
  return "";
}

bool ReadMediaproClipTitle(TXMPMeta* meta, const std::string& clipUMID,
                           const std::string& mediaproPath, bool digestFound) {
  const XMLDocument mediapro = ParseXMLDocument(mediaproPath, "MediaProfile");
  const XML_Node* root = mediapro.root;
  if (root == nullptr) return false;

  // Lookups use the namespace of the document's own root, so the caller need not know which one
  // the document declares.
  const XML_Node* contents = root->FindChildElement(root->namespaceURI.c_str(), "Contents");
  if (contents == nullptr) return false;
  for (const XML_Node* material : ChildElements(*contents, root->namespaceURI, "Material")) {
    XMP_StringPtr umid = material->AttributeValue("umid");
    if (umid == nullptr || clipUMID != umid) continue;
    // Only the first material of the clip counts, whether or not it has a title.
    XMP_StringPtr title = material->AttributeValue("title");
    // An existing title is kept unless digestFound is set. Either refusal ends the search instead
    // of trying later materials.
    if (title == nullptr || (!digestFound && meta->HasProperty(kXMP_NS_DC, "title"))) {
      return false;
    }
    meta->WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", title, kXMP_ReplaceExisting);
    return true;
  }
  return false;
}

// Each value is compared with what the tree holds before it is written, so a value that already
// matches does not set the result.
bool WriteBackLegacyXML(XML_Node* rootElem, const TXMPMeta& meta, XMP_StringPtr legacyNS) {
  bool changed = false;
  std::string value;

  if (meta.ReadLocalizedText(kXMP_NS_DC, "title", "", "x-default", nullptr, &value, nullptr)) {
    XML_Node* title = SetLegacyChildElement(rootElem, "Title", legacyNS, 3);
    if (value != title->LeafText()) {
      title->SetLeafText(value.c_str());
      changed = true;
    }
  }

  // XMP array items are counted from 1, so this is the first creator. The name is kept in an
  // attribute, unlike the title and description, which are element text.
  if (meta.ReadArrayItem(kXMP_NS_DC, "creator", 1, &value, nullptr)) {
    XML_Node* creator = SetLegacyChildElement(rootElem, "Creator", legacyNS, 3);
    XMP_StringPtr name = creator->AttributeValue("name");
    // A missing attribute compares as empty, so an empty creator does not cause one to be added.
    if (value != (name != nullptr ? name : "")) {
      if (name == nullptr) {
        creator->attributes.push_back(std::make_unique<XML_Node>(creator, "name", kAttrNode));
      }
      creator->SetAttributeValue("name", value.c_str());
      changed = true;
    }
  }

  if (meta.ReadLocalizedText(kXMP_NS_DC, "description", "", "x-default", nullptr, &value,
                             nullptr)) {
    XML_Node* description = SetLegacyChildElement(rootElem, "Description", legacyNS, 3);
    if (value != description->LeafText()) {
      // Cut on a character boundary: half a character would leave the document unreadable.
      description->SetLeafText(CutAtCharacter(value, kMaxDescriptionBytes).c_str());
      changed = true;
    }
  }

  return changed;
}

XML_Node* SetLegacyChildElement(XML_Node* parent, XMP_StringPtr localName, XMP_StringPtr legacyNS,
                                int indent) {
  // The lookup goes by legacyNS but a new element takes the parent's namespace. The two must be
  // the same, or the next call would not find the element and would append another.
  if (XML_Node* found = parent->FindChildElement(legacyNS, localName)) return found;

  auto leading = std::make_unique<XML_Node>(parent, "", kCDataNode);
  // The parent's content is expected to end with the line break and indentation of its closing
  // tag, so two more spaces bring the new element one level deeper. With indent 3 the trailing
  // text is a line break and four spaces, which puts the closing tag back in place and lets a
  // further addition start at six spaces again.
  leading->value = "  ";
  // The prefix length includes the colon: a parent "p:Root" with length 2 gives "p:Title".
  const std::string name = parent->name.substr(0, parent->prefixLength) + localName;
  auto element = std::make_unique<XML_Node>(parent, name.c_str(), kElemNode);
  element->namespaceURI = parent->namespaceURI;
  element->prefixLength = parent->prefixLength;
  auto trailing = std::make_unique<XML_Node>(parent, "", kCDataNode);
  trailing->value = "\n";
  for (int level = 1; level < indent; ++level) trailing->value += "  ";

  // Taken before the move below, which leaves the unique_ptr null; the parent owns the element
  // from then on.
  XML_Node* added = element.get();
  parent->children.push_back(std::move(leading));
  parent->children.push_back(std::move(element));
  parent->children.push_back(std::move(trailing));
  return added;
}

std::unique_ptr<XMLParserAdapter> ParseXMLFile(const std::string& path) {
  const std::unique_ptr<XMPFiles_IO> file = New_XMPFiles_IO(path.c_str(), true);
  if (file == nullptr) return nullptr;

  std::unique_ptr<XMLParserAdapter> parser = CreateExpatAdapter(false);
  std::vector<char> buffer(kXMLReadChunk);
  for (;;) {
    const XMP_Uns32 got = file->Read(buffer.data(), kXMLReadChunk, false);
    if (got == 0) break;
    parser->ParseChunk(buffer.data(), got, false);
  }
  // Tells the parser that the input has ended. Merging waits until then because one element's text
  // may be spread over two reads.
  parser->ParseChunk(nullptr, 0, true);
  MergeTextRuns(&parser->document);
  return parser;
}

XMLDocument ParseXMLDocument(const std::string& path, XMP_StringPtr rootName) {
  XMLDocument document{ParseXMLFile(path)};
  XML_Node* root = document.parser != nullptr ? RootElement(*document.parser) : nullptr;
  // With another root name the parser is still returned and only root stays null. The root points
  // into the parser's tree, so it remains valid when the struct is moved but not after the parser
  // is gone.
  if (root != nullptr && HasLocalName(*root, rootName)) document.root = root;
  return document;
}

XML_Node* RootElement(const XMLParserAdapter& parser) {
  const XML_NodeVector& nodes = parser.document.children;
  // Searching from the end skips any text or other non-element nodes that follow the root.
  for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) {
    if ((*node)->kind == kElemNode) return node->get();
  }
  return nullptr;
}

bool HasLocalName(const XML_Node& node, XMP_StringPtr localName) {
  // Compares everything after the prefix, so "p:Title" with a prefix length of 2 matches "Title"
  // but not "Titles".
  return node.name.compare(node.prefixLength, std::string::npos, localName) == 0;
}

std::vector<const XML_Node*> ChildElements(const XML_Node& node, const std::string& ns,
                                           XMP_StringPtr localName) {
  std::vector<const XML_Node*> found;
  for (const auto& child : node.children) {
    if (child->kind == kElemNode && child->namespaceURI == ns && HasLocalName(*child, localName)) {
      found.push_back(child.get());
    }
  }
  return found;
}

std::string ComputeLegacyDigest(const XML_Node* rootElem, const std::string& legacyNS) {
  if (rootElem == nullptr) return "";
  const XML_Node* access = rootElem->FindChildElement(legacyNS.c_str(), "Access");
  if (access == nullptr) return "";

  std::string digested;
  // The texts are joined in this fixed order with nothing between them, and an absent element adds
  // nothing. Changing the order or adding a separator would make digests stored earlier stop
  // matching. An Access element with none of the three still yields a digest, that of the empty
  // text, unlike a missing Access.
  for (XMP_StringPtr name : {"Creator", "CreationDate", "LastUpdateDate"}) {
    const XML_Node* element = access->FindChildElement(legacyNS.c_str(), name);
    if (element == nullptr) continue;
    if (const std::string* text = element->LeafTextString()) digested += *text;
  }
  return MD5HexDigest(digested);
}

// An empty path, as a file opened through a client's own I/O has, names nothing.
bool IsFile(const std::string& path) {
  return !path.empty() && Host_IO::GetFileMode(path.c_str()) == Host_IO::kFMode_IsFile;
}

bool IsFolder(const std::string& path) {
  return !path.empty() && Host_IO::GetFileMode(path.c_str()) == Host_IO::kFMode_IsFolder;
}

bool HasNumberedSuffix(std::string_view name, std::string_view letters) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const size_t n = name.size();
  // The length test must come first, as n - 3 would wrap around for shorter names. In "C0001S01"
  // the letter tested is the "S" at index 5, followed by "0" and "1". The comparison is
  // case-sensitive.
  return n >= 3 && letters.find(name[n - 3]) != std::string_view::npos && isDigit(name[n - 2]) &&
         isDigit(name[n - 1]);
}

}  // namespace XDCAM_Support
