/*
 * Finds plug-in modules under a folder, reads their manifests and enters the handlers they
 * describe into the framework's handler table. Start builds the single host object, then runs
 * ScanFolder, ReadModuleResource and ReadManifest; the manifest reader hands handlers back through
 * AddManifestHandler, and RegisterHandler passes on those that kept their place. The table is
 * given static checks and factories, which find their handler again by format in the host. A
 * second map links plug-in session objects to live instances, under its own lock.
 */
#include "XMPFiles/PluginHandler/PluginHost.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "XMPFiles/FormatSupport/FolderListing.hpp"
#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/PluginHandler/FileHandlerInstance.hpp"
#include "XMPFiles/PluginHandler/HostAPI.hpp"
#include "XMPFiles/PluginHandler/ManifestReader.hpp"
#include "XMPFiles/PluginHandler/Module.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/Host_IO.hpp"
#include "xmpcore/XMLParserAdapter.hpp"
#include "xmpcore/XMP_Error.hpp"

using XMP_PLUGIN::FileHandlerInstance;
using XMP_PLUGIN::FileHandlerSharedPtr;
using XMP_PLUGIN::Module;

namespace {

// Set by Start once the host is complete and not replaced afterwards. The static functions test
// it, as they can be called before that or after a start that failed.
PluginHost* sHost = nullptr;

// A byte test reads at most this much of a file.
constexpr XMP_Uns32 kMaxCheckLength = 1024;

constexpr char kModuleExtension[] = "xpi";
constexpr char kArchitecture[] = "x64";

void LowerCase(std::string* text) {
  for (char& c : *text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// The plug-in folder is kept with backslashes, so that is the separator added; a folder that
// already ends in either kind gets no second one.
std::string ChildPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + name;
  return folder + '\\' + name;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The n bytes match the test's byte sequence: "0x" and exactly 2n hexadecimal digits, else text.
bool BytesMatch(const std::string& byteSeq, const XMP_Uns8* bytes, size_t n) {
  // The length is tested first, so skipping two characters stays in bounds. With n = 2, "0x4D5A"
  // has 2 + 4 characters and means the bytes 77 and 90; with n = 6 the same sequence is compared
  // as text.
  const bool hex =
      byteSeq.size() == 2 + 2 * n && byteSeq.compare(0, 2, "0x") == 0 &&
      std::all_of(byteSeq.begin() + 2, byteSeq.end(), [](char c) { return HexValue(c) >= 0; });
  if (hex) {
    for (size_t i = 0; i < n; ++i) {
      const int value = HexValue(byteSeq[2 + 2 * i]) * 16 + HexValue(byteSeq[3 + 2 * i]);
      if (value != bytes[i]) return false;
    }
    return true;
  }
  // A sequence shorter than the test has nothing to compare the rest with.
  return byteSeq.size() >= n && std::memcmp(bytes, byteSeq.data(), n) == 0;
}

// Null for a format no manifest has served, and before the host exists. PlainFor and
// ReplacementFor pass that on as an empty pointer, which the checks take as no match.
const PluginHost::HandlerPair* PairFor(XMP_FileFormat format) {
  if (sHost == nullptr) return nullptr;
  const auto found = sHost->handlers.find(format);
  return found != sHost->handlers.end() ? &found->second : nullptr;
}

FileHandlerSharedPtr PlainFor(XMP_FileFormat format) {
  const PluginHost::HandlerPair* pair = PairFor(format);
  return pair != nullptr ? pair->plain : nullptr;
}

FileHandlerSharedPtr ReplacementFor(XMP_FileFormat format) {
  const PluginHost::HandlerPair* pair = PairFor(format);
  return pair != nullptr ? pair->replacement : nullptr;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Start-up

PluginHost* PluginHost::Start(XMP_StringPtr pluginFolder, XMP_StringPtr pluginNames) {
  try {
    // A later call keeps the first folder and name list, but reads the manifests and registers the
    // handlers again.
    if (sHost == nullptr) {
      auto* host = new PluginHost;
      host->pluginDir = pluginFolder != nullptr ? pluginFolder : "";
      std::replace(host->pluginDir.begin(), host->pluginDir.end(), '/', '\\');
      host->extensions = {kModuleExtension};
      if (Host_IO::PathExists(host->pluginDir.c_str())) {
        host->pluginNames = SplitPluginNames(pluginNames != nullptr ? pluginNames : "");
      }
      // One table per version, so that a plug-in can be given the one for the version it names;
      // versions 1 to 3 are filled alike.
      for (XMP_Uns32 version = 1; version <= 4; ++version) {
        auto table = std::make_unique<XMP_PLUGIN::HostAPI>();
        table->size = sizeof(XMP_PLUGIN::HostAPI);
        table->version = version;
        if (version < 4) {
          XMP_PLUGIN::HostCallbacks::FillTableV1(table.get());
        } else {
          XMP_PLUGIN::HostCallbacks::FillTableV4(table.get());
        }
        host->hostAPIs.emplace(version, std::move(table));
      }
      // Published before the manifests are read, because AddManifestHandler stores through sHost.
      // A failure further down returns null but leaves the host in place.
      sHost = host;
    }

    sHost->ReadManifests(2);
    for (const auto& [format, pair] : sHost->handlers) {
      if (pair.plain != nullptr) RegisterHandler(format, pair.plain);
      if (pair.replacement != nullptr) RegisterHandler(format, pair.replacement);
    }
    return sHost;
  } catch (...) {
    // The framework goes on with the handlers it has.
    return nullptr;
  }
}

PluginHost* PluginHost::Get() { return sHost; }

// A list of " Foo.xpi,,bar " gives foo and bar: leading blanks go, the rest is cut at the first
// dot or blank, and empty entries are dropped. An empty result makes ScanFolder accept modules of
// any name.
std::vector<std::string> PluginHost::SplitPluginNames(const std::string& names) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(',', start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    const size_t first = name.find_first_not_of(' ');
    name = first == std::string::npos ? std::string() : name.substr(first);
    name = name.substr(0, std::min(name.find('.'), name.find(' ')));
    LowerCase(&name);
    if (!name.empty()) result.push_back(name);
    start = end + 1;
  }
  return result;
}

void PluginHost::ScanFolder(const std::string& folder, std::vector<std::string>* modulePaths,
                            int depth, int maxDepth) const {
  // The depth counts this folder and is passed by value, so that siblings share a level. With a
  // limit of 2, the top folder runs at 1 and its subfolders at 2, where the descent stops.
  ++depth;
  if (Host_IO::GetFileMode(folder.c_str()) != Host_IO::kFMode_IsFolder) return;
  // In name order, so that "the first module found" is the same on every file system.
  std::vector<std::string> names;
  FolderListing::ListFolder(folder, &names, true, true, true);
  for (const std::string& name : names) {
    const std::string path = ChildPath(folder, name);
    const Host_IO::FileMode mode = Host_IO::GetFileMode(path.c_str());
    if (mode == Host_IO::kFMode_IsFolder) {
      if (depth < maxDepth) ScanFolder(path + '\\', modulePaths, depth, maxDepth);
      continue;
    }
    const size_t dot = name.rfind('.');
    if (mode != Host_IO::kFMode_IsFile || name[0] == '~' || dot == std::string::npos) continue;
    std::string extension = name.substr(dot + 1);
    std::string baseName = name.substr(0, dot);
    LowerCase(&extension);
    LowerCase(&baseName);
    if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) continue;
    if (pluginNames.empty() ||
        std::find(pluginNames.begin(), pluginNames.end(), baseName) != pluginNames.end()) {
      modulePaths->push_back(path);
    }
  }
}

void PluginHost::ReadManifests(int maxDepth) {
  if (maxDepth < 1) return;
  std::vector<std::string> modulePaths;
  ScanFolder(pluginDir, &modulePaths, 0, maxDepth);
  // Each path gets one Module, shared by the handlers its manifest describes. Making it loads
  // nothing; a module that yields no handler is dropped again.
  for (const std::string& path : modulePaths) {
    ReadModuleResource(std::make_shared<Module>(path));
  }
}

void PluginHost::ReadModuleResource(const std::shared_ptr<Module>& module) {
  XMP_PLUGIN::OS_ModuleRef handle = XMP_PLUGIN::ModuleLoader::OpenLibrary(module->path, true);
  if (handle == nullptr) return;
  try {
    std::string manifest;
    if (XMP_PLUGIN::ModuleLoader::ReadResource(handle, XMP_PLUGIN::kManifestResourceName,
                                               XMP_PLUGIN::kTextResourceType, &manifest)) {
      ReadManifest(module, manifest);
    }
  } catch (...) {
    // A faulty manifest contributes what it committed before the fault, whatever the fault was
    // (even memory running out on it); the other modules are read all the same.
  }
  XMP_PLUGIN::ModuleLoader::CloseLibrary(handle);
}

void PluginHost::ReadManifest(const std::shared_ptr<Module>& module, const std::string& text) {
  XMP_PLUGIN::ManifestReader::buildKeyMaps();
  std::unique_ptr<XMLParserAdapter> parser = CreateExpatAdapter(true);
  parser->ParseChunk(text.data(), text.size(), true);

  const XML_Node* first = nullptr;
  for (const auto& child : parser->document.children) {
    if (child->kind == kElemNode) {
      first = child.get();
      break;
    }
  }
  if (first == nullptr || first->name != "PluginResource") return;
  const auto architecture =
      std::find_if(first->attributes.begin(), first->attributes.end(),
                   [](const auto& attr) { return attr->name == "Architecture"; });
  // A module for another architecture, or one that does not state its own, contributes no
  // handlers.
  if (architecture == first->attributes.end() || (*architecture)->value != kArchitecture) return;
  XMP_PLUGIN::ManifestReader(module).walkTree(parser->document);
}

void PluginHost::AddManifestHandler(XMP_FileFormat format, const FileHandlerSharedPtr& handler) {
  if (sHost == nullptr) return;
  HandlerPair& pair = sHost->handlers[format];
  // A format has two independent slots, so a replacing handler does not compete with a plain one.
  // Within a slot the first handler stays unless the same uid comes with a higher version: 1.0
  // gives way to 2.0, but not to another 1.0 or to a different uid. That also keeps handlers in
  // place when Start reads the same manifests again.
  FileHandlerSharedPtr& slot = handler->overwrite ? pair.replacement : pair.plain;
  if (slot == nullptr || (slot->uid == handler->uid && handler->version > slot->version)) {
    slot = handler;
  }
}

bool PluginHost::RegisterHandler(XMP_FileFormat format, const FileHandlerSharedPtr& handler) {
  // Loads the module now rather than at its first check; a refusal throws out of here to Start.
  if ((handler->handlerFlags & kXMPFiles_NeedsPreloading) != 0) handler->module->loaded();
  HandlerTable& table = HandlerTable::Get();
  const bool replacing = handler->overwrite;
  // The table gets functions that carry no handler, so plain and replacing handlers need separate
  // ones, each looking in its own slot.
  const HandlerFactory factory = replacing ? &MakeHandlerReplacement : &MakeHandlerPlain;
  const CheckFormatProc fileCheck = replacing ? &FileCheckReplacement : &FileCheckPlain;
  switch (handler->type) {
    case XMP_PLUGIN::kNormalHandler_K:
      return table.AddNormalHandler(format, handler->handlerFlags, fileCheck, factory, replacing);
    case XMP_PLUGIN::kOwningHandler_K:
      return table.AddOwningHandler(format, handler->handlerFlags, fileCheck, factory, replacing);
    case XMP_PLUGIN::kFolderHandler_K:
      return table.AddFolderHandler(format, handler->handlerFlags,
                                    replacing ? &FolderCheckReplacement : &FolderCheckPlain,
                                    factory, replacing);
    default:
      return false;
  }
}

// ------------------------------------------------------------------------------------------------
// Checks and factories

bool PluginHost::RunFileCheck(const FileHandlerSharedPtr& handler, XMP_StringPtr filePath,
                              XMP_IO* fileRef) {
  if (handler == nullptr) return false;

  // With an open file and tests in the manifest, the tests decide alone and must all match, so the
  // module need not be loaded to rule a file out. Otherwise the plug-in is asked.
  if (fileRef != nullptr && !handler->checkFormats.empty()) {
    const XMP_Int64 fileLength = fileRef->CurrentLength();
    for (const XMP_PLUGIN::CheckFormat& check : handler->checkFormats) {
      if (check.length == 0 || check.byteSeq.empty()) return false;
      // Clamped to the buffer below, so a test of 5000 bytes reads 1024. The offset is then
      // checked before the subtraction, which could otherwise wrap: in a file of 100 bytes, offset
      // 98 leaves 2, too few for a test of 4.
      const XMP_Uns32 n = std::min(check.length, kMaxCheckLength);
      // An offset from a negative number, or bytes past the end, are not there to match; seeking
      // to them would fail the whole selection instead.
      if (check.offset > static_cast<XMP_Uns64>(fileLength) ||
          n > static_cast<XMP_Uns64>(fileLength) - check.offset) {
        return false;
      }
      XMP_Uns8 bytes[kMaxCheckLength];
      fileRef->Seek(static_cast<XMP_Int64>(check.offset), kXMP_SeekFromStart);
      // A short read is a mismatch, so BytesMatch does not see buffer bytes that were not filled.
      if (fileRef->Read(bytes, n, false) < n || !BytesMatch(check.byteSeq, bytes, n)) return false;
    }
    return true;
  }

  // Loads the module on first use, and throws when it cannot be loaded. The result starts as
  // false, so that a plug-in that leaves it unset rejects the file.
  XMP_PLUGIN::PluginAPI* api = handler->module->apiTable();
  bool result = false;
  XMP_PLUGIN::ErrorRecord error;
  api->checkFileFormat(handler->uid.c_str(), filePath, fileRef, &result, &error);
  XMP_PLUGIN::CheckError(error);
  return result;
}

bool PluginHost::RunFolderCheck(const FileHandlerSharedPtr& handler, const std::string& rootPath,
                                const std::string& gpName, const std::string& parentName,
                                const std::string& leafName) {
  if (handler == nullptr) return false;
  // The manifest's byte tests are not consulted for folders, so this check always needs the loaded
  // module.
  XMP_PLUGIN::PluginAPI* api = handler->module->apiTable();
  bool result = false;
  XMP_PLUGIN::ErrorRecord error;
  api->checkFolderFormat(handler->uid.c_str(), rootPath.c_str(), gpName.c_str(), parentName.c_str(),
                         leafName.c_str(), &result, &error);
  XMP_PLUGIN::CheckError(error);
  return result;
}

bool PluginHost::FileCheckPlain(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                                XMPFiles* /*parent*/) {
  return RunFileCheck(PlainFor(format), filePath, fileRef);
}

bool PluginHost::FileCheckReplacement(XMP_FileFormat format, XMP_StringPtr filePath,
                                      XMP_IO* fileRef, XMPFiles* /*parent*/) {
  return RunFileCheck(ReplacementFor(format), filePath, fileRef);
}

bool PluginHost::FolderCheckPlain(XMP_FileFormat format, const std::string& rootPath,
                                  const std::string& gpName, const std::string& parentName,
                                  const std::string& leafName, XMPFiles* /*parent*/) {
  return RunFolderCheck(PlainFor(format), rootPath, gpName, parentName, leafName);
}

bool PluginHost::FolderCheckReplacement(XMP_FileFormat format, const std::string& rootPath,
                                        const std::string& gpName, const std::string& parentName,
                                        const std::string& leafName, XMPFiles* /*parent*/) {
  return RunFolderCheck(ReplacementFor(format), rootPath, gpName, parentName, leafName);
}

std::unique_ptr<XMPFileHandler> PluginHost::MakeHandlerPlain(XMPFiles* parent) {
  return NewHandlerInstance(PlainFor(parent->format), parent);
}

std::unique_ptr<XMPFileHandler> PluginHost::MakeHandlerReplacement(XMPFiles* parent) {
  return NewHandlerInstance(ReplacementFor(parent->format), parent);
}

// ------------------------------------------------------------------------------------------------
// Host tables and live instances

XMP_PLUGIN::HostAPI* PluginHost::HostAPIForVersion(XMP_Uns32 version) {
  // Tables exist for versions 1 to 4; other versions give null. The host keeps ownership of what
  // is returned.
  if (sHost == nullptr || version == 0) return nullptr;
  const auto found = sHost->hostAPIs.find(version);
  return found != sHost->hostAPIs.end() ? found->second.get() : nullptr;
}

// The map holds a bare pointer, so an instance has to be taken out with RemoveInstance before it
// goes. An object already listed keeps its first instance, since emplace does not overwrite.
void PluginHost::AddInstance(XMP_PLUGIN::SessionRef object, FileHandlerInstance* instance) {
  if (sHost == nullptr) return;
  XMP_SharedLock::Guard guard(sHost->instancesLock_, true);
  sHost->instances.emplace(object, instance);
}

FileHandlerInstance* PluginHost::InstanceForObject(XMP_PLUGIN::SessionRef object) {
  if (sHost == nullptr) return nullptr;
  // Shared access lets several lookups run at once. The lock covers the lookup alone and does not
  // keep the instance alive afterwards.
  XMP_SharedLock::Guard guard(sHost->instancesLock_, false);
  const auto found = sHost->instances.find(object);
  return found != sHost->instances.end() ? found->second : nullptr;
}

void PluginHost::RemoveInstance(XMP_PLUGIN::SessionRef object) {
  if (sHost == nullptr) return;
  XMP_SharedLock::Guard guard(sHost->instancesLock_, true);
  sHost->instances.erase(object);
}

XMP_Int32 PluginHost::HandlerKindOf(const FileHandlerInstance* instance) {
  if (sHost == nullptr || instance == nullptr) return kNoHandler;
  // Compares the handler records themselves, not their uids. One handler may sit under several
  // formats, where the first hit settles the kind; a handler displaced from its slots gives
  // kNoHandler.
  for (const auto& [format, pair] : sHost->handlers) {
    if (pair.plain != nullptr && pair.plain == instance->handler) return kPlainHandler;
    if (pair.replacement != nullptr && pair.replacement == instance->handler) {
      return kReplacementHandler;
    }
  }
  return kNoHandler;
}
