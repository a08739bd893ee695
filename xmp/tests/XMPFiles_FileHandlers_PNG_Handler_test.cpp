// The PNG handler: which files it takes, which packet it reads (the first XMP chunk, wherever the
// scan windows cut the file), updates in place and by rewrite that keep every other chunk and the
// image (checked by pngcheck and by decoding with libpng), updates that cannot be written, the
// road of the C2PA library through the bridge, and its writing into a copy of real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/PNG_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "memory_io.hpp"
#include "png_test_support.hpp"
#include "xmp_bridge/xmp_bridge.h"
#include "xmp_files_support.hpp"

namespace {

using namespace xmp_test;

// Adds nothing to FilesTest. The tests take from it the directory `dir`, into which they write
// their files.
class PNGHandlerTest : public FilesTest {};

// The window cases below reckon with this size: a filler chunk behind IHDR pads the file until the
// XMP chunk meets the end of the first window. If the handler's window had another size, those
// chunks would no longer be cut where the case names say.
constexpr XMP_Uns32 kWindow = 1024 * 1024;

// A private ancillary chunk whose whole size, with length, type and CRC, is the size given.
std::string Filler(size_t chunkSize) { return PngChunk("prVt", std::string(chunkSize - 12, 'f')); }

// The base of many cases: a complete picture with one image data chunk and no XMP, so a read finds
// no packet and an update has to add a chunk.
const std::string kImage = kPngSignature + Ihdr() + Idat() + Iend();

// std::system answers a wait status with the exit code in its high byte, and a shell exits with
// 127 when it does not find the command, hence 127 * 256. Any other status counts as present, so
// the exit code pngcheck gives its help text does not matter.
bool PngcheckAvailable() { return std::system("pngcheck -h > /dev/null 2>&1") != 127 * 256; }

// Unlike the check for pngcheck this asks for exit code 0, so a convert that is there but fails to
// start also skips the test.
bool ConvertAvailable() { return std::system("convert -version > /dev/null 2>&1") == 0; }

// pngcheck's verdict: "" when it finds nothing wrong, else what it says.
std::string PngcheckComplaints(const std::filesystem::path& path) {
  // The tool runs once for its exit status and, only when that is not 0, a second time for its
  // text.
  const std::string command = "pngcheck -q " + Quoted(path.string()) + " 2>&1";
  if (std::system((command + " > /dev/null").c_str()) == 0) return "";
  const std::string said = Output(command);
  // A failure without any output must not come back as "", which the callers read as no complaint.
  return said.empty() ? "pngcheck failed" : said;
}

// The cases call the format check directly on bytes in memory. The loop behind them goes through
// XMPFiles with an unknown format instead, so that it is the registry that has to pick the
// handler.
TEST_F(PNGHandlerTest, OnlyFilesThatStartWithTheSignatureAreTaken) {
  struct Case {
    const char* name;
    std::string bytes;
    bool taken;
  };
  // The signature has eight bytes. Seven of them are a true prefix, so the length has to be
  // checked too, and the third case differs only in its last byte, 0x0B for 0x0A. The signature
  // alone is taken although no chunk follows it: the format check does not ask for an image.
  const Case kCases[] = {
      {"empty", "", false},
      {"seven signature bytes", kPngSignature.substr(0, 7), false},
      {"one byte off", std::string("\x89PNG\r\n\x1A\x0B", 8) + Ihdr(), false},
      {"only the signature", kPngSignature, true},
      {"an image", kImage, true},
  };
  for (const Case& c : kCases) {
    MemoryIO file(c.bytes);
    EXPECT_EQ(PNG_CheckFormat(kXMP_PNGFile, "", &file, nullptr), c.taken) << c.name;
  }
  // The registry sends PNG files to this handler, by extension and by content.
  for (const char* name : {"a.png", "a.dat"}) {
    // The name a.dat says nothing of the format, so there only the content can lead to the PNG
    // handler.
    XMPFiles files;
    ASSERT_TRUE(files.Open(nullptr, WriteFile(dir / name, kImage).c_str(), kXMP_UnknownFile,
                           kXMPFiles_OpenForRead));
    EXPECT_EQ(files.format, kXMP_PNGFile) << name;
    // The flags are compared as one number, so a change of any single flag shows here.
    EXPECT_EQ(files.handler->handlerFlags, 0x46Bu) << name;
  }
}

// Each case is written to disk, opened and read. Where a packet is found, its reported offset and
// length are checked against the bytes too, since an update in place relies on them.
TEST_F(PNGHandlerTest, ThePacketReadIsThatOfTheFirstXMPChunk) {
  const std::string first = PacketWith({{"which", "first"}});
  const std::string second = PacketWith({{"which", "second"}});
  // With 300000 bytes of padding the packet runs far beyond the window's end in the case that cuts
  // its data.
  const std::string big = PacketWith({{"which", "big"}}, 300000);
  const std::string head = kPngSignature + Ihdr();  // the first chunk after IHDR is at 33
  const std::string tail = Idat() + Iend();
  struct Case {
    const char* name;
    std::string bytes;
    XMP_OptionBits flags;
    std::string packet;  // found, "" for none; or the error thrown
  };
  // The first window starts behind the 8 signature bytes, and IHDR takes 25 of it. A filler of
  // kWindow - 25 - 50 leaves 50 bytes: 8 of chunk header, 22 of XMP header and 20 of the packet.
  // With 15 left the cut falls after 7 bytes of the XMP header, with 4 left behind the chunk's
  // length field. String literals with NULs inside need their length given, as in 17 keyword bytes
  // + 5 = 22; without it they would end at the first NUL.
  const Case kCases[] = {
      {"no XMP chunk", kImage, OpenForUpdate, ""},
      {"behind a text chunk of another keyword",
       head + PngChunk("iTXt", std::string("Description\0\0\0\0\0some words", 26)) +
           XmpChunk(first) + tail,
       kXMPFiles_OpenForRead, first},
      {"two XMP chunks", head + XmpChunk(first) + Idat() + XmpChunk(second) + Iend(), OpenForUpdate,
       first},
      {"the keyword, compressed",
       head + PngChunk("iTXt", std::string("XML:com.quelt.xmp\0\1\0\0\0", 22) + first) + tail,
       OpenForUpdate, ""},
      {"the keyword with a language tag",
       head + PngChunk("iTXt", std::string("XML:com.quelt.xmp\0\0\0en\0\0", 24) + first) + tail,
       OpenForUpdate, ""},
      {"the XMP header and no packet", head + XmpChunk("") + tail, OpenForUpdate, ""},
      {"wholly behind the first window", head + Filler(kWindow + 5000) + XmpChunk(first) + tail,
       OpenForUpdate, first},
      {"data cut by the window's end", head + Filler(kWindow - 25 - 50) + XmpChunk(big) + tail,
       OpenForUpdate, big},
      {"the XMP header cut by the window's end",
       head + Filler(kWindow - 25 - 15) + XmpChunk(first) + tail, OpenForUpdate, first},
      {"a chunk header cut by the window's end",
       head + Filler(kWindow - 25 - 4) + XmpChunk(first) + tail, kXMPFiles_OpenForRead, first},
      {"an XMP chunk cut short", head + XmpChunk(first).substr(0, 100), kXMPFiles_OpenForRead,
       "213 Invalid PNG chunk length"},
      {"a length past the end", head + BigEndian32(1000) + "IDAT" + tail, kXMPFiles_OpenForRead,
       "213 Invalid PNG chunk length"},
      {"a broken tail behind IEND, reading", kImage + BigEndian32(1000) + "tEXt",
       kXMPFiles_OpenForRead, ""},
      {"a broken tail behind IEND, updating", kImage + BigEndian32(1000) + "tEXt", OpenForUpdate,
       "213 Invalid PNG chunk length"},
  };
  for (const Case& c : kCases) {
    const auto path = WriteFile(dir / "read.png", c.bytes);
    XMPFiles files;
    std::string packet;
    PacketDescriptor info;
    // An ASSERT inside the lambda leaves only the lambda, not the test. The failure is recorded,
    // and the lines below then run with an empty packet.
    const std::string failure = Outcome([&] {
      ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, c.flags));
      XMP_StringPtr text = nullptr;
      XMP_StringLen length = 0;
      TXMPMeta meta;
      if (files.GetXMP(&meta, &text, &length, &info)) packet.assign(text, length);
    });
    if (!failure.empty()) {
      // For a case that throws, c.packet holds the expected error text. A case that should throw
      // but does not falls through to the packet comparison and fails there, as its packet is not
      // that text.
      EXPECT_EQ(failure, c.packet) << c.name;
      continue;
    }
    EXPECT_EQ(packet, c.packet) << c.name;
    if (!packet.empty()) {
      // The search finds the first XMP header in the file, and the packet starts behind its 22
      // bytes. With two XMP chunks this therefore also checks that the offset belongs to the
      // first.
      EXPECT_EQ(info.offset, static_cast<XMP_Int64>(c.bytes.find(kXmpChunkHeader) + 22)) << c.name;
      EXPECT_EQ(info.length, static_cast<XMP_Int32>(packet.size())) << c.name;
    }
  }
}

TEST_F(PNGHandlerTest, APacketInAWideCharacterFormIsRead) {
  // The value is the name of the form, so each round expects another text and the result of an
  // earlier form cannot pass for it.
  for (const WideForm& wide : kWideForms) {
    const std::string packet = PacketWith({{"which", wide.name}}, 0, wide.form);
    const auto path =
        WriteFile(dir / "wide.png", kPngSignature + Ihdr() + XmpChunk(packet) + Idat() + Iend());
    EXPECT_EQ(ValueIn(ReadXMPAt(path), "which"), wide.name);
  }
}

// Every case sets one label and is then judged from several sides: the order of the chunks,
// pngcheck, the decoded pixels, the single packet left, and for updates in place the bytes around
// that packet.
TEST_F(PNGHandlerTest, AnUpdateKeepsTheImageAndEveryOtherChunkAndLeavesOneXMPChunkAfterIHDR) {
  if (!PngcheckAvailable()) GTEST_SKIP() << "pngcheck missing";
  // A packet with one byte of padding takes no longer value in place.
  const std::string tight = PacketWith({{"label", "old"}}, 1);
  const std::string roomy = PacketWith({{"label", "old"}});
  const std::string text = PngChunk("tEXt", std::string("Comment\0kept as it is", 21));
  // It has the XMP keyword, but its compression flag is 1, which makes it an ordinary text chunk
  // that must survive. Its data is really compressed, so that pngcheck has no reason to complain
  // about the input itself.
  const std::string otherITXt =
      PngChunk("iTXt", std::string("XML:com.quelt.xmp\0\1\0\0\0", 22) + Compressed("not xmp", 15));
  const std::string longLabel(400, 'L');
  struct Case {
    const char* name;
    std::string bytes;
    std::string label;
    XMP_OptionBits closeFlags;
    bool inPlace;  // only the packet and the CRC change
    const char* types;
  };
  // An update in place leaves the XMP chunk where it was, here behind tEXt. A rewrite puts it
  // directly behind IHDR, so in "longer" it moves from behind IDAT to the front. "Two XMP chunks"
  // is rewritten although "new" is as long as "old" and would fit, because the second chunk has to
  // go.
  const Case kCases[] = {
      {"no XMP yet", kPngSignature + Ihdr() + text + Idat() + Iend(), "new", 0, false,
       "IHDR XMP tEXt IDAT IEND"},
      {"the same length", kPngSignature + Ihdr() + text + XmpChunk(roomy) + Idat() + Iend(), "new",
       0, true, "IHDR tEXt XMP IDAT IEND"},
      {"the same length, safe update",
       kPngSignature + Ihdr() + text + XmpChunk(roomy) + Idat() + Iend(), "new",
       kXMPFiles_SafeUpdate, true, "IHDR tEXt XMP IDAT IEND"},
      {"longer", kPngSignature + Ihdr() + text + Idat() + XmpChunk(tight) + Iend(), longLabel, 0,
       false, "IHDR XMP tEXt IDAT IEND"},
      {"longer, safe update", kPngSignature + Ihdr() + XmpChunk(tight) + Idat() + Iend(), longLabel,
       kXMPFiles_SafeUpdate, false, "IHDR XMP IDAT IEND"},
      {"two XMP chunks",
       kPngSignature + Ihdr() + XmpChunk(roomy) + Idat() + XmpChunk(tight) + Iend(), "new", 0,
       false, "IHDR XMP IDAT IEND"},
      {"an iTXt chunk that is not XMP", kPngSignature + Ihdr() + otherITXt + Idat() + Iend(), "new",
       0, false, "IHDR XMP iTXt IDAT IEND"},
  };
  for (const Case& c : kCases) {
    const auto path = WriteFile(dir / "update.png", c.bytes);
    ASSERT_EQ(
        UpdateXMPAt(
            path, [&](TXMPMeta& meta) { meta.WriteProperty(kNS, "label", c.label); }, c.closeFlags),
        "")
        << c.name;
    const std::string updated = pryv_test::read_text(path);
    EXPECT_EQ(ChunkTypesOf(updated), c.types) << c.name;
    EXPECT_EQ(PngcheckComplaints(path), "") << c.name;
    EXPECT_EQ(DecodedPixels(updated), kImagePixels) << c.name;

    std::vector<std::string> packets;
    for (const ListedChunk& chunk : ChunksOf(updated)) {
      if (chunk.IsXmp()) packets.push_back(chunk.data.substr(kXmpChunkHeader.size()));
    }
    // This stops the test rather than going on, because packets[0] is read next.
    ASSERT_EQ(packets.size(), 1u) << c.name;
    TXMPMeta written(packets[0].data(), static_cast<XMP_StringLen>(packets[0].size()));
    EXPECT_EQ(ValueIn(written, "label"), c.label) << c.name;

    if (c.inPlace) {
      // The cases updated in place all start from the roomy packet, so its place in the input is
      // also the place of the new one.
      const size_t packetAt = c.bytes.find(roomy);
      ASSERT_EQ(updated.size(), c.bytes.size()) << c.name;
      EXPECT_EQ(updated.substr(0, packetAt), c.bytes.substr(0, packetAt)) << c.name;
      // The 4 bytes behind the packet are the chunk's CRC, which must change with it. The
      // comparison resumes after them, so a change to any other byte shows.
      const size_t after = packetAt + roomy.size() + 4;
      EXPECT_EQ(updated.substr(after), c.bytes.substr(after)) << c.name;
    }
  }
}

// The files live in memory, where the number of write calls that succeed can be set. That makes it
// possible to fail at a chosen step and then look at both the file and its temporary.
TEST_F(PNGHandlerTest, AnUpdateThatCannotBeWrittenFailsAndNeverPassesForDone) {
  const std::string roomy = PacketWith({{"label", "old"}});
  const std::string tight = PacketWith({{"label", "old"}}, 1);
  struct Case {
    const char* name;
    std::string bytes;
    std::string label;
    int writeBudget;  // write calls that succeed; -1: all
    const char* failure;
    bool unchanged;  // the file is as it was
  };
  // A new XMP chunk goes behind IHDR, so a file without one has no place for it. In place, the
  // packet is written before the CRC: with a budget of 0 nothing changes, with 1 the packet is
  // already in the file when the CRC fails. A rewrite goes to a temporary file, so failures there
  // leave the original whole, whether in the copy of a chunk (budget 1) or in the XMP chunk
  // (budget 3).
  const Case kCases[] = {
      {"no IHDR", kPngSignature + Idat() + Iend(), "new", -1,
       "213 PNG_MetaHandler::WriteTempFile: No IHDR chunk", true},
      {"only the signature", kPngSignature, "new", -1,
       "213 PNG_MetaHandler::WriteTempFile: No IHDR chunk", true},
      {"the packet cannot be written in place",
       kPngSignature + Ihdr() + XmpChunk(roomy) + Idat() + Iend(), "new", 0,
       "113 MemoryIO::Write, disk full", true},
      {"the CRC cannot be written", kPngSignature + Ihdr() + XmpChunk(roomy) + Idat() + Iend(),
       "new", 1, "113 MemoryIO::Write, disk full", false},
      {"a chunk cannot be copied", kPngSignature + Ihdr() + XmpChunk(tight) + Idat() + Iend(),
       std::string(400, 'L'), 1, "9 PNG chunk copy failed.", true},
      {"the XMP chunk cannot be written",
       kPngSignature + Ihdr() + XmpChunk(tight) + Idat() + Iend(), std::string(400, 'L'), 3,
       "113 MemoryIO::Write, disk full", true},
  };
  for (const Case& c : kCases) {
    int budget = c.writeBudget;
    // The budget is handed over by pointer, and the case is const, so a local copy serves. A null
    // pointer stands for no limit.
    MemoryIO file(c.bytes, c.writeBudget < 0 ? nullptr : &budget);
    EXPECT_EQ(UpdateXMPIn(&file, kXMP_PNGFile,
                          [&](TXMPMeta& meta) { meta.WriteProperty(kNS, "label", c.label); }),
              c.failure)
        << c.name;
    // The comparison works both ways: where the CRC fails, the file is expected to differ, which
    // shows that the packet did reach it.
    EXPECT_EQ(file.bytes == c.bytes, c.unchanged) << c.name;
    // A failed rewrite must also take its temporary file away.
    EXPECT_FALSE(file.HasTemp()) << c.name;
  }
}

// The calls follow one embed: open, read, write, close. They share one error record, which is
// looked at after the close.
TEST_F(PNGHandlerTest, TheBridgeRecordsAProvenanceAddressInAPNGAsset) {
  const auto path = WriteFile(dir / "asset.png", kImage);
  BridgeErrorRecord record{};
  BridgeFile* file = bridge_file_new(&record);
  ASSERT_NE(file, nullptr);
  bridge_file_open(file, &record, path.c_str(), OpenForUpdate);
  // The picture has no XMP chunk, so null here means no packet. That is not an error, as hadError
  // must still be 0 at the end.
  EXPECT_EQ(bridge_file_read_packet(file, &record), nullptr);
  TXMPMeta* meta = bridge_meta_new(&record);
  // The bridge hands back a string the caller must release with free. The test needs only the
  // registration, so it drops the string at once.
  std::free(bridge_meta_add_namespace(&record, "http://purl.org/dc/terms/", "dcterms"));
  bridge_meta_write_property(meta, &record, "http://purl.org/dc/terms/", "provenance",
                             "self#jumbf=/c2pa/urn:uuid:1", 0);
  bridge_file_write_packet(file, &record, meta);
  bridge_file_close(file, &record);
  EXPECT_EQ(record.hadError, 0u) << (record.message != nullptr ? record.message : "");
  bridge_meta_delete(meta);
  bridge_file_delete(file);

  const std::string updated = pryv_test::read_text(path);
  EXPECT_EQ(ChunkTypesOf(updated), "IHDR XMP IDAT IEND");
  // The result is read back from disk through XMPFiles, not through the bridge that wrote it.
  XMPFiles files;
  ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead));
  TXMPMeta read;
  ASSERT_TRUE(files.GetXMP(&read, nullptr, nullptr, nullptr));
  std::string provenance;
  EXPECT_TRUE(read.ReadProperty("http://purl.org/dc/terms/", "provenance", &provenance, nullptr));
  EXPECT_EQ(provenance, "self#jumbf=/c2pa/urn:uuid:1");
}

// Records the address in dcterms:provenance as an embed does, through the bridge with only the
// packet: into a new file at `into` when given, the source opened for reading; else into the file
// itself. Answers "" or the error.
std::string AddProvenanceThroughBridge(const std::filesystem::path& path, const char* address,
                                       const std::filesystem::path* into = nullptr) {
  using namespace xmp_bridge;
  // Each step returns its error at once, so a failed open or read never reaches the write. The
  // lambda gathers these exits into one result that is turned into text below.
  XmpResult<void> outcome = [&]() -> XmpResult<void> {
    if (auto prefix = XmpMetadata::add_namespace(kDcTerms, "dcterms"); !prefix) {
      return std::unexpected(prefix.error());
    }
    auto file = XmpFileHandle::create();
    if (!file) return std::unexpected(file.error());
    if (auto r = file->open(path, into != nullptr ? kOpenOnlyXmp | kOpenForCopy : kOpenOnlyXmp);
        !r) {
      return r;
    }
    auto existing = file->read_packet();
    if (!existing) return std::unexpected(existing.error());
    // The first star opens the result, the second the optional packet in it. A packet that is
    // there is taken over, so its other properties stay; only a file without one starts from empty
    // metadata.
    auto meta = *existing ? std::move(**existing) : XmpMetadata::create().value();
    if (auto r = meta.write_property(kDcTerms, "provenance", PropertyValue::from_text(address));
        !r) {
      return r;
    }
    if (auto r = file->write_packet(meta); !r) return r;
    // The close decides where the bytes go: close_into leaves the source alone and writes the
    // other file, close_file updates the opened one.
    return into != nullptr ? file->close_into(*into) : file->close_file();
  }();
  return outcome ? "" : outcome.error().debug_text();
}

// What an update of `original` with `packet` leaves, from the file's chunks alone: the packet
// over the one XMP chunk's when it is as long; else every chunk but the XMP ones, with one new
// XMP chunk behind the first IHDR.
std::string UpdatedBytes(const std::string& original, const std::string& packet) {
  const std::vector<ListedChunk> chunks = ChunksOf(original);
  const auto xmp = std::find_if(chunks.begin(), chunks.end(),
                                [](const ListedChunk& chunk) { return chunk.IsXmp(); });
  // The count is tested first, and && stops there, so `xmp` is not dereferenced when no XMP chunk
  // was found. Two XMP chunks rule out an update in place even when the lengths match.
  const bool inPlace = std::count_if(chunks.begin(), chunks.end(),
                                     [](const ListedChunk& chunk) { return chunk.IsXmp(); }) == 1 &&
                       xmp->data.size() == kXmpChunkHeader.size() + packet.size();
  std::string updated = kPngSignature;
  bool written = false;
  for (const ListedChunk& chunk : chunks) {
    if (chunk.IsXmp()) {
      if (inPlace) updated += PngChunk("iTXt", chunk.data.substr(0, 22) + packet);
      continue;
    }
    // Length and CRC are computed anew from type and data, so equal bytes later also show that the
    // handler's lengths and CRCs are right.
    updated += PngChunk(chunk.type, chunk.data);
    // The flag keeps a second IHDR from getting a second packet.
    if (chunk.type == "IHDR" && !inPlace && !written) {
      updated += XmpChunk(packet);
      written = true;
    }
  }
  return updated;
}

// Large pictures are mostly long runs of image data chunks, which a rewrite copies a run at a
// time: what it writes into a copy must be what an update of the file itself writes, and what
// an update means chunk by chunk.
TEST_F(PNGHandlerTest, ARealFileWrittenIntoACopyIsTheFileAnUpdateWrites) {
  if (!PngcheckAvailable() || !ConvertAvailable() || !ExiftoolAvailable()) {
    GTEST_SKIP() << "pngcheck, ImageMagick or exiftool missing";
  }
  // About a dozen image data chunks of 32 KiB.
  const auto noise = dir / "noise.png";
  // Noise hardly compresses: 400 x 300 pixels of three bytes are 360000 bytes, about eleven times
  // 32 KiB, which gives the long run of image data chunks the test needs.
  ASSERT_EQ(
      std::system(
          ("convert -size 400x300 xc: +noise Random -depth 8 " + Quoted(noise.string())).c_str()),
      0);
  // Makes a variant of the noise picture. Empty arguments leave a plain copy. The name must be new
  // each time, because copy_file fails when its target exists.
  const auto made = [&](const char* name, const std::string& exiftoolArguments) {
    const auto path = dir / name;
    std::filesystem::copy_file(noise, path);
    if (!exiftoolArguments.empty()) {
      Output("exiftool -q -q -overwrite_original " + exiftoolArguments + " " +
             Quoted(path.string()));
    }
    return path;
  };
  const auto exiftoolXmp = made("exiftool-xmp.png", "-XMP-dc:Title=Harbour -XMP-dc:Creator=Ines");
  const auto textChunks = made("text-chunks.png",
                               "-XMP-dc:Title=Harbour '-PNG:Title=Hafen ✓' '-PNG:Author=Inès ✓' "
                               "-PNG:Comment=plain");
  // Our own packet leaves room, so that the next address of the same length goes in place.
  const auto roomy = made("roomy.png", "");
  ASSERT_EQ(AddProvenanceThroughBridge(roomy, "https://manifests.example.com/m/urn:uuid:0000"), "");
  const std::string image = pryv_test::read_text(noise);
  // PNG wants IHDR first, so pngcheck would object to this file. It shows that the new XMP chunk
  // goes behind IHDR itself and not simply behind the first chunk.
  const auto textFirst =
      WriteFile(dir / "text-first.png",
                kPngSignature + PngChunk("tEXt", std::string("Comment\0before IHDR", 19)) +
                    image.substr(kPngSignature.size()));

  struct Case {
    const char* name;
    std::filesystem::path source;
    bool inPlace;     // only the packet and its CRC change
    bool wellFormed;  // for pngcheck
  };
  const Case kCases[] = {
      {"ImageMagick's, no XMP", noise, false, true},
      {"exiftool's XMP chunk, too short for the new packet", exiftoolXmp, false, true},
      {"XMP among other text chunks", textChunks, false, true},
      {"our own XMP chunk with room", roomy, true, true},
      {"a text chunk before IHDR", textFirst, false, false},
  };
  for (const Case& c : kCases) {
    const std::string original = pryv_test::read_text(c.source);
    const auto into = dir / "into.png";
    // Takes away the copy of the case before, so that what is read below was written by this one.
    std::filesystem::remove(into);
    ASSERT_EQ(AddProvenanceThroughBridge(c.source, kAddress, &into), "") << c.name;
    EXPECT_EQ(pryv_test::read_text(c.source), original) << c.name;

    const std::string written = pryv_test::read_text(into);
    EXPECT_EQ(written.size() == original.size(), c.inPlace) << c.name;
    std::vector<std::string> packets;
    for (const ListedChunk& chunk : ChunksOf(written)) {
      if (chunk.IsXmp()) packets.push_back(chunk.data.substr(kXmpChunkHeader.size()));
    }
    ASSERT_EQ(packets.size(), 1u) << c.name;
    // The expected bytes are built with the packet just found, so this judges only what surrounds
    // it; exiftool checks the address itself below. EXPECT_TRUE keeps a mismatch from printing
    // some hundred thousand bytes.
    EXPECT_TRUE(written == UpdatedBytes(original, packets[0])) << c.name;

    // The same source bytes, updated in their own file, must come out equal to the copy, byte for
    // byte.
    const auto updated = WriteFile(dir / "updated.png", original);
    ASSERT_EQ(AddProvenanceThroughBridge(updated, kAddress), "") << c.name;
    EXPECT_TRUE(pryv_test::read_text(updated) == written) << c.name;

    if (c.wellFormed) {
      EXPECT_EQ(PngcheckComplaints(into), "") << c.name;
    }
    EXPECT_EQ(Output("exiftool -s3 -XMP-dcterms:Provenance " + Quoted(into.string())),
              std::string(kAddress) + "\n")
        << c.name;
  }
}

}  // namespace
