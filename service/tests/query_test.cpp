/*
 * Checks the parsing of two kinds of query string, the shape of fresh asset names, and an embed
 * response's JSON and log forms. Both parsers return a query or an error text, so each table row
 * pairs an input with the exact message expected, an empty one meaning acceptance. The tests share
 * no state of their own.
 */
#include "query.hpp"

#include <gtest/gtest.h>

#include "working_asset.hpp"
#include "working_store_embed.hpp"

namespace pryv_helper {
namespace {

TEST(Query, WorkingAssetQueries) {
  struct Case {
    std::string_view query;
    std::string_view error;  // empty: accepted
  };
  // Unknown names are skipped, even with bad bytes, as in `foo%FF`. `%EF%BF%BD` passes because it
  // is valid UTF-8 for U+FFFD, the character a lenient decoder would also put in place of `%FF`.
  // `%C0%AF` is an overlong slash and `%ED%A0%80` a surrogate, so neither is valid.
  const Case cases[] = {
      {"path=a", ""},
      {"path=a&foo=1", ""},
      {"foo&path=a&", ""},
      {"path=a&thumbnails=true", ""},
      {"path=a&thumbnails=false&output_path=o", ""},
      {"", "missing field `path`"},
      {"thumbnails=true", "missing field `path`"},
      {"path=a&path=b", "duplicate field `path`"},
      {"path=a&thumbnails=TRUE", "provided string was not `true` or `false`"},
      {"path=a&thumbnails=1", "provided string was not `true` or `false`"},
      {"Path=a", "missing field `path`"},
      {"path=g.jpg%00.png", "a NUL byte in field `path`"},
      {"path=%00", "a NUL byte in field `path`"},
      {"path=a&output_path=out%00put", "a NUL byte in field `output_path`"},
      // Each would have been read as another name, that of a file that may stand beside it.
      {"path=a%FF.jpg", "bytes that are not UTF-8 in field `path`"},
      {"path=a%EF%BF%BD.jpg", ""},
      {"path=a%C3.jpg", "bytes that are not UTF-8 in field `path`"},
      {"path=a%C0%AF.jpg", "bytes that are not UTF-8 in field `path`"},
      {"path=a%ED%A0%80.jpg", "bytes that are not UTF-8 in field `path`"},
      {"path=a&output_path=out%FE", "bytes that are not UTF-8 in field `output_path`"},
      {"path=a&foo%FF=1&thumbnails=false", ""},
  };
  for (const auto& c : cases) {
    auto q = working_asset::read_query(c.query);
    if (c.error.empty()) {
      // The message is built only when the check fails, so error() is not called on a parsed
      // query.
      EXPECT_TRUE(q.has_value()) << c.query << ": " << q.error();
    } else {
      ASSERT_FALSE(q.has_value()) << c.query;
      EXPECT_EQ(q.error(), c.error) << c.query;
    }
  }
}

TEST(Query, DecodesFormEncoding) {
  auto q = working_asset::read_query(
      "path=C%3A%2Fmy+file%20%C3%A9.jpg&thumbnails=false&output_path=%F0%9F%93%B7");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->path, "C:/my file \xC3\xA9.jpg");
  EXPECT_EQ(q->thumbnails, false);
  EXPECT_EQ(q->output_path, "\xF0\x9F\x93\xB7");
}

TEST(Query, EmbedDestinationsBecomeFlags) {
  struct Case {
    std::string_view query;
    std::string_view error;
    // `both` is 0x01 | 0x80 = 0x81, and leaving out `dest` gives the same flags as `file`. Not
    // read in rows that expect an error.
    std::uint8_t flags;
  };
  // Unlike in `path`, a bad byte in `dest` gets no UTF-8 error: it appears as U+FFFD in the
  // unknown variant message.
  const Case cases[] = {
      {"path=a", "", 0x01},
      {"path=a&dest=file", "", 0x01},
      {"path=a&dest=cloud", "", 0x80},
      {"path=a&dest=both", "", 0x81},
      {"path=a&dest=File", "unknown variant `File`, expected one of `file`, `cloud`, `both`", 0},
      {"dest=file", "missing field `path`", 0},
      {"path=a&dest=file&dest=both", "duplicate field `dest`", 0},
      {"path=a.jpg%00.png&dest=file", "a NUL byte in field `path`", 0},
      {"path=a%FF.jpg&dest=file", "bytes that are not UTF-8 in field `path`", 0},
      {"path=a&dest=file%FF",
       "unknown variant `file\xEF\xBF\xBD`, expected one of `file`, `cloud`, `both`", 0},
  };
  for (const auto& c : cases) {
    auto q = working_store_embed::read_query(c.query);
    if (c.error.empty()) {
      ASSERT_TRUE(q.has_value()) << c.query;
      EXPECT_EQ(working_store_embed::embed_flags(q->dest), c.flags) << c.query;
    } else {
      ASSERT_FALSE(q.has_value()) << c.query;
      EXPECT_EQ(q.error(), c.error);
    }
  }
}

TEST(FreshName, TwentyTwoUrlSafeCharactersThenTheExtension) {
  auto a = working_asset::fresh_name("jpg");
  auto b = working_asset::fresh_name("jpg");
  EXPECT_NE(a, b);
  // 22 characters and the 4 of `.jpg`. Stopping here on a mismatch keeps substr(22) from throwing
  // on a shorter name.
  ASSERT_EQ(a.size(), 26u);
  EXPECT_EQ(a.substr(22), ".jpg");
  // The cast matters because isalnum is undefined for negative char values other than EOF.
  for (char c : a.substr(0, 22)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << a;
}

TEST(EmbedResponse, JsonAndLogForms) {
  working_store_embed::EmbedResponse r{"D:/work/a.jpg", std::nullopt, std::nullopt};
  EXPECT_EQ(r.to_json(), R"({"asset":"D:/work/a.jpg"})");
  EXPECT_EQ(r.log_form(), R"(EmbedResponse { asset: Some("D:/work/a.jpg"), manifest: None, url: None })");
  // The quote must come out escaped in both forms. An empty field is left out of the JSON but
  // logged as None.
  r.url = "https://m/x\"y";
  EXPECT_EQ(r.to_json(), R"({"asset":"D:/work/a.jpg","url":"https://m/x\"y"})");
  EXPECT_EQ(r.log_form(), R"(EmbedResponse { asset: Some("D:/work/a.jpg"), manifest: None, url: Some("https://m/x\"y") })");
  EXPECT_EQ(working_store_embed::EmbedResponse{}.to_json(), "{}");
}

}  // namespace
}  // namespace pryv_helper
