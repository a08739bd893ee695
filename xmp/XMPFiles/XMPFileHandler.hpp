// The base class of every format handler. The file object drives a handler in a fixed order:
// CacheFileData during Open, ProcessXMP on the first GetXMP or PutXMP, PickSerializeOptions inside
// PutXMP, UpdateFile or WriteTempFile inside CloseFile, then the destructor. The fields are read
// and written by the file object directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xmpcore/ProgressTracker.hpp"
#include "xmpcore/TXMPMeta.hpp"
#include "xmpcore/XMP_Error.hpp"
#include "xmpcore/XMP_IO.hpp"
#include "xmpfiles/XMPFiles_Const.hpp"

class XMPFiles;

class XMPFileHandler {
 public:
  explicit XMPFileHandler(XMPFiles* parent) : parent(parent) {}
  XMPFileHandler(const XMPFileHandler&) = delete;
  XMPFileHandler& operator=(const XMPFileHandler&) = delete;
  virtual ~XMPFileHandler() = default;

  // The four file queries serve handlers that embed their XMP in the one file at the parent's
  // path; folder, side-car and file-owning handlers bring their own.
  virtual bool GetFileModDate(DateTimeRecord* modDate);
  virtual void FillMetadataFiles(std::vector<std::string>* metadataFiles);
  virtual void GetAssociatedResources(std::vector<std::string>* resourceList);
  virtual bool IsMetadataWritable();

  // Reads the file and leaves containsXMP, the packet's offset and length in packetInfo, and the
  // packet's bytes in xmpPacket.
  virtual void CacheFileData() = 0;
  // Fills xmpObj from xmpPacket; reconciling handlers bring their own.
  virtual void ProcessXMP();
  virtual XMP_OptionBits PickSerializeOptions() { return kXMP_UseCompactFormat; }
  // Writes xmpPacket into the parent's current I/O and clears needsUpdate.
  virtual void UpdateFile(bool doSafeUpdate) = 0;
  // Writes the whole new file into the temporary one, reading the file through the parent's I/O.
  virtual void WriteTempFile(XMP_IO* tempRef) = 0;
  virtual void AttachErrorCallback(const XMPFiles_ErrorCallbackInfo& /*errorCallback*/) {}
  virtual void AttachProgressCallback(const ProgressTracker::CallbackInfo& /*progressCallback*/) {}

  XMPFiles* parent;  // not owned
  XMP_OptionBits handlerFlags = 0;
  // The form for a packet written into a file that has none; unknown keeps the form of the
  // packet found.
  XMP_Uns8 stdCharForm = kXMP_CharUnknown;
  bool containsXMP = false;
  bool processedXMP = false;
  bool needsUpdate = false;
  PacketDescriptor packetInfo;
  std::string xmpPacket;
  TXMPMeta xmpObj;
};

// Fills the character form, and where a trailer is found hasWrapper, writeable and padSize, from
// the packet's bytes; the offset and length are left alone.
void DescribePacket(std::string_view packet, PacketDescriptor* packetInfo);

// Reads the packet that packetInfo locates through the parent's I/O into xmpPacket.
void ReadXMPPacket(XMPFileHandler* handler);
