/*
 * Wraps the C-style XMP bridge in owning C++ objects and returns failures as values. Most calls
 * hand the bridge a zeroed error record and then pass it to from_record, which frees the record's
 * message and yields an error or nothing. Text is checked for NUL bytes before it crosses as a C
 * string.
 */
#include "xmp_bridge.hpp"

#include <cstdlib>

#include "c2pa/error.hpp"
#include "c2pa/utf8.hpp"

namespace c2pa::xmp_bridge {

namespace {

struct CodeName {
  XmpErrorCode code;
  std::string_view name;
};

// Serves both lookups, from id to code and from code to name. A code left out here would come back
// from its id as Unknown and print as "Unknown".
constexpr CodeName kCodeNames[] = {
    {XmpErrorCode::Unknown, "Unknown"},
    {XmpErrorCode::Tbd, "Tbd"},
    {XmpErrorCode::Unavailable, "Unavailable"},
    {XmpErrorCode::BadObject, "BadObject"},
    {XmpErrorCode::BadParam, "BadParam"},
    {XmpErrorCode::BadValue, "BadValue"},
    {XmpErrorCode::AssertFailure, "AssertFailure"},
    {XmpErrorCode::EnforceFailure, "EnforceFailure"},
    {XmpErrorCode::Unimplemented, "Unimplemented"},
    {XmpErrorCode::InternalFailure, "InternalFailure"},
    {XmpErrorCode::Deprecated, "Deprecated"},
    {XmpErrorCode::ExternalFailure, "ExternalFailure"},
    {XmpErrorCode::UserAbort, "UserAbort"},
    {XmpErrorCode::StdException, "StdException"},
    {XmpErrorCode::UnknownException, "UnknownException"},
    {XmpErrorCode::NoMemory, "NoMemory"},
    {XmpErrorCode::ProgressAbort, "ProgressAbort"},
    {XmpErrorCode::BadSchema, "BadSchema"},
    {XmpErrorCode::BadXPath, "BadXPath"},
    {XmpErrorCode::BadOptions, "BadOptions"},
    {XmpErrorCode::BadIndex, "BadIndex"},
    {XmpErrorCode::BadIterPosition, "BadIterPosition"},
    {XmpErrorCode::BadParse, "BadParse"},
    {XmpErrorCode::BadSerialize, "BadSerialize"},
    {XmpErrorCode::BadFileFormat, "BadFileFormat"},
    {XmpErrorCode::NoFileHandler, "NoFileHandler"},
    {XmpErrorCode::TooLargeForJpeg, "TooLargeForJpeg"},
    {XmpErrorCode::NoFile, "NoFile"},
    {XmpErrorCode::FilePermission, "FilePermission"},
    {XmpErrorCode::DiskSpace, "DiskSpace"},
    {XmpErrorCode::ReadError, "ReadError"},
    {XmpErrorCode::WriteError, "WriteError"},
    {XmpErrorCode::BadBlockFormat, "BadBlockFormat"},
    {XmpErrorCode::FilePathNotAFile, "FilePathNotAFile"},
    {XmpErrorCode::RejectedFileExtension, "RejectedFileExtension"},
    {XmpErrorCode::BadXml, "BadXml"},
    {XmpErrorCode::BadRdf, "BadRdf"},
    {XmpErrorCode::BadXmp, "BadXmp"},
    {XmpErrorCode::EmptyIterator, "EmptyIterator"},
    {XmpErrorCode::BadUnicode, "BadUnicode"},
    {XmpErrorCode::BadTiff, "BadTiff"},
    {XmpErrorCode::BadJpeg, "BadJpeg"},
    {XmpErrorCode::BadTvd, "BadTvd"},
    {XmpErrorCode::BadTvrs, "BadTvrs"},
    {XmpErrorCode::BadIptc, "BadIptc"},
    {XmpErrorCode::BadMpeg, "BadMpeg"},
    {XmpErrorCode::HeifConstructionMethodNotSupported, "HeifConstructionMethodNotSupported"},
    {XmpErrorCode::BadPng, "BadPng"},
    {XmpErrorCode::NulInString, "NulInString"},
};

// A C string ends at its first NUL, so such a text would reach the engine cut short.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Shared ending of the calls that return no value: a recorded failure becomes the error, anything
// else success.
XmpResult<void> outcome(BridgeErrorRecord& record) {
  if (auto error = XmpError::from_record(record)) return std::unexpected(std::move(*error));
  return {};
}

}  // namespace

// Goes through the table instead of casting, so an unlisted id such as 150 gives Unknown and not
// an enum value without a name.
XmpErrorCode code_from_id(std::int32_t id) {
  for (const auto& entry : kCodeNames) {
    if (static_cast<std::int32_t>(entry.code) == id) return entry.code;
  }
  return XmpErrorCode::Unknown;
}

// The view points at a string literal and stays valid for the whole run.
std::string_view code_name(XmpErrorCode code) {
  for (const auto& entry : kCodeNames) {
    if (entry.code == code) return entry.name;
  }
  return "Unknown";
}

std::optional<XmpError> XmpError::from_record(BridgeErrorRecord& record) {
  std::string message;
  if (record.message != nullptr) {
    // Bytes that are not valid UTF-8 become replacement characters, so the stored message is valid
    // text.
    message = utf8::lossy(record.message);
    std::free(record.message);
    // Clearing the pointer keeps a second call on the same record from freeing the message twice.
    record.message = nullptr;
  }
  // Tested only after the message is released, so a message that comes without a failure does not
  // leak.
  if (record.hadError == 0) return std::nullopt;
  return XmpError{code_from_id(record.id), std::move(message)};
}

std::string XmpError::fmt_debug() const {
  return "XmpError { error_type: " + std::string(code_name(error_type)) +
         ", debug_message: " + debug_quoted(debug_message) + " }";
}

XmpResult<XmpMetadata> XmpMetadata::create() {
  BridgeErrorRecord record{};
  TXMPMeta* meta = bridge_meta_new(&record);
  if (auto error = XmpError::from_record(record)) return std::unexpected(std::move(*error));
  // The bridge can return null without recording a failure, for instance when a non-throwing
  // allocation fails. The caller then gets Unknown with an empty message.
  if (meta == nullptr) return std::unexpected(XmpError{});
  return XmpMetadata(meta);
}

XmpResult<std::string> XmpMetadata::add_namespace(std::string_view uri, std::string_view prefix) {
  // An argument holding a NUL goes over as empty, which the engine refuses by name.
  std::string uri_text = holds_nul(uri) ? std::string() : std::string(uri);
  std::string prefix_text = holds_nul(prefix) ? std::string() : std::string(prefix);
  BridgeErrorRecord record{};
  char* registered = bridge_meta_add_namespace(&record, uri_text.c_str(), prefix_text.c_str());
  // Copied before the C string is freed; a null answer becomes an empty string.
  std::string result = registered != nullptr ? std::string(registered) : std::string();
  // Freed ahead of the error check, so the failing path releases it too. Freeing null does
  // nothing.
  std::free(registered);
  if (auto error = XmpError::from_record(record)) return std::unexpected(std::move(*error));
  return result;
}

XmpResult<void> XmpMetadata::write_property(std::string_view namespace_uri, std::string_view name,
                                            const PropertyValue& value) {
  // Refused here with a code of its own, without calling the bridge, unlike add_namespace, which
  // passes an empty text on.
  if (holds_nul(namespace_uri) || holds_nul(name) || holds_nul(value.value)) {
    return std::unexpected(XmpError{XmpErrorCode::NulInString,
                                    "Unable to convert to C string because a NUL byte was found"});
  }
  BridgeErrorRecord record{};
  // The temporary strings live until the end of this statement, so their pointers hold for the
  // call and no longer.
  bridge_meta_write_property(meta_, &record, std::string(namespace_uri).c_str(),
                             std::string(name).c_str(), value.value.c_str(), value.options);
  return outcome(record);
}

XmpResult<XmpFileHandle> XmpFileHandle::create() {
  BridgeErrorRecord record{};
  BridgeFile* file = bridge_file_new(&record);
  if (auto error = XmpError::from_record(record)) return std::unexpected(std::move(*error));
  // As with metadata, null without a recorded failure becomes the default error, so a handle from
  // here never starts out null.
  if (file == nullptr) return std::unexpected(XmpError{});
  return XmpFileHandle(file);
}

XmpResult<void> XmpFileHandle::open(const std::filesystem::path& path, std::uint32_t flags) {
  auto text = path_to_c_string(path);
  if (!text) {
    return std::unexpected(XmpError{XmpErrorCode::BadParam, "Could not convert path to C string"});
  }
  BridgeErrorRecord record{};
  // The update bit is added whatever the caller asks for: flags 0 go over as 0x2, and 0x4 as 0x6.
  bridge_file_open(file_, &record, text->c_str(), open_flags_for_update(flags));
  return outcome(record);
}

std::optional<XmpMetadata> XmpFileHandle::read_packet() {
  // This call takes no error record, so null is its only signal. A packet that is returned belongs
  // to the new XmpMetadata, which deletes it.
  TXMPMeta* meta = bridge_file_read_packet(file_);
  if (meta == nullptr) return std::nullopt;
  return XmpMetadata(meta);
}

XmpResult<void> XmpFileHandle::write_packet(const XmpMetadata& meta) {
  BridgeErrorRecord record{};
  // The metadata is only lent for the call; the caller's object still owns it and deletes it
  // later.
  bridge_file_write_packet(file_, &record, meta.get());
  return outcome(record);
}

// Nothing is reported back from closing. The bridge object itself remains until the handle is
// destroyed.
void XmpFileHandle::close_file() { bridge_file_close(file_); }

std::optional<std::string> path_to_c_string(const std::filesystem::path& path) {
  // The path's own bytes are checked and copied without conversion, which relies on native paths
  // being narrow strings, as on POSIX.
  const std::string& text = path.native();
  if (!utf8::is_valid(text) || holds_nul(text)) return std::nullopt;
  return text;
}

}  // namespace c2pa::xmp_bridge
