// The clip files of a P2 card. Every clip is described by one XML file in CONTENTS\CLIP, named
// after the clip; a recording split over several files is a chain of spans that name one another
// through a shot identifier, the identifier of the first span ("Top") and of their neighbours,
// and an offset inside the shot. The model parses one clip file, exposes what the P2 handler reads
// and writes, joins the spans of the opened clip and digests the clip's legacy metadata.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "xmpcore/XMLParserAdapter.hpp"
#include "xmpcore/XMP_Const.hpp"
#include "xmpcore/XMP_IO.hpp"

// The first child element of that name in the namespace; null for a null parent.
XML_Node* P2_ChildOf(XML_Node* parent, const char* ns, const char* localName);

class P2_Clip {
 public:
  // Parses the clip file; an unreadable file raises its I/O error. Malformed XML raises nothing
  // and leaves the tree as far as it was built.
  explicit P2_Clip(const std::string& clipPath);
  P2_Clip(const P2_Clip&) = delete;
  P2_Clip& operator=(const P2_Clip&) = delete;
  virtual ~P2_Clip();

  // Only a spanned clip digests its metadata.
  virtual void CreateDigest(std::string* digest);
  // The clip file's path with its extension replaced by ".XMP".
  virtual void GetSidecarPath(std::string* sidecarPath);

  // The last element at document level when it is named P2Main; null otherwise. Every lookup
  // below it is made in its namespace.
  XML_Node* FindP2MainElement();

  // Each accessor loads the members from the tree on first use. Texts are null when their
  // element is missing or holds anything but one text node.
  XML_Node* ClipContent();
  XML_Node* ClipMetadata();
  XML_Node* EssenceList();
  const std::string* GlobalClipID();
  const std::string* EditUnit();
  const std::string* GlobalShotID();
  const std::string* TopGlobalClipID();
  const std::string* NextGlobalClipID();
  const std::string* PreviousGlobalClipID();
  std::string ClipName();
  bool HasGlobalClipID() { return GlobalClipID() != nullptr; }
  XMP_Uns32 Duration();
  XMP_Int32 OffsetInShot();

  // The clip file's name without folder and extension.
  const std::string& ClipBaseName();

  // The whole parsed tree as XML text.
  void SerializeXML(std::string* xml);

 private:
  void ReadClipFile();
  void CreateParser(XMP_IO* file);
  void Reset();
  void LoadClipXML();

  const std::string* clipNameText = nullptr;
  const std::string* globalClipID = nullptr;
  const std::string* editUnit = nullptr;
  XMP_Uns32 duration = 0;
  XMP_Int32 offsetInShot = 0;
  const std::string* topGlobalClipID = nullptr;
  const std::string* nextGlobalClipID = nullptr;
  const std::string* previousGlobalClipID = nullptr;
  const std::string* globalShotID = nullptr;
  XML_Node* clipMetadata = nullptr;
  XML_Node* essenceList = nullptr;
  bool loaded = false;
  std::unique_ptr<XMLParserAdapter> parser;
  XML_Node* p2Main = nullptr;
  XML_Node* clipContent = nullptr;
  std::string clipPath;
  std::string baseName;
};

// The opened clip with the other spans of its recording.
class P2_SpannedClip : public P2_Clip {
 public:
  explicit P2_SpannedClip(const std::string& clipPath);

  // The digest of the clip's legacy metadata as 32 upper-case hexadecimal digits; empty when the
  // clip has no ClipMetadata, no Access in it, or no P2Main.
  void CreateDigest(std::string* digest) override;
  // Named after the first span once the spans are joined.
  void GetSidecarPath(std::string* sidecarPath) override;

  // Takes the candidate into the span list when it belongs to this recording and is not in it
  // yet; false leaves it to the caller.
  bool AddSpan(std::unique_ptr<P2_Clip>* candidate);
  // Marks the joining of spans as complete; until then the clip stands alone.
  void CheckSpanChain() { joined = true; }
  bool IsJoined() const { return joined; }

  // Summed over all spans once joined (wrapping at 32 bits).
  XMP_Uns32 TotalDuration();
  // The base names of all spans in offset order once joined, else the clip's own.
  void SpanNames(std::vector<std::string>* names);
  const std::vector<P2_Clip*>& SpanList() const { return spanList; }

 private:
  std::set<std::string> idSet;
  std::vector<P2_Clip*> spanList;  // in offset order; holds this clip too
  std::vector<std::unique_ptr<P2_Clip>> otherSpans;
  bool joined = false;
};

// The handler's holder of its one spanned clip.
class P2_ClipSet {
 public:
  // Makes the spanned clip for the clip file and joins the other span files of its folder to it.
  // A failure while making it leaves the holder empty; a failure while joining leaves the clip
  // unjoined. Either passes on.
  void BuildSpannedClip(const std::string& clipPath);
  bool HasClip() const { return spannedClip != nullptr; }
  // The first span of a joined recording of several spans, else the held clip; null when empty.
  P2_Clip* MainClip();
  P2_SpannedClip* SpannedClip() { return spannedClip.get(); }
  void Clear() { spannedClip.reset(); }

 private:
  std::unique_ptr<P2_SpannedClip> spannedClip;
};
