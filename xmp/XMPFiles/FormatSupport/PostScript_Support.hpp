// What every PostScript scanner shares: a 128 KiB window that reads a stream forwards and
// backwards, the header test that tells PostScript from Encapsulated PostScript, the DOS EPS
// binary header, and the splitting of free-form date texts into tokens.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xmpcore/XMP_IO.hpp"
#include "xmpfiles/XMPFiles_Const.hpp"

namespace PostScript_Support {

inline constexpr XMP_Int64 kScanWindowSize = 128 * 1024;

// A window over the stream. After every fill the stream stands at the file offset of limit.
struct ScanWindow {
  explicit ScanWindow(XMP_IO* stream)
      : stream(stream), data(new XMP_Uns8[kScanWindowSize]), ptr(data.get()), limit(data.get()) {}
  ScanWindow(const ScanWindow&) = delete;
  ScanWindow& operator=(const ScanWindow&) = delete;

  XMP_Int64 BytesAhead() const { return limit - ptr; }
  XMP_Int64 BytesBehind() const { return ptr - data.get(); }
  XMP_Int64 CursorOffset() const { return filePos + BytesBehind(); }
  // True when the bytes ahead start with the text, refilling as needed.
  bool Matches(std::string_view text);

  XMP_IO* stream;
  XMP_Int64 filePos = 0;  // file offset of data[0]
  std::unique_ptr<XMP_Uns8[]> data;
  XMP_Uns8* ptr;
  XMP_Uns8* limit;
  XMP_Uns64 len = 0;  // bytes delivered by the last fill
};

// Refills when fewer than n bytes lie ahead, keeping the unread bytes; true when n now do.
bool EnsureBytesAhead(ScanWindow& window, XMP_Int64 n);
// Fills the window from the offset, with the cursor there.
void FillBuffer(ScanWindow& window, XMP_Int64 offset);
// Refills when fewer than n bytes lie behind the cursor, keeping its file offset; true when n now
// do.
bool EnsureBytesBehind(ScanWindow& window, XMP_Int64 n);
// Puts the cursor on the file offset, within the window when it lies there.
void MoveCursorTo(ScanWindow& window, XMP_Int64 offset);
// The byte before the cursor, stepping back over it; false at the start of the file.
bool ReadBackward(ScanWindow& window, XMP_Uns8* byte);
// Steps over spaces and tabs; false when the file ends first.
bool SkipBlanks(ScanWindow& window);
// Steps past the next LF, or the next CR with an LF right after it; false when the file ends
// first.
bool SkipLine(ScanWindow& window);

inline bool IsBlank(XMP_Uns8 c) { return c == ' ' || c == '\t'; }
inline bool IsLineEnd(XMP_Uns8 c) { return c == '\r' || c == '\n'; }
inline bool IsWhitespace(XMP_Uns8 c) { return IsBlank(c) || IsLineEnd(c); }
inline bool IsDigit(XMP_Uns8 c) { return c >= '0' && c <= '9'; }
bool HasHighBitByte(std::string_view text);

inline XMP_Uns32 GetUns32LE(const XMP_Uns8* p) {
  return XMP_Uns32(p[0]) | (XMP_Uns32(p[1]) << 8) | (XMP_Uns32(p[2]) << 16) |
         (XMP_Uns32(p[3]) << 24);
}
inline void PutUns32LE(XMP_Uns32 value, XMP_Uns8* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<XMP_Uns8>(value >> (8 * i));
}

// The binary header in front of a DOS EPS file, little-endian.
inline constexpr XMP_Uns8 kDosEpsMagic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
inline constexpr XMP_Int64 kDosEpsHeaderSize = 30;
inline constexpr size_t kDosPostScriptOffset = 4;
inline constexpr size_t kDosPostScriptLength = 8;
inline constexpr size_t kDosMetafileOffset = 12;
inline constexpr size_t kDosTiffOffset = 20;
inline constexpr size_t kDosChecksum = 28;

inline bool StartsWithDosMagic(const XMP_Uns8* p) {
  return std::memcmp(p, kDosEpsMagic, sizeof kDosEpsMagic) == 0;
}

// The PostScript section named by the DOS EPS header at the window's cursor (30 bytes ahead).
// False when it does not lie within the file behind the header: such offsets are never followed.
bool ReadDosSection(const XMP_Uns8* header, XMP_Int64 fileLength, XMP_Int64* offset,
                    XMP_Int64* length);

// Decides whether the stream is PostScript or EPS. Called with 'PS  ' or 'EPS ' it answers for
// that format; called with four blanks it sets the format to the one found.
bool CheckPostScriptHeader(XMP_IO* stream, XMP_FileFormat* format);
// From just after "(atend)": finds the first "%%BoundingBox:" of the trailer and leaves the cursor
// on its value; false when there is none or it is empty.
bool LocateTrailerBoundingBox(ScanWindow& window);

struct DateToken {
  std::string text;
  XMP_Uns16 count = 0;  // separators taken
  char separator = 0;
};

std::vector<DateToken> SplitDateTokens(const char* text);
// The XMP date of a compact date token (at least 14 digits: year, month, day, hour, minute,
// second) in the zone given ("Z", "+05:30"); empty when the token is too short or not a date.
std::string ConvertCompactDate(const std::string& token, const std::string& zone);

}  // namespace PostScript_Support
