/*
 * Brings a plug-in module into the process on demand and checks what it offers before a caller
 * sees its procedure table. apiTable and loaded take the module's lock and call loadLibrary, which
 * opens the library, runs an entry point and judges the filled table. A refused module is torn
 * down through unloadLibrary, which the destructor uses too. The state carries the outcome between
 * calls, and CheckError turns a plug-in's error records into exceptions.
 */
#include "XMPFiles/PluginHandler/Module.hpp"

#include <cstring>
#include <mutex>
#include <set>

#include "XMPFiles/PluginHandler/PluginHost.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace XMP_PLUGIN {

namespace {

// The procedures every plug-in has, and those the versions 2 and 3 add.
bool IsCompatible(const PluginAPI& api) {
  const bool core = api.terminatePlugin != nullptr && api.setHostAPI != nullptr &&
                    api.createObject != nullptr && api.destroyObject != nullptr &&
                    api.checkFileFormat != nullptr && api.checkFolderFormat != nullptr &&
                    api.getFileModDate != nullptr && api.cacheFileData != nullptr &&
                    api.updateFile != nullptr && api.writeTempFile != nullptr;
  const bool version2 = api.fillMetadataFiles != nullptr && api.fillAssociatedResources != nullptr;
  // The version is the one the plug-in left in the table; 1 and 4 both fall to the default and
  // need the core procedures alone.
  switch (api.version) {
    case 2:
      return core && version2;
    case 3:
      return core && version2 && api.isMetadataWritable != nullptr;
    default:
      return core;
  }
}

template <typename Proc>
Proc EntryPoint(OS_ModuleRef handle, const char* name) {
  return reinterpret_cast<Proc>(ModuleLoader::LookupSymbol(handle, name));
}

}  // namespace

XMP_StringPtr KeepMessage(XMP_StringPtr message) {
  static std::mutex lock;
  // The set is never destroyed, so messages outlive static destruction, and its nodes do not move
  // when others are added; equal messages share one copy.
  static auto* const kept = new std::set<std::string>;
  std::lock_guard guard(lock);
  return kept->emplace(message != nullptr ? message : "").first->c_str();
}

void CheckError(const ErrorRecord& error) {
  if (error.code == kNoError) return;
  // A code of 505 becomes 9, while 499 and 518 pass through unchanged.
  const XMP_Int32 id =
      error.code >= 500 && error.code <= 517 ? kXMPErr_InternalFailure : error.code;
  throw XMP_Error(id, KeepMessage(error.message));
}

Module::~Module() {
  try {
    unloadLibrary();
  } catch (...) {
  }
}

bool Module::loadLibrary() {
  if (state == kModuleLoaded) return true;
  if (state == kModuleLoadFailed) return false;
  // Marked as failed before the first step that can throw, so that an attempt that ends short of
  // success is not repeated.
  state = kModuleLoadFailed;

  XMP_StringPtr message = nullptr;
  handle = ModuleLoader::OpenLibrary(path, false);
  const auto initialize = EntryPoint<InitializePluginProc>(handle, kInitializePluginName);
  const auto initialize2 = EntryPoint<InitializePlugin2Proc>(handle, kInitializePlugin2Name);
  if (handle == nullptr) {
    message = "Can't load module";
  } else if (initialize != nullptr || initialize2 != nullptr) {
    std::string moduleId;
    ModuleLoader::ReadResource(handle, kModuleIdResourceName, kTextResourceType, &moduleId);
    api = std::make_unique<PluginAPI>();
    // A procedure the plug-in leaves out must read as null, which is what IsCompatible tests for.
    std::memset(api.get(), 0, sizeof(PluginAPI));
    api->size = sizeof(PluginAPI);
    api->version = kPluginAPIVersion;
    ErrorRecord error;
    if (initialize2 != nullptr) {
      initialize2(moduleId.c_str(), PluginHost::HostAPIForVersion(kPluginAPIVersion), api.get(),
                  &error);
    } else {
      initialize(moduleId.c_str(), api.get(), &error);
    }
    if (error.code != kNoError) {
      message = "Plugin initialization failed.";
    } else if (!IsCompatible(*api)) {
      message = "Incompatible plugin API version.";
    } else if (initialize2 == nullptr) {
      // The older entry point takes no host table, so it is handed over here, after IsCompatible
      // has shown setHostAPI to be there.
      api->setHostAPI(PluginHost::HostAPIForVersion(api->version), &error);
      if (error.code != kNoError) message = "Plugin API incomplete.";
    }
    if (message == nullptr) state = kModuleLoaded;
  }

  if (state != kModuleLoaded) {
    try {
      unloadLibrary();
    } catch (const XMP_Error&) {
      if (message == nullptr) throw;  // the refusal is the news, not the termination
    }
  }
  if (message != nullptr) throw XMP_Error(kXMPErr_InternalFailure, message);
  return state == kModuleLoaded;
}

void Module::unloadLibrary() {
  ErrorRecord error;
  if (api != nullptr) {
    if (api->terminatePlugin != nullptr) api->terminatePlugin(&error);
    api.reset();
  }
  // A failed state survives the close and blocks another attempt; a loaded one returns to not
  // loaded, so a later call may load the module again.
  if (state != kModuleNotLoaded) {
    ModuleLoader::CloseLibrary(handle);
    handle = nullptr;
    if (state == kModuleLoaded) state = kModuleNotLoaded;
  }
  CheckError(error);
}

PluginAPI* Module::apiTable() {
  {
    XMP_SharedLock::Guard guard(lock, true);
    loadLibrary();
  }
  if (state != kModuleLoaded) throw XMP_Error(kXMPErr_Unavailable, "Plugin API not available.");
  return api.get();
}

bool Module::loaded() {
  XMP_SharedLock::Guard guard(lock, true);
  return loadLibrary();
}

}  // namespace XMP_PLUGIN
