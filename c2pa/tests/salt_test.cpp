#include "c2pa/utils/salt.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace c2pa::utils {
namespace {

TEST(MakeSalt, LengthsAndFailure) {
  struct Case {
    std::size_t length;
    bool ok;
  };
  const Case cases[] = {
      {kSaltLength, true}, {0, true}, {1000, true}, {static_cast<std::size_t>(INT_MAX) + 1, false}};
  for (const auto& c : cases) {
    auto salt = make_salt(c.length);
    ASSERT_EQ(salt.has_value(), c.ok) << c.length;
    if (c.ok) {
      EXPECT_EQ(salt->size(), c.length);
    } else {
      // Reported, so that a claim is never built with an assertion quietly left unsalted.
      EXPECT_EQ(salt.error().kind(), Error::Kind::OpenSslError);
    }
  }
  EXPECT_NE(*make_salt(kSaltLength), *make_salt(kSaltLength));
}

}  // namespace
}  // namespace c2pa::utils
