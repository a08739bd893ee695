// Tests and conversions of the text that legacy metadata stores (IPTC DataSets, image resources,
// TIFF text tags, chunk and tag texts of the media formats) to and from UTF-8, the form XMP holds.
// Every function clears its output first; input and output must be different strings. None throws
// on bad single-byte input; converting malformed UTF-8 fails as the Unicode converters do.
#pragma once

#include <cstddef>
#include <string>

#include "xmpcore/XMP_Const.hpp"

// When set, the reconcilers ignore legacy text that is neither ASCII nor UTF-8 instead of taking it
// in the local code page. Set once by the file framework's start-up, from its option 0x2.
extern bool SkipLocalText;

namespace LegacyText {

// The local code page. It is fixed to Windows-1252, so results never depend on the machine.
inline constexpr XMP_Uns32 kLocalCodePage = 0;
inline constexpr XMP_Uns32 kWindows1252 = 1252;

bool IsASCII(const void* bytes, size_t length);
// The shape of UTF-8 only: overlong forms, surrogates and values above U+10FFFF pass.
bool IsUTF8(const void* bytes, size_t length);

void Latin1ToUTF8(const void* bytes, size_t length, std::string* utf8);
// Each run of characters that ISO 8859-1 lacks becomes one "(?)".
void UTF8ToLatin1(const void* bytes, size_t length, std::string* latin1);

void LocalToUTF8(const void* bytes, size_t length, std::string* utf8);
// Characters that the local code page lacks become '?'.
void UTF8ToLocal(const void* bytes, size_t length, std::string* local);

// UTF-8 is kept; other text is taken in the local code page, or dropped under SkipLocalText.
void EnsureUTF8(const std::string& input, std::string* utf8);

// Text in a Windows code page (0 is the local one). A code page this system cannot convert gives
// an empty result, as a failed conversion does.
void CodePageToUTF8(XMP_Uns32 codePage, const void* bytes, size_t length, std::string* utf8);
void UTF8ToCodePage(XMP_Uns32 codePage, const void* bytes, size_t length, std::string* text);

}  // namespace LegacyText
