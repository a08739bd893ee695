// The packet-scanning handler: which of several packets is the main one, what happens to packets
// that do not parse, why an update never lands in a packet picked by guesswork, and an update in
// place that changes nothing but the packet's bytes (read back by exiftool as a black-box peer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XMPFiles/FileHandlers/Scanner_Handler.hpp"
#include "XMPFiles/XMPFiles.hpp"
#include "exiftool_support.hpp"
#include "xmp_files_support.hpp"

namespace {

using xmp_test::DatedPacket;
using xmp_test::kHead;
using xmp_test::kTail;
using xmp_test::Outcome;
using xmp_test::WriteFile;

class ScannerHandlerTest : public xmp_test::FilesTest {};

constexpr const char* kJanuary = "2024-01-01T00:00:00Z";
constexpr const char* kJune = "2024-06-01T00:00:00Z";

// A packet that is well wrapped but whose content the parser refuses.
const std::string kRefusedPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"><pdf:Title xml:lang=\"en\">t</pdf:Title>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// The two expected columns part where the dates decide nothing. The strict pick gives -1 as soon
// as two packets tie or one of several lacks a date, while the lenient pick still settles on one:
// the later of two equal dates, the first when none has a date, and otherwise the newest date
// present.
TEST_F(ScannerHandlerTest, TheMainPacketIsTheOneWithTheNewestMetadataDate) {
  struct Case {
    const char* name;
    std::vector<const char*> dates;  // null: no date
    // Index into candidates that PickMainPacket must return when guessing is allowed; -1 stands
    // for no main packet.
    int lenient;
    int strict;
  };
  const Case kCases[] = {
      {"no packet", {}, -1, -1},
      {"one packet, no date needed", {nullptr}, 0, 0},
      {"the later date", {kJanuary, kJune}, 1, 1},
      {"the earlier packet newer", {kJune, kJanuary}, 0, 0},
      {"equal dates", {kJune, kJune}, 1, -1},
      {"no dates", {nullptr, nullptr}, 0, -1},
      {"only the second dated", {nullptr, kJanuary}, 1, -1},
      {"a newer date after an undated packet", {kJanuary, nullptr, kJune}, 2, -1},
  };
  for (const Case& c : kCases) {
    std::vector<ScanPacketCandidate> candidates;
    for (const char* date : c.dates) {
      ScanPacketCandidate candidate;
      candidate.packet = DatedPacket("x", date);
      candidate.meta.ParsePacketText(candidate.packet.data(),
                                     static_cast<XMP_StringLen>(candidate.packet.size()));
      candidates.push_back(std::move(candidate));
    }
    EXPECT_EQ(PickMainPacket(candidates, true), c.lenient) << c.name;
    EXPECT_EQ(PickMainPacket(candidates, false), c.strict) << c.name;
  }
}

// The value stored is the name of the form itself, so a failing comparison shows which encoding
// was missed. The packet sits between kHead and kTail, so it has to be located by scanning.
TEST_F(ScannerHandlerTest, APacketInAWideCharacterFormIsFoundAndRead) {
  for (const xmp_test::WideForm& wide : xmp_test::kWideForms) {
    const std::string packet = xmp_test::PacketWith({{"which", wide.name}}, 0, wide.form);
    const auto path = WriteFile(dir / "wide.dat", kHead + packet + kTail);
    EXPECT_EQ(xmp_test::ValueIn(xmp_test::ReadXMPAt(path), "which"), wide.name);
  }
}

// Reading takes the first of two undated packets, but opening the same bytes for update yields
// none. One refused packet is enough to block the choice for an update, even though the packet
// beside it parses.
TEST_F(ScannerHandlerTest, PacketsAreChosenLenientlyForReadingButNeverGuessedForAnUpdate) {
  const std::string first = DatedPacket("first", nullptr);
  const std::string second = DatedPacket("second", nullptr);
  struct Case {
    const char* name;
    std::string bytes;
    XMP_OptionBits flags;
    const char* chosen;  // ns:which of the main packet, "" for none, or the error thrown
  };
  const Case kCases[] = {
      {"no packet", kHead + kTail, 0, ""},
      {"one packet", kHead + first + kTail, OpenForUpdate, "first"},
      {"undated packets, reading", kHead + first + second + kTail, 0, "first"},
      {"undated packets, updating", kHead + first + second + kTail, OpenForUpdate, ""},
      {"dated packets, updating",
       kHead + DatedPacket("old", kJanuary) + DatedPacket("new", kJune) + kTail, OpenForUpdate,
       "new"},
      {"a refused packet beside a good one, reading", kHead + kRefusedPacket + first + kTail, 0,
       "first"},
      {"a refused packet beside a good one, updating", kHead + kRefusedPacket + first + kTail,
       OpenForUpdate, ""},
      {"a refused packet, strict", kHead + kRefusedPacket + first + kTail, kXMPFiles_StrictFormat,
       "203 Alias to x-default already has a language qualifier"},
  };
  for (const Case& c : kCases) {
    const auto path = WriteFile(dir / "scanned.dat", c.bytes);
    XMPFiles files;
    std::string chosen;
    // A failed ASSERT_TRUE returns from this lambda only, so the remaining cases still run.
    const std::string failure = Outcome([&] {
      ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, c.flags));
      TXMPMeta meta;
      if (files.GetXMP(&meta, nullptr, nullptr, nullptr)) chosen = xmp_test::ValueIn(meta, "which");
    });
    EXPECT_EQ(failure.empty() ? chosen : failure, c.chosen) << c.name;
    // Two cases get here, the undated pair and the refused packet opened for update. With no main
    // packet chosen there is nothing to overwrite, and PutXMP must refuse instead of adding a
    // packet.
    if (failure.empty() && (c.flags & OpenForUpdate) != 0 && chosen.empty()) {
      EXPECT_EQ(Outcome([&] { files.PutXMP(TXMPMeta()); }), "2 XMPFiles::PutXMP - Can't inject XMP")
          << c.name;
    }
  }
}

TEST_F(ScannerHandlerTest, AnUpdateInPlaceChangesOnlyThePacketBytes) {
  TXMPMeta original;
  original.WriteProperty(kXMP_NS_XMP, "Label", "old label");
  std::string packet;
  // A padding argument of 0 still leaves ample padding, as the padSize check below confirms. The
  // new label is 29 characters against 9, so the packet's content grows by 20 bytes, which the
  // padding has to absorb for the file to keep its length.
  original.SerializePacket(&packet, kXMP_UseCompactFormat, 0);
  const std::string bytes = kHead + packet + kTail;
  const auto path = WriteFile(dir / "asset.bin", bytes);

  XMPFiles files;
  ASSERT_TRUE(files.Open(nullptr, path.c_str(), kXMP_UnknownFile, OpenForUpdate));
  PacketDescriptor info;
  TXMPMeta meta;
  ASSERT_TRUE(files.GetXMP(&meta, nullptr, nullptr, &info));
  EXPECT_EQ(info.offset, static_cast<XMP_Int64>(kHead.size()));
  EXPECT_EQ(info.length, static_cast<XMP_Int32>(packet.size()));
  EXPECT_TRUE(info.hasWrapper);
  EXPECT_TRUE(info.writeable);
  EXPECT_GT(info.padSize, 1000);
  // The handler offers no rewrite through a temporary file, which leaves overwriting in place as
  // its way to save.
  EXPECT_EQ(Outcome([&] { files.handler->WriteTempFile(nullptr); }),
            "2 Trivial_MetaHandler::WriteTempFile: Not supported");

  meta.WriteProperty(kXMP_NS_XMP, "Label", "a new and rather longer label");
  files.PutXMP(meta);
  files.CloseFile();

  const std::string updated = pryv_test::read_text(path);
  // This has to be an ASSERT: the substr calls below throw when the start position lies beyond the
  // end of a shortened file.
  ASSERT_EQ(updated.size(), bytes.size());
  EXPECT_EQ(updated.substr(0, kHead.size()), kHead);
  EXPECT_EQ(updated.substr(kHead.size() + packet.size()), kTail);
  // Without this check an update that wrote nothing would pass the three comparisons above.
  EXPECT_NE(updated, bytes);

  // The skip comes last, so a machine without exiftool still runs the checks above and loses just
  // the independent reading.
  if (!xmp_test::ExiftoolAvailable()) GTEST_SKIP() << "exiftool missing";
  EXPECT_EQ(xmp_test::Output("exiftool -scanForXMP -s3 -XMP-xmp:Label " +
                             xmp_test::Quoted(path.string())),
            "a new and rather longer label\n");
}

}  // namespace
