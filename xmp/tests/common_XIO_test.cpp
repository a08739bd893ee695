/*
 * Checks the XIO helpers that work on open XMP_IO files: copying, moving within a file, rewriting
 * a text file, and cutting names and extensions off paths. Copy starts at the current position of
 * both files and must leave both just behind the copied range, whichever way the bytes travel.
 * Abort serves as the procedure asked between chunks, and its counter reveals how the work was
 * divided. The tests destroy the IO object that wrote a file before they read the result back by
 * name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"
#include "xmp_test_support.hpp"
#include "xmpcore/XIO.hpp"
#include "xmpcore/XMPFiles_IO.hpp"

namespace {

namespace fs = std::filesystem;
using pryv_test::read_text;
using pryv_test::TempDir;
using pryv_test::write_bytes;
using xmp_test::Outcome;

// Bytes that differ from their neighbours, so that a misplaced chunk shows.
std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  // The multiple of 7 alone would repeat every 256 bytes; the slow i / 251 term shifts each
  // repetition. Byte 0 is 0 but byte 65,536 is 5, so two swapped 64 KiB chunks do not look alike.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Counts the questions and answers true from the given one on (0: never).
struct Abort {
  int asked = 0;
  int stopAt = 0;
  static bool Proc(void* arg) {
    auto* abort = static_cast<Abort*>(arg);
    // The count is raised first, so the first question is number 1 and a stopAt of 0 never
    // matches.
    return ++abort->asked == abort->stopAt;
  }
};

TEST(XIO, CopyGoesInChunksAndStopsWhenAsked) {
  TempDir dir;
  const std::string source = Pattern(200'000);
  write_bytes(dir / "source", source);

  struct Case {
    const char* what;
    XMP_Int64 length;
    int stopAt;
    int asked;
    std::string outcome;
  };
  // 200,000 bytes are three chunks of 65,536 and a rest of 3,392, with one question before each,
  // hence 4. A copy of nothing asks no question, so a stopAt of 1 has no effect.
  const Case kCases[] = {
      {"everything", 200'000, 0, 4, ""},
      {"nothing", 0, 1, 0, ""},
      {"aborted before the third chunk", 200'000, 3, 3, "12 XIO::Copy, user abort"},
  };
  for (const Case& c : kCases) {
    write_bytes(dir / "dest", "head:");
    auto from = New_XMPFiles_IO((dir / "source").c_str(), true);
    auto to = New_XMPFiles_IO((dir / "dest").c_str(), false);
    from->Seek(0, kXMP_SeekFromStart);
    to->Seek(0, kXMP_SeekFromEnd);
    Abort abort{.stopAt = c.stopAt};
    EXPECT_EQ(Outcome([&] { XIO::Copy(from.get(), to.get(), c.length, &Abort::Proc, &abort); }),
              c.outcome)
        << c.what;
    EXPECT_EQ(abort.asked, c.asked) << c.what;
    to.reset();
    // An abort undoes nothing: the two chunks copied before the third question, 131,072 bytes,
    // stay in the destination.
    const size_t copied = c.outcome.empty() ? c.length : 2 * 65'536;
    EXPECT_EQ(read_text(dir / "dest"), "head:" + source.substr(0, copied)) << c.what;
  }
}

// Between two local files the kernel copies; the files' own positions and lengths must follow,
// so that the reads and writes after the copy land where they would have.
TEST(XIO, CopyBetweenLocalFilesLeavesBothPositionsAfterTheCopy) {
  TempDir dir;
  const std::string source = Pattern(300'000);
  write_bytes(dir / "source", source);
  write_bytes(dir / "dest", "head:");
  auto from = New_XMPFiles_IO((dir / "source").c_str(), true);
  auto to = New_XMPFiles_IO((dir / "dest").c_str(), false);
  from->Seek(1'000, kXMP_SeekFromStart);
  to->Seek(0, kXMP_SeekFromEnd);
  // The source goes from 1,000 to 201,000 and the destination from 5 to 200,005. The read and the
  // write below prove that the positions are real and not just reported.
  XIO::Copy(from.get(), to.get(), 200'000);
  EXPECT_EQ(to->CurrentLength(), 200'005);
  char next[3];
  ASSERT_EQ(from->Read(next, 3, true), 3u);
  EXPECT_EQ(std::string(next, 3), source.substr(201'000, 3));
  to->Write("tail", 4);
  EXPECT_EQ(to->CurrentLength(), 200'009);
  // More than the source has left fails as reading it would.
  EXPECT_NE(Outcome([&] { XIO::Copy(from.get(), to.get(), 100'000); }), "");
  to.reset();
  const std::string written = read_text(dir / "dest");
  // After the three bytes read above, the source has only 98,997 of the 100,000 bytes last asked
  // for. That failed copy may have left some of them behind "tail", so only the part before is
  // compared.
  EXPECT_TRUE(written.substr(0, 200'009) == "head:" + source.substr(1'000, 200'000) + "tail");
}

// Between local files a copy goes to the kernel when both offsets lie at the same place in their
// pages and in large pieces, the first up to the destination's page bound, when they do not.
TEST(XIO, CopyBetweenLocalFilesKeepsEveryByteWhereverTheOffsetsLie) {
  TempDir dir;
  const std::string source = Pattern(3 * 1024 * 1024 + 123);
  write_bytes(dir / "source", source);

  struct Case {
    const char* what;
    XMP_Int64 from;
    size_t headLength;  // of the destination, where the copy goes
    XMP_Int64 length;
  };
  // In the first row 4,106 and 10 are both 10 bytes into a page. In the second the destination
  // needs 3,596 bytes to reach its page bound, in the third just one, and in the last the copy
  // ends before that bound. Each row leaves at least one source byte after its range for the read
  // below.
  const Case kCases[] = {
      {"at the same place in their pages", 4096 + 10, 10, 3 * 1024 * 1024 - 5000},
      {"the destination in mid-page", 0, 500, 2 * 1024 * 1024 + 700},
      {"the destination a byte before its page's end", 7, 4095, 1024 * 1024 + 1},
      {"the destination on a page bound, the source not", 100, 8192, 2 * 1024 * 1024},
      {"less than the rest of the destination's page", 0, 500, 100},
  };
  for (const Case& c : kCases) {
    // Starting the pattern one byte later makes the head differ from the start of the source, so a
    // copy that lands on it is noticed.
    const std::string head = Pattern(c.headLength + 1).substr(1);
    write_bytes(dir / "dest", head);
    auto from = New_XMPFiles_IO((dir / "source").c_str(), true);
    auto to = New_XMPFiles_IO((dir / "dest").c_str(), false);
    from->Seek(c.from, kXMP_SeekFromStart);
    to->Seek(0, kXMP_SeekFromEnd);
    XIO::Copy(from.get(), to.get(), c.length);
    EXPECT_EQ(to->Offset(), static_cast<XMP_Int64>(c.headLength) + c.length) << c.what;
    EXPECT_EQ(from->Offset(), c.from + c.length) << c.what;
    char next = 0;
    ASSERT_EQ(from->Read(&next, 1, true), 1u) << c.what;
    EXPECT_EQ(next, source[c.from + c.length]) << c.what;
    to.reset();
    EXPECT_TRUE(read_text(dir / "dest") == head + source.substr(c.from, c.length)) << c.what;
  }
}

// A sparse file's holes stay holes in a copy that is appended to a file, whether the kernel takes
// the range whole or in pieces between questions to the abort procedure; over bytes a file
// already has they are written as the zeros they are.
TEST(XIO, CopyBetweenLocalFilesKeepsTheHolesOfASparseSource) {
  constexpr XMP_Int64 kSize = XMP_Int64{256} << 20;
  constexpr XMP_Int64 kMiddleAt = XMP_Int64{100} << 20;
  const std::string head = Pattern(5000);
  const std::string middle = Pattern(70'000);
  // Whether holes exist depends on the file system, so the test runs under several roots.
  for (const fs::path& root : pryv_test::sparse_test_roots()) {
    TempDir dir(root);
    write_bytes(dir / "source", head);
    {
      // Writing at 100 MiB into a file of 5,000 bytes leaves a hole between. The block closes the
      // file before it is resized, which adds a second hole up to 256 MiB.
      auto source = New_XMPFiles_IO((dir / "source").c_str(), false);
      source->Seek(kMiddleAt, kXMP_SeekFromStart);
      source->Write(middle.data(), static_cast<XMP_Uns32>(middle.size()));
    }
    fs::resize_file(dir / "source", kSize);
    // The real data is about 75,000 bytes. More than 4 MiB allocated means that this file system
    // filled the gaps, and then there is nothing to test.
    if (pryv_test::allocated_bytes(dir / "source") > (1u << 22)) continue;  // no holes here

    struct Case {
      const char* what;
      std::string destHead;
      bool asked;  // with an abort procedure, in pieces
    };
    const Case kCases[] = {{"whole", "", false}, {"in pieces", "head:", true}};
    for (const Case& c : kCases) {
      SCOPED_TRACE(root.string() + ", " + c.what);
      write_bytes(dir / "dest", c.destHead);
      auto from = New_XMPFiles_IO((dir / "source").c_str(), true);
      auto to = New_XMPFiles_IO((dir / "dest").c_str(), false);
      to->Seek(0, kXMP_SeekFromEnd);
      // With stopAt at 0 it never aborts; handing over the procedure is enough to have the copy
      // done in pieces.
      Abort abort;
      XIO::Copy(from.get(), to.get(), kSize, c.asked ? &Abort::Proc : nullptr, &abort);
      const auto headLength = static_cast<XMP_Int64>(c.destHead.size());
      EXPECT_EQ(to->Offset(), headLength + kSize);
      EXPECT_EQ(to->CurrentLength(), headLength + kSize);
      // The source ends in a hole, so the copy has to extend the file without writing there. If it
      // did not, the tail would land too early.
      to->Write("tail", 4);
      to.reset();
      EXPECT_EQ(fs::file_size(dir / "dest"), static_cast<std::uintmax_t>(headLength + kSize + 4));
      EXPECT_LT(pryv_test::allocated_bytes(dir / "dest"), 1u << 22);
      auto copy = New_XMPFiles_IO((dir / "dest").c_str(), true);
      // Offsets count from the start of the copied range, so both rows can share the checks
      // although one has a head before it.
      const auto readAt = [&](XMP_Int64 at, size_t length) {
        std::string bytes(length, '\0');
        copy->Seek(headLength + at, kXMP_SeekFromStart);
        copy->Read(bytes.data(), static_cast<XMP_Uns32>(length), true);
        return bytes;
      };
      // One byte more than the data on each open side shows that the holes begin and end where
      // they should and read as zero.
      EXPECT_TRUE(readAt(0, head.size() + 1) == head + '\0');
      EXPECT_TRUE(readAt(kMiddleAt - 1, middle.size() + 2) == '\0' + middle + '\0');
      EXPECT_EQ(readAt(kSize, 4), "tail");
    }

    write_bytes(dir / "over", std::string(8192, '\xFF'));
    auto from = New_XMPFiles_IO((dir / "source").c_str(), true);
    auto over = New_XMPFiles_IO((dir / "over").c_str(), false);
    // The last 8,192 bytes of the source lie in a hole. Skipping them, as in an appended copy,
    // would leave the 0xFF bytes in place.
    from->Seek(kSize - 8192, kXMP_SeekFromStart);
    Abort abort;
    XIO::Copy(from.get(), over.get(), 8192, &Abort::Proc, &abort);
    over.reset();
    EXPECT_EQ(read_text(dir / "over"), std::string(8192, '\0')) << root;
  }
}

// Source and destination are the same file and the ranges overlap, so the direction of copying
// matters: moving 0 to 1,000 from the front would overwrite bytes not yet read.
TEST(XIO, MoveWithinOneFileKeepsOverlappingBytes) {
  TempDir dir;
  const std::string original = Pattern(201'000);

  struct Case {
    const char* what;
    XMP_Int64 from;
    XMP_Int64 to;
    XMP_Int64 length;
  };
  const Case kCases[] = {
      {"towards the back", 0, 1'000, 200'000},
      {"towards the front", 1'000, 0, 200'000},
      {"past the end, growing the file", 500, 100'000, 200'000},
      {"a short range", 10, 20, 5},
  };
  for (const Case& c : kCases) {
    write_bytes(dir / "file", original);
    auto io = New_XMPFiles_IO((dir / "file").c_str(), false);
    XIO::Move(io.get(), c.from, io.get(), c.to, c.length);
    io.reset();

    std::string expected = original;
    // In the third row the target ends at 300,000 while the file had 201,000 bytes, so the file
    // must grow. The expected bytes come from the untouched original and not from the buffer being
    // changed.
    expected.resize(std::max<size_t>(expected.size(), c.to + c.length));
    std::memmove(expected.data() + c.to, original.data() + c.from, c.length);
    EXPECT_TRUE(read_text(dir / "file") == expected) << c.what;
  }

  write_bytes(dir / "file", original);
  auto io = New_XMPFiles_IO((dir / "file").c_str(), false);
  // 200,000 bytes take more than one chunk, so a second question does come. What the aborted move
  // leaves in the file is not checked.
  Abort abort{.stopAt = 2};
  EXPECT_EQ(Outcome([&] { XIO::Move(io.get(), 0, io.get(), 10, 200'000, &Abort::Proc, &abort); }),
            "12 XIO::Move - User abort");
}

// A shorter text must also cut off the rest of the old one: ten digits over thirty letters may not
// leave twenty behind.
TEST(XIO, RewriteTextFileLeavesExactlyTheNewText) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string before;
    std::string after;
    bool safe;
  };
  const Case kCases[] = {
      {"shorter, in place", std::string(30, 'o'), "0123456789", false},
      {"longer, in place", "0123456789", std::string(30, 'n'), false},
      {"longer than one chunk, in place", "short", Pattern(150'000), false},
      {"shorter, safely", std::string(30, 'o'), "0123456789", true},
      {"longer, safely", "0123456789", std::string(30, 'n'), true},
  };
  for (const Case& c : kCases) {
    write_bytes(dir / "side.xmp", c.before);
    auto io = New_XMPFiles_IO((dir / "side.xmp").c_str(), false);
    XIO::RewriteTextFile(io.get(), c.after, c.safe);
    // The length is asked of the same object that did the rewrite, so after a safe one it must
    // already stand for the new content.
    EXPECT_EQ(io->CurrentLength(), static_cast<XMP_Int64>(c.after.size())) << c.what;
    io.reset();
    EXPECT_TRUE(read_text(dir / "side.xmp") == c.after) << c.what;
    // A helper file used for the safe way must not remain beside the result.
    EXPECT_EQ(pryv_test::files_in(dir.path()).size(), 1u) << c.what;
  }
}

TEST(XIO, CutLeafName) {
  struct Case {
    std::string path;
    std::string folder;
    std::string leaf;
  };
  // One separator at the end is dropped before the leaf is cut, so "a/b/c/" gives "c". Slashes in
  // the folder come back as backslashes, and a leaf directly under the root leaves an empty
  // folder.
  const Case kCases[] = {
      {"a/b/c/", "a\\b", "c"},
      {"a\\b\\c.jpg", "a\\b", "c.jpg"},
      {"c", "", "c"},
      {"/c", "", "c"},
      {"", "", ""},
      {"\\", "", ""},
      {"/home/u/x.jpg", "\\home\\u", "x.jpg"},
  };
  for (const Case& c : kCases) {
    // The leaf must be overwritten even when the path is empty.
    std::string path = c.path, leaf = "stale";
    XIO::CutLeafName(&path, &leaf);
    EXPECT_EQ(path + "|" + leaf, c.folder + "|" + c.leaf) << c.path;
  }
}

TEST(XIO, CutExtension) {
  struct Case {
    std::string path;
    bool lowerCase;
    std::string stem;
    std::string extension;
  };
  // The cut is at the last dot, and the dot goes to neither side, so "trailing." and a name
  // without a dot both give an empty extension. A leading dot counts too, which leaves ".hidden"
  // without a stem. The flag lowers only the extension.
  const Case kCases[] = {
      {"clip.MP4", true, "clip", "mp4"},   {"clip.MP4", false, "clip", "MP4"},
      {"a.b.Jpg", true, "a.b", "jpg"},     {"noDot", true, "noDot", ""},
      {"trailing.", true, "trailing", ""}, {".hidden", true, "", "hidden"},
  };
  for (const Case& c : kCases) {
    std::string path = c.path, extension = "stale";
    XIO::CutExtension(&path, &extension, c.lowerCase);
    EXPECT_EQ(path + "|" + extension, c.stem + "|" + c.extension) << c.path;
  }
}

}  // namespace
