// PostScript support: the header test that tells PostScript from EPS (with its trailer bounding
// box and the DOS EPS binary header), and the window's reads across its refills in both
// directions.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/PostScript_Support.hpp"
#include "xmp_files_support.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

using namespace PostScript_Support;

class PostScriptSupportTest : public xmp_test::FilesTest {
 protected:
  // The name is the same for each call, so a new call replaces the contents of the earlier file.
  // The loops below keep each IO inside one pass, which ends its use before the next write.
  std::unique_ptr<XMPFiles_IO> OpenBytes(const std::string& bytes) {
    const auto path = xmp_test::WriteFile(dir / "file.ps", bytes);
    return New_XMPFiles_IO(path.c_str(), true);
  }
};

// The string is sized to four bytes first because PutUns32LE writes straight into its buffer. A
// value of 32 gives the bytes 20 00 00 00.
std::string Le32(XMP_Uns32 value) {
  std::string bytes(4, '\0');
  PutUns32LE(value, reinterpret_cast<XMP_Uns8*>(bytes.data()));
  return bytes;
}

// A DOS EPS binary header naming a PostScript section; no previews.
std::string DosHeader(XMP_Uns32 offset, XMP_Uns32 length) {
  // The parts add up to 4 + 4 + 4 + 16 + 2 = 30 bytes. The cases below append two zero bytes, so
  // that the PostScript section really starts at the offset 32 they name. The explicit lengths
  // size the binary parts without relying on a terminator.
  return "\xC5\xD0\xD3\xC6" + Le32(offset) + Le32(length) + std::string(16, '\0') +
         std::string("\xFF\xFF", 2);
}

// Each file is asked about three times: with an open question, as PostScript and as EPS. A sound
// EPS file answers yes to both named formats, but the open question settles on EPS.
TEST_F(PostScriptSupportTest, TheHeaderTestTellsPostScriptFromEps) {
  const std::string ps30 = "%!PS-Quelt-3.0";
  const std::string eps = ps30 + " EPSF-3.0\n";
  const std::string box = "%%BoundingBox: 0 0 612 792\n";
  const std::string body = "%%EndComments\nshowpage\n";
  const std::string epsFile = eps + "%%Title: t\n" + box + body;
  struct Case {
    const char* name;
    std::string bytes;
    const char* asFound;  // the format a test with four blanks finds, "" when it answers false
    bool isPs;
    bool isEps;
  };
  // An EPSF header whose box is missing or malformed still counts as PostScript for a caller who
  // names that format. The open question gets false for it instead of falling back to PS, which is
  // why several rows pair "" with true, false.
  const Case kCases[] = {
      {"major version 2", "%!PS-Quelt-2.0\n" + body, "", false, false},
      {"version 3.0 and a line end", ps30 + "\n" + body, "PS  ", true, false},
      {"no minor digits", "%!PS-Quelt-3.\n" + body, "PS  ", true, false},
      {"a version above 1000", "%!PS-Quelt-1001.0\n" + body, "", false, false},
      {"the header every producer writes", "%!PS-Adobe-3.0\n" + body, "PS  ", true, false},
      {"the same header of an EPS file",
       "%!PS-Adobe-3.0 EPSF-3.0\n%%HiResBoundingBox: 0 0 1.5 2\n" + box + body, "EPS ", true, true},
      {"a header without a version", "%!PS\n" + body, "", false, false},
      {"another program's prefix", "%!PS-Other-3.0\n" + body, "", false, false},
      {"an EPS header with a bounding box", epsFile, "EPS ", true, true},
      {"signed box numbers and trailing blanks", eps + "%%BoundingBox: -1 +2 3 4  \r\n" + body,
       "EPS ", true, true},
      {"a decimal point in the box", eps + "%%BoundingBox: 0 0 612.5 792\n" + body, "", true,
       false},
      {"three box numbers", eps + "%%BoundingBox: 0 0 612\n" + body, "", true, false},
      {"EPS version 2", ps30 + " EPSF-2.0\n" + box + body, "", true, false},
      {"the header ends before a box", eps + "%%EndComments\n" + box, "", true, false},
      {"a non-comment line ends the header", eps + "x\n" + box + body, "", true, false},
      {"a box value at the trailer",
       eps + "%%BoundingBox: (atend)\n" + body + "%%Trailer\n" + box + "%%EOF\n", "EPS ", true,
       true},
      {"a box inside an embedded document is not the trailer's",
       eps + "%%BoundingBox: (atend)\n%%BeginDocument: inner.eps\n%%Trailer\n" + box +
           "%%EndDocument\n%%Trailer\n%%EOF\n",
       "", true, false},
      {"an empty trailer box hides a later one",
       eps + "%%BoundingBox: (atend)\n" + body + "%%Trailer\n%%BoundingBox:\n" + box, "", true,
       false},
      {"a DOS EPS file with its PostScript at 32",
       DosHeader(32, static_cast<XMP_Uns32>(epsFile.size())) + std::string(2, '\0') + epsFile,
       "EPS ", true, true},
      {"a DOS EPS section past the end of the file",
       DosHeader(32, static_cast<XMP_Uns32>(epsFile.size() + 1)) + std::string(2, '\0') + epsFile,
       "", false, false},
      {"a DOS EPS section inside the binary header",
       DosHeader(4, 40) + std::string(2, '\0') + epsFile, "", false, false},
  };
  // The format code holds its first character in the highest byte, so the shifts run 24, 16, 8, 0.
  // The code 0x45505320 comes out as "EPS ", with its trailing blank.
  const auto formatText = [](XMP_FileFormat format) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>(format >> shift);
    return text;
  };
  for (const Case& c : kCases) {
    auto io = OpenBytes(c.bytes);
    // The argument is both question and answer: its value on entry selects what is tested, and a
    // yes to the unknown format overwrites it. It is therefore set afresh in each pass.
    XMP_FileFormat found = kXMP_UnknownFile;
    const bool any = CheckPostScriptHeader(io.get(), &found);
    EXPECT_EQ(any ? formatText(found) : "", c.asFound) << c.name;
    XMP_FileFormat ps = kXMP_PostScriptFile;
    // The calls share one IO with no rewind between them, so the check has to find the header
    // wherever the previous call left the file position.
    EXPECT_EQ(CheckPostScriptHeader(io.get(), &ps), c.isPs) << c.name;
    XMP_FileFormat epsFormat = kXMP_EPSFile;
    EXPECT_EQ(CheckPostScriptHeader(io.get(), &epsFormat), c.isEps) << c.name;
  }
}

TEST_F(PostScriptSupportTest, TheWindowReadsAcrossItsRefillsInBothDirections) {
  std::string bytes(3 * kScanWindowSize + 100, '\0');
  // The pattern repeats after 251 bytes. A read that is off by one whole window then shows a wrong
  // value, as long as the window size is no multiple of 251.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  auto io = OpenBytes(bytes);
  ScanWindow window(io.get());

  // Forwards over two refills, keeping the unread bytes each time.
  FillBuffer(window, kScanWindowSize - 3);
  // The range starts three bytes before one multiple of the window size and ends seven past the
  // next, kScanWindowSize + 10 bytes in total, so both boundaries are crossed.
  for (XMP_Int64 at = kScanWindowSize - 3; at < 2 * kScanWindowSize + 7; ++at) {
    // Ten bytes are requested but one is consumed, so a refill comes while unread bytes are still
    // in the window. If it dropped them, the next comparisons would fail.
    ASSERT_TRUE(EnsureBytesAhead(window, 10)) << at;
    ASSERT_EQ(*window.ptr++, static_cast<XMP_Uns8>(at % 251)) << at;
  }
  // The cursor offset counts from the start of the file, not of the buffer. The last byte read was
  // at 2 * kScanWindowSize + 6, so the cursor stands one past it.
  EXPECT_EQ(window.CursorOffset(), 2 * kScanWindowSize + 7);

  // Backwards from there down to the start of the file, one refill lands in the first block.
  XMP_Uns8 byte = 0;
  // A backward read returns the byte just before the cursor and leaves the cursor on it. The first
  // value expected is therefore the last one read forwards.
  for (XMP_Int64 at = 2 * kScanWindowSize + 6; at >= 0; --at) {
    ASSERT_TRUE(ReadBackward(window, &byte)) << at;
    ASSERT_EQ(byte, static_cast<XMP_Uns8>(at % 251)) << at;
  }
  // The cursor is now at offset 0 with nothing before it, which is reported as false and not as an
  // error.
  EXPECT_FALSE(ReadBackward(window, &byte));

  // At the end of the file fewer bytes than asked for lie ahead.
  MoveCursorTo(window, static_cast<XMP_Int64>(bytes.size()) - 4);
  // The refused request for five bytes must leave the cursor and the last four bytes usable, since
  // the next line asks for exactly those four.
  EXPECT_FALSE(EnsureBytesAhead(window, 5));
  EXPECT_TRUE(EnsureBytesAhead(window, 4));
}

TEST_F(PostScriptSupportTest, LinesEndAtLfCrLfOrALoneCr) {
  struct Case {
    const char* name;
    std::string bytes;
    bool found;
    XMP_Int64 after;
  };
  // The offset after the call shows how much was taken as the line end. CR LF is consumed together
  // and leaves 4, while LF CR stops at 3, so the CR there ends an empty second line. Without a
  // line end the cursor still advances to the end of the data.
  const Case kCases[] = {
      {"LF", "ab\ncd", true, 3},         {"CR LF as one", "ab\r\ncd", true, 4},
      {"a lone CR", "ab\rcd", true, 3},  {"LF CR as two", "ab\n\rcd", true, 3},
      {"no line end", "abcd", false, 4},
  };
  for (const Case& c : kCases) {
    auto io = OpenBytes(c.bytes);
    ScanWindow window(io.get());
    EXPECT_EQ(SkipLine(window), c.found) << c.name;
    EXPECT_EQ(window.CursorOffset(), c.after) << c.name;
  }
}

}  // namespace
