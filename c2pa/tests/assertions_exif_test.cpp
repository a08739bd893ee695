/*
 * Compares the exact JSON text of Exif metadata and reads it back into an equal record. The
 * context key comes first when it is set, followed by the free-form properties.
 */
#include <gtest/gtest.h>

#include "c2pa/assertions/exif.hpp"

namespace c2pa {
namespace {

TEST(Exif, JsonTextAndAssertion) {
  struct Case {
    const char* name;
    Exif exif;
    std::string text;
  };
  Exif context_only;
  context_only.context = "http://ns.example/exif/";
  Exif properties = context_only;
  properties.other["exif:GPSLatitude"] = "39,21.102N";
  // Added after the latitude but expected before it: the properties are written in name order, not
  // insertion order.
  properties.other["exif:FNumber"] = 4;
  Exif no_context;
  no_context.other["exif:FNumber"] = 4;
  const Case cases[] = {
      {"empty", {}, "{}"},
      {"context only", context_only, R"({"@context":"http://ns.example/exif/"})"},
      {"context, then the properties", properties,
       R"({"@context":"http://ns.example/exif/","exif:FNumber":4,"exif:GPSLatitude":"39,21.102N"})"},
      {"no comma before the first property", no_context, R"({"exif:FNumber":4})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Assertion assertion = c.exif.to_assertion();
    EXPECT_EQ(std::get<JsonData>(assertion.data()).text, c.text);
    EXPECT_EQ(assertion.label(), "stds.exif");
    EXPECT_EQ(assertion.version(), std::nullopt);
    EXPECT_EQ(assertion.content_type(), "application/json");
    // Parsing the expected text, not the produced one, checks reading independently of writing.
    EXPECT_EQ(Exif::from_json_value(nlohmann::json::parse(c.text)), c.exif);
  }
}

}  // namespace
}  // namespace c2pa
