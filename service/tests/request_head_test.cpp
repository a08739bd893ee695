#include "request_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pryv_helper::request_head {
namespace {

// Heads as they may arrive, a piece at a time: a fault shows as soon as its line has ended,
// whatever the pieces, and nothing after the head is looked at.
TEST(RequestHead, LooksAtEachPieceAsItArrives) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    Verdict verdict;  // after the last piece
    std::string_view reason = {};
  };
  const Case kCases[] = {
      {"a whole head", {"GET / HTTP/1.1\r\nHost: a\r\n\r\n"}, Verdict::Complete},
      {"split between CR and LF", {"GET / HTTP/1.0\r", "\nHost: a\r\n\r", "\n"}, Verdict::Complete},
      {"a body after the head",
       {"PUT / HTTP/1.1\r\nContent-Length: 3\r\n\r\na\nb"},
       Verdict::Complete},
      {"a request line, then silence", {"GET / HTTP/1.1\r\n"}, Verdict::NeedMore},
      {"an HTTP/0.9 line in two pieces", {"GET /", "\r\n"}, Verdict::Malformed, kNotHttp1},
      {"no target", {"GET HTTP/1.1\r\n"}, Verdict::Malformed, kNotHttp1},
      {"a blank line first", {"\r\nGET / HTTP/1.1\r\n\r\n"}, Verdict::Malformed, kNotHttp1},
      {"a bare LF on the request line", {"GET / HTTP/1.1", "\n"}, Verdict::Malformed, kBareLf},
      {"a bare LF in a field", {"GET / HTTP/1.1\r\nHost: a\n"}, Verdict::Malformed, kBareLf},
      {"a bare LF ending the head",
       {"GET / HTTP/1.1\r\nHost: a\r\n", "\n"},
       Verdict::Malformed,
       kBareLf},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Scanner scanner;
    std::string received;
    Look look;
    for (const auto& piece : c.pieces) {
      received += piece;
      look = scanner.look(received);
    }
    EXPECT_EQ(look.verdict, c.verdict);
    EXPECT_EQ(look.reason, c.reason);
  }
}

}  // namespace
}  // namespace pryv_helper::request_head
