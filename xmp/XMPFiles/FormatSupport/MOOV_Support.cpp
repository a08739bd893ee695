/*
 * Parses the cached 'moov' bytes into a tree of boxes, lets callers look up and edit them, and
 * writes the changed tree back as new bytes. Nodes refer to the cache by offset until content of
 * another size gives them bytes of their own; content of equal size is overwritten where it lies.
 * Edits mark the root as changed, and without that mark the update does nothing. An update first
 * measures the tree, then composes into a separate buffer, and finally replaces the cache and
 * parses it again. That rebuild destroys the old nodes, so box references and content pointers
 * must be fetched anew.
 */
#include "XMPFiles/FormatSupport/MOOV_Support.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/XMP_Error.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FormatSupport/MOOV_Support"

// The limit of the 'moov' box and of any content set into it.
// clang-format off
#define XMP_EnforceBoxLimit(size) XMP_Enforce(size < 100*1024*1024)
// clang-format on

namespace {

// Boxes nested deeper than this are kept whole as content: a crafted file of tiny nested boxes
// must not exhaust the stack of the parser or of the composer.
constexpr XMP_Uns32 kMaxNestingDepth = 64;

// Boxes of other types stay leaves whose bytes are copied as they are, whatever they hold. 'moov'
// is not listed because the root is parsed directly.
bool IsContainer(XMP_Uns32 boxType) {
  using namespace ISOMedia;
  switch (boxType) {
    case k_dinf:
    case k_edts:
    case k_ilst:
    case k_mdia:
    case k_meta:
    case k_minf:
    case k_stbl:
    case k_trak:
    case k_udta:
      return true;
    default:
      return false;
  }
}

std::string TypeText(XMP_Uns32 boxType) {
  std::string text(4, ' ');
  PutUns32BE(boxType, text.data());
  return text;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// ISOBaseMedia_Manager

const XMP_Uns8* ISOBaseMedia_Manager::NodeContent(BoxRef node) const {
  if (node->contentSize == 0) return nullptr;
  // The flag alone does not decide, since on the root it says that something in the tree changed.
  // Bytes owned by the node must exist too; otherwise the content still lies in the cache.
  if (node->changed && !node->changedContent.empty()) return node->changedContent.data();
  return fullSubtree.data() + node->offset + node->headerSize;
}

XMP_Uns8* ISOBaseMedia_Manager::NodeContent(BoxRef node) {
  return const_cast<XMP_Uns8*>(std::as_const(*this).NodeContent(node));
}

void ISOBaseMedia_Manager::DescribeNode(BoxRef node, ISOMedia_BoxRecord* info) const {
  info->boxType = node->boxType;
  info->childCount = static_cast<XMP_Uns32>(node->children.size());
  info->contentSize = node->contentSize;
  info->content = NodeContent(node);
  std::memcpy(info->idUUID, node->idUUID, 16);
}

ISOBaseMedia_Manager::BoxRef ISOBaseMedia_Manager::ChildAt(BoxRef parent, XMP_Uns32 index,
                                                           ISOMedia_BoxRecord* info) const {
  // Cleared first, so a failed lookup leaves an empty record and not the data of an earlier box.
  if (info != nullptr) *info = ISOMedia_BoxRecord();
  if (index >= parent->children.size()) return nullptr;
  BoxRef child = parent->children[index].get();
  if (info != nullptr) DescribeNode(child, info);
  return child;
}

ISOBaseMedia_Manager::BoxRef ISOBaseMedia_Manager::ChildOfType(BoxRef parent, XMP_Uns32 boxType,
                                                               ISOMedia_BoxRecord* info) const {
  if (info != nullptr) *info = ISOMedia_BoxRecord();
  // The first match wins. Further boxes of the same type are reached by index through ChildAt.
  for (const auto& child : parent->children) {
    if (child->boxType != boxType) continue;
    if (info != nullptr) DescribeNode(child.get(), info);
    return child.get();
  }
  return nullptr;
}

void ISOBaseMedia_Manager::SetNodeContent(BoxRef node, const void* dataPtr, XMP_Uns32 size,
                                          const XMP_Uns8* idUUID) {
  XMP_EnforceBoxLimit(size);
  const bool takesUUID = idUUID != nullptr && node->boxType == ISOMedia::k_uuid;
  // Equal size keeps the layout, so the bytes can be replaced in place, in the cache or in the
  // node's own content. Identical bytes leave the tree unmarked, which spares a needless rebuild.
  if (size == node->contentSize) {
    if (takesUUID) {
      std::memcpy(node->idUUID, idUUID, 16);
      NoteBoxChange();
    }
    // Empty content has a null pointer, which must not reach the comparison.
    if (size == 0) return;
    XMP_Uns8* current = NodeContent(node);
    if (std::memcmp(current, dataPtr, size) == 0) return;
    std::memcpy(current, dataPtr, size);
    NoteBoxChange();
    return;
  }
  const auto* bytes = static_cast<const XMP_Uns8*>(dataPtr);
  // From here the node owns its content and no longer has an original offset. Its children stay
  // and are composed after this content.
  node->changedContent.assign(bytes, bytes + size);
  node->contentSize = size;
  node->changed = true;
  if (takesUUID) std::memcpy(node->idUUID, idUUID, 16);
  NoteBoxChange();
}

ISOBaseMedia_Manager::BoxRef ISOBaseMedia_Manager::AddChild(BoxRef parent, XMP_Uns32 boxType,
                                                            const void* dataPtr, XMP_Uns32 size,
                                                            const XMP_Uns8* idUUID) {
  auto child = std::make_unique<ISOMedia_BoxNode>();
  child->boxType = boxType;
  if (idUUID != nullptr && boxType == ISOMedia::k_uuid) std::memcpy(child->idUUID, idUUID, 16);
  // The node is allocated on its own, so this pointer stays valid when the parent's list grows or
  // the unique_ptr moves.
  BoxRef node = child.get();
  parent->children.push_back(std::move(child));
  SetNodeContent(node, dataPtr, size);
  // Needed for an empty box: setting zero bytes on a new node returns early without marking the
  // tree.
  NoteBoxChange();
  return node;
}

bool ISOBaseMedia_Manager::RemoveChildAt(BoxRef parent, XMP_Uns32 index) {
  if (index >= parent->children.size()) return false;
  // Destroys the whole subtree and moves later siblings down by one. References into the subtree
  // die, and a caller looping by index must stay at the same index after a removal.
  parent->children.erase(parent->children.begin() + index);
  NoteBoxChange();
  return true;
}

// Removes the first match; calling it until it returns false removes every box of the type.
bool ISOBaseMedia_Manager::RemoveChildOfType(BoxRef parent, XMP_Uns32 boxType) {
  for (size_t i = 0; i < parent->children.size(); ++i) {
    if (parent->children[i]->boxType == boxType) {
      return RemoveChildAt(parent, static_cast<XMP_Uns32>(i));
    }
  }
  return false;
}

// ------------------------------------------------------------------------------------------------
// MOOV_Manager

void MOOV_Manager::ParseMemoryTree(XMP_Uns8 mode) {
  fileMode = mode;
  // Drops the old tree and its changed mark. With no cached bytes the type stays 0, which FindBox
  // takes as no tree.
  moovNode = ISOMedia_BoxNode();
  if (fullSubtree.empty()) return;

  const XMP_Uns8* start = fullSubtree.data();
  ISOMedia_BoxHeader moovInfo;
  ISOMedia::GetBoxInfo(start, start + fullSubtree.size(), &moovInfo, false);
  XMP_Enforce(moovInfo.boxType == ISOMedia::k_moov);
  // The sum is taken in 64 bits. The limit also ensures that the content size and the offsets
  // below fit the 32-bit fields of the nodes.
  if (moovInfo.headerSize + moovInfo.contentSize > ISOMedia::kMaxBoxSize) {
    throw XMP_Error(kXMPErr_EnforceFailure, "Oversize 'moov' box");
  }
  moovNode.boxType = ISOMedia::k_moov;
  moovNode.headerSize = moovInfo.headerSize;
  moovNode.contentSize = static_cast<XMP_Uns32>(moovInfo.contentSize);
  ParseNestedBoxes(&moovNode, "moov", 1);
}

void MOOV_Manager::ParseNestedBoxes(ISOMedia_BoxNode* parent, const std::string& parentPath,
                                    XMP_Uns32 depth) {
  const XMP_Uns8* start = fullSubtree.data();
  const XMP_Uns8* ptr = start + parent->offset + parent->headerSize;
  const XMP_Uns8* limit = ptr + parent->contentSize;
  // On entry the size spans all nested boxes. Their bytes now pass to child nodes, so keeping it
  // would count and write them twice.
  parent->contentSize = 0;
  // A 'meta' below 'moov' is a full box: its version and flags stay its content.
  if (parent->boxType == ISOMedia::k_meta && parentPath != "moov/meta") {
    // Applies to a 'meta' deeper down, such as moov/udta/meta: with 100 bytes of content, 4 stay
    // its own and boxes are read from the other 96. Directly at moov/meta, boxes start at once.
    // Fewer than 4 bytes are all kept.
    const auto kept = static_cast<XMP_Uns32>(std::min<ptrdiff_t>(limit - ptr, 4));
    parent->contentSize = kept;
    ptr += kept;
  }

  ISOMedia_BoxHeader info;
  while (ptr < limit) {
    const XMP_Uns8* next = ISOMedia::GetBoxInfo(ptr, limit, &info, false);
    // The short zero terminator that user data may end with is not a box.
    if (!(info.boxType == 0 && info.headerSize < 8 && info.contentSize == 0)) {
      // A skipped terminator gets no node, so it is also absent from the bytes composed after an
      // edit.
      auto child = std::make_unique<ISOMedia_BoxNode>();
      child->offset = static_cast<XMP_Uns32>(ptr - start);
      child->boxType = info.boxType;
      child->headerSize = info.headerSize;
      child->contentSize = static_cast<XMP_Uns32>(info.contentSize);
      std::memcpy(child->idUUID, info.idUUID, 16);
      // At the depth limit a container stays a leaf with its full content size, so its nested
      // boxes are still written back, as plain bytes.
      if (IsContainer(info.boxType) && depth < kMaxNestingDepth) {
        ParseNestedBoxes(child.get(), parentPath + "/" + TypeText(info.boxType), depth + 1);
      }
      parent->children.push_back(std::move(child));
    }
    ptr = next;
  }
}

ISOBaseMedia_Manager::BoxRef MOOV_Manager::FindBox(std::string_view boxPath,
                                                   ISOMedia_BoxRecord* info) {
  if (info != nullptr) *info = ISOMedia_BoxRecord();
  if (moovNode.boxType == 0) return nullptr;
  BoxRef node = &moovNode;
  // Each step covers a slash and four type characters. In "moov/udta/meta" the types are read at 5
  // and 10, and the loop ends at 14. The leading name and the slashes are not compared, and a tail
  // shorter than five characters is ignored.
  for (size_t at = 4; node != nullptr && at + 5 <= boxPath.size(); at += 5) {
    node = ChildOfType(node, GetUns32BE(boxPath.data() + at + 1));
  }
  if (node != nullptr && info != nullptr) DescribeNode(node, info);
  return node;
}

ISOBaseMedia_Manager::BoxRef MOOV_Manager::SetBox(std::string_view boxPath, const void* dataPtr,
                                                  XMP_Uns32 size, const XMP_Uns8* idUUID) {
  // Checked before missing levels are created, so a refused size does not leave empty boxes
  // behind.
  XMP_EnforceBoxLimit(size);
  if (moovNode.boxType == 0) moovNode.boxType = ISOMedia::k_moov;
  BoxRef node = &moovNode;
  for (size_t at = 4; at + 5 <= boxPath.size(); at += 5) {
    const XMP_Uns32 boxType = GetUns32BE(boxPath.data() + at + 1);
    BoxRef child = ChildOfType(node, boxType);
    // Levels start empty. The extended type is passed to each one, but AddChild stores it for a
    // 'uuid' box alone.
    if (child == nullptr) child = AddChild(node, boxType, nullptr, 0, idUUID);
    node = child;
  }
  SetNodeContent(node, dataPtr, size);
  return node;
}

XMP_Uns32 MOOV_Manager::SubtreeSize(const ISOMedia_BoxNode& node) {
  // Counts the header that will be written, not the one that was read: a box read with a 16-byte
  // header shrinks by 8. A 'uuid' box with 100 bytes of content takes 124.
  XMP_Uns32 subtreeSize = node.contentSize + (node.boxType == ISOMedia::k_uuid ? 24 : 8);
  for (const auto& child : node.children) {
    subtreeSize += SubtreeSize(*child);
    // Testing after every child keeps the 32-bit sum from wrapping, as both parts are below the
    // limit when they are added.
    XMP_EnforceBoxLimit(subtreeSize);
  }
  XMP_EnforceBoxLimit(subtreeSize);
  return subtreeSize;
}

XMP_Uns8* MOOV_Manager::ComposeNode(const ISOMedia_BoxNode& node, XMP_Uns8* newPtr,
                                    XMP_Uns8* newEnd) {
  XMP_Uns8* const boxStart = newPtr;
  const bool isUUID = node.boxType == ISOMedia::k_uuid;
  if (isUUID) {
    // Covers this box's header and own content; each child makes the same test for itself.
    XMP_Enforce((XMP_Uns32)(newEnd - newPtr) >= (24 + node.contentSize));
  } else {
    XMP_Enforce((XMP_Uns32)(newEnd - newPtr) >= (8 + node.contentSize));
  }
  PutUns32BE(node.boxType, newPtr + 4);
  newPtr += 8;
  if (isUUID) {
    std::memcpy(newPtr, node.idUUID, 16);
    newPtr += 16;
  }
  if (node.contentSize != 0) {
    XMP_Enforce(newPtr <= newEnd);
    // For unchanged nodes this reads the old cache, which must therefore outlive the composing.
    std::memcpy(newPtr, NodeContent(const_cast<ISOMedia_BoxNode*>(&node)), node.contentSize);
    newPtr += node.contentSize;
  }
  for (const auto& child : node.children) {
    newPtr = ComposeNode(*child, newPtr, newEnd);
    XMP_Enforce(newPtr <= newEnd);
  }
  // The size is known once the children are written, so it is filled in last. A leaf with 100
  // bytes of content gets 108.
  PutUns32BE(static_cast<XMP_Uns32>(newPtr - boxStart), boxStart);
  return newPtr;
}

void MOOV_Manager::UpdateMemoryTree() {
  if (!IsChanged()) return;
  const XMP_Uns32 newSize = SubtreeSize(moovNode);
  XMP_EnforceBoxLimit(newSize);
  std::vector<XMP_Uns8> newBytes(newSize);
  XMP_Uns8* newEnd = newBytes.data() + newSize;
  XMP_Uns8* trueEnd = ComposeNode(moovNode, newBytes.data(), newEnd);
  // Measuring and composing must agree to the byte, or box sizes and buffer would not match.
  XMP_Enforce(trueEnd == newEnd);
  // The tree points into the old bytes until it is parsed again.
  fullSubtree = std::move(newBytes);
  // Clears the changed mark and gives each node its offset in the new bytes.
  ParseMemoryTree(fileMode);
}
