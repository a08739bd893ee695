// Phone photos (HEIF, AVIF), camera files (TIFF, DNG with a maker note) and pictures and movies of
// a few megabytes (PNG, LZW TIFF, MP4) signed by the running binary against the fake services,
// described, damaged and described again; files at the edges of what their formats hold: movies
// of gigabytes that are mostly holes, near the 4 GiB their 32-bit offsets reach, and a JPEG with
// a trailer that names its data by offsets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "asset_fixtures.hpp"
#include "c2pa/asset_handler.hpp"
#include "fakes/remote_services.hpp"
#include "support/camera_files.hpp"
#include "support/command.hpp"
#include "support/http_client.hpp"
#include "support/jpeg_trailer.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using pryv_test::Bytes;

const std::string kToken = pryv_test::bearer_token(R"({"as":"kvt-na1","sub":"u-7f1"})");
const std::string kDefinition =
    R"({"claim_generator":"Quelt Tessivane 26.1","ingredients":[],)"
    R"("assertions":[{"label":"c2pa.actions","data":{"actions":[{"action":"c2pa.edited"}]}}]})";

std::string run(const std::string& command) { return pryv_test::command_output(command); }

std::size_t count_lines(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

std::string quoted(const std::filesystem::path& path) {
  return pryv_test::shell_quoted(path.string());
}

// The pixels a tool decodes, as raw frames; empty when it cannot decode the file.
std::string decoded(const std::string& tool, const std::filesystem::path& file) {
  const auto out = file.parent_path() / "decoded.y4m";
  std::filesystem::remove(out);
  run(tool + " " + quoted(file) + " " + quoted(out) + " >/dev/null 2>&1");
  const Bytes frames = c2pa::test::read_file(out);
  return std::string(frames.begin(), frames.end());
}

// What exiftool makes of the camera's maker note.
std::string maker_note(const std::filesystem::path& file) {
  return run("exiftool -a -G1 -s -Canon:all " + quoted(file));
}

// Every page and sub-directory as tiffinfo reads them: sizes, the maker note's bytes and every
// strip's samples.
std::string tiff_pages(const std::filesystem::path& file) {
  return run("tiffinfo -D -d " + quoted(file) +
             " 2>&1 | grep -E '^(=== TIFF directory|  Image Width|  MakerNote:|Strip [0-9]+:|"
             "( [0-9a-f]{2})+$)'");
}

struct Photo {
  const char* name;
  // Writes the picture; answers where a byte of its image data lies: an offset, or when
  // negative a distance from the file's end.
  std::function<std::ptrdiff_t(const std::filesystem::path&)> make;
  // What must read the same before and after signing.
  std::function<std::string(const std::filesystem::path&)> same;
};

// `encode` makes the command that encodes its first argument into its second.
std::ptrdiff_t encoded(std::string (*encode)(const std::string&, const std::string&),
                       const std::filesystem::path& file) {
  const auto png = file.parent_path() / "source.png";
  run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48 -frames:v 1 " + quoted(png));
  run(encode(quoted(png), quoted(file)) + " >/dev/null 2>&1");
  // The coded picture ends the file, in its media data box; signing puts its box before it.
  return -10;
}

std::ptrdiff_t camera(pryv_test::CameraFile kind, const std::filesystem::path& file) {
  const auto picture = pryv_test::camera_picture(kind, true);
  c2pa::test::write_file(file, picture.file);
  return static_cast<std::ptrdiff_t>(picture.strip_at + picture.strip_length / 2);
}

// Makes the file with `command` ({} stands for its name) and answers its middle, which is image
// data in the pictures and movies below.
std::ptrdiff_t made(const std::string& command, const std::filesystem::path& file) {
  std::string line = command;
  line.replace(line.find("{}"), 2, quoted(file));
  run(line + " >/dev/null 2>&1");
  return static_cast<std::ptrdiff_t>(std::filesystem::file_size(file) / 2);
}

std::string pixels(const std::filesystem::path& file) {
  return run("convert " + quoted(file) + " rgb:- | sha256sum");
}

std::string frames(const std::filesystem::path& file) {
  return run("ffmpeg -v error -i " + quoted(file) + " -map 0:v -f framemd5 -");
}

// Files of a few megabytes whose hashing takes many chunks, each on the threads that the service
// keeps for a pass, written as the tools write them: a PNG in many small data chunks, a TIFF in
// many strips, movies with their movie box first and last.
const std::string kNoise = "convert -seed 3 -size 1100x1000 xc: +noise Random -depth 8 ";
const std::string kMovie =
    "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 2 -c:v mpeg4 -q:v 1 ";

const Photo kPhotos[] = {
    {"noise.png", [](const auto& f) { return made(kNoise + "{}", f); }, pixels},
    {"noise-lzw.tif", [](const auto& f) { return made(kNoise + "-compress lzw {}", f); }, pixels},
    {"movie-last.mp4", [](const auto& f) { return made(kMovie + "{}", f); }, frames},
    {"movie-first.mp4", [](const auto& f) { return made(kMovie + "-movflags +faststart {}", f); },
     frames},
    {"photo.heic",
     [](const auto& f) {
       return encoded([](const std::string& in,
                         const std::string& out) { return "heif-enc -q 80 " + in + " -o " + out; },
                      f);
     },
     [](const auto& f) { return decoded("heif-convert", f); }},
    {"photo.avif",
     [](const auto& f) {
       return encoded([](const std::string& in,
                         const std::string& out) { return "avifenc " + in + " " + out; },
                      f);
     },
     [](const auto& f) { return decoded("avifdec", f); }},
    {"camera.tif", [](const auto& f) { return camera(pryv_test::CameraFile::Tiff, f); },
     [](const auto& f) { return maker_note(f) + tiff_pages(f); }},
    {"camera.dng", [](const auto& f) { return camera(pryv_test::CameraFile::Dng, f); },
     [](const auto& f) { return maker_note(f) + tiff_pages(f); }},
};

class EmbedPhotos : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.write_settings(config_ / "services.json", "e2e-client-7f1");
    service_ = std::make_unique<pryv_test::ServiceProcess>(pryv_test::ServiceProcess::Options{
        .env = {{"PRYV_SERVICES", (config_ / "services.json").string()}}});
  }

  pryv_test::HttpResponse embed(const std::filesystem::path& asset,
                                const std::string& dest = "file") {
    return pryv_test::send(service_->port(),
                           pryv_test::embed_request(asset, kToken, kDefinition, dest));
  }

  nlohmann::json describe(const std::filesystem::path& asset) {
    auto r = pryv_test::get(service_->port(),
                            pryv_test::describe_target(asset, asset.parent_path() / "out"));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? nlohmann::json::parse(r.body) : nlohmann::json::object();
  }

  pryv_test::FakeRemoteServices fake_;
  pryv_test::TempDir config_;
  std::unique_ptr<pryv_test::ServiceProcess> service_;
};

TEST_F(EmbedPhotos, SignedPhotosValidateAndDamageIsSeen) {
  for (const auto& photo : kPhotos) {
    SCOPED_TRACE(photo.name);
    pryv_test::TempDir dir;
    const auto asset = dir / photo.name;
    const std::ptrdiff_t image_byte = photo.make(asset);
    const std::string before = photo.same(asset);
    ASSERT_FALSE(before.empty());

    // Signed twice: the second signature replaces the first one's store.
    std::string first_manifest;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first signature" : "second signature");
      auto r = embed(asset);
      ASSERT_EQ(r.status, 200) << r.body;
      ASSERT_TRUE(c2pa::load_pryv_store_from_file(asset).has_value());
      EXPECT_EQ(photo.same(asset), before);

      const auto signed_body = describe(asset);
      ASSERT_TRUE(signed_body.contains("active_manifest")) << signed_body;
      EXPECT_NE(signed_body.at("active_manifest"), first_manifest);
      EXPECT_FALSE(signed_body.contains("validation_status")) << signed_body;
      // The file hash rides along the binding's check; it is the whole signed file's.
      EXPECT_EQ(signed_body.value("hash", ""),
                run("b3sum --no-names " + quoted(asset) + " | tr -d '\\n'"));
      first_manifest = signed_body.at("active_manifest");
    }

    // One byte of the picture changed after signing: the binding no longer holds.
    Bytes damaged = c2pa::test::read_file(asset);
    const auto at = image_byte + (image_byte < 0 ? static_cast<std::ptrdiff_t>(damaged.size()) : 0);
    ASSERT_LT(static_cast<std::size_t>(at), damaged.size());
    damaged[static_cast<std::size_t>(at)] ^= 0x01;
    c2pa::test::write_file(asset, damaged);
    const auto damaged_body = describe(asset);
    std::vector<std::string> codes;
    for (const auto& status : damaged_body.value("validation_status", nlohmann::json::array())) {
      codes.push_back(status.at("code"));
    }
    EXPECT_TRUE(std::ranges::any_of(codes, [](const std::string& code) {
      return code == "assertion.dataHash.mismatch" || code == "assertion.bmffHash.mismatch";
    })) << damaged_body;
  }
}

// A phone photo keeps its XMP as an item of its own, where no address of a published store is
// written: the cloud placements, which leave the store's address there alone, are refused before
// anything is written, whether the photo has XMP or not.
TEST_F(EmbedPhotos, CloudPlacementsOfPhoneImagesAreRefusedAndTheFileIsKept) {
  for (const auto& photo : kPhotos) {
    const std::string_view name = photo.name;
    if (!name.ends_with(".heic") && !name.ends_with(".avif")) continue;
    for (const bool with_xmp : {false, true}) {
      pryv_test::TempDir dir;
      const auto asset = dir / photo.name;
      photo.make(asset);
      if (with_xmp) {
        run("exiftool -q -overwrite_original -XMP-dc:Title=Harbour " + quoted(asset));
        ASSERT_EQ(run("exiftool -s3 -XMP-dc:Title " + quoted(asset)), "Harbour\n");
      }
      const Bytes original = c2pa::test::read_file(asset);
      // The describe output's folder is made first: the folder must read the same after each
      // refusal.
      std::filesystem::create_directory(dir / "out");
      const auto files = pryv_test::files_in(dir.path());
      for (const std::string dest : {"cloud", "both"}) {
        SCOPED_TRACE(std::string(photo.name) + (with_xmp ? " with XMP" : "") + ", dest " + dest);
        const std::size_t signed_before = fake_.count(pryv_test::FakeCall::Sign);
        const std::size_t uploads = fake_.count(pryv_test::FakeCall::Upload);
        auto r = embed(asset, dest);
        EXPECT_EQ(r.status, 403) << r.body;
        EXPECT_EQ(r.body, R"({"error":"type is unsupported","context":"embedding manifest"})");
        EXPECT_EQ(c2pa::test::read_file(asset), original);
        EXPECT_EQ(pryv_test::files_in(dir.path()), files);
        // Refused before the claim is signed, let alone published.
        EXPECT_EQ(fake_.count(pryv_test::FakeCall::Sign), signed_before);
        EXPECT_EQ(fake_.count(pryv_test::FakeCall::Upload), uploads);
        EXPECT_FALSE(describe(asset).contains("active_manifest"));
      }
    }
  }
}

std::uint32_t be32(const Bytes& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// An ffmpeg movie whose media data lies behind a free box that the file system keeps as a hole,
// so large that its last chunk starts at `last_chunk` (its chunk offsets moved past the box).
void sparse_movie(const std::filesystem::path& file, std::uint64_t last_chunk) {
  const auto made = file.parent_path() / "made.mp4";
  run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 0.4 -c:v mpeg4 " +
      quoted(made));
  const Bytes movie = c2pa::test::read_file(made);
  std::filesystem::remove(made);
  // ffmpeg writes ftyp, free, mdat and then moov.
  std::vector<std::pair<std::string, std::size_t>> boxes;
  for (std::size_t at = 0; at + 8 <= movie.size(); at += be32(movie, at)) {
    boxes.emplace_back(std::string(movie.begin() + at + 4, movie.begin() + at + 8), at);
  }
  ASSERT_EQ(boxes.size(), 4u);
  ASSERT_EQ(boxes[1].first, "free");
  ASSERT_EQ(boxes[3].first, "moov");
  const std::size_t free_at = boxes[1].second;
  const std::size_t mdat_at = boxes[2].second;
  Bytes moov(movie.begin() + boxes[3].second, movie.end());
  std::vector<std::size_t> entries;
  const std::string_view stco = "stco";
  for (auto it = moov.begin();
       (it = std::search(it, moov.end(), stco.begin(), stco.end())) != moov.end(); ++it) {
    const std::size_t table = static_cast<std::size_t>(it - moov.begin()) + 8;
    for (std::uint32_t i = 0; i < be32(moov, table); ++i) entries.push_back(table + 4 + 4 * i);
  }
  ASSERT_FALSE(entries.empty());
  std::uint32_t last = 0;
  for (std::size_t entry : entries) last = std::max(last, be32(moov, entry));
  const std::uint64_t shift = last_chunk - last;
  for (std::size_t entry : entries) {
    const auto moved = static_cast<std::uint32_t>(be32(moov, entry) + shift);
    for (int i = 0; i < 4; ++i) moov[entry + i] = static_cast<std::uint8_t>(moved >> (24 - 8 * i));
  }
  const std::uint64_t free_size = (mdat_at - free_at) + shift;
  ASSERT_LE(free_size, 0xFFFFFFFFu);
  Bytes head(movie.begin(), movie.begin() + free_at);
  for (int i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>(free_size >> (24 - 8 * i)));
  head.insert(head.end(), {'f', 'r', 'e', 'e'});
  c2pa::test::write_file(file, head);
  std::filesystem::resize_file(file, free_at + free_size);
  std::ofstream tail(file, std::ios::binary | std::ios::app);
  tail.write(reinterpret_cast<const char*>(movie.data() + mdat_at),
             static_cast<std::streamsize>(boxes[3].second - mdat_at));
  tail.write(reinterpret_cast<const char*>(moov.data()), static_cast<std::streamsize>(moov.size()));
}

// A movie of half a gigabyte that is almost all hole is signed into a working copy that keeps the
// hole, and validates.
TEST_F(EmbedPhotos, AMovieThatIsMostlyHoleIsSignedAndStaysSparse) {
  pryv_test::TempDir dir;
  const auto asset = dir / "sparse.mp4";
  sparse_movie(asset, std::uint64_t{512} << 20);
  const std::uintmax_t size = std::filesystem::file_size(asset);
  if (pryv_test::allocated_bytes(asset) > (std::uintmax_t{16} << 20)) {
    GTEST_SKIP() << "the file system keeps no holes";
  }
  const std::string before = frames(asset);
  ASSERT_FALSE(before.empty());
  auto r = embed(asset);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_GT(std::filesystem::file_size(asset), size);
  EXPECT_LT(pryv_test::allocated_bytes(asset), std::uintmax_t{16} << 20);
  EXPECT_EQ(frames(asset), before);
  const auto described = describe(asset);
  EXPECT_TRUE(described.contains("active_manifest")) << described;
  EXPECT_FALSE(described.contains("validation_status")) << described;
}

// A movie whose last chunk starts just short of 4 GiB cannot take a store before its media data
// without a 32-bit chunk offset passing 4 GiB. It is refused, saying so, before anything of it is
// copied, and is left as it was.
TEST_F(EmbedPhotos, AMovieWhoseOffsetsCannotPassTheStoreIsRefusedBeforeAnyCopy) {
  pryv_test::TempDir dir;
  const auto asset = dir / "near-4-gib.mp4";
  // Any store is longer than the 512 bytes left.
  sparse_movie(asset, 0xFFFFFFFFu - 512);
  if (pryv_test::allocated_bytes(asset) > (std::uintmax_t{16} << 20)) {
    GTEST_SKIP() << "the file system keeps no holes";
  }
  struct stat made = {};
  ASSERT_EQ(::stat(asset.c_str(), &made), 0);
  const auto files = pryv_test::files_in(dir.path());
  for (const std::string dest : {"file", "both"}) {
    SCOPED_TRACE(dest);
    auto r = embed(asset, dest);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(nlohmann::json::parse(r.body).value("error", ""),
              "The manifest store cannot be put into this file: an offset that the file keeps in "
              "32 bits (a chunk offset of its media, say) would pass 4 GiB");
    struct stat now = {};
    ASSERT_EQ(::stat(asset.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, made.st_ino);
    EXPECT_EQ(now.st_size, made.st_size);
    EXPECT_EQ(now.st_mtim.tv_sec, made.st_mtim.tv_sec);
    EXPECT_EQ(now.st_mtim.tv_nsec, made.st_mtim.tv_nsec);
    EXPECT_EQ(pryv_test::files_in(dir.path()), files);
  }
  // The step that refused it is the check made before the copy, not the save into a copy.
  EXPECT_EQ(
      count_lines(service_->log_text(), "checking that the asset can take the manifest store"), 2u);
  EXPECT_EQ(service_->log_text().find("copying the asset"), std::string::npos);
  EXPECT_EQ(service_->log_text().find("writing the manifest store into the asset"),
            std::string::npos);
}

// A JPEG that ends in an AXS trailer, whose entries name their data by offsets from the file's
// start: whichever writer moves the image (the store's insertion, the XMP packet's growth), the
// trailer's offsets move with it, exiftool reads its text without adjusting anything, and the
// signed file validates.
TEST_F(EmbedPhotos, AJpegTrailerThatNamesItsBytesByOffsetsStaysRight) {
  const std::string text = "caption kept by the archive";
  for (const std::string dest : {"file", "cloud"}) {
    for (const bool big_endian : {true, false}) {
      SCOPED_TRACE(dest + (big_endian ? ", big-endian" : ", little-endian"));
      pryv_test::TempDir dir;
      const auto asset = dir / "archived.jpg";
      run("convert -size 64x48 xc:teal " + quoted(asset));
      Bytes file = c2pa::test::read_file(asset);
      const Bytes trailer = pryv_test::afcp_trailer(file.size(), big_endian, text);
      file.insert(file.end(), trailer.begin(), trailer.end());
      c2pa::test::write_file(asset, file);
      ASSERT_EQ(pryv_test::exiftool_afcp(asset), "Text: " + text + "\n");

      auto r = embed(asset, dest);
      ASSERT_EQ(r.status, 200) << r.body;
      const Bytes signed_file = c2pa::test::read_file(asset);
      ASSERT_NE(signed_file.size(), file.size());
      const std::size_t at = signed_file.size() - trailer.size();
      EXPECT_EQ(Bytes(signed_file.begin() + static_cast<std::ptrdiff_t>(at), signed_file.end()),
                pryv_test::afcp_trailer(at, big_endian, text));
      EXPECT_EQ(pryv_test::exiftool_afcp(asset), "Text: " + text + "\n");
      const auto described = describe(asset);
      EXPECT_TRUE(described.contains("active_manifest")) << described;
      EXPECT_FALSE(described.contains("validation_status")) << described;
    }
  }
}

}  // namespace
