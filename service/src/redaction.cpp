#include "redaction.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "c2pa/utf8.hpp"
#include "quelt_c2pa/auth_token.hpp"
#include "query.hpp"

namespace pryv_helper::redaction {

namespace {

// The secrets of every Held alive, and all of them together as `redact` reads them: a line is
// matched against a snapshot, so that holding and letting go never wait for a long text.
struct Registry {
  std::mutex lock;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::vector<std::string>> held;
  std::shared_ptr<const std::vector<std::string>> all =
      std::make_shared<const std::vector<std::string>>();

  void publish() {
    auto secrets = std::make_shared<std::vector<std::string>>();
    for (const auto& [id, each] : held) secrets->insert(secrets->end(), each.begin(), each.end());
    all = std::move(secrets);
  }
};

Registry& registry() {
  static Registry instance;
  return instance;
}

void release(std::uint64_t id) {
  if (id == 0) return;
  auto& r = registry();
  const std::lock_guard guard(r.lock);
  r.held.erase(id);
  r.publish();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A text as one decoding of the original reads it: its bytes and, for each, the bytes of the
// original that wrote it, [from, to). The original itself has no table: each byte is its own.
// Offsets of 32 bits: the texts are a line or an answer, and a reading costs 8 bytes a byte.
struct View {
  std::string bytes;
  std::vector<std::uint32_t> from;
  std::vector<std::uint32_t> to;

  std::size_t begin_of(std::size_t i) const { return from.empty() ? i : from[i]; }
  std::size_t end_of(std::size_t i) const { return to.empty() ? i + 1 : to[i]; }
};

// The four hexadecimal digits of "\uXXXX" at `at`, or none.
std::optional<char32_t> unicode_escape(std::string_view bytes, std::size_t at) {
  if (at + 6 > bytes.size() || bytes[at] != '\\' || bytes[at + 1] != 'u') return std::nullopt;
  char32_t code = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_digit(bytes[i]);
    if (digit < 0) return std::nullopt;
    code = code * 16 + static_cast<char32_t>(digit);
  }
  return code;
}

// The code point of the JSON escape at `at` (a pair of surrogates as one) and the index of its
// last byte; none for a lone surrogate, which stands for no character.
std::optional<std::pair<char32_t, std::size_t>> json_unicode(std::string_view bytes,
                                                             std::size_t at) {
  const auto code = unicode_escape(bytes, at);
  if (!code || (*code >= 0xDC00 && *code <= 0xDFFF)) return std::nullopt;
  if (*code < 0xD800 || *code > 0xDBFF) return std::pair{*code, at + 5};
  const auto low = unicode_escape(bytes, at + 6);
  if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
  return std::pair{0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00), at + 11};
}

char json_simple_escape(char c) {
  switch (c) {
    case '"':
    case '\\':
    case '/':
      return c;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// The three ways a text is read one escaping further. Each is one road of its own: read together,
// one would take a secret's own characters for the other's escapes ("\\/" in a secret whose "%"
// alone was escaped).
enum class Reading : std::uint8_t {
  Percent,  // "%XX" is a byte
  Form,     // the same, and "+" is a blank
  Json,     // the escapes of a JSON string
};

// `view` with the escapes of `reading` read, each once; none when it holds none.
std::optional<View> decoded(const View& view, Reading reading) {
  const std::string_view bytes = view.bytes;
  View out;
  out.bytes.reserve(bytes.size());
  out.from.reserve(bytes.size());
  out.to.reserve(bytes.size());
  bool changed = false;
  std::size_t i = 0;
  // Appends what the bytes i..last of `view` write, and moves past them.
  auto take = [&](std::string_view written, std::size_t last) {
    for (const char c : written) {
      out.bytes += c;
      out.from.push_back(static_cast<std::uint32_t>(view.begin_of(i)));
      out.to.push_back(static_cast<std::uint32_t>(view.end_of(last)));
    }
    changed = changed || last != i || written != bytes.substr(i, 1);
    i = last + 1;
  };
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (reading == Reading::Json) {
      if (c == '\\' && i + 1 < bytes.size() && json_simple_escape(bytes[i + 1]) != 0) {
        const char byte = json_simple_escape(bytes[i + 1]);
        take(std::string_view(&byte, 1), i + 1);
      } else if (const auto unicode = c == '\\' ? json_unicode(bytes, i) : std::nullopt) {
        std::string character;
        c2pa::utf8::append(character, unicode->first);
        take(character, unicode->second);
      } else {
        take(bytes.substr(i, 1), i);
      }
    } else if (c == '%' && i + 2 < bytes.size() && hex_digit(bytes[i + 1]) >= 0 &&
               hex_digit(bytes[i + 2]) >= 0) {
      const char byte = static_cast<char>(hex_digit(bytes[i + 1]) * 16 + hex_digit(bytes[i + 2]));
      take(std::string_view(&byte, 1), i + 2);
    } else if (c == '+' && reading == Reading::Form) {
      take(" ", i);
    } else {
      take(bytes.substr(i, 1), i);
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

// Whether `view` holds anything that `reading` would read.
bool worth_reading(const View& view, Reading reading, bool blanks) {
  switch (reading) {
    case Reading::Percent:
      return view.bytes.find('%') != std::string::npos;
    case Reading::Form:
      return blanks && view.bytes.find('+') != std::string::npos;
    case Reading::Json:
      return view.bytes.find('\\') != std::string::npos;
  }
  return false;
}

}  // namespace

Held::Held(std::vector<std::string> secrets) {
  std::erase_if(secrets, [](const std::string& secret) { return secret.empty(); });
  if (secrets.empty()) return;
  auto& r = registry();
  const std::lock_guard guard(r.lock);
  id_ = r.next_id++;
  r.held.emplace(id_, std::move(secrets));
  r.publish();
}

Held::~Held() { release(id_); }

Held::Held(Held&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

Held& Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    release(id_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Held hold_authorization(std::string_view value) {
  const auto token = quelt_c2pa::remote_signer::forwarded_token(value);
  if (!token) return Held();
  return Held({std::string(*token)});
}

Held hold_client_id(std::string_view id) { return Held({std::string(id), query::form_decode(id)}); }

std::string redact(std::string_view text) {
  std::shared_ptr<const std::vector<std::string>> secrets;
  {
    auto& r = registry();
    const std::lock_guard guard(r.lock);
    secrets = r.all;
  }
  return redact(text, *secrets);
}

std::string redact(std::string_view text, std::span<const std::string> secrets) {
  std::vector<std::string_view> wanted;
  for (const auto& secret : secrets) {
    if (!secret.empty()) wanted.push_back(secret);
  }
  if (wanted.empty() || text.empty()) return std::string(text);
  // "+" stands for a blank only in form-encoded text; read so everywhere, it would hide a "+"
  // that a secret holds as it is. It is read both ways, when a secret has a blank at all.
  const bool blanks = std::ranges::any_of(
      wanted, [](std::string_view secret) { return secret.find(' ') != std::string_view::npos; });
  // Past what the offsets hold only the text as it is is matched; no line or answer comes near.
  const int depth_limit = text.size() < std::numeric_limits<std::uint32_t>::max() ? kDepth : 0;

  std::vector<std::pair<std::size_t, std::size_t>> found;  // ranges of `text`
  // A reading that comes out the same by two roads is searched once, from where it came out
  // soonest, with the most readings still ahead of it.
  std::unordered_map<std::size_t, int> seen{{std::hash<std::string_view>{}(text), 0}};
  // Depth first, so that only the readings on one road are held at once.
  std::function<void(const View&, int)> search = [&](const View& view, int depth) {
    for (const std::string_view secret : wanted) {
      for (std::size_t at = view.bytes.find(secret); at != std::string::npos;
           at = view.bytes.find(secret, at + 1)) {
        found.emplace_back(view.begin_of(at), view.end_of(at + secret.size() - 1));
      }
    }
    if (depth == depth_limit) return;
    for (const Reading reading : {Reading::Percent, Reading::Form, Reading::Json}) {
      if (!worth_reading(view, reading, blanks)) continue;
      const auto read = decoded(view, reading);
      if (!read) continue;
      const auto [it, first] =
          seen.try_emplace(std::hash<std::string_view>{}(read->bytes), depth + 1);
      if (!first && it->second <= depth + 1) continue;
      it->second = depth + 1;
      search(*read, depth + 1);
    }
  };
  search(View{std::string(text), {}, {}}, 0);
  if (found.empty()) return std::string(text);

  std::ranges::sort(found);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < found.size();) {
    auto [begin, end] = found[i];
    for (++i; i < found.size() && found[i].first < end; ++i) end = std::max(end, found[i].second);
    out.append(text.substr(at, begin - at));
    out += kRedacted;
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace pryv_helper::redaction
