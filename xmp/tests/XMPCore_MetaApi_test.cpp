// The client API over the core: argument checks before the core runs, failures turned into results
// and back into XMP_Errors, shared and cloned objects, and client callbacks that cannot throw into
// the engine.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "xmp_test_support.hpp"
#include "xmpcore/MetaApi.hpp"
#include "xmpcore/TXMPMeta.hpp"
#include "xmpcore/TXMPUtility.hpp"

namespace {

using xmp_test::DumpOf;
using xmp_test::kNS;
using xmp_test::Outcome;

class MetaApiTest : public xmp_test::CoreTest {};

// Each call runs through Outcome, which gives a failure as its id and message in one text. In the
// rows, 101 goes with namespace arguments, 102 with names and 4 with other parameters.
TEST_F(MetaApiTest, ArgumentChecksComeFirstAndLeaveTheObjectAlone) {
  TXMPMeta meta;
  meta.WriteProperty(kNS, "p", "1");
  TXMPMeta other;
  std::string text;
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* outcome;
  };
  // The first row leaves both arguments empty and expects the namespace error, which fixes the
  // order of the checks. The last row passes a text that is not empty, so its error comes from the
  // conversion itself.
  const Case kCases[] = {
      {"schema before name", [&] { meta.ReadProperty("", "", &text, nullptr); },
       "101 Empty schema namespace URI"},
      {"property name", [&] { meta.WriteProperty(kNS, "", "2"); }, "102 Empty property name"},
      {"null property name", [&] { meta.RemoveProperty(kNS, nullptr); }, "102 Empty property name"},
      {"array name", [&] { meta.AddArrayItem(kNS, "", 0, "x"); }, "102 Empty array name"},
      {"struct name", [&] { meta.WriteStructField(kNS, "", kNS, "f", "x"); },
       "102 Empty struct name"},
      {"field namespace", [&] { meta.HasStructField(kNS, "s", "", "f"); },
       "101 Empty field namespace URI"},
      {"field name", [&] { meta.ReadStructField(kNS, "s", kNS, "", &text, nullptr); },
       "102 Empty field name"},
      {"qualifier namespace", [&] { meta.ReadQualifier(kNS, "p", "", "q", &text, nullptr); },
       "101 Empty qualifier namespace URI"},
      {"qualifier name", [&] { meta.ReadQualifier(kNS, "p", kNS, "", &text, nullptr); },
       "102 Empty qualifier name"},
      {"specific language", [&] { meta.WriteLocalizedText(kNS, "alt", "", "", "x"); },
       "4 Empty specific language"},
      {"namespace URI", [&] { TXMPMeta::DeclareNamespace("", "p", nullptr); },
       "101 Empty namespace URI"},
      {"suggested prefix", [&] { TXMPMeta::DeclareNamespace(kNS, "", nullptr); },
       "101 Empty suggested prefix"},
      {"working object of a merge", [&] { TXMPUtility::MergeTemplate(nullptr, meta, 0); },
       "4 Null working SXMPMeta pointer"},
      {"output of a drop", [&] { TXMPUtility::DropProperties(nullptr); },
       "4 Null output SXMPMeta pointer"},
      {"source schema of a copy", [&] { TXMPUtility::CopySubtree(meta, &other, "", "p"); },
       "101 Empty source schema URI"},
      {"one object joined with itself", [&] { TXMPUtility::JoinExtendedXMP(&meta, meta); },
       "4 Full and extended XMP pointers match"},
      {"value text", [&] { TXMPUtility::TextToInt(""); }, "4 Empty string value"},
      {"output date", [&] { TXMPUtility::TextToDate("2024", nullptr); }, "4 Null output date"},
      {"a check passes and the core runs", [&] { TXMPUtility::TextToBool("maybe"); },
       "4 Invalid Boolean string"},
  };
  // Several rows would write, add or remove something if their check let them through; the dump
  // taken now and again at the end shows that none did.
  const std::string before = DumpOf(*meta.GetInternalRef());
  for (const Case& c : kCases) {
    EXPECT_EQ(Outcome(c.call), c.outcome) << c.name;
  }
  EXPECT_EQ(DumpOf(*meta.GetInternalRef()), before);
}

TEST_F(MetaApiTest, CopiesShareOneObjectWhileACloneStandsAlone) {
  TXMPMeta original;
  TXMPMeta copy(original);
  TXMPMeta assigned;
  assigned = original;
  // Cloned while the object is still empty, so the property written next must not appear in it.
  const TXMPMeta clone = original.Clone();

  copy.WriteProperty(kNS, "p", "shared");
  std::string value;
  EXPECT_TRUE(original.ReadProperty(kNS, "p", &value, nullptr));
  EXPECT_EQ(value, "shared");
  EXPECT_TRUE(assigned.HasProperty(kNS, "p"));
  EXPECT_FALSE(clone.HasProperty(kNS, "p"));
  // Three client objects hold it: original, copy and assigned. The object that assigned was
  // created with no longer plays a part.
  EXPECT_EQ(original.GetInternalRef()->clientRefCount, 3);
  EXPECT_EQ(clone.GetInternalRef()->clientRefCount, 1);

  // A missing property answers false and leaves the outputs as they were.
  value = "kept";
  // An arbitrary number that a stray write would change.
  XMP_OptionBits options = 77;
  EXPECT_FALSE(original.ReadProperty(kNS, "missing", &value, &options));
  EXPECT_EQ(value, "kept");
  EXPECT_EQ(options, 77U);
}

TEST_F(MetaApiTest, WhateverEscapesTheEngineBecomesAResult) {
  struct Case {
    const char* name;
    std::function<void()> body;
    XMP_Uns32 id;
    const char* message;
    bool engineError;
  };
  // Engine errors keep their own id, while a standard exception becomes 13 and anything else 14.
  // The runtime_error text is built at run time, so it lives in the exception and not in static
  // storage.
  const Case kCases[] = {
      {"engine error", [] { throw XMP_Error(kXMPErr_BadXPath, "Empty array name"); }, 102,
       "Empty array name", true},
      {"engine error without text", [] { throw XMP_Error(kXMPErr_BadParam, nullptr); }, 4, "",
       true},
      {"standard exception", [] { throw std::runtime_error(std::string("gone ") + "soon"); }, 13,
       "gone soon", false},
      {"anything else", [] { throw 42; }, 14, "Caught unknown exception", false},
  };
  for (const Case& c : kCases) {
    WrapperResult result;
    RunWrapped(&result, c.body);
    // A non-null message is the mark of a failure, which is why an engine error without text must
    // still give an empty string here and not null.
    ASSERT_NE(result.errMessage, nullptr) << c.name;
    EXPECT_EQ(result.int32Result, c.id) << c.name;
    // The text outlives the exception it came from.
    EXPECT_STREQ(result.errMessage, c.message) << c.name;
    // This pointer tells an engine error from a foreign exception, which the id and message alone
    // do not show.
    EXPECT_EQ(result.ptrResult != nullptr, c.engineError) << c.name;
    // The round trip gives back the same id and text, such as 102 Empty array name for the first
    // row.
    EXPECT_EQ(Outcome([&] { ThrowIfFailed(result); }), std::to_string(c.id) + " " + c.message);
  }
  WrapperResult fine;
  RunWrapped(&fine, [] {});
  // Success is told by the message staying null.
  EXPECT_EQ(fine.errMessage, nullptr);
}

TEST_F(MetaApiTest, AClientCallbackThatThrowsStopsTheParse) {
  const std::string packet =
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" a=\"1\"/>";
  TXMPMeta skipping;
  // With no callback installed the stray attribute on rdf:RDF is passed over and the call returns;
  // a throw here would fail the test.
  skipping.ParsePacketText(packet.data(), static_cast<XMP_StringLen>(packet.size()));

  TXMPMeta throwing;
  // The callback should answer whether to go on. Throwing counts as a refusal, so the parse ends
  // with the engine's own error 202, and the text client fault does not reach the caller.
  throwing.InstallErrorCallback(
      [](void*, XMP_ErrorSeverity, XMP_Int32, XMP_StringPtr) -> bool {
        throw std::runtime_error("client fault");
      },
      nullptr, 0);
  EXPECT_EQ(Outcome([&] {
              throwing.ParsePacketText(packet.data(), static_cast<XMP_StringLen>(packet.size()));
            }),
            "202 Invalid attributes of rdf:RDF element");
}

TEST_F(MetaApiTest, JoiningArrayItemsTakesDefaultSeparatorAndQuotes) {
  TXMPMeta meta;
  // The second item contains a semicolon and would read as two items if joined bare.
  for (const char* item : {"a", "b;c"})
    meta.AddArrayItem(kNS, "bag", kXMP_PropValueIsArrayNode, item);
  std::string joined;
  // The two null arguments choose the defaults, a semicolon with a space and double quotes. Only
  // the item that needs quotes gets them.
  TXMPUtility::JoinArrayItems(meta, kNS, "bag", nullptr, nullptr, 0, &joined);
  EXPECT_EQ(joined, "a; \"b;c\"");
}

}  // namespace
