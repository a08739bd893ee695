/*
 * Reads, adds and replaces the XMP packet entry of a ZIP package. CacheFileData has to run first:
 * it works from the end record to the central directory and on to the packet entry, and keeps
 * their offsets and lengths in members, with 0 in cdx when there is no such entry. PrepareEntry
 * turns the new packet into entry bytes and headers and decides whether they fit over the old
 * entry. UpdateFile then calls WriteInPlace, or WriteRearranged on a temporary file, while
 * WriteTempFile uses WriteRearranged alone. The writers rely on the offsets, so the source must
 * not change in between.
 */
#include "XMPFiles/FileHandlers/UCF_Handler.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "XMPFiles/FormatSupport/IFF/IEndian.hpp"
#include "XMPFiles/FormatSupport/Zlib_Support.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/TXMPUtility.hpp"
#include "xmpcore/XIO.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FileHandlers/UCF_Handler"

// A failed check of the ZIP structure: id 108 with the label and the condition checked.
#define UCF_Validate(ok, label, condition)                                                       \
  do {                                                                                           \
    if (!(ok)) {                                                                                 \
      throw XMP_Error(kXMPErr_BadFileFormat, "kXMPErr_BadFileFormat \"" label "\": " condition); \
    }                                                                                            \
  } while (false)

using namespace UCF_Zip;

namespace {

constexpr char kXMPName[] = "META-INF/metadata.xml";
// 21 characters, without the terminating null, because names in ZIP records carry none.
constexpr XMP_Uns16 kXMPNameLength = sizeof(kXMPName) - 1;
constexpr XMP_Int64 kMinUCFLength = 114;
constexpr XMP_Uns32 kZlibStep = 16 * 1024;
// A new packet entry is deflated in packages up to this size, stored in larger ones.
constexpr XMP_Int64 kDeflateNewEntryUpTo = 51200;
// In ZIP this flag bit says that the CRC and sizes follow the entry's data in a data descriptor
// instead of standing in its local header.
constexpr XMP_Uns16 kDataDescriptorFlag = 0x0008;
constexpr XMP_Uns32 kDataDescriptorSig = 0x08074B50;
constexpr XMP_Uns32 kZip64LocatorSig = 0x07064B50;
constexpr XMP_Uns32 kZip64EndSig = 0x06064B50;
// In ZIP a 32-bit size or offset with this value means that the real one is in the record's zip64
// extra field.
constexpr XMP_Uns64 kNeedsZip64 = 0xFFFFFFFF;

// The package types of the vendor's own applications.
const char* const kUCFMimeTypes[] = {
    "application/vnd.quelt.xfl",
    "application/vnd.quelt.layout-package",
    "application/vnd.quelt.layout-idml-package",
    "application/vnd.quelt.motion-project",
    "application/vnd.quelt.sketch-package",
    "application/vnd.quelt.audio-session",
    "application/vnd.quelt.pdfxml",
    "application/vnd.quelt.mars",
    "application/vnd.quelt.x-mars",
    "application/vnd.quelt.forms-package",
    "application/vnd.quelt.cloud-document+dcx",
    "vnd.quelt.air-application-installer-package+zip",
    "3d/vnd.quelt.model+dcx",
};

const LittleEndian& Little() { return LittleEndian::getInstance(); }

XMP_Uns16 ReadUns16(XMP_IO* file) {
  XMP_Uns8 bytes[2];
  file->Read(bytes, 2, true);
  return Little().loadUns16(bytes);
}

XMP_Uns32 ReadUns32(XMP_IO* file) {
  XMP_Uns8 bytes[4];
  file->Read(bytes, 4, true);
  return Little().loadUns32(bytes);
}

XMP_Uns64 ReadUns64(XMP_IO* file) {
  XMP_Uns8 bytes[8];
  file->Read(bytes, 8, true);
  return Little().loadUns64(bytes);
}

std::string ReadBytes(XMP_IO* file, size_t count) {
  std::string bytes(count, '\0');
  if (count > 0) file->Read(bytes.data(), static_cast<XMP_Uns32>(count), true);
  return bytes;
}

void WriteBytes(XMP_IO* file, const std::string& bytes) {
  if (!bytes.empty()) file->Write(bytes.data(), static_cast<XMP_Uns32>(bytes.size()));
}

// A position or extent taken from the archive must lie within the file.
void CheckWithinFile(XMP_Int64 position, XMP_Int64 length, XMP_Int64 fileLength) {
  // The length is compared with what is left after the position, so the two are not added and
  // large values from the archive cannot overflow the sum. In a file of 100 bytes, position 90
  // allows a length of up to 10, and position 100 with length 0 still passes. Negative values
  // appear when a 64-bit number beyond the signed range has been cast.
  if (position < 0 || length < 0 || position > fileLength || length > fileLength - position) {
    throw XMP_Error(kXMPErr_BadFileFormat, "UCF: record beyond the end of the file");
  }
}

std::string LittleUns16(XMP_Uns16 value) {
  char bytes[2];
  Little().storeUns16(value, bytes);
  return {bytes, 2};
}

std::string LittleUns32(XMP_Uns32 value) {
  char bytes[4];
  Little().storeUns32(value, bytes);
  return {bytes, 4};
}

std::string LittleUns64(XMP_Uns64 value) {
  char bytes[8];
  Little().storeUns64(value, bytes);
  return {bytes, 8};
}

// Inflates a raw deflate stream of compressedSize bytes at the file's current offset; it must
// give exactly uncompressedSize bytes.
std::string InflateEntry(XMP_IO* file, XMP_Uns64 compressedSize, XMP_Uns64 uncompressedSize) {
  z_stream stream{};
  // Negative window bits select a raw deflate stream without zlib's own header and checksum, which
  // is the form ZIP entries use.
  if (inflateInit2(&stream, -15) != Z_OK) throw XMP_Error(kXMPErr_ExternalFailure, "zlib error ");
  std::string packet;
  std::vector<Bytef> input(kZlibStep);
  std::vector<Bytef> output(kZlibStep);
  int err = Z_OK;
  try {
    // Each round asks for at most 16 KiB and for no more than is left, so compressedSize - read
    // cannot drop below zero. If the input runs out before the stream ends, the loop stops with
    // err at something other than Z_STREAM_END, and the check behind the loop rejects the entry.
    for (XMP_Uns64 read = 0; err != Z_STREAM_END;) {
      const auto want =
          static_cast<XMP_Uns32>(std::min<XMP_Uns64>(compressedSize - read, kZlibStep));
      const XMP_Uns32 got = want == 0 ? 0 : file->Read(input.data(), want, false);
      if (got == 0) break;
      read += got;
      stream.next_in = input.data();
      stream.avail_in = got;
      // A full output buffer can mean that more output is waiting, so inflate is called again on
      // the same input until it leaves room. If the output happened to end exactly with the
      // buffer, the extra call yields Z_BUF_ERROR and no bytes. That lands in the default case and
      // merely ends this inner loop.
      do {
        stream.next_out = output.data();
        stream.avail_out = kZlibStep;
        err = inflate(&stream, Z_NO_FLUSH);
        switch (err) {
          case Z_MEM_ERROR:
            throw XMP_Error(kXMPErr_ExternalFailure, "zlib error: Z_MEM_ERROR");
          case Z_DATA_ERROR:
            throw XMP_Error(kXMPErr_ExternalFailure, "zlib error: Z_DATA_ERROR");
          case Z_NEED_DICT:
            throw XMP_Error(kXMPErr_ExternalFailure, "zlib error: Z_NEED_DICT");
          default:
            break;
        }
        const XMP_Uns32 produced = kZlibStep - stream.avail_out;
        // Tested before the append, so a stream that expands beyond its declared size is stopped
        // within one buffer of the limit instead of filling memory.
        if (packet.size() + produced > uncompressedSize) {
          throw XMP_Error(kXMPErr_BadBlockFormat, "UCF Bad XMP block");
        }
        packet.append(reinterpret_cast<const char*>(output.data()), produced);
      } while (stream.avail_out == 0 && err != Z_STREAM_END);
    }
  } catch (...) {
    // zlib's state is not released by unwinding, so it is freed here before the exception goes on.
    inflateEnd(&stream);
    throw;
  }
  inflateEnd(&stream);
  if (err != Z_STREAM_END) throw XMP_Error(kXMPErr_ExternalFailure, "zlib error ");
  // A packet shorter than the entry declares is as damaged as a longer one.
  if (packet.size() != uncompressedSize) {
    throw XMP_Error(kXMPErr_BadBlockFormat, "UCF Bad XMP block");
  }
  return packet;
}

std::string DeflateEntry(const std::string& packet) {
  z_stream stream{};
  // Uses the same raw form, -15, that InflateEntry expects when the package is read again.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw XMP_Error(kXMPErr_ExternalFailure, "zlib error ");
  }
  std::string stored;
  std::vector<Bytef> output(kZlibStep);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packet.data()));
  stream.avail_in = static_cast<uInt>(packet.size());
  int ret = Z_OK;
  // The whole packet is handed over at once, so Z_FINISH is right from the first call, and a full
  // buffer means that another round is needed. A result of 40000 bytes takes three rounds: 16384,
  // 16384 and 7232.
  do {
    stream.next_out = output.data();
    stream.avail_out = kZlibStep;
    ret = deflate(&stream, Z_FINISH);
    if (ret == Z_STREAM_ERROR) break;
    stored.append(reinterpret_cast<const char*>(output.data()), kZlibStep - stream.avail_out);
  } while (stream.avail_out == 0);
  // Taken before deflateEnd, which itself runs ahead of the checks below so that none of them can
  // leave the stream allocated.
  const uInt leftOver = stream.avail_in;
  deflateEnd(&stream);
  XMP_Enforce(ret != (-2));
  if (ret != Z_STREAM_END) throw XMP_Error(kXMPErr_ExternalFailure, "zlib stream incomplete ");
  XMP_Enforce(leftOver == 0);
  return stored;
}

// The local time in MS-DOS form: time in the low 16 bits, date in the high ones.
XMP_Uns32 DosTimeNow() {
  DateTimeRecord now;
  TXMPUtility::CurrentTime(&now);
  // Hours start at bit 11, minutes at bit 5, and seconds are counted in twos: 13:45:30 gives 26624
  // + 1440 + 15 = 28079. The date counts years from 1980 in the same fashion: 17 May 2024 gives 44
  // * 512 + 5 * 32 + 17 = 22705.
  const auto time = static_cast<XMP_Uns16>(now.hour * 2048 + now.minute * 32 + now.second / 2);
  const auto date = static_cast<XMP_Uns16>((now.year - 1980) * 512 + now.month * 32 + now.day);
  return (XMP_Uns32(date) << 16) | time;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// ZIP records

namespace UCF_Zip {

// The fixed part of a record is kept as the little-endian bytes of the file, so it can be read and
// written in one piece on any host. These accessors convert single fields at a byte offset.
template <size_t kFixedSize>
XMP_Uns16 Record<kFixedSize>::Uns16(size_t offset) const {
  return Little().loadUns16(fields + offset);
}
template <size_t kFixedSize>
XMP_Uns32 Record<kFixedSize>::Uns32(size_t offset) const {
  return Little().loadUns32(fields + offset);
}
template <size_t kFixedSize>
void Record<kFixedSize>::SetUns16(size_t offset, XMP_Uns16 value) {
  Little().storeUns16(value, fields + offset);
}
template <size_t kFixedSize>
void Record<kFixedSize>::SetUns32(size_t offset, XMP_Uns32 value) {
  Little().storeUns32(value, fields + offset);
}

void FileHeader::Init() {
  std::memset(fields, 0, sizeof(fields));
  filename.clear();
  extraField.clear();
  SetUns32(o_sig, SIG);
  SetUns16(o_extractVersion, 20);
}

// The name and its length field have to change together, because a reader finds the end of the
// name through the field.
void FileHeader::SetName(const std::string& name) {
  filename = name;
  SetUns16(o_fileNameLength, static_cast<XMP_Uns16>(name.size()));
}

// Takes the record at the current offset. The lengths in the fixed part say how much name and
// extra field to read, after which the file stands at the entry's data.
void FileHeader::Read(XMP_IO* file) {
  file->Read(fields, sizeof(fields), true);
  const XMP_Uns32 tmp32 = Uns32(o_sig);
  UCF_Validate(SIG == tmp32, "invalid header", "SIG == tmp32");
  filename = ReadBytes(file, Uns16(o_fileNameLength));
  extraField = ReadBytes(file, Uns16(o_extraFieldLength));
}

void FileHeader::Write(XMP_IO* file) const {
  UCF_Validate(SIG == Uns32(o_sig), "invalid header on write",
               "SIG == GetUns32LE( &this->fields[FileHeader::o_sig] )");
  file->Write(fields, sizeof(fields));
  WriteBytes(file, filename);
  WriteBytes(file, extraField);
}

void CDFileHeader::Init() {
  std::memset(fields, 0, sizeof(fields));
  filename.clear();
  extraField.clear();
  comment.clear();
  sizeUncompressed = sizeCompressed = offsetLocalHeader = 0;
  SetUns32(o_sig, SIG);
  SetUns16(o_extractVersion, 20);
}

void CDFileHeader::SetName(const std::string& name) {
  filename = name;
  SetUns16(o_fileNameLength, static_cast<XMP_Uns16>(name.size()));
}

// Takes the record at the current offset and leaves the file at the next one, which is how
// WriteRearranged walks the directory. Both the fixed and the variable part are checked against
// the file length before they are read. Afterwards the three 64-bit members hold the real sizes
// and offset, while the 32-bit fields keep what the file had until Write sets them again.
void CDFileHeader::Read(XMP_IO* file, XMP_Int64 fileLength) {
  const XMP_Int64 at = file->Seek(0, kXMP_SeekFromCurrent);
  CheckWithinFile(at, sizeof(fields), fileLength);
  file->Read(fields, sizeof(fields), true);
  UCF_Validate(SIG == Uns32(o_sig), "invalid header",
               "SIG == GetUns32LE( &this->fields[CDFileHeader::o_sig] )");
  const XMP_Int64 variable =
      Uns16(o_fileNameLength) + Uns16(o_extraFieldLength) + Uns16(o_commentLength);
  CheckWithinFile(at + XMP_Int64(sizeof(fields)), variable, fileLength);
  filename = ReadBytes(file, Uns16(o_fileNameLength));
  extraField = ReadBytes(file, Uns16(o_extraFieldLength));
  comment = ReadBytes(file, Uns16(o_commentLength));
  sizeUncompressed = Uns32(o_uncompressedSize);
  sizeCompressed = Uns32(o_compressedSize);
  offsetLocalHeader = Uns32(o_localHeaderOffset);

  const size_t extraFieldLen = extraField.size();
  // The extra field is a chain of blocks, each with a 2-byte ID, a 2-byte data size and the data.
  // Blocks other than zip64, ID 1, are stepped over by their size.
  for (size_t offset = 0; offset < extraFieldLen;) {
    UCF_Validate((extraFieldLen - offset) >= 4, "need 4 bytes for next header ID+len",
                 "(extraFieldLen - offset) >= 4");
    const XMP_Uns16 headerID = Little().loadUns16(extraField.data() + offset);
    const XMP_Uns16 dataSize = Little().loadUns16(extraField.data() + offset + 2);
    offset += 4;
    if (dataSize > extraFieldLen - offset) {
      throw XMP_Error(kXMPErr_BadFileFormat, "UCF: extra field runs past its end");
    }
    if (headerID != 1) {
      offset += dataSize;
      continue;
    }
    UCF_Validate(offset < extraFieldLen, "extra field too short", "offset < extraFieldLen");
    const size_t fieldEnd = offset + dataSize;
    // The zip64 block holds no tags, just 8-byte values in this fixed order, and only for those
    // whose 32-bit field is 0xFFFFFFFF. If both sizes are ordinary and just the offset is
    // 0xFFFFFFFF, the first 8 bytes are therefore the offset. Another loop order would assign
    // values to the wrong members.
    for (XMP_Uns64* value : {&sizeUncompressed, &sizeCompressed, &offsetLocalHeader}) {
      if (*value != kNeedsZip64) continue;
      if (fieldEnd - offset < 8) {
        throw XMP_Error(kXMPErr_BadFileFormat, "UCF: zip64 extra field too short");
      }
      *value = Little().loadUns64(extraField.data() + offset);
      offset += 8;
    }
  }
}

// The length that Write will produce, which can differ from the length of the record as read,
// because Write builds the extra field anew from the zip64 values alone. A record with a 21-byte
// name and no comment takes 46 + 21 = 67 bytes; with an offset beyond 32 bits it takes 67 + 4 + 8
// = 79. The two methods must be changed together, or the directory size in the end record will be
// wrong.
XMP_Uns64 CDFileHeader::writtenSize() const {
  XMP_Uns64 size = 46 + filename.size() + comment.size();
  XMP_Uns64 zip64Values = 0;
  for (const XMP_Uns64 value : {sizeUncompressed, sizeCompressed, offsetLocalHeader}) {
    if (value >= kNeedsZip64) ++zip64Values;
  }
  return zip64Values == 0 ? size : size + 4 + 8 * zip64Values;
}

void CDFileHeader::Write(XMP_IO* file) {
  UCF_Validate(SIG == Uns32(o_sig), "invalid header on write",
               "SIG == GetUns32LE( &this->fields[CDFileHeader::o_sig] )");
  // A value of 0xFFFFFFFF itself would read as "in the zip64 field", so it goes there too.
  std::string zip64;
  // The same order as in Read, since the position in the zip64 block is what identifies a value.
  const std::pair<XMP_Uns64, size_t> kValues[] = {{sizeUncompressed, o_uncompressedSize},
                                                  {sizeCompressed, o_compressedSize},
                                                  {offsetLocalHeader, o_localHeaderOffset}};
  for (const auto& [value, field] : kValues) {
    if (value >= kNeedsZip64) {
      zip64 += LittleUns64(value);
      SetUns32(field, 0xFFFFFFFF);
    } else {
      SetUns32(field, static_cast<XMP_Uns32>(value));
    }
  }
  extraField.clear();
  if (!zip64.empty()) {
    extraField = LittleUns16(1) + LittleUns16(static_cast<XMP_Uns16>(zip64.size())) + zip64;
  }
  // Must be set before the fixed part is written, as that part carries the length of the extra
  // field behind it.
  SetUns16(o_extraFieldLength, static_cast<XMP_Uns16>(extraField.size()));
  file->Write(fields, sizeof(fields));
  WriteBytes(file, filename);
  WriteBytes(file, extraField);
  WriteBytes(file, comment);
}

void EndOfDirectory::Read(XMP_IO* file) {
  file->Read(fields, sizeof(fields), true);
  UCF_Validate(SIG == Uns32(o_Sig), "invalid header",
               "this->SIG == GetUns32LE( &this->fields[o_Sig] )");
  comment = ReadBytes(file, Uns16(o_CommentLen));
}

void EndOfDirectory::Write(XMP_IO* file) const {
  XMP_Enforce(this->SIG == Little().loadUns32(&this->fields[o_Sig]));
  file->Write(fields, sizeof(fields));
  WriteBytes(file, comment);
}

}  // namespace UCF_Zip

// ------------------------------------------------------------------------------------------------
// The handler

UCF_MetaHandler::UCF_MetaHandler(XMPFiles* parent) : XMPFileHandler(parent) {
  handlerFlags = kUCF_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
}

std::unique_ptr<XMPFileHandler> UCF_MakeHandler(XMPFiles* parent) {
  return std::make_unique<UCF_MetaHandler>(parent);
}

// Looks at the first entry alone: its local header must be at offset 0, its name must start with
// mimetype, and its content must be one of the listed types. A file that is too short or starts
// differently gives false, but an entry so named whose two lengths differ, or are zero, throws.
bool UCF_CheckFormat(XMP_FileFormat /*format*/, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                     XMPFiles* /*parent*/) {
  XMP_Uns8 buffer[kMinUCFLength];
  fileRef->Seek(0, kXMP_SeekFromStart);
  if (fileRef->Read(buffer, sizeof(buffer), false) < sizeof(buffer)) return false;
  if (Little().loadUns32(buffer) != FileHeader::SIG ||
      std::memcmp(buffer + 30, "mimetype", 8) != 0) {
    return false;
  }
  // The sizes are at bytes 18 and 22 of the local header. The content is taken from byte 38,
  // behind the 30 fixed bytes and the 8-character name, which leaves 114 - 38 = 76 bytes of the
  // buffer for it.
  const XMP_Uns32 mimeCompressedLength = Little().loadUns32(buffer + 18);
  const XMP_Uns32 mimeLength = Little().loadUns32(buffer + 22);
  UCF_Validate(mimeLength == mimeCompressedLength,
               "mimetype compressed and uncompressed length differ",
               "mimeLength == mimeCompressedLength");
  UCF_Validate(mimeLength != 0, "0-byte mimetype", "mimeLength != 0");
  // Longer than any listed type with its line feed: no match, and nothing more to read.
  if (mimeLength > kMinUCFLength - 38) return false;
  std::string mimeType(reinterpret_cast<const char*>(buffer + 38), mimeLength);
  if (mimeType.back() == '\n') mimeType.pop_back();
  return std::any_of(std::begin(kUCFMimeTypes), std::end(kUCFMimeTypes),
                     [&](const char* type) { return mimeType == type; });
}

// Goes from the end record to the directory, to the packet's central record, to its local header
// and at last to its data, each step giving the offset of the next. Offsets are checked against
// the file length before they are followed. A package without a packet entry returns early with
// containsXMP false but with the directory's position kept, so that an entry can be added.
void UCF_MetaHandler::CacheFileData() {
  XMP_IO* file = parent->ioRef;
  containsXMP = false;
  fl = file->CurrentLength();
  if (fl < kMinUCFLength) {
    throw XMP_Error(kXMPErr_Unimplemented, "file too short, can't be correct UCF");
  }

  // The end record: the first place, searching back from the end, whose comment length reaches
  // exactly to the end of the file. The whole stretch it can lie in is read at once.
  const XMP_Int64 tailLength = std::min<XMP_Int64>(fl, 22 + 0xFFFF);
  const XMP_Int64 tailStart = fl - tailLength;
  file->Seek(tailStart, kXMP_SeekFromStart);
  const std::string tail = ReadBytes(file, static_cast<size_t>(tailLength));
  XMP_Int64 found = -1;
  // Here i is the comment length being tried. With a 5-byte comment, the length field starts 7
  // bytes before the end and the signature 27 bytes before it, and both must fit. Checking the
  // signature as well rejects places where two bytes merely happen to equal i.
  for (XMP_Int64 i = 0; i <= 0xFFFF && 22 + i <= tailLength; ++i) {
    if (Little().loadUns16(tail.data() + tailLength - 2 - i) == i &&
        Little().loadUns32(tail.data() + tailLength - 22 - i) == EndOfDirectory::SIG) {
      found = i;
      break;
    }
  }
  if (found < 0) throw XMP_Error(kXMPErr_BadFileFormat, "zip broken near end or invalid comment");
  hl = 22 + found;
  h = fl - hl;

  file->Seek(h, kXMP_SeekFromStart);
  if (ReadUns32(file) != EndOfDirectory::SIG) {
    throw XMP_Error(kXMPErr_BadFileFormat, "directory header id not found. or broken comment");
  }
  if (ReadUns16(file) != 0)
    throw XMP_Error(kXMPErr_BadFileFormat, "UCF must be 'first' zip volume");
  if (ReadUns16(file) != 0) throw XMP_Error(kXMPErr_BadFileFormat, "UCF must be single-volume zip");
  // This count is per volume and the next one is the total. They have to agree, as the package is
  // a single volume.
  numCF = ReadUns16(file);
  if (ReadUns16(file) != numCF) {
    throw XMP_Error(kXMPErr_BadFileFormat, "per volume and total number of dirs differ");
  }
  cdl = ReadUns32(file);
  cd = ReadUns32(file);

  // An offset of 0xFFFFFFFF sends the reader to the zip64 records. Their 20-byte locator lies
  // directly before the end record and gives the position of the zip64 end record.
  if (cd == 0xFFFFFFFF && h >= 20) {
    file->Seek(h - 20, kXMP_SeekFromStart);
    if (ReadUns32(file) == kZip64LocatorSig) {
      UCF_Validate(0 == ReadUns32(file), "zip64 CD disk must be 0", "0 == XIO::ReadUns32_LE(file)");
      z = static_cast<XMP_Int64>(ReadUns64(file));
      UCF_Validate(z < 0xffffffffffffLL, "file in terrabyte range?", "z < 0xffffffffffffLL");
      const XMP_Uns32 totalNumOfDisks = ReadUns32(file);
      UCF_Validate(totalNumOfDisks == 0 || totalNumOfDisks == 1,
                   "zip64 total num of disks must be 0",
                   "totalNumOfDisks == 0 || totalNumOfDisks == 1");
      CheckWithinFile(z, 56, fl);
      file->Seek(z, kXMP_SeekFromStart);
      UCF_Validate(kZip64EndSig == ReadUns32(file), "invalid zip64 end of CD sig",
                   "Zip64EndOfDirectory::ID == XIO::ReadUns32_LE(file)");
      file->Seek(z + 24, kXMP_SeekFromStart);
      // The entry counts and the directory length must repeat what the end record says; just the
      // directory's offset is taken over from here.
      XMP_Uns64 tmp64 = ReadUns64(file);
      UCF_Validate(tmp64 == numCF, "num of content files differs to zip64 (1)", "tmp64 == numCF");
      tmp64 = ReadUns64(file);
      UCF_Validate(tmp64 == numCF, "num of content files differs to zip64 (2)", "tmp64 == numCF");
      tmp64 = ReadUns64(file);
      UCF_Validate(tmp64 == static_cast<XMP_Uns64>(cdl), "CD length differs in zip64",
                   "tmp64 == cdl");
      cd = static_cast<XMP_Int64>(ReadUns64(file));
    }
  }

  // The central directory, up to the packet entry's record.
  XMP_Int64 p = cd;
  // Records have variable length, so each one must be read to find the next. The search stops at
  // the first record with the packet's name, and a later duplicate would go unnoticed.
  for (XMP_Uns16 i = 0; i < numCF; ++i) {
    CheckWithinFile(p, 0, fl);
    file->Seek(p, kXMP_SeekFromStart);
    CDFileHeader record;
    record.Read(file, fl);
    if (record.filename == kXMPName) {
      // 0 can stand for "no packet entry" because a package accepted by UCF_CheckFormat has the
      // local header of its mimetype entry at that offset.
      cdx = p;
      cdxl = static_cast<XMP_Int64>(record.Size());
      break;
    }
    p += static_cast<XMP_Int64>(record.Size());
  }
  if (cdx == 0) return;  // no packet; one can still be added

  file->Seek(cdx, kXMP_SeekFromStart);
  xmpCDHeader.Read(file, fl);
  const XMP_Uns16 xmpFilenameLen = kXMPNameLength;
  UCF_Validate(
      xmpFilenameLen == xmpCDHeader.Uns16(CDFileHeader::o_fileNameLength),
      "content file length not ok",
      "xmpFilenameLen == GetUns16LE( &xmpCDHeader.fields[CDFileHeader::o_fileNameLength])");
  const XMP_Uns16 CD_compression = xmpCDHeader.Uns16(CDFileHeader::o_compression);
  UCF_Validate((CD_compression == 0 || CD_compression == 0x08),
               "illegal compression, must be flate or none",
               "( CD_compression == 0 || CD_compression == 0x08)");
  x = static_cast<XMP_Int64>(xmpCDHeader.offsetLocalHeader);

  CheckWithinFile(x, 30, fl);
  file->Seek(x, kXMP_SeekFromStart);
  xmpFileHeader.Read(file);
  const XMP_Int64 dataStart = x + static_cast<XMP_Int64>(xmpFileHeader.Size());
  CheckWithinFile(x, static_cast<XMP_Int64>(xmpFileHeader.Size()), fl);
  // Covers the local header with its name and extra field plus the data, but not a data
  // descriptor. If there is one, it begins at x + xl.
  xl = static_cast<XMP_Int64>(xmpFileHeader.Size() + xmpCDHeader.sizeCompressed);
  const size_t fileNameLength = xmpFileHeader.filename.size();
  UCF_Validate(fileNameLength == 21, "filename size contradiction", "fileNameLength == 21");
  UCF_Validate(!std::memcmp("META-INF/metadata.xml", xmpFileHeader.filename.data(), xmpFilenameLen),
               "filename is cf header is not META-INF/metadata.xml",
               "!memcmp( \"META-INF/metadata.xml\", xmpFileHeader.filename , xmpFilenameLen )");
  // The entry must end before the central directory begins.
  CheckWithinFile(x, xl, fl);
  // WriteRearranged copies the cd - (x + xl) bytes behind the entry, a count that would be
  // negative here.
  if (x + xl > cd) {
    throw XMP_Error(kXMPErr_BadFileFormat, "UCF: packet entry reaches into the central directory");
  }

  XMP_Uns64 compressedSize = xmpFileHeader.Uns32(FileHeader::o_compressedSize);
  XMP_Uns64 uncompressedSize = xmpFileHeader.Uns32(FileHeader::o_uncompressedSize);
  // With the flag set, the local header's CRC and sizes must be zero, and the sizes come from the
  // descriptor behind the data.
  if ((xmpFileHeader.Uns16(FileHeader::o_flags) & kDataDescriptorFlag) != 0) {
    if (xmpFileHeader.Uns32(FileHeader::o_crc32) != 0 || compressedSize != 0 ||
        uncompressedSize != 0) {
      throw XMP_Error(kXMPErr_BadFileFormat, "data descriptor must mean 3x zero");
    }
    CheckWithinFile(x + xl, 12, fl);
    file->Seek(x + xl, kXMP_SeekFromStart);
    // The descriptor's signature is optional in ZIP. With it the record takes 16 bytes, without it
    // 12, in which case the four bytes just read are already the CRC.
    XMP_Uns32 first = ReadUns32(file);
    if (first == kDataDescriptorSig) {
      CheckWithinFile(x + xl + 4, 12, fl);
      first = ReadUns32(file);
    }
    (void)first;  // the CRC is not compared
    compressedSize = ReadUns32(file);
    uncompressedSize = ReadUns32(file);
  }
  if (xmpFileHeader.Uns16(FileHeader::o_compression) != CD_compression) {
    throw XMP_Error(kXMPErr_BadFileFormat, "compression contradiction");
  }
  // The sizes from the local header or the descriptor must match the central record, since the
  // entry's extent above was worked out from the central record alone.
  if (uncompressedSize != xmpCDHeader.sizeUncompressed) {
    throw XMP_Error(kXMPErr_BadFileFormat, "contradicting uncompressed lengths");
  }
  if (compressedSize != xmpCDHeader.sizeCompressed) {
    throw XMP_Error(kXMPErr_BadFileFormat, "contradicting compressed lengths");
  }
  if (uncompressedSize == 0) throw XMP_Error(kXMPErr_BadFileFormat, "0-byte uncompressed size");
  // The declared size is the file's word only; the packet is held in memory whole.
  if (uncompressedSize > Zlib_Support::kMaxInflatedSize) {
    throw XMP_Error(kXMPErr_BadFileFormat, "UCF: packet entry too large");
  }

  // No position is given for the packet in the file, where it may lie deflated and so not as
  // readable text.
  packetInfo.offset = -1;
  packetInfo.length = -1;
  packetInfo.charForm = kXMP_Char8Bit;
  packetInfo.writeable = false;
  file->Seek(dataStart, kXMP_SeekFromStart);
  // Kept so that PrepareEntry can write the packet back with the method it was found with.
  compressedXMP = CD_compression == 8;
  if (compressedXMP) {
    xmpPacket = InflateEntry(file, compressedSize, uncompressedSize);
  } else {
    xmpPacket = ReadBytes(file, static_cast<size_t>(uncompressedSize));
  }
  containsXMP = true;
}

// Brings both headers and storedPacket in line with xmpPacket without touching the file. It needs
// the state left by CacheFileData, and both writers need what it leaves behind.
void UCF_MetaHandler::PrepareEntry() {
  if (cdx == 0) {
    xmpFileHeader.Init();
    xmpFileHeader.SetName(kXMPName);
  }
  // An existing entry keeps its method. A new one is deflated in a package of 40000 bytes and
  // stored in one of 60000.
  compressXMP = cdx != 0 ? compressedXMP : fl <= kDeflateNewEntryUpTo;
  // A data descriptor behind the old entry would keep its old CRC, so such an entry is written
  // anew, without one.
  inPlacePossible = cdx != 0 && !compressedXMP && !compressXMP &&
                    (xmpFileHeader.Uns16(FileHeader::o_flags) & kDataDescriptorFlag) == 0 &&
                    xmpFileHeader.Uns32(FileHeader::o_uncompressedSize) == xmpPacket.size();
  storedPacket = compressXMP ? DeflateEntry(xmpPacket) : xmpPacket;

  // ZIP takes the CRC over the uncompressed packet, so it is the same whether the entry is stored
  // or deflated.
  const auto crc = static_cast<XMP_Uns32>(crc32(0, reinterpret_cast<const Bytef*>(xmpPacket.data()),
                                                static_cast<uInt>(xmpPacket.size())));
  const XMP_Uns32 dosTime = DosTimeNow();
  const XMP_Uns16 method = compressXMP ? 8 : 0;
  // Replaces the old size that the in-place test above compares with the new packet, so that test
  // has to stay ahead of this line.
  xmpFileHeader.SetUns32(FileHeader::o_uncompressedSize, static_cast<XMP_Uns32>(xmpPacket.size()));
  xmpFileHeader.SetUns32(FileHeader::o_compressedSize, static_cast<XMP_Uns32>(storedPacket.size()));
  xmpFileHeader.SetUns16(FileHeader::o_compression, method);
  xmpFileHeader.SetUns32(FileHeader::o_crc32, crc);
  xmpFileHeader.SetUns16(FileHeader::o_lastmodTime, static_cast<XMP_Uns16>(dosTime));
  xmpFileHeader.SetUns16(FileHeader::o_lastmodDate, static_cast<XMP_Uns16>(dosTime >> 16));

  if (cdx == 0) {
    xmpCDHeader.Init();
    xmpCDHeader.SetName(kXMPName);
  }
  // The sizes go into the 64-bit members, and Write moves them into the 32-bit fields or the zip64
  // block.
  xmpCDHeader.sizeUncompressed = xmpPacket.size();
  xmpCDHeader.sizeCompressed = storedPacket.size();
  xmpCDHeader.SetUns32(CDFileHeader::o_crc32, crc);
  if (!inPlacePossible) {
    // The entry is rewritten whole, with its sizes in its header and no data descriptor.
    for (auto* flagsOf :
         {&xmpFileHeader.fields[FileHeader::o_flags], &xmpCDHeader.fields[CDFileHeader::o_flags]}) {
      // The flags are little-endian, so the descriptor bit is in their first byte and the second
      // needs no change: bytes 08 08 become 00 08.
      flagsOf[0] = static_cast<XMP_Uns8>(flagsOf[0] & ~kDataDescriptorFlag);
    }
    xmpCDHeader.SetUns16(CDFileHeader::o_compression, method);
    xmpCDHeader.SetUns16(CDFileHeader::o_lastmodTime, static_cast<XMP_Uns16>(dosTime));
    xmpCDHeader.SetUns16(CDFileHeader::o_lastmodDate, static_cast<XMP_Uns16>(dosTime >> 16));
  }
}

void UCF_MetaHandler::UpdateFile(bool doSafeUpdate) {
  // The local entry and its central record are either both known or both absent. Otherwise the
  // layout would be worked out from an offset of 0.
  XMP_Enforce((x != 0) == (cdx != 0));
  if (!needsUpdate) return;
  if (doSafeUpdate) {
    throw XMP_Error(kXMPErr_Unavailable, "UCF_MetaHandler::UpdateFile: Safe update not supported");
  }
  XMP_IO* file = parent->ioRef;
  PrepareEntry();
  if (inPlacePossible) {
    WriteInPlace(file);
  } else {
    // The package is written anew beside itself and then takes its place, so that a failure on
    // the way leaves it as it was.
    XMP_IO* temp = file->DeriveTemp();
    XMP_Enforce(temp != nullptr);
    try {
      WriteRearranged(file, temp);
    } catch (...) {
      file->DiscardTemp();
      throw;
    }
    file->AbsorbTemp();
  }
  needsUpdate = false;
}

// Rearranges even when the new packet would fit over the old one, because tempRef has to receive
// the whole package.
void UCF_MetaHandler::WriteTempFile(XMP_IO* tempRef) {
  XMP_Enforce((x != 0) == (cdx != 0));
  PrepareEntry();
  WriteRearranged(parent->ioRef, tempRef);
  needsUpdate = false;
}

// Relies on PrepareEntry having set inPlacePossible. The name and extra field are as read and the
// stored packet has its old size, so header and data cover exactly the old bytes and no other
// entry moves.
void UCF_MetaHandler::WriteInPlace(XMP_IO* file) {
  file->Seek(x, kXMP_SeekFromStart);
  xmpFileHeader.Write(file);
  WriteBytes(file, storedPacket);
  // The central record keeps its sizes, time and date; only its CRC changes.
  file->Seek(cdx + CDFileHeader::o_crc32, kXMP_SeekFromStart);
  file->Write(&xmpCDHeader.fields[CDFileHeader::o_crc32], 4);
}

// Works out the new layout and directory completely before the first byte goes to dest, so a
// malformed record in the source stops the update before dest is changed. The source is just read.
void UCF_MetaHandler::WriteRearranged(XMP_IO* source, XMP_IO* dest) {
  XMP_Enforce(h + hl == fl);
  // Entries before the packet entry stay; those behind it close the gap; the packet entry goes
  // last, then the central directory, any zip64 records and the end record.
  const XMP_Int64 al = cdx != 0 ? x : cd;
  // With the packet entry at 1000, 300 bytes long, and the directory at 5000, the first 1000 bytes
  // are copied, then the 3700 bytes from 1300 on. The new entry lands at 4700, and if it takes 350
  // bytes the directory follows at 5050. Without an old entry, everything up to the directory is
  // copied and the new entry starts where the directory was.
  const XMP_Int64 b = cdx != 0 ? x + xl : 0;
  const XMP_Int64 bl = cdx != 0 ? cd - b : 0;
  const XMP_Int64 x2 = al + bl;
  const XMP_Int64 x2l = static_cast<XMP_Int64>(xmpFileHeader.Size() + storedPacket.size());
  const XMP_Int64 cd2 = x2 + x2l;
  // Set before writtenSize is asked and before the record is copied into cdEntries, since an
  // offset that needs zip64 makes the record 12 bytes longer.
  xmpCDHeader.offsetLocalHeader = static_cast<XMP_Uns64>(x2);

  std::vector<CDFileHeader> cdEntries;
  XMP_Int64 cd2l = 0;
  source->Seek(cd, kXMP_SeekFromStart);
  for (XMP_Uns16 i = 0; i < numCF; ++i) {
    // Noted before the record is read, because the offset is what identifies the old packet record
    // to be left out.
    const XMP_Int64 p = source->Seek(0, kXMP_SeekFromCurrent);
    CDFileHeader record;
    record.Read(source, fl);
    if (cdx != 0 && p == cdx) continue;
    // Entries that lay behind the old packet entry move up by its length: in the example above,
    // one at 2000 moves to 1700. Those before it keep their offsets.
    if (cdx != 0 && record.offsetLocalHeader > static_cast<XMP_Uns64>(x)) {
      record.offsetLocalHeader -= static_cast<XMP_Uns64>(xl);
    }
    cd2l += static_cast<XMP_Int64>(record.writtenSize());
    cdEntries.push_back(std::move(record));
  }
  // The packet's record goes last in the directory, as its entry does in the package. Its length
  // has to be in the sum before the zip64 decision below.
  cd2l += static_cast<XMP_Int64>(xmpCDHeader.writtenSize());
  cdEntries.push_back(xmpCDHeader);

  const XMP_Uns32 numCF2 = numCF + (cdx == 0 ? 1 : 0);
  UCF_Validate(numCF2 > 0, "no content files", "numCF2 > 0");
  // In ZIP a count of 0xFFFF marks a value held in the zip64 record, so the highest plain count is
  // 0xFFFE.
  UCF_Validate(numCF2 <= 0xFFFE, "max number of 0xFFFE entries reached", "numCF2 <= 0xFFFE");
  // Decided by the end of the whole package, so a directory offset beyond 32 bits is sure to have
  // zip64 records. If just the directory itself crosses the limit, they are written too, though
  // the end record still holds the real offset.
  const bool zip64 = cd2 + cd2l + hl > 0xFFFFFFFFLL;

  EndOfDirectory end;
  // Starting from the old end record carries over the package comment, so its length is still hl,
  // as the zip64 test assumes.
  source->Seek(h, kXMP_SeekFromStart);
  end.Read(source);
  end.SetUns32(EndOfDirectory::o_CdOffset,
               cd2 <= 0xFFFFFFFFLL ? static_cast<XMP_Uns32>(cd2) : 0xFFFFFFFF);
  end.SetUns16(EndOfDirectory::o_CdNumEntriesDisk, static_cast<XMP_Uns16>(numCF2));
  end.SetUns16(EndOfDirectory::o_CdNumEntriesTotal, static_cast<XMP_Uns16>(numCF2));
  XMP_Enforce(cd2l <= 0xffffffff);
  end.SetUns32(EndOfDirectory::o_CdSize, static_cast<XMP_Uns32>(cd2l));

  // From here on dest is written strictly in sequence from offset 0, which is what makes the
  // offsets worked out above come true.
  dest->Truncate(0);
  dest->Seek(0, kXMP_SeekFromStart);
  source->Seek(0, kXMP_SeekFromStart);
  XIO::Copy(source, dest, al);
  // Without an old entry b and bl are both 0, so nothing more is copied here.
  source->Seek(b, kXMP_SeekFromStart);
  XIO::Copy(source, dest, bl);
  xmpFileHeader.Write(dest);
  WriteBytes(dest, storedPacket);
  for (CDFileHeader& record : cdEntries) record.Write(dest);
  if (zip64) {
    const XMP_Int64 z2 = cd2 + cd2l;
    // The 44 is the number of bytes that follow this size field: two versions of 2, two disk
    // numbers of 4 and four values of 8. With the signature and the size field itself the record
    // takes 56 bytes.
    WriteBytes(dest, LittleUns32(kZip64EndSig) + LittleUns64(44) + LittleUns16(45) +
                         LittleUns16(45) + LittleUns32(0) + LittleUns32(0) + LittleUns64(numCF2) +
                         LittleUns64(numCF2) + LittleUns64(static_cast<XMP_Uns64>(cd2l)) +
                         LittleUns64(static_cast<XMP_Uns64>(cd2)));
    // The locator takes 20 bytes and must come directly before the end record, because
    // CacheFileData looks for it at h - 20.
    WriteBytes(dest, LittleUns32(kZip64LocatorSig) + LittleUns32(0) +
                         LittleUns64(static_cast<XMP_Uns64>(z2)) + LittleUns32(1));
  }
  end.Write(dest);
}
