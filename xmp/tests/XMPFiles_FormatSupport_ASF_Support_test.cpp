// The ASF object layer on hand-built files: the walk of the top-level objects, the legacy values
// read from the Header Object, the Header Object rebuilt in place and into a new file, and the
// File Size field.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/ASF_Support.hpp"
#include "asf_test_support.hpp"
#include "memory_io.hpp"
#include "support/temp_dir.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

using namespace asf_test;
using M = ASF_LegacyManager;
using xmp_test::MemoryIO;

class ASFSupportTest : public xmp_test::CoreTest {};

// An object whose size field says what the test wants, whatever follows it.
std::string SizedObject(const std::string& guid, std::uint64_t size, size_t contentBytes = 8) {
  // The bytes really present are the 24 of the object header plus contentBytes, so 32 by default.
  // A size below 24 stands for a broken header and a large one for an object that runs past its
  // parent or the file.
  return guid + LE(size, 8) + std::string(contentBytes, '\x0C');
}

// The walk goes from object to object by their size fields. It lists an object whose header is
// complete and whose size is at least 24, even if that size leads past the end of the file, but
// then stops there. Nothing behind a stopping point is listed, so a packet there is not found
// either.
TEST_F(ASFSupportTest, TheWalkListsTheObjectsItCanStepOver) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> guids;
    std::string packet;  // where xmpPosition and xmpLength point
  };
  const std::string header = Header({FileProperties(0)});
  const Case kCases[] = {
      {"header, data and packet",
       header + Data() + XMPObject("<x/>"),
       {kHeaderGuid, kDataGuid, kXMPGuid},
       "<x/>"},
      {"a file that ends inside an object header",
       header + Data() + std::string(10, 'z'),
       {kHeaderGuid, kDataGuid},
       ""},
      {"two XMP Objects: the last one wins",
       header + XMPObject("first") + Data() + XMPObject("second"),
       {kHeaderGuid, kXMPGuid, kDataGuid, kXMPGuid},
       "second"},
      {"a size below a header's ends the walk",
       header + SizedObject(kOtherGuid, 0) + Data(),
       {kHeaderGuid},
       ""},
      {"an object past the end is the last one",
       header + SizedObject(kDataGuid, 1000) + XMPObject("<x/>"),
       {kHeaderGuid, kDataGuid},
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MemoryIO file(c.file);
    ASF_Support support;
    ASF_Support::ObjectState state;
    EXPECT_EQ(support.ReadObjects(&file, &state), c.guids.size());
    std::vector<std::string> guids;
    for (const auto& object : state.objects) {
      guids.push_back(std::string(object.guid.begin(), object.guid.end()));
      // The GUID pushed just before is that of this same object.
      EXPECT_EQ(object.isXMP, guids.back() == kXMPGuid);
    }
    EXPECT_EQ(guids, c.guids);
    if (c.packet.empty()) {
      // Zero can mean that there is no packet, because a real packet lies at least behind the
      // header of its own object.
      EXPECT_EQ(state.xmpPosition, 0);
    } else {
      // The position is that of the packet's first byte, not of the object around it, and the
      // length leaves out the object header.
      EXPECT_EQ(c.file.substr(static_cast<size_t>(state.xmpPosition),
                              static_cast<size_t>(state.xmpLength)),
                c.packet);
    }
  }
}

TEST_F(ASFSupportTest, WalkingAFileOpenForUpdateNeverGrowsIt) {
  // Sizes that point past the end, at the top level and inside the Header Object.
  const std::string kFiles[] = {
      Header({FileProperties(0)}) + SizedObject(kDataGuid, 1 << 20),
      Header({FileProperties(0), SizedObject(kContentDescriptionGuid, 1 << 20, 40)}),
      SizedObject(kHeaderGuid, 1 << 20, 6) + Data(),
  };
  // Real files are used because the point is what a seek or a write past the end does to a file on
  // disk.
  pryv_test::TempDir dir;
  for (const std::string& bytes : kFiles) {
    const auto path = dir / "file.wmv";
    pryv_test::write_bytes(path, bytes);
    auto file = New_XMPFiles_IO(path.c_str(), false);
    ASSERT_NE(file, nullptr);
    ASF_LegacyManager manager;
    // With a manager attached, ReadObjects also goes into the Header Object for the legacy values,
    // so the bad sizes of the children are met as well.
    ASF_Support support(&manager);
    ASF_Support::ObjectState state;
    support.ReadObjects(file.get(), &state);
    // The result is not checked, since the third file has no File Properties Object to update;
    // only the length of the file matters here.
    support.UpdateFileSize(file.get());
    // The file is closed before its size is taken, so that the size on disk is final.
    file.reset();
    EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
  }
}

TEST_F(ASFSupportTest, TheHeaderObjectGivesTheLegacyValuesAndThePadding) {
  const std::string description =
      ContentDescription(UTF16("Title"), UTF16("Ann"), UTF16("(c)"), UTF16("About"), "PG");
  const std::string branding = ContentBranding("banner", "http://banner/", "http://rights/");
  struct Case {
    const char* what;
    std::string header;
    std::string title;
    std::string url;
    // The content bytes of the Padding Objects without their 24-byte headers, those inside the
    // Header Extension Object included: Padding(100) and Padding(60) give 76 + 36.
    XMP_Int64 padding;
    XMP_Uns32 existing;
    bool broadcast;
  };
  // The second argument of Header adds children that the child count does not cover. In the last
  // two cases a length field promises more than the object holds, 200 bytes against 2 and 99
  // against 4, and the value is what is really there.
  const Case kCases[] = {
      {"every object",
       Header({FileProperties(77, true), Padding(100), description,
               HeaderExtension({Padding(60), Other()}), branding}),
       UTF16("Title"), "http://rights/", 76 + 36, 7, true},
      {"the child count ends the walk before trailing children",
       Header({FileProperties(77)}, description), "", "", 0, M::objectFileProperties, false},
      {"a zero-size child ends the read; what came before stays",
       Header({FileProperties(77), SizedObject(kOtherGuid, 0), description}), "", "", 0,
       M::objectFileProperties, false},
      {"texts longer than their object are cut to it",
       Header({Object(kContentDescriptionGuid, LE(200, 2) + LE(0, 8) + "Ti")}), "Ti", "", 0,
       M::objectContentDescription, false},
      {"a copyright URL longer than its object",
       Header({Object(kContentBrandingGuid, LE(1, 4) + LE(0, 4) + LE(0, 4) + LE(99, 4) + "http")}),
       "", "http", 0, M::objectContentBranding, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MemoryIO file(c.header + Data());
    ASF_LegacyManager manager;
    ASF_Support support(&manager);
    ASF_Support::ObjectState state;
    // The walk of the top level goes on whatever the Header Object held.
    EXPECT_EQ(support.ReadObjects(&file, &state), 2u);
    EXPECT_EQ(manager.GetField(M::fieldCreationDate),
              (c.existing & M::objectFileProperties) != 0 ? LE(77, 8) : "");
    // In the cases where the read stops early, the title stays empty because the Content
    // Description Object lies behind the stopping point.
    EXPECT_EQ(manager.GetField(M::fieldTitle), c.title);
    EXPECT_EQ(manager.GetField(M::fieldCopyrightURL), c.url);
    EXPECT_EQ(manager.GetPadding(), c.padding);
    EXPECT_EQ(manager.GetObjectsExisting(), c.existing);
    EXPECT_EQ(manager.GetBroadcast(), c.broadcast);
    EXPECT_EQ(state.broadcast, c.broadcast);
  }
}

// Reads the file's Header Object into a manager, lets the edit change the XMP made from it and
// exports the XMP back, as the handler does before a rebuild.
struct Loaded {
  ASF_LegacyManager manager;
  // Its objects[0] is the Header Object, which the rebuild calls take as their source.
  ASF_Support::ObjectState state;
};

void Load(MemoryIO& file, Loaded* loaded, const std::function<void(TXMPMeta&)>& edit) {
  ASF_Support support(&loaded->manager);
  // A failed assertion leaves only this function, not the test that called it.
  ASSERT_GT(support.ReadObjects(&file, &loaded->state), 0u);
  TXMPMeta xmp;
  // The XMP is first made from the file's own values, so the edit is the only difference that the
  // export can find.
  loaded->manager.ImportLegacy(&xmp);
  edit(xmp);
  loaded->manager.ExportLegacy(xmp);
}

void SetTitle(TXMPMeta& xmp, const char* title) {
  xmp.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", title);
}

TEST_F(ASFSupportTest, AnInPlaceRebuildGathersThePaddingAtTheEnd) {
  // The Padding Objects take 124, 50 and 64 bytes, 238 in all, and two of them are inside the
  // extension. The title grows from 8 to 30 bytes, so one Padding Object of 216 bytes has to
  // remain at the end.
  const std::string header =
      Header({FileProperties(0), HeaderExtension({Padding(124), Other(), Padding(50)}),
              ContentDescription(UTF16("Old"), "", "", "", "PG"), Padding(64)});
  const std::string tail = Data() + XMPObject("<x/>");
  MemoryIO file(header + tail);
  Loaded loaded;
  Load(file, &loaded, [](TXMPMeta& xmp) { SetTitle(xmp, "A longer title"); });
  ASSERT_TRUE(loaded.manager.HasLegacyChanged());

  ASF_Support support;
  ASSERT_TRUE(support.UpdateHeaderObject(&file, loaded.state.objects[0], loaded.manager));
  // What follows the header must neither move nor change, so the rebuilt header has to have
  // exactly its old size.
  ASSERT_EQ(file.bytes.size(), header.size() + tail.size());
  EXPECT_EQ(file.bytes.substr(header.size()), tail);

  const std::vector<Found> children = HeaderChildren(file.bytes);
  EXPECT_EQ(Guids(children), (std::vector<std::string>{kFilePropertiesGuid, kHeaderExtensionGuid,
                                                       kContentDescriptionGuid, kPaddingGuid}));
  // The header's own fields must match the new children: the count is at offset 24 and the size of
  // the whole object at offset 16.
  EXPECT_EQ(ReadLE(file.bytes, 24, 4), children.size());
  EXPECT_EQ(ReadLE(file.bytes, 16, 8), header.size());
  // The extension keeps only its other child, with its data size matching.
  const Found& extension = children[1];
  // An extension has 46 bytes before its children, the last four of them the data size at offset
  // 42; the object kept takes 32.
  EXPECT_EQ(extension.size, 46u + 32);
  EXPECT_EQ(ReadLE(file.bytes, extension.offset + 42, 4), 32u);
  EXPECT_EQ(file.bytes.substr(extension.offset + 46, 32), Other());
  // The lengths come first, 30 for the title, three times 0, and 2 for the rating. The rating is
  // none of the manager's fields, so the rebuild has to copy it from the old object.
  EXPECT_EQ(children[2].Content(file.bytes),
            LE(30, 2) + LE(0, 6) + LE(2, 2) + UTF16("A longer title") + "PG");

  // What was read back is what was written.
  Loaded again;
  Load(file, &again, [](TXMPMeta&) {});
  EXPECT_EQ(again.manager.GetField(M::fieldTitle), UTF16("A longer title"));
  EXPECT_FALSE(again.manager.HasLegacyChanged());
}

TEST_F(ASFSupportTest, ARebuildIntoANewFileKeepsThePaddingAndResizes) {
  struct Case {
    const char* what;
    const char* title;
    const char* url;
    std::vector<std::string> children;
  };
  // Padding stays where it was, because a new file has room for any size. An object that did not
  // exist is added behind the others, as the Content Branding Object is in the last case.
  const Case kCases[] = {
      {"a longer title",
       "A much longer title",
       nullptr,
       {kFilePropertiesGuid, kPaddingGuid, kContentDescriptionGuid}},
      {"a shorter title",
       "T",
       nullptr,
       {kFilePropertiesGuid, kPaddingGuid, kContentDescriptionGuid}},
      {"a URL without a Content Branding Object",
       "Old",
       "http://r/",
       {kFilePropertiesGuid, kPaddingGuid, kContentDescriptionGuid, kContentBrandingGuid}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string header =
        Header({FileProperties(0), Padding(40), ContentDescription(UTF16("Old"), "", "", "", "R")});
    MemoryIO source(header + Data());
    Loaded loaded;
    Load(source, &loaded, [&](TXMPMeta& xmp) {
      SetTitle(xmp, c.title);
      if (c.url != nullptr) xmp.WriteProperty(kXMP_NS_XMP_Rights, "WebStatement", c.url);
    });
    MemoryIO dest;
    ASF_Support support;
    ASSERT_TRUE(
        support.WriteHeaderObject(&source, &dest, loaded.state.objects[0], loaded.manager, false));
    // The old title takes 8 bytes. The new ones take 40 and 4, so the header changes by 32 and -4;
    // the URL adds an object of 40 + 10 bytes. The comparison is signed because the difference can
    // be negative.
    EXPECT_EQ(static_cast<XMP_Int64>(dest.bytes.size()),
              static_cast<XMP_Int64>(header.size()) + loaded.manager.GetLegacyDiff());
    EXPECT_EQ(Guids(HeaderChildren(dest.bytes)), c.children);
    EXPECT_EQ(ReadLE(dest.bytes, 24, 4), c.children.size());

    // The rebuilt header is read back as exported.
    dest.bytes += Data();
    Loaded again;
    Load(dest, &again, [](TXMPMeta&) {});
    EXPECT_EQ(again.manager.GetField(M::fieldTitle), UTF16(c.title));
    EXPECT_EQ(again.manager.GetField(M::fieldCopyrightURL),
              c.url != nullptr ? std::string(c.url) + '\0' : "");
  }
}

TEST_F(ASFSupportTest, AnInPlaceRebuildThatDoesNotFitWritesNothing) {
  struct Case {
    const char* what;
    size_t padding;
    const char* title;
  };
  // The first title takes 90 bytes, 82 more than the old one, while the padding gives 30. The
  // second takes 12 more and leaves 18, which is less than the 24 bytes that the smallest Padding
  // Object needs.
  const Case kCases[] = {
      {"longer than the padding", 30, "A title far longer than the padding there is"},
      {"a gap too small for a Padding Object", 30, "Old title"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string bytes =
        Header(
            {FileProperties(0), ContentDescription(UTF16("Old"), "", "", ""), Padding(c.padding)}) +
        Data();
    MemoryIO file(bytes);
    Loaded loaded;
    Load(file, &loaded, [&](TXMPMeta& xmp) { SetTitle(xmp, c.title); });
    ASF_Support support;
    EXPECT_FALSE(support.UpdateHeaderObject(&file, loaded.state.objects[0], loaded.manager));
    // The refusal has to come before the first write, so that the caller still has an intact file
    // to rebuild in another way.
    EXPECT_EQ(file.bytes, bytes);
  }
}

TEST_F(ASFSupportTest, TheFileSizeFieldTakesTheFilesLength) {
  struct Case {
    const char* what;
    std::string file;
    bool updated;
  };
  const Case kCases[] = {
      {"behind other children", Header({Other(), Padding(30), FileProperties(0)}) + Data(), true},
      {"no File Properties Object", Header({Other(), Padding(30)}) + Data(), false},
      {"not an ASF file", Data() + Header({FileProperties(0)}), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MemoryIO file(c.file);
    // An arbitrary position, which UpdateFileSize must restore whether or not it finds the field.
    file.Seek(5, kXMP_SeekFromStart);
    ASF_Support support;
    EXPECT_EQ(support.UpdateFileSize(&file), c.updated);
    EXPECT_EQ(file.Seek(0, kXMP_SeekFromCurrent), 5);
    const size_t properties = c.file.find(kFilePropertiesGuid);
    if (properties != std::string::npos) {
      // The field is at offset 40, behind the 24-byte object header and a 16-byte identifier. In
      // the last case the object exists but the file does not begin with a Header Object, so the
      // field keeps its 0.
      EXPECT_EQ(ReadLE(file.bytes, properties + 40, 8), c.updated ? c.file.size() : 0u);
    }
  }
}

TEST_F(ASFSupportTest, PaddingAndXMPObjectsAreWrittenWhole) {
  std::string buffer;
  // A Padding Object cannot be smaller than its 24-byte header; one of 30 bytes has 6 bytes of
  // content.
  EXPECT_FALSE(ASF_Support::MakePaddingObject(&buffer, 23));
  EXPECT_TRUE(ASF_Support::MakePaddingObject(&buffer, 30));
  EXPECT_EQ(buffer, Padding(30));

  MemoryIO file("head");
  file.Seek(4, kXMP_SeekFromStart);
  EXPECT_TRUE(ASF_Support::WriteXMPObject(&file, 4, "<x/>"));
  EXPECT_EQ(file.bytes, "head" + XMPObject("<x/>"));

  char read[4];
  // Two bytes are left where four are asked for, and a partial read counts as a failure. The next
  // call ends exactly at the end of the file and succeeds.
  EXPECT_FALSE(ASF_Support::ReadBuffer(&file, file.bytes.size() - 2, 4, read));
  EXPECT_TRUE(ASF_Support::ReadBuffer(&file, file.bytes.size() - 4, 4, read));
}

}  // namespace
