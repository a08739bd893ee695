// The timecode track of MPEG-4 and QuickTime movies: the frame number of its sample as text and
// format name, the tape name of its sample description, and the way back into the movie.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FileHandlers/MPEG4_Handler.hpp"
#include "mpeg4_test_support.hpp"
#include "support/bmff_boxes.hpp"
#include "xmp_files_support.hpp"

namespace {

namespace fs = std::filesystem;
using mpeg4_test::Property;
using pryv_test::box;
using pryv_test::Bytes;
using pryv_test::cat;
using pryv_test::full;
using pryv_test::unhex;

// Writes a number out as big-endian bytes. The qualified mpeg4_test::BE used further down goes the
// other way and reads a number from a string, so the two must not be confused.
Bytes BE(XMP_Uns64 value, int width) { return mpeg4_test::BigEndianBytes(value, width); }

class MPEG4TimecodeTest : public xmp_test::FilesTest {};

// Checks the arithmetic alone, with no file: the rate is timeScale / frameDuration and startSample
// counts frames from midnight.
TEST(MPEG4Timecode, FrameNumbersAsText) {
  struct Case {
    XMP_Uns32 timeScale;
    XMP_Uns32 frameDuration;
    bool dropFrame;
    XMP_Uns32 startSample;
    const char* text;  // "" when there is none
    // Null when the rate has no format name; EXPECT_STREQ takes two nulls as equal.
    const char* format;
  };
  // At 29.97 drop frame, two frame numbers are skipped at the start of each minute except every
  // tenth. Frame 1800 is therefore named 00;01;00;02, 17982 (10 * 1800 - 9 * 2) is exactly ten
  // minutes, and 107892 (108000 - 54 * 2) exactly one hour. At 59.94 four numbers are skipped,
  // which gives ;04. A count past 24 hours wraps: 90000 * 24 + 30 at 25 frames is one second and
  // five frames. Drop frame at 25 has a format name but no text.
  const Case kCases[] = {
      {30000, 1001, true, 107892, "01;00;00;00", "2997DropTimecode"},
      {30000, 1001, true, 1800, "00;01;00;02", "2997DropTimecode"},
      {30000, 1001, true, 1799, "00;00;59;29", "2997DropTimecode"},
      {30000, 1001, true, 17982, "00;10;00;00", "2997DropTimecode"},
      {30000, 1001, false, 1800, "00:01:00:00", "2997NonDropTimecode"},
      {25, 1, false, 90000, "01:00:00:00", "25Timecode"},
      {25, 1, false, 90000 * 24 + 30, "00:00:01:05", "25Timecode"},
      {2400, 100, false, 24 * 61, "00:01:01:00", "24Timecode"},
      {24000, 1001, false, 24, "00:00:01:00", "23976Timecode"},
      {60000, 1001, true, 3600, "00;01;00;04", "5994DropTimecode"},
      {50, 1, false, 51, "00:00:01:01", "50Timecode"},
      {25, 1, true, 100, "", "25Timecode"},
      {15, 1, false, 100, "", nullptr},
  };
  for (const Case& c : kCases) {
    MPEG4_TimecodeInfo info;
    info.timeScale = c.timeScale;
    info.frameDuration = c.frameDuration;
    info.dropFrame = c.dropFrame;
    info.startSample = c.startSample;
    std::string text;
    // The result must agree with the text: false goes with a string left empty, as it was before
    // the call.
    EXPECT_EQ(MPEG4_FormatTimecode(info, &text), *c.text != '\0') << c.startSample;
    EXPECT_EQ(text, c.text);
    const XMP_StringPtr format = MPEG4_TrackTimecodeFormat(info);
    EXPECT_STREQ(format, c.format) << c.timeScale << "/" << c.frameDuration;
  }
}

// The same XMP is asked twice and only the scale changes in between, so the null of the first call
// comes from the word "thirty" and from nothing else in the properties.
TEST_F(MPEG4TimecodeTest, CountsThatAreNotIntegersAreIgnored) {
  TXMPMeta xmp;
  xmp.WriteProperty(kXMP_NS_DM, "startTimeScale", "thirty");
  xmp.WriteProperty(kXMP_NS_DM, "startTimeSampleSize", "1");
  xmp.WriteProperty(kXMP_NS_DM, "startTimecode/xmpDM:timeValue", "00:00:00:00");
  EXPECT_EQ(MPEG4_XMPTimecodeFormat(xmp), nullptr);
  xmp.WriteProperty(kXMP_NS_DM, "startTimeScale", "30");
  EXPECT_STREQ(MPEG4_XMPTimecodeFormat(xmp), "30Timecode");
}

// A movie with one timecode track whose sample holds the frame number, built by hand so that
// each field of the track can be set.
struct TimecodeTrack {
  // The defaults give 2500 / 100 = 25 frames a second, so sample 90000 is one hour.
  XMP_Uns32 timeScale = 2500;
  XMP_Uns32 frameDuration = 100;
  // Frames per second as the track stores them in one byte, beside the scale and duration that
  // also imply a rate. The cases let the two disagree.
  XMP_Uns8 frames = 25;
  // Bit 0 is the drop-frame flag.
  XMP_Uns32 flags = 0;
  XMP_Uns32 sample = 90000;
  // Null leaves the name box out of the sample description.
  const char* tapeName = nullptr;
  // Chunk numbers count from 1, so 0 is never a valid one.
  XMP_Uns32 firstChunk = 1;
  // The count the offset table claims. Build writes one offset whatever this says, so a larger
  // number makes a table that is shorter than its count.
  XMP_Uns32 chunkCount = 1;
  bool chunkBeyondFile = false;
  bool externalMedia = false;
  // In units of timeScale, not in frames: 300 is three frames of 100.
  XMP_Uns32 editMediaTime = 0;
  bool quickTime = false;

  // Lays the file out as ftyp, moov, mdat. The chunk offset inside moov depends on the size of
  // moov, so moov is built twice: once to measure it and once with the real offset.
  Bytes Build() const {
    const Bytes ftyp = quickTime ? box("ftyp", unhex("71742020 00000000 71742020"))
                                 : box("ftyp", unhex("69736F6D 00000000 69736F6D"));
    // The offset takes four bytes whatever its value, so the size of the result does not depend on
    // the argument. The measuring pass relies on that.
    const auto moovFor = [&](XMP_Uns32 sampleOffset) {
      Bytes name;
      if (tapeName != nullptr) {
        const std::string text = tapeName;
        // The text follows a two-byte length and a two-byte zero; "Reel 7" has length 6.
        name = box("name", cat({BE(text.size(), 2), BE(0, 2), Bytes(text.begin(), text.end())}));
      }
      // Six reserved bytes, data reference 1 and four more reserved bytes come before the flags,
      // which puts them 12 bytes into the entry. A later test reads them at a fixed offset, so a
      // change of this order must be made there too.
      const Bytes entry = cat({Bytes(6, 0), BE(1, 2), BE(0, 4), BE(flags, 4), BE(timeScale, 4),
                               BE(frameDuration, 4), Bytes{frames, 0}, name});
      const Bytes stsd = box("stsd", full(0, 0, cat({BE(1, 4), box("tmcd", entry)})));
      // One run of chunks from firstChunk on, with one sample per chunk and sample description 1.
      const Bytes stsc =
          box("stsc", full(0, 0, cat({BE(1, 4), BE(firstChunk, 4), BE(1, 4), BE(1, 4)})));
      Bytes offsets = BE(chunkCount, 4);
      // 0x10000000 is 256 MiB, far past the end of a file of this size.
      offsets = cat({offsets, BE(chunkBeyondFile ? 0x10000000 : sampleOffset, 4)});
      const Bytes stco = box("stco", full(0, 0, offsets));
      // A self-contained track's alias is a bare full box with flag 1.
      const Bytes alias = externalMedia ? box("alis", full(0, 0, unhex("00 2F746170652E6D6F76")))
                                        : box("alis", full(0, 1));
      const Bytes dref = box("dref", full(0, 0, cat({BE(1, 4), alias})));
      const Bytes hdlr = box("hdlr", full(0, 0, cat({unhex("6D686C72 746D6364"), Bytes(13, 0)})));
      // The single edit has a duration of 1000, starts at editMediaTime and plays at rate 1.0,
      // which is 0x10000 in 16.16 fixed point.
      const Bytes trak =
          box("trak",
              cat({box("edts", box("elst", full(0, 0,
                                                cat({BE(1, 4), BE(1000, 4), BE(editMediaTime, 4),
                                                     BE(0x10000, 4)})))),
                   box("mdia",
                       cat({hdlr, box("minf", cat({box("dinf", dref),
                                                   box("stbl", cat({stsd, stsc, stco}))}))}))}));
      return box("moov", cat({box("mvhd", full(0, 0, Bytes(96, 0))), trak}));
    };
    const Bytes probe = moovFor(0);
    // The 8 bytes are the size and type of mdat, so the offset lands on the sample itself.
    const XMP_Uns32 sampleOffset = static_cast<XMP_Uns32>(ftyp.size() + probe.size() + 8);
    return cat({ftyp, moovFor(sampleOffset), box("mdat", BE(sample, 4))});
  }
};

TEST_F(MPEG4TimecodeTest, TracksBuiltByHand) {
  // Starts from the default track and applies one change, so a case shows just what sets it apart.
  const auto with = [](auto change) {
    TimecodeTrack track;
    change(track);
    return track;
  };
  struct Case {
    const char* what;
    TimecodeTrack track;
    // "(absent)" in this and the next two fields means that the property must not be there.
    const char* timecode;   // xmpDM:altTimecode/xmpDM:timeValue
    const char* timeScale;  // xmpDM:startTimeScale
    const char* altTapeName;
  };
  // With 25 stored frames and a duration of 100 the scale must be 2500, so a track saying 2400 is
  // read as 2500, and 90000 / 25 is 3600 seconds. The tape name comes from the sample description,
  // not from the sample, and so survives when the media lies in another file.
  const Case kCases[] = {
      {"a stored frame count of 25 corrects the scale to 2500", with([](auto&) {}), "01:00:00:00",
       "2500", "(absent)"},
      {"a time scale of 2400 with 25 frames is taken as 2500",
       with([](auto& t) { t.timeScale = 2400; }), "01:00:00:00", "2500", "(absent)"},
      {"the tape name", with([](auto& t) { t.tapeName = "Reel 7"; }), "01:00:00:00", "2500",
       "Reel 7"},
      {"media in another file: no timecode, but the tape name", with([](auto& t) {
         t.externalMedia = true;
         t.tapeName = "Reel 7";
       }),
       "(absent)", "(absent)", "Reel 7"},
      {"a first chunk beyond the offset table", with([](auto& t) { t.firstChunk = 2; }), "(absent)",
       "(absent)", "(absent)"},
      {"an offset count beyond the table's bytes", with([](auto& t) {
         // Chunk 3 is within the claimed count of 5, but the table holds the bytes of one offset,
         // so comparing with the count is not enough.
         t.firstChunk = 3;
         t.chunkCount = 5;
       }),
       "(absent)", "(absent)", "(absent)"},
      {"a first chunk of 0", with([](auto& t) { t.firstChunk = 0; }), "(absent)", "(absent)",
       "(absent)"},
      {"a sample beyond the end of the file", with([](auto& t) { t.chunkBeyondFile = true; }),
       "(absent)", "(absent)", "(absent)"},
      {"a movie's edit list moves the start", with([](auto& t) {
         // 300 / 100 adds three frames to the start, hence 01:00:00:03. The next case has the same
         // edit in an MPEG-4 file and keeps :00.
         t.quickTime = true;
         t.editMediaTime = 300;
       }),
       "01:00:00:03", "2500", "(absent)"},
      {"an MPEG-4 file's edit list does not", with([](auto& t) { t.editMediaTime = 300; }),
       "01:00:00:00", "2500", "(absent)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / (c.track.quickTime ? "movie.mov" : "movie.mp4");
    pryv_test::write_bytes(path, mpeg4_test::Text(c.track.Build()));
    // Opening for update must import the same values as opening for reading.
    for (const XMP_OptionBits flags : {XMP_OptionBits(0), XMP_OptionBits(OpenForUpdate)}) {
      const TXMPMeta meta = mpeg4_test::Read(path, flags);
      EXPECT_EQ(Property(meta, kXMP_NS_DM, "altTimecode/xmpDM:timeValue"), c.timecode);
      EXPECT_EQ(Property(meta, kXMP_NS_DM, "startTimeScale"), c.timeScale);
      EXPECT_EQ(Property(meta, kXMP_NS_DM, "altTapeName"), c.altTapeName);
    }
  }
}

// Starts every case from the same movie with the tape name "Reel 7", changes its XMP, then looks
// at the raw boxes as well as at what a new read gives.
TEST_F(MPEG4TimecodeTest, TheXMPGoesBackIntoTheTrack) {
  struct Case {
    const char* what;
    const char* altTimecode;  // null: left as imported
    const char* altTapeName;  // null: removed
    XMP_Uns32 sample;         // the frame number in the file afterwards
    bool dropFlag;
    const char* tapeName;  // read back
  };
  // 00:00:01:05 at 25 frames is sample 25 + 5 = 30. The text with semicolons has no frame number
  // at 25 frames, so the sample keeps 90000 while the flag is still set.
  const Case kCases[] = {
      {"a new start", "00:00:01:05", "Reel 7", 30, false, "Reel 7"},
      {"a drop-frame text at 25 frames sets the flag only", "00;00;01;05", "Reel 7", 90000, true,
       "Reel 7"},
      {"a new tape name", nullptr, "Reel 12", 90000, false, "Reel 12"},
      {"a removed tape name stays in the movie", nullptr, nullptr, 90000, false, "Reel 7"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TimecodeTrack track;
    track.tapeName = "Reel 7";
    const fs::path path = dir / "movie.mp4";
    pryv_test::write_bytes(path, mpeg4_test::Text(track.Build()));
    mpeg4_test::Update(path, [&](TXMPMeta& meta) {
      if (c.altTimecode != nullptr) {
        meta.WriteProperty(kXMP_NS_DM, "altTimecode/xmpDM:timeValue", c.altTimecode);
      }
      if (c.altTapeName != nullptr) {
        meta.WriteProperty(kXMP_NS_DM, "altTapeName", c.altTapeName);
      } else {
        meta.RemoveProperty(kXMP_NS_DM, "altTapeName");
      }
    });
    const std::string bytes = mpeg4_test::ReadFile(path);
    EXPECT_EQ(mpeg4_test::BE(*mpeg4_test::ContentAt(bytes, "mdat"), 0, 4), c.sample);
    const std::string stsd = *mpeg4_test::ContentAt(bytes, "moov/trak/mdia/minf/stbl/stsd");
    // Offset 28 is version and flags (4), entry count (4), the entry's box header (8) and the 12
    // bytes in front of its flags.
    EXPECT_EQ(mpeg4_test::BE(stsd, 28, 4) & 1, c.dropFlag ? 1u : 0u);
    EXPECT_EQ(Property(mpeg4_test::Read(path), kXMP_NS_DM, "altTapeName"), c.tapeName);
  }
}

TEST_F(MPEG4TimecodeTest, FfmpegTimecodeTracks) {
  if (!mpeg4_test::FfmpegAvailable()) GTEST_SKIP() << "ffmpeg missing";
  struct Case {
    const char* file;
    const char* rate;
    const char* timecode;
    const char* readBack;
    const char* format;
  };
  // ffmpeg takes drop frame from a semicolon before the frames alone; the import writes semicolons
  // throughout.
  const Case kCases[] = {
      {"pal.mov", "25", "01:00:00:00", "01:00:00:00", "25Timecode"},
      {"ntsc.mov", "30000/1001", "01:00:00;00", "01;00;00;00", "2997DropTimecode"},
      {"film.mp4", "24", "00:10:00:00", "00:10:00:00", "24Timecode"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const fs::path path = dir / c.file;
    mpeg4_test::MakeMovie(path, std::string("-timecode '") + c.timecode + "'", c.rate);
    const TXMPMeta meta = mpeg4_test::Read(path);
    EXPECT_EQ(Property(meta, kXMP_NS_DM, "altTimecode/xmpDM:timeValue"), c.readBack);
    EXPECT_EQ(Property(meta, kXMP_NS_DM, "altTimecode/xmpDM:timeFormat"), c.format);
  }

  // A new start reaches ffmpeg, which reads the track's sample.
  const fs::path path = dir / "pal.mov";
  // Works on the pal.mov the loop has just made, so it has to come after it.
  mpeg4_test::Update(path, [](TXMPMeta& meta) {
    meta.WriteProperty(kXMP_NS_DM, "altTimecode/xmpDM:timeValue", "00:00:01:05");
  });
  // A timecode track is a data stream to ffprobe, hence "-select_streams d". The other options
  // leave the bare value and its newline.
  EXPECT_EQ(
      xmp_test::Output("ffprobe -v error -select_streams d -show_entries stream_tags=timecode "
                       "-of default=nw=1:nk=1 " +
                       xmp_test::Quoted(path.string())),
      "00:00:01:05\n");
}

}  // namespace
