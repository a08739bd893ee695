// The handler registry: registration and replacement, the extension and folder tables, and the
// order in which selection tries the format hint, the folders, the extension and the content
// checks, shown by stand-in handlers that log every check they are asked to run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/XMPFileHandler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmp_files_support.hpp"

namespace {

std::vector<std::string> sChecks;  // the checks run, in order

// Takes the bytes of the code from the highest down, giving four characters each time: a short
// code keeps its trailing spaces, as in "P2  ", and the unknown format shows as four spaces.
std::string FormatText(XMP_FileFormat format) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>(format >> shift);
  return text;
}

// Reads through the open file when there is one and otherwise opens the path itself. The rewind is
// needed because several checks may read the same file in turn. The buffer starts zeroed and the
// result is always four bytes long, so a shorter file gives a padded string that equals no code.
std::string FirstBytes(XMP_StringPtr filePath, XMP_IO* fileRef) {
  char head[4] = {};
  if (fileRef != nullptr) {
    fileRef->Seek(0, kXMP_SeekFromStart);
    fileRef->Read(head, 4, false);
  } else {
    std::ifstream(filePath, std::ios::binary).read(head, 4);
  }
  return std::string(head, 4);
}

// A file is of a format when it starts with the format's code. The MPEG-4 check serves two codes
// and stores what it decides; the MPEG-2 check reads nothing and accepts only a format already
// named.
bool ContentCheck(XMP_FileFormat format, XMP_StringPtr filePath, XMP_IO* fileRef,
                  XMPFiles* parent) {
  // Logged before the verdict, so that refused checks show up in the expected order too.
  sChecks.push_back(FormatText(format) + (fileRef == nullptr ? " (no I/O)" : ""));
  // The verdict depends on what selection stored in the parent beforehand: clip.mpg is accepted
  // through its extension, while clip.bin with the same content is not.
  if (format == kXMP_MPEGFile) return parent->format == kXMP_MPEGFile;
  const std::string head = FirstBytes(filePath, fileRef);
  if (format == kXMP_MOVFile || format == kXMP_MPEG4File) {
    // The MOV and MPEG-4 records share this test, and whichever runs first wins. The format stored
    // in the parent is MPEG-4 in both cases, so the chosen record and the object's format can
    // differ.
    if (head != "isom") return false;
    parent->format = kXMP_MPEG4File;
    return true;
  }
  return head == FormatText(format);
}

// Logs the folder names exactly as selection cut them from the path. The leaf name "reject" lets a
// case see a layout recognized and then refused.
bool FolderCheck(XMP_FileFormat format, const std::string&, const std::string& gpName,
                 const std::string& parentName, const std::string& leafName, XMPFiles*) {
  sChecks.push_back(FormatText(format) + " " + gpName + "/" + parentName + "/" + leafName);
  return leafName != "reject";
}

std::unique_ptr<XMPFileHandler> NoHandler(XMPFiles*) { return nullptr; }

// The order of registration is not the order of the checks. When content decides, the expected
// logs run by format code, JPEG, MOV, MP4, PNG, TIFF, and the owning MPEG handler comes last
// although its code would sort before PNG.
HandlerTable StandInTable() {
  HandlerTable table;
  for (const XMP_FileFormat format : {kXMP_P2File, kXMP_XDCAM_SAMFile, kXMP_XDCAM_EXFile}) {
    table.AddFolderHandler(format, 0x137F, &FolderCheck, &NoHandler);
  }
  table.AddNormalHandler(kXMP_JPEGFile, 0x27F, &ContentCheck, &NoHandler);
  table.AddNormalHandler(kXMP_TIFFFile, 0x227F, &ContentCheck, &NoHandler);
  table.AddNormalHandler(kXMP_MPEG4File, 0x227F, &ContentCheck, &NoHandler);
  table.AddNormalHandler(kXMP_MOVFile, 0x227F, &ContentCheck, &NoHandler);
  table.AddNormalHandler(kXMP_PNGFile, 0x46B, &ContentCheck, &NoHandler);
  table.AddOwningHandler(kXMP_MPEGFile, 0xB67, &ContentCheck, &NoHandler);
  return table;
}

class HandlerTableTest : public xmp_test::FilesTest {};

TEST_F(HandlerTableTest, SelectionTriesHintFoldersExtensionAndContentInThatOrder) {
  using Log = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<const char*> folders;
    const char* file;  // created with the content, unless null
    const char* content;
    // The path handed to selection, relative to the case's own folder. It need not exist, as the
    // logical clip and the missing file show.
    const char* open;
    XMP_FileFormat hint;
    XMP_OptionBits flags;
    Log checks;
    // The format of the returned record, or "none" when selection returns null.
    const char* record;
    const char* format;  // the object's format after selection
  };
  // In the photo.dat case the PNG check accepts but stores no format, so the object's format stays
  // unknown although a record is found. After a failed strict hint or a refused folder check the
  // format tried remains in the object, TIFF or XDCS, while the record is null.
  const Case kCases[] = {
      {"the extension names the format",
       {},
       "photo.JPG",
       "JPEG",
       "photo.JPG",
       kXMP_UnknownFile,
       0,
       {"JPEG"},
       "JPEG",
       "JPEG"},
      {"content found under another name",
       {},
       "photo.dat",
       "PNG ",
       "photo.dat",
       kXMP_UnknownFile,
       0,
       {"JPEG", "MOV ", "MP4 ", "PNG "},
       "PNG ",
       "    "},
      {"MPEG-2 named by its extension",
       {},
       "clip.mpg",
       "MPEG",
       "clip.mpg",
       kXMP_UnknownFile,
       0,
       {"MPEG (no I/O)"},
       "MPEG",
       "MPEG"},
      {"MPEG-2 under another name",
       {},
       "clip.bin",
       "MPEG",
       "clip.bin",
       kXMP_UnknownFile,
       0,
       {"JPEG", "MOV ", "MP4 ", "PNG ", "TIFF", "MPEG (no I/O)"},
       "none",
       "    "},
      {"MPEG-4 through the MOV record",
       {},
       "clip.dat",
       "isom",
       "clip.dat",
       kXMP_UnknownFile,
       0,
       {"JPEG", "MOV "},
       "MOV ",
       "MP4 "},
      {"a wrong hint falls through",
       {},
       "x.png",
       "PNG ",
       "x.png",
       kXMP_TIFFFile,
       0,
       {"TIFF", "PNG "},
       "PNG ",
       "PNG "},
      {"a wrong strict hint ends selection",
       {},
       "x.png",
       "PNG ",
       "x.png",
       kXMP_TIFFFile,
       kXMPFiles_StrictFormat,
       {"TIFF"},
       "none",
       "TIFF"},
      {"a folder hint drops strictness",
       {},
       "x.png",
       "PNG ",
       "x.png",
       kXMP_XDCAM_EXFile,
       kXMPFiles_StrictFormat,
       {"PNG "},
       "PNG ",
       "PNG "},
      {"an XDCAM EX clip",
       {"BPAV/CLPR/C0001"},
       "BPAV/CLPR/C0001/C0001M01.XML",
       "<x/>",
       "BPAV/CLPR/C0001/C0001M01.XML",
       kXMP_UnknownFile,
       0,
       {"XDCX CLPR/C0001/C0001M01"},
       "XDCX",
       "XDCX"},
      {"a P2 clip",
       {"CONTENTS/CLIP"},
       "CONTENTS/CLIP/0001AB.XML",
       "<x/>",
       "CONTENTS/CLIP/0001AB.XML",
       kXMP_UnknownFile,
       0,
       {"P2   CONTENTS/CLIP/0001AB"},
       "P2  ",
       "P2  "},
      {"a logical clip path is tried by its layout only",
       {"PROAV/CLPR"},
       nullptr,
       "",
       "reject",
       kXMP_UnknownFile,
       0,
       {"XDCS //reject"},
       "none",
       "XDCS"},
      {"a missing file outside any layout",
       {},
       nullptr,
       "",
       "gone.jpg",
       kXMP_UnknownFile,
       0,
       {},
       "none",
       "    "},
  };
  const HandlerTable table = StandInTable();
  int index = 0;
  for (const Case& c : kCases) {
    // Every case has its own numbered folder, so that files or clip folders of an earlier case
    // cannot influence how a later path is read.
    const std::filesystem::path base = dir / std::to_string(index++);
    std::filesystem::create_directories(base);
    for (const char* folder : c.folders) std::filesystem::create_directories(base / folder);
    if (c.file != nullptr) xmp_test::WriteFile(base / c.file, c.content);

    // A new object for each case keeps the format and the open file of one selection out of the
    // next.
    XMPFiles files;
    files.filePath = (base / c.open).string();
    // Cleared right before the call, so the log holds the checks of this selection alone.
    sChecks.clear();
    const HandlerRecord* record =
        table.ChooseHandler(&files, files.filePath.c_str(), c.hint, c.flags);
    EXPECT_EQ(sChecks, c.checks) << c.name;
    EXPECT_EQ(record != nullptr ? FormatText(record->format) : "none", c.record) << c.name;
    EXPECT_EQ(FormatText(files.format), c.format) << c.name;
    // The flags are stored as given even when selection fails, or when a folder hint makes it
    // ignore the strict flag.
    EXPECT_EQ(files.openFlags, c.flags) << c.name;
    // Selection opens the local file for the content checks, so it is closed before the next case.
    files.CloseLocalFile();
  }
}

TEST_F(HandlerTableTest, AFormatIsRegisteredOnceUnlessReplaced) {
  HandlerTable table;
  EXPECT_TRUE(table.AddNormalHandler(kXMP_JPEGFile, 0x27F, &ContentCheck, &NoHandler));
  // The different flags show which registration is kept. A second one is refused for either kind
  // of handler, and the lookup below still finds 0x27F.
  EXPECT_FALSE(table.AddNormalHandler(kXMP_JPEGFile, 0x1, &ContentCheck, &NoHandler));
  EXPECT_FALSE(table.AddOwningHandler(kXMP_JPEGFile, 0x1, &ContentCheck, &NoHandler));
  EXPECT_EQ(table.LookupRecord(kXMP_JPEGFile)->flags, 0x27FU);

  // A replacement needs a standard handler to replace, and none is registered for PNG.
  EXPECT_FALSE(table.AddNormalHandler(kXMP_PNGFile, 0x1, &ContentCheck, &NoHandler, true));
  // The replacement may be of the other kind, here an owning handler over a normal one. The
  // ordinary lookup then gives the new record, 0x100, while the standard lookup still reaches the
  // old one, 0x27F.
  EXPECT_TRUE(table.AddOwningHandler(kXMP_JPEGFile, 0x100, &ContentCheck, &NoHandler, true));
  EXPECT_TRUE(table.IsReplacedFormat(kXMP_JPEGFile));
  EXPECT_EQ(table.LookupRecord(kXMP_JPEGFile)->flags, 0x100U);
  EXPECT_EQ(table.LookupStandardRecord(kXMP_JPEGFile)->flags, 0x27FU);
  // A format can be replaced only once.
  EXPECT_FALSE(table.AddOwningHandler(kXMP_JPEGFile, 0x101, &ContentCheck, &NoHandler, true));

  // Removal takes out the replacement and the standard record together; the lookup does not fall
  // back to the standard one.
  table.RemoveHandler(kXMP_JPEGFile);
  EXPECT_EQ(table.LookupRecord(kXMP_JPEGFile), nullptr);
}

TEST_F(HandlerTableTest, ExtensionsAndFolderNamesGiveFormats) {
  struct ExtensionCase {
    const char* extension;
    const char* format;
  };
  // Extensions are matched in lower case only, so "JPG" gives the unknown format just like an
  // extension that is not in the table.
  const ExtensionCase kExtensions[] = {
      {"jpg", "JPEG"}, {"dng", "TIFF"}, {"ms-pvr", "MPEG"}, {"3g2", "MP4 "},
      {"txt", "text"}, {"JPG", "    "}, {"indd", "    "},   {"", "    "},
  };
  for (const ExtensionCase& c : kExtensions) {
    EXPECT_EQ(FormatText(HandlerTable::FormatFromExtension(c.extension, false)), c.format)
        << c.extension;
  }

  struct FolderCase {
    const char* root;
    const char* gpName;
    const char* parentName;
    const char* format;
  };
  // The root uses backslashes, and its last folder counts for the XDCAM layouts: CLPR under BPAV
  // gives XDCX and under PROAV gives XDCS. That folder matches in either case, as "bpav" shows,
  // but the names must match whole, so CLPR2 is no match.
  const FolderCase kFolders[] = {
      {"r", "CONTENTS", "VOICE", "P2  "},    {"r\\bpav", "CLPR", "C0001", "XDCX"},
      {"r\\PROAV", "CLPR", "C0001", "XDCS"}, {"r\\PROAV", "EDTR", "E0001", "XDCS"},
      {"r", "ANY", "SUB", "XDCF"},           {"r", "VIDEO", "HVR", "SHDV"},
      {"r\\BPAV", "CLPR2", "C0001", "    "}, {"r", "CONTENTS", "OTHER", "    "},
  };
  for (const FolderCase& c : kFolders) {
    EXPECT_EQ(
        FormatText(HandlerTable::FolderFormatFromParents(c.root, c.gpName, c.parentName, "leaf")),
        c.format)
        << c.root << " " << c.gpName << " " << c.parentName;
  }

  for (const char* raw : {"nef", "cr3", "iiq", "raf", "x3f", "srw", "braw"}) {
    EXPECT_TRUE(HandlerTable::IsRejectedExtension(raw)) << raw;
  }
  // Callers pass lower case. DNG is the open raw form that the TIFF handler writes.
  for (const char* kept : {"NEF", "dng", "tif", "mp4"}) {
    EXPECT_FALSE(HandlerTable::IsRejectedExtension(kept)) << kept;
  }
  EXPECT_FALSE(HandlerTable::IsPacketScanExtension("pdf"));
}

}  // namespace
