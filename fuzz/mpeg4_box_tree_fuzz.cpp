// The 'moov' box tree of the MPEG-4 handler over arbitrary bytes: parsed, read by every legacy
// import, changed by every export, composed anew and parsed again. The first byte picks the file
// kind; the rest is the content of the 'moov' box. Only XMP_Error may leave the engine.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "XMPFiles/FileHandlers/MPEG4_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/XMPFiles_IO.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace {

const bool kStarted = XMPFiles::InitializeFiles(kXMPFiles_SkipLocalText);

// The file that timecode samples are read from: zeros, so that every offset inside it reads.
XMP_IO* SampleFile() {
  static std::unique_ptr<XMPFiles_IO> file = [] {
    char path[] = "/tmp/mpeg4_box_tree_fuzz_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    const std::string zeros(64 * 1024, '\0');
    if (write(fd, zeros.data(), zeros.size()) != static_cast<ssize_t>(zeros.size())) std::abort();
    close(fd);
    auto io = New_XMPFiles_IO(path, true);
    unlink(path);
    return io;
  }();
  return file.get();
}

void EditXMP(TXMPMeta* xmp) {
  xmp->WriteProperty(kXMP_NS_XMP, "CreateDate", "2041-05-06T07:08:09Z");
  xmp->WriteProperty(kXMP_NS_XMP, "ModifyDate", "1999-12-31T23:59:59-05:00");
  xmp->WriteLocalizedText(kXMP_NS_DC, "rights", nullptr, "x-default", "Rights");
  xmp->WriteLocalizedText(kXMP_NS_DC, "rights", nullptr, "fr-CA", "Droits");
  xmp->WriteProperty(kXMP_NS_XMP, "CreatorTool", "Fuzz");
  xmp->WriteProperty(kXMP_NS_DM, "tapeName", "Reel");
  xmp->WriteProperty(kXMP_NS_DM, "startTimeScale", "30000");
  xmp->WriteProperty(kXMP_NS_DM, "startTimeSampleSize", "1001");
  xmp->WriteProperty(kXMP_NS_DM, "altTimecode/xmpDM:timeValue", "01;02;03;04");
  xmp->WriteProperty(kXMP_NS_DM, "altTapeName", "Tape");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (!kStarted || size == 0 || size > 1024 * 1024) return 0;
  XMPFiles parent;
  parent.ioRef = SampleFile();
  parent.tempUI32 = data[0] % 3;
  MPEG4_MetaHandler handler(&parent);
  std::vector<XMP_Uns8>& moov = handler.moovMgr.fullSubtree;
  const auto moovSize = static_cast<XMP_Uns32>(size - 1 + 8);
  moov = {XMP_Uns8(moovSize >> 24),
          XMP_Uns8(moovSize >> 16),
          XMP_Uns8(moovSize >> 8),
          XMP_Uns8(moovSize),
          'm',
          'o',
          'o',
          'v'};
  moov.insert(moov.end(), data + 1, data + size);
  try {
    handler.moovMgr.ParseMemoryTree(handler.fileKind);
    MPEG4_ImportLegacy(&handler);
    EditXMP(&handler.xmpObj);
    MPEG4_ExportLegacy(&handler);
    handler.moovMgr.UpdateMemoryTree();
    handler.moovMgr.ParseMemoryTree(handler.fileKind);
  } catch (const XMP_Error&) {
  }
  parent.ioRef = nullptr;
  return 0;
}
