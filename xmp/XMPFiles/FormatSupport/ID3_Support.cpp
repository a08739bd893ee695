/*
 * Moves metadata between the ID3 tags of MP3 files and XMP. On import, ReadTagHeader gives the
 * major version that ReadFrame needs to split the tag into frames, and DecodeFrameText turns a
 * frame's content into UTF-8. On export, EncodeFrameText builds the content, WriteFrame puts it
 * out with a header of the chosen version, and WriteTagHeader records the total size. ImportID3v1
 * and ExportID3v1 handle the separate 128-byte tag at the file's end. The genre maps are shared
 * state: until BuildGenreMaps has run, the genre conversions and MakeID3v1 find no genre.
 */
#include "XMPFiles/FormatSupport/ID3_Support.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <vector>

#include "XMPFiles/FormatSupport/LegacyText.hpp"
#include "xmpcore/EndianUtils.hpp"
#include "xmpcore/TXMPUtility.hpp"
#include "xmpcore/UnicodeConversions.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace ID3Tags {

namespace {

// The number is kept as text because TCON and the maps use it as text, and so that letter codes
// such as "RX" fit the same type.
struct GenreEntry {
  const char* number;
  const char* name;
};

// The ID3v1 genres with the extensions up to 125, spelled as the ID3v2.3 tag format lists them.
const GenreEntry kGenreTable[] = {
    {"0", "Blues"},
    {"1", "Classic Rock"},
    {"2", "Country"},
    {"3", "Dance"},
    {"4", "Disco"},
    {"5", "Funk"},
    {"6", "Grunge"},
    {"7", "Hip-Hop"},
    {"8", "Jazz"},
    {"9", "Metal"},
    {"10", "New Age"},
    {"11", "Oldies"},
    {"12", "Other"},
    {"13", "Pop"},
    {"14", "R&B"},
    {"15", "Rap"},
    {"16", "Reggae"},
    {"17", "Rock"},
    {"18", "Techno"},
    {"19", "Industrial"},
    {"20", "Alternative"},
    {"21", "Ska"},
    {"22", "Death Metal"},
    {"23", "Pranks"},
    {"24", "Soundtrack"},
    {"25", "Euro-Techno"},
    {"26", "Ambient"},
    {"27", "Trip-Hop"},
    {"28", "Vocal"},
    {"29", "Jazz+Funk"},
    {"30", "Fusion"},
    {"31", "Trance"},
    {"32", "Classical"},
    {"33", "Instrumental"},
    {"34", "Acid"},
    {"35", "House"},
    {"36", "Game"},
    {"37", "Sound Clip"},
    {"38", "Gospel"},
    {"39", "Noise"},
    {"40", "AlternRock"},
    {"41", "Bass"},
    {"42", "Soul"},
    {"43", "Punk"},
    {"44", "Space"},
    {"45", "Meditative"},
    {"46", "Instrumental Pop"},
    {"47", "Instrumental Rock"},
    {"48", "Ethnic"},
    {"49", "Gothic"},
    {"50", "Darkwave"},
    {"51", "Techno-Industrial"},
    {"52", "Electronic"},
    {"53", "Pop-Folk"},
    {"54", "Eurodance"},
    {"55", "Dream"},
    {"56", "Southern Rock"},
    {"57", "Comedy"},
    {"58", "Cult"},
    {"59", "Gangsta"},
    {"60", "Top 40"},
    {"61", "Christian Rap"},
    {"62", "Pop/Funk"},
    {"63", "Jungle"},
    {"64", "Native American"},
    {"65", "Cabaret"},
    {"66", "New Wave"},
    {"67", "Psychadelic"},
    {"68", "Rave"},
    {"69", "Showtunes"},
    {"70", "Trailer"},
    {"71", "Lo-Fi"},
    {"72", "Tribal"},
    {"73", "Acid Punk"},
    {"74", "Acid Jazz"},
    {"75", "Polka"},
    {"76", "Retro"},
    {"77", "Musical"},
    {"78", "Rock & Roll"},
    {"79", "Hard Rock"},
    {"80", "Folk"},
    {"81", "Folk-Rock"},
    {"82", "National Folk"},
    {"83", "Swing"},
    {"84", "Fast Fusion"},
    {"85", "Bebob"},
    {"86", "Latin"},
    {"87", "Revival"},
    {"88", "Celtic"},
    {"89", "Bluegrass"},
    {"90", "Avantgarde"},
    {"91", "Gothic Rock"},
    {"92", "Progressive Rock"},
    {"93", "Psychedelic Rock"},
    {"94", "Symphonic Rock"},
    {"95", "Slow Rock"},
    {"96", "Big Band"},
    {"97", "Chorus"},
    {"98", "Easy Listening"},
    {"99", "Acoustic"},
    {"100", "Humour"},
    {"101", "Speech"},
    {"102", "Chanson"},
    {"103", "Opera"},
    {"104", "Chamber Music"},
    {"105", "Sonata"},
    {"106", "Symphony"},
    {"107", "Booty Bass"},
    {"108", "Primus"},
    {"109", "Porn Groove"},
    {"110", "Satire"},
    {"111", "Slow Jam"},
    {"112", "Club"},
    {"113", "Tango"},
    {"114", "Samba"},
    {"115", "Folklore"},
    {"116", "Ballad"},
    {"117", "Power Ballad"},
    {"118", "Rhythmic Soul"},
    {"119", "Freestyle"},
    {"120", "Duet"},
    {"121", "Punk Rock"},
    {"122", "Drum Solo"},
    {"123", "A capella"},
    {"124", "Euro-House"},
    {"125", "Dance Hall"},
};

// Genres that TCON names by code but that have no ID3v1 number.
const GenreEntry kGenreExtras[] = {{"RX", "Remix"}, {"CR", "Cover"}};

using GenreMap = std::map<std::string, std::string>;

// Made on first use, so that a start-up run from another file's static initialiser finds them.
GenreMap& NumberToName() {
  // The map is never deleted, so code that runs during program exit can still use it.
  static GenreMap* const map = new GenreMap;
  return *map;
}

// The reverse of NumberToName. Its values may be letter codes as well as numbers, so a caller that
// needs a number must check what it gets.
GenreMap& NameToNumber() {
  static GenreMap* const map = new GenreMap;
  return *map;
}

// DecodeFrameText compares these with the id passed to it and not with frame.id, because a version
// 2.2 frame carries a three-character id.
constexpr XMP_Uns32 kCOMM = FrameID("COMM");
constexpr XMP_Uns32 kUSLT = FrameID("USLT");
constexpr XMP_Uns32 kWCOP = FrameID("WCOP");

// The encoding byte in front of a frame's text. All four values are read, but EncodeFrameText
// writes only the first two.
enum : XMP_Uns8 { kLatin1 = 0, kUTF16 = 1, kUTF16BE = 2, kUTF8 = 3 };

// There is no bounds check: at may equal the text's size, which gives the position of the
// terminator, but must not exceed it.
const char* Bytes(const std::string& text, size_t at = 0) { return text.data() + at; }

std::string UpToZero(std::string text) {
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

// The field's text, up to its first zero byte, taken as ISO 8859-1.
std::string Latin1Field(const XMP_Uns8* field, size_t width) {
  const auto* chars = reinterpret_cast<const char*>(field);
  std::string utf8;
  // A value that fills its field has no terminator, as with a 30-character title, so the search
  // for the zero must stop at the width.
  LegacyText::Latin1ToUTF8(chars, strnlen(chars, width), &utf8);
  return utf8;
}

// The value in ISO 8859-1, cut to the field's width.
void PutLatin1Field(const std::string& utf8, XMP_Uns8* field, size_t width) {
  std::string latin1;
  LegacyText::UTF8ToLatin1(utf8.data(), utf8.size(), &latin1);
  // The cut comes after the conversion, so the width counts ISO 8859-1 bytes: an accented letter
  // that takes two bytes in UTF-8 uses up one here. No terminator is added, and the bytes behind a
  // short value stay as the caller set them.
  std::memcpy(field, latin1.data(), std::min(latin1.size(), width));
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Genres

void BuildGenreMaps() {
  // emplace keeps an entry that is already there, so a second run changes nothing.
  const auto add = [](const GenreEntry& entry) {
    NumberToName().emplace(entry.number, entry.name);
    NameToNumber().emplace(entry.name, entry.number);
  };
  std::for_each(std::begin(kGenreTable), std::end(kGenreTable), add);
  std::for_each(std::begin(kGenreExtras), std::end(kGenreExtras), add);
}

// The letter-coded extras are not counted. Each table entry stands at the index equal to its
// number, which lets ImportID3v1 use a genre byte below this count directly as an index.
size_t GenreCount() { return std::size(kGenreTable); }

// Removes spaces at both ends; tabs and other white space stay. A text of nothing but spaces
// becomes empty.
void TrimSpaces(std::string* text) {
  const size_t first = text->find_first_not_of(' ');
  if (first == std::string::npos) {
    text->clear();
    return;
  }
  // At least one other character exists here, so the search cannot fail and the addition cannot
  // wrap.
  text->erase(text->find_last_not_of(' ') + 1);
  text->erase(0, first);
}

// Splits at the first semicolon and replaces a known name with its code in parentheses. "Rock;
// Live" becomes "(17)Live", and the unknown "Foo; Bar" becomes "Foo Bar". The lookup needs the
// exact spelling and case of the table.
std::string GenreToID3(const std::string& xmpGenre) {
  const size_t semicolon = xmpGenre.find(';');
  std::string name = xmpGenre.substr(0, semicolon);
  std::string rest = semicolon == std::string::npos ? "" : xmpGenre.substr(semicolon + 1);
  TrimSpaces(&name);
  TrimSpaces(&rest);
  if (name.empty()) return rest;

  std::string result = name;
  if (const auto found = NameToNumber().find(name); found != NameToNumber().end()) {
    result = "(" + found->second + ")";
  }
  if (!rest.empty()) {
    // A closing parenthesis already separates the code from what follows; a plain name needs the
    // space. The name is not empty here, so back() is valid.
    if (result.back() != ')') result += ' ';
    result += rest;
  }
  return result;
}

// Undoes GenreToID3 for coded genres: "(17)Live" becomes "Rock; Live" and "(RX)" becomes "Remix".
// Text that does not start with a parenthesis is only trimmed.
std::string GenreFromID3(const std::string& tconText) {
  std::string text = tconText;
  if (text.empty()) return text;
  if (text[0] != '(') {
    TrimSpaces(&text);
    return text;
  }
  const size_t close = text.find(')');
  // The count leaves out both parentheses: in "(17)Live" close is 3, so two characters are taken
  // from index 1. Without a closing parenthesis all the remaining text is the code.
  std::string code = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  std::string rest = close == std::string::npos ? "" : text.substr(close + 1);
  TrimSpaces(&code);
  TrimSpaces(&rest);
  if (code.empty()) return rest;

  // An unknown code keeps its parentheses so that it survives the way back: "(200)x" becomes
  // "(200); x", which GenreToID3 turns into "(200)x" again.
  std::string result = "(" + code + ")";
  if (const auto found = NumberToName().find(code); found != NumberToName().end()) {
    result = found->second;
  }
  if (!rest.empty()) result += "; " + rest;
  return result;
}

// ------------------------------------------------------------------------------------------------
// Tag header and frames

bool ReadTagHeader(XMP_Uns8 header[kTagHeaderSize], XMP_IO* file) {
  // The ten bytes are consumed whatever they hold, so after a false answer the position is no
  // longer where the header was looked for.
  file->Read(header, kTagHeaderSize, true);
  if (std::memcmp(header, "ID3", 3) != 0) {
    // Callers can go on with this header as if a tag had been read: major version 3, no flags and
    // a size of zero.
    const XMP_Uns8 empty[kTagHeaderSize] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    std::memcpy(header, empty, kTagHeaderSize);
    return false;
  }
  // The version decides the frame header's layout and the form of its size, so an unknown one must
  // stop here, before any frame is read.
  const XMP_Uns8 major = header[3];
  if (major < 2 || major > 4) {
    throw XMP_Error(kXMPErr_BadFileFormat,
                    "kXMPErr_BadFileFormat \"Invalid ID3 major version\": ((2 <= major) && "
                    "(major <= 4))");
  }
  return true;
}

// Fills in only the four size bytes; the marker, version and flags go out as the caller left them
// in header.
void WriteTagHeader(XMP_Uns8 header[kTagHeaderSize], XMP_IO* file, XMP_Int64 tagSize) {
  // The size field does not count the tag header itself. A tagSize below 10 turns negative here
  // and is refused.
  const XMP_Int64 size = tagSize - kTagHeaderSize;
  // A synchsafe size holds 28 bits; a larger tag cannot be described.
  if (size < 0 || size > 0x0FFFFFFF) {
    throw XMP_Error(kXMPErr_BadFileFormat, "ID3 tag too large for its size field");
  }
  // Each byte takes seven bits, highest first. A tag of 2058 bytes has size 2048, which is 16 *
  // 128, so the bytes are 00 00 10 00.
  for (int i = 0; i < 4; ++i) header[6 + i] = static_cast<XMP_Uns8>((size >> (7 * (3 - i))) & 0x7F);
  file->Write(header, kTagHeaderSize);
}

// Joins the low seven bits of each byte into a 28-bit number: 0x00001000 gives 0x10 << 7, which is
// 2048. A set high bit in one of the bytes means the value is not in this form, and decoding it
// would give a wrong size.
XMP_Uns32 FromSynchsafe(XMP_Uns32 rawDataBE) {
  if ((rawDataBE & 0x80808080) != 0) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"input not synchsafe\": (0 == (rawDataBE & "
                    "0x80808080))");
  }
  // The top byte needs no mask, since the check above has shown its high bit to be clear.
  return ((rawDataBE >> 24) << 21) | (((rawDataBE >> 16) & 0x7F) << 14) |
         (((rawDataBE >> 8) & 0x7F) << 7) | (rawDataBE & 0x7F);
}

// Reads the header in the layout of the version, checks it, and only then loads the content.
// Calling it again and again walks through the tag until it answers 0. The content is cleared
// first, so none of an earlier frame's content is left after a failure.
XMP_Int64 ReadFrame(ID3v2Frame* frame, XMP_IO* file, XMP_Uns8 majorVersion) {
  frame->content.clear();
  const XMP_Int64 start = file->Seek(0, kXMP_SeekFromCurrent);

  XMP_Uns8 header[10] = {};
  XMP_Int64 contentSize = 0;
  if (majorVersion < 3) {
    file->Read(header, 6, true);
    // The fourth byte read here already belongs to the three-byte size, so it is masked off, which
    // leaves the id in the form FrameID gives for three characters.
    frame->id = GetUns32BE(header) & 0xFFFFFF00;
    frame->flags = 0;
    // Loading starts one byte early, at the id's last character, and the mask drops that byte. For
    // "TT2" followed by 00 00 0B the result is 11.
    contentSize = GetUns32BE(header + 2) & 0x00FFFFFF;
  } else {
    file->Read(header, 10, true);
    frame->id = GetUns32BE(header);
    frame->flags = GetUns16BE(header + 8);
    const XMP_Uns32 raw = GetUns32BE(header + 4);
    // The signed cast turns a version 2.3 size of 0x80000000 or more into a negative number, which
    // is refused below. A synchsafe size has at most 28 bits and cannot become negative.
    contentSize = static_cast<XMP_Int32>(majorVersion == 4 ? FromSynchsafe(raw) : raw);
  }

  // A zero id is padding and no frame. Going back to its start lets the caller find where the
  // padding begins.
  if (frame->id == 0) {
    file->Seek(start, kXMP_SeekFromStart);
    return 0;
  }
  // Of the lower flag byte only the bits 0x10 and 0x01 may be set. This refuses compressed and
  // encrypted frames in versions 2.3 and 2.4 alike, whose content could not be read as plain text.
  if ((frame->flags & 0xEE) != 0) {
    throw XMP_Error(kXMPErr_BadFileFormat,
                    "kXMPErr_BadFileFormat \"invalid lower bits in frame flags\": (0 == "
                    "(this->flags & 0xEE))");
  }
  if (contentSize < 0) {
    throw XMP_Error(kXMPErr_BadFileFormat,
                    "kXMPErr_BadFileFormat \"negative frame size\": (this->contentSize >= 0)");
  }
  // Checked before the resize, so that a damaged size cannot cause a huge allocation.
  if (contentSize >= kMaxFrameContent) {
    throw XMP_Error(kXMPErr_BadFileFormat,
                    "kXMPErr_BadFileFormat \"single frame exceeds 20MB\": (this->contentSize < "
                    "20*1024*1024)");
  }
  frame->content.resize(static_cast<size_t>(contentSize));
  if (contentSize > 0) file->Read(frame->content.data(), static_cast<XMP_Uns32>(contentSize), true);
  // The answer counts the header too: a version 2.3 frame with 11 bytes of content gives 21.
  return file->Seek(0, kXMP_SeekFromCurrent) - start;
}

// The size always comes from the content itself, so a changed content needs no other update before
// the frame is written.
void WriteFrame(const ID3v2Frame& frame, XMP_IO* file, XMP_Uns8 majorVersion) {
  const auto size = static_cast<XMP_Uns32>(frame.content.size());
  XMP_Uns8 header[10] = {};
  if (majorVersion < 3) {
    // Version 2.2 sizes have 24 bits; the update refuses longer contents before it writes.
    if (size > 0xFFFFFF) {
      throw XMP_Error(kXMPErr_BadFileFormat, "ID3v2.2 frame exceeds 16MB");
    }
    // This stores four bytes, the last being the id's zero byte. The size loop must come
    // afterwards, because it overwrites that byte with the top of the size.
    PutUns32BE(frame.id, header);
    for (int i = 0; i < 3; ++i) header[3 + i] = static_cast<XMP_Uns8>(size >> (8 * (2 - i)));
    file->Write(header, 6);
  } else {
    PutUns32BE(frame.id, header);
    // Version 2.3 stores the plain number and version 2.4 the synchsafe form that ReadFrame
    // decodes. A size of 200 is 1 * 128 + 72 and becomes 0x00000148.
    XMP_Uns32 sizeField = size;
    if (majorVersion == 4) {
      sizeField = ((size >> 21) & 0x7F) << 24 | ((size >> 14) & 0x7F) << 16 |
                  ((size >> 7) & 0x7F) << 8 | (size & 0x7F);
    }
    PutUns32BE(sizeField, header + 4);
    PutUns16BE(frame.flags, header + 8);
    file->Write(header, 10);
  }
  if (size > 0) file->Write(frame.content.data(), size);
}

// ------------------------------------------------------------------------------------------------
// Frame texts

bool SkipCommentHeader(const ID3v2Frame& frame, size_t* position) {
  // The position is changed only on success; after a false answer it still stands where the caller
  // put it.
  const std::string& content = frame.content;
  size_t pos = *position;
  // The first comparison keeps the subtraction from wrapping. Three bytes of language and at least
  // one more must be there, and only frames marked as English are taken.
  if (content.size() < pos || content.size() - pos < 4 || content.compare(pos, 3, "eng") != 0) {
    return false;
  }
  pos += 3;
  const size_t descriptorStart = pos;
  const XMP_Uns8 encoding = content.empty() ? 0 : static_cast<XMP_Uns8>(content[0]);
  if (encoding == kUTF16 || encoding == kUTF16BE) {
    // A UTF-16 descriptor ends with a zero unit; its characters may hold zero bytes.
    while (pos + 1 < content.size() && (content[pos] != 0 || content[pos + 1] != 0)) pos += 2;
    // Steps over the zero unit. The limit matters when the descriptor has no terminator, since the
    // loop then stops at the end or one byte before it.
    pos = std::min(pos + 2, content.size());
  } else {
    while (pos < content.size() && content[pos] != 0) ++pos;
    if (pos < content.size()) ++pos;
    // A second zero directly behind the terminator is skipped too, so that the text does not start
    // with it and decode as empty.
    if (pos < content.size() && content[pos] == 0) ++pos;
  }

  // Refuses the six-byte frame made of encoding, "eng", an empty descriptor and the single
  // character "1".
  if (content.size() == 6 && content[4] == 0 && content[5] == 0x31) return false;
  // A descriptor that begins with "iTun" marks data kept by a program, not a comment for the user.
  if (content.compare(descriptorStart, 4, "iTun") == 0 && pos - descriptorStart >= 4) {
    return false;
  }
  *position = pos;
  return true;
}

bool DecodeFrameText(const ID3v2Frame& frame, XMP_Uns8 /*majorVersion*/, XMP_Uns32 frameID,
                     std::string* utf8) {
  // Cleared first, so the result is empty whenever the answer is false. An empty frame counts as a
  // valid empty text.
  utf8->clear();
  const std::string& content = frame.content;
  if (content.empty()) return true;

  XMP_Uns8 encoding = kLatin1;
  size_t pos = 0;
  // WCOP holds a plain ISO 8859-1 address with no encoding byte, so its text starts at index 0. In
  // other frames the first byte is the encoding.
  if (frameID != kWCOP) {
    encoding = static_cast<XMP_Uns8>(content[0]);
    pos = 1;
  }
  if ((frameID == kCOMM || frameID == kUSLT) && !SkipCommentHeader(frame, &pos)) return false;

  const char* text = Bytes(content, pos);
  // This cannot wrap: the position is at most 1 in a content that is not empty, or was limited to
  // the content's size by SkipCommentHeader.
  size_t length = content.size() - pos;
  switch (encoding) {
    case kLatin1:
      LegacyText::Latin1ToUTF8(text, length, utf8);
      break;
    case kUTF8:
      // A byte order mark is no part of the value and would otherwise end up at the start of the
      // property.
      if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        length -= 3;
      }
      utf8->assign(text, length);
      break;
    case kUTF16:
    case kUTF16BE: {
      // Big-endian holds unless the mark FF FE says otherwise: FF FE 41 00 is "A" in little-endian
      // order. Either mark is dropped before the conversion.
      bool bigEndian = true;
      if (length >= 2 && static_cast<XMP_Uns8>(text[0]) == 0xFF &&
          static_cast<XMP_Uns8>(text[1]) == 0xFE) {
        bigEndian = false;
        text += 2;
        length -= 2;
      } else if (length >= 2 && static_cast<XMP_Uns8>(text[0]) == 0xFE &&
                 static_cast<XMP_Uns8>(text[1]) == 0xFF) {
        text += 2;
        length -= 2;
      }
      // The converters read whole units, so the text is copied to aligned memory first.
      std::vector<UTF16Unit> units(length / 2);
      // An odd last byte is left out, because the unit count was rounded down.
      if (!units.empty()) std::memcpy(units.data(), text, units.size() * 2);
      ConvertUTF16ToUTF8(units.data(), units.size(), utf8, bigEndian);
      break;
    }
    // Encoding bytes above 3 have no meaning here, and guessing would store garbled text.
    default:
      throw XMP_Error(kXMPErr_BadFileFormat, "unknown text encoding");
  }
  // A text ends at its terminator; what follows it is no part of the value.
  *utf8 = UpToZero(std::move(*utf8));
  return true;
}

// Builds the new content aside and hands it to the frame at the end, so a failure leaves the frame
// as it was. As a comment, "A" takes 7 bytes in ISO 8859-1 (00, "eng", 00, 41, 00) and 14 in
// UTF-16. With isXMP set, the other layout switches have no effect.
void EncodeFrameText(ID3v2Frame* frame, const std::string& utf8, bool isComment, bool isUTF16,
                     bool isXMP, bool hasEncodingByte) {
  std::string content;
  if (isXMP) {
    // The length is given because the zero after "XMP" belongs to the content; without it the
    // assignment would stop before that zero.
    content.assign("XMP\0", 4);
    content += utf8;
    content += '\0';
  } else {
    if (hasEncodingByte) content += static_cast<char>(isUTF16 ? kUTF16 : kLatin1);
    if (isComment) content += "eng";
    if (isUTF16) {
      // An empty descriptor in UTF-16: a byte order mark and a zero unit. The explicit length
      // keeps the zeros.
      if (isComment) content.append("\xFF\xFE\0\0", 4);
      std::string utf16;
      // The false asks for little-endian units, which must agree with the FF FE mark written in
      // front of them.
      ConvertUTF8ToUTF16(utf8.data(), utf8.size(), &utf16, false);
      content.append("\xFF\xFE", 2);
      content += utf16;
      content.append("\0\0", 2);
    } else {
      // The terminator of the empty descriptor, which SkipCommentHeader looks for on the way back.
      if (isComment) content += '\0';
      std::string latin1;
      LegacyText::UTF8ToLatin1(utf8.data(), utf8.size(), &latin1);
      content += latin1;
      content += '\0';
    }
  }
  // The same limit as in ReadFrame, so that no frame is written which could not be read again.
  if (static_cast<XMP_Int64>(content.size()) >= kMaxFrameContent) {
    throw XMP_Error(kXMPErr_InternalFailure,
                    "kXMPErr_InternalFailure \"XMP Property exceeds 20MB in size\": ( "
                    "this->contentSize < 20 * 1024 * 1024 )");
  }
  frame->content = std::move(content);
  // A version 2.4 data-length field would now describe content that is gone.
  frame->flags &= ~XMP_Uns16(0x0001);
}

// ------------------------------------------------------------------------------------------------
// ID3v1

bool ImportID3v1(XMP_IO* file, TXMPMeta* meta) {
  const XMP_Int64 length = file->CurrentLength();
  // A file of exactly 128 bytes is turned away too, as nothing would stand in front of the tag.
  if (length <= kID3v1TagSize) return false;
  XMP_Uns8 tag[kID3v1TagSize];
  file->Seek(length - kID3v1TagSize, kXMP_SeekFromStart);
  // Four bytes are read though the marker has three: the fourth is the title's first byte, and the
  // second read continues behind it at tag + 4.
  file->Read(tag, 4, true);
  if (std::memcmp(tag, "TAG", 3) != 0) return false;
  file->Read(tag + 4, kID3v1TagSize - 4, true);

  // The fields lie at fixed places: title from 3, artist from 33, album from 63, year from 93,
  // comment from 97 and genre at 127. An empty field writes nothing, so a value already in the
  // metadata stays.
  const std::string title = Latin1Field(tag + 3, 30);
  if (!title.empty()) meta->WriteLocalizedText(kXMP_NS_DC, "title", "", "x-default", title, 0);
  const std::string artist = Latin1Field(tag + 33, 30);
  if (!artist.empty()) meta->WriteProperty(kXMP_NS_DM, "artist", artist, 0);
  const std::string album = Latin1Field(tag + 63, 30);
  if (!album.empty()) meta->WriteProperty(kXMP_NS_DM, "album", album, 0);
  const std::string year = Latin1Field(tag + 93, 4);
  if (!year.empty()) {
    // A year field of blanks or other text would leave a date no update could read back.
    try {
      // The parsed date only serves as a test. What gets stored is the text itself, so "1999"
      // stays a bare year without month or day.
      DateTimeRecord date;
      TXMPUtility::TextToDate(year.c_str(), &date);
      meta->WriteProperty(kXMP_NS_XMP, "CreateDate", year, 0);
    } catch (const XMP_Error&) {
    }
  }
  const std::string comment = Latin1Field(tag + 97, 30);
  if (!comment.empty()) meta->WriteProperty(kXMP_NS_DM, "logComment", comment, 0);

  // A zero at 125 followed by another value marks a track number in the comment's last byte. The
  // comment read above has ended at that zero at the latest, so the track byte never becomes part
  // of it.
  if (tag[125] == 0 && tag[126] != 0) meta->WriteProperty_Int(kXMP_NS_DM, "trackNumber", tag[126]);

  const XMP_Uns8 genreNumber = tag[127];
  // A number beyond the table is kept as digits, so 200 gives the genre "200".
  std::string genre = std::to_string(genreNumber);
  if (genreNumber < GenreCount()) genre = kGenreTable[genreNumber].name;
  meta->WriteProperty(kXMP_NS_DM, "genre", genre, 0);
  return true;
}

ID3v1Tag MakeID3v1(const TXMPMeta& meta) {
  // The bytes not named here start as zero, so properties that are absent leave empty fields and
  // short values are padded.
  ID3v1Tag bytes = {'T', 'A', 'G'};
  XMP_Uns8* tag = bytes.data();
  std::string value;
  if (meta.ReadLocalizedText(kXMP_NS_DC, "title", "", "x-default", nullptr, &value, nullptr)) {
    PutLatin1Field(value, tag + 3, 30);
  }
  if (meta.ReadProperty(kXMP_NS_DM, "artist", &value, nullptr)) PutLatin1Field(value, tag + 33, 30);
  if (meta.ReadProperty(kXMP_NS_DM, "album", &value, nullptr)) PutLatin1Field(value, tag + 63, 30);

  DateTimeRecord date;
  const bool hasDate = meta.ReadProperty_Date(kXMP_NS_XMP, "CreateDate", &date, nullptr);
  // A value can be a valid date-time record and yet have no date part, in which case its year
  // means nothing.
  if (hasDate && date.hasDate) {
    const std::string year = std::to_string(date.year);
    std::memcpy(tag + 93, year.data(), std::min<size_t>(year.size(), 4));
  }

  if (meta.ReadProperty(kXMP_NS_DM, "logComment", &value, nullptr)) {
    PutLatin1Field(value, tag + 97, 30);
  }

  if (meta.ReadProperty(kXMP_NS_DM, "genre", &value, nullptr)) {
    // Only the part before the first semicolon is looked up, so "Rock; Live" finds "Rock" and
    // gives 17.
    const auto found = NameToNumber().find(value.substr(0, value.find(';')));
    if (found != NameToNumber().end()) {
      const std::string& number = found->second;
      int genre = 0;
      const auto [end, error] =
          std::from_chars(number.data(), number.data() + number.size(), genre);
      // The letter codes of the extras fail this test: "Remix" maps to "RX", which has no
      // single-byte number, and the genre byte is left alone.
      if (error == std::errc() && end == number.data() + number.size() && genre <= 255 &&
          std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        tag[127] = static_cast<XMP_Uns8>(genre);
      }
    }
  }

  // Must come after the comment, whose last two bytes it takes over; with a track number 28
  // characters of comment remain.
  if (meta.ReadProperty(kXMP_NS_DM, "trackNumber", &value, nullptr)) {
    try {
      // Converted before either byte is touched, so a track value that is no number leaves a full
      // 30-character comment whole.
      const XMP_Int32 track = TXMPUtility::TextToInt(value.c_str());
      tag[125] = 0;
      tag[126] = static_cast<XMP_Uns8>(track & 0xFF);
    } catch (const XMP_Error&) {
    }
  }

  return bytes;
}

void ExportID3v1(XMP_IO* file, const TXMPMeta& meta) {
  const ID3v1Tag tag = MakeID3v1(meta);
  // The file must already end in 128 bytes set aside for this tag. In a file without them, the
  // last bytes of the audio would be overwritten.
  file->Seek(file->CurrentLength() - kID3v1TagSize, kXMP_SeekFromStart);
  file->Write(tag.data(), kID3v1TagSize);
}

}  // namespace ID3Tags
