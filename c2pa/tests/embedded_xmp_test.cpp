/*
 * Covers recording a manifest address in a file's XMP and finding it again. The scan tests feed
 * hand-written packets to xmp_property_value and whole files to read_xmp_provenance. The write
 * tests put small fixtures, or files made by command line tools, into a temporary folder, call
 * add_manifest_uri_to_file or add_manifest_uri_into_copy on them, then read the result back
 * through the same scan and readers or through exiftool. Tests that lean on an outside program
 * skip themselves when it is missing.
 */
#include "c2pa/embedded_xmp.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "asset_fixtures.hpp"
#include "c2pa/log.hpp"
#include "image/image.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"

namespace c2pa::embedded_xmp {
namespace {

using test::Bytes;

// No xmlns for dcterms is declared here, yet the scan has to find dcterms:provenance in these
// packets. It therefore matches the prefixed name as written and does not resolve namespaces,
// which is also why the row with the prefix dct expects nothing.
std::string packet_body(std::string_view body) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
         std::string(body) + "</rdf:RDF></x:xmpmeta>";
}

TEST(ProvenanceScan, Cases) {
  struct Case {
    const char* name;
    std::string packet;
    // nullopt means that no value was found, which differs from an empty value: a start tag
    // followed at once by its end tag gives "", while the self-closing element gives nullopt.
    std::optional<std::string> value;
  };
  // In the first row &amp; gives &, &#x41; is hexadecimal 65 and gives A, &#66; gives B and &quot;
  // gives a quotation mark, so the value is a&bAB". In the second row the carriage return, the
  // line feed and the tab each become one blank, three in all, while &#xA; stays a line feed
  // because it was written as a reference. A candidate that cannot be used, such as an attribute
  // with &nbsp; or a byte that is not UTF-8, does not end the search: the element after it still
  // supplies the value.
  const Case kCases[] = {
      {"attribute resolves its references, as element text does",
       packet_body("<rdf:Description dcterms:provenance=\"a&amp;b&#x41;&#66;&quot;\"/>"),
       "a&bAB\""},
      {"attribute line ends and tabs read as blanks, a referenced line end stays",
       packet_body("<rdf:Description dcterms:provenance=\"a\r\n\tb&#xA;\"/>"), "a   b\n"},
      {"attribute with an unknown entity scans on",
       packet_body("<rdf:Description dcterms:provenance=\"a&nbsp;\"/>"
                   "<dcterms:provenance>ok</dcterms:provenance>"),
       "ok"},
      {"element text resolves it",
       packet_body("<dcterms:provenance>a&amp;b&#x41;&#66;</dcterms:provenance>"), "a&bAB"},
      {"element text is trimmed",
       packet_body("<dcterms:provenance>\n\t  self#jumbf=x \r\n</dcterms:provenance>"),
       "self#jumbf=x"},
      {"start followed by end is the empty text",
       packet_body("<dcterms:provenance></dcterms:provenance>"), ""},
      {"white space alone is the empty text",
       packet_body("<dcterms:provenance>  \n </dcterms:provenance>"), ""},
      {"self-closing element followed by another tag",
       packet_body("<dcterms:provenance/><rdf:Description/>"), std::nullopt},
      {"array content is passed over and a later simple value found",
       packet_body(
           "<dcterms:provenance><rdf:Seq><rdf:li>no</rdf:li></rdf:Seq></dcterms:provenance>"
           "<rdf:Description><dcterms:provenance>yes</dcterms:provenance></rdf:Description>"),
       "yes"},
      {"another prefix is another name",
       packet_body(
           "<rdf:Description xmlns:dct=\"http://purl.org/dc/terms/\" dct:provenance=\"x\"/>"),
       std::nullopt},
      {"first match in document order wins",
       packet_body("<dcterms:provenance>first</dcterms:provenance>"
                   "<rdf:Description dcterms:provenance=\"second\"/>"),
       "first"},
      {"malformed attribute passed over",
       packet_body("<rdf:Description broken dcterms:provenance='single quoted'/>"),
       "single quoted"},
      {"attribute not UTF-8 scans on",
       packet_body("<rdf:Description "
                   "dcterms:provenance=\"\xFF\"/><dcterms:provenance>ok</dcterms:provenance>"),
       "ok"},
      {"unknown entity gives nothing",
       packet_body("<dcterms:provenance>&nbsp;</dcterms:provenance>"), std::nullopt},
      {"missing end tag gives nothing", packet_body("<dcterms:provenance>open"), std::nullopt},
      {"nested element of the same name is counted",
       "<dcterms:provenance>t<dcterms:provenance>u</dcterms:provenance></dcterms:provenance>", "t"},
      {"element name of rdf:Description not compared",
       packet_body("<rdf:Description about=\"\">x</rdf:Description>"), std::nullopt},
      {"comments and declarations passed over",
       "<?xpacket begin=''?><!-- <dcterms:provenance>no</dcterms:provenance> --><!DOCTYPE x>" +
           packet_body("<dcterms:provenance>yes</dcterms:provenance>"),
       "yes"},
      {"unparsable part passed over",
       "<<>" + packet_body("<dcterms:provenance>yes</dcterms:provenance>"), "yes"},
      {"unterminated tag at the end", "<dcterms:provenance", std::nullopt},
      {"empty packet", "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xmp_property_value(c.packet, "dcterms:provenance"), c.value);
  }
}

// The type name picks the reader, not the content. The same JPEG bytes give all three values as
// "jpg" or "image/jpeg", and an empty result, not a failure, as "image/tiff" or "gif".
TEST(ProvenanceScan, ReadThroughTheAssetReaders) {
  // The two identifiers are written as attributes and the address as an element, so one packet
  // exercises both forms of a simple property.
  std::string xmp = packet_body(
      "<rdf:Description xmpMM:DocumentID=\"doc\" xmpMM:InstanceID=\"inst\">"
      "<dcterms:provenance>https://example.invalid/m</dcterms:provenance></rdf:Description>");
  const Bytes with_xmp = test::jpeg_with_xmp(xmp);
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
    // Each row gets a stream of its own, so the position where one read stops cannot affect the
    // next.
    MemoryStream stream(c.file);
    EXPECT_EQ(read_xmp_provenance(stream, c.type), c.expected);
  }
}

// Collects what the XMP code logs while the object lives, by hanging an extra sink on its logger.
// The destructor removes whichever sink is last, so captures must end in the reverse order of
// their creation and nothing else may add a sink in between.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    logger_->sinks().push_back(sink_);
    // At trace level the logger itself filters nothing out, whatever level was set before.
    logger_->set_level(spdlog::level::trace);
  }
  ~LogCapture() { logger_->sinks().pop_back(); }
  std::string text() const { return out_.str(); }

 private:
  // Must stay declared before sink_: the sink keeps a reference to this stream, and members are
  // built in the order of declaration and destroyed in reverse.
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> logger_ = log::get("c2pa::embedded_xmp");
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// The order of the steps matters. The fixtures are written first, the loop over kCases then
// records the address in them, and the later loops read those same files back from the folder.
TEST(ProvenanceWrite, ThroughTheXmpEngine) {
  pryv_test::TempDir dir;
  // A packet with room to grow, in a file of no format the engine knows: the packet scanner
  // updates it in place.
  std::string packet = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>" +
                       packet_body("<rdf:Description rdf:about=\"\"/>") + std::string(2048, ' ') +
                       "<?xpacket end=\"w\"?>";
  test::write_file(dir / "asset.bin",
                   pryv_test::cat({test::text_bytes("head "), test::text_bytes(packet),
                                   test::text_bytes(" tail")}));
  test::write_file(dir / "a.jpg", test::tiny_jpeg());
  test::write_file(dir / "a.tif", test::tiny_tiff());
  test::write_file(dir / "a.png", test::tiny_png());
  test::write_file(dir / "a.mp4", test::tiny_movie());
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::optional<Error::Kind> error;
    // Looked for as a part of the captured text. An empty string is found at position 0 of any
    // text, so the rows with "" make no demand on the log.
    std::string log;
  };
  // Only the missing file maps to NotFound. The folder and the path with the byte FF both come
  // back as XmpWriteError, and the log alone tells them apart, which is why these rows check its
  // text.
  const Case kCases[] = {
      {"recorded in the packet", dir / "asset.bin", std::nullopt, ""},
      {"recorded by the format's own handler", dir / "a.png", std::nullopt, ""},
      {"recorded in a movie's own XMP box", dir / "a.mp4", std::nullopt, ""},
      {"recorded in a photo's own XMP segment", dir / "a.jpg", std::nullopt, ""},
      {"recorded in a TIFF's own XMP tag", dir / "a.tif", std::nullopt, ""},
      {"a missing file", dir / "missing.bin", Error::Kind::NotFound,
       "[error] Unable to add manifest URI to file: XmpError { error_type: NoFile, debug_message: "
       "\"XMPFiles: file does not exist\" }"},
      {"a folder", dir.path(), Error::Kind::XmpWriteError, "error_type: FilePathNotAFile"},
      {"a path that is not UTF-8", dir / "bad\xFFname.bin", Error::Kind::XmpWriteError,
       "XmpError { error_type: BadParam, debug_message: \"Could not convert path to C string\" }"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so a message logged for an earlier row cannot satisfy a later one.
    LogCapture log;
    auto r = add_manifest_uri_to_file(c.path, "https://example.invalid/m&1");
    if (c.error) {
      // An assertion, not an expectation, because error() on the next line may be called only when
      // there is no value.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), *c.error);
    } else {
      // The streamed part runs only when the expectation fails, so error() is not reached on a
      // result that holds a value.
      EXPECT_TRUE(r.has_value()) << r.error().fmt();
    }
    EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
  }
  // The texts before and after the packet are 5 bytes each, hence the 10. An unchanged size shows
  // that the address took its room from the 2048 blanks of padding and that nothing after the
  // packet moved.
  EXPECT_EQ(test::read_file(dir / "asset.bin").size(), packet.size() + 10);
  for (const char* name : {"asset.bin", "a.jpg", "a.tif", "a.png", "a.mp4"}) {
    SCOPED_TRACE(name);
    // The packet alone: the bytes of a picture around it are no XML.
    const Bytes bytes = test::read_file(dir / name);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t begin = text.find("<?xpacket begin");
    const std::size_t end = text.find("<?xpacket end", begin);
    // Covers both searches: if the begin marker is missing, begin is npos, and a search that
    // starts there gives npos as well.
    ASSERT_NE(end, std::string::npos);
    const auto value = xmp_property_value(text.substr(begin, end - begin), "dcterms:provenance");
    ASSERT_TRUE(value.has_value());
    // The scan resolves references once. An ampersand escaped once in the packet comes back as m&1
    // and one escaped twice as m&amp;1, and both spellings are accepted here.
    EXPECT_TRUE(*value == "https://example.invalid/m&1" ||
                *value == "https://example.invalid/m&amp;1")
        << *value;
  }
  EXPECT_GT(test::read_file(dir / "a.mp4").size(), test::tiny_movie().size());
  // What was written is what the describe road reads back through each format's reader.
  for (const char* type : {"jpg", "tif", "png", "mp4"}) {
    SCOPED_TRACE(type);
    // The type doubles as the file's extension, so each entry in the list must be both a type name
    // the reader accepts and the ending of a file written above.
    MemoryStream stream(test::read_file(dir / ("a." + std::string(type))));
    const auto provenance = read_xmp_provenance(stream, type).provenance;
    ASSERT_TRUE(provenance.has_value());
    // Stops after the ampersand, so that either spelling accepted above passes: both m&1 and
    // m&amp;1 begin this way.
    EXPECT_TRUE(provenance->starts_with("https://example.invalid/m&")) << *provenance;
  }
  // The photos keep their pictures.
  const auto pixels = [](const Result<image::Image>& decoded) {
    // A picture that cannot be decoded becomes an empty buffer. Two failed decodes would therefore
    // compare as equal, which the checks for empty buffers below rule out for the originals.
    return decoded ? decoded->pixels : Bytes();
  };
  const Bytes tiff_pixels = pixels(image::decode(image::ImageFormat::Tiff, test::tiny_tiff()));
  const Bytes jpeg_pixels = pixels(image::decode(image::ImageFormat::Jpeg, test::tiny_jpeg()));
  ASSERT_FALSE(tiff_pixels.empty());
  ASSERT_FALSE(jpeg_pixels.empty());
  // Decoded pixels are compared, not file bytes, since the file has to change where the packet is
  // stored.
  EXPECT_EQ(pixels(image::decode(image::ImageFormat::Tiff, test::read_file(dir / "a.tif"))),
            tiff_pixels);
  EXPECT_EQ(pixels(image::decode(image::ImageFormat::Jpeg, test::read_file(dir / "a.jpg"))),
            jpeg_pixels);
}

// An independent reader finds the address in the photo's own XMP, written where it looks for it.
TEST(ProvenanceWrite, ReadBackByExiftool) {
  if (std::system("exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool missing";
  pryv_test::TempDir dir;
  struct Case {
    const char* name;
    Bytes file;
  };
  // The last row starts out with a packet of its own. Its xmp:Label is checked after the loop, to
  // show that the address is merged into an existing packet and does not replace it.
  const Case kCases[] = {
      {"photo.jpg", test::tiny_jpeg()},
      {"photo.tif", test::tiny_tiff()},
      {"photo.png", test::tiny_png()},
      {"movie.mp4", test::tiny_movie()},
      {"edited.jpg",
       test::jpeg_with_xmp(
           packet_body("<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                       "xmp:Label=\"kept\"/>"))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / c.name;
    test::write_file(path, c.file);
    ASSERT_TRUE(add_manifest_uri_to_file(path, "https://example.invalid/m&1").has_value());
    // With -s3 exiftool prints the bare value and a line end. It resolves the XML escapes itself,
    // so this check is stricter than the one above: an ampersand escaped twice would show as &amp;
    // and fail.
    EXPECT_EQ(pryv_test::command_output("exiftool -q -s3 -XMP-dcterms:Provenance " +
                                        pryv_test::shell_quoted(path.string())),
              "https://example.invalid/m&1\n");
  }
  EXPECT_EQ(pryv_test::command_output("exiftool -q -s3 -XMP-xmp:Label " +
                                      pryv_test::shell_quoted((dir / "edited.jpg").string())),
            "kept\n");
}

// What exiftool reads of the file, less what a write of the packet alone may change: the address,
// and the length of the file that a movie container records.
std::string native_fields(const std::filesystem::path& path) {
  const auto fields =
      pryv_test::exiftool_fields(path.string(), {" Provenance ", "[ASF]           FileLength "});
  // Both parts are joined, so one comparison covers the native fields and the other properties of
  // the packet, which must stay as they were too.
  return fields.native + fields.packet;
}

// The address goes into the packet and nowhere else: Exif, IPTC, image resources and a movie's
// user data keep what the camera or editor wrote, even where the packet disagrees with them.
TEST(ProvenanceWrite, LeavesNativeMetadataAsItWas) {
  // Runs the command with its output discarded and takes exit status 0 as proof that the program
  // is there.
  const auto have = [](const char* command) {
    return std::system((std::string(command) + " > /dev/null 2>&1").c_str()) == 0;
  };
  if (!have("exiftool -ver") || !have("ffmpeg -version") || !have("convert -version") ||
      !have("gs --version")) {
    GTEST_SKIP() << "exiftool, ffmpeg, ImageMagick or Ghostscript missing";
  }
  pryv_test::TempDir dir;
  // Native values and a packet that says otherwise, as exiftool writes both.
  const std::string kPhotoTags =
      "-Exif:UserComment='   ' -Exif:DateTimeOriginal='2024:05:01 10:20:30' "
      "-Exif:Artist='Ana Camera' -IPTC:By-line='Ana Camera' -IPTC:City='Lisbon' "
      "-XMP-dc:Creator='Someone Else' -XMP-photoshop:City='Porto' "
      "-XMP-exif:DateTimeOriginal='2023:01:02 03:04:05'";
  struct Case {
    const char* name;
    std::string make;  // makes the file named {}
    std::string tags;  // exiftool's arguments that add metadata; "" where it writes none
  };
  // The values disagree on purpose: in the photos the native city is Lisbon and the packet says
  // Porto, and the artist is Ana Camera against Someone Else. A writer that brought the two into
  // line would change one of them and fail the comparison. For raw.dng the prefix tiff: makes
  // ImageMagick write a TIFF under that name, and exiftool then adds the DNGVersion tag.
  const Case kCases[] = {
      {"camera.jpg", "convert -size 16x16 xc:red {}", kPhotoTags},
      {"raw.dng", "convert -size 16x16 xc:blue tiff:{}",
       "-Exif:DateTimeOriginal='2024:05:01 10:20:30' -Exif:OffsetTimeOriginal='+02:00' "
       "-IFD0:DNGVersion=1.4.0.0 -XMP-exif:DateTimeOriginal='2023:01:02 03:04:05'"},
      {"scan.tif", "convert -size 16x16 xc:blue {}", kPhotoTags},
      {"layers.psd", "convert -size 8x8 xc:green {}", kPhotoTags},
      {"drawing.eps",
       "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=eps2write -sOutputFile={} "
       "-c 'newpath 10 10 moveto 50 50 lineto stroke showpage'",
       "-PostScript:Title='Harbour at dawn' -XMP-xmp:Label=drawn"},
      {"clip.mov",
       "ffmpeg -v error -f lavfi -i color=c=red:s=16x16:d=0.2 -pix_fmt yuv420p "
       "-metadata title=Harbour -metadata artist=Ana -y {}",
       "-XMP-dc:Title='Another title' -XMP-dc:Creator='Someone Else'"},
      {"clip.avi",
       "ffmpeg -v error -f lavfi -i color=c=red:s=16x16:d=0.2 -c:v mjpeg "
       "-metadata title=Harbour -metadata artist=Ana -y {}",
       ""},
      {"clip.wmv",
       "ffmpeg -v error -f lavfi -i color=c=red:s=16x16:d=0.2 -c:v wmv2 "
       "-metadata title=Harbour -metadata artist=Ana -y {}",
       ""},
      {"clip.mp4",
       "ffmpeg -v error -f lavfi -i color=c=red:s=16x16:d=0.2 -pix_fmt yuv420p "
       "-metadata title=Harbour -metadata artist=Ana -y {}",
       "-XMP-dc:Title='Another title' -XMP-dc:Creator='Someone Else'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / c.name;
    const std::string quoted = pryv_test::shell_quoted(path.string());
    std::string make = c.make;
    // The quoted path takes the place of the two characters {}. Each command must hold them
    // exactly once: only the first pair is replaced, and without one find gives npos and replace
    // throws.
    make.replace(make.find("{}"), 2, quoted);
    ASSERT_EQ(std::system(make.c_str()), 0);
    if (!c.tags.empty()) {
      ASSERT_EQ(std::system(("exiftool -q -overwrite_original " + c.tags + " " + quoted).c_str()),
                0);
    }
    // Taken after exiftool has added its tags, so the only write between the two listings is the
    // one under test.
    const std::string before = native_fields(path);
    if (!c.tags.empty()) {
      // Makes sure that the listing does include the packet. Otherwise the comparison below could
      // pass without looking at any XMP.
      ASSERT_NE(before.find("[XMP-"), std::string::npos) << before;
    }

    ASSERT_TRUE(add_manifest_uri_to_file(path, "https://example.invalid/m&1").has_value());

    EXPECT_EQ(native_fields(path), before);
    EXPECT_EQ(pryv_test::command_output("exiftool -q -s3 -XMP-dcterms:Provenance " + quoted),
              "https://example.invalid/m&1\n");
  }
}

// The XMP writer can make a movie's working copy itself as it writes; the copy must be byte for
// byte what copying the movie and then writing into the copy gives, and the movie must stay as it
// was, whether the packet fits where it was or the boxes move.
TEST(ProvenanceWrite, IntoACopyIsTheCopyWrittenAfterwards) {
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0 ||
      std::system("exiftool -ver > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffmpeg or exiftool missing";
  }
  pryv_test::TempDir dir;
  const std::string kClip =
      "ffmpeg -v error -f lavfi -i color=c=red:s=16x16:d=0.2 -pix_fmt yuv420p ";
  struct Case {
    const char* name;
    std::string make;  // makes the file named {}
    const char* tags;  // exiftool's arguments, or none
  };
  // The place of the moov box decides what must move. ffmpeg puts it after the media data by
  // default; +faststart puts it in front, where a moov that grows pushes the media data along. The
  // last two rows get XMP from exiftool first, so the writer meets a packet that is already there.
  const Case kCases[] = {
      {"moov-last.mp4", kClip + "-y {}", nullptr},
      {"moov-first.mp4", kClip + "-movflags +faststart -y {}", nullptr},
      {"with-xmp.mp4", kClip + "-movflags +faststart -y {}", "-XMP-dc:Title='A title'"},
      {"quicktime.mov", kClip + "-y {}", "-XMP-dc:Creator='Someone'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto source = dir / c.name;
    const std::string quoted = pryv_test::shell_quoted(source.string());
    std::string make = c.make;
    make.replace(make.find("{}"), 2, quoted);
    ASSERT_EQ(std::system(make.c_str()), 0);
    if (c.tags != nullptr) {
      ASSERT_EQ(
          std::system(
              ("exiftool -q -overwrite_original " + std::string(c.tags) + " " + quoted).c_str()),
          0);
    }
    // Read after exiftool's edit, so it holds exactly the bytes that both ways of writing start
    // from.
    const auto original = test::read_file(source);
    // Runs again for each row without harm, since create_directories accepts a folder that exists.
    std::filesystem::create_directories(dir / "old");
    std::filesystem::create_directories(dir / "new");
    const auto copied = dir / "old" / c.name;
    const auto written = dir / "new" / c.name;
    std::filesystem::copy_file(source, copied);
    ASSERT_TRUE(add_manifest_uri_to_file(copied, "self#jumbf=/c2pa/urn:uuid:1").has_value());
    {
      // As an embed holds its asset: the writer only reads the source, so it needs no lock of
      // its own on it.
      const int held = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
      // A flock belongs to the open file description, so a second open of the source that asked
      // for a lock would conflict with this one, even within the same process. LOCK_NB makes a
      // conflict fail at once instead of waiting. If open failed, held is -1 and flock fails as
      // well, so this check covers both calls.
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
      EXPECT_TRUE(add_manifest_uri_into_copy(source, written, "self#jumbf=/c2pa/urn:uuid:1"));
      ::close(held);
    }
    EXPECT_EQ(test::read_file(source), original);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole movies.
    EXPECT_TRUE(test::read_file(written) == test::read_file(copied));
  }
  // Nothing but the copies: the writer's temporary files took their names.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "new"),
                          std::filesystem::directory_iterator()),
            std::ssize(kCases));
  // A file the writer cannot take leaves nothing behind.
  test::write_file(dir / "notes.mp4", test::text_bytes("not a movie"));
  // The name ends in .mp4 but the content is plain text, so the extension alone must not be enough
  // for the writer to accept a file.
  EXPECT_FALSE(add_manifest_uri_into_copy(dir / "notes.mp4", dir / "new" / "notes.mp4", "x"));
  EXPECT_FALSE(std::filesystem::exists(dir / "new" / "notes.mp4"));
}

}  // namespace
}  // namespace c2pa::embedded_xmp
