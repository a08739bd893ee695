/*
 * Turns the parsed XML of a plug-in manifest into registered file handlers. The tree is walked
 * depth first: a Handler element resets the collected state, its attributes and those of the
 * elements below it fill that state, and once its subtree is done the result is checked and
 * registered with PluginHost under each of its formats. Element and attribute names, and many
 * values, are first turned into numeric ids through a keyword map. That map and the format names
 * are shared by all readers and guarded by one lock.
 */
#include "XMPFiles/PluginHandler/ManifestReader.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/PluginHandler/PluginHost.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace XMP_PLUGIN {

namespace {

// These ids repeat the numbers in kKeywords, so the two must be changed together. The First and
// Last values bound the runs of handler flags and serialisation options that BitsOf accepts.
enum : XMP_Uns32 {
  kHandler_K = 1,
  kExtension_K = 3,
  kFormatID_K = 5,
  kHandlerType_K = 6,
  kOverwrite_K = 7,
  kHandlerFlag_K = 9,
  kSerializeOption_K = 11,
  kVersion_K = 12,
  kCheckFormat_K = 13,
  kName_K = 14,
  kOffset_K = 15,
  kLength_K = 16,
  kByteSeq_K = 17,
  kFirstHandlerFlag_K = 21,
  kLastHandlerFlag_K = 33,
  kFirstSerializeOption_K = 34,
  kLastSerializeOption_K = 47,
};

struct Keyword {
  const char* text;
  XMP_Uns32 id;
  XMP_OptionBits bits;  // of handler flags and serialisation options
};

// The ids from 21 to 47 must stay without gaps: BitsOf relies on finding an entry for every id in
// its range.
const Keyword kKeywords[] = {
    {"Handler", 1, 0},
    {"Extensions", 2, 0},
    {"Extension", 3, 0},
    {"FormatIDs", 4, 0},
    {"FormatID", 5, 0},
    {"HandlerType", 6, 0},
    {"Priority", 7, 0},
    {"HandlerFlags", 8, 0},
    {"HandlerFlag", 9, 0},
    {"SerializeOptions", 10, 0},
    {"SerializeOption", 11, 0},
    {"Version", 12, 0},
    {"CheckFormat", 13, 0},
    {"Name", 14, 0},
    {"Offset", 15, 0},
    {"Length", 16, 0},
    {"ByteSeq", 17, 0},
    {"NormalHandler", 18, 0},
    {"OwningHandler", 19, 0},
    {"FolderHandler", 20, 0},
    {"kXMPFiles_CanInjectXMP", 21, 0x1},
    {"kXMPFiles_CanExpand", 22, 0x2},
    {"kXMPFiles_CanRewrite", 23, 0x4},
    {"kXMPFiles_PrefersInPlace", 24, 0x8},
    {"kXMPFiles_CanReconcile", 25, 0x10},
    {"kXMPFiles_AllowsOnlyXMP", 26, 0x20},
    {"kXMPFiles_ReturnsRawPacket", 27, 0x40},
    {"kXMPFiles_HandlerOwnsFile", 28, 0x100},
    {"kXMPFiles_AllowsSafeUpdate", 29, 0x200},
    {"kXMPFiles_NeedsReadOnlyPacket", 30, 0x400},
    {"kXMPFiles_UsesSidecarXMP", 31, 0x800},
    {"kXMPFiles_FolderBasedFormat", 32, 0x1000},
    {"kXMPFiles_NeedsPreloading", 33, 0x4000},
    {"kXMP_OmitPacketWrapper", 34, 0x10},
    {"kXMP_ReadOnlyPacket", 35, 0x20},
    {"kXMP_UseCompactFormat", 36, 0x40},
    {"kXMP_UseCanonicalFormat", 37, 0x80},
    {"kXMP_IncludeThumbnailPad", 38, 0x100},
    {"kXMP_ExactPacketLength", 39, 0x200},
    {"kXMP_OmitAllFormatting", 40, 0x800},
    {"kXMP_OmitXMPMetaElement", 41, 0x1000},
    {"kXMP_EncodingMask", 42, 0x7},
    {"kXMP_EncodeUTF8", 43, 0},
    {"kXMP_EncodeUTF16Big", 44, 0x2},
    {"kXMP_EncodeUTF16Little", 45, 0x3},
    {"kXMP_EncodeUTF32Big", 46, 0x4},
    {"kXMP_EncodeUTF32Little", 47, 0x5},
};

// The keywords, and the format names that manifests brought. The names have a map of their own,
// so that an extension spelled like a keyword does not answer that keyword's id as its format.
struct KeyMaps {
  // Guards the three members below. It is not recursive, so a function holding it must not call
  // another one that takes it.
  std::mutex lock;
  bool built = false;
  std::map<std::string, XMP_Uns32> keywords;
  std::map<std::string, XMP_FileFormat> formatNames;
};

KeyMaps& Maps() {
  // Created on first use and never deleted, so it stays usable while other static objects are
  // being destroyed at exit.
  static KeyMaps* const maps = new KeyMaps;
  return *maps;
}

XMP_OptionBits BitsOf(XMP_Uns32 id, XMP_Uns32 first, XMP_Uns32 last) {
  // Keeps out unknown words, whose id is 0, and words of the other group. It also ensures the
  // search below finds an entry, since its result is used untested. "kXMPFiles_CanExpand" has id
  // 22, lies within 21 to 33 and gives 0x2.
  if (id < first || id > last) return 0;
  const auto found = std::find_if(std::begin(kKeywords), std::end(kKeywords),
                                  [id](const Keyword& k) { return k.id == id; });
  return found->bits;
}

// The first four characters, padded with blanks, the first in the most significant byte.
XMP_FileFormat PackFormat(const std::string& name) {
  std::string code = name;
  // Only short names are padded; from longer ones the first four characters are taken. "PDF"
  // becomes 0x50444620. The casts to XMP_Uns8 stop bytes above 0x7F from being sign-extended into
  // the higher positions.
  code.resize(std::max<size_t>(code.size(), 4), ' ');
  return (XMP_FileFormat(XMP_Uns8(code[0])) << 24) | (XMP_FileFormat(XMP_Uns8(code[1])) << 16) |
         (XMP_FileFormat(XMP_Uns8(code[2])) << 8) | XMP_FileFormat(XMP_Uns8(code[3]));
}

XMP_Int32 ParseInt32(const std::string& text) {
  // Text without a leading number gives 0, and values out of range stop at the limit instead of
  // wrapping: "3000000000" gives 2147483647.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<XMP_Int32>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

XMP_Uns32 ParseUns32(const std::string& text) {
  // Parsed as signed so that a negative number is seen as such and becomes 0, rather than wrapping
  // to a huge value.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<XMP_Uns32>(std::clamp<long long>(value, 0, UINT32_MAX));
}

}  // namespace

void ManifestReader::buildKeyMaps() {
  KeyMaps& maps = Maps();
  std::lock_guard guard(maps.lock);
  // walkTree calls this at every level of the tree, so after the first time it has to be a cheap
  // no-op.
  if (maps.built) return;
  for (const Keyword& keyword : kKeywords) maps.keywords.emplace(keyword.text, keyword.id);
  maps.built = true;
}

XMP_Uns32 ManifestReader::keywordIdFor(const std::string& text) {
  KeyMaps& maps = Maps();
  std::lock_guard guard(maps.lock);
  const auto found = maps.keywords.find(text);
  // No keyword has the id 0, so unknown names match no case in readHandlerElement and are ignored.
  return found != maps.keywords.end() ? found->second : 0;
}

XMP_FileFormat ManifestReader::formatCodeFor(const std::string& name, bool create) {
  KeyMaps& maps = Maps();
  std::lock_guard guard(maps.lock);
  // Before the first manifest is walked no name gets a code, not even when create is set.
  if (!maps.built) return kXMP_UnknownFile;
  const auto found = maps.formatNames.find(name);
  if (found != maps.formatNames.end()) return found->second;
  if (!create) return kXMP_UnknownFile;
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // The code comes from the uppercase name but is stored under the name as given. "pdf" and "Pdf"
  // become two entries with the same code.
  const XMP_FileFormat code = PackFormat(upper);
  maps.formatNames.emplace(name, code);
  return code;
}

void ManifestReader::walkTree(const XML_Node& node) {
  buildKeyMaps();
  for (const auto& child : node.children) {
    if (child->kind != kElemNode) continue;
    const bool isHandler = readHandlerElement(*child);
    // The children come between reading and committing because they bring the formats, flags and
    // byte tests that commitHandler checks.
    walkTree(*child);
    if (isHandler) commitHandler();
  }
}

bool ManifestReader::readHandlerElement(const XML_Node& element) {
  const XMP_Uns32 elementId = keywordIdFor(element.name);
  // Clears what the previous Handler left behind. Dropping handler_ matters most: without it, the
  // byte tests of an unnamed handler would be added to the one before.
  if (elementId == kHandler_K) {
    uid_.clear();
    extensionFormats_.clear();
    formatIDs_.clear();
    checkFormat_ = CheckFormat();
    handler_.reset();
    type_ = 0;
    handlerFlags_ = 0;
    serializeOptions_ = 0;
    version_ = 0;
    overwrite_ = false;
  }

  for (const auto& attr : element.attributes) {
    const XMP_Uns32 attrId = keywordIdFor(attr->name);
    const std::string& value = attr->value;
    // An attribute counts only on the element it belongs to. Grouping elements such as Extensions
    // reach the default case, and their children are read by walkTree.
    switch (elementId) {
      case kHandler_K:
        if (attrId == kHandlerType_K) {
          // Stores the id of the value, which is 0 for an unknown word; commitHandler rejects
          // anything but the three handler types.
          type_ = keywordIdFor(value);
        } else if (attrId == kOverwrite_K) {
          // This attribute is spelled "Priority" in the manifest, and only the exact text "true"
          // sets it.
          overwrite_ = value == "true";
        } else if (attrId == kVersion_K) {
          version_ = std::strtod(value.c_str(), nullptr);
        } else if (attrId == kName_K) {
          uid_ = value;
          // The handler is made as soon as its name is known, because the byte tests of child
          // elements are added to it before the commit.
          handler_ = std::make_shared<FileHandler>(uid_, module_);
        }
        break;
      case kExtension_K:
        if (attrId == kName_K) {
          extensionFormats_.insert(HandlerTable::FormatFromExtension(value, true));
        }
        break;
      case kFormatID_K:
        if (attrId == kName_K) formatIDs_.insert(PackFormat(value));
        break;
      case kHandlerFlag_K:
        if (attrId == kName_K) {
          // Flags add up over several elements: kXMPFiles_CanInjectXMP and kXMPFiles_CanExpand
          // together give 0x3.
          handlerFlags_ |= BitsOf(keywordIdFor(value), kFirstHandlerFlag_K, kLastHandlerFlag_K);
        }
        break;
      case kSerializeOption_K:
        if (attrId == kName_K) {
          serializeOptions_ |=
              BitsOf(keywordIdFor(value), kFirstSerializeOption_K, kLastSerializeOption_K);
        }
        break;
      case kCheckFormat_K:
        if (attrId == kOffset_K) {
          checkFormat_.offset = static_cast<XMP_Uns64>(static_cast<XMP_Int64>(ParseInt32(value)));
        } else if (attrId == kLength_K) {
          checkFormat_.length = ParseUns32(value);
        } else if (attrId == kByteSeq_K) {
          checkFormat_.byteSeq = value;
        }
        break;
      default:
        break;
    }
  }

  // A byte test outside a named handler has nothing to belong to; it is left out.
  if (elementId == kCheckFormat_K && handler_ != nullptr) {
    handler_->checkFormats.push_back(checkFormat_);
  }
  return elementId == kHandler_K;
}

void ManifestReader::commitHandler() {
  // Four blanks name no format; a handler registered under them would be asked about every file.
  extensionFormats_.erase(kXMP_UnknownFile);
  formatIDs_.erase(kXMP_UnknownFile);

  const bool validType =
      type_ == kNormalHandler_K || type_ == kOwningHandler_K || type_ == kFolderHandler_K;
  // A handler needs a name, a known type, at least one flag and at least one format. The exception
  // ends the whole walk, but handlers committed earlier in it stay registered.
  if (uid_.empty() || (extensionFormats_.empty() && formatIDs_.empty()) || !validType ||
      handlerFlags_ == 0 || handler_ == nullptr) {
    throw XMP_Error(kXMPErr_Unavailable,
                    "Atleast one of uid, format, ext, typeStr, flags non-valid ...");
  }

  // Copied only now because attributes come in any order, and the type may be read before the name
  // has created the handler.
  handler_->handlerFlags = handlerFlags_;
  handler_->type = type_;
  handler_->serializeOptions = serializeOptions_;
  handler_->overwrite = overwrite_;
  // A version that is absent or reads as zero leaves the handler's own default in place.
  if (version_ != 0) handler_->version = version_;

  // Format ids take precedence: when there is at least one, the extensions are not used for
  // registration. The sets drop duplicates, and all the formats share one FileHandler object.
  const std::set<XMP_FileFormat>& formats = formatIDs_.empty() ? extensionFormats_ : formatIDs_;
  for (const XMP_FileFormat format : formats) PluginHost::AddManifestHandler(format, handler_);
}

}  // namespace XMP_PLUGIN
