/*
 * Checks the JSON form of schema.org objects, both as the text of a CreativeWork assertion and as
 * a plain JSON value. The text has to be exact: context first, then type, then the remaining
 * entries in key order. The last test also covers insert, which stores a list of objects under one
 * key, and the reading of that list.
 */
#include <gtest/gtest.h>

#include "c2pa/assertions/schema_org.hpp"
#include "c2pa/json_value.hpp"

namespace c2pa {
namespace {

using Json = nlohmann::json;

SchemaDotOrg person(std::string name) {
  SchemaDotOrg author;
  author.type = "Person";
  author.other["name"] = std::move(name);
  return author;
}

TEST(CreativeWork, JsonTextAndAssertion) {
  struct Case {
    const char* name;
    SchemaDotOrg work;
    std::string text;
  };
  SchemaDotOrg bare;
  bare.type = "CreativeWork";
  SchemaDotOrg full = bare;
  full.context = "https://schema.org";
  full.other["b"] = 1.5;
  // The nested keys are given out of order and must come out sorted. The string shows that a quote
  // is escaped while a slash and a non-ASCII letter are written as they are.
  full.other["a"] = Json::parse(R"({"y":null,"x":"q\"/é"})");
  SchemaDotOrg object_context = bare;
  // The context is a JSON value, so an object has to pass through as well as a plain URL string.
  object_context.context = Json::parse(R"({"@vocab":"https://schema.org/"})");
  const Case cases[] = {
      {"type only", bare, R"({"@type":"CreativeWork"})"},
      {"context first, then type, then the rest", full,
       R"({"@context":"https://schema.org","@type":"CreativeWork","a":{"x":"q\"/é","y":null},"b":1.5})"},
      {"a context object", object_context,
       R"({"@context":{"@vocab":"https://schema.org/"},"@type":"CreativeWork"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto assertion = CreativeWork{c.work}.to_assertion();
    ASSERT_TRUE(assertion.has_value());
    EXPECT_EQ(std::get<JsonData>(assertion->data()).text, c.text);
    EXPECT_EQ(assertion->label(), "stds.schema-org.CreativeWork");
    EXPECT_EQ(assertion->version(), 1u);
    EXPECT_EQ(assertion->content_type(), "application/json");
    // The text reads back as the same object.
    EXPECT_EQ(SchemaDotOrg::from_json_value(Json::parse(c.text)), c.work);
  }
  EXPECT_EQ(std::get<JsonData>(CreativeWork{bare}.to_assertion()->data()).text.size(), 24u);
}

TEST(SchemaDotOrg, JsonValueAndInsert) {
  SchemaDotOrg work;
  work.type = "CreativeWork";
  work.context = "https://schema.org";
  work.other["zeta"] = 1;
  work.other["author"] = "replaced";
  EXPECT_EQ(
      work.serialize().dump(),
      R"({"@context":"https://schema.org","@type":"CreativeWork","author":"replaced","zeta":1})");

  // insert consumes `work` and returns the new object. The key already holds "replaced", so the
  // list takes its place and the entry count stays at two, author and zeta.
  auto with_authors = std::move(work).insert("author", {person("A"), person("B")});
  ASSERT_TRUE(with_authors.has_value());
  EXPECT_EQ(with_authors->other.at("author"),
            Json::parse(R"([{"@type":"Person","name":"A"},{"@type":"Person","name":"B"}])"));
  EXPECT_EQ(with_authors->other.size(), 2u);
  // What the claim builder reads back from the "author" entry.
  auto authors = json::list_from_value<SchemaDotOrg>(with_authors->other.at("author"));
  ASSERT_TRUE(authors.has_value());
  EXPECT_EQ(*authors, (std::vector<SchemaDotOrg>{person("A"), person("B")}));
}

}  // namespace
}  // namespace c2pa
