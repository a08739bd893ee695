/*
 * Checks that a packet scanner cuts a byte stream into the right snips however the stream is split
 * into buffers. Packet and SizedPacket write a packet as code points, which Encode turns into
 * bytes, and Cases pairs streams made of packets and junk with the snips expected. ScanInChunks
 * feeds one stream to a fresh scanner in order and returns the snips as text, in the layout that
 * Span also writes, so a mismatch shows offsets, states and attributes side by side. The other two
 * tests drive the scanner directly, for refused buffers and for ranges left unscanned.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XMPFiles/FormatSupport/XMPScanner.hpp"

namespace {

using Snips = std::vector<std::string>;

// Code points in the packet's character form: UTF-8, or 16- or 32-bit units in either order.
std::string Encode(std::u32string_view text, XMP_Uns8 form) {
  // Callers must keep to code points up to U+FFFF: the UTF-8 branch stops at three bytes and the
  // 16-bit forms write no surrogate pairs. Each cast to char keeps the low byte alone. U+FEFF
  // becomes EF BB BF in UTF-8, FE FF in 16-bit big-endian and 00 00 FE FF in 32-bit big-endian.
  std::string out;
  for (char32_t c : text) {
    const auto u = static_cast<XMP_Uns32>(c);
    switch (form) {
      case XMPScanner::eChar8Bit:
        if (u < 0x80) {
          out += static_cast<char>(u);
        } else if (u < 0x800) {
          out += {static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F))};
        } else {
          out += {static_cast<char>(0xE0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
                  static_cast<char>(0x80 | (u & 0x3F))};
        }
        break;
      case XMPScanner::eChar16BitBig:
        out += {static_cast<char>(u >> 8), static_cast<char>(u)};
        break;
      case XMPScanner::eChar16BitLittle:
        out += {static_cast<char>(u), static_cast<char>(u >> 8)};
        break;
      case XMPScanner::eChar32BitBig:
        out += {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                static_cast<char>(u)};
        break;
      default:
        out += {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                static_cast<char>(u >> 24)};
    }
  }
  return out;
}

constexpr std::u32string_view kId = U"W5M0MpCehiHzreSzNTczkc9d";

// A whole packet: header, a small body with a '<' that starts no trailer, and the trailer.
std::string Packet(XMP_Uns8 form, std::u32string_view begin = U"\uFEFF", char32_t access = U'w',
                   std::u32string_view headAttrs = U"", std::u32string_view id = kId) {
  // The id is a parameter apart from the other header attributes so that a case can spoil it
  // alone. The access character is the whole value of the end attribute.
  std::u32string text = U"<?xpacket begin=\"";
  text.append(begin).append(U"\" id='").append(id).append(U"'").append(headAttrs).append(U"?>");
  text += U"\n<x:xmpmeta xmlns:x='adobe:ns:meta/'><?xpacket no?></x:xmpmeta>\n";
  text.append(U"<?xpacket end=\"").append(1, access).append(U"\" x='1'?>");
  return Encode(text, form);
}

// A UTF-8 packet whose bytes attribute asks for total bytes (0: the packet's own length), filled
// up with spaces after its trailer.
std::string SizedPacket(size_t total, std::u32string_view otherAttrs = U"") {
  // The digits 000 hold the place of the number. A total of 0 takes the length measured with them,
  // which stays right only while that length has three digits: the one such case is 168 bytes
  // long, and writing 168 over 000 does not change it.
  std::u32string attrs(otherAttrs);
  attrs += U" bytes='000'";
  std::string packet = Packet(XMPScanner::eChar8Bit, U"", U'w', attrs);
  if (total == 0) total = packet.size();
  // Seven characters, bytes=', precede the digits. A four-digit total makes the packet one byte
  // longer, so the padding is worked out after the replacement: for 4096 the packet itself takes
  // 152 bytes and 3944 spaces follow. The subtraction is unsigned, so total must not be less than
  // the finished packet.
  packet.replace(packet.find("bytes='000'") + 7, 3, std::to_string(total));
  return packet + std::string(total - packet.size(), ' ');
}

constexpr char kJunkBytes[] = "binary\x01\x02\xFE\xFF junk\x00 >";  // holds no '<'
// The length is given because the junk contains a zero byte, where a plain C string would end. All
// 18 bytes are kept and only the terminator is dropped.
const std::string kJunk(kJunkBytes, sizeof kJunkBytes - 1);

std::string Describe(const XMPScanner::SnipInfo& snip) {
  // Indexed by the numeric state, so the names must keep the order of the scanner's enumeration.
  static const char* const kStates[] = {"unseen", "pending", "raw", "valid", "partial", "bad"};
  std::string text =
      std::to_string(snip.offset) + "+" + std::to_string(snip.length) + " " + kStates[snip.state];
  // Attributes are printed for completed packets only, so the text of an unseen, raw or partial
  // snip ends with its state.
  if (snip.state == XMPScanner::eValidPacketSnip || snip.state == XMPScanner::eBadPacketSnip) {
    text += std::string(" '") + snip.access + "' form " + std::to_string(snip.charForm) +
            " bytes " + std::to_string(snip.bytesAttr);
  }
  return text;
}

Snips ScanInChunks(const std::string& stream, size_t chunkSize) {
  XMPScanner scanner(static_cast<XMP_Int64>(stream.size()));
  // Buffers arrive in ascending order without gaps, and the last is cut to what remains: 10 bytes
  // in chunks of 4 go in as 4, 4 and 2.
  for (size_t at = 0; at < stream.size(); at += chunkSize) {
    const size_t length = std::min(chunkSize, stream.size() - at);
    scanner.ScanBuffer(stream.data() + at, static_cast<XMP_Int64>(at),
                       static_cast<XMP_Int64>(length));
  }
  XMPScanner::SnipInfoVector snips;
  scanner.ListSnips(&snips);
  Snips described;
  for (const auto& snip : snips) {
    EXPECT_STREQ(snip.encoding, "");
    described.push_back(Describe(snip));
  }
  return described;
}

// Must match the layout of Describe, since the tests compare the two as strings.
std::string Span(size_t offset, size_t length, const std::string& rest) {
  return std::to_string(offset) + "+" + std::to_string(length) + " " + rest;
}

struct Case {
  std::string what;
  std::string stream;
  Snips expected;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const size_t j = kJunk.size();
  // The packet must come out as one snip of exactly its own length, with the junk on either side
  // as separate raw snips.
  auto framed = [&](const std::string& what, const std::string& packet, const std::string& found) {
    cases.push_back(
        {what,
         kJunk + packet + kJunk,
         {Span(0, j, "raw"), Span(j, packet.size(), found), Span(j + packet.size(), j, "raw")}});
  };

  cases.push_back({"no '<' at all", kJunk + kJunk, {Span(0, 2 * j, "raw")}});
  framed("UTF-8, empty begin value", Packet(XMPScanner::eChar8Bit, U""),
         "valid 'w' form 0 bytes -1");
  framed("UTF-8 with byte-order mark, read-only", Packet(XMPScanner::eChar8Bit, U"\uFEFF", U'r'),
         "valid 'r' form 0 bytes -1");
  // The big-endian forms begin one or three bytes before the '<' byte.
  framed("UTF-16 big-endian", Packet(XMPScanner::eChar16BitBig), "valid 'w' form 2 bytes -1");
  framed("UTF-16 little-endian", Packet(XMPScanner::eChar16BitLittle), "valid 'w' form 3 bytes -1");
  framed("UTF-32 big-endian", Packet(XMPScanner::eChar32BitBig), "valid 'w' form 4 bytes -1");
  framed("UTF-32 little-endian", Packet(XMPScanner::eChar32BitLittle), "valid 'w' form 5 bytes -1");
  {
    const std::string exact = SizedPacket(0, U" encoding='UTF-8'");
    framed("encoding and bytes attributes, the packet's own length", exact,
           "valid 'w' form 0 bytes " + std::to_string(exact.size()));
  }
  // The padding counts as part of the packet: the snip is 4096 bytes long and the second junk run
  // starts right after the last space.
  framed("bytes attribute asks for white-space padding", SizedPacket(4096),
         "valid 'w' form 0 bytes 4096");
  // The claimed length, 10, ends inside the header. The packet is bad, but its snip still reaches
  // the end of the trailer.
  framed("bytes attribute shorter than the packet",
         Packet(XMPScanner::eChar8Bit, U"", U'w', U" bytes='10'"), "bad 'w' form 0 bytes 10");
  // The value reads as -1, just as when the attribute is absent, so only the bad state tells the
  // two apart.
  framed("bytes attribute not a number", Packet(XMPScanner::eChar8Bit, U"", U'w', U" bytes='1x'"),
         "bad 'w' form 0 bytes -1");

  {
    std::string padded = SizedPacket(4096);
    // Searching from "end=" skips the "?>" of the header and of the body. The trailer ends at byte
    // 152, so the letter goes to byte 192, after 40 spaces; the snip stops there and the other
    // 3904 bytes are raw.
    const size_t letter = padded.find("?>", padded.find("end=")) + 2 + 40;
    padded[letter] = 'x';
    cases.push_back({"a letter in the padding ends the packet, bad",
                     kJunk + padded,
                     {Span(0, j, "raw"), Span(j, letter, "bad 'w' form 0 bytes 4096"),
                      Span(j + letter, padded.size() - letter, "raw")}});
  }
  {
    // The id differs from kId in its last character only. With no packet recognized, the junk on
    // both sides and the would-be packet form a single raw snip.
    const std::string wrongId =
        Packet(XMPScanner::eChar8Bit, U"", U'w', U"", U"W5M0MpCehiHzreSzNTczkc9e");
    cases.push_back({"a header with a wrong id stays raw input",
                     kJunk + wrongId + kJunk,
                     {Span(0, 2 * j + wrongId.size(), "raw")}});
  }
  {
    const std::string a = Packet(XMPScanner::eChar8Bit, U"");
    const std::string b = Packet(XMPScanner::eChar16BitBig);
    cases.push_back({"two packets, the second right after raw input",
                     kJunk + a + kJunk + b,
                     {Span(0, j, "raw"), Span(j, a.size(), "valid 'w' form 0 bytes -1"),
                      Span(j + a.size(), j, "raw"),
                      Span(2 * j + a.size(), b.size(), "valid 'w' form 2 bytes -1")}});
  }
  {
    // The second packet starts with the zero byte before its '<', which must not be counted to the
    // first packet or left over as a raw snip.
    const std::string a = Packet(XMPScanner::eChar16BitBig);
    const std::string b = Packet(XMPScanner::eChar16BitBig, U"\uFEFF", U'r');
    cases.push_back({"two big-endian packets back to back",
                     a + b,
                     {Span(0, a.size(), "valid 'w' form 2 bytes -1"),
                      Span(a.size(), b.size(), "valid 'r' form 2 bytes -1")}});
  }
  {
    // At four bytes a character, 150 bytes hold 37 characters and half of the next, so the cut
    // falls inside the id value of the header.
    const std::string cut = Packet(XMPScanner::eChar32BitLittle).substr(0, 150);
    cases.push_back({"the stream ends inside a packet",
                     kJunk + cut,
                     {Span(0, j, "raw"), Span(j, cut.size(), "partial")}});
  }
  return cases;
}

TEST(XMPScanner, FindsPacketsWhateverTheBufferBoundaries) {
  for (const Case& c : Cases()) {
    // The first size hands over the whole stream at once; size 1 splits every multi-byte character
    // and every keyword. The expected snips are the same for all of them.
    for (size_t chunkSize : {c.stream.size(), size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5},
                             size_t{7}, size_t{13}, size_t{64}, size_t{1000}}) {
      EXPECT_EQ(ScanInChunks(c.stream, chunkSize), c.expected)
          << c.what << ", in chunks of " << chunkSize;
    }
  }
}

TEST(XMPScanner, RefusesBuffersOutsideTheUnscannedStream) {
  struct Scan {
    XMP_Int64 offset;
    XMP_Int64 length;
  };
  struct ErrorCase {
    const char* what;
    std::vector<Scan> before;
    Scan scan;
    bool nullBuffer;
    const char* message;
  };
  const ErrorCase kErrorCases[] = {
      {"the same buffer twice", {{0, 50}}, {0, 50}, false, "Already seen"},
      {"ending in a scanned range", {{50, 50}}, {30, 30}, false, "Already seen"},
      {"starting in a scanned range", {{50, 10}}, {55, 10}, false, "Not within existing snip"},
      {"offset at the end", {}, {100, 1}, false, "Bad origin, offset, or length"},
      {"length past the end", {}, {60, 41}, false, "Bad origin, offset, or length"},
      {"negative offset", {}, {-1, 10}, false, "Bad origin, offset, or length"},
      {"no buffer", {}, {0, 10}, true, "Bad origin, offset, or length"},
  };
  // All scans pass the start of this string whatever their offset. That is enough because every
  // byte is the same and no scan here is longer than 50 bytes.
  const std::string stream(100, 'a');
  for (const ErrorCase& c : kErrorCases) {
    // Each case gets its own scanner, so only the scans listed in its before field count as seen.
    XMPScanner scanner(100);
    for (const Scan& scan : c.before) scanner.ScanBuffer(stream.data(), scan.offset, scan.length);
    try {
      scanner.ScanBuffer(c.nullBuffer ? nullptr : stream.data(), c.scan.offset, c.scan.length);
      // Reached only when the scan returns normally, which would otherwise pass unnoticed.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const XMPScanner::ScanError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.what;
    }
  }

  XMPScanner empty(0);
  EXPECT_EQ(empty.GetSnipCount(), 0);
  // A null buffer is accepted here because the length is zero, unlike in the case with ten bytes
  // above.
  empty.ScanBuffer(nullptr, 0, 0);  // nothing to do
}

TEST(XMPScanner, KeepsUnseenRangesApart) {
  const std::string stream = kJunk + Packet(XMPScanner::eChar8Bit, U"") + kJunk;
  const auto total = static_cast<XMP_Int64>(stream.size());
  const auto j = static_cast<XMP_Int64>(kJunk.size());
  XMPScanner scanner(total);
  // Scanning bytes 5 to 9 splits the single unseen range in three: 0 to 4 unseen, 5 to 9 raw, and
  // the rest unseen.
  scanner.ScanBuffer(stream.data() + 5, 5, 5);
  EXPECT_EQ(scanner.GetSnipCount(), 3);
  // Starts at byte 18, where the packet begins, so bytes 10 to 17 stay unseen and must not be
  // joined to the raw snip before them.
  scanner.ScanBuffer(stream.data() + j, j, total - j);
  XMPScanner::SnipInfoVector snips;
  scanner.ListSnips(&snips);
  Snips described;
  for (const auto& snip : snips) described.push_back(Describe(snip));
  EXPECT_EQ(described, (Snips{Span(0, 5, "unseen"), Span(5, 5, "raw"), Span(10, j - 10, "unseen"),
                              Span(j, total - 2 * j, "valid 'w' form 0 bytes -1"),
                              Span(total - j, j, "raw")}));
}

}  // namespace
