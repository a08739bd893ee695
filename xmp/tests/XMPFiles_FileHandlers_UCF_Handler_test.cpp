// The UCF handler: which packages it takes, the packet it finds behind every kind of end record,
// central record and entry, updates in place and by rearranging that leave a ZIP archive every
// reader takes (checked by our own walk and by unzip as a black-box peer), and updates that
// cannot be made.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/UCF_Handler.hpp"
#include "XMPFiles/HandlerTable.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "memory_io.hpp"
#include "xmp_files_support.hpp"
#include "zlib_test_support.hpp"

namespace {

using namespace xmp_test;

class UCFHandlerTest : public FilesTest {};

// The 25 bytes an accepted package stores, uncompressed, as the data of its first entry. The
// format check cases put a line feed or a carriage return and line feed behind them, and only the
// first of the two is still taken.
constexpr char kMimeType[] = "application/vnd.quelt.xfl";
// The in-place check of the update test counts this name's 21 bytes as a literal, so the two have
// to change together.
constexpr char kXmpName[] = "META-INF/metadata.xml";

// ZIP fields are little-endian, so U16(0x5455) gives the bytes 55 54. Bits above the sixteenth are
// dropped silently, and U32 and U64 rely on this: they hand over the low half first and then the
// shifted high half.
std::string U16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string U32(std::uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }
std::string U64(std::uint64_t v) {
  return U32(static_cast<std::uint32_t>(v)) + U32(static_cast<std::uint32_t>(v >> 32));
}
// Each byte passes through uint8_t because plain char may be signed: 0xFF would otherwise widen to
// -1 and set the upper bits of the result. No bounds are checked, so at + 1 has to lie inside the
// string.
std::uint16_t Get16(const std::string& b, size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                    (static_cast<std::uint8_t>(b[at + 1]) << 8));
}
std::uint32_t Get32(const std::string& b, size_t at) {
  return Get16(b, at) | (std::uint32_t(Get16(b, at + 2)) << 16);
}
std::uint64_t Get64(const std::string& b, size_t at) {
  return Get32(b, at) | (std::uint64_t(Get32(b, at + 4)) << 32);
}

// The window argument -15 makes zlib write a bare deflate stream, without its own header and
// checksum, which is what compression method 8 holds in a ZIP file. ListZip inflates with the same
// value.
std::string RawDeflated(const std::string& data) { return Compressed(data, -15); }

std::uint32_t Crc(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// One file of a package to build. The tests fill it by position, as in {name, data, true} for a
// deflated entry, so a new field belongs at the end, or those initialisers would change meaning.
struct Entry {
  std::string name;
  std::string data;
  bool deflate = false;
  int descriptor = 0;   // 0: none; 1: with its signature; 2: without
  std::string cdExtra;  // central record extra field; "zip64" puts the offset in a zip64 field
                        // between two other fields
  std::string storedOverride;      // the bytes stored instead of the data's own form
  // Zero means the real size, so a claim of zero bytes cannot be expressed. Build puts the value
  // into the headers but leaves the stored bytes and their compressed size alone.
  std::uint32_t declaredSize = 0;  // the uncompressed size claimed instead of the real one
};

// A whole archive, also filled by position: {{entries}, "", true} is a package with an empty
// comment and zip64 end records.
struct Package {
  std::vector<Entry> entries;
  std::string comment;
  bool zip64 = false;            // end record pointing to zip64 records
  bool cdOffsetUnknown = false;  // 0xFFFFFFFF as the directory offset, no zip64 records
};

// Lays out the archive in one pass: every entry's local header and data go to the file while its
// central record is collected in a second string, which is appended once the last entry is placed.
// The end records follow, as they need the directory's position and size.
std::string Build(const Package& package) {
  std::string file;
  std::string cd;
  for (const Entry& e : package.entries) {
    const std::uint32_t offset = static_cast<std::uint32_t>(file.size());
    // An override takes precedence over both real forms. The compressed size is then that of the
    // override, while the CRC still comes from the data, so a damaged stream sits in an archive
    // whose record boundaries are correct.
    const std::string stored = !e.storedOverride.empty() ? e.storedOverride
                               : e.deflate               ? RawDeflated(e.data)
                                                         : e.data;
    const std::uint32_t size = e.declaredSize != 0 ? e.declaredSize : e.data.size();
    const std::uint16_t flags = e.descriptor != 0 ? 8 : 0;
    const std::uint16_t method = e.deflate ? 8 : 0;
    // These 8 bytes stand in the same order in the local header and the central record: flags,
    // method, time and date. 0x21 is month 1 shifted left by 5 plus day 1, with year 0 counted
    // from 1980, a valid date where plain zero would have no month or day.
    const std::string common = U16(flags) + U16(method) + U16(0) + U16(0x21);
    const std::string sizes = U32(Crc(e.data)) + U32(stored.size()) + U32(size);
    // With a descriptor, the 12 bytes for CRC and both sizes are zero here and the real values
    // follow the data. Flag bit 3, the 8 set above, announces this, and a reader has to take the
    // sizes from the central record. The fixed part is 30 bytes long, and the local extra field is
    // always empty.
    file += U32(0x04034B50) + U16(20) + common +
            (e.descriptor != 0 ? std::string(12, '\0') : sizes) + U16(e.name.size()) + U16(0) +
            e.name + stored;
    if (e.descriptor == 1) file += U32(0x08074B50);
    if (e.descriptor != 0) file += sizes;
    std::string extra = e.cdExtra;
    std::uint32_t cdOffset = offset;
    if (extra == "zip64") {
      // The offset field is the second of three, so a reader has to step over the first one by its
      // length: 4 bytes of id and length plus 5 of data put the zip64 field at offset 9. It holds
      // just the 8-byte offset, since no other value of the record is saturated.
      extra = U16(0x5455) + U16(5) + "\x01\x02\x03\x04\x05" + U16(1) + U16(8) + U64(offset) +
              U16(0x7875) + U16(3) + "abc";
      // The saturated 32-bit value tells a reader to take the offset from the zip64 field instead.
      cdOffset = 0xFFFFFFFF;
    }
    // The fixed part of a central record is 46 bytes, with the local header's offset in the last
    // four. Sizes and CRC are real here even for an entry with a descriptor, so the directory is
    // enough to find its data.
    cd += U32(0x02014B50) + U16(20) + U16(20) + common + sizes + U16(e.name.size()) +
          U16(extra.size()) + U16(0) + U16(0) + U16(0) + U32(0) + U32(cdOffset) + e.name + extra;
  }
  const std::uint64_t cdAt = file.size();
  file += cd;
  const auto count = static_cast<std::uint16_t>(package.entries.size());
  std::uint32_t cdField = static_cast<std::uint32_t>(cdAt);
  if (package.zip64) {
    const std::uint64_t z = file.size();
    // The size field counts what follows it: the record is 56 bytes long, and 56 less the 12 bytes
    // of signature and size is 44. The directory offset is its last field, at byte 48, where
    // ListZip reads it.
    file += U32(0x06064B50) + U64(44) + U16(45) + U16(45) + U32(0) + U32(0) + U64(count) +
            U64(count) + U64(cd.size()) + U64(cdAt);
    // The 20-byte locator has to stand directly before the end record, because readers look for it
    // at that fixed distance. Its offset z leads back to the zip64 record.
    file += U32(0x07064B50) + U32(0) + U64(z) + U32(1);
  }
  // Both settings saturate the directory offset, but only zip64 supplies a record with the real
  // one. Without it the value can merely be taken literally, as an offset of nearly 4 GiB.
  if (package.zip64 || package.cdOffsetUnknown) cdField = 0xFFFFFFFF;
  file += U32(0x06054B50) + U16(0) + U16(0) + U16(count) + U16(count) + U32(cd.size()) +
          U32(cdField) + U16(package.comment.size()) + package.comment;
  return file;
}

// Has to be the first entry of a package, since the handler decides by it. It is stored rather
// than deflated, as deflate keeps its default of false.
Entry Mimetype(const std::string& type = kMimeType) { return {"mimetype", type}; }

// Two packets differ in length by exactly their labels, as nothing pads them: "old" and "new" give
// equal lengths, "o" gives two bytes less. The update cases choose between overwriting and moving
// the entry with this.
std::string Packet(const char* label) {
  TXMPMeta meta;
  meta.WriteProperty(kXMP_NS_XMP, "Label", label);
  std::string packet;
  meta.SerializePacket(&packet, kXMP_UseCompactFormat | kXMP_ReadOnlyPacket, 0);
  return packet;
}

// What a ZIP reader finds through the central directory: each entry as its name, "+" when its
// central record has an extra field, "*" when its flags announce a data descriptor; the entry's
// data is checked against its CRC and its local header against its central record.
struct Listing {
  std::string names;
  std::string xmp;  // the packet entry's data
  bool xmpDeflated = false;
  std::string comment;
  bool zip64 = false;
  // Empty when the archive is consistent. A failing walk returns a listing with just this field
  // set, so tests look at it before the others.
  std::string fault;
};

// Walks from the end record to the directory and from each central record to its local header, as
// a ZIP reader does, and stops at the first disagreement. It knows no zip64 offsets of single
// entries, and offsets are not checked against the length, so it suits archives an update has
// written.
Listing ListZip(const std::string& b) {
  Listing listing;
  // The explicit length 4 keeps the whole signature in the string. The last match wins, which is
  // right as long as the archive comment does not contain the signature itself.
  size_t end = b.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) return {.fault = "no end record"};
  listing.comment = b.substr(end + 22, Get16(b, end + 20));
  std::uint64_t cd = Get32(b, end + 16);
  const std::uint32_t count = Get16(b, end + 10);
  listing.zip64 = end >= 20 && Get32(b, end - 20) == 0x07064B50;
  // The locator starts 20 bytes before the end record and holds the zip64 record's offset at its
  // byte 8, hence end - 12. The directory offset is at byte 48 of that record.
  if (listing.zip64) cd = Get64(b, Get64(b, end - 12) + 48);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (Get32(b, cd) != 0x02014B50) return {.fault = "bad central record"};
    const std::string name = b.substr(cd + 46, Get16(b, cd + 28));
    const std::uint16_t extraLength = Get16(b, cd + 30);
    const std::uint64_t local = Get32(b, cd + 42);
    const std::uint32_t csize = Get32(b, cd + 20);
    const std::uint32_t usize = Get32(b, cd + 24);
    // Signature, name and method have to agree in any case. CRC and compressed size are compared
    // only when flag bit 3 is clear, because with a data descriptor the local header may hold
    // zeros there.
    if (Get32(b, local) != 0x04034B50 || b.substr(local + 30, Get16(b, local + 26)) != name ||
        Get16(b, local + 8) != Get16(b, cd + 10) ||
        ((Get16(b, local + 6) & 8) == 0 &&
         (Get32(b, local + 14) != Get32(b, cd + 16) || Get32(b, local + 18) != csize))) {
      return {.fault = "local header of " + name + " disagrees"};
    }
    // The data position depends on the local header's own name and extra lengths: its extra field
    // may differ in length from the one in the central record, so the central length would not do.
    const std::string stored =
        b.substr(local + 30 + Get16(b, local + 26) + Get16(b, local + 28), csize);
    const std::string data = Get16(b, cd + 10) == 8 ? Inflated(stored, -15) : stored;
    if (Crc(data) != Get32(b, cd + 16) || data.size() != usize) {
      return {.fault = "bad data of " + name};
    }
    listing.names += (listing.names.empty() ? "" : " ") + name + (extraLength != 0 ? "+" : "") +
                     ((Get16(b, cd + 8) & 8) != 0 ? "*" : "");
    if (name == kXmpName) {
      listing.xmp = data;
      listing.xmpDeflated = Get16(b, cd + 10) == 8;
    }
    // Extra field and record comment vary in length, so both belong to the step; leaving one out
    // would make the next signature check fail on a valid archive.
    cd += 46 + name.size() + extraLength + Get16(b, cd + 32);
  }
  return listing;
}

// unzip's verdict on the archive: "" when it finds nothing wrong.
std::string UnzipComplaints(const std::filesystem::path& path) {
  // The exit status decides, and the text is fetched by a second, less quiet run only after a
  // failure, so that the test can print the reason.
  if (std::system(("unzip -tqq " + Quoted(path.string()) + " > /dev/null 2>&1").c_str()) == 0) {
    return "";
  }
  return Output("unzip -tq " + Quoted(path.string()) + " 2>&1");
}

bool UnzipAvailable() { return std::system("unzip -v > /dev/null 2>&1") == 0; }

// The check gets the package from memory and by its bytes alone, as the path is empty. Refusal and
// error are different outcomes: a foreign type is left to other handlers, while a mimetype entry
// that is deflated or empty throws.
TEST_F(UCFHandlerTest, PackagesAreTakenByTheirStoredMimetypeEntry) {
  const std::string filler(100, 'f');
  std::string deflatedMime = Build({{{"mimetype", kMimeType, true}, {"f", filler}}});
  struct Case {
    const char* name;
    std::string bytes;
    const char* outcome;  // "1" taken, "0" not, or the error thrown
  };
  // The shortest length taken, 114, equals an archive with one empty entry called mimetype: 30 + 8
  // bytes of local header, 46 + 8 of central record and 22 of end record. Here 114 bytes end
  // inside the second entry, so the check succeeds without any directory.
  const Case kCases[] = {
      {"a package", Build({{Mimetype(), {"f", filler}}}), "1"},
      {"a line feed after the type",
       Build({{Mimetype(std::string(kMimeType) + "\n"), {"f", filler}}}), "1"},
      {"a carriage return before it",
       Build({{Mimetype(std::string(kMimeType) + "\r\n"), {"f", filler}}}), "0"},
      {"another type", Build({{Mimetype("application/zip"), {"f", filler}}}), "0"},
      {"another first entry", Build({{{"mimetypf", kMimeType}, {"f", filler}}}), "0"},
      {"113 bytes", Build({{Mimetype(), {"f", filler}}}).substr(0, 113), "0"},
      {"114 bytes", Build({{Mimetype(), {"f", filler}}}).substr(0, 114), "1"},
      {"a deflated type", deflatedMime,
       "108 kXMPErr_BadFileFormat \"mimetype compressed and uncompressed length differ\": "
       "mimeLength == mimeCompressedLength"},
      {"an empty type", Build({{Mimetype(""), {"f", filler}}}),
       "108 kXMPErr_BadFileFormat \"0-byte mimetype\": mimeLength != 0"},
  };
  for (const Case& c : kCases) {
    MemoryIO file(c.bytes);
    bool taken = false;
    // Outcome turns an exception into text and gives an empty string otherwise. Only then does the
    // returned flag count, as taken still has its initial value after a throw.
    const std::string failure =
        Outcome([&] { taken = UCF_CheckFormat(kXMP_UCFFile, "", &file, nullptr); });
    EXPECT_EQ(failure.empty() ? (taken ? "1" : "0") : failure, c.outcome) << c.name;
  }
}

TEST_F(UCFHandlerTest, ThePacketEntryIsFoundBehindEveryKindOfRecord) {
  const std::string packet = Packet("read");
  const Entry kFiller{"content.xml", std::string(300, 'c')};
  const Entry kStored{kXmpName, packet};
  Entry deflated{kXmpName, packet, true};
  Entry withSignature = kStored;
  withSignature.descriptor = 1;
  Entry withoutSignature = deflated;
  withoutSignature.descriptor = 2;
  Entry zip64Offset = kStored;
  zip64Offset.cdExtra = "zip64";
  Entry trailingBytes = kStored;
  // The first field takes 2 + 2 + 1 = 5 of the 7 bytes, which leaves 2, too few for the 4 bytes of
  // another id and length.
  trailingBytes.cdExtra = U16(0x5455) + U16(1) + "x" + "zz";
  Entry cutShort = deflated;
  // Build also records 40 as the compressed size, so the entry's bounds are right and the fault
  // shows up first while inflating.
  cutShort.storedOverride = RawDeflated(packet).substr(0, 40);
  Entry tooLong = deflated;
  // One byte less than the stream yields, which has to end in an error rather than in a packet cut
  // to the declared size.
  tooLong.declaredSize = static_cast<std::uint32_t>(packet.size() - 1);
  // A quarter of a megabyte that inflates past a quarter of a gigabyte, as its sizes declare.
  Entry bomb = deflated;
  bomb.declaredSize = 257u << 20;
  bomb.storedOverride = Bomb(bomb.declaredSize, -15, packet);
  // An end record inside the comment, whose own comment reaches to the end of the file.
  const std::string fakeEnd =
      U32(0x06054B50) + U16(0) + U16(0) + U16(0) + U16(0) + U32(0) + U32(0) + U16(3) + "end";
  const std::string kBeyond = "108 UCF: record beyond the end of the file";
  struct Case {
    const char* name;
    Package package;
    std::string outcome;  // the packet found, "" for none, or the error thrown
  };
  // The comment of 65,535 bytes is the longest its 16-bit length allows and puts the end record
  // 65,557 bytes before the end of the file. In the next case the inner record, nearer to the end,
  // is the one used: it lists no entries, so the stored packet is not found.
  const Case kCases[] = {
      {"no packet entry", {{Mimetype(), kFiller}}, ""},
      {"stored", {{Mimetype(), kStored, kFiller}}, packet},
      {"deflated", {{Mimetype(), kFiller, deflated}}, packet},
      {"a data descriptor with its signature", {{Mimetype(), withSignature, kFiller}}, packet},
      {"a data descriptor without it", {{Mimetype(), withoutSignature, kFiller}}, packet},
      {"a comment of 65,535 bytes", {{Mimetype(), kStored}, std::string(65535, 'c')}, packet},
      {"an end record in the comment", {{Mimetype(), kStored}, "x" + fakeEnd}, ""},
      {"zip64 end records", {{Mimetype(), kFiller, kStored}, "", true}, packet},
      {"a zip64 offset among other extra fields", {{Mimetype(), zip64Offset}}, packet},
      {"bytes after the last extra field",
       {{Mimetype(), trailingBytes}},
       "108 kXMPErr_BadFileFormat \"need 4 bytes for next header ID+len\": "
       "(extraFieldLen - offset) >= 4"},
      {"no directory offset and no zip64 records",
       {{Mimetype(), kStored}, "", false, true},
       kBeyond},
      {"a deflated packet cut short", {{Mimetype(), cutShort}}, "11 zlib error "},
      {"a packet longer than declared", {{Mimetype(), tooLong}}, "116 UCF Bad XMP block"},
      {"a compression bomb", {{Mimetype(), bomb}}, "108 UCF: packet entry too large"},
  };
  const HandlerRecord* record = HandlerTable::Get().LookupRecord(kXMP_UCFFile);
  for (const Case& c : kCases) {
    const std::string bytes = Build(c.package);
    MemoryIO file(bytes);
    XMPFiles files;
    std::string found;
    const std::string failure = Outcome([&] {
      // The handler is given directly, so no format check comes first. A failed assertion here
      // leaves just the lambda, and the comparison below still runs with found empty.
      ASSERT_TRUE(files.OpenWithHandler(record, &file, nullptr, OpenForUpdate));
      XMP_StringPtr text = nullptr;
      XMP_StringLen length = 0;
      if (files.GetXMP(nullptr, &text, &length, nullptr)) found.assign(text, length);
    });
    EXPECT_EQ(failure.empty() ? found : failure, c.outcome) << c.name;
    EXPECT_EQ(file.bytes, bytes) << c.name;  // reading never extends the file
  }
  MemoryIO shortFile(Build({{Mimetype(), kFiller}}).substr(0, 113));
  XMPFiles files;
  EXPECT_EQ(Outcome([&] { files.OpenWithHandler(record, &shortFile, nullptr, OpenForUpdate); }),
            "8 file too short, can't be correct UCF");
}

// Each case is written to disk, updated, walked by ListZip and tested by unzip. An entry that
// cannot be overwritten moves to the end of the archive, which the expected order of names shows;
// names without "+" or "*" show that extra fields and data descriptors are gone.
TEST_F(UCFHandlerTest, AnUpdateLeavesAnArchiveThatEveryReaderTakes) {
  // Read-only packets carry no padding: one as long as the new packet, and one shorter.
  const std::string roomy = Packet("old");
  const std::string tight = Packet("o");
  const Entry kFirst{"content.xml", std::string(300, 'c')};
  const Entry kSecond{"images/a.png", std::string(200, 'p'), true};
  Entry described{kXmpName, tight};
  described.descriptor = 1;
  Entry extras = kSecond;
  extras.cdExtra = U16(0x5455) + U16(5) + "\x01\x02\x03\x04\x05";
  // This entry alone makes a package large enough for an added packet to be stored; the small
  // package beside it gets a deflated one.
  const std::string big(52000, 'b');
  struct Case {
    const char* name;
    Package package;
    const char* names;  // the entries afterwards
    bool deflated;      // the packet entry afterwards
    bool inPlace = false;
    XMP_OptionBits closeFlags = 0;
  };
  const Case kCases[] = {
      {"stored, the same length",
       {{Mimetype(), {kXmpName, roomy}, kFirst, kSecond}, "a comment"},
       "mimetype META-INF/metadata.xml content.xml images/a.png",
       false,
       true},
      {"stored, longer",
       {{Mimetype(), {kXmpName, tight}, kFirst, kSecond}, "a comment"},
       "mimetype content.xml images/a.png META-INF/metadata.xml",
       false},
      {"deflated, the same length",
       {{Mimetype(), kFirst, {kXmpName, roomy, true}, kSecond}},
       "mimetype content.xml images/a.png META-INF/metadata.xml",
       true},
      {"no packet entry, a small package",
       {{Mimetype(), kFirst, kSecond}},
       "mimetype content.xml images/a.png META-INF/metadata.xml",
       true},
      {"no packet entry, a large package",
       {{Mimetype(), kFirst, {"big.bin", big}}},
       "mimetype content.xml big.bin META-INF/metadata.xml",
       false},
      {"a data descriptor",
       {{Mimetype(), described, kFirst}},
       "mimetype content.xml META-INF/metadata.xml",
       false},
      {"other extra fields and zip64 records",
       {{Mimetype(), {kXmpName, tight}, extras}, "", true},
       "mimetype images/a.png META-INF/metadata.xml",
       false},
      {"stored, longer, safe update",
       {{Mimetype(), {kXmpName, tight}, kFirst, kSecond}, "a comment"},
       "mimetype content.xml images/a.png META-INF/metadata.xml",
       false,
       false,
       kXMPFiles_SafeUpdate},
  };
  for (const Case& c : kCases) {
    const std::string bytes = Build(c.package);
    const auto path = WriteFile(dir / (std::string(c.name) + ".ucf"), bytes);
    XMP_FileFormat chosen = kXMP_UnknownFile;
    const auto edit = [](TXMPMeta& meta) { meta.WriteProperty(kXMP_NS_XMP, "Label", "new"); };
    ASSERT_EQ(UpdateXMPAt(path, edit, c.closeFlags, &chosen), "") << c.name;
    EXPECT_EQ(chosen, kXMP_UCFFile) << c.name;
    const std::string written = pryv_test::read_text(path);
    const Listing listing = ListZip(written);
    EXPECT_EQ(listing.fault, "") << c.name;
    EXPECT_EQ(listing.names, c.names) << c.name;
    EXPECT_EQ(listing.comment, c.package.comment) << c.name;
    EXPECT_FALSE(listing.zip64) << c.name;
    TXMPMeta meta(listing.xmp.data(), static_cast<XMP_StringLen>(listing.xmp.size()));
    std::string label;
    meta.ReadProperty(kXMP_NS_XMP, "Label", &label, nullptr);
    EXPECT_EQ(label, "new") << c.name;
    EXPECT_EQ(listing.xmpDeflated, c.deflated) << c.name;
    if (c.inPlace) {
      // Nothing changes but the entry (its header's CRC and time, its data) and the CRC of its
      // central record.
      ASSERT_EQ(written.size(), bytes.size()) << c.name;
      // The first occurrence of the name is in the local header, 30 bytes after its start. The
      // entry then covers 30 bytes of header, 21 of name and the packet. The next occurrence is in
      // the central record, 46 bytes after its start, with the CRC at byte 16.
      const size_t entry = bytes.find(kXmpName) - 30;
      const size_t entryEnd = entry + 30 + 21 + roomy.size();
      const size_t centralCrc = bytes.find(kXmpName, entryEnd) - 46 + 16;
      for (size_t i = 0; i < bytes.size(); ++i) {
        const bool mayChange =
            (i >= entry && i < entryEnd) || (i >= centralCrc && i < centralCrc + 4);
        if (!mayChange) {
          ASSERT_EQ(written[i], bytes[i]) << c.name << " at " << i;
        }
      }
    }
    if (UnzipAvailable()) {
      EXPECT_EQ(UnzipComplaints(path), "") << c.name;
    }
  }
}

TEST_F(UCFHandlerTest, AnUpdateThatCannotBeMadeLeavesThePackageAsItWas) {
  const Entry kStored{kXmpName, Packet("o")};
  std::vector<Entry> many = {Mimetype()};
  // With the mimetype entry this makes 1 + 65,533 = 65,534 entries, the most an archive may have
  // here. The packet entry would be one more and reach 0xFFFF, the value that refers a ZIP reader
  // to zip64 records.
  for (int i = 1; i < 0xFFFE; ++i) many.push_back({"f", ""});
  struct Case {
    const char* name;
    Package package;
    int writeBudget;  // write calls that succeed; -1: all
    const char* failure;
  };
  const Case kCases[] = {
      {"65,534 entries and no packet entry",
       {many},
       -1,
       "108 kXMPErr_BadFileFormat \"max number of 0xFFFE entries reached\": numCF2 <= 0xFFFE"},
      {"a write fails",
       {{Mimetype(), kStored, {"f", std::string(200, 'f')}}},
       3,
       "113 MemoryIO::Write, disk full"},
  };
  const HandlerRecord* record = HandlerTable::Get().LookupRecord(kXMP_UCFFile);
  for (const Case& c : kCases) {
    const std::string bytes = Build(c.package);
    int budget = c.writeBudget;
    MemoryIO file(bytes, c.writeBudget < 0 ? nullptr : &budget);
    const auto edit = [](TXMPMeta& meta) {
      // Longer than the old label "o", so the packet cannot be overwritten where it stands and the
      // update has to rearrange the file, which is where both failures arise.
      meta.WriteProperty(kXMP_NS_XMP, "Label", "a new and much longer label");
    };
    EXPECT_EQ(UpdateXMPIn(&file, kXMP_UCFFile, edit), c.failure) << c.name;
    // Comparing outside the macro keeps a failure from printing the package, which is about 5 MB
    // with 65,533 entries of 31 + 47 bytes each.
    EXPECT_TRUE(file.bytes == bytes) << c.name;
    EXPECT_FALSE(file.HasTemp()) << c.name;
  }

  // One entry fewer leaves room for the packet entry.
  many.pop_back();
  MemoryIO file(Build({many}));
  XMPFiles files;
  ASSERT_TRUE(files.OpenWithHandler(record, &file, nullptr, OpenForUpdate));
  files.PutXMP(TXMPMeta());
  files.CloseFile();
  // Without a comment the end record is the last 22 bytes, with the number of entries at byte 10:
  // 65,533 old ones and the packet's.
  EXPECT_EQ(Get16(file.bytes, file.bytes.size() - 22 + 10), 0xFFFE);

  // The handler itself never writes a safe update over the file.
  MemoryIO plain(Build({{Mimetype(), kStored}}));
  ASSERT_TRUE(files.OpenWithHandler(record, &plain, nullptr, OpenForUpdate));
  files.PutXMP(TXMPMeta());
  EXPECT_EQ(Outcome([&] { files.handler->UpdateFile(true); }),
            "2 UCF_MetaHandler::UpdateFile: Safe update not supported");
}

}  // namespace
