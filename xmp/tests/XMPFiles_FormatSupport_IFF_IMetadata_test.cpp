// The value store: what a set does to the change marks, refused and normalised values, empty
// values that remove themselves, typed access under the wrong id, and arrays.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/IFF/IMetadata.hpp"
#include "xmp_test_support.hpp"

namespace {

using namespace IFF_RIFF;
using xmp_test::Outcome;

// Texts of id 1 are refused when they start with '!', those of id 2 are cut to three bytes; empty
// texts count as empty.
class TestStore : public IMetadata {
 public:
  bool isNullValue(XMP_Uns32 /*id*/, const ValueObject& value) const override {
    const auto* text = dynamic_cast<const TValueObject<std::string>*>(&value);
    return text != nullptr && text->mValue.empty();
  }
  bool acceptValue(XMP_Uns32 id, const ValueObject& value) override {
    const auto* text = dynamic_cast<const TValueObject<std::string>*>(&value);
    return !(id == 1 && text != nullptr && text->mValue.starts_with("!"));
  }
  void normalizeValue(XMP_Uns32 id, ValueObject& value) override {
    auto* text = dynamic_cast<TValueObject<std::string>*>(&value);
    if (id == 2 && text != nullptr && text->mValue.size() > 3) text->mValue.resize(3);
  }
  void clear() { clearChangedFlags(); }
};

TEST(IMetadataTest, SettingValuesMarksTheStoreAndTheValue) {
  TestStore store;
  EXPECT_FALSE(store.anyValueChanged());
  store.setStringValue(0, "abc");
  EXPECT_TRUE(store.anyValueChanged());   // a new value changes the store
  EXPECT_FALSE(store.isValueChanged(0));  // but is not itself a changed value
  store.clear();
  store.setStringValue(0, "abc");
  EXPECT_FALSE(store.anyValueChanged());  // the same text again is no change
  store.setStringValue(0, "abd");
  EXPECT_TRUE(store.isValueChanged(0));
  store.setStringValue(0, "abd");
  EXPECT_FALSE(store.isValueChanged(0));  // setting what it holds lowers the mark

  store.setStringValue(1, "!no");
  EXPECT_FALSE(store.containsValue(1));  // refused while absent
  store.setStringValue(1, "yes");
  store.setStringValue(1, "!no");
  EXPECT_EQ(store.getStringValue(1), "yes");  // refused while present
  store.setStringValue(2, "abcdef");
  EXPECT_EQ(store.getStringValue(2), "abc");
  store.clear();
  store.setStringValue(2, "abcxyz");
  EXPECT_FALSE(store.anyValueChanged());  // normalised before it is compared

  store.setStringValue(0, "");
  EXPECT_FALSE(store.containsValue(0));  // an empty value removes itself
  EXPECT_TRUE(store.anyValueChanged());
}

TEST(IMetadataTest, TypedAccessNeedsTheIdAndItsType) {
  TestStore store;
  store.setUns64Value(5, 42);
  store.setBoolValue(6, true);
  const XMP_Uns8 bytes[] = {1, 2, 3};
  store.setArray(7, bytes, 3);
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case kCases[] = {
      {"a text where a number is", [&] { store.setStringValue(5, "x"); }},
      {"a text read from a number", [&] { store.getStringValue(5); }},
      {"an absent id", [&] { store.getStringValue(9); }},
      {"a number read from a bool", [&] { store.getUns64Value(6); }},
      {"a value where an array is", [&] { store.setUns64Value(7, 1); }},
      {"an array of another type", [&] { store.getArray<XMP_Uns32>(7); }},
  };
  for (const Case& c : kCases) EXPECT_EQ(Outcome(c.call), "9 Invalid identifier") << c.name;
  EXPECT_EQ(store.getUns64Value(5), 42u);
  EXPECT_EQ(store.getArray<XMP_Uns8>(7).size(), 3u);

  store.clear();
  store.setArray(7, bytes, 3);
  EXPECT_FALSE(store.anyValueChanged());  // the same bytes
  store.setArray(7, bytes, 2);
  EXPECT_TRUE(store.isValueChanged(7));

  std::vector<XMP_Uns32> order;
  for (const auto& [id, value] : store.values()) order.push_back(id);
  EXPECT_EQ(order, (std::vector<XMP_Uns32>{5, 6, 7}));
}

TEST(IMetadataTest, RemovingValuesMarksTheStoreOnlyWhenSomethingWent) {
  TestStore store;
  store.removeAllValues();
  EXPECT_FALSE(store.anyValueChanged());
  store.setStringValue(1, "a");
  store.clear();
  store.removeValue(3);
  EXPECT_FALSE(store.anyValueChanged());
  store.removeValue(1);
  EXPECT_TRUE(store.anyValueChanged() && store.hasNoValues());
  store.removeAllValues();  // nothing left to remove
  EXPECT_FALSE(store.anyValueChanged());
  store.setStringValue(1, "a");
  store.clear();
  store.removeAllValues();
  EXPECT_TRUE(store.anyValueChanged());

  EXPECT_EQ(Outcome([&] { store.parseChunkBytes(nullptr, 0); }), "8 Method not implemented");
  EXPECT_EQ(Outcome([&] { store.buildChunkBytes(); }), "8 Method not implemented");
}

}  // namespace
