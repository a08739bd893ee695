// Reads a plug-in module's manifest, the XML text that describes the handlers the module provides,
// into FileHandler records and hands each to the plug-in host once for every format it serves.
// Its keyword table is created with the first manifest; the names of the formats that manifests
// bring are remembered beside it, so that the registry can tell a plug-in's extensions too.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "XMPFiles/PluginHandler/FileHandler.hpp"
#include "xmpcore/XMLParserAdapter.hpp"
#include "xmpfiles/XMPFiles_Const.hpp"

namespace XMP_PLUGIN {

class ManifestReader {
 public:
  explicit ManifestReader(std::shared_ptr<Module> module) : module_(std::move(module)) {}

  // Later calls do nothing.
  static void buildKeyMaps();
  // 0 for a text that is no keyword.
  static XMP_Uns32 keywordIdFor(const std::string& text);
  // Four blanks until a manifest was read; then the code remembered for the name, or, with create,
  // one made from the name upper-cased and padded with blanks, and remembered.
  static XMP_FileFormat formatCodeFor(const std::string& name, bool create);

  // Throws 2 for an invalid Handler element; the handlers committed before it stay.
  void walkTree(const XML_Node& node);
  bool readHandlerElement(const XML_Node& element);
  void commitHandler();

 private:
  std::string uid_;
  XMP_Uns32 type_ = 0;
  XMP_OptionBits handlerFlags_ = 0;
  XMP_OptionBits serializeOptions_ = 0;
  bool overwrite_ = false;
  double version_ = 0;
  std::set<XMP_FileFormat> extensionFormats_;
  std::set<XMP_FileFormat> formatIDs_;
  CheckFormat checkFormat_;
  FileHandlerSharedPtr handler_;
  std::shared_ptr<Module> module_;
};

}  // namespace XMP_PLUGIN
