// Time codes from sample counts, with and without drop frames.
#include <gtest/gtest.h>

#include <string>

#include "XMPFiles/FormatSupport/WAVE/Timecode.hpp"

namespace {

using namespace IFF_RIFF;

TEST(TimecodeTest, SampleCountsBecomeTimecodes) {
  struct Case {
    XMP_Uns64 samples;
    XMP_Uns64 rate;
    const char* format;
    const char* timecode;  // null when no time code is made
  };
  const Case kCases[] = {
      {48000, 48000, "25Timecode", "00:00:01:00"},
      {0, 44100, "2997DropTimecode", "00;00;00;00"},
      {0, 0, "25Timecode", "00:00:00:00"},
      {1800ull * 1001 * 48000 / 30000, 48000, "2997DropTimecode", "00;01;00;02"},
      {17982ull * 1001, 30000, "2997DropTimecode", "00;10;00;00"},
      {3600ull * 1001 * 48000 / 60000, 48000, "5994DropTimecode", "00;01;00;04"},
      {25ull * 3600 * 48000 + 48000 / 25 * 3, 48000, "25Timecode", "01:00:00:03"},
      {48048, 48000, "23976Timecode", "00:00:01:00"},
      {48000 * 61, 48000, "60Timecode", "00:01:01:00"},
      {48000, 48000, "25timecode", nullptr},
      {48000, 48000, "", nullptr},
  };
  for (const Case& c : kCases) {
    std::string timecode = "unchanged";
    EXPECT_EQ(TimecodeFormatName(&timecode, c.samples, c.rate, c.format), c.timecode != nullptr)
        << c.format << " " << c.samples;
    EXPECT_EQ(timecode, c.timecode != nullptr ? c.timecode : "unchanged")
        << c.format << " " << c.samples;
  }
  std::string timecode;
  EXPECT_TRUE(TimecodeToString(&timecode, -48000, 48000, 25, false, false));
  EXPECT_EQ(timecode, "-00:00:01:00");
  EXPECT_TRUE(TimecodeToString(&timecode, 48000 * 2, 48000, 8, false, false));
  EXPECT_EQ(timecode, "00:00:02:0");  // one frame digit below eleven frames a second
  EXPECT_FALSE(TimecodeToString(&timecode, 1, 48000, 30, true, true));
  // A sample count far beyond a day does not overflow on the way.
  EXPECT_TRUE(TimecodeFormatName(&timecode, 1ull << 62, 48000, "2997NonDropTimecode"));
}

}  // namespace
