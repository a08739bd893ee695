// The bytes of a request head as they arrive, looked at before the HTTP parser takes them. The
// parser waits for the blank line that ends a head before it looks again, so a client that ends
// its lines with a bare LF, or an HTTP/0.9 client that sends one line and waits, would be left
// without an answer until the request time-out; here they are refused as soon as the line shows.
#pragma once

#include <cstddef>
#include <string_view>

namespace pryv_helper::request_head {

// The most bytes a head may take, its last blank line included.
inline constexpr std::size_t kLimit = 8192;
// The most header lines a head may hold.
inline constexpr std::size_t kMaxFields = 100;

enum class Verdict {
  NeedMore,         // no fault so far; the head has not ended
  Complete,         // the head has ended within the limits
  Malformed,        // a line end or the request line is not HTTP/1
  RequestLineLong,  // the request line has not ended within the limit
  FieldsTooLarge,   // the head has not ended within the limit, or holds too many lines
};

inline constexpr std::string_view kBareLf = "a line ends in a bare LF";
inline constexpr std::string_view kNotHttp1 = "not an HTTP/1.1 request line";

// Whether a line of `bytes` ends in a LF with no CR before it.
bool holds_bare_lf(std::string_view bytes);

struct Look {
  Verdict verdict = Verdict::NeedMore;
  std::string_view reason;  // for Malformed
};

class Scanner {
 public:
  // `received` is every byte of the connection so far, those looked at before included.
  Look look(std::string_view received);

 private:
  std::size_t scanned_ = 0;
  std::size_t lines_ = 0;
};

}  // namespace pryv_helper::request_head
