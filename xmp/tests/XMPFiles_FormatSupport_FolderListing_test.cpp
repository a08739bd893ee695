// The listings of the folder handlers: which children a pattern list selects and in which order,
// the kinds of child listed, folders that are missing or are files, the prefix-and-suffix search,
// and the clip path that a folder check hands over to its handler.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/FolderListing.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "support/temp_dir.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

namespace fs = std::filesystem;
using pryv_test::TempDir;
using pryv_test::write_bytes;
using Names = std::vector<std::string>;

// A camera folder with clip files of several name shapes, a folder named like a clip file and a
// hidden file.
class FolderListingTest : public ::testing::Test {
 protected:
  // Writes thirteen visible files and one hidden one, then a folder, so a full listing has
  // fourteen names. Several names differ only in letter case, such as 000123.XML and 000123.xml,
  // so the counts below need a file system that keeps case apart.
  FolderListingTest() {
    for (const char* name : {"000123.XML", "000123.xml", "00012A.XML", "000123.XMLX", "0001AB.XML",
                             "00012B.XML", "0001A2.XML", "0001AB01.MXF", "X07.MXF", "0001AB01.mxf",
                             "ABCDEF", "B.XML", "a.XML", ".000124.XML"}) {
      write_bytes(dir / name, "x");
    }
    fs::create_directory(dir / "000999.XML");
  }

  std::string Root() const { return dir.path().string(); }

  TempDir dir;
};

// Runs one table through ListMatchingChildren, where the two flags choose folders and files and
// the result must equal the expected names in exactly that order.
TEST_F(FolderListingTest, PatternsSelectChildrenInByteOrderOnce) {
  struct Case {
    const char* name;
    Names patterns;
    bool folders;
    bool files;
    Names expected;
  };
  // In these patterns \d takes a digit, a dot stands for itself, and \W takes letters such as the
  // A and B of 0001AB.XML, unlike the non-word class of ordinary regular expressions. Byte order
  // puts 000123.XML before 000123.XMLX, and both before 000123.xml, because X (0x58) sorts below x
  // (0x78). The name .000124.XML ends in XML, yet even the pattern XML$ must not list it.
  const Case kCases[] = {
      {"an anchored whole name", {"^\\d\\d\\d\\d\\d\\d.XML$"}, false, true, {"000123.XML"}},
      {"the clip-name shapes",
       {"^\\d\\d\\d\\d\\d\\d.XML$", "^\\d\\d\\d\\d\\W\\W.XML$", "^\\d\\d\\d\\d\\d\\W.XML$",
        "^\\d\\d\\d\\d\\W\\d.XML$"},
       false,
       true,
       {"000123.XML", "00012A.XML", "00012B.XML", "0001A2.XML", "0001AB.XML"}},
      {"overlapping patterns, each name once",
       {"^\\d\\d\\d\\d\\d\\d.XML$", "^0001", "XML$"},
       false,
       true,
       {"000123.XML", "000123.XMLX", "000123.xml", "00012A.XML", "00012B.XML", "0001A2.XML",
        "0001AB.XML", "0001AB01.MXF", "0001AB01.mxf", "B.XML", "a.XML"}},
      {"an unanchored ending", {"\\d\\d.MXF$"}, false, true, {"0001AB01.MXF", "X07.MXF"}},
      {"an anchored beginning without an end", {"^ABC"}, false, true, {"ABCDEF"}},
      {"a dot is no wildcard", {"^B.XML$", "^BXXML$"}, false, true, {"B.XML"}},
      {"folders only", {"^\\d\\d\\d\\d\\d\\d.XML$"}, true, false, {"000999.XML"}},
      {"no pattern", {}, true, true, {}},
      {"the empty pattern, upper case first",
       {""},
       false,
       true,
       {"000123.XML", "000123.XMLX", "000123.xml", "00012A.XML", "00012B.XML", "0001A2.XML",
        "0001AB.XML", "0001AB01.MXF", "0001AB01.mxf", "ABCDEF", "B.XML", "X07.MXF", "a.XML"}},
  };
  for (const Case& c : kCases) {
    // The entry already in the list shows that matches are appended and that earlier content
    // survives, also when no pattern is given.
    Names out = {"kept"};
    FolderListing::ListMatchingChildren(&out, Root(), c.patterns, c.folders, c.files, false);
    Names expected = {"kept"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(out, expected) << c.name;
  }
}

TEST_F(FolderListingTest, FullPathsHaveOneSeparator) {
  // The root is passed with and without a trailing backslash, and both must give the same paths,
  // so the separator is added only where it is missing.
  for (const std::string& root : {Root(), Root() + "\\"}) {
    Names out;
    // Matching is case-sensitive here: 0001AB01.mxf stays out although it differs from a listed
    // name only in the case of its ending.
    FolderListing::ListChildrenMatching(&out, root, "\\d\\d.MXF$", false, true, true);
    EXPECT_EQ(out, (Names{Root() + "\\0001AB01.MXF", Root() + "\\X07.MXF"})) << root;
  }
}

TEST_F(FolderListingTest, ListFolderByKindAndOrder) {
  Names files;
  FolderListing::ListFolder(Root(), &files, false, true, true);
  // Fourteen files were written, and the hidden one is left out, which gives 13.
  EXPECT_EQ(files.size(), 13u);
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
  // The sort compares bytes, not letters regardless of case: B is 0x42 and a is 0x61, so B.XML
  // comes first.
  EXPECT_LT(std::find(files.begin(), files.end(), "B.XML"),
            std::find(files.begin(), files.end(), "a.XML"));

  Names all;
  FolderListing::ListFolder(Root(), &all, true, true, false);
  // The 13 visible files and the folder 000999.XML make 14. This call passes false as its last
  // argument, so only the count is checked and not the order.
  EXPECT_EQ(all.size(), 14u);

  Names none;
  // With both kinds switched off nothing can be selected, even in a filled folder.
  FolderListing::ListFolder(Root(), &none, false, false, true);
  EXPECT_TRUE(none.empty());
}

// A missing folder, a plain file and an empty path must be harmless to both listing functions: no
// exception, and the list stays as it was.
TEST_F(FolderListingTest, MissingFoldersAndFilesListNothing) {
  for (const std::string& path : {Root() + "\\missing", Root() + "\\B.XML", std::string()}) {
    Names out = {"kept"};
    FolderListing::ListFolder(path, &out, true, true, true);
    // The empty pattern selects every visible file in a real folder, so an unchanged list here is
    // due to the path and not to the pattern.
    FolderListing::ListChildrenMatching(&out, path, "", true, true, true);
    EXPECT_EQ(out, Names{"kept"}) << path;
  }
}

TEST(FolderListing, ByPrefixAndSuffix) {
  TempDir dir;
  // One name matches without extra characters and one with an X between prefix and suffix. The
  // others each miss: AB.ID has a shorter ending, abx.idx the wrong case, and XAB.IDX the prefix
  // in the wrong place.
  for (const char* name : {"AB.ID", "ABX.IDX", "abx.idx", "AB.IDX", "XAB.IDX"}) {
    write_bytes(dir / name, "x");
  }
  const std::string root = dir.path().string();

  Names out;
  EXPECT_TRUE(FolderListing::ListByPrefixSuffix(&out, root, "AB", ".IDX"));
  // Sorting first keeps the check independent of the order in which the search returns its
  // matches.
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (Names{root + "\\AB.IDX", root + "\\ABX.IDX"}));

  Names none;
  // The result is false when nothing matches, when the folder is missing and when either text is
  // null, and in these cases the list stays empty.
  EXPECT_FALSE(FolderListing::ListByPrefixSuffix(&none, root, "AB", ".M2T"));
  EXPECT_FALSE(FolderListing::ListByPrefixSuffix(&none, root + "\\missing", "AB", ".IDX"));
  EXPECT_FALSE(FolderListing::ListByPrefixSuffix(&none, root, nullptr, ".IDX"));
  EXPECT_FALSE(FolderListing::ListByPrefixSuffix(&none, root, "AB", nullptr));
  EXPECT_TRUE(none.empty());
}

TEST(FolderListing, AppendIfExists) {
  TempDir dir;
  write_bytes(dir / "clip.XMP", "x");
  Names out = {"kept"};
  EXPECT_FALSE(FolderListing::AppendIfExists(&out, (dir / "missing.XMP").string()));
  EXPECT_TRUE(FolderListing::AppendIfExists(&out, dir.path().string() + "\\clip.XMP"));
  // A folder counts as existing too, so callers cannot take a true result as proof of a regular
  // file.
  EXPECT_TRUE(FolderListing::AppendIfExists(&out, dir.path().string()));
  EXPECT_EQ(out, (Names{"kept", dir.path().string() + "\\clip.XMP", dir.path().string()}));
}

TEST(RewriteSidecarText, ReplacesOrCreatesTheWholeFileThroughARename) {
  TempDir dir;
  const std::string existing = (dir / "old.XMP").string();
  // The old content is 100 bytes and the new text is 5, so a write that failed to cut the file
  // would leave old bytes behind and show in the comparison.
  write_bytes(existing, std::string(100, 'o'));
  struct stat before;
  ASSERT_EQ(::stat(existing.c_str(), &before), 0);

  RewriteSidecarText(existing, nullptr, "short", "cannot open");
  struct stat after;
  ASSERT_EQ(::stat(existing.c_str(), &after), 0);
  EXPECT_EQ(pryv_test::read_text(existing), "short");
  // A file written in place keeps its inode, while a new file renamed over the old name brings
  // another, so the numbers must differ.
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place";

  // A side-car already open for update is written through that I/O.
  {
    // The inner block destroys the I/O object before the file is read back by name below.
    std::unique_ptr<XMPFiles_IO> open = New_XMPFiles_IO(existing.c_str(), false);
    RewriteSidecarText(existing, open.get(), "through the open file", "cannot open");
    // The new text has 21 characters, and the length seen through the open object must agree with
    // it.
    EXPECT_EQ(open->CurrentLength(), 21);
  }
  EXPECT_EQ(pryv_test::read_text(existing), "through the open file");

  const std::string created = dir.path().string() + "\\new.XMP";
  RewriteSidecarText(created, nullptr, "<x:xmpmeta/>", "cannot open");
  EXPECT_EQ(pryv_test::read_text(dir / "new.XMP"), "<x:xmpmeta/>");
  // Just old.XMP and new.XMP may remain.
  EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 2u) << "a temporary file stayed behind";

  // Outcome gives an empty text when the call succeeds, so any other text means that writing into
  // the missing folder failed with an exception.
  EXPECT_NE(xmp_test::Outcome([&] {
              RewriteSidecarText((dir / "missing" / "clip.XMP").string(), nullptr, "x", "no");
            }),
            "");
  // The failed write must not create the parent folder on the way.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A folder handler that does nothing with its files.
class IdleFolderHandler : public FolderHandler {
 public:
  using FolderHandler::FolderHandler;
  void CacheFileData() override {}
  void UpdateFile(bool) override {}
  void WriteTempFile(XMP_IO*) override {}
};

// The path travels from StoreHandoffPath to TakeHandoffPath through tempPtr of the XMPFiles
// object. Taking it clears the pointer, so a second take gives no value.
TEST(FolderHandler, HandOffPathIsTakenOnceAndNeverLeaks) {
  XMPFiles files;
  EXPECT_EQ(FolderHandler::TakeHandoffPath(&files), std::nullopt);

  // A second check replaces the first one's path.
  FolderHandler::StoreHandoffPath(&files, "root\\first", "no memory");
  FolderHandler::StoreHandoffPath(&files, "root\\0001AB", "no memory");
  EXPECT_EQ(FolderHandler::TakeHandoffPath(&files), "root\\0001AB");
  EXPECT_EQ(files.tempPtr, nullptr);
  EXPECT_EQ(FolderHandler::TakeHandoffPath(&files), std::nullopt);

  // A handler going while a path waits frees it.
  {
    // The handler lives in an inner block so that its destructor runs while the XMPFiles object
    // still exists and the pointer can be inspected afterwards.
    IdleFolderHandler handler(&files);
    FolderHandler::StoreHandoffPath(&files, "root\\0001AC", "no memory");
    EXPECT_EQ(handler.PickSerializeOptions(), kXMP_OmitPacketWrapper | kXMP_UseCompactFormat);
  }
  // The pointer must be null and not merely freed, since a later take would otherwise use released
  // memory.
  EXPECT_EQ(files.tempPtr, nullptr);
}

}  // namespace
