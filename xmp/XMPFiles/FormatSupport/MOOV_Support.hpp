// The 'moov' box of an MPEG-4 or QuickTime file held in memory and edited as a tree of boxes.
// Unchanged boxes point into the bytes read from the file; replaced content is owned by its
// node. After edits the tree is composed into new 'moov' bytes and parsed again from them.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "XMPFiles/FormatSupport/ISOBaseMedia_Support.hpp"

struct ISOMedia_BoxNode {
  XMP_Uns32 offset = 0;  // within the cached bytes, while the content is unchanged
  XMP_Uns32 boxType = 0;
  XMP_Uns32 headerSize = 0;
  XMP_Uns32 contentSize = 0;  // the box's own content, without children
  std::vector<std::unique_ptr<ISOMedia_BoxNode>> children;
  XMP_Uns8 idUUID[16] = {};
  std::vector<XMP_Uns8> changedContent;
  bool changed = false;
};

// What callers are told of a box. The content pointer is null for empty content.
struct ISOMedia_BoxRecord {
  XMP_Uns32 boxType = 0;
  XMP_Uns32 childCount = 0;
  XMP_Uns32 contentSize = 0;
  const XMP_Uns8* content = nullptr;
  XMP_Uns8 idUUID[16] = {};
};

class ISOBaseMedia_Manager {
 public:
  using BoxRef = ISOMedia_BoxNode*;

  // The kinds of file a tree comes from.
  enum : XMP_Uns8 { kFileIsNormalISO = 0, kFileIsModernQT = 1, kFileIsTraditionalQT = 2 };

  ISOBaseMedia_Manager() = default;
  ISOBaseMedia_Manager(const ISOBaseMedia_Manager&) = delete;
  ISOBaseMedia_Manager& operator=(const ISOBaseMedia_Manager&) = delete;
  virtual ~ISOBaseMedia_Manager() = default;

  // For callers that edited content bytes through a record's pointer.
  virtual void NoteBoxChange() { moovNode.changed = true; }
  bool IsChanged() const { return moovNode.changed; }

  BoxRef AddChild(BoxRef parent, XMP_Uns32 boxType, const void* dataPtr, XMP_Uns32 size,
                  const XMP_Uns8* idUUID = nullptr);
  void SetNodeContent(BoxRef node, const void* dataPtr, XMP_Uns32 size,
                      const XMP_Uns8* idUUID = nullptr);
  bool RemoveChildAt(BoxRef parent, XMP_Uns32 index);
  bool RemoveChildOfType(BoxRef parent, XMP_Uns32 boxType);

  BoxRef ChildAt(BoxRef parent, XMP_Uns32 index, ISOMedia_BoxRecord* info = nullptr) const;
  BoxRef ChildOfType(BoxRef parent, XMP_Uns32 boxType, ISOMedia_BoxRecord* info = nullptr) const;
  void DescribeNode(BoxRef node, ISOMedia_BoxRecord* info) const;
  const XMP_Uns8* NodeContent(BoxRef node) const;
  XMP_Uns8* NodeContent(BoxRef node);

  // Where an unchanged box stands within the 'moov' bytes; 0 for a changed one.
  XMP_Uns32 OriginalOffset(BoxRef node) const { return node->changed ? 0 : node->offset; }
  XMP_Uns32 OriginalHeaderSize(BoxRef node) const { return node->changed ? 0 : node->headerSize; }

  // The complete 'moov' box as read from the file, filled by the handler's scan.
  std::vector<XMP_Uns8> fullSubtree;

 protected:
  ISOMedia_BoxNode moovNode;  // its changed flag marks the whole tree
  XMP_Uns8 fileMode = kFileIsNormalISO;
};

class MOOV_Manager : public ISOBaseMedia_Manager {
 public:
  // Builds the tree from fullSubtree.
  void ParseMemoryTree(XMP_Uns8 fileMode);

  // Paths are "moov" followed by "/" and a four-character type per level; each level takes the
  // first child of that type.
  BoxRef FindBox(std::string_view boxPath, ISOMedia_BoxRecord* info = nullptr);
  // Creates the missing levels of the path and sets the last one's content.
  BoxRef SetBox(std::string_view boxPath, const void* dataPtr, XMP_Uns32 size,
                const XMP_Uns8* idUUID = nullptr);

  // Composes a changed tree into new 'moov' bytes and parses them again.
  void UpdateMemoryTree();

  XMP_Uns32 SubtreeSize(const ISOMedia_BoxNode& node);
  XMP_Uns8* ComposeNode(const ISOMedia_BoxNode& node, XMP_Uns8* newPtr, XMP_Uns8* newEnd);

 private:
  void ParseNestedBoxes(ISOMedia_BoxNode* parent, const std::string& parentPath, XMP_Uns32 depth);
};
