/*
 * Parses a clip's XML file into a tree at construction, and looks its values up on the first
 * accessor call as raw pointers into that tree. P2_ClipSet builds a P2_SpannedClip for the opened
 * file, parses the neighbouring clip files and offers them to AddSpan, which takes over those of
 * the same recording. Only CheckSpanChain, called after the last candidate, switches durations,
 * names and the sidecar path from the single clip to the whole recording. CreateDigest then
 * condenses the clip's texts and that total duration into one hash.
 */
#include "XMPFiles/FormatSupport/P2_Support.hpp"

#include <algorithm>
#include <cstdlib>

#include "XMPFiles/FormatSupport/FolderListing.hpp"
#include "xmpcore/Host_IO.hpp"
#include "xmpcore/MD5.hpp"
#include "xmpcore/XIO.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

constexpr XMP_Uns32 kReadChunk = 64 * 1024;

// The clip files of one card: six digits, or four digits and two letters or digits.
const std::vector<std::string> kClipFilePatterns = {
    "^\\d\\d\\d\\d\\d\\d.XML$",
    "^\\d\\d\\d\\d\\W\\W.XML$",
    "^\\d\\d\\d\\d\\d\\W.XML$",
    "^\\d\\d\\d\\d\\W\\d.XML$",
};

// The XML parser reports a text broken by a character reference or a line end in several
// pieces; the clip's values are read and written as one text each.
void JoinTextRuns(XML_Node* node) {
  // Merges neighbouring text nodes into the first of their run. For the children "A", "&", "B",
  // the node at i = 0 becomes "A&B", end stops at 3, and the nodes at 1 and 2 are erased. Without
  // this the value would count as missing, because a text is accepted only from a single text
  // node.
  XML_NodeVector& children = node->children;
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i]->kind == kElemNode) {
      JoinTextRuns(children[i].get());
      continue;
    }
    if (children[i]->kind != kCDataNode) continue;
    size_t end = i + 1;
    while (end < children.size() && children[end]->kind == kCDataNode) {
      children[i]->value += children[end]->value;
      ++end;
    }
    // For a text node that stands alone, end is i + 1 and the erased range is empty.
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(i + 1),
                   children.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

// The text belongs to the tree, so the pointer is valid only as long as the clip's parser lives.
const std::string* TextOf(XML_Node* parent, const char* ns, const char* localName) {
  const XML_Node* element = P2_ChildOf(parent, ns, localName);
  return element == nullptr ? nullptr : element->LeafTextString();
}

// A decimal number with leading white space and an optional sign, read up to the first other
// character; 0 for none.
XMP_Int64 NumberOf(const std::string* text) {
  return text == nullptr ? 0 : std::strtoll(text->c_str(), nullptr, 10);
}

// A missing text adds nothing, so it leaves the same bytes as an empty one.
void Append(std::string* bytes, const std::string* text) {
  if (text != nullptr) *bytes += *text;
}

}  // namespace

XML_Node* P2_ChildOf(XML_Node* parent, const char* ns, const char* localName) {
  return parent == nullptr ? nullptr : parent->FindChildElement(ns, localName);
}

// ------------------------------------------------------------------------------------------------
// P2_Clip

P2_Clip::P2_Clip(const std::string& clipPath) : clipPath(clipPath) { ReadClipFile(); }

P2_Clip::~P2_Clip() = default;

void P2_Clip::ReadClipFile() {
  try {
    const Host_IO::FileRef fileRef = Host_IO::Open(clipPath.c_str(), true);
    if (fileRef == Host_IO::noFileRef) {
      throw XMP_Error(kXMPErr_NoFile, "P2 clip file does not exist");
    }
    XMPFiles_IO file(fileRef, clipPath.c_str(), true);
    CreateParser(&file);
  } catch (...) {
    // The members are cleared before the exception passes on to the constructor's caller.
    Reset();
    throw;
  }
}

void P2_Clip::CreateParser(XMP_IO* file) {
  parser = CreateExpatAdapter(false);
  if (parser == nullptr)
    throw XMP_Error(kXMPErr_NoMemory, "P2_MetaHandler: Can't create Expat adapter");
  std::string buffer(kReadChunk, '\0');
  for (;;) {
    // A read may return less than a full chunk; only a count of 0 ends the loop.
    const XMP_Uns32 count = file->Read(buffer.data(), kReadChunk, false);
    if (count == 0) break;
    parser->ParseChunk(buffer.data(), count, false);
  }
  // The empty last chunk tells the parser that the document is complete.
  parser->ParseChunk("", 0, true);
  // Runs before any lookup, since merging erases nodes that a stored pointer could refer to.
  JoinTextRuns(&parser->document);
}

// The other members point into the tree that the parser owns, so they are set to null before the
// parser is destroyed.
void P2_Clip::Reset() {
  clipNameText = globalClipID = editUnit = nullptr;
  topGlobalClipID = nextGlobalClipID = previousGlobalClipID = globalShotID = nullptr;
  duration = 0;
  offsetInShot = 0;
  clipMetadata = essenceList = p2Main = clipContent = nullptr;
  loaded = false;
  parser.reset();
}

XML_Node* P2_Clip::FindP2MainElement() {
  if (p2Main != nullptr || parser == nullptr) return p2Main;
  // Searches from the back for the last element at document level, passing over other nodes behind
  // it. The name is compared from prefixLength on, so a namespace prefix does not matter.
  const XML_NodeVector& topLevel = parser->document.children;
  const auto last = std::find_if(topLevel.rbegin(), topLevel.rend(),
                                 [](const auto& node) { return node->kind == kElemNode; });
  if (last != topLevel.rend() &&
      (*last)->name.compare((*last)->prefixLength, std::string::npos, "P2Main") == 0) {
    p2Main = last->get();
  }
  return p2Main;
}

void P2_Clip::LoadClipXML() {
  if (loaded) return;
  // Set before the lookups, so a clip with missing elements is not searched again. Each early
  // return below leaves the remaining members at null or 0.
  loaded = true;
  XML_Node* main = FindP2MainElement();
  if (main == nullptr) return;
  const char* ns = main->namespaceURI.c_str();
  clipContent = P2_ChildOf(main, ns, "ClipContent");
  if (clipContent == nullptr) return;

  globalClipID = TextOf(clipContent, ns, "GlobalClipID");
  clipNameText = TextOf(clipContent, ns, "ClipName");
  // A missing or non-numeric duration reads as 0.
  duration = static_cast<XMP_Uns32>(NumberOf(TextOf(clipContent, ns, "Duration")));
  editUnit = TextOf(clipContent, ns, "EditUnit");
  clipMetadata = P2_ChildOf(clipContent, ns, "ClipMetadata");
  essenceList = P2_ChildOf(clipContent, ns, "EssenceList");

  // A clip without Relation keeps offset 0 and null shot and neighbour identifiers, which makes
  // BuildSpannedClip treat it as a single clip.
  XML_Node* relation = P2_ChildOf(clipContent, ns, "Relation");
  if (relation == nullptr) return;
  offsetInShot = static_cast<XMP_Int32>(NumberOf(TextOf(relation, ns, "OffsetInShot")));
  globalShotID = TextOf(relation, ns, "GlobalShotID");
  XML_Node* connection = P2_ChildOf(relation, ns, "Connection");
  if (connection == nullptr) return;
  // P2_ChildOf and TextOf both accept null, so a missing Top, Next or Previous simply gives a null
  // identifier.
  topGlobalClipID = TextOf(P2_ChildOf(connection, ns, "Top"), ns, "GlobalClipID");
  nextGlobalClipID = TextOf(P2_ChildOf(connection, ns, "Next"), ns, "GlobalClipID");
  previousGlobalClipID = TextOf(P2_ChildOf(connection, ns, "Previous"), ns, "GlobalClipID");
}

// The node belongs to the clip. It is not const, and changes made through it appear in
// SerializeXML.
XML_Node* P2_Clip::ClipContent() {
  LoadClipXML();
  return clipContent;
}

XML_Node* P2_Clip::ClipMetadata() {
  LoadClipXML();
  return clipMetadata;
}

XML_Node* P2_Clip::EssenceList() {
  LoadClipXML();
  return essenceList;
}

const std::string* P2_Clip::GlobalClipID() {
  LoadClipXML();
  return globalClipID;
}

const std::string* P2_Clip::EditUnit() {
  LoadClipXML();
  return editUnit;
}

const std::string* P2_Clip::GlobalShotID() {
  LoadClipXML();
  return globalShotID;
}

const std::string* P2_Clip::TopGlobalClipID() {
  LoadClipXML();
  return topGlobalClipID;
}

const std::string* P2_Clip::NextGlobalClipID() {
  LoadClipXML();
  return nextGlobalClipID;
}

const std::string* P2_Clip::PreviousGlobalClipID() {
  LoadClipXML();
  return previousGlobalClipID;
}

// Unlike the identifiers, the name is a copy, and a missing one is returned as an empty string.
std::string P2_Clip::ClipName() {
  LoadClipXML();
  return clipNameText == nullptr ? std::string() : *clipNameText;
}

XMP_Uns32 P2_Clip::Duration() {
  LoadClipXML();
  return duration;
}

XMP_Int32 P2_Clip::OffsetInShot() {
  LoadClipXML();
  return offsetInShot;
}

const std::string& P2_Clip::ClipBaseName() {
  // An empty baseName means it has not been computed yet. The path is cut on a copy, so clipPath
  // stays whole for GetSidecarPath; a path ending in 0001AB.XML gives 0001AB.
  if (baseName.empty()) {
    std::string folder = clipPath;
    std::string extension;
    XIO::CutLeafName(&folder, &baseName);
    XIO::CutExtension(&baseName, &extension, false);
  }
  return baseName;
}

// The caller's string is left as it was, not cleared.
void P2_Clip::CreateDigest(std::string* /*digest*/) {}

void P2_Clip::GetSidecarPath(std::string* sidecarPath) {
  std::string extension;
  *sidecarPath = clipPath;
  XIO::CutExtension(sidecarPath, &extension, false);
  *sidecarPath += ".XMP";
}

void P2_Clip::SerializeXML(std::string* xml) {
  xml->clear();
  // Without a parser the text stays empty.
  if (parser != nullptr) parser->document.WriteXML(xml);
}

// ------------------------------------------------------------------------------------------------
// P2_SpannedClip

P2_SpannedClip::P2_SpannedClip(const std::string& clipPath) : P2_Clip(clipPath) {
  // The base constructor has parsed the file by now, so the identifier can be read. The clip
  // enters its own list first, and sums over spanList therefore include it.
  spanList.push_back(this);
  if (HasGlobalClipID()) idSet.insert(*GlobalClipID());
}

bool P2_SpannedClip::AddSpan(std::unique_ptr<P2_Clip>* candidate) {
  P2_Clip* clip = candidate->get();
  const std::string* top = clip->TopGlobalClipID();
  const std::string* ownTop = TopGlobalClipID();
  // Two clips belong together when both name the same top clip; two missing tops do not match. The
  // identifier test keeps a span from being added twice.
  if (top == nullptr || ownTop == nullptr || *top != *ownTop || !clip->HasGlobalClipID() ||
      idSet.contains(*clip->GlobalClipID())) {
    return false;
  }
  idSet.insert(*clip->GlobalClipID());
  // Spans of the same offset keep the order in which they were found.
  const XMP_Int32 offset = clip->OffsetInShot();
  // With spans at offsets 0 and 300, a new one at 300 goes to the end, and one at 100 goes between
  // them. The opened clip may thus end up anywhere in the list.
  const auto at =
      std::upper_bound(spanList.begin(), spanList.end(), offset,
                       [](XMP_Int32 o, P2_Clip* span) { return o < span->OffsetInShot(); });
  spanList.insert(at, clip);
  // Ownership moves only on acceptance. The raw pointer in spanList stays valid, because moving
  // the unique_ptr does not move the clip.
  otherSpans.push_back(std::move(*candidate));
  return true;
}

XMP_Uns32 P2_SpannedClip::TotalDuration() {
  if (!joined) return Duration();
  XMP_Uns32 total = 0;
  for (P2_Clip* span : spanList) total += span->Duration();
  return total;
}

void P2_SpannedClip::SpanNames(std::vector<std::string>* names) {
  names->clear();
  if (!joined) {
    names->push_back(ClipBaseName());
    return;
  }
  for (P2_Clip* span : spanList) names->push_back(span->ClipBaseName());
}

void P2_SpannedClip::GetSidecarPath(std::string* sidecarPath) {
  P2_Clip* named = joined ? spanList.front() : this;
  // The front span may be this very clip, so the base version is named explicitly; a virtual call
  // would come back here without end.
  named->P2_Clip::GetSidecarPath(sidecarPath);
}

void P2_SpannedClip::CreateDigest(std::string* digest) {
  digest->clear();
  XML_Node* metadata = ClipMetadata();
  XML_Node* main = FindP2MainElement();
  if (metadata == nullptr || main == nullptr) return;
  const char* ns = main->namespaceURI.c_str();

  std::string bytes;
  // Appends the texts in the listed order and without separators, so that order is part of the
  // digest. Reordering or adding names changes the result for unchanged clips.
  const auto texts = [&](XML_Node* parent, std::initializer_list<const char*> names) {
    if (parent == nullptr) return;
    for (const char* name : names) Append(&bytes, TextOf(parent, ns, name));
  };
  const std::string name = ClipName();
  bytes += name;
  Append(&bytes, GlobalClipID());
  // A total of 0 is left out instead of adding "0". Joining changes the total, so the digest of a
  // spanned clip depends on whether it was joined first.
  if (const XMP_Uns32 total = TotalDuration(); total != 0) bytes += std::to_string(total);
  for (const std::string* text : {EditUnit(), GlobalShotID(), TopGlobalClipID(),
                                  PreviousGlobalClipID(), NextGlobalClipID()}) {
    Append(&bytes, text);
  }
  if (XML_Node* essence = EssenceList(); essence != nullptr) {
    texts(P2_ChildOf(essence, ns, "Video"), {"AspectRatio", "Codec", "FrameRate", "StartTimecode"});
    texts(P2_ChildOf(essence, ns, "Audio"), {"SamplingRate", "BitsPerSample"});
  }
  texts(metadata, {"UserClipName", "ShotMark"});
  XML_Node* access = P2_ChildOf(metadata, ns, "Access");
  if (access == nullptr) return;
  texts(access, {"Creator", "CreationDate", "LastUpdateDate"});
  XML_Node* shoot = P2_ChildOf(metadata, ns, "Shoot");
  texts(shoot, {"Shooter"});
  texts(P2_ChildOf(shoot, ns, "Location"), {"PlaceName", "Longitude", "Latitude", "Altitude"});
  texts(P2_ChildOf(metadata, ns, "Scenario"), {"SceneNo.", "TakeNo."});
  texts(P2_ChildOf(metadata, ns, "Device"), {"Manufacturer", "SerialNo.", "ModelName"});
  *digest = MD5HexDigest(bytes);
}

// ------------------------------------------------------------------------------------------------
// P2_ClipSet

void P2_ClipSet::BuildSpannedClip(const std::string& clipPath) {
  // The old clip goes first, so a constructor that throws cannot leave it in place.
  spannedClip.reset();
  spannedClip = std::make_unique<P2_SpannedClip>(clipPath);
  P2_SpannedClip* clip = spannedClip.get();
  // Without its own identifier, a top and at least one neighbour, the clip stays unjoined and the
  // folder is not read.
  if (!clip->HasGlobalClipID() || clip->TopGlobalClipID() == nullptr ||
      (clip->NextGlobalClipID() == nullptr && clip->PreviousGlobalClipID() == nullptr)) {
    return;
  }

  std::string folder = clipPath;
  std::string leaf;
  XIO::CutLeafName(&folder, &leaf);
  std::vector<std::string> candidates;
  FolderListing::ListMatchingChildren(&candidates, folder, kClipFilePatterns, false, true, true);
  for (const std::string& path : candidates) {
    // The clip's own file is listed too; its identifier is known already.
    auto candidate = std::make_unique<P2_Clip>(path);
    // The result is not needed: a refused candidate is still owned by the loop and is destroyed at
    // the end of this pass.
    clip->AddSpan(&candidate);
  }
  // Reached only when all candidates were parsed without an exception, so a partly filled list is
  // never used as the recording.
  clip->CheckSpanChain();
}

P2_Clip* P2_ClipSet::MainClip() {
  if (spannedClip == nullptr) return nullptr;
  const std::vector<P2_Clip*>& spans = spannedClip->SpanList();
  if (spannedClip->IsJoined() && spans.size() > 1) return spans.front();
  return spannedClip.get();
}
