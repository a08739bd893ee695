// ID3 tags of MP3 files: the ID3v2 tag header and frames of versions 2.2 to 2.4, the texts of
// their frames, the ID3v1 genre names, and the 128-byte ID3v1 tag at the end of a file, which is
// imported into XMP and written from it.
#pragma once

#include <array>
#include <string>

#include "xmpcore/TXMPMeta.hpp"
#include "xmpcore/XMP_IO.hpp"
#include "xmpfiles/XMPFiles_Const.hpp"

namespace ID3Tags {

inline constexpr XMP_Int64 kTagHeaderSize = 10;
inline constexpr XMP_Int64 kID3v1TagSize = 128;
// No frame content may reach this size, in either direction.
inline constexpr XMP_Int64 kMaxFrameContent = 20 * 1024 * 1024;

// A version 2.2 frame id is its three characters followed by a zero byte.
constexpr XMP_Uns32 FrameID(const char (&text)[5]) { return MakeFileFormat(text); }
constexpr XMP_Uns32 FrameID(const char (&text)[4]) {
  return (XMP_Uns32(XMP_Uns8(text[0])) << 24) | (XMP_Uns32(XMP_Uns8(text[1])) << 16) |
         (XMP_Uns32(XMP_Uns8(text[2])) << 8);
}

// The frame header's size in a tag of that major version.
constexpr XMP_Int64 FrameHeaderSize(XMP_Uns8 majorVersion) { return majorVersion < 3 ? 6 : 10; }

struct ID3v2Frame {
  ID3v2Frame() = default;
  explicit ID3v2Frame(XMP_Uns32 frameID) : id(frameID) {}

  XMP_Uns32 id = 0;
  XMP_Uns16 flags = 0;  // always 0 in version 2.2
  std::string content;
  bool active = true;  // an inactive frame is left out when the tag is written
};

// The number and name maps of the ID3v1 genres; built once, before any MP3 file is opened.
void BuildGenreMaps();
// The number of genres that have an ID3v1 number.
size_t GenreCount();

// Reads the 10-byte tag header at the current position into header. Without "ID3" the header
// becomes that of an empty version 2.3 tag and the answer is false.
bool ReadTagHeader(XMP_Uns8 header[kTagHeaderSize], XMP_IO* file);
// Writes the header with tagSize (the whole tag, header included) at the current position.
void WriteTagHeader(XMP_Uns8 header[kTagHeaderSize], XMP_IO* file, XMP_Int64 tagSize);
XMP_Uns32 FromSynchsafe(XMP_Uns32 rawValue);

// Reads the frame at the current position; answers the bytes it took, or 0 at the padding, where
// the file is left.
XMP_Int64 ReadFrame(ID3v2Frame* frame, XMP_IO* file, XMP_Uns8 majorVersion);
void WriteFrame(const ID3v2Frame& frame, XMP_IO* file, XMP_Uns8 majorVersion);

// The frame's text as UTF-8, up to its first zero character. frameID is the version 2.3/2.4 id
// that tells the content's layout. False when the frame holds no value this system takes.
bool DecodeFrameText(const ID3v2Frame& frame, XMP_Uns8 majorVersion, XMP_Uns32 frameID,
                     std::string* utf8);
// Replaces the frame's content with the value in the layout asked for.
void EncodeFrameText(ID3v2Frame* frame, const std::string& utf8, bool isComment, bool isUTF16,
                     bool isXMP, bool hasEncodingByte);
// Steps over the language and descriptor of a comment or lyrics frame; position starts after the
// encoding byte and ends where the text starts. False for frames whose text is not taken.
bool SkipCommentHeader(const ID3v2Frame& frame, size_t* position);

void TrimSpaces(std::string* text);
std::string GenreToID3(const std::string& xmpGenre);
std::string GenreFromID3(const std::string& tconText);

// Reads a trailing ID3v1 tag into the metadata; false when the file has none.
bool ImportID3v1(XMP_IO* file, TXMPMeta* meta);
using ID3v1Tag = std::array<XMP_Uns8, kID3v1TagSize>;
// The ID3v1 tag of the metadata; fails, before anything is written, on a CreateDate that is no
// date.
ID3v1Tag MakeID3v1(const TXMPMeta& meta);
// Writes the ID3v1 tag over the file's last 128 bytes.
void ExportID3v1(XMP_IO* file, const TXMPMeta& meta);

}  // namespace ID3Tags
