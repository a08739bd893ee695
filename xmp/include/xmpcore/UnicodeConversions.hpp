// Conversions between UTF-8, UTF-16 and UTF-32 in either byte order. Every conversion validates
// its input and throws XMP_Error on malformed text instead of replacing it.
#pragma once

#include <cstddef>
#include <string>

#include "xmpcore/XMP_Const.hpp"

using UTF8Unit = XMP_Uns8;
using UTF16Unit = XMP_Uns16;
using UTF32Unit = XMP_Uns32;

// Bulk converters: convert as much of the source as fits, never writing half a code point, and
// stop without consuming a sequence that is incomplete at the end of the source. The units of a
// UTF-16 or UTF-32 side are held in memory in the converter's byte order.
using UTF8_to_UTF16_Proc = void (*)(const UTF8Unit* utf8In, size_t utf8Len, UTF16Unit* utf16Out,
                                    size_t utf16Len, size_t* utf8Read, size_t* utf16Written);
using UTF8_to_UTF32_Proc = void (*)(const UTF8Unit* utf8In, size_t utf8Len, UTF32Unit* utf32Out,
                                    size_t utf32Len, size_t* utf8Read, size_t* utf32Written);
using UTF16_to_UTF8_Proc = void (*)(const UTF16Unit* utf16In, size_t utf16Len, UTF8Unit* utf8Out,
                                    size_t utf8Len, size_t* utf16Read, size_t* utf8Written);
using UTF32_to_UTF8_Proc = void (*)(const UTF32Unit* utf32In, size_t utf32Len, UTF8Unit* utf8Out,
                                    size_t utf8Len, size_t* utf32Read, size_t* utf8Written);
using UTF16_to_UTF32_Proc = void (*)(const UTF16Unit* utf16In, size_t utf16Len, UTF32Unit* utf32Out,
                                     size_t utf32Len, size_t* utf16Read, size_t* utf32Written);
using UTF32_to_UTF16_Proc = void (*)(const UTF32Unit* utf32In, size_t utf32Len, UTF16Unit* utf16Out,
                                     size_t utf16Len, size_t* utf32Read, size_t* utf16Written);
// One code point to UTF-16 (written 0 when it does not fit), and one code point from UTF-16
// (read 0 when a surrogate pair is cut off at the end).
using CodePoint_to_UTF16_Proc = void (*)(UTF32Unit cpIn, UTF16Unit* utf16Out, size_t utf16Len,
                                         size_t* utf16Written);
using CodePoint_from_UTF16_Proc = void (*)(const UTF16Unit* utf16In, size_t utf16Len,
                                           UTF32Unit* cpOut, size_t* utf16Read);

// The process-wide converter table, chosen for the host's byte order.
extern const CodePoint_to_UTF16_Proc CodePoint_to_UTF16BE;
extern const CodePoint_to_UTF16_Proc CodePoint_to_UTF16LE;
extern const CodePoint_from_UTF16_Proc CodePoint_from_UTF16BE;
extern const CodePoint_from_UTF16_Proc CodePoint_from_UTF16LE;

extern const UTF8_to_UTF16_Proc UTF8_to_UTF16BE;
extern const UTF8_to_UTF16_Proc UTF8_to_UTF16LE;
extern const UTF8_to_UTF32_Proc UTF8_to_UTF32BE;
extern const UTF8_to_UTF32_Proc UTF8_to_UTF32LE;
extern const UTF16_to_UTF8_Proc UTF16BE_to_UTF8;
extern const UTF16_to_UTF8_Proc UTF16LE_to_UTF8;
extern const UTF32_to_UTF8_Proc UTF32BE_to_UTF8;
extern const UTF32_to_UTF8_Proc UTF32LE_to_UTF8;

extern const UTF8_to_UTF16_Proc UTF8_to_UTF16Native;
extern const UTF8_to_UTF32_Proc UTF8_to_UTF32Native;
extern const UTF16_to_UTF8_Proc UTF16Native_to_UTF8;
extern const UTF32_to_UTF8_Proc UTF32Native_to_UTF8;

extern const UTF16_to_UTF32_Proc UTF16BE_to_UTF32BE;
extern const UTF16_to_UTF32_Proc UTF16BE_to_UTF32LE;
extern const UTF16_to_UTF32_Proc UTF16LE_to_UTF32BE;
extern const UTF16_to_UTF32_Proc UTF16LE_to_UTF32LE;

extern const UTF32_to_UTF16_Proc UTF32BE_to_UTF16BE;
extern const UTF32_to_UTF16_Proc UTF32BE_to_UTF16LE;
extern const UTF32_to_UTF16_Proc UTF32LE_to_UTF16BE;
extern const UTF32_to_UTF16_Proc UTF32LE_to_UTF16LE;

// The table is fixed when the program is built; start-up calls this and nothing is left to do.
void InitializeUnicodeConverters();

// One code point from UTF-8: utf8Read is 0 when nothing is available or the sequence is longer
// than what is available.
void DecodeUTF8CodePoint(const UTF8Unit* utf8In, size_t utf8Len, UTF32Unit* cpOut,
                         size_t* utf8Read);
// One code point of 0x80 or above to UTF-8: utf8Written is 0 when it does not fit.
void EncodeUTF8CodePoint(UTF32Unit cpIn, UTF8Unit* utf8Out, size_t utf8Len, size_t* utf8Written);

// String conversions. The output is cleared first; on failure it holds what was converted before
// the fault. A text that ends inside a sequence fails with 205.
void ConvertUTF16ToUTF8(const UTF16Unit* utf16In, size_t utf16Len, std::string* utf8Str,
                        bool bigEndian);
void ConvertNativeUTF16ToUTF8(const UTF16Unit* utf16In, size_t utf16Len, std::string* utf8Str);
void ConvertUTF8ToUTF16(const char* utf8In, size_t utf8Len, std::string* utf16Str, bool bigEndian);
void ConvertUTF8ToNativeUTF16(const char* utf8In, size_t utf8Len, std::string* utf16Str);
void ConvertUTF8ToUTF32(const char* utf8In, size_t utf8Len, std::string* utf32Str, bool bigEndian);
