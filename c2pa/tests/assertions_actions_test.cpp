/*
 * Checks the CBOR bytes that action records produce, and how one action stores an ingredient link
 * among its parameters. The expected encodings are spelled out by hand in hex, so a change in key
 * order, omitted keys or number width shows up as a byte difference. The assertion test then ties
 * the wrapper to the same writer by comparing its payload with the directly written record.
 */
#include <gtest/gtest.h>

#include "c2pa/assertions/actions.hpp"
#include "cbor_golden.hpp"

namespace c2pa {
namespace {

using testing::GoldenCase;
using testing::text_item;

const std::string kActionsKey = "67 616374696F6E73";  // "actions"
const std::string kActionKey = "66 616374696F6E";     // "action"

TEST(Actions, WritesTheFieldsInTheirOrder) {
  Action every{"c2pa.edited",
               "w",
               "s",
               "c",
               "i",
               JsonMap{{"n", 1.5}, {"i", 7}},
               std::vector<Actor>{{"a", std::nullopt}},
               "d"};
  // Absent optional fields leave no key behind: the first case is a map of one entry (A1), while
  // the full action has eight (A8). Parameters come out sorted by name, so "i" precedes "n"
  // although it was inserted second.
  const GoldenCase<Action> actions[] = {
      {"action alone", {.action = "x"}, "A1" + kActionKey + text_item("x")},
      {"all eight fields", every,
       "A8" + kActionKey + text_item("c2pa.edited") + text_item("when") + text_item("w") +
           text_item("softwareAgent") + text_item("s") + text_item("changed") + text_item("c") +
           text_item("instanceId") + text_item("i") + text_item("parameters") +
           // 1.5 fits a half-precision float; 7 stays an integer.
           "A2" + text_item("i") + "07" + text_item("n") + "F9 3E00" + text_item("actors") +
           "81 A1" + text_item("identifier") + text_item("a") + text_item("digitalSourceType") +
           text_item("d")},
  };
  for (const auto& c : actions) testing::expect_written(c);

  // An empty action list is still written, as the empty array 80, whereas absent metadata has no
  // key.
  const GoldenCase<Actions> lists[] = {
      {"one action",
       {{{.action = "x"}}, std::nullopt},
       "A1" + kActionsKey + "81 A1" + kActionKey + "61 78"},
      {"no actions", {}, "A1" + kActionsKey + "80"},
      {"metadata is an indefinite map",
       {{}, Metadata{}},
       "A2" + kActionsKey + "80" + text_item("metadata") + "BF FF"},
  };
  for (const auto& c : lists) testing::expect_written(c);
}

TEST(Actions, ToAssertion) {
  Actions actions{{{.action = "c2pa.opened"}}, std::nullopt};
  auto assertion = actions.to_assertion();
  ASSERT_TRUE(assertion.has_value());
  EXPECT_EQ(assertion->label(), "c2pa.actions");
  EXPECT_EQ(assertion->version(), std::nullopt);
  EXPECT_EQ(assertion->content_type(), "application/cbor");
  EXPECT_EQ(std::get<CborData>(assertion->data()).bytes, testing::written(actions));
}

TEST(Action, IngredientParameter) {
  const HashedUri first{"self#jumbf=c2pa.assertions/c2pa.ingredient", "sha256", {1, 2}};
  const HashedUri second{"self#jumbf=c2pa.assertions/c2pa.ingredient__1", std::nullopt, {3}};
  Action action{.action = "c2pa.placed", .instance_id = "xmp:iid:1"};
  EXPECT_EQ(action.get_parameter("ingredient"), std::nullopt);

  // set_parameter consumes the action and hands it back inside a result, so later steps must
  // continue from the returned value.
  auto linked = std::move(action).set_parameter("ingredient", first);
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->get_parameter("ingredient"),
            nlohmann::json::parse(R"({"url":"self#jumbf=c2pa.assertions/c2pa.ingredient",)"
                                  R"("alg":"sha256","hash":[1,2]})"));
  EXPECT_EQ(linked->get_parameter("Ingredient"), std::nullopt);  // names compare exactly

  auto relinked = std::move(*linked).set_parameter("ingredient", second);
  ASSERT_TRUE(relinked.has_value());
  // Setting the same name again replaces the value instead of adding a second entry, and the other
  // fields survive both moves.
  ASSERT_EQ(relinked->parameters->size(), 1u);
  EXPECT_EQ(relinked->get_parameter("ingredient"), second.to_json_value());
  EXPECT_EQ(relinked->instance_id, "xmp:iid:1");
}

}  // namespace
}  // namespace c2pa
