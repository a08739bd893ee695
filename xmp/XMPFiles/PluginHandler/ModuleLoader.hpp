// The system's side of plug-in modules: loading a shared library, finding its exported procedures,
// and reading its text resources. A resource is an exported character array (see PluginAPI.hpp)
// read straight from the module file, so a module opened for its resources only is never mapped
// and none of its code runs.
#pragma once

#include <string>

namespace XMP_PLUGIN {

struct OS_Module;
using OS_ModuleRef = OS_Module*;

class ModuleLoader {
 public:
  // Null when the module cannot be opened. With resourcesOnly the file is only checked to be
  // there; nothing of it is loaded.
  static OS_ModuleRef OpenLibrary(const std::string& path, bool resourcesOnly);
  static void CloseLibrary(OS_ModuleRef module);
  // Null when absent, or when the module was opened for its resources only.
  static void* LookupSymbol(OS_ModuleRef module, const char* name);
  // The text up to its terminating NUL; false when the module has no such resource.
  static bool ReadResource(OS_ModuleRef module, const char* name, const char* type,
                           std::string* text);
};

}  // namespace XMP_PLUGIN
