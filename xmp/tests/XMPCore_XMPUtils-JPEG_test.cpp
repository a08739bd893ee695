/*
 * Checks how metadata is divided for JPEG files, where the standard packet may take at most 65000
 * bytes and the rest goes to an extended packet. SplitPacketForJPEG yields both packets and the
 * MD5 digest of the extended one, and the standard packet names that digest in
 * xmpNote:HasExtendedXMP. The tests parse the packets again, look for what moved and what stayed,
 * and join them with JoinExtendedXMP to compare the result with the source. Padding, metadata that
 * cannot be reduced, and the joining rules have tests of their own.
 */
#include <gtest/gtest.h>

#include <string>

#include "xmp_parse_support.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/MD5.hpp"
#include "xmpcore/XMPMeta.hpp"
#include "xmpcore/XMPUtils.hpp"

namespace {

using xmp_test::DumpOf;
using xmp_test::kNS;
using xmp_test::Outcome;
using xmp_test::Parse;

class JPEGPackagingTest : public xmp_test::CoreTest {};

// Holds the three results of one split. Extended and digest are both empty when the standard
// packet was enough.
struct Split {
  std::string standard;
  std::string extended;
  std::string digest;
};

Split SplitOf(XMPMeta& meta) {
  Split split;
  XMPUtils::SplitPacketForJPEG(&meta, &split.standard, &split.extended, &split.digest);
  return split;
}

// Reads the digest that a standard packet announces. The text "<absent>" keeps a missing marker
// apart from an empty one, and the value is copied into the returned string before the local
// object that owns it goes away.
std::string Marker(const std::string& standardPacket) {
  XMPMeta meta;
  Parse(meta, standardPacket);
  XMP_StringPtr value = nullptr;
  return meta.ReadProperty(kXMP_NS_XMP_Note, "HasExtendedXMP", &value, nullptr, nullptr)
             ? value
             : "<absent>";
}

TEST_F(JPEGPackagingTest, PacketsAreSplitByWhatTheyHold) {
  // One value of 40000 bytes fits under the limit of 65000, but two make 80000 and do not. A case
  // with two of them must therefore move one.
  const std::string big(40000, 'x');
  struct Case {
    const char* name;
    void (*build)(XMPMeta&, const std::string&);
    bool extended;              // an extended packet is made
    const char* movedSchema;    // a schema found only in the extended packet
    const char* movedProperty;  // a property found only in the extended packet
    const char* keptProperty;   // a property that stays in the standard packet
  };
  const Case kCases[] = {
      {"small", [](XMPMeta& m, const std::string&) { m.WriteProperty(kNS, "a", "1", 0); }, false,
       nullptr, nullptr, "a"},
      {"thumbnail only",
       [](XMPMeta& m, const std::string& big) {
         m.WriteProperty(kNS, "a", "1", 0);
         m.AddArrayItem(kXMP_NS_XMP, "Thumbnails", kXMP_PropArrayAlternatives, nullptr,
                        kXMP_PropValueIsStruct);
         // At 80000 bytes the thumbnail alone exceeds the limit. It is dropped and not moved, so
         // no extended packet is made.
         m.WriteProperty(kXMP_NS_XMP, "Thumbnails[1]/xmpGImg:image", (big + big).c_str(), 0);
       },
       false, nullptr, nullptr, "a"},
      {"camera raw settings",
       [](XMPMeta& m, const std::string& big) {
         m.WriteProperty(kNS, "a", big.c_str(), 0);
         // Both values have the same size, yet the camera raw schema is the one to go, and it goes
         // as a whole.
         m.WriteProperty(kXMP_NS_CameraRaw, "Notes", big.c_str(), 0);
       },
       true, kXMP_NS_CameraRaw, nullptr, "a"},
      {"equal sizes: the earlier moves",
       [](XMPMeta& m, const std::string& big) {
         m.WriteProperty(kNS, "a", big.c_str(), 0);
         m.WriteProperty(kNS, "b", big.c_str(), 0);
       },
       true, nullptr, "a", "b"},
  };

  for (const Case& c : kCases) {
    XMPMeta meta;
    c.build(meta, big);
    const Split split = SplitOf(meta);
    EXPECT_LE(split.standard.size(), 65000u) << c.name;
    // Padding sits before this trailer, so the packet must still end with it exactly.
    EXPECT_TRUE(split.standard.ends_with("<?xpacket end=\"w\"?>")) << c.name;
    EXPECT_EQ(split.standard.find('\n'), std::string::npos) << c.name;
    EXPECT_FALSE(split.standard.find("xmp:Thumbnails") != std::string::npos) << c.name;

    XMPMeta standard;
    Parse(standard, split.standard);
    EXPECT_TRUE(standard.HasProperty(kNS, c.keptProperty)) << c.name;
    // Without an extended packet there must be no digest and no marker either, since a marker
    // would point to data that does not exist.
    if (!c.extended) {
      EXPECT_EQ(split.extended, "") << c.name;
      EXPECT_EQ(split.digest, "") << c.name;
      EXPECT_EQ(Marker(split.standard), "<absent>") << c.name;
      continue;
    }

    EXPECT_TRUE(split.extended.starts_with("<x:xmpmeta")) << c.name;
    EXPECT_NE(split.extended.find("rdf:about=\"\""), std::string::npos) << c.name;
    // The digest covers the exact bytes of the extended packet. One added blank, as tried below,
    // is enough to make the match fail.
    EXPECT_EQ(split.digest, MD5HexDigest(split.extended)) << c.name;
    EXPECT_EQ(Marker(split.standard), split.digest) << c.name;
    EXPECT_TRUE(XMPUtils::ExtendedXMPMatchesGUID(split.extended, split.digest.c_str()));
    EXPECT_FALSE(XMPUtils::ExtendedXMPMatchesGUID(split.extended + " ", split.digest.c_str()));

    XMPMeta extended;
    Parse(extended, split.extended);
    if (c.movedSchema != nullptr) {
      EXPECT_EQ(extended.tree.children.size(), 1u) << c.name;
      EXPECT_EQ(extended.tree.children[0]->name, c.movedSchema) << c.name;
    }
    if (c.movedProperty != nullptr) {
      EXPECT_TRUE(extended.HasProperty(kNS, c.movedProperty)) << c.name;
      EXPECT_FALSE(standard.HasProperty(kNS, c.movedProperty)) << c.name;
    }

    // Joined again, the two packets give the original metadata.
    XMPUtils::JoinExtendedXMP(&standard, extended);
    // Joining may append a moved property behind those that stayed: with a moved and b kept, the
    // order becomes b, a. Sorting both trees leaves only real differences, and a marker left over
    // from the split would be one.
    standard.SortTree();
    meta.SortTree();
    EXPECT_EQ(DumpOf(standard), DumpOf(meta)) << c.name;
  }
}

TEST_F(JPEGPackagingTest, PaddingFillsUpToTheLimit) {
  XMPMeta meta;
  meta.WriteProperty(kNS, "a", "1", 0);
  std::string compact;
  // Serialized with a padding of 1, as the base for the size check. The split packet is 2047 bytes
  // longer, which makes 2048 bytes of padding in all.
  meta.SerializePacket(&compact, kXMP_UseCompactFormat | kXMP_OmitAllFormatting, 1, "", "", 0);
  EXPECT_EQ(SplitOf(meta).standard.size(), compact.size() + 2047);

  // A packet just under the limit gets only what fits.
  XMPMeta nearLimit;
  // The value and full padding would come to more than 66000 bytes even without the XML around
  // them, so the padding is cut to end at exactly 65000.
  nearLimit.WriteProperty(kNS, "a", std::string(64000, 'x').c_str(), 0);
  EXPECT_EQ(SplitOf(nearLimit).standard.size(), 65000u);
}

TEST_F(JPEGPackagingTest, WhatCannotMoveFails) {
  XMPMeta meta;
  // The object name is not a property and cannot move to the extended packet. At 70000 bytes it
  // exceeds the limit by itself, so the split has to fail.
  meta.WriteObjectName(std::string(70000, 'n').c_str());
  std::string standard;
  std::string extended;
  std::string digest;
  EXPECT_EQ(Outcome([&] { XMPUtils::SplitPacketForJPEG(&meta, &standard, &extended, &digest); }),
            "110 Can't reduce XMP enough for JPEG file");
}

TEST_F(JPEGPackagingTest, JoiningReplacesAndDropsTheMarker) {
  XMPMeta full;
  full.WriteProperty(kNS, "a", "old", 0);
  full.WriteProperty(kXMP_NS_XMP_Note, "HasExtendedXMP", "0123456789ABCDEF0123456789ABCDEF", 0);
  XMPMeta extended;
  extended.WriteProperty(kNS, "a", "new", 0);
  extended.WriteProperty(kXMP_NS_XMP, "ModifyDate", "2020-01-01", 0);  // internal ones too
  // Joining takes a parsed object and not packet bytes, so it does not compare the marker's
  // digest. Once the data is merged the marker must go, or the result would still announce an
  // extended packet.
  XMPUtils::JoinExtendedXMP(&full, extended);

  XMP_StringPtr value = nullptr;
  ASSERT_TRUE(full.ReadProperty(kNS, "a", &value, nullptr, nullptr));
  EXPECT_STREQ(value, "new");
  EXPECT_TRUE(full.HasProperty(kXMP_NS_XMP, "ModifyDate"));
  EXPECT_FALSE(full.HasProperty(kXMP_NS_XMP_Note, "HasExtendedXMP"));
}

}  // namespace
