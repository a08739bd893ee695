// Image-resource blocks: the image editor's tagged records, carried by JPEG APP13 segments, the
// resource section of layered image documents and TIFF tag 34377. Each block is "8BIM", a uint16
// id, a Pascal name padded to even, a uint32 length and the data padded to even (big-endian).
// TVRS_MemoryReader reads blocks from memory; TVRS_FileWriter also edits and writes them again.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "xmpcore/XMP_Const.hpp"
#include "xmpcore/XMP_IO.hpp"

class ProgressTracker;

// The resources the photo reconciliation uses; every other one is carried along unchanged.
enum : XMP_Uns16 {
  kTVRS_IPTC = 1028,
  kTVRS_CopyrightFlag = 1034,
  kTVRS_CopyrightURL = 1035,
  kTVRS_Exif = 1058,
  kTVRS_XMP = 1060,
  kTVRS_IPTCDigest = 1061,
};

struct TVRS_BlockRecord {
  XMP_Uns16 id = 0;
  XMP_Uns32 dataLen = 0;
  const void* dataPtr = nullptr;  // null when the data was left in the file
  XMP_Uns32 origOffset = 0;       // of the data: in the memory block, or in the file
};

class TVRS_Manager {
 public:
  TVRS_Manager(const TVRS_Manager&) = delete;
  TVRS_Manager& operator=(const TVRS_Manager&) = delete;
  virtual ~TVRS_Manager() = default;

  virtual bool FindBlock(XMP_Uns16 id, TVRS_BlockRecord* info) const = 0;
  // Sets a block's data; the name is kept, a new block gets none.
  virtual void PutBlock(XMP_Uns16 id, const void* dataPtr, XMP_Uns32 length) = 0;
  virtual void RemoveBlock(XMP_Uns16 id) = 0;
  virtual bool HasEdits() const = 0;
  virtual bool HasNonXMPEdits() const = 0;
  virtual void LoadBuffer(const void* data, XMP_Uns32 length, bool copyData) = 0;
  // The file is positioned at the first block.
  virtual void LoadFile(XMP_IO* fileRef, XMP_Uns32 length) = 0;
  // The memory stays the manager's.
  virtual XMP_Uns32 SaveToBuffer(const void** dataPtr) = 0;
  // Writes the section length and the blocks at the destination's position; returns the section
  // length (without its own 4 bytes). The abort arguments are not used.
  virtual XMP_Uns32 SaveToFile(XMP_IO* sourceRef, XMP_IO* destRef, XMP_AbortProc abortProc,
                               void* abortArg, ProgressTracker* progressTracker) = 0;

 protected:
  TVRS_Manager() = default;
};

class TVRS_MemoryReader : public TVRS_Manager {
 public:
  TVRS_MemoryReader() = default;

  bool FindBlock(XMP_Uns16 id, TVRS_BlockRecord* info) const override;
  void PutBlock(XMP_Uns16, const void*, XMP_Uns32) override { RejectWrite(); }
  void RemoveBlock(XMP_Uns16) override { RejectWrite(); }
  bool HasEdits() const override { return false; }
  bool HasNonXMPEdits() const override { return false; }
  void LoadBuffer(const void* data, XMP_Uns32 length, bool copyData) override;
  void LoadFile(XMP_IO*, XMP_Uns32) override { RejectWrite(); }
  XMP_Uns32 SaveToBuffer(const void** dataPtr) override;
  XMP_Uns32 SaveToFile(XMP_IO*, XMP_IO*, XMP_AbortProc, void*, ProgressTracker*) override {
    RejectWrite();
  }

 private:
  [[noreturn]] static void RejectWrite();

  std::vector<XMP_Uns8> ownedContent;
  XMP_Uns32 tvrsLength = 0;
  const XMP_Uns8* tvrsContent = nullptr;
  std::map<XMP_Uns16, TVRS_BlockRecord> blocks;
};

class TVRS_FileWriter : public TVRS_Manager {
 public:
  TVRS_FileWriter() = default;

  bool FindBlock(XMP_Uns16 id, TVRS_BlockRecord* info) const override;
  void PutBlock(XMP_Uns16 id, const void* dataPtr, XMP_Uns32 length) override;
  void RemoveBlock(XMP_Uns16 id) override;
  bool HasEdits() const override { return changed; }
  bool HasNonXMPEdits() const override;
  void LoadBuffer(const void* data, XMP_Uns32 length, bool copyData) override;
  void LoadFile(XMP_IO* fileRef, XMP_Uns32 length) override;
  XMP_Uns32 SaveToBuffer(const void** dataPtr) override;
  XMP_Uns32 SaveToFile(XMP_IO* sourceRef, XMP_IO* destRef, XMP_AbortProc abortProc, void* abortArg,
                       ProgressTracker* progressTracker) override;

 private:
  // The data lives in `ownedData` when the block was changed or read from a file, else in the
  // loaded memory; a file-parsed block whose data was left in the file has a null pointer.
  struct TVRS_InternalBlock {
    bool changed = false;
    bool fileBased = false;
    XMP_Uns16 id = 0;
    XMP_Uns32 dataLen = 0;
    const XMP_Uns8* dataPtr = nullptr;
    XMP_Uns32 origOffset = 0;
    std::string name;  // the Pascal name's characters, without the length byte
    std::vector<XMP_Uns8> ownedData;
  };
  // A block whose type is not "8BIM", kept as it is.
  struct OtherBlock {
    XMP_Uns32 offset;
    XMP_Uns32 length;
  };

  void DeleteExistingInfo();
  void ParseMemory(const XMP_Uns8* content, XMP_Uns32 length);
  void AddBlock(TVRS_InternalBlock&& block);

  bool changed = false;
  bool legacyChanged = false;
  bool memParsed = false;
  bool fileParsed = false;
  std::vector<XMP_Uns8> ownedContent;
  XMP_Uns32 tvrsLength = 0;
  const XMP_Uns8* tvrsContent = nullptr;
  std::map<XMP_Uns16, TVRS_InternalBlock> blocks;
  std::vector<OtherBlock> otherBlocks;
};
