// Small pictures made and decoded by the image libraries, so that the photo tests can show that
// an update leaves a file that still decodes to the same pixels, and the marker segments of a
// JPEG file taken apart and put together again.
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "xmp_files_support.hpp"

namespace image_test {

// Updates the file through the handler of the format, which the registry must choose for it.
inline void UpdateAs(XMP_FileFormat format, const std::filesystem::path& path,
                     const xmp_test::XMPEdit& edit, XMP_OptionBits closeFlags = 0) {
  XMP_FileFormat chosen = kXMP_UnknownFile;
  EXPECT_EQ(xmp_test::UpdateXMPAt(path, edit, closeFlags, &chosen), "") << path;
  EXPECT_EQ(chosen, format) << path;
}

using Pixels = std::vector<std::uint8_t>;

// A grey size x size JPEG as libjpeg writes it: SOI, a JFIF APP0, tables, SOS and the scan.
inline std::string JPEGBytes(int size) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&info, &out, &outSize);
  info.image_width = static_cast<JDIMENSION>(size);
  info.image_height = static_cast<JDIMENSION>(size);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(size));
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) row[static_cast<size_t>(x)] = static_cast<JSAMPLE>(x * 16 + y);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), outSize);
  std::free(out);
  return bytes;
}

inline void MakeJPEG(const std::filesystem::path& path, int size) {
  pryv_test::write_bytes(path, JPEGBytes(size));
}

// The grey samples libjpeg decodes; empty when it cannot.
inline Pixels DecodeJPEG(const std::filesystem::path& path) {
  const std::string bytes = pryv_test::read_text(path);
  struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf failed;
  } errors;
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = [](j_common_ptr common) {
    std::longjmp(reinterpret_cast<Errors*>(common->err)->failed, 1);
  };
  errors.manager.emit_message = [](j_common_ptr, int) {};
  Pixels pixels;
  jpeg_create_decompress(&info);
  if (setjmp(errors.failed) != 0) {
    jpeg_destroy_decompress(&info);
    return {};
  }
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  const size_t stride = size_t{info.output_width} * static_cast<size_t>(info.output_components);
  pixels.resize(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[] = {pixels.data() + stride * info.output_scanline};
    jpeg_read_scanlines(&info, rows, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return pixels;
}

inline constexpr int kTIFFStrips = 2;
inline constexpr tmsize_t kTIFFStripSize = 16 * 4 * 3;

// An uncompressed 16 x 8 RGB TIFF in two strips.
inline void MakeTIFF(const std::filesystem::path& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 16);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 72.0);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 72.0);
  Pixels strip(kTIFFStripSize);
  for (int s = 0; s < kTIFFStrips; ++s) {
    for (size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<std::uint8_t>(i * 3 + s * 7);
    TIFFWriteEncodedStrip(tiff, s, strip.data(), kTIFFStripSize);
  }
  TIFFClose(tiff);
}

// The image data as libtiff decodes it.
inline Pixels StripsOf(const std::filesystem::path& path) {
  Pixels pixels;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return pixels;
  Pixels strip(kTIFFStripSize);
  for (int s = 0; s < kTIFFStrips; ++s) {
    if (TIFFReadEncodedStrip(tiff, s, strip.data(), kTIFFStripSize) != kTIFFStripSize) break;
    pixels.insert(pixels.end(), strip.begin(), strip.end());
  }
  TIFFClose(tiff);
  return pixels;
}

// An 8 x 8 GIF89a of `frames` images over a four-colour table, with the looping application
// extension before the first image when asked.
inline void MakeGIF(const std::filesystem::path& path, int frames, bool loop) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  ASSERT_NE(gif, nullptr);
  EGifSetGifVersion(gif, true);
  const GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifPutScreenDesc(gif, 8, 8, 2, 0, map);
  if (loop) {
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
    EGifPutExtensionBlock(gif, 3, "\x01\x00\x00");
    EGifPutExtensionTrailer(gif);
  }
  for (int f = 0; f < frames; ++f) {
    EGifPutImageDesc(gif, 0, 0, 8, 8, false, nullptr);
    GifPixelType row[8];
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) row[x] = static_cast<GifPixelType>((x + y + f) % 4);
      EGifPutLine(gif, row, 8);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
}

// The colour indexes of every image giflib decodes; empty when it cannot.
inline Pixels DecodeGIF(const std::filesystem::path& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return {};
  Pixels pixels;
  if (DGifSlurp(gif) == GIF_OK) {
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& image = gif->SavedImages[i];
      const size_t count = size_t(image.ImageDesc.Width) * size_t(image.ImageDesc.Height);
      pixels.insert(pixels.end(), image.RasterBits, image.RasterBits + count);
    }
  }
  DGifCloseFile(gif, &error);
  return pixels;
}

// Expects the file at the path to be before with nothing but its packet overwritten in place: the
// same length, and the same bytes before "<?xpacket begin" and after the packet's trailer.
inline void ExpectOnlyThePacketOverwritten(const std::filesystem::path& path,
                                           const std::string& before,
                                           const std::string& trailer = "<?xpacket end=\"w\"?>") {
  const std::string after = pryv_test::read_text(path);
  ASSERT_EQ(after.size(), before.size());
  const size_t packetAt = before.find("<?xpacket begin");
  const size_t packetEnd = before.find(trailer) + trailer.size();
  ASSERT_LT(packetAt, packetEnd);
  EXPECT_EQ(after.substr(0, packetAt), before.substr(0, packetAt));
  EXPECT_EQ(after.substr(packetEnd), before.substr(packetEnd));
  EXPECT_NE(after, before);
}

inline std::string U32BE(size_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// One "8BIM" image resource: its id, its name as a Pascal string padded to even, the data's
// length and the data padded to even.
inline std::string ImageResource(std::uint16_t id, const std::string& data,
                                 const std::string& name = "") {
  std::string block = "8BIM";
  block += static_cast<char>(id >> 8);
  block += static_cast<char>(id);
  block += static_cast<char>(name.size());
  block += name;
  if (name.size() % 2 == 0) block += '\0';
  block += U32BE(data.size()) + data;
  if (data.size() % 2 != 0) block += '\0';
  return block;
}

// A JPEG's marker segments before the image data, and everything from SOS on.
struct JPEGSegment {
  std::uint8_t marker;  // the byte after FF
  std::string content;  // after the length field
};
struct JPEGParts {
  std::vector<JPEGSegment> segments;
  std::string imageData;
};

inline JPEGParts SplitJPEG(const std::string& jpeg) {
  JPEGParts parts;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<std::uint8_t>(jpeg[at + 1]) != 0xDA) {
    const size_t length =
        (static_cast<std::uint8_t>(jpeg[at + 2]) << 8) | static_cast<std::uint8_t>(jpeg[at + 3]);
    parts.segments.push_back(
        {static_cast<std::uint8_t>(jpeg[at + 1]), jpeg.substr(at + 4, length - 2)});
    at += 2 + length;
  }
  parts.imageData = jpeg.substr(at);
  return parts;
}

inline std::string JoinJPEG(const JPEGParts& parts) {
  std::string jpeg = "\xFF\xD8";
  for (const JPEGSegment& segment : parts.segments) {
    const size_t length = segment.content.size() + 2;
    jpeg += '\xFF';
    jpeg += static_cast<char>(segment.marker);
    jpeg += static_cast<char>(length >> 8);
    jpeg += static_cast<char>(length);
    jpeg += segment.content;
  }
  return jpeg + parts.imageData;
}

}  // namespace image_test
