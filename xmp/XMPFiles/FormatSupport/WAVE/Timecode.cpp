/*
 * Turns a count of audio samples since midnight into a time code text. A format name picks a
 * nominal frame rate and two flags from a table; the converter scales the samples to whole frames
 * and splits those into hours, minutes, seconds and frames. Hours wrap at 24, and the output
 * string is assigned just on the paths that return true.
 */
#include "XMPFiles/FormatSupport/WAVE/Timecode.hpp"

#include <cstdio>

namespace IFF_RIFF {

namespace {

// frameRate is the nominal number of frames per second. Either flag scales it by 1000/1001, and no
// row sets both because TimecodeToString refuses that pair.
struct TimeFormat {
  const char* name;
  XMP_Uns64 frameRate;
  bool dropFrame;
  bool ntscRate;
};

constexpr TimeFormat kTimeFormats[] = {
    {"24Timecode", 24, false, false},      {"25Timecode", 25, false, false},
    {"2997DropTimecode", 30, true, false}, {"2997NonDropTimecode", 30, false, true},
    {"30Timecode", 30, false, false},      {"50Timecode", 50, false, false},
    {"5994DropTimecode", 60, true, false}, {"5994NonDropTimecode", 60, false, true},
    {"60Timecode", 60, false, false},      {"23976Timecode", 24, false, true},
};

}  // namespace

bool TimecodeFormatName(std::string* timecode, XMP_Uns64 samples, XMP_Uns64 sampleRate,
                        const std::string& formatName) {
  for (const TimeFormat& format : kTimeFormats) {
    if (formatName == format.name) {
      return TimecodeToString(timecode, static_cast<XMP_Int64>(samples), sampleRate,
                              format.frameRate, format.dropFrame, format.ntscRate);
    }
  }
  return false;
}

bool TimecodeToString(std::string* timecode, XMP_Int64 samples, XMP_Uns64 sampleRate,
                      XMP_Uns64 frameRate, bool dropFrame, bool ntscRate) {
  if (dropFrame && ntscRate) return false;
  if (sampleRate == 0) {
    *timecode = "00:00:00:00";
    return true;
  }
  using Wide = unsigned __int128;
  std::string sign;
  Wide count = static_cast<XMP_Uns64>(samples);
  // Negating in 128 bits keeps the most negative 64-bit count from overflowing.
  if (samples < 0) {
    sign = "-";
    count = static_cast<Wide>(-static_cast<__int128>(samples));
  }
  // Wide enough that no sample count of a real file overflows on the way.
  const Wide frames = (dropFrame || ntscRate) ? count * frameRate * 1000 / (Wide(sampleRate) * 1001)
                                              : count * frameRate / sampleRate;
  // A started frame does not count: 48000 samples at 48000 per second with a nominal 30 at
  // 1000/1001 give 29.97, so 29 frames.
  const auto n = static_cast<XMP_Uns64>(frames);

  char text[96];
  if (!dropFrame) {
    const XMP_Uns64 f = frameRate;
    const XMP_Uns64 hours = (n / (3600 * f)) % 24;
    const XMP_Uns64 inHour = n % (3600 * f);
    const int digits = f <= 10 ? 1 : f <= 100 ? 2 : f <= 1000 ? 3 : 4;
    std::snprintf(text, sizeof(text), "%02llu:%02llu:%02llu:%0*llu",
                  static_cast<unsigned long long>(hours),
                  static_cast<unsigned long long>(inHour / (60 * f)),
                  static_cast<unsigned long long>((inHour % (60 * f)) / f), digits,
                  static_cast<unsigned long long>((inHour % (60 * f)) % f));
  } else {
    // Every ten minutes hold 17982 frames per 30: the first minute 1800, the nine others 1798,
    // whose first two frame labels are skipped.
    const XMP_Uns64 k = frameRate / 30;
    // An hour is six ten-minute blocks, 6 * 17982 = 107892 frames per 30.
    const XMP_Uns64 hours = (n / (107892 * k)) % 24;
    XMP_Uns64 rest = n % (107892 * k);
    XMP_Uns64 minutes = (rest / (17982 * k)) * 10;
    rest %= 17982 * k;
    // Past the first minute, each further minute takes off 1798 frames, which leaves the two
    // skipped labels in the rest. Frame 1800 at k = 1 gives extra = 1 and rest = 2, so the text is
    // 00;01;00;02.
    if (rest >= 1800 * k) {
      const XMP_Uns64 extra = (rest - 1800 * k) / (1798 * k) + 1;
      rest -= 1798 * k * extra;
      minutes += extra;
    }
    std::snprintf(text, sizeof(text), "%02llu;%02llu;%02llu;%02llu",
                  static_cast<unsigned long long>(hours), static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(rest / (30 * k)),
                  static_cast<unsigned long long>(rest % (30 * k)));
  }
  *timecode = sign + text;
  return true;
}

}  // namespace IFF_RIFF
