/*
 * Converts legacy metadata text to and from UTF-8 and tests which kind a byte string is. ASCII
 * takes a short cut, because its bytes are the same in UTF-8 and the local code page. Windows-1252
 * and ISO 8859-1 are converted by a table and by arithmetic, while the other listed code pages go
 * through iconv. The route out of UTF-8 to a code page first decodes to code points, so malformed
 * input fails there before a target is looked up. An unlisted code page or a failed iconv run
 * leaves the output empty.
 */
#include "XMPFiles/FormatSupport/LegacyText.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/UnicodeConversions.hpp"

// Off by default. It is consulted in EnsureUTF8; a direct call of LocalToUTF8 converts whatever
// this holds.
bool SkipLocalText = false;

namespace {

const XMP_Uns8* Bytes(const void* bytes) { return static_cast<const XMP_Uns8*>(bytes); }

// Windows-1252 from 0x80 to 0x9F; the five bytes the code page leaves unassigned map to the C1
// controls of the same value, as the platform's own conversion does. Every other byte is its own
// code point.
constexpr std::array<XMP_Uns16, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUTF8(UTF32Unit cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
    return;
  }
  // Four bytes hold the longest UTF-8 sequence, so one code point fits.
  UTF8Unit buffer[4];
  size_t written = 0;
  EncodeUTF8CodePoint(cp, buffer, sizeof(buffer), &written);
  out->append(reinterpret_cast<const char*>(buffer), written);
}

// The code points of UTF-8 text, in host order. Malformed input fails as the converters do.
std::basic_string<UTF32Unit> CodePointsOf(const void* bytes, size_t length) {
  std::string utf32;
  ConvertUTF8ToUTF32(static_cast<const char*>(bytes), length, &utf32, kBigEndianHost);
  // The converter delivers raw bytes in a string, four to a code point. Copying them into 32-bit
  // units gives values that can be compared and also handed to iconv as they lie in memory.
  std::basic_string<UTF32Unit> points(utf32.size() / 4, 0);
  std::memcpy(points.data(), utf32.data(), points.size() * 4);
  return points;
}

// The iconv names of the Windows code pages this system can convert besides 1252 and 28591.
// Apple's code pages map to their nearest iconv relative where iconv has no exact one.
struct CodePageName {
  XMP_Uns32 codePage;
  const char* name;
};
constexpr CodePageName kCodePageNames[] = {
    {874, "CP874"},     {932, "CP932"},
    {936, "CP936"},     {949, "CP949"},
    {950, "CP950"},     {1250, "CP1250"},
    {1251, "CP1251"},   {1253, "CP1253"},
    {1254, "CP1254"},   {1255, "CP1255"},
    {1256, "CP1256"},   {1257, "CP1257"},
    {1258, "CP1258"},   {10000, "MACINTOSH"},
    {10001, "SJIS"},    {10002, "BIG5"},
    {10003, "EUC-KR"},  {10007, "MAC-CYRILLIC"},
    {10008, "GB2312"},  {10017, "MAC-UK"},
    {10021, "TIS-620"}, {10029, "MAC-CENTRALEUROPE"},
    {10079, "MAC-IS"},
};

// Null means that iconv has no part in this code page. Callers handle 1252, 28591 and the local
// page before they ask, so for them null means the conversion cannot be done.
const char* IconvNameOf(XMP_Uns32 codePage) {
  for (const CodePageName& entry : kCodePageNames) {
    if (entry.codePage == codePage) return entry.name;
  }
  return nullptr;
}

using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, int (*)(iconv_t)>;

IconvHandle OpenIconv(const char* to, const char* from) {
  iconv_t handle = iconv_open(to, from);
  // iconv_open reports failure as -1, not as null. Turning it into a null handle lets callers test
  // it in the usual way and keeps iconv_close from being run on it.
  if (handle == reinterpret_cast<iconv_t>(-1)) return IconvHandle(nullptr, &iconv_close);
  return IconvHandle(handle, &iconv_close);
}

// Runs iconv over the whole input. A byte sequence that cannot be converted is replaced by
// `replacement` and skipped by `skip` input bytes, as the platform conversion without its error
// flag does.
bool RunIconv(iconv_t handle, const char* in, size_t inLeft, size_t skip,
              const std::string& replacement, std::string* out) {
  std::array<char, 1024> buffer;
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    char* inPtr = const_cast<char*>(in);
    // iconv advances the input pointer and both counts even when it stops early. What it produced
    // is therefore appended before the result is looked at, and the next round resumes where this
    // one stopped.
    const size_t result = iconv(handle, &inPtr, &inLeft, &outPtr, &outLeft);
    out->append(buffer.data(), buffer.size() - outLeft);
    in = inPtr;
    if (result != static_cast<size_t>(-1)) continue;
    // A full buffer is no error: its bytes are already in the output, and the next round starts
    // with an empty one.
    if (errno == E2BIG) continue;
    if (errno != EILSEQ && errno != EINVAL) return false;
    // EILSEQ is an invalid sequence and EINVAL one cut off by the end of the input. Both step over
    // at most what is left, so the loop ends even when fewer than `skip` bytes remain.
    const size_t step = std::min(skip, inLeft);
    in += step;
    inLeft -= step;
    out->append(replacement);
  }
  char* outPtr = buffer.data();
  size_t outLeft = buffer.size();
  // A call without input makes a stateful encoding write the bytes that return it to its initial
  // state. Without it, text could end in a shifted state.
  iconv(handle, nullptr, nullptr, &outPtr, &outLeft);
  out->append(buffer.data(), buffer.size() - outLeft);
  return true;
}

}  // namespace

namespace LegacyText {

// Empty text counts as ASCII.
bool IsASCII(const void* bytes, size_t length) {
  const XMP_Uns8* text = Bytes(bytes);
  return std::all_of(text, text + length, [](XMP_Uns8 byte) { return byte < 0x80; });
}

bool IsUTF8(const void* bytes, size_t length) {
  const XMP_Uns8* text = Bytes(bytes);
  for (size_t i = 0; i < length;) {
    const XMP_Uns8 lead = text[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t followers = 0;
    // Counts the one bits below the top bit: 0xC3 gives 1, 0xE2 gives 2 and 0xF0 gives 3. A stray
    // continuation byte such as 0x82 gives 0, and 0xF8 or higher gives more than 3, so both are
    // refused below.
    for (XMP_Uns8 bit = 0x40; (lead & bit) != 0; bit >>= 1) ++followers;
    if (followers < 1 || followers > 3) return false;
    // The lead and its followers must fit in the rest. With 0xE2 as the last byte but one, 2 >= 2
    // refuses the text before anything past its end is read.
    if (followers >= length - i) return false;
    for (size_t k = 1; k <= followers; ++k) {
      if ((text[i + k] & 0xC0) != 0x80) return false;
    }
    i += followers + 1;
  }
  return true;
}

void Latin1ToUTF8(const void* bytes, size_t length, std::string* utf8) {
  utf8->clear();
  utf8->reserve(length * 2);
  const XMP_Uns8* text = Bytes(bytes);
  for (size_t i = 0; i < length; ++i) {
    const XMP_Uns8 byte = text[i];
    if (byte < 0x80) {
      utf8->push_back(static_cast<char>(byte));
    } else if (byte < 0xC0) {
      // U+0080 to U+00BF keep their value as the second byte after 0xC2. The upper quarter takes
      // 0xC3 and a second byte lower by 0x40: 0xE9 becomes C3 A9.
      utf8->push_back('\xC2');
      utf8->push_back(static_cast<char>(byte));
    } else {
      utf8->push_back('\xC3');
      utf8->push_back(static_cast<char>(byte - 0x40));
    }
  }
}

void UTF8ToLatin1(const void* bytes, size_t length, std::string* latin1) {
  latin1->clear();
  latin1->reserve(length);
  const XMP_Uns8* text = Bytes(bytes);
  bool inBadRun = false;
  for (size_t i = 0; i < length;) {
    const XMP_Uns8 byte = text[i];
    if (byte < 0x80) {
      latin1->push_back(static_cast<char>(byte));
      inBadRun = false;
      ++i;
      continue;
    }
    if (i + 1 == length) break;  // a lone lead byte at the very end is dropped
    const XMP_Uns8 next = text[i + 1];
    // These two lead bytes cover U+0080 to U+00FF, all that ISO 8859-1 has above ASCII. C3 A9
    // gives 0xA9 + 0x40 = 0xE9.
    if ((byte == 0xC2 || byte == 0xC3) && next >= 0x80 && next <= 0xBF) {
      latin1->push_back(static_cast<char>(byte == 0xC2 ? next : next + 0x40));
      inBadRun = false;
      i += 2;
      continue;
    }
    if (!inBadRun) latin1->append("(?)");
    inBadRun = true;
    // Steps over the lead and its continuation bytes, so E2 82 AC counts as one bad character. A
    // second one directly after it adds no further mark, since the flag stays set until a
    // character converts.
    for (++i; i < length && (text[i] & 0xC0) == 0x80; ++i) {
    }
  }
}

void LocalToUTF8(const void* bytes, size_t length, std::string* utf8) {
  if (IsASCII(bytes, length)) {
    utf8->assign(static_cast<const char*>(bytes), length);
  } else {
    CodePageToUTF8(kLocalCodePage, bytes, length, utf8);
  }
}

void UTF8ToLocal(const void* bytes, size_t length, std::string* local) {
  if (IsASCII(bytes, length)) {
    local->assign(static_cast<const char*>(bytes), length);
  } else {
    UTF8ToCodePage(kLocalCodePage, bytes, length, local);
  }
}

void EnsureUTF8(const std::string& input, std::string* utf8) {
  utf8->clear();
  if (IsUTF8(input.data(), input.size())) {
    *utf8 = input;
  } else if (!SkipLocalText) {
    LocalToUTF8(input.data(), input.size(), utf8);
  }
}

void CodePageToUTF8(XMP_Uns32 codePage, const void* bytes, size_t length, std::string* utf8) {
  utf8->clear();
  if (length == 0) return;
  const XMP_Uns8* text = Bytes(bytes);
  if (codePage == kLocalCodePage || codePage == kWindows1252) {
    utf8->reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
      const XMP_Uns8 byte = text[i];
      // Byte 0x80 becomes U+20AC, three bytes in UTF-8. The reservation of two per byte is thus an
      // estimate, not a bound.
      AppendUTF8((byte >= 0x80 && byte < 0xA0) ? kWindows1252High[byte - 0x80] : byte, utf8);
    }
    return;
  }
  if (codePage == 28591) return Latin1ToUTF8(bytes, length, utf8);
  const char* name = IconvNameOf(codePage);
  if (name == nullptr) return;
  IconvHandle handle = OpenIconv("UTF-8", name);
  // Each byte iconv refuses becomes U+FFFD, and conversion resumes at the byte after it. A hard
  // failure clears the partial text.
  if (handle == nullptr || !RunIconv(handle.get(), reinterpret_cast<const char*>(text), length, 1,
                                     "\xEF\xBF\xBD", utf8)) {
    utf8->clear();
  }
}

void UTF8ToCodePage(XMP_Uns32 codePage, const void* bytes, size_t length, std::string* out) {
  out->clear();
  if (length == 0) return;
  const std::basic_string<UTF32Unit> points = CodePointsOf(bytes, length);
  if (codePage == kLocalCodePage || codePage == kWindows1252 || codePage == 28591) {
    out->reserve(points.size());
    for (const UTF32Unit cp : points) {
      // Code points equal to their byte value. The range 0x80 to 0x9F belongs here for 28591
      // alone, because Windows-1252 puts other characters there.
      const bool direct =
          cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF) || (codePage == 28591 && cp >= 0x80 && cp < 0xA0);
      char byte = '?';
      if (direct) {
        byte = static_cast<char>(cp);
      } else if (codePage != 28591) {
        // Reverse lookup by position: U+2122 stands at index 25 and gives 0x99. U+0081 finds
        // itself, while U+0080 is not in the table and stays '?'.
        const auto* hit = std::find(kWindows1252High.begin(), kWindows1252High.end(), cp);
        if (hit != kWindows1252High.end())
          byte = static_cast<char>(0x80 + (hit - kWindows1252High.begin()));
      }
      out->push_back(byte);
    }
    return;
  }
  const char* name = IconvNameOf(codePage);
  if (name == nullptr) return;
  // The code points lie in host order, so the encoding name must state that order. Skipping four
  // bytes on failure drops exactly one code point for each '?'.
  IconvHandle handle = OpenIconv(name, kBigEndianHost ? "UTF-32BE" : "UTF-32LE");
  if (handle == nullptr || !RunIconv(handle.get(), reinterpret_cast<const char*>(points.data()),
                                     points.size() * 4, 4, "?", out)) {
    out->clear();
  }
}

}  // namespace LegacyText
