#include "c2pa/ingredient.hpp"

#include "c2pa/utf8.hpp"
#include "utils/uuid.hpp"

namespace c2pa {

namespace {

struct ExtensionFormat {
  std::string_view extension;
  std::string_view format;
};

constexpr ExtensionFormat kFormats[] = {
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"bmp", "image/bmp"},
    {"gif", "image/gif"},
    {"tiff", "image/tiff"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"tvd", "image/vnd.quelt.tessivane"},
    {"svg", "image/svg+xml"},
    {"dng", "image/dng"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"avif", "image/avif"},
    {"mp2", "video/mpeg"},
    {"mpa", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpv2", "video/mpeg"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"qt", "video/quicktime"},
    {"m4a", "audio/mp4"},
    {"mid", "audio/mid"},
    {"rmi", "audio/mid"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/vnd.wav"},
    {"aif", "audio/aiff"},
    {"aifc", "audio/aiff"},
    {"aiff", "audio/aiff"},
    {"ogg", "audio/ogg"},
    {"pdf", "application/pdf"},
    {"ai", "application/postscript"},
};

constexpr std::string_view kUnknownFormat = "application/octet-stream";

// The last component of a path, trailing separators and "." components looked through; empty
// for a path that ends in ".." or has no component at all.
std::string_view file_name(std::string_view path) {
  for (;;) {
    while (path.ends_with('/')) path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." && slash != std::string_view::npos) {
      path = path.substr(0, slash);
      continue;
    }
    return name == ".." || name == "." ? std::string_view() : name;
  }
}

}  // namespace

TitleAndFormat title_and_format_from_path(const std::filesystem::path& path) {
  const std::string& native = path.native();
  std::string_view name = file_name(native);
  TitleAndFormat result{utf8::lossy(name), {}, std::string(kUnknownFormat)};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return result;
  result.extension = utf8::to_lower(utf8::lossy(name.substr(dot + 1)));
  for (const auto& [extension, format] : kFormats) {
    if (extension == result.extension) result.format = format;
  }
  return result;
}

std::string new_xmp_id(std::string_view kind) {
  return "xmp:" + std::string(kind) + "id:" + utils::new_uuid_v4();
}

}  // namespace c2pa
