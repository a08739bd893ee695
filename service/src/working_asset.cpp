#include "working_asset.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "asset_file.hpp"
#include "c2pa/base64.hpp"
#include "c2pa/store.hpp"
#include "c2pa/utils/uuid.hpp"
#include "c2pa/utils/work_stop.hpp"
#include "folders.hpp"
#include "platform.hpp"
#include "query.hpp"

namespace pryv_helper::working_asset {

namespace {

constexpr query::Field kFields[] = {
    {"path", true, query::FieldKind::Text},
    {"thumbnails", false, query::FieldKind::YesNo},
    {"output_path", false, query::FieldKind::Text},
};

constexpr std::string_view kCanceled = "canceled";

// What a describe made on the disk, removed again when its client has gone or a write failed:
// nobody will learn the fresh names. Folders go only while empty.
class Made {
 public:
  // Notes the folders that creating `folder` will add.
  void folders_up_to(const std::filesystem::path& folder) {
    std::error_code ec;
    for (auto p = folder; !p.empty() && !std::filesystem::exists(p, ec) && !ec;
         p = p.parent_path()) {
      folders_.push_back(p);
      if (p == p.parent_path()) break;
    }
  }
  void file(std::string path) { files_.emplace_back(std::move(path)); }

  c2pa::Error undo() const { return undo(c2pa::Error::other(std::string(kCanceled))); }
  c2pa::Error undo(c2pa::Error error) const {
    std::error_code ignored;
    for (const auto& f : files_) std::filesystem::remove(f, ignored);
    for (const auto& f : folders_) std::filesystem::remove(f, ignored);
    return error;
  }

 private:
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> folders_;  // the deepest first
};

// Writes a new file. Its name is fresh, so it is created, never opened over another file.
c2pa::Result<void> write_new_file(const std::filesystem::path& path,
                                  std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return c2pa::fail(c2pa::Error::from_io(c2pa::IoError::last_os_error()));
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto error = c2pa::IoError::last_os_error();
      ::close(fd);
      ::unlink(path.c_str());  // a cut file is of no use to anyone
      return c2pa::fail(c2pa::Error::from_io(error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    auto error = c2pa::IoError::last_os_error();
    ::unlink(path.c_str());
    return c2pa::fail(c2pa::Error::from_io(error));
  }
  return {};
}

bool replaced_since(int held, const std::filesystem::path& path) {
  struct stat then;
  struct stat now;
  if (::fstat(held, &then) != 0 || ::stat(path.c_str(), &now) != 0) return true;
  return then.st_dev != now.st_dev || then.st_ino != now.st_ino;
}

c2pa::Result<std::string> write_output(const std::filesystem::path& folder,
                                       std::string_view extension,
                                       std::span<const std::uint8_t> bytes) {
  auto path = folder / fresh_name(extension);
  if (auto written = write_new_file(path, bytes); !written) return c2pa::fail(written.error());
  return path.string();
}

}  // namespace

std::expected<WorkingAssetQuery, std::string> read_query(std::string_view text) {
  auto values = query::read(text, kFields);
  if (!values) return std::unexpected(values.error());
  WorkingAssetQuery q;
  q.path = values->at("path");
  if (auto it = values->find("thumbnails"); it != values->end())
    q.thumbnails = it->second == "true";
  if (auto it = values->find("output_path"); it != values->end()) q.output_path = it->second;
  return q;
}

std::expected<DescribeJob, Answer> prepare(const WorkingAssetQuery& query) {
  std::filesystem::path output_folder;
  if (query.output_path) {
    output_folder = *query.output_path;
  } else if (auto app_data = platform::local_app_data()) {
    output_folder = folders::default_output_folder(*app_data);
  } else {
    return std::unexpected(Answer::error(
        403,
        ErrorResponse::from_message("Can't find data dir").with_context(std::string(kContext))));
  }
  return DescribeJob{query.path, std::move(output_folder), query.thumbnails.value_or(true)};
}

c2pa::Result<quelt_c2pa::IngredientJson> describe_asset(Backend& backend,
                                                        const std::filesystem::path& asset,
                                                        const std::filesystem::path& output_folder,
                                                        quelt_c2pa::IngredientFlags& flags,
                                                        std::stop_token stop) {
  if (auto error = asset_file::regular_file_failure(asset)) {
    return c2pa::fail(c2pa::Error::from_io(*error));
  }
  Made made;
  if (stop.stop_requested()) return c2pa::fail(made.undo());
  made.folders_up_to(output_folder);
  if (auto ec = folders::ensure_folder(output_folder)) {
    return c2pa::fail(c2pa::Error::from_io(c2pa::IoError::from_error_code(ec)));
  }
  if (stop.stop_requested()) return c2pa::fail(made.undo());
  auto ingredient = [&] {
    // The hashing and copying loops below end at their next piece once the client has gone.
    const c2pa::utils::WorkStopScope scope(stop);
    // Each reading asks for the store the asset names; it is fetched once, in one fetch's time.
    const c2pa::RemoteFetchScope fetches;
    // The asset is read by name several times over. An embed or an editor that puts a new
    // version in its place meanwhile would have the describe mix parts of two files, and report
    // a sound file as broken: then it is read again. The version first seen is held open, so its
    // identity cannot pass to another file.
    constexpr int kReadings = 3;
    for (int reading = 1;; ++reading) {
      const int held = ::open(asset.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      auto read = backend.ingredient_from_file(asset, flags);
      const bool replaced = held >= 0 && replaced_since(held, asset);
      if (held >= 0) ::close(held);
      if (!replaced || reading == kReadings || stop.stop_requested()) return read;
    }
  }();
  if (!ingredient) {
    if (stop.stop_requested()) return c2pa::fail(made.undo());
    return c2pa::fail(std::move(ingredient.error()));
  }
  if (stop.stop_requested()) return c2pa::fail(made.undo());

  quelt_c2pa::IngredientJson json;
  if (const auto& thumbnail = ingredient->thumbnail()) {
    auto path = write_output(output_folder, quelt_c2pa::thumbnail_extension(thumbnail->first),
                             thumbnail->second);
    if (!path) return c2pa::fail(made.undo(std::move(path.error())));
    made.file(*path);
    json.thumbnail = quelt_c2pa::ThumbnailJson::make(thumbnail->first, std::move(*path));
  }
  if (stop.stop_requested()) return c2pa::fail(made.undo());
  if (const auto& store = ingredient->manifest_data()) {
    auto path = write_output(output_folder, "c2pa", *store);
    if (!path) return c2pa::fail(made.undo(std::move(path.error())));
    made.file(*path);
    json.manifest_path = std::move(*path);
  }
  if (stop.stop_requested()) return c2pa::fail(made.undo());
  json.title = ingredient->title();
  json.format = ingredient->format();
  json.document_id = ingredient->document_id();
  json.instance_id = ingredient->instance_id();
  json.provenance = ingredient->provenance();
  json.is_parent = ingredient->is_parent();
  json.active_manifest = ingredient->active_manifest();
  json.validation_status = ingredient->validation_status();
  json.metadata = ingredient->metadata();
  json.hash = ingredient->hash();
  return json;
}

Answer answer(std::optional<c2pa::Result<quelt_c2pa::IngredientJson>> result) {
  if (!result) {
    return Answer::error(
        403,
        ErrorResponse::from_message(std::string(kCanceled)).with_context(std::string(kContext)));
  }
  if (!*result) {
    return Answer::error(
        403, ErrorResponse::from_error(result->error()).with_context(std::string(kContext)));
  }
  return Answer::json(200, (*result)->to_json());
}

std::string fresh_name(std::string_view extension) {
  // OpenSSL's generator, unlike the system's UUID library, asks the kernel nothing per name.
  std::string name = c2pa::base64::encode(c2pa::utils::new_uuid_v4_bytes(),
                                          c2pa::base64::Alphabet::UrlSafe, false);
  name += '.';
  name += extension;
  return name;
}

}  // namespace pryv_helper::working_asset
