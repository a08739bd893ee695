// The table engines that map native values to XMP and back: the XMP forms, the native types and
// their conversions, keeping and removing properties, the export policies and refused texts.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/IFF/IReconcile.hpp"
#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "xmp_files_support.hpp"
#include "xmp_test_support.hpp"

namespace {

using namespace IFF_RIFF;
using namespace xmp_test;

class Store : public IMetadata {
 public:
  // The cast gives null for a value of another type, so a number or Boolean does not count as
  // empty, not even 0 or false. The test is on the size: a text of four zero bytes is not empty
  // here.
  bool isNullValue(XMP_Uns32 /*id*/, const ValueObject& value) const override {
    const auto* text = dynamic_cast<const TValueObject<std::string>*>(&value);
    return text != nullptr && text->mValue.empty();
  }
};

// The ids run in the order of the rows in kRows, so an id is also the index of its row. The names
// do not follow the properties: kLevel maps to trackNumber, kTrack to discNumber and kName to
// duration.
enum { kTitle, kArtist, kKeyword, kComment, kCount, kFlag, kLevel, kTrack, kName };

// Tests take parts of this table by position: the first two rows are title and artist, and row 2
// alone is subject. Moving or inserting a row changes what they exercise.
const PropertyMapRow kRows[] = {
    {kXMP_NS_DC, "title", kTitle, kNativeType_StrUTF8, kXMPForm_Localized, false, true,
     kExport_Always},
    {kXMP_NS_DM, "artist", kArtist, kNativeType_StrASCII, kXMPForm_Simple, true, false,
     kExport_Always},
    {kXMP_NS_DC, "subject", kKeyword, kNativeType_Str, kXMPForm_Array, false, false,
     kExport_NoDelete},
    {kXMP_NS_DC, "creator", kComment, kNativeType_StrLocal, kXMPForm_OrderedArray, false, false,
     kExport_InjectOnly},
    {kXMP_NS_DM, "audioSampleRate", kCount, kNativeType_Uns32, kXMPForm_Simple, false, false,
     kExport_Always},
    {kXMP_NS_DM, "good", kFlag, kNativeType_Bool, kXMPForm_Simple, false, false, kExport_Always},
    {kXMP_NS_DM, "trackNumber", kLevel, kNativeType_Int32, kXMPForm_Simple, false, false,
     kExport_Always},
    {kXMP_NS_DM, "discNumber", kTrack, kNativeType_Uns16, kXMPForm_Simple, false, false,
     kExport_Never},
    {kXMP_NS_DM, "duration", kName, kNativeType_Uns64, kXMPForm_Simple, false, false,
     kExport_Always},
};

class ReconcileTableTest : public FilesTest {};

// Drops the result of ReadProperty and starts from an empty string, so the tests that care whether
// a property exists ask HasProperty instead.
std::string Read(const TXMPMeta& xmp, const char* ns, const char* name) {
  std::string value;
  xmp.ReadProperty(ns, name, &value, nullptr);
  return value;
}

TEST_F(ReconcileTableTest, NativeValuesLandInTheirXMPForms) {
  Store store;
  // The length is spelled out because a plain C string would end at the zero byte: five letters,
  // the zero and three letters of padding make 9.
  store.setStringValue(kTitle, std::string("Title\0pad", 9));
  // Valid UTF-8 going into an ASCII row, so the two bytes of the accented letter come out as one
  // question mark.
  store.setStringValue(kArtist, "caf\xC3\xA9");
  store.setStringValue(kKeyword, "one");
  store.setStringValue(kComment, "caf\xE9");  // not UTF-8: taken in the local code page
  store.setUns32Value(kCount, 48000);
  store.setBoolValue(kFlag, true);
  store.setInt32Value(kLevel, -3);
  store.setUns16Value(kTrack, 7);
  // This is 1099511627776, which needs more than 32 bits; a conversion through a 32-bit number
  // would lose it.
  store.setUns64Value(kName, 1ull << 40);
  TXMPMeta xmp;
  // With two old items present, a count of 1 after the import proves replacement; appending would
  // give 3.
  xmp.AddArrayItem(kXMP_NS_DC, "subject", kXMP_PropValueIsArrayNode, "old one");
  xmp.AddArrayItem(kXMP_NS_DC, "subject", kXMP_PropValueIsArrayNode, "old two");
  // Lets the import convert the comment, whose lone 0xE9 is not UTF-8. The flag is set outside the
  // store and the table, so it is put back right after the call to keep later tests unaffected.
  SkipLocalText = false;
  EXPECT_TRUE(IReconcile::tableNativeToXMP(xmp, store, kRows, false));
  SkipLocalText = true;

  std::string title;
  xmp.ReadLocalizedText(kXMP_NS_DC, "title", "", "x-default", nullptr, &title, nullptr);
  EXPECT_EQ(title, "Title");  // the text ends at its first zero byte
  EXPECT_EQ(Read(xmp, kXMP_NS_DM, "artist"), "caf?");
  EXPECT_EQ(xmp.ArrayItemCount(kXMP_NS_DC, "subject"), 1);  // the array is replaced
  std::string item;
  xmp.ReadArrayItem(kXMP_NS_DC, "creator", 1, &item, nullptr);
  EXPECT_EQ(item, "caf\xC3\xA9");
  EXPECT_EQ(Read(xmp, kXMP_NS_DM, "audioSampleRate"), "48000");
  EXPECT_EQ(Read(xmp, kXMP_NS_DM, "good"), "True");
  EXPECT_EQ(Read(xmp, kXMP_NS_DM, "trackNumber"), "-3");
  // The row's kExport_Never limits the way back to native only; the import still writes the
  // property.
  EXPECT_EQ(Read(xmp, kXMP_NS_DM, "discNumber"), "7");
  EXPECT_EQ(Read(xmp, kXMP_NS_DM, "duration"), "1099511627776");
}

TEST_F(ReconcileTableTest, ImportKeepsOrRemovesExistingProperties) {
  struct Case {
    const char* name;
    bool keepExisting;
    bool titleInEnglishOnly;
    std::string title;  // x-default afterwards
    // False in every case, because the store holds no artist and the import removes that property
    // even when existing values are kept.
    bool artistLeft;
    bool changed;
  };
  // The first case reports a change although its title is kept: the artist property still goes. In
  // the third case keeping is asked for too, but there is no x-default item to keep, so the native
  // title is written.
  const Case kCases[] = {
      {"kept when asked", true, false, "XMP title", false, true},
      {"overwritten otherwise", false, false, "Native", false, true},
      {"an English item alone is no x-default", true, true, "Native", false, true},
  };
  for (const Case& c : kCases) {
    Store store;
    store.setStringValue(kTitle, "Native");
    TXMPMeta xmp;
    if (c.titleInEnglishOnly) {
      xmp.WriteLocalizedText(kXMP_NS_DC, "title", "en", "en-US", "English");
      // Takes out any x-default item, so that the English one stands alone.
      xmp.RemoveLocalizedText(kXMP_NS_DC, "title", "", "x-default");
    } else {
      xmp.WriteLocalizedText(kXMP_NS_DC, "title", nullptr, "x-default", "XMP title");
    }
    xmp.WriteProperty(kXMP_NS_DM, "artist", "gone when absent natively");
    EXPECT_EQ(IReconcile::tableNativeToXMP(xmp, store, kRows, c.keepExisting), c.changed) << c.name;
    std::string title;
    std::string language;
    xmp.ReadLocalizedText(kXMP_NS_DC, "title", "", "x-default", &language, &title, nullptr);
    EXPECT_EQ(title, c.title) << c.name;
    EXPECT_EQ(xmp.HasProperty(kXMP_NS_DM, "artist"), c.artistLeft) << c.name;
  }

  // An empty native text writes nothing and removes nothing.
  Store zeros;
  // The store accepts this value because its size is 4, but the text ends at its first zero byte
  // and so is empty for the import.
  zeros.setStringValue(kKeyword, std::string(4, '\0'));
  TXMPMeta xmp;
  xmp.AddArrayItem(kXMP_NS_DC, "subject", kXMP_PropValueIsArrayNode, "kept");
  // Only the subject row is passed, so the false result speaks for that row and not for other
  // properties missing from the store.
  EXPECT_FALSE(IReconcile::tableNativeToXMP(xmp, zeros, std::span(kRows).subspan(2, 1), false));
  EXPECT_EQ(xmp.ArrayItemCount(kXMP_NS_DC, "subject"), 1);
}

TEST_F(ReconcileTableTest, ExportFollowsThePolicies) {
  Store store;
  store.setStringValue(kTitle, "old title");
  store.setStringValue(kKeyword, "old keyword");
  store.setStringValue(kComment, "old comment");
  store.setUns32Value(kCount, 44100);
  store.setUns16Value(kTrack, 9);
  // Lowers the marks left by filling the store, so the export starts from values that count as
  // unchanged.
  store.clearChangedFlags();
  TXMPMeta xmp;
  xmp.AddArrayItem(kXMP_NS_DC, "creator", kXMP_PropArrayOrdered, "new comment");
  xmp.WriteProperty(kXMP_NS_DM, "artist", "caf\xC3\xA9");
  // This and the next value do not fit their native types, an unsigned number and a Boolean. Such
  // a row is skipped without an error, and the native side stays as it was: 44100 for the count,
  // absent for the flag.
  xmp.WriteProperty(kXMP_NS_DM, "audioSampleRate", "-5");
  xmp.WriteProperty(kXMP_NS_DM, "good", "maybe");
  xmp.WriteProperty(kXMP_NS_DM, "trackNumber", "-12");
  xmp.WriteProperty(kXMP_NS_DM, "discNumber", "3");
  xmp.WriteProperty(kXMP_NS_DM, "duration", "0x10");
  std::vector<std::pair<std::string, std::string>> exported;
  EXPECT_TRUE(IReconcile::tableXMPToNative(store, xmp, kRows, &exported));
  EXPECT_FALSE(store.containsValue(kTitle));  // policy 1, absent: removed
  EXPECT_EQ(store.getStringValue(kArtist), "caf?");
  EXPECT_EQ(store.getStringValue(kKeyword), "old keyword");  // policy 2, absent: kept
  EXPECT_EQ(store.getStringValue(kComment), "old comment");  // policy 3 with a value: kept
  EXPECT_EQ(store.getUns32Value(kCount), 44100u);            // negative: skipped
  EXPECT_FALSE(store.containsValue(kFlag));                  // not a Boolean: skipped
  EXPECT_EQ(store.getInt32Value(kLevel), -12);
  EXPECT_EQ(store.getUns16Value(kTrack), 9u);  // never exported
  // The text was "0x10", so hexadecimal notation is accepted and gives 16.
  EXPECT_EQ(store.getUns64Value(kName), 16u);
  // The count matches the three values that reached the store: artist, trackNumber and duration.
  // The removed title and the skipped rows do not add to it.
  EXPECT_EQ(exported.size(), 3u);

  // An empty text is no number either (the client's conversion refuses it as a parameter).
  xmp.WriteProperty(kXMP_NS_DM, "audioSampleRate", "");
  // An empty outcome means that nothing was thrown.
  EXPECT_EQ(Outcome([&] { IReconcile::tableXMPToNative(store, xmp, kRows); }), "");
  EXPECT_EQ(store.getUns32Value(kCount), 44100u);

  // Each row has one bad field, the native type 9 in the first and the XMP form 4 in the second.
  // They are passed one at a time so that each error has a single cause.
  const PropertyMapRow kBad[] = {
      {kXMP_NS_DM, "artist", 0, 9, kXMPForm_Simple, false, false, kExport_Always},
      {kXMP_NS_DM, "artist", 0, kNativeType_Str, 4, false, false, kExport_Always},
  };
  EXPECT_EQ(Outcome([&] { IReconcile::tableXMPToNative(store, xmp, std::span(kBad, 1)); }),
            "9 Unknown native data type");
  // Id 0 is the title, which the export above removed, so the unknown form is refused even with no
  // native value to import.
  EXPECT_EQ(
      Outcome([&] { IReconcile::tableNativeToXMP(xmp, store, std::span(kBad).subspan(1), false); }),
      "9 Unknown XMP data type");
}

// An XMP value that is still what an import makes of the native value leaves the native bytes
// alone, with what the import does not carry (a terminator, padding); another value replaces them.
TEST_F(ReconcileTableTest, ExportLeavesNativeValuesTheXMPStillMirrors) {
  struct Case {
    const char* name;
    XMP_Uns32 id;
    std::string native;
    const char* ns;
    const char* property;
    std::string xmpValue;
    std::string afterwards;
  };
  const Case kCases[] = {
      {"a terminated text", kArtist, std::string("Someone\0", 8), kXMP_NS_DM, "artist", "Someone",
       std::string("Someone\0", 8)},
      {"a padded text", kTitle, std::string("Title\0pad", 9), kXMP_NS_DC, "title", "Title",
       std::string("Title\0pad", 9)},
      {"a changed text", kArtist, std::string("Someone\0", 8), kXMP_NS_DM, "artist", "Else",
       "Else"},
  };
  for (const Case& c : kCases) {
    Store store;
    store.setStringValue(c.id, c.native);
    store.clearChangedFlags();
    TXMPMeta xmp;
    // The title row has the localized form, so its value has to be written as an x-default item;
    // the artist is a simple property.
    if (std::string(c.property) == "title") {
      xmp.WriteLocalizedText(c.ns, c.property, nullptr, "x-default", c.xmpValue);
    } else {
      xmp.WriteProperty(c.ns, c.property, c.xmpValue);
    }
    std::vector<std::pair<std::string, std::string>> exported;
    // The result is true only where the native bytes are replaced, as when "Else" takes the place
    // of the terminated "Someone". The first two rows cover both properties used by the cases.
    EXPECT_EQ(IReconcile::tableXMPToNative(store, xmp, std::span(kRows, 2), &exported),
              c.afterwards != c.native)
        << c.name;
    EXPECT_EQ(store.getStringValue(c.id), c.afterwards) << c.name;
    // The property is listed even when the native bytes are left alone, so the list does not tell
    // which values changed.
    EXPECT_EQ(exported.size(), 1u) << c.name;
  }
}

TEST_F(ReconcileTableTest, TextsAreReducedToASCII) {
  struct Case {
    std::string text;
    std::string ascii;
  };
  // A character outside ASCII becomes one question mark however many bytes it has: three for the
  // euro sign, four for the musical note. A lone 0xE9, which is not valid UTF-8, also gives one,
  // and a zero byte ends the text.
  const Case kCases[] = {
      {"caf\xC3\xA9", "caf?"},
      {"caf\xE9", "caf?"},
      {std::string("a\0b", 3), "a"},
      {"\xE2\x82\xAC and \xF0\x9F\x8E\xB5!", "? and ?!"},
      {"plain", "plain"},
  };
  for (const Case& c : kCases) EXPECT_EQ(IReconcile::convertText(c.text), c.ascii) << c.text;
}

}  // namespace
