// The owning side of the flat XMP bridge: one owner per engine object, and every failure as an
// `XmpError` value.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "xmpfiles/XMP_Bridge.h"

namespace c2pa::xmp_bridge {

enum class XmpErrorCode : std::int32_t {
  Unknown = 0,
  Tbd = 1,
  Unavailable = 2,
  BadObject = 3,
  BadParam = 4,
  BadValue = 5,
  AssertFailure = 6,
  EnforceFailure = 7,
  Unimplemented = 8,
  InternalFailure = 9,
  Deprecated = 10,
  ExternalFailure = 11,
  UserAbort = 12,
  StdException = 13,
  UnknownException = 14,
  NoMemory = 15,
  ProgressAbort = 16,
  BadSchema = 101,
  BadXPath = 102,
  BadOptions = 103,
  BadIndex = 104,
  BadIterPosition = 105,
  BadParse = 106,
  BadSerialize = 107,
  BadFileFormat = 108,
  NoFileHandler = 109,
  TooLargeForJpeg = 110,
  NoFile = 111,
  FilePermission = 112,
  DiskSpace = 113,
  ReadError = 114,
  WriteError = 115,
  BadBlockFormat = 116,
  FilePathNotAFile = 117,
  RejectedFileExtension = 118,
  BadXml = 201,
  BadRdf = 202,
  BadXmp = 203,
  EmptyIterator = 204,
  BadUnicode = 205,
  BadTiff = 206,
  BadJpeg = 207,
  BadTvd = 208,
  BadTvrs = 209,
  BadIptc = 210,
  BadMpeg = 211,
  HeifConstructionMethodNotSupported = 212,
  BadPng = 213,
  NulInString = -432,
};

// Ids outside the table, 0 included, become Unknown.
XmpErrorCode code_from_id(std::int32_t id);
std::string_view code_name(XmpErrorCode code);

struct XmpError {
  XmpErrorCode error_type = XmpErrorCode::Unknown;
  std::string debug_message;

  // None when the record holds no failure. Takes and frees the record's message.
  static std::optional<XmpError> from_record(BridgeErrorRecord& record);
  // XmpError { error_type: NoFile, debug_message: "..." }
  std::string fmt_debug() const;
};

template <class T>
using XmpResult = std::expected<T, XmpError>;

struct PropertyValue {
  std::string value;
  std::uint32_t options = 0;

  static PropertyValue from_text(std::string_view text) { return {std::string(text), 0}; }
};

class XmpMetadata {
 public:
  static XmpResult<XmpMetadata> create();
  // Registers a namespace process-wide; answers the prefix actually registered.
  static XmpResult<std::string> add_namespace(std::string_view uri, std::string_view prefix);

  explicit XmpMetadata(TXMPMeta* meta) : meta_(meta) {}
  XmpMetadata(XmpMetadata&& other) noexcept : meta_(other.meta_) { other.meta_ = nullptr; }
  XmpMetadata& operator=(XmpMetadata&&) = delete;
  ~XmpMetadata() { bridge_meta_delete(meta_); }

  XmpResult<void> write_property(std::string_view namespace_uri, std::string_view name,
                                 const PropertyValue& value);
  TXMPMeta* get() const { return meta_; }

 private:
  TXMPMeta* meta_;
};

class XmpFileHandle {
 public:
  static XmpResult<XmpFileHandle> create();

  XmpFileHandle(XmpFileHandle&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }
  XmpFileHandle& operator=(XmpFileHandle&&) = delete;
  ~XmpFileHandle() { bridge_file_delete(file_); }

  XmpResult<void> open(const std::filesystem::path& path, std::uint32_t flags);
  // None when the file has no XMP.
  std::optional<XmpMetadata> read_packet();
  XmpResult<void> write_packet(const XmpMetadata& meta);
  void close_file();

 private:
  explicit XmpFileHandle(BridgeFile* file) : file_(file) {}
  BridgeFile* file_;
};

inline constexpr std::uint32_t kOpenForUpdate = 0x2;
inline std::uint32_t open_flags_for_update(std::uint32_t flags) { return flags | kOpenForUpdate; }
// None when the path is not valid UTF-8 or holds a NUL byte.
std::optional<std::string> path_to_c_string(const std::filesystem::path& path);

}  // namespace c2pa::xmp_bridge
