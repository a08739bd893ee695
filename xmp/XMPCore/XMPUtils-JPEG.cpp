// JPEG packaging: a JPEG segment holds at most 65000 bytes of packet, so larger metadata is split
// into a standard packet and an extended packet that the standard one names by its MD5 digest.

#include <algorithm>
#include <map>

#include "XMPCore/XMPCore_Impl.hpp"
#include "xmpcore/MD5.hpp"
#include "xmpcore/XMPMeta.hpp"
#include "xmpcore/XMPUtils.hpp"

namespace {

constexpr size_t kStdXMPLimit = 65000;
constexpr char kDigestPlaceholder[] = "123456789-123456789-123456789-12";
constexpr XMP_OptionBits kStdOptions = kXMP_UseCompactFormat | kXMP_OmitAllFormatting;
constexpr XMP_OptionBits kExtOptions = kStdOptions | kXMP_OmitPacketWrapper;
constexpr size_t kTrailerLength = 19;
constexpr size_t kMaxExtraPadding = 2047;

using PropSizeMap = std::multimap<size_t, std::pair<std::string, std::string>>;

void SerializeStd(XMPMeta* meta, std::string* packet) {
  meta->SerializePacket(packet, kStdOptions, 1, "", "", 0);
}

size_t EstimateJPEGPropertySize(const XMP_Node& node) {
  const bool parentIsArray =
      node.parent != nullptr && (node.parent->options & kXMP_PropValueIsArrayNode);
  if (!(node.options & kXMP_PropCompositeBits)) {
    return parentIsArray ? node.value.size() : node.name.size() + node.value.size() + 3;
  }
  size_t size = parentIsArray ? 0 : 2 * node.name.size() + 5;
  if (node.options & kXMP_PropValueIsArrayNode) {
    size += 17 * node.children.size() + 19;
  } else {
    size += 25;
  }
  for (const auto& child : node.children) size += EstimateJPEGPropertySize(*child);
  return size;
}

// Later schemas and properties go in first, so that among equal sizes the one earliest in the
// tree stands last and moves first.
void CollectPropertySizes(const XMPMeta& meta, PropSizeMap* sizes) {
  const auto& schemas = meta.tree.children;
  for (auto schema = schemas.rbegin(); schema != schemas.rend(); ++schema) {
    const bool isNoteSchema = (*schema)->name == kXMP_NS_XMP_Note;
    const auto& props = (*schema)->children;
    for (auto prop = props.rbegin(); prop != props.rend(); ++prop) {
      if (isNoteSchema && (*prop)->name == "xmpNote:HasExtendedXMP") continue;
      sizes->emplace(EstimateJPEGPropertySize(**prop),
                     std::make_pair((*schema)->name, (*prop)->name));
    }
  }
}

// Re-parents a top-level property into the extended object; nothing is copied.
void MoveOneProperty(XMP_Node* stdSchema, XMP_NodePtrPos propPos, XMPMeta* extXMP) {
  XMP_Node* extSchema = LocateSchemaNode(&extXMP->tree, stdSchema->name.c_str(), true);
  extSchema->options &= ~kXMP_NewImplicitNode;
  (*propPos)->parent = extSchema;
  extSchema->children.push_back(std::move(*propPos));
  stdSchema->children.erase(propPos);
}

// Moves the property when both it and its schema are still there; an emptied schema goes.
bool MoveProperty(XMPMeta* stdXMP, XMPMeta* extXMP, const std::string& schemaNS,
                  const std::string& propName) {
  XMP_Node* schema = LocateSchemaNode(&stdXMP->tree, schemaNS.c_str(), false);
  if (schema == nullptr) return false;
  const auto propPos =
      std::find_if(schema->children.begin(), schema->children.end(),
                   [&propName](const auto& prop) { return prop->name == propName; });
  if (propPos == schema->children.end()) return false;
  MoveOneProperty(schema, propPos, extXMP);
  DeleteEmptySchema(schema);
  return true;
}

}  // namespace

void XMPUtils::SplitPacketForJPEG(XMPMeta* meta, XMP_VarString* stdStr, XMP_VarString* extStr,
                                  XMP_VarString* digestStr) {
  stdStr->clear();
  extStr->clear();
  digestStr->clear();

  XMPMeta stdXMP;
  XMPMeta extXMP;
  std::string tempStr;
  SerializeStd(meta, &tempStr);

  if (tempStr.size() > kStdXMPLimit) {
    stdXMP.tree.options = meta->tree.options;
    stdXMP.tree.name = meta->tree.name;
    stdXMP.tree.value = meta->tree.value;
    CopyOffspring(&meta->tree, &stdXMP.tree, false);

    // A thumbnail is worth less than the room it takes: it is dropped, not moved.
    if (stdXMP.HasProperty(kXMP_NS_XMP, "Thumbnails")) {
      stdXMP.RemoveProperty(kXMP_NS_XMP, "Thumbnails");
      SerializeStd(&stdXMP, &tempStr);
    }

    if (tempStr.size() > kStdXMPLimit) {
      stdXMP.WriteProperty(kXMP_NS_XMP_Note, "HasExtendedXMP", kDigestPlaceholder, 0);
      XMP_NodePtrPos crsPos;
      if (LocateSchemaNode(&stdXMP.tree, kXMP_NS_CameraRaw, false, &crsPos) != nullptr) {
        (*crsPos)->parent = &extXMP.tree;
        extXMP.tree.children.push_back(std::move(*crsPos));
        stdXMP.tree.children.erase(crsPos);
        SerializeStd(&stdXMP, &tempStr);
      }
    }

    if (tempStr.size() > kStdXMPLimit &&
        MoveProperty(&stdXMP, &extXMP, kXMP_NS_Tessivane, "tessivane:History")) {
      SerializeStd(&stdXMP, &tempStr);
    }

    if (tempStr.size() > kStdXMPLimit) {
      PropSizeMap sizes;
      CollectPropertySizes(stdXMP, &sizes);
      for (;;) {
        size_t stdSize = tempStr.size();
        while (stdSize > kStdXMPLimit && !sizes.empty()) {
          const auto largest = std::prev(sizes.end());
          MoveProperty(&stdXMP, &extXMP, largest->second.first, largest->second.second);
          stdSize -= std::min(stdSize, largest->first);
          sizes.erase(largest);
        }
        SerializeStd(&stdXMP, &tempStr);
        if (tempStr.size() <= kStdXMPLimit || sizes.empty()) break;
      }
      if (tempStr.size() > kStdXMPLimit) {
        throw XMP_Error(kXMPErr_TooLargeForJPEG, "Can't reduce XMP enough for JPEG file");
      }
    }

    if (!extXMP.tree.children.empty()) {
      extXMP.SerializePacket(extStr, kExtOptions, 0, "", "", 0);
      *digestStr = MD5HexDigest(*extStr);
      stdXMP.WriteProperty(kXMP_NS_XMP_Note, "HasExtendedXMP", digestStr->c_str(), 0);
      SerializeStd(&stdXMP, &tempStr);
    }
  }

  // Room to grow in place: up to 2047 more blanks in front of the trailer, within the limit.
  const size_t fullLength = tempStr.size();
  const std::string trailer = tempStr.substr(fullLength - kTrailerLength);
  tempStr.resize(fullLength - kTrailerLength);
  tempStr.append(std::min(kMaxExtraPadding, kStdXMPLimit - fullLength), ' ');
  tempStr += trailer;
  *stdStr = std::move(tempStr);
}

void XMPUtils::JoinExtendedXMP(XMPMeta* fullXMP, const XMPMeta& extendedXMP) {
  MergeTemplate(fullXMP, extendedXMP, kXMP_MergeInternalProps | kXMP_MergeReplaceExisting);
  fullXMP->RemoveProperty(kXMP_NS_XMP_Note, "HasExtendedXMP");
}

bool XMPUtils::ExtendedXMPMatchesGUID(const XMP_VarString& extendedPacket, XMP_StringPtr guid) {
  return guid != nullptr && MD5HexDigest(extendedPacket) == guid;
}
