#include "c2pa/embedded_xmp.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "asset_fixtures.hpp"
#include "asset_handlers/jpeg_io.hpp"
#include "c2pa/log.hpp"
#include "support/temp_dir.hpp"
#include "xmp_bridge.hpp"

namespace c2pa::embedded_xmp {
namespace {

using test::Bytes;

std::string packet(std::string_view body) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
         std::string(body) + "</rdf:RDF></x:xmpmeta>";
}

TEST(ProvenanceScan, Cases) {
  struct Case {
    const char* name;
    std::string packet;
    std::optional<std::string> value;
  };
  const Case kCases[] = {
      {"attribute keeps its entity reference",
       packet("<rdf:Description dcterms:provenance=\"a&amp;b\"/>"), "a&amp;b"},
      {"element text resolves it",
       packet("<dcterms:provenance>a&amp;b&#x41;&#66;</dcterms:provenance>"), "a&bAB"},
      {"element text is trimmed",
       packet("<dcterms:provenance>\n\t  self#jumbf=x \r\n</dcterms:provenance>"), "self#jumbf=x"},
      {"start followed by end is the empty text",
       packet("<dcterms:provenance></dcterms:provenance>"), ""},
      {"white space alone is the empty text",
       packet("<dcterms:provenance>  \n </dcterms:provenance>"), ""},
      {"self-closing element followed by another tag",
       packet("<dcterms:provenance/><rdf:Description/>"), std::nullopt},
      {"array content is passed over and a later simple value found",
       packet("<dcterms:provenance><rdf:Seq><rdf:li>no</rdf:li></rdf:Seq></dcterms:provenance>"
              "<rdf:Description><dcterms:provenance>yes</dcterms:provenance></rdf:Description>"),
       "yes"},
      {"another prefix is another name",
       packet("<rdf:Description xmlns:dct=\"http://purl.org/dc/terms/\" dct:provenance=\"x\"/>"),
       std::nullopt},
      {"first match in document order wins",
       packet("<dcterms:provenance>first</dcterms:provenance>"
              "<rdf:Description dcterms:provenance=\"second\"/>"),
       "first"},
      {"malformed attribute passed over",
       packet("<rdf:Description broken dcterms:provenance='single quoted'/>"), "single quoted"},
      {"attribute not UTF-8 scans on",
       packet("<rdf:Description "
              "dcterms:provenance=\"\xFF\"/><dcterms:provenance>ok</dcterms:provenance>"),
       "ok"},
      {"unknown entity gives nothing", packet("<dcterms:provenance>&nbsp;</dcterms:provenance>"),
       std::nullopt},
      {"missing end tag gives nothing", packet("<dcterms:provenance>open"), std::nullopt},
      {"nested element of the same name is counted",
       "<dcterms:provenance>t<dcterms:provenance>u</dcterms:provenance></dcterms:provenance>", "t"},
      {"element name of rdf:Description not compared",
       packet("<rdf:Description about=\"\">x</rdf:Description>"), std::nullopt},
      {"comments and declarations passed over",
       "<?xpacket begin=''?><!-- <dcterms:provenance>no</dcterms:provenance> --><!DOCTYPE x>" +
           packet("<dcterms:provenance>yes</dcterms:provenance>"),
       "yes"},
      {"unparsable part passed over",
       "<<>" + packet("<dcterms:provenance>yes</dcterms:provenance>"), "yes"},
      {"unterminated tag at the end", "<dcterms:provenance", std::nullopt},
      {"empty packet", "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xmp_property_value(c.packet, "dcterms:provenance"), c.value);
  }
}

TEST(ProvenanceScan, ReadThroughTheAssetReaders) {
  std::string xmp = packet(
      "<rdf:Description xmpMM:DocumentID=\"doc\" xmpMM:InstanceID=\"inst\">"
      "<dcterms:provenance>https://example.invalid/m</dcterms:provenance></rdf:Description>");
  auto jpeg = *jpeg_io::parse_jpeg(test::tiny_jpeg());
  jpeg.segments.insert(
      jpeg.segments.begin() + 1,
      jpeg_io::JpegSegment{.marker = jpeg_io::kApp1,
                           .data = test::cat({test::text_bytes("http://ns.adobe.com/xap/1.0/"),
                                              Bytes{0}, test::text_bytes(xmp)})});
  Bytes with_xmp = *jpeg_io::encode_jpeg(jpeg);
  const XmpProvenance full{"doc", "inst", "https://example.invalid/m"};
  struct Case {
    const char* type;
    Bytes file;
    XmpProvenance expected;
  };
  const Case kCases[] = {
      {"jpg", with_xmp, full},      {"image/jpeg", with_xmp, full}, {"jpg", test::tiny_jpeg(), {}},
      {"image/tiff", with_xmp, {}}, {"gif", with_xmp, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    MemoryStream stream(c.file);
    EXPECT_EQ(read_xmp_provenance(stream, c.type), c.expected);
  }
}

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::trace);
  }
  ~LogCapture() { logger_->sinks().pop_back(); }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> logger_ = log::get("c2pa::embedded_xmp");
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST(ProvenanceWrite, InterimBridgeAndPathErrors) {
  pryv_test::TempDir dir;
  Bytes jpeg = test::tiny_jpeg();
  test::write_file(dir / "a.jpg", jpeg);
  {
    LogCapture log;
    ASSERT_TRUE(add_manifest_uri_to_file(dir / "a.jpg", "self#jumbf=/c2pa/x").has_value());
    EXPECT_NE(log.text().find("provenance not recorded: XMP engine not built"), std::string::npos);
    EXPECT_EQ(test::read_file(dir / "a.jpg"), jpeg);
  }
  {
    LogCapture log;
    auto r = add_manifest_uri_to_file(dir / std::string("bad\xFFname.jpg"), "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), Error::Kind::XmpWriteError);
    EXPECT_NE(
        log.text().find("Unable to add manifest URI to file: XmpError { error_type: BadParam, "
                        "debug_message: \"Could not convert path to C string\" }"),
        std::string::npos);
  }
}

TEST(ProvenanceWrite, BridgeErrorRecords) {
  using namespace xmp_bridge;
  struct Case {
    std::int32_t id;
    const char* message;
    std::string debug;
  };
  const Case kCases[] = {
      {111, "XMPFiles: file does not exist",
       "XmpError { error_type: NoFile, debug_message: \"XMPFiles: file does not exist\" }"},
      {-432, nullptr, "XmpError { error_type: NulInString, debug_message: \"\" }"},
      {42, "odd", "XmpError { error_type: Unknown, debug_message: \"odd\" }"},
  };
  for (const auto& c : kCases) {
    BridgeErrorRecord record{1, c.id, c.message ? strdup(c.message) : nullptr};
    auto error = XmpError::from_record(record);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->fmt_debug(), c.debug);
    EXPECT_EQ(record.message, nullptr);
  }
  BridgeErrorRecord clean{};
  EXPECT_FALSE(XmpError::from_record(clean).has_value());
  auto meta = XmpMetadata::create();
  ASSERT_TRUE(meta.has_value());
  auto nul = meta->write_property("ns", std::string("a\0b", 3), PropertyValue::from_text("v"));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().error_type, XmpErrorCode::NulInString);
  EXPECT_EQ(nul.error().debug_message,
            "Unable to convert to C string because a NUL byte was found");
}

}  // namespace
}  // namespace c2pa::embedded_xmp
