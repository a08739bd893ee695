/*
 * Writes a small TIFF or DNG in either byte order. Writer appends to one growing buffer and
 * returns the offset of what it placed, so anything pointed at has to be written before its
 * pointer: samples, maker note, Exif directory, second page, then first page. At the end `finish`
 * puts the first directory's offset into the header.
 */
#include "support/camera_files.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace pryv_test {

namespace {

constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7;

class Writer {
 public:
  explicit Writer(bool little) : little_(little) {
    bytes_ = {static_cast<std::uint8_t>(little ? 'I' : 'M'),
              static_cast<std::uint8_t>(little ? 'I' : 'M')};
    // With the two order marks this makes an 8-byte header, so the first blob lands at offset 8.
    // The zero is a slot that `finish` fills.
    append(number(2, 42));
    append(number(4, 0));
  }

  struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    Bytes value;  // in the file's order; out of line when longer than 4 bytes
  };

  Bytes number(int width, std::uint64_t v) const {
    Bytes out;
    for (int i = 0; i < width; ++i) {
      // The shift picks the byte for position i: 42 in two bytes is 2A 00 in little-endian order
      // and 00 2A in big-endian.
      out.push_back(static_cast<std::uint8_t>(v >> (little_ ? 8 * i : 8 * (width - 1 - i))));
    }
    return out;
  }
  Entry shorts(std::uint16_t tag, std::vector<std::uint16_t> values) const {
    Bytes out;
    for (auto v : values) append_to(out, number(2, v));
    return {tag, kShort, static_cast<std::uint32_t>(values.size()), out};
  }
  Entry long_(std::uint16_t tag, std::uint32_t v) const { return {tag, kLong, 1, number(4, v)}; }
  static Entry text(std::uint16_t tag, std::string_view s) {
    Bytes out(s.begin(), s.end());
    // TIFF counts the closing zero of a string, so "Canon" has count 6.
    out.push_back(0);
    return {tag, kAscii, static_cast<std::uint32_t>(out.size()), out};
  }

  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  std::uint32_t blob(const Bytes& data) {
    // TIFF offsets must be even. Empty data still gets this padding and returns the offset at
    // which the next blob will start.
    if (bytes_.size() % 2 != 0) bytes_.push_back(0);
    std::uint32_t at = size();
    append(data);
    return at;
  }
  // The long values first, then the directory.
  std::uint32_t dir(std::vector<Entry> entries, std::uint32_t next = 0) {
    for (auto& e : entries) {
      // The value field has 4 bytes. Three shorts take 6, so they move out and their offset takes
      // their place; one short stays and gets two zero bytes after it. Entries are written in the
      // order given, so the caller must pass them by ascending tag, as TIFF requires.
      if (e.value.size() > 4) e.value = number(4, blob(e.value));
      e.value.resize(4, 0);
    }
    if (bytes_.size() % 2 != 0) bytes_.push_back(0);
    std::uint32_t at = size();
    append(directory_bytes(entries, next));
    return at;
  }
  // A directory whose values are already placed.
  Bytes directory_bytes(const std::vector<Entry>& entries, std::uint32_t next) const {
    // Takes 2 + 12 * n + 4 bytes. Values are copied without padding, so each must already be
    // exactly 4 bytes long or the later fields shift.
    Bytes out = number(2, entries.size());
    for (const auto& e : entries) {
      append_to(out, number(2, e.tag));
      append_to(out, number(2, e.type));
      append_to(out, number(4, e.count));
      append_to(out, e.value);
    }
    append_to(out, number(4, next));
    return out;
  }
  Bytes finish(std::uint32_t first) {
    Bytes out = bytes_;
    Bytes slot = number(4, first);
    std::copy(slot.begin(), slot.end(), out.begin() + 4);
    return out;
  }

 private:
  static void append_to(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
  }
  void append(const Bytes& more) { append_to(bytes_, more); }

  bool little_;
  Bytes bytes_;
};

}  // namespace

CameraPicture camera_picture(CameraFile kind, bool little_endian) {
  Writer w(little_endian);
  CameraPicture picture;
  Bytes strip(8 * 4 * 3);
  // The cast wraps at 256: sample 24 would be 264 and is stored as 8.
  for (std::size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<std::uint8_t>(i * 11);
  picture.strip_at = w.blob(strip);
  picture.strip_length = strip.size();
  const std::uint32_t grey = w.blob(Bytes{0, 40, 80, 120, 160, 200, 240, 255});

  // The maker note: a directory whose strings lie behind it, named by file offsets, as Canon
  // cameras write it. Moving the note without rewriting its insides breaks every one of them.
  const std::uint32_t note_at = w.blob({});
  const std::vector<std::string_view> strings = {"IMG:PRYV TEST JPEG", "Firmware Version 1.2.3",
                                                 "Quelt Tessivane"};
  // The strings start behind the note's directory: a 2-byte count, four 12-byte entries and the
  // 4-byte link. The strip ends at 104 and the grey samples at 112, so the note is at 112 and this
  // is 166. The 4 covers three strings and the serial number; another entry must raise it.
  const std::uint32_t strings_at = note_at + 2 + 4 * 12 + 4;
  std::vector<Writer::Entry> note_entries;
  Bytes note_values;
  const std::uint16_t note_tags[] = {0x0006, 0x0007, 0x0009};
  for (std::size_t i = 0; i < strings.size(); ++i) {
    Writer::Entry e = Writer::text(note_tags[i], strings[i]);
    Bytes value = std::move(e.value);
    // The offset counts from the file's start, not the note's. The first string takes 19 bytes
    // with its zero and is padded to 20, so the second is at 186. The entry's count stays 19,
    // without the padding.
    e.value = w.number(4, strings_at + note_values.size());
    note_values.insert(note_values.end(), value.begin(), value.end());
    if (note_values.size() % 2 != 0) note_values.push_back(0);
    note_entries.push_back(std::move(e));
  }
  note_entries.push_back(w.long_(0x000C, 2718281));  // serial number, in its field
  // `dir` would put long values ahead of the directory; here the offsets are already in the fields
  // and the strings follow.
  Bytes note = w.directory_bytes(note_entries, 0);
  note.insert(note.end(), note_values.begin(), note_values.end());
  // Lands at `note_at` because nothing was appended since that offset was taken; a write in
  // between would make the note's offsets wrong.
  w.blob(note);

  // A rational is two longs, numerator first: 1/250. Its 8 bytes make `dir` place it out of line.
  Bytes exposure = w.number(4, 1);
  Bytes denominator = w.number(4, 250);
  exposure.insert(exposure.end(), denominator.begin(), denominator.end());
  // The maker note's entry carries the full length as its count but a 4-byte offset as its value,
  // so `dir` leaves it in place instead of storing the note again.
  const std::uint32_t exif =
      w.dir({{0x829A, kRational, 1, exposure},
             Writer::text(0x9003, "2026:12:17 08:30:00"),
             {0x927C, kUndefined, static_cast<std::uint32_t>(note.size()), w.number(4, note_at)}});

  // Written before the first page, which needs its offset as the link. Its own link stays 0, which
  // ends the chain of pages.
  const std::uint32_t second =
      w.dir({w.long_(254, 1), w.shorts(256, {4}), w.shorts(257, {2}), w.shorts(258, {8}),
             w.shorts(259, {1}), w.shorts(262, {1}), w.long_(273, grey), w.shorts(277, {1}),
             w.shorts(278, {2}), w.long_(279, 8)});

  std::vector<Writer::Entry> first = {
      w.long_(254, 0),
      w.shorts(256, {8}),
      w.shorts(257, {4}),
      w.shorts(258, {8, 8, 8}),
      w.shorts(259, {1}),
      w.shorts(262, {2}),
      Writer::text(271, "Canon"),
      Writer::text(272, "Canon EOS Pryv"),
      w.long_(273, static_cast<std::uint32_t>(picture.strip_at)),
      w.shorts(277, {3}),
      w.shorts(278, {4}),
      w.long_(279, static_cast<std::uint32_t>(strip.size())),
      w.shorts(284, {1}),
      w.long_(34665, exif),
  };
  // These tags are higher than 34665, so appending them keeps the ascending order.
  if (kind == CameraFile::Dng) {
    first.push_back({50706, kByte, 4, Bytes{1, 4, 0, 0}});
    first.push_back(Writer::text(50708, "Canon EOS Pryv"));
    Bytes private_data = {'P', 'r', 'y', 'v', 'C', 'a', 'm', 0, 1, 2, 3, 4, 5, 6, 7, 8};
    first.push_back({50740, kByte, static_cast<std::uint32_t>(private_data.size()), private_data});
  }
  // `dir` runs as the argument, so the buffer is complete before `finish` copies it.
  picture.file = w.finish(w.dir(first, second));
  return picture;
}

}  // namespace pryv_test
