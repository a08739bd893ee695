/*
 * Recognises PostScript and EPS files and splits the dates found in them, reading through a
 * ScanWindow that holds one stretch of the file and a cursor. Scanning code asks EnsureBytesAhead
 * or EnsureBytesBehind for bytes before it touches them, and these reload the window around the
 * cursor when needed. CheckPostScriptHeader steps over a DOS header if there is one, checks the
 * version line, and for EPS goes on to CheckEpsHeader, which may follow a bounding box into the
 * trailer. SplitDateTokens and ConvertCompactDate work on plain text, without the window.
 */
#include "XMPFiles/FormatSupport/PostScript_Support.hpp"

#include <algorithm>
#include <iterator>

#include "xmpcore/TXMPUtility.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace PostScript_Support {

namespace {

[[noreturn]] void ThrowSeekFailure() {
  throw XMP_Error(kXMPErr_ExternalFailure, "Seek failure in FillBuffer");
}

// Version numbers and the like; false as soon as the value passes 1000.
bool ReadSmallNumber(ScanWindow& window, XMP_Uns32* value) {
  *value = 0;
  // No digits at all give 0 and true, so a missing major version is caught by the callers' minimum
  // of 3.
  while (EnsureBytesAhead(window, 1) && IsDigit(*window.ptr)) {
    *value = *value * 10 + (*window.ptr - '0');
    // Checked after each digit, so a long run cannot overflow: 1000 passes, while 1001 stops at
    // its fourth digit.
    if (*value > 1000) return false;
    ++window.ptr;
  }
  return true;
}

// The cursor is on a CR or LF; CR LF counts as one line end.
void StepOverLineEnd(ScanWindow& window) {
  // The second byte is asked for only after a CR, so a CR that ends the file is a complete line
  // end.
  const XMP_Uns8 first = *window.ptr++;
  if (first == '\r' && EnsureBytesAhead(window, 1) && *window.ptr == '\n') ++window.ptr;
}

// Four integers, each with an optional sign, separated by blanks and ending the line.
bool ReadBoundingBoxNumbers(ScanWindow& window) {
  // Checks only the form and keeps no values. "0 0 612 792" passes; "0 0 612.5 792" fails, because
  // the point is not the blank required before the fourth number.
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (!EnsureBytesAhead(window, 1) || !IsBlank(*window.ptr) || !SkipBlanks(window)) {
        return false;
      }
    }
    if (!EnsureBytesAhead(window, 1)) return false;
    if (*window.ptr == '+' || *window.ptr == '-') ++window.ptr;
    int digits = 0;
    for (; EnsureBytesAhead(window, 1) && IsDigit(*window.ptr); ++window.ptr) ++digits;
    if (digits == 0) return false;
  }
  // A line end must follow, so a file that stops right after the fourth number is refused.
  return SkipBlanks(window) && EnsureBytesAhead(window, 1) && IsLineEnd(*window.ptr);
}

// From just after the PostScript version: the EPS version line and a usable "%%BoundingBox:"
// among the header comments.
bool CheckEpsHeader(ScanWindow& window) {
  XMP_Uns32 major = 0;
  XMP_Uns32 minor = 0;
  // The 9 bytes cover "EPSF-" and a shortest version such as "3.0" with one byte behind it.
  if (!SkipBlanks(window) || !EnsureBytesAhead(window, 9) || !window.Matches("EPSF-")) {
    return false;
  }
  window.ptr += 5;
  if (!ReadSmallNumber(window, &major) || major <= 2) return false;
  if (!EnsureBytesAhead(window, 3) || *window.ptr != '.') return false;
  ++window.ptr;
  if (!ReadSmallNumber(window, &minor)) return false;
  if (!SkipBlanks(window) || !EnsureBytesAhead(window, 1) || !IsLineEnd(*window.ptr)) return false;
  StepOverLineEnd(window);

  constexpr std::string_view kBoundingBox = "%%BoundingBox:";
  while (true) {
    // These 14 bytes also cover the two that are read directly below.
    if (!EnsureBytesAhead(window, kBoundingBox.size())) return false;
    if (window.Matches("%%EndComments")) return false;
    // A header comment is a percent sign followed by a visible character. Any other line ends the
    // header, and no bounding box was found.
    if (window.ptr[0] != '%' || window.ptr[1] < 0x21 || window.ptr[1] > 0x7E) return false;
    if (window.Matches(kBoundingBox)) break;
    if (!SkipLine(window)) return false;
  }
  window.ptr += kBoundingBox.size();
  if (!EnsureBytesAhead(window, 1) || !IsBlank(*window.ptr)) return false;
  if (!SkipBlanks(window) || !EnsureBytesAhead(window, 1) || IsLineEnd(*window.ptr)) return false;
  if (*window.ptr == '(') {
    if (!window.Matches("(atend)")) return false;
    window.ptr += 7;
    // On success the cursor is on the value in the trailer, just as it would be on a value in the
    // header, so the same number check serves both.
    if (!LocateTrailerBoundingBox(window)) return false;
  }
  return ReadBoundingBoxNumbers(window);
}

}  // namespace

bool ScanWindow::Matches(std::string_view text) {
  // The cursor does not move, even on a match. Text that would reach past the end of the file does
  // not match.
  return EnsureBytesAhead(*this, static_cast<XMP_Int64>(text.size())) &&
         std::memcmp(ptr, text.data(), text.size()) == 0;
}

bool EnsureBytesAhead(ScanWindow& window, XMP_Int64 n) {
  if (window.BytesAhead() >= n) return true;
  // The reloaded window starts at the cursor, so the bytes behind it are dropped and pointers
  // taken from the old window no longer fit. The result is false when the file ends first or n
  // exceeds the window size.
  const XMP_Int64 cursor = window.CursorOffset();
  FillBuffer(window, cursor);
  return window.BytesAhead() >= n;
}

void FillBuffer(ScanWindow& window, XMP_Int64 offset) {
  if (window.stream->Seek(offset, kXMP_SeekFromStart) != offset) ThrowSeekFailure();
  // A short read is accepted here; at the end of the file the window is simply empty.
  const XMP_Uns32 got = window.stream->Read(window.data.get(), kScanWindowSize, false);
  window.filePos = offset;
  window.len = got;
  window.ptr = window.data.get();
  window.limit = window.ptr + got;
}

bool EnsureBytesBehind(ScanWindow& window, XMP_Int64 n) {
  if (window.BytesBehind() >= n) return true;
  const XMP_Int64 cursor = window.CursorOffset();
  // Near the start the window begins at the start of the file; otherwise it ends at the cursor.
  const XMP_Int64 start = std::max<XMP_Int64>(cursor - kScanWindowSize, 0);
  if (window.stream->Seek(start, kXMP_SeekFromStart) != start) ThrowSeekFailure();
  const XMP_Uns32 got = window.stream->Read(window.data.get(), kScanWindowSize, false);
  // A read that does not reach the cursor would leave it outside the window, so it counts as a
  // failure.
  if (start + got < cursor) ThrowSeekFailure();
  window.filePos = start;
  window.len = got;
  // The cursor keeps its file offset: with the cursor at 100, the window starts at 0 and ptr lands
  // on index 100.
  window.ptr = window.data.get() + (cursor - start);
  window.limit = window.data.get() + got;
  return window.BytesBehind() >= n;
}

void MoveCursorTo(ScanWindow& window, XMP_Int64 offset) {
  // The window's end is included: the cursor may stand there with nothing ahead, and the next
  // request for bytes reloads.
  if (offset >= window.filePos && offset <= window.filePos + (window.limit - window.data.get())) {
    window.ptr = window.data.get() + (offset - window.filePos);
  } else {
    FillBuffer(window, offset);
  }
}

bool ReadBackward(ScanWindow& window, XMP_Uns8* byte) {
  // False means the start of the file. The cursor ends up on the returned byte, so a forward read
  // sees it again.
  if (!EnsureBytesBehind(window, 1)) return false;
  *byte = *--window.ptr;
  return true;
}

bool SkipBlanks(ScanWindow& window) {
  // True leaves the cursor on a byte that is not blank, which may be a line end; false means the
  // file ended.
  while (EnsureBytesAhead(window, 1)) {
    if (!IsBlank(*window.ptr)) return true;
    ++window.ptr;
  }
  return false;
}

bool SkipLine(ScanWindow& window) {
  while (EnsureBytesAhead(window, 1)) {
    if (IsLineEnd(*window.ptr)) {
      StepOverLineEnd(window);
      return true;
    }
    ++window.ptr;
  }
  return false;
}

bool HasHighBitByte(std::string_view text) {
  // The cast is needed where char is signed, since such bytes would be negative and never exceed
  // 0x7F.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<XMP_Uns8>(c) > 0x7F; });
}

bool ReadDosSection(const XMP_Uns8* header, XMP_Int64 fileLength, XMP_Int64* offset,
                    XMP_Int64* length) {
  *offset = GetUns32LE(header + kDosPostScriptOffset);
  *length = GetUns32LE(header + kDosPostScriptLength);
  // The sum is made in 64 bits, so two large 32-bit fields cannot wrap around. Both outputs are
  // set even when the answer is false.
  return *offset >= kDosEpsHeaderSize && *offset + *length <= fileLength;
}

bool CheckPostScriptHeader(XMP_IO* stream, XMP_FileFormat* format) {
  ScanWindow window(stream);
  if (!EnsureBytesAhead(window, 4)) return false;
  if (StartsWithDosMagic(window.ptr)) {
    XMP_Int64 offset = 0;
    XMP_Int64 length = 0;
    // The whole header must be in the window before ReadDosSection reads its fields.
    if (!EnsureBytesAhead(window, kDosEpsHeaderSize) ||
        !ReadDosSection(window.ptr, stream->CurrentLength(), &offset, &length)) {
      return false;
    }
    FillBuffer(window, offset);
    // A window that is not full has met the end of the file, which is acceptable only if the
    // section fits in it.
    if (window.BytesAhead() < kScanWindowSize && window.BytesAhead() < length) return false;
  }

  // The header that the Document Structuring Conventions define, which every PostScript producer
  // writes, and this system's own.
  constexpr std::string_view kPrefixes[] = {"%!PS-Adobe-", "%!PS-Quelt-"};
  static_assert(kPrefixes[0].size() == kPrefixes[1].size());
  constexpr size_t kPrefixSize = kPrefixes[0].size();
  // The 4 further bytes are the shortest version, such as "3.0", and one byte behind it.
  if (!EnsureBytesAhead(window, kPrefixSize + 4) ||
      std::none_of(std::begin(kPrefixes), std::end(kPrefixes),
                   [&](std::string_view prefix) { return window.Matches(prefix); })) {
    return false;
  }
  window.ptr += kPrefixSize;
  XMP_Uns32 major = 0;
  XMP_Uns32 minor = 0;
  if (!ReadSmallNumber(window, &major) || major < 3) return false;
  if (!EnsureBytesAhead(window, 3) || *window.ptr != '.') return false;
  ++window.ptr;
  if (!ReadSmallNumber(window, &minor)) return false;

  if (*format == kXMP_PostScriptFile) {
    // A caller that asks for PostScript gets no EPS test; the version only has to end in white
    // space.
    return EnsureBytesAhead(window, 1) && IsWhitespace(*window.ptr);
  }
  if (*format == kXMP_UnknownFile) {
    if (!SkipBlanks(window) || !EnsureBytesAhead(window, 5)) return false;
    *format = kXMP_PostScriptFile;
    // Without an EPS version the file is plain PostScript and needs no bounding box.
    if (!window.Matches("EPSF-")) return true;
  } else if (*format != kXMP_EPSFile) {
    return false;
  }
  if (!CheckEpsHeader(window)) return false;
  *format = kXMP_EPSFile;
  return true;
}

bool LocateTrailerBoundingBox(ScanWindow& window) {
  // Nothing but blanks may follow "(atend)" on its line.
  if (!SkipBlanks(window) || !EnsureBytesAhead(window, 1) || !IsLineEnd(*window.ptr)) return false;
  StepOverLineEnd(window);

  constexpr std::string_view kBeginDocument = "%%BeginDocument:";
  constexpr std::string_view kBoundingBox = "%%BoundingBox:";
  bool inTrailer = false;
  while (true) {
    if (inTrailer) {
      if (!EnsureBytesAhead(window, kBoundingBox.size())) return false;
      if (window.Matches(kBoundingBox)) {
        window.ptr += kBoundingBox.size();
        return SkipBlanks(window) && EnsureBytesAhead(window, 1) && !IsLineEnd(*window.ptr);
      }
    } else {
      // Asking for 16 bytes loses nothing, because a trailer line and a bounding box line together
      // are longer.
      if (!EnsureBytesAhead(window, kBeginDocument.size())) return false;
      if (window.Matches("%%Trailer")) {
        inTrailer = true;
      } else if (window.Matches(kBeginDocument)) {
        // An embedded document's own trailer is not this one's.
        do {
          // Skips the opening line first, then compares at line starts only. The SkipLine at the
          // end of the outer loop passes the closing line.
          if (!SkipLine(window)) return false;
        } while (!window.Matches("%%EndDocument"));
      }
    }
    if (!SkipLine(window)) return false;
  }
}

std::vector<DateToken> SplitDateTokens(const char* text) {
  std::vector<DateToken> tokens;
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= '['); };
  const auto isDigit = [](char c) { return IsDigit(static_cast<XMP_Uns8>(c)); };
  const char* p = text;
  while (*p != 0) {
    const char c = *p;
    DateToken token;
    if (c == ' ' || c == '\t' || c == '(' || c == ')' || c == ',') {
      ++p;
      continue;
    }
    if (isDigit(c)) {
      for (; *p != 0; ++p) {
        const bool separator = *p == '-' || *p == '.' || *p == '/' || *p == ':';
        // The first separator fixes the kind, and a different one ends the token: "10/23/1998
        // 9:36" gives "10/23/1998" with count 2 and "9:36" with count 1.
        if (separator && (token.separator == 0 || token.separator == *p)) {
          token.separator = *p;
          ++token.count;
        } else if (!isDigit(*p)) {
          break;
        }
        token.text += *p;
      }
    } else if (c == 'D' && p[1] == ':') {
      // A compact date: "D:" and its digits.
      for (p += 2; isDigit(*p); ++p) token.text += *p;
    } else if (isLetter(c)) {
      // The "D:" test comes before this one, since D is a letter too.
      for (; isLetter(*p); ++p) token.text += *p;
    } else if (c == '+' || c == '-') {
      // A zone; the apostrophes of compact dates ("+05'30'") separate like colons.
      token.text += *p++;
      for (; isDigit(*p) || *p == ':' || *p == '\''; ++p) {
        if (isDigit(*p)) {
          token.text += *p;
        } else {
          // The closing apostrophe counts as well: "+05'30'" becomes "+05:30:" with count 2.
          token.text += ':';
          token.separator = ':';
          ++token.count;
        }
      }
    } else {
      ++p;
      continue;
    }
    // The text is empty when no digit follows "D:", and such a token is dropped.
    if (!token.text.empty()) tokens.push_back(std::move(token));
  }
  return tokens;
}

std::string ConvertCompactDate(const std::string& token, const std::string& zone) {
  // Guards the substr calls below, whose out-of-range exception the handler would not catch.
  // Digits after the fourteenth are ignored.
  if (token.size() < 14) return "";
  // "19981023093602" with the zone "-07:00" becomes "1998-10-23T09:36:02-07:00".
  const std::string text = token.substr(0, 4) + "-" + token.substr(4, 2) + "-" +
                           token.substr(6, 2) + "T" + token.substr(8, 2) + ":" +
                           token.substr(10, 2) + ":" + token.substr(12, 2) + zone;
  // Parsing and writing the date again lets the toolkit judge it; a date it rejects with an
  // XMP_Error gives an empty string.
  try {
    DateTimeRecord date;
    TXMPUtility::TextToDate(text.c_str(), &date);
    std::string result;
    TXMPUtility::DateToText(date, &result);
    return result;
  } catch (const XMP_Error&) {
    return "";
  }
}

}  // namespace PostScript_Support
