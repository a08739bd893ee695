// A source asset described for a manifest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "c2pa/assertions/metadata.hpp"
#include "c2pa/error.hpp"
#include "c2pa/utils/hash_utils.hpp"
#include "c2pa/validation_status.hpp"

namespace c2pa {

class Assertion;
class Claim;
struct HashedUri;

// A thumbnail: its format (a MIME type or an extension) and the image bytes.
using Thumbnail = std::pair<std::string, std::vector<std::uint8_t>>;

// Per-file hooks consulted while an ingredient is built from a file. A hook that fails answers
// nothing; the library never sees why.
class IngredientHooks {
 public:
  virtual ~IngredientHooks() = default;
  virtual std::optional<std::string> title_of(const std::filesystem::path& path) = 0;
  virtual std::optional<std::string> hash_of(const std::filesystem::path& path) = 0;
  virtual std::optional<Thumbnail> thumbnail_of(const std::filesystem::path& path) = 0;

  // A hash that can be made from bytes the library reads anyway: a sink to be fed the whole file,
  // and the hash text once it has been. None (the default) means hash_of is asked.
  class FileHashSink : public utils::WholeFileSink {
   public:
    virtual std::optional<std::string> finish() = 0;
  };
  virtual std::unique_ptr<FileHashSink> hash_sink_of(const std::filesystem::path&) {
    return nullptr;
  }
};

class Ingredient {
 public:
  Ingredient(std::string title, std::string format, std::string instance_id)
      : title_(std::move(title)),
        format_(std::move(format)),
        instance_id_(std::move(instance_id)) {}

  // Describes an asset file: its XMP identifiers, what the hooks say of it, and its manifest
  // store (embedded, side-car or remote) read and validated into failure statuses. Fails only
  // with FileNotFound, for a file that is not there; every problem with the store ends up in the
  // ingredient.
  static Result<Ingredient> from_file(const std::filesystem::path& path, IngredientHooks& hooks);

  // The image of a thumbnail assertion, with "image/" and the format word of its label (or
  // "none") as its format.
  static Thumbnail thumbnail_from_assertion(const Assertion& assertion);

  const std::string& title() const { return title_; }
  const std::string& format() const { return format_; }
  const std::string& instance_id() const { return instance_id_; }
  const std::optional<std::string>& document_id() const { return document_id_; }
  const std::optional<std::string>& provenance() const { return provenance_; }
  const std::optional<std::string>& hash() const { return hash_; }
  const std::optional<std::string>& active_manifest() const { return active_manifest_; }
  const std::optional<Thumbnail>& thumbnail() const { return thumbnail_; }
  bool is_parent() const { return is_parent_.value_or(false); }
  const std::optional<std::vector<ValidationStatus>>& validation_status() const {
    return validation_status_;
  }
  const std::optional<Metadata>& metadata() const { return metadata_; }
  const std::optional<std::vector<std::uint8_t>>& manifest_data() const { return manifest_data_; }

  // Adds this ingredient's assertion to `claim`, with a link to its active manifest, whose store
  // the claim takes in (a parent's with `redactions` applied), and a thumbnail reference: into
  // that manifest when all its statuses are successes, else to a thumbnail assertion of the
  // ingredient's own image. Returns the reference to the ingredient assertion.
  Result<HashedUri> link_into_claim(Claim& claim,
                                    std::optional<std::vector<std::string>> redactions) const;

  void set_title(std::string title) { title_ = std::move(title); }
  void set_document_id(std::string id) { document_id_ = std::move(id); }
  void set_provenance(std::string provenance) { provenance_ = std::move(provenance); }
  void set_hash(std::string hash) { hash_ = std::move(hash); }
  void set_active_manifest(std::string label) { active_manifest_ = std::move(label); }
  void set_thumbnail(std::string format, std::vector<std::uint8_t> bytes) {
    thumbnail_.emplace(std::move(format), std::move(bytes));
  }
  Ingredient& set_is_parent() {
    is_parent_ = true;
    return *this;
  }
  Ingredient& add_validation_status(ValidationStatus status) {
    if (!validation_status_) validation_status_.emplace();
    validation_status_->push_back(std::move(status));
    return *this;
  }
  Ingredient& set_metadata(Metadata metadata) {
    metadata_ = std::move(metadata);
    return *this;
  }
  Ingredient& set_manifest_data(std::vector<std::uint8_t> bytes) {
    manifest_data_ = std::move(bytes);
    return *this;
  }

 private:
  std::string title_;
  std::string format_;
  std::string instance_id_;
  std::optional<std::string> document_id_;
  std::optional<std::string> provenance_;
  std::optional<std::string> hash_;
  std::optional<std::string> active_manifest_;
  std::optional<Thumbnail> thumbnail_;
  std::optional<bool> is_parent_;
  std::optional<std::vector<ValidationStatus>> validation_status_;
  std::optional<Metadata> metadata_;
  std::optional<std::vector<std::uint8_t>> manifest_data_;
};

// What a path says about the asset it names.
struct TitleAndFormat {
  // The file name, ill-formed text replaced by U+FFFD; empty when the path names no file.
  std::string title;
  // Lower-cased; empty when the name has none (a leading dot does not start one).
  std::string extension;
  // The MIME type of the extension, "application/octet-stream" for one not known.
  std::string format;
};

TitleAndFormat title_and_format_from_path(const std::filesystem::path& path);

// "xmp:" + kind + "id:" and a new random UUID: new_xmp_id("i") gives "xmp:iid:…".
std::string new_xmp_id(std::string_view kind);

}  // namespace c2pa
