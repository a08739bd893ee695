// One plug-in module file. It is loaded when one of its handlers is first needed, initialised
// through its entry point, and unloaded when the last handler that refers to it goes.
#pragma once

#include <memory>
#include <string>

#include "XMPFiles/PluginHandler/ModuleLoader.hpp"
#include "XMPFiles/PluginHandler/PluginAPI.hpp"
#include "xmpcore/XMP_LibUtils.hpp"

namespace XMP_PLUGIN {

enum : XMP_Int32 {
  kModuleNotLoaded = 0,
  kModuleLoaded = 1,
  kModuleLoadFailed = 2,  // never tried again
};

class Module {
 public:
  explicit Module(std::string path) : path(std::move(path)) {}
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  // Unloads the module; a failure its termination reports is dropped, as nothing may leave here.
  ~Module();

  // Throws 9 with the reason when the module is refused; false without a reason when it exports
  // no entry point.
  bool loadLibrary();
  // Throws the plug-in's failure to terminate, after the module was closed all the same.
  void unloadLibrary();
  // Loads the module when needed; throws 2 "Plugin API not available." when it cannot be.
  PluginAPI* apiTable();
  // Loads the module when needed.
  bool loaded();

  std::string path;
  OS_ModuleRef handle = nullptr;
  std::unique_ptr<PluginAPI> api;
  XMP_Int32 state = kModuleNotLoaded;
  XMP_SharedLock lock;
};

// Turns a plug-in's error record into an XMP_Error; codes 500 to 517 are the plug-in's own and
// become 9.
void CheckError(const ErrorRecord& error);

// A plug-in's message, kept for the rest of the process so that an XMP_Error can point at it.
XMP_StringPtr KeepMessage(XMP_StringPtr message);

}  // namespace XMP_PLUGIN
