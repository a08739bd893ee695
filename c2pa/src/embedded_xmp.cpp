#include "c2pa/embedded_xmp.hpp"

#include <algorithm>
#include <cerrno>

#include "c2pa/asset_handler.hpp"
#include "c2pa/log.hpp"
#include "c2pa/utf8.hpp"
#include "utils/temp_file.hpp"
#include "xmp_bridge/xmp_bridge.h"

namespace c2pa::embedded_xmp {

namespace {

constexpr std::string_view kDcTermsNamespace = "http://purl.org/dc/terms/";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A forgiving pull reader over XML text: a part it cannot make sense of becomes an Error event
// and reading goes on after it. Text is trimmed; text of white space alone is no event.
class XmlEvents {
 public:
  enum class Kind { Start, Empty, End, Text, Other, Error, Eof };
  struct Event {
    Kind kind;
    std::string_view name;   // Start, Empty, End
    std::string_view attrs;  // Start, Empty: the raw text after the name
    std::string_view text;   // Text, raw
  };

  explicit XmlEvents(std::string_view doc) : doc_(doc) {}

  Event next() {
    for (;;) {
      if (pos_ >= doc_.size()) return {Kind::Eof};
      if (doc_[pos_] != '<') {
        std::size_t lt = doc_.find('<', pos_);
        if (lt == std::string_view::npos) lt = doc_.size();
        std::string_view text = trim(doc_.substr(pos_, lt - pos_));
        pos_ = lt;
        if (!text.empty()) return {Kind::Text, {}, {}, text};
        continue;
      }
      std::string_view rest = doc_.substr(pos_);
      if (rest.starts_with("<!--")) return skip_past("-->", 4);
      if (rest.starts_with("<![CDATA[")) return skip_past("]]>", 9);
      if (rest.starts_with("<?")) return skip_past("?>", 2);
      if (rest.starts_with("<!")) return skip_past(">", 2);
      std::size_t gt = tag_end(pos_ + 1);
      if (gt == std::string_view::npos) {
        pos_ = doc_.size();
        return {Kind::Error};
      }
      std::string_view inside = doc_.substr(pos_ + 1, gt - pos_ - 1);
      pos_ = gt + 1;
      if (inside.starts_with('/')) return {Kind::End, trim(inside.substr(1))};
      Kind kind = Kind::Start;
      if (inside.ends_with('/')) {
        kind = Kind::Empty;
        inside.remove_suffix(1);
      }
      std::size_t name_end = 0;
      while (name_end < inside.size() && !is_space(inside[name_end])) ++name_end;
      if (name_end == 0) return {Kind::Error};
      return {kind, inside.substr(0, name_end), inside.substr(name_end)};
    }
  }

 private:
  Event skip_past(std::string_view close, std::size_t open_length) {
    std::size_t end = doc_.find(close, pos_ + open_length);
    if (end == std::string_view::npos) {
      pos_ = doc_.size();
      return {Kind::Error};
    }
    pos_ = end + close.size();
    return {Kind::Other};
  }

  // The '>' that closes a tag, passing over quoted attribute values.
  std::size_t tag_end(std::size_t from) const {
    char quote = 0;
    for (std::size_t i = from; i < doc_.size(); ++i) {
      char c = doc_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i;
      }
    }
    return std::string_view::npos;
  }

  std::string_view doc_;
  std::size_t pos_ = 0;
};

struct Attribute {
  std::string_view name;
  std::string_view value;  // as written between the quotes
};

// Calls `visit` for each well-formed attribute until it answers true; a malformed attribute
// is passed over.
template <class Visit>
void for_each_attribute(std::string_view attrs, Visit visit) {
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < attrs.size() && is_space(attrs[i])) ++i;
  };
  auto skip_word = [&] {
    while (i < attrs.size() && !is_space(attrs[i])) ++i;
  };
  for (;;) {
    skip_space();
    if (i >= attrs.size()) return;
    std::size_t name_start = i;
    while (i < attrs.size() && !is_space(attrs[i]) && attrs[i] != '=') ++i;
    std::string_view name = attrs.substr(name_start, i - name_start);
    skip_space();
    if (name.empty()) {
      skip_word();
      continue;
    }
    // A name without a value: what follows starts the next attribute.
    if (i >= attrs.size() || attrs[i] != '=') continue;
    ++i;
    skip_space();
    if (i >= attrs.size() || (attrs[i] != '"' && attrs[i] != '\'')) {
      skip_word();
      continue;
    }
    char quote = attrs[i++];
    std::size_t close = attrs.find(quote, i);
    if (close == std::string_view::npos) return;
    if (visit(Attribute{name, attrs.substr(i, close - i)})) return;
    i = close + 1;
  }
}

std::optional<char32_t> character_reference(std::string_view ref) {
  bool hex = ref.starts_with('x');
  std::string_view digits = hex ? ref.substr(1) : ref;
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  char32_t cp = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
  }
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

// Text with its character and entity references resolved; none for an unknown entity or text
// that is not UTF-8.
std::optional<std::string> unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    std::size_t semi = text.find(';', i);
    if (semi == std::string_view::npos) return std::nullopt;
    std::string_view ref = text.substr(i + 1, semi - i - 1);
    i = semi + 1;
    if (ref.starts_with('#')) {
      auto cp = character_reference(ref.substr(1));
      if (!cp) return std::nullopt;
      utf8::append(out, *cp);
      continue;
    }
    auto entity = std::ranges::find(kEntities, ref, &std::pair<std::string_view, char>::first);
    if (entity == std::end(kEntities)) return std::nullopt;
    out += entity->second;
  }
  if (!utf8::is_valid(out)) return std::nullopt;
  return out;
}

// An attribute value as XML reads it: line ends and tabs are blanks, references resolved. A
// value left as written would make "&amp;" in an address part of the address fetched.
std::optional<std::string> attribute_text(std::string_view value) {
  std::string blanked(value);
  std::ranges::replace_if(
      blanked, [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
  return unescape(blanked);
}

// After a start tag of the property: its text, when that is all it holds.
std::optional<std::string> element_text(XmlEvents& events, std::string_view property) {
  auto first = events.next();
  if (first.kind == XmlEvents::Kind::End && first.name == property) return std::string();
  if (first.kind != XmlEvents::Kind::Text) return std::nullopt;
  for (int depth = 0;;) {
    auto e = events.next();
    if (e.kind == XmlEvents::Kind::Eof) return std::nullopt;
    if (e.kind == XmlEvents::Kind::Start && e.name == property) ++depth;
    if (e.kind == XmlEvents::Kind::End && e.name == property && depth-- == 0) break;
  }
  return unescape(first.text);
}

Error map_xmp_error(const xmp_bridge::XmpError& error) {
  log::get("c2pa::embedded_xmp")
      ->error("Unable to add manifest URI to file: {}", error.debug_text());
  switch (error.error_type) {
    case xmp_bridge::XmpErrorCode::NoFileHandler:
      return Error::Kind::UnsupportedType;
    case xmp_bridge::XmpErrorCode::NoFile:
      return Error::Kind::NotFound;
    case xmp_bridge::XmpErrorCode::FilePermission:
      return Error::from_io(IoError::from_errno(EACCES));
    // What the user can do something about, said as the system says it.
    case xmp_bridge::XmpErrorCode::DiskSpace:
      return Error::from_io(IoError::from_errno(ENOSPC));
    default:
      return Error::Kind::XmpWriteError;
  }
}

// Into the file at `path`, or, given `into`, into a new working copy there that the XMP writer
// makes as it writes, `path` staying as it was.
xmp_bridge::XmpResult<void> write_provenance(const std::filesystem::path& path,
                                             std::string_view address,
                                             const std::filesystem::path* into = nullptr) {
  using namespace xmp_bridge;
  if (auto prefix = XmpMetadata::add_namespace(kDcTermsNamespace, "dcterms"); !prefix) {
    return std::unexpected(std::move(prefix.error()));
  }
  auto file = XmpFileHandle::create();
  if (!file) return std::unexpected(std::move(file.error()));
  // The manifest's address is all this write adds: the file's native metadata stays as it is.
  // A copy's source is opened only for reading: nothing but the final rename writes an asset.
  if (auto r = file->open(path, into != nullptr ? kOpenOnlyXmp | kOpenForCopy : kOpenOnlyXmp); !r)
    return r;
  auto existing = file->read_packet();
  if (!existing) return std::unexpected(std::move(existing.error()));
  std::optional<XmpMetadata> meta = std::move(*existing);
  if (!meta) {
    auto fresh = XmpMetadata::create();
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    meta.emplace(std::move(*fresh));
  }
  if (auto r =
          meta->write_property(kDcTermsNamespace, "provenance", PropertyValue::from_text(address));
      !r) {
    return r;
  }
  if (auto r = file->write_packet(*meta); !r) return r;
  if (into != nullptr) return file->close_into(*into);
  return utils::in_working_folder(path) ? file->close_working_copy() : file->close_file();
}

}  // namespace

std::optional<std::string> xmp_property_value(std::string_view packet, std::string_view property) {
  XmlEvents events(packet);
  for (;;) {
    auto e = events.next();
    switch (e.kind) {
      case XmlEvents::Kind::Eof:
        return std::nullopt;
      case XmlEvents::Kind::Start:
      case XmlEvents::Kind::Empty:
        if (e.name == "rdf:Description") {
          std::optional<std::string> found;
          for_each_attribute(e.attrs, [&](const Attribute& a) {
            if (a.name != property) return false;
            found = attribute_text(a.value);
            return true;
          });
          if (found) return found;
        } else if (e.name == property) {
          if (auto text = element_text(events, property)) return text;
        }
        break;
      default:
        break;
    }
  }
}

XmpProvenance read_xmp_provenance(Stream& stream, std::string_view asset_type) {
  auto reader = reader_for_type(asset_type);
  if (!reader) return {};
  auto packet = reader->read_xmp(stream);
  if (!packet) return {};
  return {xmp_property_value(*packet, "xmpMM:DocumentID"),
          xmp_property_value(*packet, "xmpMM:InstanceID"),
          xmp_property_value(*packet, "dcterms:provenance")};
}

Result<void> add_manifest_uri_to_file(const std::filesystem::path& path, std::string_view address) {
  if (auto r = write_provenance(path, address); !r) return fail(map_xmp_error(r.error()));
  return {};
}

bool add_manifest_uri_into_copy(const std::filesystem::path& source,
                                const std::filesystem::path& copy, std::string_view address) {
  return write_provenance(source, address, &copy).has_value();
}

}  // namespace c2pa::embedded_xmp
