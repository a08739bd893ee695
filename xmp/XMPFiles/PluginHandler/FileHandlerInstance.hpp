// The file handler the framework gets when a plug-in handler serves a file: it owns the plug-in's
// object for that file and forwards every handler operation to the plug-in's procedures, turning
// the plug-in's error records into XMP_Errors.
#pragma once

#include <string>
#include <vector>

#include "XMPFiles/PluginHandler/FileHandler.hpp"
#include "XMPFiles/PluginHandler/PluginAPI.hpp"
#include "XMPFiles/XMPFileHandler.hpp"

namespace XMP_PLUGIN {

class FileHandlerInstance : public XMPFileHandler {
 public:
  FileHandlerInstance(SessionRef object, FileHandlerSharedPtr handler, XMPFiles* parent);
  // Destroys the plug-in's object; a failure it reports goes to the file's client and no further.
  ~FileHandlerInstance() override;

  bool GetFileModDate(DateTimeRecord* modDate) override;
  void FillMetadataFiles(std::vector<std::string>* metadataFiles) override;
  void GetAssociatedResources(std::vector<std::string>* resourceList) override;
  bool IsMetadataWritable() override;
  void CacheFileData() override;
  void ProcessXMP() override;
  void UpdateFile(bool doSafeUpdate) override;
  void WriteTempFile(XMP_IO* tempRef) override;
  void AttachErrorCallback(const XMPFiles_ErrorCallbackInfo& errorCallback) override;
  void AttachProgressCallback(const ProgressTracker::CallbackInfo& progressCallback) override;

  // The list setter handed to plug-ins: the list becomes the count texts.
  static void SetStringVector(StringVectorRef list, const XMP_StringPtr* texts, XMP_Uns32 count);

  SessionRef object;
  FileHandlerSharedPtr handler;

 private:
  PluginAPI* API() const;
  // The list procedure of the plug-in, or 8 with the message when it has none.
  void FillList(FillStringListProc proc, XMP_StringPtr missing, std::vector<std::string>* list);
};

}  // namespace XMP_PLUGIN
