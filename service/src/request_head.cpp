/*
 * Judges a request head at each LF while it is still arriving. The scanner keeps its position and
 * line count between calls, so the bytes already passed must stay the same at the front.
 */
#include "request_head.hpp"

#include <algorithm>

namespace pryv_helper::request_head {

namespace {

// The form "method SP target SP HTTP/1.x"; which characters each part may hold is the parser's
// to check once the head has ended.
bool http1_request_line(std::string_view line) {
  if (!line.ends_with(" HTTP/1.1") && !line.ends_with(" HTTP/1.0")) return false;
  // Both accepted endings have the same length, so one removal fits either.
  line.remove_suffix(std::string_view(" HTTP/1.1").size());
  const std::size_t space = line.find(' ');
  // "GET / HTTP/1.1" leaves "GET /": the blank at 3 has text on both sides.
  return space != 0 && space != std::string_view::npos && space + 1 < line.size();
}

}  // namespace

bool holds_bare_lf(std::string_view bytes) {
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    if (at == 0 || bytes[at - 1] != '\r') return true;
  }
  return false;
}

Look Scanner::look(std::string_view received) {
  const std::size_t end = std::min(received.size(), kLimit);
  for (; scanned_ < end; ++scanned_) {
    if (received[scanned_] != '\n') continue;
    if (scanned_ == 0 || received[scanned_ - 1] != '\r') return {Verdict::Malformed, kBareLf};
    ++lines_;
    if (lines_ == 1) {
      if (!http1_request_line(received.substr(0, scanned_ - 1))) {
        return {Verdict::Malformed, kNotHttp1};
      }
    } else if (received[scanned_ - 2] == '\n') {
      // Only a CR stands between this LF and the last one, so the line is blank.
      ++scanned_;
      return {Verdict::Complete, {}};
    } else if (lines_ - 1 > kMaxFields) {
      // The request line is not counted: 100 header lines pass, the 101st does not.
      return {Verdict::FieldsTooLarge, {}};
    }
  }
  if (received.size() < kLimit) return {Verdict::NeedMore, {}};
  return {lines_ == 0 ? Verdict::RequestLineLong : Verdict::FieldsTooLarge, {}};
}

}  // namespace pryv_helper::request_head
