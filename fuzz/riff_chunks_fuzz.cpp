// The WAVE and AIFF handlers over arbitrary bytes: the chunk tree is parsed, every legacy chunk
// read and reconciled, the XMP changed so that every kind of chunk is written, and the file
// rewritten in memory and read again. The first byte picks the handler and whether legacy text is
// converted; the rest is the file. Only XMP_Error may leave the engine.
#include <cstddef>
#include <cstdint>
#include <string>

#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "memory_io.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace {

const bool kStarted = XMPFiles::InitializeFiles(kXMPFiles_SkipLocalText);

void EditXMP(TXMPMeta* xmp) {
  xmp->WriteLocalizedText(kXMP_NS_DC, "title", nullptr, "x-default", "Title of an odd length");
  xmp->AddArrayItem(kXMP_NS_DC, "subject", kXMP_PropValueIsArrayNode, "fuzz");
  xmp->WriteProperty(kXMP_NS_DM, "artist", "Artist");
  xmp->WriteProperty(kXMP_NS_DM, "audioSampleType", "24Int");
  xmp->WriteProperty(kXMP_NS_BWF, "description", "Description");
  xmp->WriteProperty(kXMP_NS_BWF, "umid", "0A0B0C");
  xmp->WriteProperty(kXMP_NS_BWF, "timeReference", "4294967297");
  xmp->WriteProperty(kXMP_NS_AEScart, "Title", "Cart");
  xmp->WriteStructField(kXMP_NS_DM, "startTimecode", kXMP_NS_DM, "timeFormat", "25Timecode");
  xmp->RemoveProperty(kXMP_NS_DC, "creator");
}

// Opens the file with the format's handler, reads its XMP and, when asked, writes it back edited.
bool Process(xmp_test::MemoryIO* file, XMP_FileFormat format, bool update) {
  XMPFiles files;
  if (!files.OpenWithHandler(HandlerTable::Get().LookupRecord(format), file, nullptr,
                             update ? OpenForUpdate : kXMPFiles_OpenForRead)) {
    return false;
  }
  TXMPMeta xmp;
  files.GetXMP(&xmp, nullptr, nullptr, nullptr);
  if (update) {
    EditXMP(&xmp);
    files.PutXMP(xmp);
  }
  files.CloseFile();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (!kStarted || size == 0 || size > 1024 * 1024) return 0;
  const XMP_FileFormat format = (data[0] & 1) != 0 ? kXMP_AIFFFile : kXMP_WAVFile;
  SkipLocalText = (data[0] & 2) != 0;
  xmp_test::MemoryIO file(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  try {
    if (Process(&file, format, true)) Process(&file, format, false);
  } catch (const XMP_Error&) {
  }
  return 0;
}
