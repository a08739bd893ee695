// Packets exchanged with an independent XMP writer and reader (exiftool, run as a black box):
// what it writes parses to the properties it reports, and it reads back what this engine writes
// in every form.
#include <gtest/gtest.h>

#include <string>

#include "exiftool_support.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/XMPMeta.hpp"

namespace {

using xmp_test::Output;
using xmp_test::Quoted;

class ExiftoolPeerTest : public xmp_test::CoreTest {
 protected:
  // GTEST_SKIP here keeps the test body from running, so a machine without the tool reports a
  // skip, not a failure.
  void SetUp() override {
    if (!xmp_test::ExiftoolAvailable()) GTEST_SKIP() << "exiftool missing";
  }
};

struct Property {
  const char* tag;  // exiftool's name
  XMP_StringPtr ns;
  const char* path;  // this engine's path
  const char* value;
};

// Row order matters: Reported asks for the tags and Expected joins the values in this same order.
// A value must stay on one line, and the description mixes markup characters, quotes and UTF-8
// bytes to exercise escaping on both sides.
const Property kProperties[] = {
    {"XMP-dc:Title", kXMP_NS_DC, "title[?xml:lang=\"x-default\"]", "Hello"},
    {"XMP-dc:Creator", kXMP_NS_DC, "creator[1]", "Alice"},
    {"XMP-dc:Description", kXMP_NS_DC, "description[?xml:lang=\"x-default\"]",
     "a & <b> \"q\" \xC3\xA9t\xC3\xA9"},
    {"XMP-iptcCore:CreatorCity", kXMP_NS_IPTCCore, "CreatorContactInfo/Iptc4xmpCore:CiAdrCity",
     "Paris"},
    {"XMP-photoshop:City", kXMP_NS_Tessivane, "City", "Lyon"},
    {"XMP-xmp:Rating", kXMP_NS_XMP, "Rating", "3"},
};

using pryv_test::command_output;

// What exiftool reports for every tag of the table, one line each.
std::string Reported(const std::filesystem::path& file) {
  // With -s3 only values are printed, and -f prints a dash for a missing tag, so a lost property
  // shows up in its own line and does not shift the others.
  std::string command = "exiftool -f -s3";
  for (const Property& p : kProperties) command += std::string(" -") + p.tag;
  // Warnings are folded into the output, so even a complaint about a readable packet breaks the
  // comparison with Expected.
  return command_output(command + " " + Quoted(file.string()) + " 2>&1");
}

std::string Expected() {
  std::string lines;
  for (const Property& p : kProperties) lines += std::string(p.value) + "\n";
  return lines;
}

TEST_F(ExiftoolPeerTest, PacketsFromThePeerParse) {
  pryv_test::TempDir dir;
  const auto file = dir / "peer.xmp";
  std::string command = "exiftool -q -o " + Quoted(file.string());
  for (const Property& p : kProperties) {
    command += " " + Quoted(std::string("-") + p.tag + "=" + p.value);
  }
  command_output(command + " 2>&1");
  // Checks the peer's own file first, so that a later mismatch can only come from this engine's
  // parser.
  ASSERT_EQ(Reported(file), Expected());

  const std::string packet = pryv_test::read_text(file);
  XMPMeta meta;
  meta.ParsePacketText(packet.data(), static_cast<XMP_StringLen>(packet.size()), 0);
  for (const Property& p : kProperties) {
    XMP_StringPtr value = nullptr;
    ASSERT_TRUE(meta.ReadProperty(p.ns, p.path, &value, nullptr, nullptr)) << p.tag;
    EXPECT_STREQ(value, p.value) << p.tag;
  }
}

// Arrays are written through the array operations, the rest by path.
void WriteTo(XMPMeta& meta, const Property& p) {
  const std::string path = p.path;
  const std::string name = path.substr(0, path.find('['));
  // The path's shape picks the call: creator[1] is cut to creator and appended, title with its
  // language selector is cut to title and written as localized text, and City has no bracket, so
  // name equals path.
  if (path.ends_with("[1]")) {
    meta.AddArrayItem(p.ns, name.c_str(), kXMP_PropArrayOrdered, p.value, 0);
  } else if (name != path) {
    meta.WriteLocalizedText(p.ns, name.c_str(), "", "x-default", p.value, 0);
  } else {
    meta.WriteProperty(p.ns, p.path, p.value, 0);
  }
}

TEST_F(ExiftoolPeerTest, ThePeerReadsEveryFormWeWrite) {
  XMPMeta meta;
  for (const Property& p : kProperties) WriteTo(meta, p);

  struct Form {
    const char* name;
    XMP_OptionBits options;
  };
  const Form kForms[] = {
      {"plain", 0},
      {"compact", kXMP_UseCompactFormat},
      {"canonical", kXMP_UseCanonicalFormat},
      {"no formatting", kXMP_UseCompactFormat | kXMP_OmitAllFormatting},
      {"UTF-16", kXMP_EncodeUTF16Big},
  };
  pryv_test::TempDir dir;
  for (const Form& form : kForms) {
    std::string packet;
    meta.SerializePacket(&packet, form.options, 0, "", "", 0);
    const auto file = dir / (std::string(form.name) + ".xmp");
    // Written as bytes because the UTF-16 form holds zero bytes within its text.
    pryv_test::write_bytes(file, packet);
    EXPECT_EQ(Reported(file), Expected()) << form.name;
  }
}

}  // namespace
