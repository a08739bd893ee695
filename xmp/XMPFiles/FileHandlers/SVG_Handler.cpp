#include "XMPFiles/FileHandlers/SVG_Handler.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "XMPFiles/FormatSupport/Zlib_Support.hpp"
#include "XMPFiles/XMPFiles.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FileHandlers/SVG_Handler"

namespace {

constexpr XMP_Uns32 kIOChunk = 64 * 1024;
constexpr XMP_Uns32 kCheckChunk = 1024;
constexpr int kCheckPasses = 8;
// Offsets are 32-bit: a drawing of 2 GiB or more cannot be tracked.
constexpr XMP_Int64 kMaxDrawingSize = 0x7FFFFFFF;
constexpr int kGzipWindowBits = 31;

bool IsGzip(const XMP_Uns8* head) { return head[0] == 0x1F && head[1] == 0x8B && head[2] == 0x08; }

bool IsUTF16Mark(const XMP_Uns8* head) {
  return (head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF);
}

// Replaces the file's content by the data, gzip-compressed with the header fields given.
void WriteGzip(std::string_view data, XMP_IO* file, const gz_header& header) {
  file->Truncate(0);
  file->Seek(0, kXMP_SeekFromStart);
  Zlib_Support::DeflateMemoryToFile(data, file, kGzipWindowBits, &header);
}

// What one pass of the format check inflates from the first bytes of a gzip file; empty when
// they do not inflate.
std::string InflatePiece(const XMP_Uns8* bytes, XMP_Uns32 count) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return {};
  const std::unique_ptr<z_stream, int (*)(z_stream*)> ender(&stream, inflateEnd);
  stream.next_in = const_cast<Bytef*>(bytes);
  stream.avail_in = count;
  std::string out;
  Bytef buffer[2048];
  int err = Z_OK;
  while (stream.avail_in > 0 && err != Z_STREAM_END) {
    stream.next_out = buffer;
    stream.avail_out = sizeof(buffer);
    err = inflate(&stream, Z_NO_FLUSH);
    if (err != Z_OK && err != Z_STREAM_END) return {};
    out.append(reinterpret_cast<const char*>(buffer), sizeof(buffer) - stream.avail_out);
  }
  return out;
}

// The drawing as read: the file, or the inflated bytes of a compressed one.
class Source {
 public:
  Source(XMP_IO* file, const std::string* inflated) : file(file), inflated(inflated) {}

  XMP_Int64 Length() const {
    return inflated != nullptr ? static_cast<XMP_Int64>(inflated->size()) : file->CurrentLength();
  }

  std::string Read(XMP_Int64 from, XMP_Uns32 count) const {
    if (inflated != nullptr) {
      XMP_Enforce(from >= 0 && from + count <= Length());
      return inflated->substr(static_cast<size_t>(from), count);
    }
    std::string bytes(count, '\0');
    file->Seek(from, kXMP_SeekFromStart);
    file->Read(bytes.data(), count, true);
    return bytes;
  }

  // The offset of the first occurrence of the text at or after from, or -1.
  XMP_Int64 Find(XMP_Int64 from, std::string_view text) const {
    const XMP_Int64 length = Length();
    for (XMP_Int64 at = from; at >= 0 && at + XMP_Int64(text.size()) <= length;) {
      const auto count = static_cast<XMP_Uns32>(std::min<XMP_Int64>(kIOChunk, length - at));
      const size_t found = Read(at, count).find(text);
      if (found != std::string::npos) return at + static_cast<XMP_Int64>(found);
      // The text may straddle two pieces.
      at += count - static_cast<XMP_Uns32>(text.size()) + 1;
    }
    return -1;
  }

  // The offset just past the end of the tag that starts at or before from, or -1.
  XMP_Int64 TagEnd(XMP_Int64 from, std::string_view closing = ">") const {
    const XMP_Int64 at = Find(from, closing);
    return at < 0 ? -1 : at + static_cast<XMP_Int64>(closing.size());
  }

 private:
  XMP_IO* file;
  const std::string* inflated;
};

// The new file, built front to back from pieces of the source and new text.
class Rewriter {
 public:
  Rewriter(const Source& source, XMP_IO* temp, std::string* buffer)
      : source(source), temp(temp), buffer(buffer) {}

  void CopyTo(XMP_Int64 end) {
    // Edits never overlap; one that would go back would duplicate bytes.
    XMP_Enforce(end >= pos && end <= source.Length());
    while (pos < end) {
      const auto count = static_cast<XMP_Uns32>(std::min<XMP_Int64>(kIOChunk, end - pos));
      Write(source.Read(pos, count));
      pos += count;
    }
  }

  void SkipTo(XMP_Int64 end) {
    XMP_Enforce(end >= pos && end <= source.Length());
    pos = end;
  }

  void Write(std::string_view text) {
    if (buffer != nullptr) {
      buffer->append(text);
    } else {
      temp->Write(text.data(), static_cast<XMP_Uns32>(text.size()));
    }
  }

 private:
  const Source& source;
  XMP_IO* temp;
  std::string* buffer;
  XMP_Int64 pos = 0;
};

std::string EscapedText(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The text of an element whose content is exactly one text node, else null.
const std::string* SoleText(const XML_Node* element) {
  if (element == nullptr || element->children.size() != 1) return nullptr;
  const XML_Node& child = *element->children.front();
  return child.kind == kCDataNode ? &child.value : nullptr;
}

std::string LocalName(const XML_Node& node) { return node.name.substr(node.prefixLength); }

std::string DublinCoreText(const TXMPMeta& meta, XMP_StringPtr property) {
  std::string value;
  if (!meta.ReadLocalizedText(kXMP_NS_DC, property, "", "x-default", nullptr, &value, nullptr)) {
    return {};
  }
  return value;
}

// Whether the element no longer follows the property's value. An element without text gave the
// XMP no value, so no value differs from it: an empty <title/> stays, whatever the XMP says.
bool ElementChanged(const TXMPMeta& meta, XMP_StringPtr property, const XML_Node* element) {
  const std::string value = DublinCoreText(meta, property);
  const bool hasValue = value.c_str()[0] != '\0';
  if (element == nullptr) return hasValue;
  const std::string* text = SoleText(element);
  return text != nullptr && (!hasValue || std::strcmp(text->c_str(), value.c_str()) != 0);
}

}  // namespace

SVG_MetaHandler::SVG_MetaHandler(XMPFiles* parent) : XMPFileHandler(parent) {
  handlerFlags = kSVG_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
}

SVG_MetaHandler::~SVG_MetaHandler() = default;

std::unique_ptr<XMPFileHandler> SVG_MakeHandler(XMPFiles* parent) {
  return std::make_unique<SVG_MetaHandler>(parent);
}

bool SVG_CheckFormat(XMP_FileFormat /*format*/, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                     XMPFiles* parent) {
  XMP_Uns8 head[4];
  fileRef->Seek(0, kXMP_SeekFromStart);
  if (fileRef->Read(head, sizeof(head), false) < sizeof(head) || IsUTF16Mark(head)) return false;
  SVG_Adapter tracker(true);
  if (parent != nullptr) tracker.AttachErrorCallback(&parent->errorCallback);
  const bool gzip = IsGzip(head);

  fileRef->Seek(0, kXMP_SeekFromStart);
  XMP_Uns8 buffer[kCheckChunk];
  for (int pass = 0; pass < kCheckPasses; ++pass) {
    const XMP_Uns32 got = fileRef->Read(buffer, kCheckChunk, false);
    if (got == 0) return false;
    int status = XML_STATUS_ERROR;
    if (gzip) {
      const std::string text = InflatePiece(buffer, got);
      if (text.empty()) return false;
      status = tracker.ParseChunkStatus(text.data(), text.size(), false);
    } else {
      status = tracker.ParseChunkStatus(reinterpret_cast<const char*>(buffer), got, false);
    }
    if (status != XML_STATUS_OK) return false;
    if (tracker.document.FindChildElement(kSVG_Namespace, "svg") != nullptr) return true;
    // Later bytes of a gzip file do not start a stream of their own.
    if (gzip) return false;
  }
  return false;
}

void SVG_MetaHandler::CacheFileData() {
  XMP_IO* file = parent->ioRef;
  XMP_Uns8 head[4] = {};
  file->Seek(0, kXMP_SeekFromStart);
  const XMP_Uns32 headLength = file->Read(head, sizeof(head), false);
  if (headLength >= 2 && IsUTF16Mark(head)) {
    XMP_Error error(kXMPErr_BadXML, "Invalid SVG file");
    GenericErrorCallback::ReportError(&parent->errorCallback, kXMPErrSev_OperationFatal, error);
  }
  if (file->CurrentLength() > kMaxDrawingSize) {
    throw XMP_Error(kXMPErr_BadFileFormat, "SVG_MetaHandler: Drawing of 2 GiB or more");
  }

  tracker = std::make_unique<SVG_Adapter>();
  tracker->AttachErrorCallback(&parent->errorCallback);
  tracker->RegisterElement("svg", "");
  tracker->RegisterPI("xpacket");
  tracker->RegisterElement("metadata", "svg");
  tracker->RegisterElement("xmpmeta", "metadata");
  tracker->RegisterElement("RDF", "metadata");
  tracker->RegisterElement("title", "svg");
  tracker->RegisterElement("desc", "svg");

  if (headLength >= 3 && IsGzip(head)) {
    isCompressed = true;
    file->Seek(0, kXMP_SeekFromStart);
    Zlib_Support::InflateFileToMemory(file, kGzipWindowBits, kMaxDrawingSize, &inflated,
                                      &gzipHeader);
    tracker->ParseChunk(inflated.data(), inflated.size(), true);
  } else {
    file->Seek(0, kXMP_SeekFromStart);
    std::vector<char> buffer(kIOChunk);
    for (XMP_Uns32 got = file->Read(buffer.data(), kIOChunk, false);
         got > 0 && tracker->NeedsMoreInput(); got = file->Read(buffer.data(), kIOChunk, false)) {
      tracker->ParseChunk(buffer.data(), got, false);
    }
    tracker->ParseChunk(nullptr, 0, true);
  }

  XML_Node* root = nullptr;
  for (const auto& child : tracker->document.children) {
    if (child->kind == kElemNode) root = child.get();
  }
  if (root == nullptr) throw XMP_Error(kXMPErr_BadFileFormat, "Not a valid SVG File");
  if (LocalName(*root) != "svg") {
    throw XMP_Error(kXMPErr_BadFileFormat, "Not able to parse such SVG File");
  }
  svgNode = root;

  const XML_Node* metadata = svgNode->FindChildElement(svgNode->namespaceURI.c_str(), "metadata");
  if (metadata == nullptr) return;

  // The packet runs from its first tag to the end of its last one, whatever prefixes and blanks
  // that tag is written with.
  const Source source(file, isCompressed ? &inflated : nullptr);
  const XMP_Int32 firstPI = tracker->NthPIOffset("xpacket", 1);
  const ElementInfo xmpmeta = tracker->ElementOffsets("xmpmeta");
  const ElementInfo rdf = tracker->ElementOffsets("RDF");
  XMP_Int64 start = -1;
  XMP_Int64 end = -1;
  if (firstPI != -1 && (xmpmeta.startOffset == -1 || xmpmeta.startOffset >= firstPI)) {
    const XMP_Int32 secondPI = tracker->NthPIOffset("xpacket", 2);
    if (secondPI == -1) return;
    start = firstPI;
    end = source.TagEnd(secondPI, "?>");
  } else if (xmpmeta.startOffset == -1) {
    if (metadata->FindChildElement(kXMP_NS_RDF, "RDF") == nullptr || rdf.endOffset == -1) return;
    start = rdf.startOffset;
    end = source.TagEnd(rdf.endOffset);
  } else {
    // Also where a trailing "xpacket" instruction follows the element.
    if (metadata->FindChildElement(kXMP_NS_XMP_Meta, "xmpmeta") == nullptr ||
        xmpmeta.endOffset == -1) {
      return;
    }
    start = xmpmeta.startOffset;
    end = source.TagEnd(xmpmeta.endOffset);
  }
  if (end < 0) return;

  packetInfo.offset = start;
  packetInfo.length = static_cast<XMP_Int32>(end - start);
  xmpPacket = source.Read(start, static_cast<XMP_Uns32>(end - start));
  containsXMP = true;
}

void SVG_MetaHandler::ProcessXMP() {
  processedXMP = true;
  if (svgNode == nullptr) return;
  if (!xmpPacket.empty()) {
    ParseFilePacket(parent, xmpPacket, &xmpObj);
  }
  if (OnlyXMPWanted(*parent)) return;
  const XMP_StringPtr ns = svgNode->namespaceURI.c_str();
  const std::pair<XMP_StringPtr, XMP_StringPtr> kLegacy[] = {{"desc", "description"},
                                                             {"title", "title"}};
  for (const auto& [element, property] : kLegacy) {
    if (const std::string* text = SoleText(svgNode->FindChildElement(ns, element))) {
      xmpObj.WriteLocalizedText(kXMP_NS_DC, property, "", "x-default", *text, kXMP_ReplaceExisting);
      containsXMP = true;
    }
  }
}

void SVG_MetaHandler::DetectChanges() {
  // A packet-only client never read the title and description, so they are not written either.
  if (OnlyXMPWanted(*parent)) return;
  const XMP_StringPtr ns = svgNode->namespaceURI.c_str();
  titleChanged |= ElementChanged(xmpObj, "title", svgNode->FindChildElement(ns, "title"));
  descChanged |= ElementChanged(xmpObj, "description", svgNode->FindChildElement(ns, "desc"));
}

template <typename Writer>
void SVG_MetaHandler::ReplaceThroughTemp(Writer&& writer) {
  XMP_IO* file = parent->ioRef;
  XMP_IO* temp = file->DeriveTemp();
  XMP_Enforce(temp != nullptr);
  try {
    writer(temp);
  } catch (...) {
    file->DiscardTemp();
    throw;
  }
  file->AbsorbTemp();
}

void SVG_MetaHandler::UpdateFile(bool /*doSafeUpdate*/) {
  XMP_IO* file = parent->ioRef;
  if (file == nullptr || svgNode == nullptr) return;
  DetectChanges();
  const bool inPlace = packetInfo.offset >= 0 && !titleChanged && !descChanged &&
                       xmpPacket.size() == static_cast<size_t>(packetInfo.length);
  if (inPlace && !isCompressed) {
    file->Seek(packetInfo.offset, kXMP_SeekFromStart);
    file->Write(xmpPacket.data(), static_cast<XMP_Uns32>(xmpPacket.size()));
  } else if (inPlace) {
    // The compressed form changes as a whole, so it is written beside the file and then takes
    // its place, never over the file itself.
    inflated.replace(static_cast<size_t>(packetInfo.offset), xmpPacket.size(), xmpPacket);
    ReplaceThroughTemp([&](XMP_IO* temp) { WriteGzip(inflated, temp, gzipHeader); });
  } else {
    ReplaceThroughTemp([&](XMP_IO* temp) { WriteTempFile(temp); });
  }
  needsUpdate = false;
}

void SVG_MetaHandler::WriteTempFile(XMP_IO* tempRef) {
  XMP_IO* file = parent->ioRef;
  if (file == nullptr || svgNode == nullptr) return;
  tempRef->Truncate(0);
  tempRef->Seek(0, kXMP_SeekFromStart);
  DetectChanges();
  const std::string titleValue = DublinCoreText(xmpObj, "title");
  const std::string descValue = DublinCoreText(xmpObj, "description");

  XMP_StringPtr registered = nullptr;
  XMP_StringLen registeredLength = 0;
  if (!tracker->namespaces.PrefixForURI(kSVG_Namespace, &registered, &registeredLength)) {
    XMP_Error error(kXMPErr_ExternalFailure, "SVG URI not present in svg file");
    tracker->ReportError(kXMPErrSev_OperationFatal, error);
    throw error;
  }
  std::string prefix(registered, registeredLength);
  if (prefix == "_dflt_:") prefix.clear();
  const auto element = [&](const char* name, const std::string& content) {
    return "<" + prefix + name + ">" + content + "</" + prefix + name + ">\n";
  };

  const Source source(file, isCompressed ? &inflated : nullptr);
  std::string compressedForm;
  Rewriter out(source, tempRef, isCompressed ? &compressedForm : nullptr);

  const ElementInfo svg = tracker->ElementOffsets("svg");
  const ElementInfo title = tracker->ElementOffsets("title");
  const ElementInfo desc = tracker->ElementOffsets("desc");
  const ElementInfo metadata = tracker->ElementOffsets("metadata");
  // New elements go before the root's first child element, or before its end tag. A root
  // written as one empty-element tag has no place inside it.
  const XMP_Int64 p0 =
      tracker->FirstChildOffset() != -1 ? tracker->FirstChildOffset() : svg.endOffset;
  if (p0 == -1 || (tracker->FirstChildOffset() == -1 && svg.endOffset == svg.startOffset)) {
    throw XMP_Error(kXMPErr_BadFileFormat, "SVG_MetaHandler: No place for XMP in the root");
  }
  out.CopyTo(p0);

  // The whole extent of an element that goes: up to the next element, or else to the end of
  // its own end tag.
  const auto extentEnd = [&](const ElementInfo& info) {
    const XMP_Int64 end = info.nextOffset != -1 ? info.nextOffset : source.TagEnd(info.endOffset);
    XMP_Enforce(info.endOffset != -1 && end != -1);
    return end;
  };

  struct Edit {
    XMP_Int64 at;
    int rank;  // at one place: the insertions in their order, then the rest
    std::function<void()> apply;
  };
  std::vector<Edit> edits;
  const auto insert = [&](XMP_Int64 at, int rank, std::string text) {
    edits.push_back({at, rank, [&out, at, text = std::move(text)] {
                       out.CopyTo(at);
                       out.Write(text);
                     }});
  };
  // Removes the element when the value is empty, else replaces its content.
  const auto follow = [&](const ElementInfo& info, const char* name, const std::string& value) {
    XMP_Enforce(info.startOffset != -1);
    edits.push_back({info.startOffset, 3, [&, info, name, value] {
                       out.CopyTo(info.startOffset);
                       if (value.empty()) {
                         out.SkipTo(extentEnd(info));
                         return;
                       }
                       const XMP_Int64 tagEnd = source.TagEnd(info.startOffset);
                       XMP_Enforce(tagEnd != -1);
                       if (source.Read(tagEnd - 2, 1) == "/") {  // an empty-element tag
                         out.Write(element(name, EscapedText(value)));
                         out.SkipTo(tagEnd);
                         return;
                       }
                       out.CopyTo(tagEnd);
                       out.Write(EscapedText(value));
                       out.SkipTo(info.endOffset);
                     }});
  };

  const XMP_StringPtr ns = svgNode->namespaceURI.c_str();
  const bool hasTitle = svgNode->FindChildElement(ns, "title") != nullptr;
  const bool hasDesc = svgNode->FindChildElement(ns, "desc") != nullptr;
  if (titleChanged) {
    if (!hasTitle) {
      insert(p0, 0, element("title", EscapedText(titleValue)));
    } else {
      follow(title, "title", titleValue);
    }
  }
  if (descChanged) {
    if (!hasDesc) {
      insert(title.nextOffset != -1 ? title.nextOffset : p0, 1,
             element("desc", EscapedText(descValue)));
    } else {
      follow(desc, "desc", descValue);
    }
  }
  if (svgNode->FindChildElement(ns, "metadata") == nullptr) {
    const XMP_Int64 at = desc.nextOffset != -1    ? desc.nextOffset
                         : title.nextOffset != -1 ? title.nextOffset
                                                  : p0;
    insert(at, 2, element("metadata", xmpPacket));
  } else if (packetInfo.offset >= 0) {
    edits.push_back({packetInfo.offset, 3, [&] {
                       out.CopyTo(packetInfo.offset);
                       out.Write(xmpPacket);
                       out.SkipTo(packetInfo.offset + packetInfo.length);
                     }});
  } else {
    // A metadata element without a packet that this handler can read is replaced whole.
    XMP_Enforce(metadata.startOffset != -1);
    edits.push_back({metadata.startOffset, 3, [&] {
                       out.CopyTo(metadata.startOffset);
                       out.Write(element("metadata", xmpPacket));
                       out.SkipTo(extentEnd(metadata));
                     }});
  }

  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    return a.at != b.at ? a.at < b.at : a.rank < b.rank;
  });
  for (const Edit& edit : edits) edit.apply();
  out.CopyTo(source.Length());
  needsUpdate = false;

  if (isCompressed) WriteGzip(compressedForm, tempRef, gzipHeader);
}
