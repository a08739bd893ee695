/*
 * Decodes a tagged COSE_Sign1 item into a `CoseSign1` in one forward pass over the bytes.
 * `get_cose_sign1` checks the tag and the array of four, then reads the items in their order. The
 * protected header is a byte string with CBOR of its own, so it gets a second decoder, while the
 * unprotected header is read in place. Both header readers share `read_header` and pass it a
 * callback that keeps wanted values and skips the rest. The protected header must be read first,
 * because a chain found there decides whether the unprotected one is looked at.
 */
#include "crypto/cose_sign1.hpp"

#include <limits>
#include <string_view>

#include "c2pa/assertions/tst_container.hpp"

namespace c2pa::crypto {

namespace {

using cbor::CborDecodeError;
using cbor::Decoder;
using cbor::DecodeResult;
using cbor::Head;
using Bytes = std::vector<std::uint8_t>;
using IntOrText = std::variant<std::monostate, std::int64_t, std::string>;

constexpr std::uint64_t kCoseSign1Tag = 18;
constexpr std::int64_t kAlgLabel = 1;
// Signers write the chain under the registered integer label; older ones under the text label.
constexpr std::int64_t kX5ChainNumber = 33;
constexpr std::string_view kX5ChainLabel = "x5chain";
constexpr std::string_view kSigTstLabel = "sigTst";

// Major types of CBOR, the top three bits of an item's first byte. For example 0xD2 is major 6
// with argument 18, and 0x84 is major 4 with argument 4, the usual first two bytes of a tagged
// COSE_Sign1.
enum Major : std::uint8_t {
  kUnsigned = 0,
  kNegative = 1,
  kByteString = 2,
  kTextString = 3,
  kArray = 4,
  kMap = 5,
  kTag = 6,
};
// Null is a whole item in one byte, major 7 with value 22, so it is compared with the initial byte
// and not with a major type.
constexpr std::uint8_t kNull = 0xF6;

std::unexpected<CborDecodeError> refuse(std::string text) {
  return std::unexpected(CborDecodeError::message(std::move(text)));
}

// Carries an error over to a result with another value type. The error is moved out, so `failed`
// must not be read afterwards.
template <class T>
std::unexpected<CborDecodeError> pass_on(DecodeResult<T>& failed) {
  return std::unexpected(std::move(failed.error()));
}

DecodeResult<Bytes> byte_string_body(Decoder& decoder, const Head& head) {
  auto body = decoder.read_string_body(head);
  if (!body) return pass_on(body);
  return Bytes(body->begin(), body->end());
}

// `what` names the item in the error text. Only the type is checked here, so an empty byte string
// is accepted.
DecodeResult<Bytes> read_byte_string(Decoder& decoder, std::string_view what) {
  auto head = decoder.read_head();
  if (!head) return pass_on(head);
  if (head->major != kByteString) return refuse(std::string(what) + " is not a byte string");
  return byte_string_body(decoder, *head);
}

// A header label or an alg value: an integer or a text. Anything else is read past and comes
// back as nothing, so that it matches no label and names no algorithm.
DecodeResult<IntOrText> read_int_or_text(Decoder& decoder) {
  auto head = decoder.read_head();
  if (!head) return pass_on(head);
  // CBOR integers reach 64 bits without a sign. One that does not fit `int64_t` falls through to
  // the skip below and counts as neither integer nor text, instead of wrapping round to a known
  // label.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (head->major == kUnsigned && head->argument <= kMax) {
    return IntOrText(static_cast<std::int64_t>(head->argument));
  }
  if (head->major == kNegative && head->argument <= kMax) {
    // CBOR stores a negative number n as -1 - n, so argument 6 gives -7. The largest accepted
    // argument gives exactly the smallest `int64_t`, so the subtraction cannot overflow.
    return IntOrText(-1 - static_cast<std::int64_t>(head->argument));
  }
  if (head->major == kTextString) {
    auto text = decoder.read_string_body(*head);
    if (!text) return pass_on(text);
    return IntOrText(std::move(*text));
  }
  if (auto skipped = decoder.skip_body(*head); !skipped) return pass_on(skipped);
  // Builds the value in place with its default, `std::monostate`, which is a successful read and
  // not an error.
  return DecodeResult<IntOrText>(std::in_place);
}

// Walks the header map whose head was read; `read_value(label)` reads or skips each value.
template <class ReadValue>
DecodeResult<void> read_header(Decoder& decoder, const Head& head, ReadValue read_value) {
  auto entries = cbor::open_container(decoder, head);
  if (!entries) return pass_on(entries);
  for (;;) {
    auto more = cbor::next_entry(decoder, *entries);
    if (!more) return pass_on(more);
    if (!*more) break;
    auto label = read_int_or_text(decoder);
    if (!label) return pass_on(label);
    // The callback must consume exactly one item, since the next turn reads whatever follows as a
    // label. Its failure ends the walk at once.
    if (auto value = read_value(*label); !value) return value;
  }
  // The units from `open_container` are handed back once the end has been reached. The failure
  // returns skip this, as they abandon the whole decoding.
  decoder.leave(entries->units);
  return {};
}

bool is_text_label(const IntOrText& label, std::string_view text) {
  const auto* name = std::get_if<std::string>(&label);
  return name != nullptr && *name == text;
}

// A byte string is a chain of one; an array gives its byte strings and skips the rest; any
// other value gives no chain.
DecodeResult<std::optional<std::vector<Bytes>>> read_x5chain(Decoder& decoder) {
  auto head = decoder.read_head();
  if (!head) return pass_on(head);
  if (head->major == kByteString) {
    auto certificate = byte_string_body(decoder, *head);
    if (!certificate) return pass_on(certificate);
    // A lone byte string is wrapped, so that callers can take the first element in either form.
    return std::vector<Bytes>{std::move(*certificate)};
  }
  if (head->major != kArray) {
    if (auto skipped = decoder.skip_body(*head); !skipped) return pass_on(skipped);
    return std::nullopt;
  }
  auto elements = cbor::open_container(decoder, *head);
  if (!elements) return pass_on(elements);
  // The order of the array is kept, because the signing certificate is later taken from the front.
  // An array without byte strings gives an empty chain rather than nothing, and
  // `unprotected_cert_chain` treats both as absent.
  std::vector<Bytes> chain;
  for (;;) {
    auto more = cbor::next_element(decoder, *elements);
    if (!more) return pass_on(more);
    if (!*more) break;
    auto element = decoder.read_head();
    if (!element) return pass_on(element);
    if (element->major != kByteString) {
      if (auto skipped = decoder.skip_body(*element); !skipped) return pass_on(skipped);
      continue;
    }
    auto certificate = byte_string_body(decoder, *element);
    if (!certificate) return pass_on(certificate);
    chain.push_back(std::move(*certificate));
  }
  decoder.leave(elements->units);
  return chain;
}

bool is_x5chain_label(const IntOrText& label) {
  const auto* number = std::get_if<std::int64_t>(&label);
  return (number != nullptr && *number == kX5ChainNumber) || is_text_label(label, kX5ChainLabel);
}

DecodeResult<void> take_x5chain(Decoder& decoder, CoseSign1& sign1) {
  auto chain = read_x5chain(decoder);
  if (!chain) return pass_on(chain);
  // This also stores "nothing" for an unusable value, which lets a chain in the unprotected header
  // be used when the protected entry was, say, a text.
  sign1.x5chain = std::move(*chain);
  return {};
}

// The alg and the chain of the protected header; an empty header has neither. A chain here is
// covered by the signature, so it is taken before any in the unprotected header.
DecodeResult<void> read_protected(CoseSign1& sign1) {
  sign1.alg = std::monostate();
  if (sign1.protected_header.empty()) return {};
  // This decoder reads the copy held in `sign1`, so `protected_header` must not change while it
  // runs.
  Decoder decoder(sign1.protected_header);
  auto head = decoder.read_head();
  if (!head) return pass_on(head);
  if (head->major != kMap) return refuse("protected header is not a map");
  // These flags record that a label was met, not that its value was usable. With two alg entries,
  // the first an array and the second -7, the first one counts and the algorithm stays unset.
  bool alg_seen = false;
  bool x5chain_seen = false;
  auto read = read_header(decoder, *head, [&](const IntOrText& label) -> DecodeResult<void> {
    const auto* number = std::get_if<std::int64_t>(&label);
    if (!alg_seen && number != nullptr && *number == kAlgLabel) {
      alg_seen = true;
      auto value = read_int_or_text(decoder);
      if (!value) return pass_on(value);
      sign1.alg = std::move(*value);
      return {};
    }
    if (!x5chain_seen && is_x5chain_label(label)) {
      x5chain_seen = true;
      return take_x5chain(decoder, sign1);
    }
    // Unknown labels and repeated entries end up here, and their values still have to be read
    // past.
    return decoder.skip_item();
  });
  if (!read) return pass_on(read);
  // The map has to account for the whole byte string, so this inner decoder is finished separately
  // from the outer one.
  return decoder.finish();
}

// The "val" bytes of the tokens of a time-stamp container. The value is read from its bytes as
// written: writing the decoded item out again would give the same container.
Result<std::vector<Bytes>> time_stamp_tokens(std::span<const std::uint8_t> value) {
  auto container = cbor::decode_cbor_record<TstContainer>(value);
  // The decoder's own error is replaced by one kind. The caller stores this result in `sig_tst`
  // without failing, so a bad container does not stop the signature from being decoded.
  if (!container) return fail(Error::Kind::CoseTimeStampGeneration);
  std::vector<Bytes> tokens;
  tokens.reserve(container->tst_tokens.size());
  // The container is local, so the token bytes can be moved out instead of copied.
  for (auto& token : container->tst_tokens) tokens.push_back(std::move(token.val));
  return tokens;
}

// `bytes` must be the same span that `decoder` was built on, since positions of the decoder are
// used as offsets into it.
DecodeResult<void> read_unprotected(Decoder& decoder, std::span<const std::uint8_t> bytes,
                                    CoseSign1& sign1) {
  auto head = decoder.read_head();
  if (!head) return pass_on(head);
  if (head->major != kMap) return refuse("unprotected header is not a map");
  // A chain already taken from the protected header stands; so does the first one here.
  bool x5chain_seen = sign1.x5chain.has_value();
  return read_header(decoder, *head, [&](const IntOrText& label) -> DecodeResult<void> {
    if (!x5chain_seen && is_x5chain_label(label)) {
      x5chain_seen = true;
      return take_x5chain(decoder, sign1);
    }
    // `sig_tst` is set even when the container could not be read, so a later "sigTst" entry never
    // replaces a failed first one.
    if (!sign1.sig_tst && is_text_label(label, kSigTstLabel)) {
      const auto start = decoder.position();
      // Skipping the value first finds where it ends. If it starts at 120 and the decoder then
      // stands at 180, the 60 bytes from 120 are decoded as the container.
      if (auto skipped = decoder.skip_item(); !skipped) return skipped;
      sign1.sig_tst = time_stamp_tokens(bytes.subspan(start, decoder.position() - start));
      return {};
    }
    return decoder.skip_item();
  });
}

DecodeResult<void> read_payload(Decoder& decoder) {
  auto head = decoder.read_head();
  if (!head) return pass_on(head);
  // Null has no body, so there is nothing left to skip. It stands for a detached payload.
  if (head->initial == kNull) return {};
  if (head->major != kByteString) return refuse("payload is neither a byte string nor null");
  return decoder.skip_body(*head);
}

}  // namespace

DecodeResult<CoseSign1> get_cose_sign1(std::span<const std::uint8_t> bytes) {
  Decoder decoder(bytes);
  auto tag = decoder.read_head();
  if (!tag) return pass_on(tag);
  if (tag->major != kTag) return refuse("untagged COSE_Sign1");
  if (tag->argument != kCoseSign1Tag) {
    return refuse("tag " + std::to_string(tag->argument) + " is not the COSE_Sign1 tag");
  }

  auto array = decoder.read_head();
  if (!array) return pass_on(array);
  // An array of indefinite length has no count to compare here, so its items are counted by
  // `next_item` and by the end check after the signature.
  if (array->major != kArray || (!array->indefinite && array->argument != 4)) {
    return refuse("COSE_Sign1 is not an array of four items");
  }
  auto items = cbor::open_container(decoder, *array);
  if (!items) return pass_on(items);
  // An array of indefinite length must hold four items as well.
  auto next_item = [&]() -> DecodeResult<void> {
    auto more = cbor::next_element(decoder, *items);
    if (!more) return pass_on(more);
    if (!*more) return refuse("COSE_Sign1 is not an array of four items");
    return {};
  };

  CoseSign1 sign1;
  // `next_item` has to come before each of the four reads: it advances through the array and turns
  // an early end into the shape error.
  if (auto next = next_item(); !next) return pass_on(next);
  auto protected_header = read_byte_string(decoder, "protected header");
  if (!protected_header) return pass_on(protected_header);
  sign1.protected_header = std::move(*protected_header);
  // The header is stored before it is parsed, because `read_protected` works on the copy in
  // `sign1`.
  if (auto read = read_protected(sign1); !read) return pass_on(read);

  if (auto next = next_item(); !next) return pass_on(next);
  if (auto unprotected = read_unprotected(decoder, bytes, sign1); !unprotected) {
    return pass_on(unprotected);
  }

  if (auto next = next_item(); !next) return pass_on(next);
  if (auto payload = read_payload(decoder); !payload) return pass_on(payload);

  if (auto next = next_item(); !next) return pass_on(next);
  auto signature = read_byte_string(decoder, "signature");
  if (!signature) return pass_on(signature);
  sign1.signature = std::move(*signature);

  // After the signature the array must report its end. This is what refuses a fifth item in an
  // array of indefinite length.
  auto more = cbor::next_element(decoder, *items);
  if (!more) return pass_on(more);
  if (*more) return refuse("COSE_Sign1 is not an array of four items");
  decoder.leave(items->units);
  // Bytes after the array are refused as well, since the input must be exactly one item.
  if (auto end = decoder.finish(); !end) return pass_on(end);
  return sign1;
}

}  // namespace c2pa::crypto
