// The description of one plug-in handler, as its module's manifest gives it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xmpcore/XMP_Const.hpp"

namespace XMP_PLUGIN {

class Module;

// A byte test of a file's content.
struct CheckFormat {
  XMP_Uns64 offset = 0;
  XMP_Uns32 length = 0;
  std::string byteSeq;  // text, or "0x" and two hexadecimal digits a byte
};

// The kinds of handler, by the ids of their manifest keywords.
enum : XMP_Uns32 {
  kNormalHandler_K = 18,
  kOwningHandler_K = 19,
  kFolderHandler_K = 20,
};

class FileHandler {
 public:
  FileHandler(std::string uid, std::shared_ptr<Module> module)
      : uid(std::move(uid)), module(std::move(module)) {}
  virtual ~FileHandler() = default;

  std::vector<CheckFormat> checkFormats;
  double version = 0;
  std::string uid;
  XMP_OptionBits handlerFlags = 0;
  XMP_OptionBits serializeOptions = 0;
  bool overwrite = false;  // replaces the built-in handler of its format
  XMP_Uns32 type = 0;
  std::shared_ptr<Module> module;
};

using FileHandlerSharedPtr = std::shared_ptr<FileHandler>;

}  // namespace XMP_PLUGIN
