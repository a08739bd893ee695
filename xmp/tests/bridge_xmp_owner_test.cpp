// The owner side of the bridge as the C2PA library uses it: the nine steps that record a
// manifest's address as dcterms:provenance, and the errors each step can end with.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "exiftool_support.hpp"
#include "support/temp_dir.hpp"
#include "xmp_bridge/xmp_bridge.h"
#include "xmpcore/TXMPMeta.hpp"

namespace {

using xmp_bridge::PropertyValue;
using xmp_bridge::XmpError;
using xmp_bridge::XmpErrorCode;
using xmp_bridge::XmpFileHandle;
using xmp_bridge::XmpMetadata;
using xmp_bridge::XmpResult;

constexpr char kDcTerms[] = "http://purl.org/dc/terms/";
constexpr char kAddress[] = "https://manifests.example.com/m/urn:uuid:1234";

// The length is given because the text starts with a zero byte, at which a plain C string would
// end. Four escaped bytes and the four letters of "head" make 8; the h ends the \xFF escape as it
// is no hex digit.
const std::string kHead = std::string("\x00\x01\x02\xFFhead", 8);
const std::string kTail = "tail";

// The calling order of the C2PA side, one asset and one address.
XmpResult<void> RecordProvenance(const std::filesystem::path& asset, const std::string& address) {
  // The prefix itself is not used later; only a failure matters. The namespace is registered
  // before write_property names a property in it.
  if (auto prefix = XmpMetadata::add_namespace(kDcTerms, "dcterms"); !prefix) {
    return std::unexpected(prefix.error());
  }
  XmpResult<XmpFileHandle> file = XmpFileHandle::create();
  if (!file) return std::unexpected(file.error());
  // open, write_property, write_packet and close_file return the same type as this function, so
  // their failures pass through unchanged; the other steps carry a value, and their error has to
  // be wrapped again.
  if (auto opened = file->open(asset, 0); !opened) return opened;
  XmpResult<std::optional<XmpMetadata>> read = file->read_packet();
  if (!read) return std::unexpected(read.error());
  // A successful read may still hold nothing, which means a file without usable XMP. The sequence
  // then goes on with new, empty metadata, and it is write_packet that decides whether the file
  // can take it.
  XmpResult<XmpMetadata> meta = *read ? std::move(**read) : XmpMetadata::create();
  if (!meta) return std::unexpected(meta.error());
  if (auto written =
          meta->write_property(kDcTerms, "provenance", PropertyValue::from_text(address));
      !written) {
    return written;
  }
  if (auto put = file->write_packet(*meta); !put) return put;
  // The result of closing is returned because the file is written only then: a failing disk shows
  // up here, after write_packet has already succeeded.
  return file->close_file();
}

// A padding of 0 does not mean none: the tests below fit the address into a packet made with 0 but
// not into one made with 1.
std::string PacketWithLabel(XMP_StringLen padding) {
  TXMPMeta meta;
  meta.WriteProperty(kXMP_NS_XMP, "Label", "label");
  std::string packet;
  meta.SerializePacket(&packet, kXMP_UseCompactFormat, padding);
  return packet;
}

std::string DebugOf(const XmpResult<void>& outcome) {
  return outcome ? "ok" : outcome.error().debug_text();
}

class BridgeOwnerTest : public ::testing::Test {
 protected:
  // value() throws if creation failed, so a broken start shows up in the suite's set-up and not as
  // odd failures in single tests.
  static void SetUpTestSuite() { XmpMetadata::create().value(); }  // the engine starts here

  pryv_test::TempDir dir;
};

TEST_F(BridgeOwnerTest, TheAddressIsRecordedInThePacketOfAnUnknownFile) {
  const std::string packet = PacketWithLabel(0);
  const auto asset = dir / "asset.bin";
  pryv_test::write_bytes(asset, kHead + packet + kTail);

  ASSERT_EQ(DebugOf(RecordProvenance(asset, kAddress)), "ok");

  const std::string updated = pryv_test::read_text(asset);
  // The address is absorbed by the packet's padding. Its length must stay the same, which is why
  // head and tail can be found at their old positions below.
  ASSERT_EQ(updated.size(), kHead.size() + packet.size() + kTail.size());
  EXPECT_EQ(updated.substr(0, kHead.size()), kHead);
  EXPECT_EQ(updated.substr(kHead.size() + packet.size()), kTail);

  // A second handle reads the file anew, so the value checked comes from disk and not from the
  // metadata just written.
  XmpResult<XmpFileHandle> again = XmpFileHandle::create();
  ASSERT_TRUE(again && again->open(asset, 0));
  XmpResult<std::optional<XmpMetadata>> read = again->read_packet();
  // The first test rules out a failed read, the second a file without a packet.
  ASSERT_TRUE(read && *read);
  std::string value;
  ASSERT_TRUE((*read)->handle()->ReadProperty(kDcTerms, "provenance", &value, nullptr));
  EXPECT_EQ(value, kAddress);
  // The property that was there before must survive, since the address is added to the metadata
  // read from the file.
  EXPECT_TRUE((*read)->handle()->HasProperty(kXMP_NS_XMP, "Label"));

  // The skip comes last so that the checks above also run where exiftool is missing.
  if (!xmp_test::ExiftoolAvailable()) GTEST_SKIP() << "exiftool missing";
  EXPECT_EQ(xmp_test::Output("exiftool -scanForXMP -s3 -XMP-dcterms:Provenance " +
                             xmp_test::Quoted(asset.string())),
            std::string(kAddress) + "\n");
}

TEST_F(BridgeOwnerTest, EveryFailureEndsTheSequenceWithItsErrorAndLeavesTheFile) {
  // The file holds a packet with room enough, so its extension alone causes the refusal.
  pryv_test::write_bytes(dir / "raw.NEF", kHead + PacketWithLabel(0));
  pryv_test::write_bytes(dir / "bare.bin", kHead + kTail);
  pryv_test::write_bytes(dir / "tight.bin", kHead + PacketWithLabel(1) + kTail);
  pryv_test::write_bytes(dir / "two.bin", kHead + PacketWithLabel(0) + PacketWithLabel(0) + kTail);
  struct Case {
    const char* name;
    std::filesystem::path asset;
    const char* debug;
  };
  // The first five rows end at open, the last three at write_packet. The explicit length 7 keeps
  // the zero byte and what follows it in the name; without it the path would be just "a".
  const Case kCases[] = {
      {"a missing file", dir / "missing.jpg",
       R"(XmpError { error_type: NoFile, debug_message: "XMPFiles: file does not exist" })"},
      {"a folder", dir.path(),
       R"(XmpError { error_type: FilePathNotAFile, debug_message: "XMPFiles: path specified is not a file" })"},
      {"a camera-raw file", dir / "raw.NEF",
       R"(XmpError { error_type: RejectedFileExtension, debug_message: "XMPFiles: rejected file extension specified" })"},
      {"a NUL byte in the path", dir / std::string("a\0b.bin", 7),
       R"(XmpError { error_type: BadParam, debug_message: "Could not convert path to C string" })"},
      {"a path that is not UTF-8", dir / "\xFF.bin",
       R"(XmpError { error_type: BadParam, debug_message: "Could not convert path to C string" })"},
      {"no packet in the file", dir / "bare.bin",
       R"(XmpError { error_type: Unavailable, debug_message: "XMPFiles::PutXMP - Can't inject XMP" })"},
      {"two packets and nothing to choose between them", dir / "two.bin",
       R"(XmpError { error_type: Unavailable, debug_message: "XMPFiles::PutXMP - Can't inject XMP" })"},
      {"no room in the packet", dir / "tight.bin",
       R"(XmpError { error_type: BadSerialize, debug_message: "Can't fit into specified packet size" })"},
  };
  for (const Case& c : kCases) {
    // Several rows name no regular file, so there is no content to compare; the others must come
    // out byte for byte the same.
    const bool isFile = std::filesystem::is_regular_file(c.asset);
    const std::string before = isFile ? pryv_test::read_text(c.asset) : "";
    EXPECT_EQ(DebugOf(RecordProvenance(c.asset, kAddress)), c.debug) << c.name;
    if (isFile) {
      EXPECT_EQ(pryv_test::read_text(c.asset), before) << c.name;
    }
  }
  // A failed open must not create the file.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.jpg"));
}

TEST_F(BridgeOwnerTest, NulBytesAreRefusedBeforeTheEngineSeesThem) {
  XmpResult<XmpMetadata> meta = XmpMetadata::create();
  ASSERT_TRUE(meta);
  // The length 3 keeps the zero byte inside the string; without it the text would be "a" and
  // nothing would be refused.
  const std::string nul("a\0b", 3);
  const std::string refused =
      R"(XmpError { error_type: NulInString, debug_message: "Unable to convert to C string because a NUL byte was found" })";
  EXPECT_EQ(DebugOf(meta->write_property(nul, "p", PropertyValue::from_text("v"))), refused);
  EXPECT_EQ(DebugOf(meta->write_property(kDcTerms, nul, PropertyValue::from_text("v"))), refused);
  EXPECT_EQ(DebugOf(meta->write_property(kDcTerms, "p", PropertyValue::from_text(nul))), refused);
  // An empty name contains no zero byte, so it passes that check and gets a different error,
  // BadXPath.
  EXPECT_EQ(DebugOf(meta->write_property(kDcTerms, "", PropertyValue::from_text("v"))),
            R"(XmpError { error_type: BadXPath, debug_message: "Empty property name" })");

  // Unlike write_property, add_namespace turns a text with a zero byte into an empty one. Had it
  // been cut at the zero byte, "a" would remain and the error would not speak of an empty URI.
  EXPECT_EQ(XmpMetadata::add_namespace(nul, "p").error().debug_text(),
            R"(XmpError { error_type: BadSchema, debug_message: "Empty namespace URI" })");
  EXPECT_EQ(XmpMetadata::add_namespace(kDcTerms, nul).error().debug_text(),
            R"(XmpError { error_type: BadSchema, debug_message: "Empty suggested prefix" })");
  EXPECT_EQ(XmpMetadata::add_namespace(kDcTerms, "dcterms").value(), "dcterms:");
}

TEST_F(BridgeOwnerTest, ErrorRecordsBecomeCodesAndTexts) {
  struct Case {
    std::int32_t id;
    const char* name;
  };
  // The ids sit at the edges of the known ranges: 16, 118 and 213 have names, while 17, 119 and
  // 214 right after them are Unknown. Of the negative ids, -432 has a name and -1 does not.
  const Case kCases[] = {
      {0, "Unknown"},           {1, "Tbd"},
      {16, "ProgressAbort"},    {17, "Unknown"},
      {100, "Unknown"},         {109, "NoFileHandler"},
      {110, "TooLargeForJpeg"}, {118, "RejectedFileExtension"},
      {119, "Unknown"},         {201, "BadXml"},
      {213, "BadPng"},          {214, "Unknown"},
      {-432, "NulInString"},    {-1, "Unknown"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(XmpErrorCode::from_id(c.id).debug_text(), c.name) << c.id;
  }

  // A zeroed record means that no error happened, so there is nothing to convert.
  EXPECT_FALSE(XmpError::from_record(BridgeErrorRecord{}));
  char message[] = "bad \xFF byte \"quoted\"\n";
  const BridgeErrorRecord record{1, 111, message};
  const XmpError error = *XmpError::from_record(record);
  EXPECT_EQ(error.error_type, XmpErrorCode::NoFile);
  // The byte FF is not valid UTF-8 and becomes U+FFFD, stored as EF BF BD. The quotes and the line
  // break stay as they are; only debug_text escapes them.
  EXPECT_EQ(error.debug_message, "bad \xEF\xBF\xBD byte \"quoted\"\n");
  EXPECT_EQ(error.debug_text(),
            "XmpError { error_type: NoFile, debug_message: \"bad \xEF\xBF\xBD byte "
            "\\\"quoted\\\"\\n\" }");
  // hadError alone makes this an error: id 0 gives Unknown, and a null message becomes an empty
  // text.
  const BridgeErrorRecord withoutText{1, 0, nullptr};
  EXPECT_EQ(XmpError::from_record(withoutText)->debug_text(),
            R"(XmpError { error_type: Unknown, debug_message: "" })");
}

}  // namespace
