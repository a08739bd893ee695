// The plug-in host: it finds the plug-in modules in the folder a client names when it starts the
// file framework, reads their manifests without running them, keeps one plain and one replacing
// plug-in handler per format, and registers them with the handler registry. The registered checks
// and factories find their plug-in handler again through the format. Nothing of this runs unless
// a client names a plug-in folder.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "XMPFiles/PluginHandler/FileHandler.hpp"
#include "XMPFiles/PluginHandler/PluginAPI.hpp"
#include "xmpcore/XMP_IO.hpp"
#include "xmpcore/XMP_LibUtils.hpp"
#include "xmpfiles/XMPFiles_Const.hpp"

class XMPFiles;
class XMPFileHandler;

namespace XMP_PLUGIN {
class FileHandlerInstance;
class Module;
}  // namespace XMP_PLUGIN

class PluginHost {
 public:
  // The kinds HandlerKindOf answers.
  enum : XMP_Int32 { kPlainHandler = 0, kReplacementHandler = 1, kNoHandler = 2 };

  struct HandlerPair {
    XMP_PLUGIN::FileHandlerSharedPtr plain;
    XMP_PLUGIN::FileHandlerSharedPtr replacement;
  };

  // Creates the process-wide host, reads the manifests of the folder's modules (those named in
  // the comma-separated list, or all) and registers their handlers. Null after any failure; the
  // handlers registered until then stay.
  static PluginHost* Start(XMP_StringPtr pluginFolder, XMP_StringPtr pluginNames);
  // Null until started.
  static PluginHost* Get();

  // The module names of a comma-separated list: lower-cased, without extension or blanks.
  static std::vector<std::string> SplitPluginNames(const std::string& names);

  // Appends the modules found in the folder and, while depth stays below maxDepth, in its
  // sub-folders; each folder's entries are taken in name order.
  void ScanFolder(const std::string& folder, std::vector<std::string>* modulePaths, int depth,
                  int maxDepth) const;
  void ReadManifests(int maxDepth);
  // Reads a module's manifest without loading the module; a module whose manifest fails keeps
  // the handlers committed before the failure.
  static void ReadModuleResource(const std::shared_ptr<XMP_PLUGIN::Module>& module);
  // Walks the manifest text when it is one for this architecture.
  static void ReadManifest(const std::shared_ptr<XMP_PLUGIN::Module>& module,
                           const std::string& text);

  // Keeps the first handler of each kind per format, unless a later one has the same uid and a
  // greater version.
  static void AddManifestHandler(XMP_FileFormat format,
                                 const XMP_PLUGIN::FileHandlerSharedPtr& handler);
  static bool RegisterHandler(XMP_FileFormat format,
                              const XMP_PLUGIN::FileHandlerSharedPtr& handler);

  static bool RunFileCheck(const XMP_PLUGIN::FileHandlerSharedPtr& handler, XMP_StringPtr filePath,
                           XMP_IO* fileRef);
  static bool RunFolderCheck(const XMP_PLUGIN::FileHandlerSharedPtr& handler,
                             const std::string& rootPath, const std::string& gpName,
                             const std::string& parentName, const std::string& leafName);

  // The procedures registered with the handler registry.
  static bool FileCheckPlain(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                             XMPFiles* parent);
  static bool FileCheckReplacement(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                                   XMPFiles* parent);
  static bool FolderCheckPlain(XMP_FileFormat format, const std::string& rootPath,
                               const std::string& gpName, const std::string& parentName,
                               const std::string& leafName, XMPFiles* parent);
  static bool FolderCheckReplacement(XMP_FileFormat format, const std::string& rootPath,
                                     const std::string& gpName, const std::string& parentName,
                                     const std::string& leafName, XMPFiles* parent);
  static std::unique_ptr<XMPFileHandler> MakeHandlerPlain(XMPFiles* parent);
  static std::unique_ptr<XMPFileHandler> MakeHandlerReplacement(XMPFiles* parent);

  static std::unique_ptr<XMPFileHandler> NewHandlerInstance(
      const XMP_PLUGIN::FileHandlerSharedPtr& handler, XMPFiles* parent);

  // Null before the host is started, for version 0 and for versions it does not offer.
  static XMP_PLUGIN::HostAPI* HostAPIForVersion(XMP_Uns32 version);

  static void AddInstance(XMP_PLUGIN::SessionRef object, XMP_PLUGIN::FileHandlerInstance* instance);
  static XMP_PLUGIN::FileHandlerInstance* InstanceForObject(XMP_PLUGIN::SessionRef object);
  static void RemoveInstance(XMP_PLUGIN::SessionRef object);
  static XMP_Int32 HandlerKindOf(const XMP_PLUGIN::FileHandlerInstance* instance);

  std::string pluginDir;
  std::vector<std::string> extensions;
  std::vector<std::string> pluginNames;
  std::map<XMP_FileFormat, HandlerPair> handlers;
  std::map<XMP_PLUGIN::SessionRef, XMP_PLUGIN::FileHandlerInstance*> instances;
  std::map<XMP_Uns32, std::unique_ptr<XMP_PLUGIN::HostAPI>> hostAPIs;

 private:
  PluginHost() = default;

  XMP_SharedLock instancesLock_;
};
