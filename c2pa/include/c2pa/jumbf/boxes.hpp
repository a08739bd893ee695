// JUMBF boxes: the tree a manifest store is made of, its sizes and serialisation, and the reader
// that turns untrusted bytes back into a tree.
//
// Every multi-byte integer is big-endian and a box's length includes its header. Content types
// are handled as text, 32 upper-case hexadecimal digits without dashes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "c2pa/error.hpp"

namespace c2pa::jumbf {

// Content types of the superboxes of a manifest store.
inline constexpr std::string_view kC2paUuid = "6332706100110010800000AA00389B71";
inline constexpr std::string_view kManifestUuid = "63326D6100110010800000AA00389B71";
inline constexpr std::string_view kUpdateManifestUuid = "6332756D00110010800000AA00389B71";
inline constexpr std::string_view kAssertionStoreUuid = "6332617300110010800000AA00389B71";
inline constexpr std::string_view kClaimUuid = "6332636C00110010800000AA00389B71";
inline constexpr std::string_view kSignatureUuid = "6332637300110010800000AA00389B71";
inline constexpr std::string_view kCredentialStoreUuid = "6332766300110010800000AA00389B71";
inline constexpr std::string_view kJsonUuid = "6A736F6E00110010800000AA00389B71";
inline constexpr std::string_view kCborUuid = "63626F7200110010800000AA00389B71";
inline constexpr std::string_view kUuidUuid = "7575696400110010800000AA00389B71";
inline constexpr std::string_view kEmbeddedFileUuid = "40CB0C32BB8A489DA70B2AD6F47F4369";
// What the remaining content boxes and a plain superbox report as their UUID text.
inline constexpr std::string_view kCodestreamUuid = "6579D6FBDBA2446BB2AC1B82FEEB89D1";
inline constexpr std::string_view kEmbeddedFileDescriptionUuid = "6266646200110010800000AA00389B71";
inline constexpr std::string_view kBinaryDataUuid = "6269646200110010800000AA00389B71";
inline constexpr std::string_view kSuperBoxUuid = "6A756D62";
inline constexpr std::string_view kFreeUuid = "";

// A four-character box type (TBox).
using BoxCode = std::array<std::uint8_t, 4>;

constexpr BoxCode box_code(const char (&text)[5]) {
  return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
          static_cast<std::uint8_t>(text[2]), static_cast<std::uint8_t>(text[3])};
}

inline constexpr BoxCode kJumbType = box_code("jumb");
inline constexpr BoxCode kJumdType = box_code("jumd");
inline constexpr BoxCode kFreeType = box_code("free");
inline constexpr BoxCode kC2shType = box_code("c2sh");
inline constexpr BoxCode kJsonType = box_code("json");
inline constexpr BoxCode kUuidType = box_code("uuid");
inline constexpr BoxCode kJp2cType = box_code("jp2c");
inline constexpr BoxCode kCborType = box_code("cbor");
inline constexpr BoxCode kBfdbType = box_code("bfdb");
inline constexpr BoxCode kBidbType = box_code("bidb");

// A manifest store nests four superboxes deep; a deeper tree from untrusted input is refused
// rather than recursed into.
inline constexpr int kMaxJumbfDepth = 32;

enum class JumbfBoxType : std::uint8_t {
  Empty,
  Jumb,
  Jumd,
  Free,
  C2sh,
  Json,
  Uuid,
  Jp2c,
  Cbor,
  Bfdb,
  Bidb,
  Unknown,
};

JumbfBoxType from_tbox(BoxCode tbox);

struct JumbfBoxHeader {
  std::uint64_t length = 0;
  JumbfBoxType kind = JumbfBoxType::Empty;
  BoxCode tbox{};
  // 8, or 16 when the length came from XLBox.
  std::uint8_t header_size = 8;
};

// Where boxes write themselves.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Result<void> write_all(std::span<const std::uint8_t> bytes) = 0;
};

// Adds up what it is given; sizes are computed with it before anything is written.
class CountingSink final : public ByteSink {
 public:
  Result<void> write_all(std::span<const std::uint8_t> bytes) override {
    count_ += bytes.size();
    return {};
  }
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
};

// Appends to a byte buffer the caller owns.
class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
  Result<void> write_all(std::span<const std::uint8_t> bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return {};
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// Every box but the description box. Sizes fail only for a box that would not fit a 32-bit
// length, and writes only with the sink's error or for a label that could not be read back.
class JumbfBox {
 public:
  virtual ~JumbfBox() = default;

  virtual BoxCode box_type() const = 0;
  virtual std::string_view box_uuid() const = 0;
  virtual Result<std::uint32_t> box_size() const;
  virtual Result<std::uint32_t> payload_size() const = 0;
  // The header (LBox from `box_size`, TBox) and the payload.
  virtual Result<void> write_box(ByteSink& sink) const;
  virtual Result<void> write_payload(ByteSink& sink) const = 0;

  template <class T>
  const T* as() const {
    return dynamic_cast<const T*>(this);
  }
};

// The "jumd" box that opens every superbox: content type, toggles, label and optional fields.
class JumbfDescriptionBox {
 public:
  static constexpr std::uint8_t kRequestable = 0x01;
  static constexpr std::uint8_t kLabelPresent = 0x02;
  static constexpr std::uint8_t kIdPresent = 0x04;
  static constexpr std::uint8_t kSignaturePresent = 0x08;
  static constexpr std::uint8_t kPrivatePresent = 0x10;

  // Toggles 0x03. A UUID text that is not exactly 32 hexadecimal digits gives the zero UUID; a
  // label holding a NUL character becomes the empty label, which the writer refuses.
  static JumbfDescriptionBox make(std::string_view label,
                                  std::optional<std::string_view> uuid = std::nullopt);
  // A payload (what follows the "jumd" header) as read from a store.
  static std::expected<JumbfDescriptionBox, JumbfBoxError> read(
      std::span<const std::uint8_t> payload);

  // At least 16 bytes, else InvalidSalt and the box is unchanged; sets toggles to 0x13.
  std::expected<void, JumbfBoxError> set_salt(std::vector<std::uint8_t> salt);

  // The label as text; empty when its bytes are not UTF-8.
  std::string label() const;
  // The content type as upper-case hexadecimal text.
  std::string uuid() const;
  std::uint8_t toggles() const { return toggles_; }
  std::optional<std::uint32_t> id() const { return id_; }
  const std::optional<std::array<std::uint8_t, 32>>& signature() const { return signature_; }
  const std::optional<std::vector<std::uint8_t>>& salt() const { return salt_; }

  // The payload without the "jumd" header. A label that is empty or not UTF-8 would make a box
  // that cannot be read back, so it fails with BadParam.
  Result<void> write(ByteSink& sink) const;
  Result<std::uint32_t> payload_size() const;

 private:
  JumbfDescriptionBox() = default;

  std::array<std::uint8_t, 16> content_type_{};
  std::uint8_t toggles_ = kRequestable | kLabelPresent;
  std::string label_;
  std::optional<std::uint32_t> id_;
  std::optional<std::array<std::uint8_t, 32>> signature_;
  std::optional<std::vector<std::uint8_t>> salt_;
};

// A box that holds one byte string as its payload.
class JumbfContentBox : public JumbfBox {
 public:
  explicit JumbfContentBox(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

  Result<std::uint32_t> payload_size() const override;
  Result<void> write_payload(ByteSink& sink) const override;

  std::span<const std::uint8_t> data() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
};

// One type per kind of content, so that a box can be told by its type.
template <const BoxCode& Type, const std::string_view& Uuid>
class ContentBox final : public JumbfContentBox {
 public:
  using JumbfContentBox::JumbfContentBox;
  BoxCode box_type() const override { return Type; }
  std::string_view box_uuid() const override { return Uuid; }
};

using JumbfJsonBox = ContentBox<kJsonType, kJsonUuid>;
using JumbfCborBox = ContentBox<kCborType, kCborUuid>;
using JumbfCodestreamBox = ContentBox<kJp2cType, kCodestreamUuid>;
// An embedded file's content.
using JumbfBinaryDataBox = ContentBox<kBidbType, kBinaryDataUuid>;
// Only the reader makes these.
using JumbfFreeBox = ContentBox<kFreeType, kFreeUuid>;

// A "jumb" box: a description box and the children it owns, in order.
class JumbfSuperBox : public JumbfBox {
 public:
  explicit JumbfSuperBox(JumbfDescriptionBox desc) : desc_(std::move(desc)) {}

  BoxCode box_type() const override { return kJumbType; }
  std::string_view box_uuid() const override { return kSuperBoxUuid; }
  Result<std::uint32_t> payload_size() const override;
  Result<void> write_payload(ByteSink& sink) const override;

  const JumbfDescriptionBox& desc_box() const { return desc_; }
  std::size_t child_count() const { return children_.size(); }
  const JumbfBox& child(std::size_t index) const { return *children_[index]; }
  const JumbfJsonBox* child_as_json_box(std::size_t index) const;
  const JumbfCborBox* child_as_cbor_box(std::size_t index) const;

  void add_box(std::unique_ptr<JumbfBox> box) { children_.push_back(std::move(box)); }
  void add_json_box(std::vector<std::uint8_t> bytes);
  void add_cbor_box(std::vector<std::uint8_t> bytes);
  // InvalidUuidValue, and nothing added, unless the text spells exactly 16 bytes in hexadecimal.
  std::expected<void, JumbfBoxError> add_uuid_box(std::string_view uuid,
                                                  std::vector<std::uint8_t> bytes);
  // A "bfdb" description and a "bidb" box with the bytes.
  void add_embedded_file(std::vector<std::uint8_t> bytes, std::string_view media_type,
                         std::optional<std::string_view> file_name);

 private:
  JumbfDescriptionBox desc_;
  std::vector<std::unique_ptr<JumbfBox>> children_;
};

// A 16-byte UUID, then the bytes.
class JumbfUuidBox final : public JumbfBox {
 public:
  JumbfUuidBox(std::array<std::uint8_t, 16> uuid, std::vector<std::uint8_t> data)
      : uuid_(uuid), data_(std::move(data)) {}

  BoxCode box_type() const override { return kUuidType; }
  std::string_view box_uuid() const override { return kUuidUuid; }
  Result<std::uint32_t> payload_size() const override;
  Result<void> write_payload(ByteSink& sink) const override;

  const std::array<std::uint8_t, 16>& uuid() const { return uuid_; }
  std::span<const std::uint8_t> data() const { return data_; }

 private:
  std::array<std::uint8_t, 16> uuid_;
  std::vector<std::uint8_t> data_;
};

// The "bfdb" box: the media type and optional file name of an embedded file.
class JumbfEmbeddedFileDescriptionBox final : public JumbfBox {
 public:
  // A text holding a NUL character becomes the empty text.
  static JumbfEmbeddedFileDescriptionBox make(std::string_view media_type,
                                              std::optional<std::string_view> file_name);
  static JumbfEmbeddedFileDescriptionBox read(std::span<const std::uint8_t> payload);

  BoxCode box_type() const override { return kBfdbType; }
  std::string_view box_uuid() const override { return kEmbeddedFileDescriptionUuid; }
  Result<std::uint32_t> payload_size() const override;
  Result<void> write_payload(ByteSink& sink) const override;

  std::uint8_t toggles() const { return toggles_; }
  // Empty when the bytes are not UTF-8.
  std::string media_type() const;
  const std::optional<std::string>& file_name() const { return file_name_; }

 private:
  JumbfEmbeddedFileDescriptionBox() = default;

  std::uint8_t toggles_ = 0;
  std::string media_type_;
  std::optional<std::string> file_name_;
};

// A superbox tagged with its role in a manifest store. It is written exactly as the superbox it
// holds and differs from it only in the UUID text it reports.
class TaggedSuperBox : public JumbfBox {
 public:
  BoxCode box_type() const override { return box_.box_type(); }
  std::string_view box_uuid() const override { return uuid_; }
  Result<std::uint32_t> box_size() const override { return box_.box_size(); }
  Result<std::uint32_t> payload_size() const override { return box_.payload_size(); }
  Result<void> write_box(ByteSink& sink) const override { return box_.write_box(sink); }
  Result<void> write_payload(ByteSink& sink) const override { return box_.write_payload(sink); }

  const JumbfSuperBox& super_box() const { return box_; }

 protected:
  TaggedSuperBox(JumbfSuperBox box, std::string_view uuid) : box_(std::move(box)), uuid_(uuid) {}

 private:
  JumbfSuperBox box_;
  std::string_view uuid_;
};

class ManifestBox final : public TaggedSuperBox {
 public:
  ManifestBox(JumbfSuperBox box, bool update)
      : TaggedSuperBox(std::move(box), update ? kUpdateManifestUuid : kManifestUuid),
        update_(update) {}
  bool is_update() const { return update_; }

 private:
  bool update_;
};

// One type per role, so that a box can be told by its type.
template <const std::string_view& Uuid>
class TaggedBox final : public TaggedSuperBox {
 public:
  explicit TaggedBox(JumbfSuperBox box) : TaggedSuperBox(std::move(box), Uuid) {}
};

using AssertionStoreBox = TaggedBox<kAssertionStoreUuid>;
using ClaimBox = TaggedBox<kClaimUuid>;
using SignatureBox = TaggedBox<kSignatureUuid>;
using CredentialStoreBox = TaggedBox<kCredentialStoreUuid>;
using JsonAssertionBox = TaggedBox<kJsonUuid>;
using CborAssertionBox = TaggedBox<kCborUuid>;
using UuidAssertionBox = TaggedBox<kUuidUuid>;
using EmbeddedFileBox = TaggedBox<kEmbeddedFileUuid>;

// A read position over a byte buffer.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> data) : data_(data) {}

  std::span<const std::uint8_t> data() const { return data_; }
  std::size_t position() const { return position_; }
  std::size_t remaining() const { return data_.size() - position_; }
  // Moves to `position`, at most the end of the data.
  void seek(std::size_t position) { position_ = position < data_.size() ? position : data_.size(); }
  // As many bytes as are left, at most `n`.
  std::span<const std::uint8_t> read_up_to(std::size_t n);
  // Exactly `n` bytes, or the I/O error "failed to fill whole buffer".
  std::expected<std::span<const std::uint8_t>, JumbfBoxError> read_exact(std::size_t n);

 private:
  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
};

// At the end of the data: length 0, kind Empty.
std::expected<JumbfBoxHeader, JumbfBoxError> read_box_header(Cursor& cursor);
// The "jumb" box at the cursor with all its descendants; the cursor ends after it. A box that is
// shorter than its header, runs past its parent (or the data), or nests deeper than
// kMaxJumbfDepth is refused.
std::expected<JumbfSuperBox, JumbfBoxError> read_superbox(Cursor& cursor);

// The child superboxes of a manifest keyed by the content-type text of their description boxes.
using ChildrenByType = std::unordered_map<std::string, const JumbfSuperBox*>;

const JumbfSuperBox* find_credential_store(const ChildrenByType& children);

}  // namespace c2pa::jumbf
