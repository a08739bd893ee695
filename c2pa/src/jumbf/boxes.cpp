/*
 * Turns a tree of JUMBF boxes into bytes and back. A superbox holds a description box, which
 * carries its label, and then its children, some of which may be superboxes again. Writing asks
 * each box for its size first, because the length stands in front of the payload, and then sends
 * header and payload to the sink. Reading starts at read_superbox and recurses between
 * read_superbox_at and read_child, with each box confined to its own bytes and the nesting depth
 * limited. Sizes and written bytes must agree, so a change to a write method needs the matching
 * change in its size method.
 */
#include "c2pa/jumbf/boxes.hpp"

#include <algorithm>
#include <limits>

#include "c2pa/endian.hpp"
#include "c2pa/utf8.hpp"
#include "utils/hex.hpp"

namespace c2pa::jumbf {

namespace {

using Bytes = std::span<const std::uint8_t>;
using BoxError = JumbfBoxError::Kind;

// Four bytes of big-endian length and four of type. The length counts the header too, so an empty
// box has length 8.
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kUuidSize = 16;

JumbfBoxError eof() {
  return IoError::custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer");
}

std::unexpected<JumbfBoxError> refuse(BoxError kind) {
  return std::unexpected<JumbfBoxError>(kind);
}

// The writer has only the 32-bit length form, so a longer box is refused, not wrapped.
Result<std::uint32_t> box_length(std::uint64_t length) {
  // Callers widen to 64 bits before they add a header, or the sum could wrap before it got here. A
  // payload of 4294967290 bytes fits by itself, but with its header it comes to 4294967298 and is
  // refused.
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    return fail(Error::from_io(
        IoError::custom(IoErrorKind::InvalidInput, "JUMBF box does not fit a 32-bit length")));
  }
  return static_cast<std::uint32_t>(length);
}

Result<void> write_header(ByteSink& sink, std::uint32_t length, BoxCode tbox) {
  std::array<std::uint8_t, kHeaderSize> header{};
  endian::store_be(header, length);
  std::copy(tbox.begin(), tbox.end(), header.begin() + 4);
  return sink.write_all(header);
}

// A text with its terminating NUL.
Result<void> write_text(ByteSink& sink, std::string_view text) {
  Bytes bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto r = sink.write_all(bytes); !r) return r;
  const std::uint8_t nul = 0;
  return sink.write_all({&nul, 1});
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 32 hexadecimal digits, either case.
std::optional<std::array<std::uint8_t, kUuidSize>> parse_uuid(std::string_view text) {
  // The length check comes first so that the loop can index two digits for each byte without a
  // bounds test.
  if (text.size() != 2 * kUuidSize) return std::nullopt;
  std::array<std::uint8_t, kUuidSize> uuid{};
  for (std::size_t i = 0; i < kUuidSize; ++i) {
    int high = hex_value(text[2 * i]);
    int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit is the high half: "4A" becomes 4 * 16 + 10 = 74.
    uuid[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return uuid;
}

// A NUL ends a text in the written form, so a text with one inside could not be read back whole.
// It is dropped entirely, not cut short; for a label, write then refuses the empty result.
std::string without_nul(std::string_view text) {
  return text.find('\0') == std::string_view::npos ? std::string(text) : std::string();
}

std::string text_of(Bytes bytes) { return std::string(bytes.begin(), bytes.end()); }

// The text before the first NUL, and what follows that NUL.
std::pair<Bytes, Bytes> split_at_nul(Bytes bytes) {
  auto nul = std::find(bytes.begin(), bytes.end(), 0);
  // The bytes of "ab", NUL, "cd" give "ab" and "cd". Without a NUL everything is in the first part
  // and the second is empty, so a missing terminator is no error here.
  auto before = bytes.first(static_cast<std::size_t>(nul - bytes.begin()));
  auto after = nul == bytes.end() ? Bytes() : bytes.subspan(before.size() + 1);
  return {before, after};
}

}  // namespace

// A linear search over the known type codes. Four zero bytes map to Empty, which the reader takes
// as the end of a superbox's children, whereas a code not in the table is Unknown and its box is
// skipped.
JumbfBoxType from_tbox(BoxCode tbox) {
  struct Entry {
    BoxCode tbox;
    JumbfBoxType kind;
  };
  static constexpr Entry kKinds[] = {
      {{0, 0, 0, 0}, JumbfBoxType::Empty}, {kJumbType, JumbfBoxType::Jumb},
      {kJumdType, JumbfBoxType::Jumd},     {kFreeType, JumbfBoxType::Free},
      {kC2shType, JumbfBoxType::C2sh},     {kJsonType, JumbfBoxType::Json},
      {kUuidType, JumbfBoxType::Uuid},     {kJp2cType, JumbfBoxType::Jp2c},
      {kCborType, JumbfBoxType::Cbor},     {kBfdbType, JumbfBoxType::Bfdb},
      {kBidbType, JumbfBoxType::Bidb},
  };
  for (const auto& entry : kKinds) {
    if (entry.tbox == tbox) return entry.kind;
  }
  return JumbfBoxType::Unknown;
}

// --- JumbfBox ------------------------------------------------------------------------------

Result<std::uint32_t> JumbfBox::box_size() const {
  auto payload = payload_size();
  if (!payload) return payload;
  return box_length(std::uint64_t{*payload} + kHeaderSize);
}

Result<void> JumbfBox::write_box(ByteSink& sink) const {
  // Size errors from anywhere below surface here, before the first byte of this box reaches the
  // sink.
  auto size = box_size();
  if (!size) return fail(std::move(size.error()));
  if (auto r = write_header(sink, *size, box_type()); !r) return r;
  return write_payload(sink);
}

// --- JumbfDescriptionBox -------------------------------------------------------------------

JumbfDescriptionBox JumbfDescriptionBox::make(std::string_view label,
                                              std::optional<std::string_view> uuid) {
  JumbfDescriptionBox box;
  // A malformed UUID is not reported: the content type becomes all zeros. add_uuid_box, by
  // contrast, refuses one.
  if (uuid) box.content_type_ = parse_uuid(*uuid).value_or(std::array<std::uint8_t, 16>{});
  box.label_ = without_nul(label);
  return box;
}

// Takes the payload in the order write produces it: 16 bytes of content type, one of toggles, the
// label with its NUL, then ID, signature and salt box as the toggles announce them. The payload
// has to be used up exactly, so a toggle that does not match the data is an error.
std::expected<JumbfDescriptionBox, JumbfBoxError> JumbfDescriptionBox::read(Bytes payload) {
  JumbfDescriptionBox box;
  if (payload.empty()) return box;
  Cursor cursor(payload);
  // A payload shorter than the UUID is not refused at this step; it leaves nothing for the
  // toggles, and the exact read that follows fails.
  auto uuid = cursor.read_up_to(kUuidSize);
  std::copy(uuid.begin(), uuid.end(), box.content_type_.begin());

  auto toggles = cursor.read_exact(1);
  if (!toggles) return std::unexpected(toggles.error());
  box.toggles_ = (*toggles)[0];
  // Both bits are required, since the code below reads a label unconditionally.
  if ((box.toggles_ & (kRequestable | kLabelPresent)) != (kRequestable | kLabelPresent)) {
    return refuse(BoxError::InvalidDescriptionBox);
  }

  auto rest = payload.subspan(cursor.position());
  auto nul = std::find(rest.begin(), rest.end(), 0);
  if (nul == rest.end()) return std::unexpected(eof());
  auto label_size = static_cast<std::size_t>(nul - rest.begin());
  box.label_ = text_of(rest.first(label_size));
  // Skips the label and its NUL. The label starts at offset 17, so with the four letters "c2pa"
  // the cursor moves to 17 + 4 + 1 = 22.
  cursor.seek(cursor.position() + label_size + 1);

  if (box.toggles_ & kIdPresent) {
    auto id = cursor.read_exact(4);
    if (!id) return std::unexpected(id.error());
    box.id_ = endian::load_be<std::uint32_t>(*id);
  }
  if (box.toggles_ & kSignaturePresent) {
    auto signature = cursor.read_exact(32);
    if (!signature) return std::unexpected(signature.error());
    box.signature_.emplace();
    std::copy(signature->begin(), signature->end(), box.signature_->begin());
  }
  if (box.toggles_ & kPrivatePresent) {
    // The offset is taken before the header is read, because the box length counts from there. If
    // the salt box starts at 22 in a payload of 46 bytes, its length must be 24: 8 of header and
    // 16 of salt.
    std::size_t start = cursor.position();
    auto header = read_box_header(cursor);
    // The salt box must end exactly where the description box does.
    if (!header || header->kind != JumbfBoxType::C2sh || header->length < header->header_size ||
        header->length != payload.size() - start) {
      return refuse(BoxError::InvalidBoxHeader);
    }
    auto salt = payload.subspan(start + header->header_size);
    box.salt_.emplace(salt.begin(), salt.end());
  } else if (cursor.remaining() != 0) {
    // Without the private toggle nothing may follow the fields read so far.
    return refuse(BoxError::InvalidBoxHeader);
  }
  return box;
}

std::expected<void, JumbfBoxError> JumbfDescriptionBox::set_salt(std::vector<std::uint8_t> salt) {
  // A salt of fewer than 16 bytes is refused and leaves the box as it was.
  if (salt.size() < 16) return refuse(BoxError::InvalidSalt);
  salt_ = std::move(salt);
  // The private bit has to accompany the salt: read looks for a salt box only when it is set and
  // otherwise refuses the extra bytes.
  toggles_ = kRequestable | kLabelPresent | kPrivatePresent;
  return {};
}

// Text that is not valid UTF-8 comes back empty. Both write and read_superbox_at treat an empty
// label as a reason to refuse the box.
std::string JumbfDescriptionBox::label() const {
  return utf8::is_valid(label_) ? label_ : std::string();
}

std::string JumbfDescriptionBox::uuid() const {
  return utils::hex_text(content_type_, utils::HexCase::Upper);
}

Result<void> JumbfDescriptionBox::write(ByteSink& sink) const {
  // Readers find superboxes by label and refuse those without one; a box written without a
  // readable label would make the whole store unreadable.
  std::string text = label();
  if (text.empty()) {
    return fail(Error(Error::Kind::BadParam,
                      "JUMBF label must be UTF-8 text, not empty and without NUL characters"));
  }
  if (auto r = sink.write_all(content_type_); !r) return r;
  if (auto r = sink.write_all({&toggles_, 1}); !r) return r;
  if (auto r = write_text(sink, text); !r) return r;
  // ID, signature and salt must keep this order, because read finds them by position alone.
  if (id_) {
    std::array<std::uint8_t, 4> id{};
    endian::store_be(id, *id_);
    if (auto r = sink.write_all(id); !r) return r;
  }
  if (signature_) {
    if (auto r = sink.write_all(*signature_); !r) return r;
  }
  if (salt_) {
    // The salt travels as a box of its own inside the description payload, so its length includes
    // a header: 16 bytes of salt give 24.
    auto length = box_length(std::uint64_t{salt_->size()} + kHeaderSize);
    if (!length) return fail(std::move(length.error()));
    if (auto r = write_header(sink, *length, kC2shType); !r) return r;
    if (auto r = sink.write_all(*salt_); !r) return r;
  }
  return {};
}

Result<std::uint32_t> JumbfDescriptionBox::payload_size() const {
  // A dry run of write into a sink that only counts. The optional fields are thus decided in one
  // place, and a label that write refuses makes the size fail as well.
  CountingSink counter;
  if (auto r = write(counter); !r) return fail(std::move(r.error()));
  return box_length(counter.count());
}

// --- JumbfSuperBox -------------------------------------------------------------------------

Result<std::uint32_t> JumbfSuperBox::payload_size() const {
  auto desc = desc_.payload_size();
  if (!desc) return desc;
  // The description box's header is added by hand, while box_size already includes that of each
  // child. A description payload of 22 bytes and one child with 10 bytes of content give 8 + 22 +
  // 18 = 48. The sum is kept in 64 bits so that many large children cannot wrap it before the
  // final check.
  std::uint64_t total = kHeaderSize + std::uint64_t{*desc};
  for (const auto& child : children_) {
    auto size = child->box_size();
    if (!size) return size;
    total += *size;
  }
  return box_length(total);
}

Result<void> JumbfSuperBox::write_payload(ByteSink& sink) const {
  auto desc = desc_.payload_size();
  if (!desc) return fail(std::move(desc.error()));
  // desc_ writes only its payload, so its header is produced here. It must come before the
  // children, as the reader expects the description box first.
  auto desc_length = box_length(std::uint64_t{*desc} + kHeaderSize);
  if (!desc_length) return fail(std::move(desc_length.error()));
  if (auto r = write_header(sink, *desc_length, kJumdType); !r) return r;
  if (auto r = desc_.write(sink); !r) return r;
  for (const auto& child : children_) {
    if (auto r = child->write_box(sink); !r) return r;
  }
  return {};
}

const JumbfJsonBox* JumbfSuperBox::child_as_json_box(std::size_t index) const {
  // An index past the last child gives null instead of reaching outside the vector.
  return index < children_.size() ? children_[index]->as<JumbfJsonBox>() : nullptr;
}

const JumbfCborBox* JumbfSuperBox::child_as_cbor_box(std::size_t index) const {
  return index < children_.size() ? children_[index]->as<JumbfCborBox>() : nullptr;
}

void JumbfSuperBox::add_json_box(std::vector<std::uint8_t> bytes) {
  add_box(std::make_unique<JumbfJsonBox>(std::move(bytes)));
}

void JumbfSuperBox::add_cbor_box(std::vector<std::uint8_t> bytes) {
  add_box(std::make_unique<JumbfCborBox>(std::move(bytes)));
}

std::expected<void, JumbfBoxError> JumbfSuperBox::add_uuid_box(std::string_view uuid,
                                                               std::vector<std::uint8_t> bytes) {
  auto parsed = parse_uuid(uuid);
  // Nothing is added when the UUID is malformed, so the superbox stays unchanged on error.
  if (!parsed) return refuse(BoxError::InvalidUuidValue);
  add_box(std::make_unique<JumbfUuidBox>(*parsed, std::move(bytes)));
  return {};
}

void JumbfSuperBox::add_embedded_file(std::vector<std::uint8_t> bytes, std::string_view media_type,
                                      std::optional<std::string_view> file_name) {
  // An embedded file takes two children: the description with media type and name, then the data.
  // Child indexes after this call therefore move by two.
  add_box(std::make_unique<JumbfEmbeddedFileDescriptionBox>(
      JumbfEmbeddedFileDescriptionBox::make(media_type, file_name)));
  add_box(std::make_unique<JumbfBinaryDataBox>(std::move(bytes)));
}

// --- Content boxes -------------------------------------------------------------------------

Result<std::uint32_t> JumbfContentBox::payload_size() const { return box_length(data_.size()); }

Result<void> JumbfContentBox::write_payload(ByteSink& sink) const { return sink.write_all(data_); }

Result<std::uint32_t> JumbfUuidBox::payload_size() const {
  // The UUID precedes the data and counts as payload: 10 bytes of data make a payload of 26 and a
  // box of 34.
  return box_length(std::uint64_t{kUuidSize} + data_.size());
}

Result<void> JumbfUuidBox::write_payload(ByteSink& sink) const {
  if (auto r = sink.write_all(uuid_); !r) return r;
  return sink.write_all(data_);
}

JumbfEmbeddedFileDescriptionBox JumbfEmbeddedFileDescriptionBox::make(
    std::string_view media_type, std::optional<std::string_view> file_name) {
  JumbfEmbeddedFileDescriptionBox box;
  box.media_type_ = without_nul(media_type);
  if (file_name) {
    // The lowest bit announces a file name, and read looks for one only if it is set. A name that
    // contains a NUL still counts as present but is stored empty.
    box.toggles_ = 0x01;
    box.file_name_ = without_nul(*file_name);
  }
  return box;
}

JumbfEmbeddedFileDescriptionBox JumbfEmbeddedFileDescriptionBox::read(Bytes payload) {
  JumbfEmbeddedFileDescriptionBox box;
  if (payload.empty()) return box;
  box.toggles_ = payload[0];
  // The toggle byte is followed by the media type, a NUL and perhaps the name. Missing terminators
  // are tolerated: if the media type has no NUL it takes all the remaining bytes, and a name
  // announced by the toggle comes out empty.
  auto [media_type, rest] = split_at_nul(payload.subspan(1));
  box.media_type_ = text_of(media_type);
  if (box.toggles_ & 0x01) box.file_name_ = text_of(split_at_nul(rest).first);
  return box;
}

Result<std::uint32_t> JumbfEmbeddedFileDescriptionBox::payload_size() const {
  // Counting through write_payload keeps the rule about an empty media type in a single place.
  CountingSink counter;
  if (auto r = write_payload(counter); !r) return fail(std::move(r.error()));
  return box_length(counter.count());
}

Result<void> JumbfEmbeddedFileDescriptionBox::write_payload(ByteSink& sink) const {
  if (auto r = sink.write_all({&toggles_, 1}); !r) return r;
  // An empty media type is left out, but not before a file name, which would then read back as
  // the media type.
  if (!media_type_.empty() || file_name_) {
    if (auto r = write_text(sink, media_type_); !r) return r;
  }
  if (file_name_) return write_text(sink, *file_name_);
  return {};
}

std::string JumbfEmbeddedFileDescriptionBox::media_type() const {
  return utf8::is_valid(media_type_) ? media_type_ : std::string();
}

// --- Reading -------------------------------------------------------------------------------

std::span<const std::uint8_t> Cursor::read_up_to(std::size_t n) {
  // The count is clamped to what is left, so a short or empty result is how the caller learns that
  // the data ended.
  auto bytes = data_.subspan(position_, std::min(n, remaining()));
  position_ += bytes.size();
  return bytes;
}

std::expected<std::span<const std::uint8_t>, JumbfBoxError> Cursor::read_exact(std::size_t n) {
  // The check comes before the read, so a failed call does not move the cursor.
  if (n > remaining()) return std::unexpected(eof());
  return read_up_to(n);
}

// Reads the header and leaves the cursor at the payload. Only the header's own bytes are checked;
// whether the stated length fits the data, or even covers the header, is for the caller to test.
// No bytes at all give a default header instead of an error.
std::expected<JumbfBoxHeader, JumbfBoxError> read_box_header(Cursor& cursor) {
  auto head = cursor.read_up_to(kHeaderSize);
  if (head.empty()) return JumbfBoxHeader{};
  // Missing bytes of a short header count as zero.
  std::array<std::uint8_t, kHeaderSize> raw{};
  std::copy(head.begin(), head.end(), raw.begin());
  JumbfBoxHeader header;
  header.length = endian::load_be<std::uint32_t>(raw);
  std::copy(raw.begin() + 4, raw.end(), header.tbox.begin());
  header.kind = from_tbox(header.tbox);
  // A length of 1 means that the real length follows as a 64-bit number, which makes the header 16
  // bytes long. A length of 0 gets no special treatment, and the box is then refused as shorter
  // than its header.
  if (header.length == 1) {
    auto extended = cursor.read_exact(8);
    if (!extended) return std::unexpected(extended.error());
    header.length = endian::load_be<std::uint64_t>(*extended);
    header.header_size = 16;
  }
  return header;
}

namespace {

// Declared ahead because it and read_child call each other.
std::expected<JumbfSuperBox, JumbfBoxError> read_superbox_at(Cursor& cursor, int depth);

// A content box; `error` when it is shorter than its header.
template <class Box>
std::expected<std::unique_ptr<JumbfBox>, JumbfBoxError> read_content(const JumbfBoxHeader& header,
                                                                     Bytes box, BoxError error) {
  // Must precede the subspan, whose offset would otherwise lie beyond the end of the box.
  if (header.length < header.header_size) return refuse(error);
  auto payload = box.subspan(header.header_size);
  return std::make_unique<Box>(std::vector<std::uint8_t>(payload.begin(), payload.end()));
}

// One child of a superbox from its whole box bytes; nothing for a box that is skipped. The
// error is the one the superbox reports for the child's kind.
std::expected<std::unique_ptr<JumbfBox>, JumbfBoxError> read_child(const JumbfBoxHeader& header,
                                                                   Bytes box, int depth) {
  // Tests for the header plus the fixed bytes a kind needs, before payload() is used. A UUID box
  // with an 8-byte header must be at least 24 long.
  auto too_short = [&](std::size_t fixed) { return header.length < header.header_size + fixed; };
  auto payload = [&] { return box.subspan(header.header_size); };
  switch (header.kind) {
    case JumbfBoxType::Jumb: {
      // The nested superbox is read again from its first byte, header included, on a cursor that
      // ends where it ends. Whatever goes wrong inside is reported as InvalidJumbBox, so the exact
      // cause does not travel up through the levels.
      Cursor inner(box);
      auto superbox = read_superbox_at(inner, depth + 1);
      if (!superbox) return refuse(BoxError::InvalidJumbBox);
      return std::make_unique<JumbfSuperBox>(std::move(*superbox));
    }
    case JumbfBoxType::Json:
      return read_content<JumbfJsonBox>(header, box, BoxError::InvalidJsonBox);
    case JumbfBoxType::Cbor:
      return read_content<JumbfCborBox>(header, box, BoxError::InvalidCborBox);
    case JumbfBoxType::Jp2c:
      return read_content<JumbfCodestreamBox>(header, box, BoxError::InvalidJp2cBox);
    case JumbfBoxType::Bidb:
      return read_content<JumbfBinaryDataBox>(header, box, BoxError::InvalidEmbeddedFileBox);
    case JumbfBoxType::Free:
      // An unreadable free box is reported as a CBOR box.
      return read_content<JumbfFreeBox>(header, box, BoxError::InvalidCborBox);
    case JumbfBoxType::Uuid: {
      if (too_short(kUuidSize)) return refuse(BoxError::InvalidUuidBox);
      std::array<std::uint8_t, kUuidSize> uuid{};
      std::copy_n(payload().begin(), kUuidSize, uuid.begin());
      auto data = payload().subspan(kUuidSize);
      return std::make_unique<JumbfUuidBox>(uuid,
                                            std::vector<std::uint8_t>(data.begin(), data.end()));
    }
    case JumbfBoxType::Bfdb:
      // At least the toggle byte must be there.
      if (too_short(1)) return refuse(BoxError::InvalidEmbeddedFileBox);
      return std::make_unique<JumbfEmbeddedFileDescriptionBox>(
          JumbfEmbeddedFileDescriptionBox::read(payload()));
    case JumbfBoxType::Jumd:
    case JumbfBoxType::C2sh:
    case JumbfBoxType::Unknown:
      if (too_short(0)) return refuse(BoxError::InvalidUnknownBox);
      // Null in a successful result tells the superbox loop to leave the box out; it is not a
      // failure. The box is lost if the tree is written again.
      return nullptr;
    // The superbox loop stops at an Empty header before it calls this function, so the case only
    // completes the switch.
    case JumbfBoxType::Empty:
      break;
  }
  return nullptr;
}

std::expected<JumbfSuperBox, JumbfBoxError> read_superbox_at(Cursor& cursor, int depth) {
  // The box may begin in the middle of the cursor's data, and its length counts from its first
  // byte, so the position is saved before the header is read.
  const std::size_t start = cursor.position();
  auto header = read_box_header(cursor);
  if (!header) return refuse(BoxError::InvalidJumbfHeader);
  if (header->kind == JumbfBoxType::Empty) return refuse(BoxError::UnexpectedEof);
  if (header->kind != JumbfBoxType::Jumb || header->length < header->header_size) {
    return refuse(BoxError::InvalidJumbfHeader);
  }
  // The cursor may cover more than this box, but the box must not claim more than there is.
  if (header->length > cursor.data().size() - start) return refuse(BoxError::InvalidBoxRange);
  // The outermost superbox has depth 1, so kMaxJumbfDepth levels are accepted and the next one is
  // refused. This bounds the recursion, and with it the stack, whatever the input nests.
  if (depth > kMaxJumbfDepth) return refuse(BoxError::InvalidJumbBox);
  const std::size_t end = start + header->length;
  // Moves past the whole box before its contents are read, so on success the caller's cursor
  // stands at whatever follows.
  cursor.seek(end);

  // Everything below is read inside the box's own bytes, so nothing can reach past it.
  Cursor inner(
      cursor.data().subspan(start + header->header_size, header->length - header->header_size));
  auto desc_header = read_box_header(inner);
  if (!desc_header || desc_header->kind != JumbfBoxType::Jumd) {
    return refuse(BoxError::ExpectedJumdError);
  }
  // The description box starts at offset 0 of inner, so its length can be compared with the full
  // size. The lower bound keeps the subtraction below from wrapping.
  if (desc_header->length < desc_header->header_size || desc_header->length > inner.data().size()) {
    return refuse(BoxError::UnexpectedEof);
  }
  auto desc = JumbfDescriptionBox::read(inner.data().subspan(
      desc_header->header_size, desc_header->length - desc_header->header_size));
  // A description that fails to parse and one without a readable label are reported alike.
  if (!desc || desc->label().empty()) return refuse(BoxError::UnexpectedEof);
  // Offsets in inner count from the description box, so its length is also the position of the
  // first child.
  inner.seek(desc_header->length);

  JumbfSuperBox superbox(std::move(*desc));
  // The loop ends because each round that goes on moves forward: read_child refuses a box shorter
  // than its header, so a length of 0 cannot repeat the same position.
  while (inner.remaining() > 0) {
    const std::size_t child_start = inner.position();
    auto child_header = read_box_header(inner);
    if (!child_header) return refuse(BoxError::InvalidJumbfHeader);
    // Zero bytes after the last child, such as padding, read as an Empty header and end the list
    // without an error.
    if (child_header->kind == JumbfBoxType::Empty) break;
    // Compared by subtraction, since adding a 64-bit length taken from the data to child_start
    // could wrap.
    if (child_header->length > inner.data().size() - child_start) {
      return refuse(BoxError::InvalidBoxRange);
    }
    auto box = inner.data().subspan(child_start, child_header->length);
    // The header read left the cursor at the child's payload; this takes it to the next sibling,
    // even when the child is skipped.
    inner.seek(child_start + child_header->length);
    auto child = read_child(*child_header, box, depth);
    if (!child) return std::unexpected(child.error());
    if (*child) superbox.add_box(std::move(*child));
  }
  return superbox;
}

}  // namespace

std::expected<JumbfSuperBox, JumbfBoxError> read_superbox(Cursor& cursor) {
  return read_superbox_at(cursor, 1);
}

// The result is borrowed from the map's entry, not owned by the caller, and is null when no child
// has that type.
const JumbfSuperBox* find_credential_store(const ChildrenByType& children) {
  auto found = children.find(std::string(kCredentialStoreUuid));
  return found == children.end() ? nullptr : found->second;
}

}  // namespace c2pa::jumbf
