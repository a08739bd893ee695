// Plug-in manifests read into handler descriptions. The framework is started with an empty plug-in
// folder, so the host exists and keeps what the manifests of these tests commit.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/PluginHandler/ManifestReader.hpp"
#include "XMPFiles/PluginHandler/Module.hpp"
#include "XMPFiles/PluginHandler/PluginHost.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "support/temp_dir.hpp"
#include "xmp_test_support.hpp"

namespace {

using XMP_PLUGIN::CheckFormat;
using XMP_PLUGIN::FileHandler;
using XMP_PLUGIN::ManifestReader;
using XMP_PLUGIN::Module;
using xmp_test::Outcome;

// Feeds manifest texts to PluginHost::ReadManifest and compares what lands in the host's handler
// map, which holds a plain and a replacing slot under each format code. The host is one shared
// object, started once for the suite; SetUp empties its map before a test, and the tests that loop
// over cases empty it again for each case. Format names learned from a manifest are not emptied
// with the map, so what an earlier test has read can still show in a later name lookup.
class ManifestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, so the folder lives until the program ends and not just until this function returns;
    // the host was given its path.
    static pryv_test::TempDir emptyFolder;
    XMPFiles::InitializeFiles(kXMPFiles_SkipLocalText, emptyFolder.path().c_str());
    // The helpers below dereference Get() without a check, so a host that did not start has to
    // show here.
    ASSERT_NE(PluginHost::Get(), nullptr);
  }
  void SetUp() override { PluginHost::Get()->handlers.clear(); }

  // Hands out the live map, not a copy: clearing it clears the host, and a handler found in it is
  // the host's own object.
  static std::map<XMP_FileFormat, PluginHost::HandlerPair>& Handlers() {
    return PluginHost::Get()->handlers;
  }

  // Reads the text as a module's manifest; the outcome of the reading.
  static std::string Read(const std::string& manifest, const char* modulePath = "m.xpi") {
    // The module serves only as the owner with a path. No file m.xpi is ever made, yet readings
    // are expected to succeed. A thrown error comes back as its id and message in one string, and
    // no error as "".
    return Outcome(
        [&] { PluginHost::ReadManifest(std::make_shared<Module>(modulePath), manifest); });
  }
};

// The default x64 is the architecture these tests expect to be accepted; with arm64, or with no
// attribute at all, the same handlers leave the map empty and raise no error.
std::string Manifest(const std::string& handlers, const std::string& architecture = "x64") {
  return "<?xml version='1.0'?><PluginResource Architecture='" + architecture + "'>" + handlers +
         "</PluginResource>";
}

// A handler with the one flag most tests need; `inner` goes inside the Handler element.
std::string Handler(const std::string& attributes, const std::string& inner) {
  // The known flag is needed because a handler without one is rejected, as the case with only
  // kXMPFiles_Bogus shows. HandlerType is not added here, so a caller that leaves it out of the
  // attributes gets a rejected handler.
  return "<Handler " + attributes + ">" + inner +
         "<HandlerFlags><HandlerFlag Name='kXMPFiles_CanInjectXMP'/></HandlerFlags></Handler>";
}

std::string FormatID(const std::string& name) {
  return "<FormatIDs><FormatID Name='" + name + "'/></FormatIDs>";
}

// Before a manifest has been read, even create = true gives kXMP_UnknownFile; after one, the same
// flag turns "tuv" into "TUV ". The test therefore depends on running before the others of this
// suite, which is the order gtest keeps unless told to shuffle.
TEST_F(ManifestTest, FormatNamesAreUnknownUntilAManifestIsRead) {
  for (const bool create : {false, true}) {
    EXPECT_EQ(ManifestReader::formatCodeFor("abc", create), kXMP_UnknownFile);
    EXPECT_EQ(HandlerTable::FormatFromExtension("abc", create), kXMP_UnknownFile);
  }
}

// What one format ends up with: the handler kept in each slot, "" for none.
struct Kept {
  const char* plainUid;
  const char* replacementUid;
};

// Each case compares the whole map, so a format too many fails just like a missing one. Kept
// handlers and outcome are checked apart, because a rejected handler ends the reading with an
// error while those committed before it stay.
TEST_F(ManifestTest, ManifestsCommitTheirHandlersPerFormat) {
  struct Case {
    const char* name;
    std::string manifest;
    // Left empty when the manifest must leave nothing behind, be it refused silently or with an
    // error.
    std::map<XMP_FileFormat, Kept> kept;
    std::string outcome;
  };
  // A handler that commits by itself. Placed before a faulty one it shows what survives the error;
  // placed under a wrong root or architecture it shows that the refusal comes from there.
  const std::string valid = Handler("Name='ok' HandlerType='NormalHandler'", FormatID("OKAY"));
  // Format IDs are fitted to four characters with their case kept: "ab" is padded to "ab  " and
  // "abcdef" is cut to "abcd". A new extension is put in upper case as well, so "abc" gives "ABC
  // ". In the priority case t and w both name PRI1 and do not collide: t takes the replacement
  // slot, w the plain one. "True" and "1" are not the exact text "true", so u and v become plain
  // handlers.
  const Case kCases[] = {
      {"format IDs win over extensions",
       Manifest(Handler("Name='a' HandlerType='NormalHandler'",
                        "<Extensions><Extension Name='png'/></Extensions>" + FormatID("TST1"))),
       {{MakeFileFormat("TST1"), {"a", ""}}},
       ""},
      {"extensions known and new",
       Manifest(Handler("Name='a' HandlerType='OwningHandler'",
                        "<Extensions><Extension Name='png'/><Extension Name='abc'/></Extensions>")),
       {{kXMP_PNGFile, {"a", ""}}, {MakeFileFormat("ABC "), {"a", ""}}},
       ""},
      {"short and long format IDs",
       Manifest(Handler("Name='a' HandlerType='NormalHandler'",
                        "<FormatIDs><FormatID Name='ab'/>"
                        "<FormatID Name='abcdef'/></FormatIDs>")),
       {{MakeFileFormat("ab  "), {"a", ""}}, {MakeFileFormat("abcd"), {"a", ""}}},
       ""},
      {"only Priority 'true' replaces",
       Manifest(Handler("Name='t' HandlerType='NormalHandler' Priority='true'", FormatID("PRI1")) +
                Handler("Name='u' HandlerType='NormalHandler' Priority='True'", FormatID("PRI2")) +
                Handler("Name='v' HandlerType='NormalHandler' Priority='1'", FormatID("PRI3")) +
                Handler("Name='w' HandlerType='NormalHandler'", FormatID("PRI1"))),
       {{MakeFileFormat("PRI1"), {"w", "t"}},
        {MakeFileFormat("PRI2"), {"u", ""}},
        {MakeFileFormat("PRI3"), {"v", ""}}},
       ""},
      {"unknown elements and attributes are ignored",
       Manifest("<Other Name='x'/>" +
                Handler("Name='a' Colour='red' HandlerType='FolderHandler'",
                        "<Wrapper><FormatID Name='NEST' Extra='1'/></Wrapper>")),
       {{MakeFileFormat("NEST"), {"a", ""}}},
       ""},
      {"wrong architecture", Manifest(valid, "arm64"), {}, ""},
      {"no architecture", "<PluginResource>" + valid + "</PluginResource>", {}, ""},
      {"another root element", "<Plugin Architecture='x64'>" + valid + "</Plugin>", {}, ""},
      {"a handler without a name ends the manifest",
       Manifest(valid + Handler("HandlerType='NormalHandler'", FormatID("NONM")) +
                Handler("Name='late' HandlerType='NormalHandler'", FormatID("LATE"))),
       {{MakeFileFormat("OKAY"), {"ok", ""}}},
       "2 Atleast one of uid, format, ext, typeStr, flags non-valid ..."},
      {"a handler of no kind",
       Manifest(Handler("Name='a' HandlerType='Plain'", FormatID("KIND"))),
       {},
       "2 Atleast one of uid, format, ext, typeStr, flags non-valid ..."},
      {"a handler without a format",
       Manifest(Handler("Name='a' HandlerType='NormalHandler'", "")),
       {},
       "2 Atleast one of uid, format, ext, typeStr, flags non-valid ..."},
      {"an empty extension names no format",
       Manifest(Handler("Name='a' HandlerType='NormalHandler'",
                        "<Extensions><Extension Name=''/></Extensions>")),
       {},
       "2 Atleast one of uid, format, ext, typeStr, flags non-valid ..."},
      {"only unknown handler flags",
       Manifest(valid + "<Handler Name='f' HandlerType='NormalHandler'>" + FormatID("FLAG") +
                "<HandlerFlag Name='kXMPFiles_Bogus'/></Handler>"),
       {{MakeFileFormat("OKAY"), {"ok", ""}}},
       "2 Atleast one of uid, format, ext, typeStr, flags non-valid ..."},
      {"XML broken off after a handler",
       "<PluginResource Architecture='x64'>" + valid + "<Handler Name='cu",
       {{MakeFileFormat("OKAY"), {"ok", ""}}},
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per case; without this line OKAY from one case would still be
    // there in the next, which may expect an empty map.
    Handlers().clear();
    EXPECT_EQ(Read(c.manifest), c.outcome);
    // Both sides are turned into std::string, so that text is compared and not the addresses of
    // the literals in Kept. An empty slot becomes "".
    std::map<XMP_FileFormat, std::pair<std::string, std::string>> actual;
    for (const auto& [format, pair] : Handlers()) {
      actual[format] = {pair.plain ? pair.plain->uid : "",
                        pair.replacement ? pair.replacement->uid : ""};
    }
    std::map<XMP_FileFormat, std::pair<std::string, std::string>> expected;
    for (const auto& [format, kept] : c.kept) {
      expected[format] = {kept.plainUid, kept.replacementUid};
    }
    EXPECT_EQ(actual, expected);
  }
}

// The first handler sets many values and the second few, so the second also shows that nothing
// carries over from one handler to the next.
TEST_F(ManifestTest, HandlerAttributesFlagsAndOptionsAreRead) {
  // HandlerFlag elements count both inside HandlerFlags and directly under Handler; the unknown
  // kXMPFiles_Bogus is passed over, as the handler has valid flags besides.
  const std::string manifest = Manifest(
      "<Handler Name='full' Version='2.5' HandlerType='OwningHandler'>" + FormatID("FULL") +
      "<HandlerFlags><HandlerFlag Name='kXMPFiles_CanExpand'/>"
      "<HandlerFlag Name='kXMPFiles_HandlerOwnsFile'/><HandlerFlag Name='kXMPFiles_Bogus'/>"
      "</HandlerFlags><HandlerFlag Name='kXMPFiles_NeedsPreloading'/>"
      "<SerializeOptions><SerializeOption Name='kXMP_UseCompactFormat'/>"
      "<SerializeOption Name='kXMP_EncodeUTF8'/><SerializeOption Name='kXMP_EncodeUTF16Big'/>"
      "<SerializeOption Name='kXMP_EncodeUTF32Little'/><SerializeOption Name='Handler'/>"
      "</SerializeOptions>"
      "<CheckFormat Offset='4' Length='2' ByteSeq='AB'/><CheckFormat ByteSeq='CD'/>"
      "<CheckFormat Offset='-1'/></Handler>"
      "<Handler Name='next' HandlerType='NormalHandler'>" +
      FormatID("NEXT") +
      "<HandlerFlag Name='kXMPFiles_CanInjectXMP'/><CheckFormat ByteSeq='EF'/></Handler>");
  // Has to stop the test on failure, since at() below throws for a format that was not committed.
  ASSERT_EQ(Read(manifest), "");

  // Refers to an object held by the host's map, so the map must not be cleared while the reference
  // is in use.
  const FileHandler& full = *Handlers().at(MakeFileFormat("FULL")).plain;
  EXPECT_EQ(full.version, 2.5);
  EXPECT_EQ(full.type, XMP_PLUGIN::kOwningHandler_K);
  EXPECT_EQ(full.handlerFlags,
            kXMPFiles_CanExpand | kXMPFiles_HandlerOwnsFile | kXMPFiles_NeedsPreloading);
  // The encodings are ORed like the other options: UTF-16 big (2) and UTF-32 little (5) give 7.
  EXPECT_EQ(full.serializeOptions, kXMP_UseCompactFormat | 0x7u);
  EXPECT_FALSE(full.overwrite);
  // Three byte tests in manifest order. The second gives only its bytes, the third only an offset.
  ASSERT_EQ(full.checkFormats.size(), 3u);
  // Attributes a byte test leaves out keep the values of the one before it.
  EXPECT_EQ(full.checkFormats[1].offset, 4u);
  EXPECT_EQ(full.checkFormats[1].length, 2u);
  EXPECT_EQ(full.checkFormats[1].byteSeq, "CD");
  // The text "-1" is not refused: it wraps round to the largest unsigned 64-bit value.
  EXPECT_EQ(full.checkFormats[2].offset, ~XMP_Uns64{0});
  EXPECT_EQ(full.checkFormats[2].byteSeq, "CD");

  const FileHandler& next = *Handlers().at(MakeFileFormat("NEXT")).plain;
  EXPECT_EQ(next.version, 0);
  EXPECT_EQ(next.type, XMP_PLUGIN::kNormalHandler_K);
  ASSERT_EQ(next.checkFormats.size(), 1u);
  // Carrying over stops at the end of a handler: with no Offset or Length of its own this test
  // gets 0 and 0, not the values left by the handler before it.
  EXPECT_EQ(next.checkFormats[0].offset, 0u);
  EXPECT_EQ(next.checkFormats[0].length, 0u);
  EXPECT_EQ(next.checkFormats[0].byteSeq, "EF");
}

TEST_F(ManifestTest, ANewExtensionIsRememberedAsAFormatName) {
  ASSERT_EQ(Read(Manifest(Handler("Name='a' HandlerType='NormalHandler'",
                                  "<Extensions><Extension Name='qrs'/></Extensions>"))),
            "");
  EXPECT_EQ(HandlerTable::FormatFromExtension("qrs", false), MakeFileFormat("QRS "));
  // Asked before the call with create = true, while nothing has yet requested a code for "tuv".
  EXPECT_EQ(HandlerTable::FormatFromExtension("tuv", false), kXMP_UnknownFile);
  EXPECT_EQ(HandlerTable::FormatFromExtension("tuv", true), MakeFileFormat("TUV "));
  // A name spelled like a keyword is still only a format name.
  EXPECT_EQ(HandlerTable::FormatFromExtension("handler", true), MakeFileFormat("HAND"));
  // Keywords are told apart by case. "handler" was just used as an extension and still answers 0,
  // so format names do not turn into keywords.
  EXPECT_EQ(ManifestReader::keywordIdFor("Handler"), 1u);
  EXPECT_EQ(ManifestReader::keywordIdFor("handler"), 0u);
}

// Two modules claim one format in turn. Version 9 under another uid does not displace version 2;
// under the same uid version 3 does, while versions 2 and 1 do not.
TEST_F(ManifestTest, TheFirstHandlerOfAFormatStaysUnlessItsNewerVersionComes) {
  struct Case {
    const char* name;
    const char* laterUid;
    const char* laterVersion;
    // The module's path is compared because in three of the cases both handlers have the same uid.
    const char* keptModule;
  };
  const Case kCases[] = {
      {"another uid", "other", "9", "one.xpi"},
      {"same uid, newer", "first", "3", "two.xpi"},
      {"same uid, same version", "first", "2", "one.xpi"},
      {"same uid, older", "first", "1", "one.xpi"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Handlers().clear();
    ASSERT_EQ(Read(Manifest(Handler("Name='first' Version='2' HandlerType='NormalHandler'",
                                    FormatID("SAME"))),
                   "one.xpi"),
              "");
    ASSERT_EQ(Read(Manifest(Handler(std::string("Name='") + c.laterUid + "' Version='" +
                                        c.laterVersion + "' HandlerType='NormalHandler'",
                                    FormatID("SAME"))),
                   "two.xpi"),
              "");
    EXPECT_EQ(Handlers().at(MakeFileFormat("SAME")).plain->module->path, c.keptModule);
  }
}

}  // namespace
