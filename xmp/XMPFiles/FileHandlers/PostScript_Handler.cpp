/*
 * Finds the XMP packet of a PostScript or EPS file, completes it from the file's own metadata and
 * writes it back. CacheFileData scans the header comments and then the body, noting values and
 * marker offsets on the way; the hint met there decides which packet counts. ProcessXMP then fills
 * properties the packet lacks from DOCINFO and DSC values. An update overwrites, expands or
 * injects the packet using the offsets noted while reading, so CacheFileData must have run on the
 * same, unchanged file before it.
 */
#include "XMPFiles/FileHandlers/PostScript_Handler.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "XMPFiles/FormatSupport/PostScript_Support.hpp"
#include "XMPFiles/FormatSupport/XMPScanner.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "xmpcore/TXMPUtility.hpp"
#include "xmpcore/XIO.hpp"

#define XMP_ENFORCE_FILE "external/mosslane/XMPFiles/source/FileHandlers/PostScript_Handler"

using PostScript_Support::DateToken;
using PostScript_Support::EnsureBytesAhead;
using PostScript_Support::IsBlank;
using PostScript_Support::IsDigit;
using PostScript_Support::IsLineEnd;
using PostScript_Support::IsWhitespace;
using PostScript_Support::ReadBackward;
using PostScript_Support::ScanWindow;

namespace {

// The scanner is fed the file in pieces of this size, so memory use does not grow with the file.
constexpr XMP_Uns32 kPacketChunkSize = 64 * 1024;

// A kind is a single bit, and its bit number is its slot in commentPositions: a kind of value 8
// has slot 3. A combination of kinds would yield the slot of its lowest bit.
size_t CommentIndex(PostScript_MetaHandler::CommentKind kind) {
  return static_cast<size_t>(std::countr_zero(static_cast<XMP_Uns32>(kind)));
}

// Moves forward to just past the end comment, which must be followed by white space.
bool SkipPastEndComment(ScanWindow& window, std::string_view endComment) {
  const auto size = static_cast<XMP_Int64>(endComment.size());
  // One byte more than the comment is asked for, because the white space behind it is tested too.
  // An end comment that closes the file with nothing after it therefore does not count.
  while (EnsureBytesAhead(window, size + 1)) {
    if (std::memcmp(window.ptr, endComment.data(), endComment.size()) == 0 &&
        IsWhitespace(window.ptr[size])) {
      window.ptr += size + 1;
      return true;
    }
    ++window.ptr;
  }
  return false;
}

// The bytes from the cursor to the line end; the cursor stays where it is.
XMP_Int64 LineLengthAhead(ScanWindow& window) {
  // The start is kept as a file offset and not as a pointer, since the walk may refill the window
  // and leave an old pointer meaningless.
  const XMP_Int64 start = window.CursorOffset();
  XMP_Int64 length = 0;
  for (; EnsureBytesAhead(window, 1) && !IsLineEnd(*window.ptr); ++window.ptr) ++length;
  PostScript_Support::MoveCursorTo(window, start);
  return length;
}

// A DSC text value may be written as a PostScript string: "(Harbour at dawn)" is the text
// Harbour at dawn. A value that is not one string from its first byte to its last stays as it is.
std::string DscText(const std::string& value) {
  if (value.size() < 2 || value.front() != '(' || value.back() != ')') return value;
  std::string text;
  // Nested parentheses are part of the text as long as they balance. For "(a) (b)" the depth falls
  // to -1 at the first inner ")", so the value is no single string and comes back unchanged.
  int depth = 0;
  const size_t last = value.size() - 1;
  for (size_t i = 1; i < last; ++i) {
    char c = value[i];
    if (c == '\\') {
      if (++i == last) return value;  // the closing parenthesis is escaped
      c = value[i];
      if (c >= '0' && c <= '7') {
        int code = 0;
        // Up to three octal digits form one character: "\101" gives 1, 8, 65, which is "A". The
        // digits stop before the closing parenthesis.
        for (int digits = 0; digits < 3 && i < last && value[i] >= '0' && value[i] <= '7';
             ++digits, ++i) {
          code = code * 8 + (value[i] - '0');
        }
        // The digit loop ends one past the last digit and the outer loop steps once more, so one
        // step is taken back; without it the character after the escape would be lost.
        --i;
        // Such a byte is not text here, as in a value read without escapes.
        if (code == 0 || code > 0x7F) return value;
        c = static_cast<char>(code);
      } else {
        // The two strings run in parallel, the letter at one index meaning the control character
        // at the same index. An escaped character not listed, such as a parenthesis or a
        // backslash, stands for itself.
        static constexpr std::string_view kEscaped = "nrtbf";
        static constexpr std::string_view kMeant = "\n\r\t\b\f";
        if (const size_t at = kEscaped.find(c); at != std::string_view::npos) c = kMeant[at];
      }
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth < 0) {
      return value;  // the string ends before the value does
    }
    text += c;
  }
  // An inner "(" still open at the end, as in "(a(b)", also means that this is not one whole
  // string.
  return depth == 0 ? text : value;
}

// The packet in the exact length of the old one when it fits, else as small as it gets.
std::string SerializeFitting(const TXMPMeta& meta, XMP_Int32 oldLength) {
  std::string packet;
  // Without an old packet there is no length to match, so the exact form is skipped.
  if (oldLength >= 1) {
    try {
      meta.SerializePacket(&packet, kXMP_UseCompactFormat | kXMP_ExactPacketLength,
                           static_cast<XMP_StringLen>(oldLength));
      return packet;
    } catch (const XMP_Error&) {
      // Too big for the old room.
    }
  }
  meta.SerializePacket(&packet, kXMP_UseCompactFormat, 0);
  return packet;
}

// ------------------------------------------------------------------------------------------------
// Dates

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month must be 1 to 12, because it indexes the table directly. ParseDate tests that range
// before it calls here.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

// The numbers of a token between its separators, each kept within 16 bits.
std::vector<int> NumbersOf(const DateToken& token) {
  // The list starts with one number and each character that is no digit opens another, so
  // "2024-03-05" gives 2024, 3, 5. A token with two separators thus has the three entries its
  // readers index.
  std::vector<int> numbers(1, 0);
  for (const char c : token.text) {
    if (IsDigit(static_cast<XMP_Uns8>(c))) {
      // The cap also keeps the next step within an int: 65535 * 10 + 9 is 655359, however long the
      // run of digits is.
      numbers.back() = std::min(numbers.back() * 10 + (c - '0'), 0xFFFF);
    } else {
      numbers.push_back(0);
    }
  }
  return numbers;
}

// Tells a plain number from a date or a time, which have separators. Only such a number may serve
// as the day beside a month's name.
bool StartsWithDigit(const DateToken& token) {
  return token.count == 0 && IsDigit(static_cast<XMP_Uns8>(token.text[0]));
}

// The month of a lower-case month name, 0 for other words.
int MonthOfName(const std::string& name) {
  static constexpr const char* kMonths[12][2] = {
      {"jan", "january"},   {"feb", "february"}, {"mar", "march"},    {"apr", "april"},
      {"may", "may"},       {"jun", "june"},     {"jul", "july"},     {"aug", "august"},
      {"sep", "september"}, {"oct", "october"},  {"nov", "november"}, {"dec", "december"},
  };
  for (int m = 0; m < 12; ++m) {
    if (name == kMonths[m][0] || name == kMonths[m][1]) return m + 1;
  }
  return 0;
}

// Two-digit years turn at 40: 40 becomes 2040 and 41 becomes 1941. Years from 100 on are taken as
// written.
int FullYear(int year) {
  if (year >= 100) return year;
  return year + (year <= 40 ? 2000 : 1900);
}

// What ParseDate has gathered so far. Zero in year, month or day means not found yet, and the
// later tokens are read according to which of these are still zero.
struct DateFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char zoneSign = '+';
  int zoneHour = 0, zoneMinute = 0;
  bool hasZone = false;
  bool namedMonth = false;
};

// The text begins with the sign, so reading starts at its second character. The colon is optional:
// "+0530" and "+05:30" both give 5 and 30, and "+5" gives 5 and 0.
void TakeZone(const std::string& text, DateFields* d) {
  size_t pos = 1;
  int hour = 0;
  int minute = 0;
  int hourDigits = 0;
  for (; hourDigits < 2 && pos < text.size() && IsDigit(text[pos]); ++pos, ++hourDigits) {
    hour = hour * 10 + (text[pos] - '0');
  }
  if (pos < text.size() && text[pos] == ':') ++pos;
  for (int digits = 0; digits < 2 && pos < text.size() && IsDigit(text[pos]); ++pos, ++digits) {
    minute = minute * 10 + (text[pos] - '0');
  }
  // Zones run from -12:00 to +14:00.
  if (hourDigits > 0 && hour <= 14 && minute <= 59) {
    d->zoneSign = text[0];
    d->zoneHour = hour;
    d->zoneMinute = minute;
    d->hasZone = true;
  } else {
    d->zoneSign = '+';
    d->zoneHour = 0;
    d->zoneMinute = 0;
  }
}

// Sets year, month and day from a token with two separators. Such a token replaces what was known,
// except that one with slashes is ignored once any part of the date is set.
void TakeDate(const DateToken& token, DateFields* d) {
  const std::vector<int> n = NumbersOf(token);
  if (token.separator == '/' && (d->year != 0 || d->month != 0 || d->day != 0)) return;
  // Dots, or a first number too large for a day, mean that the year leads: "2024-03-05" is 5 March
  // 2024. Otherwise the month leads, so "3/5/24" is 5 March 2024 as well.
  if (token.separator == '.' || n[0] > 31) {
    d->year = n[0];
    d->month = n[1];
    d->day = n[2];
  } else {
    d->month = n[0];
    d->day = n[1];
    d->year = n[2];
  }
  // A month above 12 shows that the day came first: "25/12/2003" is read as month 25, day 12 and
  // becomes month 12, day 25. If both exceed 12 nothing is swapped, and ParseDate rejects the
  // date.
  if (d->month > 12 && d->day < 13) std::swap(d->month, d->day);
  d->year = FullYear(d->year);
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Construction and the registry's entry points

PostScript_MetaHandler::PostScript_MetaHandler(XMPFiles* parent) : XMPFileHandler(parent) {
  handlerFlags = kPostScript_HandlerFlags;
  stdCharForm = kXMP_Char8Bit;
}

bool PostScript_CheckFormat(XMP_FileFormat format, XMP_StringPtr /*filePath*/, XMP_IO* fileRef,
                            XMPFiles* /*parent*/) {
  // The header check writes the format it finds through the pointer, so it gets a copy. The
  // handler determines its own fileFormat again in FindPostScriptHint.
  XMP_FileFormat tested = format;
  return PostScript_Support::CheckPostScriptHeader(fileRef, &tested);
}

std::unique_ptr<XMPFileHandler> PostScript_MakeHandler(XMPFiles* parent) {
  return std::make_unique<PostScript_MetaHandler>(parent);
}

// ------------------------------------------------------------------------------------------------
// Reading

void PostScript_MetaHandler::CacheFileData() {
  // The hint must be known before packets are searched, as it selects the first or the last. When
  // no packet is accepted, containsXMP stays false, yet firstPacket may still be set;
  // ChooseUpdateMethod relies on that to refuse a second packet.
  containsXMP = false;
  hintKind = kNoHint;
  FindPostScriptHint();
  if (hintKind == kMainFirst) {
    containsXMP = FindFirstPacket();
  } else if (hintKind == kMainLast) {
    containsXMP = FindLastPacket();
  } else {
    // Producers that write no hint leave their packet unannounced: the file's only packet is its
    // XMP. Several are not told apart, and a NoMain hint says that none of them is the file's.
    FindFirstPacket();
    // The count comes from the search just made. With a NoMain hint, or with two or more packets
    // and no hint, nothing is adopted.
    adoptedPacket = hintKind == kNoHint && packetCount == 1;
    containsXMP = adoptedPacket;
  }
  if (containsXMP) ReadXMPPacket(this);
}

void PostScript_MetaHandler::NoteCommentPosition(CommentKind kind, XMP_Int64 offset,
                                                 XMP_Int64 length) {
  // The first occurrence of a kind wins, so a later page's marker does not move the position. The
  // hint comment follows the opposite rule and is stored by ParseHintValue itself.
  if ((docInfoFlags & kind) != 0) return;
  commentPositions[CommentIndex(kind)] = {offset, length};
  docInfoFlags |= kind;
}

const PostScript_MetaHandler::CommentPosition& PostScript_MetaHandler::PositionOf(
    CommentKind kind) const {
  // A kind that was not met yields slot 1, which stands for "not found". Callers test for a
  // negative offset, so that slot must keep one and no noted kind may own bit 1.
  return (docInfoFlags & kind) != 0 ? commentPositions[CommentIndex(kind)] : commentPositions[1];
}

// Works in three stages: the file header, the comment lines at the top, the body. A return before
// the body leaves the end of the comments unnoted, and an injection then finds no place for its
// packet and throws.
void PostScript_MetaHandler::FindPostScriptHint() {
  XMP_IO* fileRef = parent->ioRef;
  fileFormat = kXMP_UnknownFile;
  if (!PostScript_Support::CheckPostScriptHeader(fileRef, &fileFormat)) return;

  ScanWindow window(fileRef);
  if (!EnsureBytesAhead(window, 4)) return;
  // A DOS EPS file begins with a binary header that points to the PostScript section; a metafile
  // or TIFF preview may lie outside that section. Reading moves to the section first, since the
  // comments start there and not at the file's first byte.
  if (PostScript_Support::StartsWithDosMagic(window.ptr)) {
    XMP_Int64 offset = 0;
    XMP_Int64 length = 0;
    if (!EnsureBytesAhead(window, PostScript_Support::kDosEpsHeaderSize) ||
        !PostScript_Support::ReadDosSection(window.ptr, fileRef->CurrentLength(), &offset,
                                            &length)) {
      return;
    }
    // The end of the section is the last resort for the trailer text, which must stay inside the
    // PostScript and not land behind a preview.
    NoteCommentPosition(kEndOfPostScript, offset + length, 0);
    PostScript_Support::MoveCursorTo(window, offset);
  }

  struct DscComment {
    std::string_view text;
    NativeSlot slot;
  };
  static constexpr DscComment kDscComments[] = {
      {"%%For:", kDscFor},
      {"%%Creator:", kDscCreator},
      {"%%CreationDate:", kDscCreationDate},
      {"%%Title:", kDscTitle},
  };
  // The hint comment as other producers write it and as this system writes it.
  constexpr std::string_view kHints[] = {"%ADO_ContainsXMP:", "%QLT_ContainsXMP:"};
  constexpr std::string_view kEndComments = "%%EndComments";

  XMP_Int64 lineOffset = 0;
  bool endComments = false;
  while (true) {
    CheckAbort(*parent, "PostScript_MetaHandler::FindPostScriptHint - User abort");
    if (!EnsureBytesAhead(window, 6)) return;
    // The offset is taken before anything on the line is consumed: a hint is later replaced from
    // its first byte, and the end of the comments is noted from here as well.
    lineOffset = window.CursorOffset();
    if (window.Matches(kEndComments)) {
      endComments = true;
      break;
    }
    // By the DSC convention the header also ends at the first line that does not start with "%"
    // and a printable, non-blank character. "% text" ends it just as a line of code does.
    if (window.ptr[0] != '%' || window.ptr[1] < 0x21 || window.ptr[1] > 0x7E) break;
    bool readValue = false;
    for (const DscComment& comment : kDscComments) {
      // A slot already filled is passed over, so the first usable value of a keyword counts.
      if ((dscFlags & NativeValueFlags[comment.slot]) == 0 && window.Matches(comment.text)) {
        window.ptr += comment.text.size();
        // False means that the file ended inside the line, so there is no body left to scan. On
        // success the cursor is at the line end, or before it, and SkipLine below moves on.
        if (!ReadCommentValue(window, comment.slot)) return;
        readValue = true;
        break;
      }
    }
    for (const std::string_view hint : kHints) {
      // Once a value has been read the cursor is no longer at the start of the line, and a match
      // there would look at the value's own text.
      if (readValue || !window.Matches(hint)) continue;
      window.ptr += hint.size();
      ParseHintValue(window, lineOffset);
      break;
    }
    if (!PostScript_Support::SkipLine(window)) return;
  }

  if (endComments) {
    NoteCommentPosition(kEndOfComments, lineOffset, static_cast<XMP_Int64>(kEndComments.size()));
    window.ptr += kEndComments.size();
  } else {
    // Without the closing comment the position is empty and lies at the line that ended the
    // header, so start and end are the same and an insertion goes in front of that line.
    NoteCommentPosition(kEndOfComments, lineOffset, 0);
  }
  while (EnsureBytesAhead(window, 1) && IsWhitespace(*window.ptr)) ++window.ptr;
  ScanBody(window);
}

// Returns false only when the data runs out. An empty value is a success that leaves the slot's
// flag unset, so it neither counts as metadata nor blocks a later comment with the same keyword.
bool PostScript_MetaHandler::ReadCommentValue(ScanWindow& window, NativeSlot slot) {
  std::string& value = nativeValues[slot];
  value.clear();
  if (!PostScript_Support::SkipBlanks(window)) return false;
  if (IsLineEnd(*window.ptr)) return true;
  std::string text;
  while (true) {
    if (!EnsureBytesAhead(window, 1)) return false;
    if (IsLineEnd(*window.ptr)) break;
    text += static_cast<char>(*window.ptr++);
  }
  // Such a value is dropped, so that a later comment of the same keyword is read instead.
  if (PostScript_Support::HasHighBitByte(text)) return true;
  value = DscText(text);
  // This flag, and not the text itself, marks the slot as present; a value written as "()" is
  // present although it is empty.
  dscFlags |= static_cast<XMP_Uns32>(NativeValueFlags[slot]);
  return true;
}

// Accepts exactly one of three words, with a blank before it and nothing but blanks after it up to
// the line end. Any other form leaves the hint found earlier in force.
void PostScript_MetaHandler::ParseHintValue(ScanWindow& window, XMP_Int64 lineOffset) {
  if (!EnsureBytesAhead(window, 1) || !IsBlank(*window.ptr)) return;
  if (!PostScript_Support::SkipBlanks(window) || IsLineEnd(*window.ptr)) return;
  // Six letters are enough to tell the three words apart; the longer two are then matched in full.
  if (!EnsureBytesAhead(window, 6)) return;

  HintKind kind = kNoHint;
  std::string_view word;
  if (window.Matches("NoMain")) {
    kind = kNoMain;
    word = "NoMain";
  } else if (window.Matches("MainFi")) {
    if (!window.Matches("MainFirst")) return;
    kind = kMainFirst;
    word = "MainFirst";
  } else if (window.Matches("MainLa")) {
    if (!window.Matches("MainLast")) return;
    kind = kMainLast;
    word = "MainLast";
  } else {
    // The header loop then skips the following line as well.
    PostScript_Support::SkipLine(window);
    return;
  }
  window.ptr += word.size();
  // Trailing text makes the hint invalid, so "MainFirst x" is ignored. The cursor now rests on the
  // line end, from which the length of the hint's line is computed.
  if (!PostScript_Support::SkipBlanks(window) || !IsLineEnd(*window.ptr)) return;

  hintKind = kind;
  if (kind != kNoMain) hintNamesPacket = true;
  // The last valid hint of a header is the one that counts, so its line is the one an injection
  // replaces.
  commentPositions[CommentIndex(kHintComment)] = {lineOffset, window.CursorOffset() - lineOffset};
  // The position was stored directly because NoteCommentPosition would keep the first hint. Its
  // length leaves out the line end, whose size UpdateByInjection measures when it replaces the
  // line.
  docInfoFlags |= kHintComment;
}

// Walks the rest of the file once, byte by byte, noting where sections begin and end and reading
// DOCINFO blocks. Nothing is inserted here; the positions serve FindInsertionPoints.
void PostScript_MetaHandler::ScanBody(ScanWindow& window) {
  struct Marker {
    std::string_view text;
    CommentKind kind;
  };
  static constexpr Marker kFixedLength[] = {
      {"%%BeginProlog", kBeginProlog},         {"%%EndProlog", kEndProlog},
      {"%%BeginSetup", kBeginSetup},           {"%%EndSetup", kEndSetup},
      {"%%BeginPageSetup", kBeginPageSetup},   {"%%EndPageSetup", kEndPageSetup},
      {"%%EndPageComments", kEndPageComments},
  };
  static constexpr Marker kWholeLine[] = {{"%%Page:", kPageComment},
                                          {"%%Trailer", kTrailerComment}};
  struct Section {
    std::string_view begin;
    std::string_view end;
  };
  static constexpr Section kOpaqueSections[] = {{"%%BeginBinary:", "%%EndBinary"},
                                                {"%%BeginData:", "%%EndData"},
                                                {"%%BeginDocument:", "%%EndDocument"}};
  constexpr std::string_view kDocInfo = "/DOCINFO";
  constexpr std::string_view kEof = "%%EOF";

  // Five bytes is the length of "%%EOF", the shortest text looked for, so a shorter rest cannot
  // hold a match.
  while (EnsureBytesAhead(window, 5)) {
    if (window.ptr[0] == '/' && window.Matches(kDocInfo)) {
      // ParseDocInfoBlock expects the cursor just past the name and returns it to that place
      // whatever it found, so the scan goes on without reading the block twice.
      window.ptr += kDocInfo.size();
      ParseDocInfoBlock(window);
      continue;
    }
    if (window.ptr[0] == '%' && window.ptr[1] == '%') {
      const XMP_Int64 offset = window.CursorOffset();
      for (const Marker& marker : kFixedLength) {
        if (window.Matches(marker.text)) {
          NoteCommentPosition(marker.kind, offset, static_cast<XMP_Int64>(marker.text.size()));
        }
      }
      for (const Marker& marker : kWholeLine) {
        // The flag is tested first so that the line is measured once and not again for each
        // further page.
        if ((docInfoFlags & marker.kind) == 0 && window.Matches(marker.text)) {
          NoteCommentPosition(marker.kind, offset, LineLengthAhead(window));
        }
      }
      if (window.Matches(kEof)) {
        // The noted offset is the one behind the comment, not its start. FindInsertionPoints takes
        // it as it is, and the trailer text then follows "%%EOF".
        NoteCommentPosition(kEofComment, offset + static_cast<XMP_Int64>(kEof.size()),
                            static_cast<XMP_Int64>(kEof.size()));
      }
      bool skipped = false;
      for (const Section& section : kOpaqueSections) {
        // Binary data can contain any bytes, and an embedded document has page and trailer
        // comments of its own; noting those would put the packet inside foreign content.
        if (window.Matches(section.begin)) {
          // Nothing inside is looked at.
          window.ptr += section.begin.size();
          // A section that is never closed ends the scan, and the positions noted up to there are
          // used.
          if (!SkipPastEndComment(window, section.end)) return;
          skipped = true;
          break;
        }
      }
      if (skipped) continue;
    }
    ++window.ptr;
  }
}

bool PostScript_MetaHandler::FindFirstPacket() { return FindPackets(false); }

bool PostScript_MetaHandler::FindLastPacket() { return FindPackets(true); }

// Both searches read the whole file and list all packets, since the count and firstPacket are
// needed whichever packet is chosen. They differ in what ends up in packetInfo and in how a failed
// read is treated.
bool PostScript_MetaHandler::FindPackets(bool wantLast) {
  XMP_StringPtr abortMessage = wantLast ? "PostScript_MetaHandler::FindLastPacket - User abort"
                                        : "PostScript_MetaHandler::FindFirstPacket - User abort";
  XMP_StringPtr oversizeMessage = wantLast
                                      ? "PostScript_MetaHandler::FindLastPacket: Oversize packet"
                                      : "PostScript_MetaHandler::FindFirstPacket: Oversize packet";
  XMP_IO* fileRef = parent->ioRef;
  const XMP_Int64 fileLength = fileRef->CurrentLength();
  XMPScanner scanner(fileLength);
  fileRef->Seek(0, kXMP_SeekFromStart);
  std::vector<XMP_Uns8> buffer(kPacketChunkSize);
  for (XMP_Int64 offset = 0; offset < fileLength;) {
    CheckAbort(*parent, abortMessage);
    const XMP_Uns32 got = fileRef->Read(buffer.data(), kPacketChunkSize, false);
    if (got == 0) {
      // A first packet can be found in what was read so far. The last one cannot be known until
      // the end of the file has been seen, so a short read is an error there.
      if (!wantLast) break;
      throw XMP_Error(kXMPErr_ExternalFailure,
                      "PostScript_MetaHandler::FindLastPacket: Read failure");
    }
    scanner.ScanBuffer(buffer.data(), offset, got);
    offset += got;
  }

  XMPScanner::SnipInfoVector snips;
  scanner.ListSnips(&snips);
  bool found = false;
  packetCount = 0;
  for (const XMPScanner::SnipInfo& snip : snips) {
    if (snip.state != XMPScanner::eValidPacketSnip) continue;
    ++packetCount;
    // A packet's length is kept in a signed 32-bit field; a larger one would turn negative in the
    // cast below.
    if (snip.length > 0x7FFFFFFF) throw XMP_Error(kXMPErr_BadXMP, oversizeMessage);
    PacketDescriptor packet;
    packet.offset = snip.offset;
    packet.length = static_cast<XMP_Int32>(snip.length);
    packet.charForm = snip.charForm;
    packet.writeable = snip.access == 'w';
    lastPacket = packet;
    // The first valid packet fills packetInfo in either search. When the last is wanted each later
    // one overwrites it, so a file with a single packet gives the same result both ways.
    if (!found) {
      firstPacket = packet;
      packetInfo = packet;
      found = true;
    } else if (wantLast) {
      packetInfo = packet;
    }
  }
  return found;
}

// ------------------------------------------------------------------------------------------------
// Native metadata

void PostScript_MetaHandler::ParseDocInfoBlock(ScanWindow& window) {
  const XMP_Int64 afterDocInfo = window.CursorOffset();
  // A pdfmark block reads: "[", pairs of a key name and a value, "/DOCINFO pdfmark". It is read
  // backwards from its end, value before key, and counts only once its "[" is found.
  std::vector<std::pair<std::string, std::string>> pairs;
  // The reading sits in a lambda so that each early return still reaches the refill behind it,
  // which restores the cursor for ScanBody.
  const auto readPairs = [&] {
    if (!EnsureBytesAhead(window, 1) || !IsWhitespace(*window.ptr)) return;
    if (!PostScript_Support::SkipBlanks(window) || !window.Matches("pdfmark")) return;
    // Eight is the length of "/DOCINFO", so backward reading starts in front of the name and meets
    // the last value of the block first.
    PostScript_Support::MoveCursorTo(window, afterDocInfo - 8);

    std::string key;
    std::string value;
    bool atValue = true;
    XMP_Uns8 c = 0;
    while (true) {
      // Reaching the start of the file without a "[" drops the pairs gathered so far.
      if (!ReadBackward(window, &c)) return;
      if (IsWhitespace(c)) continue;
      if (c == '[') {
        // The pairs are in reverse order and a later assignment overwrites an earlier one, so of
        // two equal keys in one block the one written first in the file stays. Between blocks, the
        // later block wins.
        for (auto& [k, v] : pairs) ParseDocInfo(&k, &v);
        return;
      }
      std::string& text = atValue ? value : key;
      bool complete = true;
      if (c == ')') {
        // Characters are gathered back to front: "/Title (Ab)" yields the value "bA" and then the
        // key "eltiT". ParseDocInfo turns both around.
        while (true) {
          if (!ReadBackward(window, &c)) return;
          if (c == '(') break;
          text += static_cast<char>(c);
        }
      } else {
        // A bare token not led by "/" joins the next token in the same position.
        while (c != '/' && !IsWhitespace(c)) {
          text += static_cast<char>(c);
          if (!ReadBackward(window, &c)) return;
        }
        complete = (c == '/');
      }
      // The text gathered so far is kept, because atValue has not changed and the next token is
      // appended to the same string.
      if (!complete) continue;
      if (atValue) {
        atValue = false;
      } else {
        pairs.emplace_back(std::move(key), std::move(value));
        // A moved-from string has no guaranteed content, so both are emptied before the next pair
        // is appended to them.
        key.clear();
        value.clear();
        atValue = true;
      }
    }
  };
  readPairs();
  // Backward reading may have loaded an earlier part of the file; the window is filled again from
  // the byte behind "/DOCINFO".
  PostScript_Support::FillBuffer(window, afterDocInfo);
}

void PostScript_MetaHandler::ParseDocInfo(std::string* key, std::string* value) {
  struct DocInfoKey {
    std::string_view key;
    NativeSlot slot;
  };
  static constexpr DocInfoKey kKeys[] = {
      {"Author", kDocInfoAuthor},
      {"Creator", kDocInfoCreator},
      {"CreationDate", kDocInfoCreationDate},
      {"Title", kDocInfoTitle},
      {"Subject", kDocInfoSubject},
      {"Keywords", kDocInfoKeywords},
      {"ModDate", kDocInfoModDate},
  };
  std::reverse(key->begin(), key->end());
  std::reverse(value->begin(), value->end());
  // Empty values and values with bytes above 0x7F are dropped, and the slot keeps what an earlier
  // block gave it.
  if (!value->empty() && !PostScript_Support::HasHighBitByte(*value)) {
    for (const DocInfoKey& known : kKeys) {
      if (*key == known.key) {
        nativeValues[known.slot] = *value;
        // These flags share one word with the comment kinds noted by NoteCommentPosition, so the
        // bits of the two sets must stay distinct. DSC values have dscFlags to themselves.
        docInfoFlags |= static_cast<XMP_Uns32>(NativeValueFlags[known.slot]);
        break;
      }
    }
  }
  key->clear();
  value->clear();
}

void PostScript_MetaHandler::ProcessXMP() {
  processedXMP = true;
  // The packet's own faults meet the file's rule here, once; the import below reads the packet
  // again with its faults already settled.
  if (!xmpPacket.empty()) ParseFilePacket(parent, xmpPacket, &xmpObj);
  // The import gets a copy as its input because its result goes into xmpPacket. That is assigned
  // as its last step, so an import that throws leaves the member unchanged.
  const std::string packet = xmpPacket;
  try {
    if (!OnlyXMPWanted(*parent)) ImportNativeMetadata(packet, &xmpPacket);
  } catch (const XMP_Error&) {
    // The packet stays as it was read.
  }
  // A file without a packet can reach this with one built from its native values, and from then on
  // it counts as containing XMP.
  if (!xmpPacket.empty()) {
    xmpObj.ParsePacketText(xmpPacket.data(), static_cast<XMP_StringLen>(xmpPacket.size()), 0);
    containsXMP = true;
  }
}

// A property already in the packet is left alone. For the others a DOCINFO value goes before the
// DSC comment of the same meaning; a DSC slot of -1 says that there is no such comment.
void PostScript_MetaHandler::ImportNativeMetadata(const std::string& packet,
                                                  std::string* outPacket) {
  TXMPMeta meta;
  if (!packet.empty()) {
    meta.ParsePacketText(packet.data(), static_cast<XMP_StringLen>(packet.size()), 0);
  }
  const auto fromDocInfo = [&](NativeSlot slot) {
    return (docInfoFlags & NativeValueFlags[slot]) != 0;
  };
  const auto fromDsc = [&](NativeSlot slot) { return (dscFlags & NativeValueFlags[slot]) != 0; };
  // The first source that is present; null when none is.
  const auto pick = [&](NativeSlot docInfoSlot, int dscSlot) -> const std::string* {
    if (fromDocInfo(docInfoSlot)) return &nativeValues[docInfoSlot];
    if (dscSlot >= 0 && fromDsc(static_cast<NativeSlot>(dscSlot))) return &nativeValues[dscSlot];
    return nullptr;
  };
  // A date that cannot be read is not written.
  const auto writeDate = [&](const char* name, NativeSlot docInfoSlot, int dscSlot) {
    if (meta.HasProperty(kXMP_NS_XMP, name)) return;
    std::string date;
    // The DSC date is tried only if DOCINFO gives none or an empty one. A DOCINFO date that cannot
    // be read leaves the property unset.
    if (fromDocInfo(docInfoSlot) && !nativeValues[docInfoSlot].empty()) {
      date = ParseDate(nativeValues[docInfoSlot].c_str());
    } else if (dscSlot >= 0 && fromDsc(static_cast<NativeSlot>(dscSlot)) &&
               !nativeValues[dscSlot].empty()) {
      date = ParseDate(nativeValues[dscSlot].c_str());
    }
    if (!date.empty()) meta.WriteProperty(kXMP_NS_XMP, name, date);
  };

  if (!meta.HasProperty(kXMP_NS_XMP, "CreatorTool")) {
    if (const std::string* value = pick(kDocInfoCreator, kDscCreator)) {
      meta.WriteProperty(kXMP_NS_XMP, "CreatorTool", *value);
    }
  }
  writeDate("CreateDate", kDocInfoCreationDate, kDscCreationDate);
  writeDate("ModifyDate", kDocInfoModDate, -1);
  if (!meta.HasProperty(kXMP_NS_DC, "creator")) {
    if (const std::string* value = pick(kDocInfoAuthor, kDscFor)) {
      meta.AddArrayItem(kXMP_NS_DC, "creator", kXMP_PropArrayOrdered, *value);
    }
  }
  if (!meta.HasProperty(kXMP_NS_DC, "title")) {
    if (const std::string* value = pick(kDocInfoTitle, kDscTitle)) {
      meta.WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", *value);
    }
  }
  // The names cross over here: the DOCINFO Subject becomes dc:description, while its Keywords
  // become dc:subject.
  if (!meta.HasProperty(kXMP_NS_DC, "description")) {
    if (const std::string* value = pick(kDocInfoSubject, -1)) {
      meta.WriteLocalizedText(kXMP_NS_DC, "description", "", "x-default", *value);
    }
  }
  if (!meta.HasProperty(kXMP_NS_DC, "subject")) {
    if (const std::string* value = pick(kDocInfoKeywords, -1)) {
      // The keywords go in as one item, with their separators, and are not split.
      meta.AddArrayItem(kXMP_NS_DC, "subject", kXMP_PropValueIsArrayNode, *value);
    }
  }
  *outPacket = SerializeFitting(meta, packetInfo.length);
}

// Reads the date piece by piece from its tokens and returns it as XMP date text, or an empty
// string if no valid date results. The tokens "Mar", "5", "2024", "10:15:00" set month 3, day 5,
// year 2024 and the time, and with no zone the result is in UTC.
std::string PostScript_MetaHandler::ParseDate(const char* text) {
  const std::vector<DateToken> tokens = PostScript_Support::SplitDateTokens(text);
  DateFields d;
  std::vector<const std::string*> compactDates;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const DateToken& token = tokens[i];
    const char first = token.text[0];
    if (first == '+' || first == '-') {
      TakeZone(token.text, &d);
    } else if (token.count == 2 && token.separator == ':') {
      const std::vector<int> n = NumbersOf(token);
      // A time out of range becomes midnight as a whole, and the date around it is kept.
      const bool valid = n[0] <= 23 && n[1] <= 59 && n[2] <= 59;
      d.hour = valid ? n[0] : 0;
      d.minute = valid ? n[1] : 0;
      d.second = valid ? n[2] : 0;
    } else if (token.count == 2) {
      TakeDate(token, &d);
    } else if (token.count == 1 && token.separator == ':') {
      const std::vector<int> n = NumbersOf(token);
      const bool valid = n[0] <= 23 && n[1] <= 59;
      d.hour = valid ? n[0] : 0;
      d.minute = valid ? n[1] : 0;
    } else if (token.count == 0 && !IsDigit(static_cast<XMP_Uns8>(first))) {
      std::string word = token.text;
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const int month = MonthOfName(word);
      if (month == 0) {
        // This works on the hour already read, so "pm" has to come after the time: 1:05 becomes
        // 13:05.
        if (word == "pm" && d.hour < 12) d.hour += 12;  // 12 pm is noon
        continue;
      }
      // The first month found counts, whether it came from a name or from a numeric date.
      if (d.month != 0) continue;
      d.month = month;
      d.namedMonth = true;
      if (d.day != 0) continue;
      // The day is a number beside the month's name. The number after it is taken only as the
      // day, so that a year there stays a year.
      if (i > 0 && StartsWithDigit(tokens[i - 1])) {
        // The number before the name is tried first, as in "5 Mar 2024". In "2024 Mar 5" the 2024
        // exceeds 31, so the number behind the name is used.
        const int day = NumbersOf(tokens[i - 1])[0];
        if (day >= 1 && day <= 31) d.day = day;
      }
      if (d.day == 0 && i + 1 < tokens.size() && StartsWithDigit(tokens[i + 1])) {
        const int day = NumbersOf(tokens[i + 1])[0];
        if (day >= 1 && day <= 31) {
          d.day = day;
          // The number used as the day is stepped over. Left in place, with no year known yet, the
          // 5 of "Mar 5 2024" would meet the two-digit rule below and become the year 2005.
          ++i;
        }
      }
    } else if (token.count == 0) {
      if (token.text.size() >= 14) {
        // Fourteen digits are enough for a date and time without separators. These are converted
        // after the loop, when a zone that stands in a later token is known as well.
        compactDates.push_back(&token.text);
      } else if (token.text.size() == 4 && d.year == 0) {
        d.year = NumbersOf(token)[0];
      } else if (token.text.size() <= 2 && d.year == 0 && d.namedMonth && d.day != 0) {
        // A short number is a year only once a named month and a day are known, so in "5 Mar 98"
        // the 5 is not taken for one and the 98 gives 1998.
        d.year = FullYear(NumbersOf(token)[0]);
      }
    }
  }

  // The longest zone, such as "+05:30", takes six characters and the final zero.
  char zone[8] = "Z";
  if (d.hasZone)
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", d.zoneSign, d.zoneHour, d.zoneMinute);
  std::string result;
  for (const std::string* compact : compactDates) {
    std::string converted = PostScript_Support::ConvertCompactDate(*compact, zone);
    // Of several compact dates the last that converts is the result, and it goes before whatever
    // the separate tokens gave.
    if (!converted.empty()) result = std::move(converted);
  }
  if (!result.empty()) return result;

  // The order of the tests matters: the month is known to be within 1 to 12 before DaysInMonth
  // uses it as an index. 30 February fails here.
  if (d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1 ||
      d.day > DaysInMonth(d.year, d.month)) {
    return "";
  }
  char formatted[48];
  std::snprintf(formatted, sizeof formatted, "%04d-%02d-%02dT%02d:%02d:%02d%s", d.year, d.month,
                d.day, d.hour, d.minute, d.second, zone);
  // The text goes through the toolkit's own date conversion and back, which gives the result its
  // standard form. A date refused there counts as unreadable, not as an error.
  try {
    DateTimeRecord date;
    TXMPUtility::TextToDate(formatted, &date);
    TXMPUtility::DateToText(date, &result);
    return result;
  } catch (const XMP_Error&) {
    return "";
  }
}

// ------------------------------------------------------------------------------------------------
// Updating

namespace {

// An injected packet is the first of its file, hence the fixed word. The text brings its own line
// end because the hint it replaces is removed together with its line end.
constexpr std::string_view kMainFirstHint = "%QLT_ContainsXMP: MainFirst\n";

// Leaves true on the operand stack when no PDF converter runs the file, or one too old for
// metadata streams; false otherwise.
#define PS_CONVERTER_TEST             \
  "\n/currentdistillerparams where\n" \
  "{pop currentdistillerparams /CoreDistVersion get 5000 lt} {true} ifelse\n"

// Hands the packet that follows to a PDF converter as the document's metadata stream, or skips it;
// the packet is read up to the marker line, so it may grow.
#define PS_PRE_PACKET(handler, stream, marker)                          \
  PS_CONVERTER_TEST                                                     \
  "{userdict /" handler                                                 \
  "_pdfmark /cleartomark load put\n"                                    \
  "userdict /" handler                                                  \
  "_ReadMetadata_pdfmark {flushfile cleartomark} bind put}\n"           \
  "{ userdict /" handler                                                \
  "_pdfmark /pdfmark load put\n"                                        \
  "userdict /" handler                                                  \
  "_ReadMetadata_pdfmark {/PUT pdfmark} bind put } ifelse\n"            \
  "[/NamespacePush " handler                                            \
  "_pdfmark\n"                                                          \
  "[/_objdef {" stream "} /type /stream /OBJ " handler                  \
  "_pdfmark\n"                                                          \
  "[{" stream                                                           \
  "} 2 dict begin\n"                                                    \
  "/Type /Metadata def /Subtype /XML def currentdict end /PUT " handler \
  "_pdfmark\n"                                                          \
  "[{" stream                                                           \
  "}\n"                                                                 \
  "currentfile 0 (" marker                                              \
  ")\n"                                                                 \
  "/SubFileDecode filter " handler "_ReadMetadata_pdfmark\n"

// The handler name, stream name and marker must be the same here and in the text behind the
// packet. The filter reads up to the marker, so a mismatch would let it run on into the rest of
// the file.
constexpr std::string_view kEpsPrePacket =
    PS_PRE_PACKET("EPSHandler1", "eps_metadata_stream", "% &&end EPS XMP packet marker&&");
constexpr std::string_view kPsPrePacket =
    PS_PRE_PACKET("PSHandler1", "ps_metadata_stream", "% &&end PS XMP packet marker&&");

// The leading line feed puts the marker on a line of its own behind the packet. BDC opens marked
// content that holds the metadata, and kEpsTrailer has to close it.
constexpr std::string_view kEpsPostPacket =
    "\n% &&end EPS XMP packet marker&&\n"
    "[/Document\n"
    "1 dict begin /Metadata {eps_metadata_stream} def\n"
    "currentdict end /BDC EPSHandler1_pdfmark\n"
    "[/NamespacePop EPSHandler1_pdfmark\n";

// For a plain PostScript file the stream is attached to the document's catalog. Nothing stays
// open, so no text is needed at the trailer.
constexpr std::string_view kPsPostPacket =
    "\n% &&end PS XMP packet marker&&\n"
    "[{Catalog} {ps_metadata_stream} /Metadata PSHandler1_pdfmark\n"
    "[/NamespacePop PSHandler1_pdfmark\n";

// Makes the converter test again and binds EPSHandler1_pdfmark anew before EMC ends the marked
// content, so it does not depend on the binding made at the packet.
constexpr std::string_view kEpsTrailer = PS_CONVERTER_TEST
    "{userdict /EPSHandler1_pdfmark /cleartomark load put}\n"
    "{ userdict /EPSHandler1_pdfmark /pdfmark load put} ifelse\n"
    "[/EMC EPSHandler1_pdfmark\n";

#undef PS_PRE_PACKET
#undef PS_CONVERTER_TEST

// Starts the parent's progress work unless it is already running, and finishes what it started.
class ProgressWork {
 public:
  ProgressWork(ProgressTracker* tracker, float total) {
    // Work already in progress belongs to whoever started it. tracker_ then stays null, as it does
    // without a tracker, and Finish does nothing.
    if (tracker == nullptr || tracker->WorkInProgress()) return;
    tracker_ = tracker;
    tracker_->StartWork(total);
  }
  void Finish() {
    if (tracker_ != nullptr) tracker_->FinishWork();
  }

 private:
  ProgressTracker* tracker_ = nullptr;
};

// Copies from the file's current offset to its offset end, which must not lie behind it.
void CopyUpTo(XMP_IO* fileRef, XMP_IO* tempRef, XMP_Int64 end, const XMPFiles& parent) {
  const XMP_Int64 at = fileRef->Seek(0, kXMP_SeekFromCurrent);
  // A negative length would mean that the insertion points are out of order, so it stops here and
  // does not reach the copy.
  XMP_Enforce(end >= at);
  XIO::Copy(fileRef, tempRef, end - at, parent.abortProc, parent.abortArg);
}

void WriteText(XMP_IO* tempRef, std::string_view text) {
  tempRef->Write(text.data(), static_cast<XMP_Uns32>(text.size()));
}

// The bytes of the line end at the offset: 2 for CR LF, 1 for CR or LF, 0 for none.
XMP_Int64 LineEndLength(XMP_IO* fileRef, XMP_Int64 offset) {
  // Both bytes start as zero and the count is checked, so an offset at the end of the file gives 0
  // and a lone CR as the last byte gives 1. The file's offset is moved; callers must seek before
  // they copy.
  XMP_Uns8 bytes[2] = {0, 0};
  fileRef->Seek(offset, kXMP_SeekFromStart);
  const XMP_Uns32 got = fileRef->Read(bytes, 2, false);
  if (got == 0 || !IsLineEnd(bytes[0])) return 0;
  return (got == 2 && bytes[0] == '\r' && bytes[1] == '\n') ? 2 : 1;
}

// Brings a DOS EPS header up to date after growth bytes were inserted at the offset.
void AdjustDosHeader(XMP_IO* fileRef, XMP_Int64 growth, XMP_Int64 insertionOffset) {
  using namespace PostScript_Support;
  XMP_Uns8 header[32];
  fileRef->Seek(0, kXMP_SeekFromStart);
  // A file without the DOS header is left untouched, so callers need not find out which kind they
  // have.
  if (fileRef->Read(header, sizeof header, false) < sizeof header || !StartsWithDosMagic(header)) {
    return;
  }
  const auto grow = [&](size_t at) {
    // The sum is formed in 64 bits and tested before it is narrowed, because the header's fields
    // hold 32 bits. The growth can be negative.
    const XMP_Int64 value = XMP_Int64{GetUns32LE(header + at)} + growth;
    if (value < 0 || value > 0xFFFFFFFF) {
      throw XMP_Error(kXMPErr_BadFileFormat, "DOS EPS header offset out of range");
    }
    PutUns32LE(static_cast<XMP_Uns32>(value), header + at);
  };
  if (GetUns32LE(header + kDosPostScriptLength) != 0) grow(kDosPostScriptLength);
  // The start of the PostScript section stays, since the insertion lies inside it. A preview
  // behind the insertion moves by the growth: with 3000 bytes put in at 5000, a TIFF at 40000 goes
  // to 43000 and one at 200 stays. Zero means that there is no such section.
  for (const size_t at : {kDosMetafileOffset, kDosTiffOffset}) {
    const XMP_Uns32 offset = GetUns32LE(header + at);
    if (offset != 0 && offset > insertionOffset) grow(at);
  }
  header[kDosChecksum] = 0xFF;  // no checksum
  header[kDosChecksum + 1] = 0xFF;
  fileRef->Seek(0, kXMP_SeekFromStart);
  fileRef->Write(header, static_cast<XMP_Uns32>(kDosEpsHeaderSize));
}

}  // namespace

// Tells whether the packet may change its length. Code that reads it through SubFileDecode stops
// at a marker and does not count bytes, so a longer packet still works; ChooseUpdateMethod expands
// a packet only after this test.
bool PacketUsesSubFileDecode(XMP_IO* fileRef, XMP_Int64 packetOffset) {
  using PostScript_Support::kScanWindowSize;
  if (packetOffset < 0) return false;
  ScanWindow window(fileRef);
  // The window is loaded from a multiple of its size, and the cursor is then set on the packet's
  // first byte, so backward reading starts with the byte before it.
  const XMP_Int64 blockStart = packetOffset / kScanWindowSize * kScanWindowSize;
  PostScript_Support::FillBuffer(window, blockStart);
  if (packetOffset > blockStart + window.BytesAhead()) return false;
  window.ptr += packetOffset - blockStart;

  // Walking back from the packet, "filter" must be met right after "/SubFileDecode" (or the
  // string SubFileDecode), before any "[", mark or dictionary opening.
  bool afterFilter = false;
  XMP_Uns8 c = 0;
  while (ReadBackward(window, &c)) {
    if (IsWhitespace(c)) continue;
    if (c == '[') return false;
    std::string token;
    if (c == ')') {
      while (true) {
        if (!ReadBackward(window, &c)) return false;
        if (c == '(') break;
        token += static_cast<char>(c);
      }
      std::reverse(token.begin(), token.end());
      // The flag describes the token met just before, which stands later in the file. For
      // "/SubFileDecode filter" the walk meets "filter", sets the flag, and then finds the name.
      // Any other token between them clears it.
      if (afterFilter && token == "SubFileDecode") return true;
      afterFilter = false;
      continue;
    }
    XMP_Uns8 before = 0;
    if (c == '<' || c == '>') {
      if (!ReadBackward(window, &before)) return false;
      // An opening "<<" means that the packet sits inside a dictionary still being built. A
      // closing ">>" belongs to a finished one, which is stepped over as a whole.
      if (c == '<' && before == '<') return false;
      if (c == '>' && before == '>') {
        // Counts pairs until the matching "<<" is reached, so nested dictionaries are passed as
        // well: each further ">>" adds one and each "<<" takes one away.
        for (int depth = 1; depth > 0;) {
          XMP_Uns8 a = 0;
          XMP_Uns8 b = 0;
          if (!ReadBackward(window, &a)) return false;
          if (a != '<' && a != '>') continue;
          if (!ReadBackward(window, &b)) return false;
          if (b == a) {
            depth += (a == '>') ? 1 : -1;
          } else {
            ++window.ptr;  // not a pair: b is looked at again
          }
        }
        afterFilter = false;
        continue;
      }
      ++window.ptr;  // the byte before belongs to the token
    }
    if (c == 'k') {
      // "mark" opens an operand list; other tokens ending in k are stepped over.
      token += 'k';
      while (true) {
        if (!ReadBackward(window, &c)) return false;
        if (IsWhitespace(c) || c == '<' || c == '>' || c == '[') break;
        token += static_cast<char>(c);
      }
      // The letters arrive in reverse, so "mark" reads "kram". It must be bounded by white space;
      // the literal name "/mark" gives "kram/" and does not match.
      if (token == "kram" && IsWhitespace(c)) return false;
      // The delimiter that ended the token is given back, as it may itself open an array or a
      // dictionary and has to be examined next.
      if (!IsWhitespace(c)) ++window.ptr;
      afterFilter = false;
      continue;
    }
    while (c != '/' && !IsWhitespace(c)) {
      token += static_cast<char>(c);
      if (!ReadBackward(window, &c)) return false;
    }
    std::reverse(token.begin(), token.end());
    if (c == '/') {
      if (afterFilter && token == "SubFileDecode") return true;
      afterFilter = false;
    } else {
      afterFilter = (token == "filter");
    }
  }
  return false;
}

// Serializes the packet and picks the least invasive way to store it: over the old one, in its
// place with another length, or as a new packet. It writes nothing, so a refusal by exception
// leaves the file untouched.
PostScript_MetaHandler::UpdateMethod PostScript_MetaHandler::ChooseUpdateMethod(
    std::string* newPacket) {
  TXMPMeta meta;
  meta.ParsePacketText(xmpPacket.data(), static_cast<XMP_StringLen>(xmpPacket.size()), 0);
  *newPacket = SerializeFitting(meta, packetInfo.length);
  // The packet that was read may be replaced only if it is the file's own, either named by a hint
  // or adopted as the only one.
  const bool ownPacket = hintNamesPacket || adoptedPacket;
  if (ownPacket && packetInfo.length >= 0 &&
      newPacket->size() == static_cast<size_t>(packetInfo.length)) {
    return kInPlace;
  }
  if (ownPacket && PacketUsesSubFileDecode(parent->ioRef, packetInfo.offset)) return kExpand;
  // A new packet beside the ones the file holds would leave readers to pick one of them.
  if (firstPacket.offset >= 0) {
    throw XMP_Error(kXMPErr_BadFileFormat, "No room for the XMP packet beside the file's own");
  }
  return kInject;
}

// Gives the three offsets of an injection, in the old file's terms; -1 means that nothing is
// placed there. An EPS file whose hint already says MainFirst keeps that line. Otherwise the new
// hint goes where the old one stood, or at the end of the header comments.
void PostScript_MetaHandler::FindInsertionPoints(XMP_Int64* hintOffset, XMP_Int64* packetOffset,
                                                 XMP_Int64* trailerOffset) {
  *hintOffset = *packetOffset = *trailerOffset = -1;
  const bool eps = fileFormat == kXMP_EPSFile;
  const auto start = [&](CommentKind kind) { return PositionOf(kind).offset; };
  const auto end = [&](CommentKind kind) {
    const CommentPosition& position = PositionOf(kind);
    // A missing comment stays -1; adding a length to it could make it look like a real offset.
    return position.offset < 0 ? -1 : position.offset + position.length;
  };
  const auto missing = [] { return XMP_Error(kXMPErr_BadFileFormat, "%%EndComment Missing"); };

  // Only a file without a packet gets one injected, so the new packet is its first.
  if (!eps || hintKind != kMainFirst) {
    *hintOffset = start(kHintComment) >= 0 ? start(kHintComment) : start(kEndOfComments);
    if (*hintOffset < 0) throw missing();
  }

  // The first position present wins, going from the page setup outwards to the header. "Start" of
  // an End comment puts the packet inside the section, just before it closes. A file with
  // "%%Page:" and "%%EndSetup" but no page setup or page comments gets it behind the "%%Page:"
  // line.
  const XMP_Int64 candidates[] = {
      start(kEndPageSetup), end(kBeginPageSetup), end(kEndPageComments), end(kPageComment),
      start(kEndSetup),     end(kBeginSetup),     end(kEndProlog),       end(kEndOfComments),
  };
  for (const XMP_Int64 at : candidates) {
    if (at >= 0) {
      *packetOffset = at;
      break;
    }
  }
  if (*packetOffset < 0) throw missing();

  // The trailer text goes behind the "%%Trailer" line, else behind "%%EOF", else to the end of a
  // DOS file's PostScript section. If none of these is known the offset stays -1 and the file's
  // end is used.
  if (start(kTrailerComment) >= 0) {
    *trailerOffset = end(kTrailerComment);
  } else if (start(kEofComment) >= 0) {
    *trailerOffset = start(kEofComment);
  } else {
    *trailerOffset = start(kEndOfPostScript);
  }
}

void PostScript_MetaHandler::UpdateFile(bool doSafeUpdate) {
  if (!needsUpdate) return;
  XMP_IO* fileRef = parent->ioRef;
  if (fileRef == nullptr) {
    throw XMP_Error(kXMPErr_BadOptions, "Invalid File Refernce Cannot update XMP");
  }
  ProgressWork progress(parent->progressTracker.get(), 0.0f);
  std::string newPacket;
  const UpdateMethod method = ChooseUpdateMethod(&newPacket);
  // A caller who asks for a safe update gets the temporary file even when the lengths agree, since
  // an overwrite broken off halfway would damage the packet.
  if (method == kInPlace && !doSafeUpdate) {
    if (parent->progressTracker != nullptr) {
      parent->progressTracker->AddToTotal(static_cast<float>(newPacket.size()));
    }
    fileRef->Seek(packetInfo.offset, kXMP_SeekFromStart);
    WriteText(fileRef, newPacket);
  } else {
    // Anything but a same-length overwrite is written whole into a temp that replaces the file
    // only once it is complete, so that a failure leaves the file as it was.
    XMP_IO* tempRef = fileRef->DeriveTemp();
    WriteUpdatedFile(fileRef, tempRef, method, newPacket);
    fileRef->AbsorbTemp();
  }
  // Reached only when writing has succeeded; after an exception the handler still counts as
  // needing the update.
  needsUpdate = false;
  progress.Finish();
}

// Writes the updated file into the caller's temporary one and leaves the source as it is.
// Replacing the source is up to the caller, so AbsorbTemp is not called here.
void PostScript_MetaHandler::WriteTempFile(XMP_IO* tempRef) {
  XMP_IO* fileRef = parent->ioRef;
  ProgressWork progress(parent->progressTracker.get(),
                        static_cast<float>(fileRef->CurrentLength()));
  std::string newPacket;
  const UpdateMethod method = ChooseUpdateMethod(&newPacket);
  WriteUpdatedFile(fileRef, tempRef, method, newPacket);
  needsUpdate = false;
  progress.Finish();
}

void PostScript_MetaHandler::WriteUpdatedFile(XMP_IO* fileRef, XMP_IO* tempRef, UpdateMethod method,
                                              const std::string& newPacket) {
  // The temporary file may hold earlier content, which would remain behind a shorter result.
  tempRef->Truncate(0);
  tempRef->Seek(0, kXMP_SeekFromStart);
  fileRef->Seek(0, kXMP_SeekFromStart);
  if (method == kInject) {
    UpdateByInjection(fileRef, tempRef, newPacket);
    return;
  }
  // The new packet takes the old one's place; when it grew, the rest of the file moves back.
  const XMP_Int64 fileLength = fileRef->CurrentLength();
  if (parent->progressTracker != nullptr) {
    // This is the size of the result: the old file with the old packet's length exchanged for the
    // new one's.
    parent->progressTracker->AddToTotal(static_cast<float>(
        fileLength + static_cast<XMP_Int64>(newPacket.size()) - packetInfo.length));
  }
  CopyUpTo(fileRef, tempRef, packetInfo.offset, *parent);
  WriteText(tempRef, newPacket);
  // Skips the old packet in the source, so that the copy goes on with the byte behind it.
  fileRef->Seek(packetInfo.offset + packetInfo.length, kXMP_SeekFromStart);
  CopyUpTo(fileRef, tempRef, fileLength, *parent);
  // A packet of the same length moves nothing, so the DOS header is corrected for an expansion
  // alone.
  if (method == kExpand) {
    AdjustDosHeader(tempRef, static_cast<XMP_Int64>(newPacket.size()) - packetInfo.length,
                    packetInfo.offset);
  }
}

// Copies the old file once from front to back and puts the hint, the packet with its surrounding
// code and, for EPS, the trailer text in between. The insertion points must therefore be in
// ascending order.
void PostScript_MetaHandler::UpdateByInjection(XMP_IO* fileRef, XMP_IO* tempRef,
                                               const std::string& newPacket) {
  XMP_Int64 hintOffset = -1;
  XMP_Int64 packetOffset = -1;
  XMP_Int64 trailerOffset = -1;
  FindInsertionPoints(&hintOffset, &packetOffset, &trailerOffset);
  const bool eps = fileFormat == kXMP_EPSFile;

  // The hint comment that counted so far gives way to the new one, so that reads find the packet
  // written now.
  XMP_Int64 replacedHint = 0;
  // The insertion point may also be the end of the comments, where nothing is replaced. Equal
  // offsets show that it is the old hint's line.
  if (hintOffset >= 0 && PositionOf(kHintComment).offset == hintOffset) {
    const XMP_Int64 lineEnd = hintOffset + PositionOf(kHintComment).length;
    // The line end goes with the line. "%ADO_ContainsXMP: NoMain" with CR LF is 24 + 2 = 26 bytes;
    // the new line has 28, so the file grows by 2 at this place.
    replacedHint = lineEnd - hintOffset + LineEndLength(fileRef, lineEnd);
  }
  // Only EPS writes anything at the trailer.
  if (!eps) trailerOffset = -1;
  // Tested before anything is copied: the hint must end before the packet's place and the trailer
  // must not lie in front of it. A hint offset of -1 passes, as there is nothing to place.
  if (hintOffset + replacedHint > packetOffset ||
      (trailerOffset >= 0 && trailerOffset < packetOffset)) {
    throw XMP_Error(kXMPErr_BadFileFormat, "PostScript comments out of order");
  }

  const XMP_Int64 fileLength = fileRef->CurrentLength();
  const std::string_view prePacket = eps ? kEpsPrePacket : kPsPrePacket;
  const std::string_view postPacket = eps ? kEpsPostPacket : kPsPostPacket;
  // The net change in length, which the DOS header needs: all text put in, less the hint line
  // taken out.
  XMP_Int64 growth = 0;
  const auto insert = [&](std::string_view text) {
    WriteText(tempRef, text);
    growth += static_cast<XMP_Int64>(text.size());
  };
  if (parent->progressTracker != nullptr) {
    // The total is an upper estimate, as the hint and the trailer text are counted even when they
    // are not written.
    parent->progressTracker->AddToTotal(
        static_cast<float>(fileLength + newPacket.size() + prePacket.size() + postPacket.size() +
                           kEpsTrailer.size() + kMainFirstHint.size()));
  }

  fileRef->Seek(0, kXMP_SeekFromStart);
  if (hintOffset >= 0) {
    CopyUpTo(fileRef, tempRef, hintOffset, *parent);
    insert(kMainFirstHint);
    fileRef->Seek(hintOffset + replacedHint, kXMP_SeekFromStart);
    growth -= replacedHint;
  }
  CopyUpTo(fileRef, tempRef, packetOffset, *parent);
  insert(prePacket);
  insert(newPacket);
  insert(postPacket);
  if (eps) {
    // With no trailer position the rest of the file is copied first, and the text is added at its
    // end; the copy below then has nothing left to do.
    CopyUpTo(fileRef, tempRef, trailerOffset >= 0 ? trailerOffset : fileLength, *parent);
    insert(kEpsTrailer);
  }
  CopyUpTo(fileRef, tempRef, fileLength, *parent);
  // The header was copied with its old values, so it is corrected in the finished output. The
  // offset is the old file's, because the section offsets it is compared with are old ones too.
  AdjustDosHeader(tempRef, growth, packetOffset);
}
