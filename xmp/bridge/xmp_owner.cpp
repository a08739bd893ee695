/*
 * Wraps a C-style bridge in C++ objects whose calls answer with an XmpResult. A typical method
 * vets or copies its text into NUL-ended strings, calls the bridge with a zeroed
 * BridgeErrorRecord, then passes that record to TakeError or Outcome, which turn it into an
 * XmpError or a success. Error messages come back as malloc'ed C strings that are copied, repaired
 * to valid UTF-8 and freed here. Codes and their names share one table, used both for mapping ids
 * and for printing.
 */
#include <cstdio>
#include <cstdlib>

#include "xmp_bridge/xmp_bridge.h"

namespace xmp_bridge {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at the start of the text, or 0.
size_t Utf8SequenceLength(std::string_view text) {
  // Plain char may be signed, in which case 0xE2 would be negative and pass the test for ASCII
  // below; the cast keeps bytes in 0 to 255.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // The first byte is read without a length check, so the text must not be empty; both callers
  // loop only while it is not.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length;
  // These bounds apply to the second byte alone, where overlong forms, surrogates and too large
  // values show. ED A0 80 would decode to U+D800: the lead 0xED lowers high to 0x9F, 0xA0 exceeds
  // it, and the answer is 0.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // Lands here for stray continuation bytes 0x80 to 0xBF, for 0xC0 and 0xC1, which could only
    // start overlong forms, and for 0xF5 and above.
    return 0;
  }
  // Must come before byte(1) and the loop, which would otherwise read past the end of a sequence
  // that is cut off.
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const size_t length = Utf8SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

// Replaces one byte at a time, so decoding picks up again at the very next byte. A cut-off E2 82
// becomes two U+FFFD, while a valid character right after a bad byte survives.
std::string LossyUtf8(std::string_view text) {
  std::string decoded;
  while (!text.empty()) {
    const size_t length = Utf8SequenceLength(text);
    if (length == 0) {
      decoded += kReplacement;
      text.remove_prefix(1);
    } else {
      decoded.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return decoded;
}

// Takes the record's error, if any, and releases its message.
std::optional<XmpError> TakeError(BridgeErrorRecord& record) {
  // The message is copied into the error before it is freed. Resetting the record afterwards drops
  // the dangling pointer and clears hadError, so taking the error a second time yields nothing.
  std::optional<XmpError> error = XmpError::from_record(record);
  std::free(record.message);
  record = BridgeErrorRecord{};
  return error;
}

// For bridge calls that return nothing but their error; the record is spent afterwards.
XmpResult<void> Outcome(BridgeErrorRecord& record) {
  if (std::optional<XmpError> error = TakeError(record)) return std::unexpected(std::move(*error));
  return {};
}

// A C string ends at its first NUL, so text holding one would reach the bridge silently shortened.
bool HoldsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

struct CodeName {
  XmpErrorCode::Value code;
  std::string_view name;
};

// Searched by number in from_id and by code in debug_text. A code without a row here is mapped to
// Unknown on the way in and prints as "Unknown".
const CodeName kCodeNames[] = {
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

}  // namespace

XmpErrorCode XmpErrorCode::from_id(std::int32_t id) {
  for (const CodeName& row : kCodeNames) {
    if (row.code == id) return row.code;
  }
  return Unknown;
}

std::string_view XmpErrorCode::debug_text() const {
  for (const CodeName& row : kCodeNames) {
    if (row.code == value_) return row.name;
  }
  return "Unknown";
}

std::optional<XmpError> XmpError::from_record(const BridgeErrorRecord& record) {
  if (record.hadError == 0) return std::nullopt;
  // The message is read up to its terminating NUL, and a null message becomes an empty string, so
  // the error is still reported by its code.
  return XmpError{XmpErrorCode::from_id(record.id),
                  record.message != nullptr ? LossyUtf8(record.message) : std::string()};
}

std::string XmpError::debug_text() const {
  std::string text = "XmpError { error_type: ";
  text += error_type.debug_text();
  text += ", debug_message: \"";
  for (const char c : debug_message) {
    switch (c) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
          text += escaped;
        } else {
          text += c;
        }
    }
  }
  text += "\" }";
  return text;
}

PropertyValue PropertyValue::from_text(std::string_view text) {
  return PropertyValue{std::string(text), 0};
}

std::optional<std::string> path_to_c_string(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // Refuses instead of repairing: a path with replaced or missing bytes would name a different
  // file.
  if (HoldsNul(text) || !IsValidUtf8(text)) return std::nullopt;
  return text;
}

// Bit 0x2 is set whatever the caller asked for and the other bits pass through: 0x1 becomes 0x3,
// and 0x2 stays 0x2.
std::uint32_t open_flags_for_update(std::uint32_t flags) { return flags | 0x2; }

XmpResult<XmpMetadata> XmpMetadata::create() {
  BridgeErrorRecord record{};
  TXMPMeta* meta = bridge_meta_new(&record);
  if (std::optional<XmpError> error = TakeError(record)) return std::unexpected(std::move(*error));
  return XmpMetadata(meta);
}

XmpResult<std::string> XmpMetadata::add_namespace(std::string_view namespaceURI,
                                                  std::string_view suggestedPrefix) {
  // Text with an embedded NUL is passed on as an empty string, not cut at the NUL, so the bridge
  // decides what to answer. write_property, in contrast, refuses such text itself.
  const std::string uri = HoldsNul(namespaceURI) ? std::string() : std::string(namespaceURI);
  const std::string prefix =
      HoldsNul(suggestedPrefix) ? std::string() : std::string(suggestedPrefix);
  BridgeErrorRecord record{};
  char* registered = bridge_meta_add_namespace(&record, uri.c_str(), prefix.c_str());
  if (std::optional<XmpError> error = TakeError(record)) {
    // The returned string is released on this path too; free accepts null, so it does not matter
    // whether the bridge set it.
    std::free(registered);
    return std::unexpected(std::move(*error));
  }
  // Copied before the free below, since the caller receives a string of its own.
  std::string answer = registered != nullptr ? registered : "";
  std::free(registered);
  return answer;
}

XmpResult<void> XmpMetadata::write_property(std::string_view schemaNS, std::string_view propName,
                                            const PropertyValue& value) {
  // Checked before the bridge is called, so a refused write leaves the metadata as it was.
  if (HoldsNul(schemaNS) || HoldsNul(propName) || HoldsNul(value.value)) {
    return std::unexpected(XmpError{XmpErrorCode::NulInString,
                                    "Unable to convert to C string because a NUL byte was found"});
  }
  BridgeErrorRecord record{};
  // The temporary strings live until the end of this full expression, which keeps their c_str()
  // pointers valid for the whole call. The string_views themselves need not end in a NUL, hence
  // the copies.
  bridge_meta_write_property(meta_.get(), &record, std::string(schemaNS).c_str(),
                             std::string(propName).c_str(), value.value.c_str(), value.options);
  return Outcome(record);
}

XmpResult<XmpFileHandle> XmpFileHandle::create() {
  BridgeErrorRecord record{};
  BridgeFile* file = bridge_file_new(&record);
  if (std::optional<XmpError> error = TakeError(record)) return std::unexpected(std::move(*error));
  return XmpFileHandle(file);
}

XmpResult<void> XmpFileHandle::open(const std::filesystem::path& path, std::uint32_t flags) {
  const std::optional<std::string> cPath = path_to_c_string(path);
  // A path that cannot be passed on is reported as BadParam without touching the file handle.
  if (!cPath) {
    return std::unexpected(XmpError{XmpErrorCode::BadParam, "Could not convert path to C string"});
  }
  BridgeErrorRecord record{};
  bridge_file_open(file_.get(), &record, cPath->c_str(), open_flags_for_update(flags));
  return Outcome(record);
}

XmpResult<std::optional<XmpMetadata>> XmpFileHandle::read_packet() {
  BridgeErrorRecord record{};
  TXMPMeta* meta = bridge_file_read_packet(file_.get(), &record);
  if (std::optional<XmpError> error = TakeError(record)) {
    // No XmpMetadata owns the handle yet at this point, so it has to be given back by hand.
    bridge_meta_delete(meta);
    return std::unexpected(std::move(*error));
  }
  // No error and no metadata is a success of its own: the caller gets an empty optional, distinct
  // from both a failure and a packet.
  if (meta == nullptr) return std::optional<XmpMetadata>();
  return std::optional<XmpMetadata>(XmpMetadata(meta));
}

XmpResult<void> XmpFileHandle::write_packet(const XmpMetadata& meta) {
  BridgeErrorRecord record{};
  // The metadata handle is lent for the call; the caller's XmpMetadata keeps it.
  bridge_file_write_packet(file_.get(), &record, meta.handle());
  return Outcome(record);
}

XmpResult<void> XmpFileHandle::close_file() {
  BridgeErrorRecord record{};
  bridge_file_close(file_.get(), &record);
  return Outcome(record);
}

XmpResult<void> XmpFileHandle::close_into(const std::filesystem::path& path) {
  const std::optional<std::string> cPath = path_to_c_string(path);
  // Returns before the bridge is called, so after a bad path the file has not been closed and the
  // caller can try another one.
  if (!cPath) {
    return std::unexpected(XmpError{XmpErrorCode::BadParam, "Could not convert path to C string"});
  }
  BridgeErrorRecord record{};
  bridge_file_close_into(file_.get(), &record, cPath->c_str());
  return Outcome(record);
}

XmpResult<void> XmpFileHandle::close_working_copy() {
  BridgeErrorRecord record{};
  bridge_file_close_unflushed(file_.get(), &record);
  return Outcome(record);
}

}  // namespace xmp_bridge
