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
  // Without kXMPFiles_CanRewrite: WriteTempFile still writes exactly what UpdateFile would leave
  // in a copy, so a copy of the file can be written in one pass rather than copied, then updated.
  bool writesWholeCopies = false;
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

// Parses a packet read from the parent's file into meta. Each fault of the packet goes to the
// file's client; one the client does not let pass stops the parse with that fault, and so does any
// fault of a file open for update whose client has no callback: what little of a damaged packet
// was read must never be written back over it.
void ParseFilePacket(XMPFiles* parent, std::string_view packet, TXMPMeta* meta);

// Throws a user abort with the message when the parent's abort procedure asks for one.
void CheckAbort(const XMPFiles& parent, XMP_StringPtr message);

// The client opened the file for its packet alone: native metadata is neither imported into the
// packet nor rewritten from it, and keeps its bytes.
bool OnlyXMPWanted(const XMPFiles& parent);

// Serialises xmpObj compactly into xmpPacket: exactly oldLength bytes long when oldLength is not 0
// and the packet fits, else with the default padding.
void SerializeForUpdate(XMPFileHandler* handler, XMP_StringLen oldLength);

// Writes xmpPacket, padded with spaces to the old packet's length, over the old packet.
void WritePacketInPlace(XMPFileHandler* handler, XMP_Int64 oldOffset, XMP_Uns32 oldLength);

// Has the handler write the whole new file into a temporary beside the parent's file, which then
// takes the file's place; a failure discards the temporary and leaves the file as it was. The
// flag, when given, is set while the handler writes.
void UpdateThroughTemp(XMPFileHandler* handler, bool* writingFlag = nullptr);

// Work reported to the parent's progress tracker: started here unless some is in progress already
// (it then adds to the total), and finished only where it was started.
class HandlerProgress {
 public:
  HandlerProgress(XMPFiles* parent, float total);
  void Finish();

 private:
  ProgressTracker* tracker_ = nullptr;
};
