/* The one road from the C2PA library into the XMP engine: flat C entry points over the engine's
 * client API, and, for C++ callers, owners that wrap each engine object and turn every failure
 * into an XmpError value. Nothing is thrown across in either direction.
 *
 * Every entry point that can fail takes a BridgeErrorRecord, which the caller zero-fills before
 * the call; a message it receives is a heap copy that the caller releases with free(). The engine
 * starts once per process, on the first call that creates an object or registers a namespace. */
#ifndef PRYV_XMP_BRIDGE_H
#define PRYV_XMP_BRIDGE_H

#include <stdint.h>

#ifdef __cplusplus
class TXMPMeta;
extern "C" {
#else
typedef struct TXMPMeta TXMPMeta;
#endif

typedef struct BridgeErrorRecord {
  uint32_t hadError; /* 1 when an error was recorded */
  int32_t id;        /* the engine's error id; 0 when the failure was not an engine error */
  char* message;     /* heap copy, or null */
} BridgeErrorRecord;

typedef struct BridgeFile BridgeFile;

/* Null on failure. */
BridgeFile* bridge_file_new(BridgeErrorRecord* error);
/* The engine chooses the handler for the file's format. */
void bridge_file_open(BridgeFile* file, BridgeErrorRecord* error, const char* filePath,
                      uint32_t openFlags);
/* A new metadata object holding the file's XMP. Null with an empty record when the file has no
 * XMP; null with the failure in the record when reading failed. */
TXMPMeta* bridge_file_read_packet(BridgeFile* file, BridgeErrorRecord* error);
void bridge_file_write_packet(BridgeFile* file, BridgeErrorRecord* error, TXMPMeta* meta);
/* Closes the file, which writes the update in place; a failure to write it is recorded. */
void bridge_file_close(BridgeFile* file, BridgeErrorRecord* error);
/* The same, without waiting for the file to reach the disk: for a working copy that is flushed
 * when it is put in place. */
void bridge_file_close_unflushed(BridgeFile* file, BridgeErrorRecord* error);
/* Writes the updated file to `path`, a working copy, and leaves the file opened as it was; on
 * failure the file is still open and `path` is not written. */
void bridge_file_close_into(BridgeFile* file, BridgeErrorRecord* error, const char* path);
/* Null is allowed. A file still open is closed without writing. */
void bridge_file_delete(BridgeFile* file);

/* Null on failure. */
TXMPMeta* bridge_meta_new(BridgeErrorRecord* error);
/* Null is allowed. */
void bridge_meta_delete(TXMPMeta* meta);
/* Registers the namespace for the process; answers a heap copy of the prefix registered for it,
 * or null on failure. */
char* bridge_meta_add_namespace(BridgeErrorRecord* error, const char* namespaceURI,
                                const char* suggestedPrefix);
void bridge_meta_write_property(TXMPMeta* meta, BridgeErrorRecord* error, const char* schemaNS,
                                const char* propName, const char* propValue, uint32_t options);

#ifdef __cplusplus
} /* extern "C" */

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace xmp_bridge {

// The engine's error ids, and one of the owner side's own.
class XmpErrorCode {
 public:
  enum Value : std::int32_t {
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

  constexpr XmpErrorCode(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // Every id outside the table, 0 included, is Unknown.
  static XmpErrorCode from_id(std::int32_t id);
  // The code's name.
  std::string_view debug_text() const;

 private:
  Value value_;
};

struct XmpError {
  XmpErrorCode error_type;
  std::string debug_message;

  // Nothing when the record holds no error. The message is decoded as UTF-8, invalid sequences
  // replaced by U+FFFD; the record keeps its message.
  static std::optional<XmpError> from_record(const BridgeErrorRecord& record);
  // The record's name and fields, the code by its name and the message quoted.
  std::string debug_text() const;
};

template <class T>
using XmpResult = std::expected<T, XmpError>;

struct PropertyValue {
  std::string value;
  std::uint32_t options = 0;

  static PropertyValue from_text(std::string_view text);
};

// The path as UTF-8 text for the engine; nothing when it is not valid UTF-8 or holds a NUL byte.
std::optional<std::string> path_to_c_string(const std::filesystem::path& path);
// The open flags with the update flag added.
std::uint32_t open_flags_for_update(std::uint32_t flags);
// An open flag: only the XMP packet is read and written. The file's Exif, IPTC and other native
// metadata are neither imported into the packet nor rewritten from it.
inline constexpr std::uint32_t kOpenOnlyXmp = 0x4;
// The file is only read, to be written into a copy by close_into.
inline constexpr std::uint32_t kOpenForCopy = 0x400;

class XmpMetadata {
 public:
  static XmpResult<XmpMetadata> create();
  // Registers the namespace for the process; answers the prefix registered for it. An argument
  // holding a NUL byte reaches the engine as empty text.
  static XmpResult<std::string> add_namespace(std::string_view namespaceURI,
                                              std::string_view suggestedPrefix);

  // Sets a simple property, replacing an existing value.
  XmpResult<void> write_property(std::string_view schemaNS, std::string_view propName,
                                 const PropertyValue& value);

  TXMPMeta* handle() const { return meta_.get(); }

 private:
  friend class XmpFileHandle;
  struct Release {
    void operator()(TXMPMeta* meta) const { bridge_meta_delete(meta); }
  };
  explicit XmpMetadata(TXMPMeta* meta) : meta_(meta) {}

  std::unique_ptr<TXMPMeta, Release> meta_;
};

class XmpFileHandle {
 public:
  static XmpResult<XmpFileHandle> create();

  // Opens the file for update, with the flags given besides.
  XmpResult<void> open(const std::filesystem::path& path, std::uint32_t flags);
  // Nothing when the file holds no XMP; an error when reading it failed.
  XmpResult<std::optional<XmpMetadata>> read_packet();
  // The file keeps a copy: the metadata may go before the file does.
  XmpResult<void> write_packet(const XmpMetadata& meta);
  // Writes the file; an error when writing it failed.
  XmpResult<void> close_file();
  // The same for a working copy: written, not waited for on the disk.
  XmpResult<void> close_working_copy();
  // Writes the updated file as a new working copy at `path`; the file opened stays as it was.
  XmpResult<void> close_into(const std::filesystem::path& path);

 private:
  struct Release {
    void operator()(BridgeFile* file) const { bridge_file_delete(file); }
  };
  explicit XmpFileHandle(BridgeFile* file) : file_(file) {}

  std::unique_ptr<BridgeFile, Release> file_;
};

}  // namespace xmp_bridge

#endif /* __cplusplus */

#endif /* PRYV_XMP_BRIDGE_H */
