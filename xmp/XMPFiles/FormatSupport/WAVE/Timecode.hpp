// Time codes of positions given as counts of audio samples since midnight, as the start time code
// of a WAVE file is told in XMP.
#pragma once

#include <string>

#include "xmpcore/XMP_Const.hpp"

namespace IFF_RIFF {

// Interprets one of the ten time-format names ("24Timecode", "2997DropTimecode", ...); false for
// any other name, the text then left as it was.
bool TimecodeFormatName(std::string* timecode, XMP_Uns64 samples, XMP_Uns64 sampleRate,
                        const std::string& formatName);

// "HH:MM:SS:FF", or "HH;MM;SS;FF" counting drop frames. A drop-frame rate is also a 1000/1001 rate;
// the two flags together are refused.
bool TimecodeToString(std::string* timecode, XMP_Int64 samples, XMP_Uns64 sampleRate,
                      XMP_Uns64 frameRate, bool dropFrame, bool ntscRate);

}  // namespace IFF_RIFF
