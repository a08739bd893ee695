/*
 * Turns the library's errors into two texts: a display text for users and a debug text for logs
 * that shows the variant name and its payload. Smaller error types (I/O, JUMBF box, manifest box,
 * assertion decoding) format themselves, and Error wraps them, or a plain string, or a shared
 * ErrorSource. Fixed wording sits in constant tables indexed by the numeric value of a Kind, so
 * the tables and the enums must keep the same order. For Error the table also gives a Shape, which
 * decides both what payload a constructor stores and how fmt and fmt_debug lay it out.
 * Constructors drop a payload that the kind's shape has no place for, and the formatters print an
 * empty part where one is absent.
 */
#include "c2pa/error.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace c2pa {

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Reading bytes as unsigned keeps those from 0x80 up out of the control range test below; as
  // negative signed chars they would pass c < 0x20 and be escaped. They are copied as they are, so
  // UTF-8 sequences stay whole.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// --- IoError -------------------------------------------------------------------------------

namespace {

// Several codes may share a kind, as EACCES and EPERM do, so the kind cannot be turned back into
// the number; from_errno keeps the number beside it.
IoErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EINVAL: return IoErrorKind::InvalidInput;
    default: return IoErrorKind::Other;
  }
}

// These names appear in the debug text of both forms of IoError. The switch has no default, so a
// compiler can warn when a new enumerator has no name.
std::string_view io_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::Other: return "Other";
  }
  // Reached only by a value outside the enumerators.
  return "Other";
}

}  // namespace

IoError IoError::from_errno(int code) {
  IoError e;
  e.kind_ = kind_of_errno(code);
  e.os_code_ = code;
  // The text is copied at once, because a later strerror call may overwrite the buffer it returns.
  e.message_ = std::strerror(code);
  return e;
}

// Codes of the system and generic categories are taken as errno numbers and keep their number. A
// value from another category means something else, so only its message is kept, under kind Other.
IoError IoError::from_error_code(std::error_code code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return from_errno(code.value());
  }
  return custom(IoErrorKind::Other, code.message());
}

// Call this straight after the failing operation: any library call in between may change errno.
IoError IoError::last_os_error() { return from_errno(errno); }

// Sets no system number. The formatters tell this form from a system error by os_code_ being zero.
IoError IoError::custom(IoErrorKind kind, std::string message) {
  IoError e;
  e.kind_ = kind;
  e.message_ = std::move(message);
  return e;
}

// A system error gets its number appended, so code 2 ends in "(os error 2)"; a custom error is its
// message alone.
std::string IoError::fmt() const {
  if (os_code_ == 0) return message_;
  return message_ + " (os error " + std::to_string(os_code_) + ")";
}

// Has two layouts: a custom error reads Custom { kind: InvalidData, error: "bad length" }, and a
// system error reads Os { code: 13, kind: PermissionDenied, message: "..." }. The message is
// quoted, so line breaks in it stay escaped.
std::string IoError::fmt_debug() const {
  if (os_code_ == 0) {
    return "Custom { kind: " + std::string(io_kind_name(kind_)) +
           ", error: " + debug_quoted(message_) + " }";
  }
  return "Os { code: " + std::to_string(os_code_) + ", kind: " +
         std::string(io_kind_name(kind_)) + ", message: " + debug_quoted(message_) + " }";
}

// An empty debug text means the quoted display text is used. The fallback reads the member
// display_, since the parameter has been moved from by then; members are initialized in
// declaration order, so display_ must be declared before debug_.
TextErrorSource::TextErrorSource(std::string display, std::string debug)
    : display_(std::move(display)), debug_(debug.empty() ? debug_quoted(display_) : std::move(debug)) {}

// --- JumbfBoxError -------------------------------------------------------------------------

namespace {

// One table row: the variant name for debug output and the wording for display. The views point at
// string literals, which live as long as the program.
struct Named {
  std::string_view name;
  std::string_view text;
};

// Indexed by the numeric value of JumbfBoxError::Kind, so a new kind needs its row at the matching
// position. The compiler rejects too many rows but not swapped ones, which would give errors each
// other's texts. The IoError row has no text because the wrapped error supplies it.
constexpr std::array<Named, 17> kJumbfBoxErrors{{
    {"UnexpectedEof", "unexpected end of file"},
    {"InvalidBoxStart", "invalid box start"},
    {"InvalidBoxHeader", "invalid box header"},
    {"InvalidBoxRange", "invalid box range"},
    {"InvalidJumbfHeader", "invalid JUMBF header"},
    {"InvalidJumbBox", "invalid JUMB box"},
    {"InvalidUuidValue", "invalid UUID label"},
    {"InvalidJsonBox", "invalid JSON box"},
    {"InvalidCborBox", "invalid CBOR box"},
    {"InvalidJp2cBox", "invalid JP2C box"},
    {"InvalidUuidBox", "invalid UUID box"},
    {"InvalidEmbeddedFileBox", "invalid embedded file box"},
    {"InvalidUnknownBox", "invalid box of unknown type"},
    {"ExpectedJumdError", "expected JUMD"},
    {"IoError", ""},
    {"InvalidSalt", "assertion salt must be 16 bytes or greater"},
    {"InvalidDescriptionBox", "invalid JUMD box"},
}};

// Indexed by ManifestBoxError::Kind in the same way. Two rows are only beginnings: fmt adds the
// label after "found for " and the two counts after "(expected ", along with the closing
// parenthesis.
constexpr std::array<Named, 14> kManifestBoxErrors{{
    {"C2paBlockNotFound", "\"c2pa\" block not found"},
    {"C2paMultipleClaimBoxes", "\"c2pa\" multiple claim boxes found in manifest"},
    {"ClaimSuperboxNotFound", "claim superbox not found"},
    {"ClaimDescriptionBoxNotFound", "claim description box not found"},
    {"DuplicateClaimBox", "more than one claim description box was found for "},
    {"ClaimBoxData", "claim cbor box not valid"},
    {"ClaimVersionTooNew", "claim version is too new, not supported"},
    {"ClaimDescriptionBoxInvalid", "claim description box was invalid"},
    {"ClaimSignatureBoxNotFound", "claim signature box was not found"},
    {"ClaimSignatureDescriptionBoxNotFound", "claim signature description box was not found"},
    {"ClaimSignatureDescriptionBoxInvalid", "claim signature description box was invalid"},
    {"AssertionStoreSuperboxNotFound", "assertion store superbox not found"},
    {"VerifiableCredentialStoreInvalid", "the verifiable credentials store could not be read"},
    {"AssertionCountMismatch", "unexpected number of assertions in assertion store (expected "},
}};

}  // namespace

JumbfBoxError::JumbfBoxError(Kind kind) : kind_(kind) {}
// This constructor fills io_, and both formatters look at io_ to decide whether to print the
// wrapped error.
JumbfBoxError::JumbfBoxError(c2pa::IoError io) : kind_(Kind::IoError), io_(std::move(io)) {}

// A wrapped I/O error replaces the table text completely. Kind::IoError built without one gives an
// empty string.
std::string JumbfBoxError::fmt() const {
  if (io_) return io_->fmt();
  return std::string(kJumbfBoxErrors[static_cast<std::size_t>(kind_)].text);
}

// With a wrapped error the result nests, as in IoError(Os { code: 2, ... }); otherwise it is the
// bare variant name.
std::string JumbfBoxError::fmt_debug() const {
  std::string name(kJumbfBoxErrors[static_cast<std::size_t>(kind_)].name);
  if (io_) return name + "(" + io_->fmt_debug() + ")";
  return name;
}

// --- ManifestBoxError ----------------------------------------------------------------------

ManifestBoxError::ManifestBoxError(Kind kind) : kind_(kind) {}

// The label is printed only for this kind, so this is the way to build the error with its text
// complete.
ManifestBoxError ManifestBoxError::duplicate_claim_box(std::string label) {
  ManifestBoxError e(Kind::DuplicateClaimBox);
  e.label_ = std::move(label);
  return e;
}

// Keep the argument order: both counts have the same type, so a swap compiles and merely reports
// them the wrong way round.
ManifestBoxError ManifestBoxError::assertion_count_mismatch(std::uint64_t expected,
                                                            std::uint64_t found) {
  ManifestBoxError e(Kind::AssertionCountMismatch);
  e.expected_ = expected;
  e.found_ = found;
  return e;
}

// Completes the two unfinished table texts. Counts of 3 and 2 give "unexpected number of
// assertions in assertion store (expected 3, found 2)".
std::string ManifestBoxError::fmt() const {
  std::string text(kManifestBoxErrors[static_cast<std::size_t>(kind_)].text);
  if (kind_ == Kind::DuplicateClaimBox) text += label_;
  if (kind_ == Kind::AssertionCountMismatch) {
    text += std::to_string(expected_) + ", found " + std::to_string(found_) + ")";
  }
  return text;
}

// The two kinds with data print it as named fields, for example AssertionCountMismatch { expected:
// 3, found: 2 }; the others print their name only.
std::string ManifestBoxError::fmt_debug() const {
  std::string name(kManifestBoxErrors[static_cast<std::size_t>(kind_)].name);
  if (kind_ == Kind::DuplicateClaimBox) return name + " { label: " + debug_quoted(label_) + " }";
  if (kind_ == Kind::AssertionCountMismatch) {
    return name + " { expected: " + std::to_string(expected_) +
           ", found: " + std::to_string(found_) + " }";
  }
  return name;
}

// --- AssertionDecodeError ------------------------------------------------------------------

AssertionDecodeErrorKind::AssertionDecodeErrorKind(Kind kind) : kind_(kind) {}

// Keeps the type names in their own text fields, apart from the numbers that version_too_new
// stores, and fmt reads the pair that belongs to the kind.
AssertionDecodeErrorKind AssertionDecodeErrorKind::unexpected_data_type(std::string expected,
                                                                        std::string found) {
  AssertionDecodeErrorKind k(Kind::UnexpectedDataType);
  k.expected_text_ = std::move(expected);
  k.found_text_ = std::move(found);
  return k;
}

// The first argument is the highest version accepted, the second the one met: 1 and 2 give
// "expected no later than 1, found 2".
AssertionDecodeErrorKind AssertionDecodeErrorKind::version_too_new(std::uint64_t max,
                                                                   std::uint64_t found) {
  AssertionDecodeErrorKind k(Kind::VersionTooNew);
  k.max_ = max;
  k.found_number_ = found;
  return k;
}

// The parser's error is shared, not copied, and may be null; fmt then yields an empty string.
AssertionDecodeErrorKind AssertionDecodeErrorKind::json_error(
    std::shared_ptr<const ErrorSource> error) {
  AssertionDecodeErrorKind k(Kind::JsonError);
  k.source_ = std::move(error);
  return k;
}

AssertionDecodeErrorKind AssertionDecodeErrorKind::cbor_error(
    std::shared_ptr<const ErrorSource> error) {
  AssertionDecodeErrorKind k(Kind::CborError);
  k.source_ = std::move(error);
  return k;
}

// JSON and CBOR failures show the wrapped error's text without a prefix, since
// AssertionDecodeError::fmt already puts the assertion's label, version and content type in front.
std::string AssertionDecodeErrorKind::fmt() const {
  switch (kind_) {
    case Kind::UnexpectedDataType:
      return "the assertion had an unexpected data type: expected " + expected_text_ +
             ", found " + found_text_;
    case Kind::VersionTooNew:
      return "the assertion version is too new: expected no later than " + std::to_string(max_) +
             ", found " + std::to_string(found_number_);
    case Kind::BinaryNotUtf8: return "binary data could not be interpreted as UTF-8";
    case Kind::DataHashMismatch:
      return "the assertion data did not match the hash embedded in the link";
    case Kind::JsonError:
    case Kind::CborError: return source_ ? source_->fmt() : std::string();
  }
  return {};
}

// An absent version is spelled out inside the parentheses, so a label x without one starts "could
// not decode assertion x (version (no version), content type ".
std::string AssertionDecodeError::fmt() const {
  return "could not decode assertion " + label + " (version " +
         (version ? std::to_string(*version) : std::string("(no version)")) + ", content type " +
         content_type + "): " + source.fmt();
}

// --- Error ---------------------------------------------------------------------------------

namespace {

// How a variant's payload shapes its two texts.
enum class Shape : std::uint8_t {
  Plain,        // no payload: the fixed text
  Text,         // prefix + text (+ suffix); debug Name("text")
  HiddenText,   // fixed text only, the payload shows only in the debug text
  NamedText,    // prefix + text; debug Name { field: "text" }
  NamedSource,  // prefix + wrapped error's text; debug Name { field: <debug> }
  Source,       // the wrapped error's own text; debug Name(<debug>)
  Payload,      // a structured payload of this library: its text; debug Name(<debug>)
};

// One row of kVariants. The suffix is used only by Text and NamedText in fmt, and the field name
// only by NamedText and NamedSource in fmt_debug; a row that needs a field but no suffix passes {}
// to hold the suffix's place.
struct VariantInfo {
  std::string_view name;
  Shape shape;
  std::string_view text;  // the fixed text, or the prefix of the payload
  std::string_view suffix = {};
  std::string_view field = {};
};

using K = Error::Kind;

// Indexed by the numeric value of Error::Kind, so rows must follow the enum's order. Too many rows
// do not compile, but a row left out shifts those after it and leaves the last one with an empty
// name and shape Plain. Changing a row's shape also changes which constructor arguments are kept
// for that kind.
constexpr std::array<VariantInfo, Error::kKindCount> kVariants{{
    {"ClaimMissing", Shape::NamedText, "claim missing: label = ", {}, "label"},
    {"AssertionMissing", Shape::NamedText, "assertion missing: url = ", {}, "url"},
    {"AssertionEncoding", Shape::Plain, "unable to encode assertion data"},
    {"AssertionDecoding", Shape::Payload, ""},
    {"AssertionInvalidRedaction", Shape::Plain, "assertion could not be redacted"},
    {"AssertionRedactionNotFound", Shape::Plain, "could not find the assertion to redact"},
    {"BadParam", Shape::Text, "bad parameter: "},
    {"ClaimEncoding", Shape::Plain, "claim could not be converted to CBOR"},
    {"ClaimDecoding", Shape::Plain, "claim could not be converted from CBOR"},
    {"ClaimAlreadySigned", Shape::Plain, "claim already signed, no further changes allowed"},
    {"ClaimUnsigned", Shape::Plain, "attempt to add new claim without signing last claim"},
    {"ClaimMissingSignatureBox", Shape::Plain, "missing signature box link"},
    {"ClaimMissingIdentity", Shape::Plain, "identity required required with copyright assertion"},
    {"ClaimVersion", Shape::Plain, "incompatible claim version"},
    {"ClaimInvalidContent", Shape::Plain, "invalid claim content"},
    {"ClaimMissingHardBinding", Shape::Plain, "claim missing hard binding"},
    {"ClaimSelfRedact", Shape::Plain, "claim contains self redactions"},
    {"ClaimDisallowedRedaction", Shape::Plain, "claim contains disallowed redactions"},
    {"UpdateManifestInvalid", Shape::Plain, "update manifest is invalid"},
    {"TooManyManifestStores", Shape::Plain, "more than one manifest store detected"},
    {"InvalidCoseSignature", Shape::NamedSource, "COSE Sign1 structure can not be parsed: ", {},
     "cose_error"},
    {"CoseSignatureAlgorithmNotSupported", Shape::Plain,
     "COSE signature algorithm is not supported"},
    {"CoseMissingKey", Shape::Plain, "COSE could not find verification key"},
    {"CoseX5ChainMissing", Shape::Plain,
     "could not find signing certificate chain in COSE signature"},
    {"CoseInvalidCert", Shape::Plain, "COSE error parsing certificate"},
    {"CoseSignature", Shape::Plain, "COSE signature invalid"},
    {"CoseVerifier", Shape::Plain, "COSE verifier failure"},
    {"CoseCertExpiration", Shape::Plain, "COSE certificate has expired"},
    {"CoseCertRevoked", Shape::Plain, "COSE certificate has been revoked"},
    {"CoseInvalidTimeStamp", Shape::Plain, "COSE time stamp could not be parsed"},
    {"CoseTimeStampValidity", Shape::Plain, "COSE time stamp had expired cert"},
    {"CoseTimeStampMismatch", Shape::Plain, "COSE time stamp does not match data"},
    {"CoseTimeStampGeneration", Shape::Plain, "could not generate a trusted time stamp"},
    {"CoseTimeStampAuthority", Shape::Plain, "COSE TimeStamp Authority failure"},
    {"CoseSigboxTooSmall", Shape::Plain, "COSE Signature too big for JUMBF box"},
    {"WasmVerifier", Shape::Plain, "WASM verifier error"},
    {"WasmRsaKeyImport", Shape::Text, "WASM RSA-PSS key import error: "},
    {"WasmRsaVerification", Shape::Plain, "WASM RSA-PSS verification error"},
    {"WasmKey", Shape::Plain, "WASM crypto key error"},
    {"WasmInvalidContext", Shape::Plain, "WASM not called from window or worker global scope"},
    {"WasmNoCrypto", Shape::Plain, "WASM could not load crypto library"},
    {"JumbfCreationError", Shape::Plain, "could not create valid JUMBF for claim"},
    {"ThreadReceiveError", Shape::Plain, "thread receive error"},
    {"JumbfNotFound", Shape::Plain, "no JUMBF data found"},
    {"JumbfBoxNotFound", Shape::Plain, "required JUMBF box not found"},
    {"RemoteManifestFetch", Shape::HiddenText, "could not fetch the remote manifest"},
    {"RemoteManifestUrl", Shape::HiddenText, "must fetch remote manifests from url"},
    {"LogStop", Shape::Plain, "stopped because of logged error"},
    {"NotFound", Shape::Plain, "not found"},
    {"UnsupportedType", Shape::Plain, "type is unsupported"},
    {"EmbeddingError", Shape::Plain, "embedding error"},
    {"IngredientNotFound", Shape::Plain, "ingredient file not found"},
    {"FileNotFound", Shape::Text, "file not found: "},
    {"XmpReadError", Shape::Plain, "XMP read error"},
    {"XmpWriteError", Shape::Plain, "XMP write error"},
    {"ProvenanceMissing", Shape::Plain, "C2PA provenance not found in XMP"},
    {"HashMismatch", Shape::Text, "hash verification( ", " )"},
    {"ClaimVerification", Shape::Text, "claim verification failure: "},
    {"PdfReadError", Shape::Plain, "PDF read error"},
    {"InvalidClaim", Shape::Payload, ""},
    {"InvalidAsset", Shape::Text, "asset could not be parsed: "},
    {"JumbfParseError", Shape::Payload, ""},
    {"VerifiableCredentialInvalid", Shape::Plain, "The Verifiable Content structure is not valid"},
    {"InvalidEcdsaSignature", Shape::Plain, "could not parse ECDSA signature"},
    {"IoError", Shape::Payload, ""},
    {"JsonError", Shape::Source, ""},
    {"ImageError", Shape::Source, ""},
    {"CborError", Shape::Source, ""},
    {"OpenSslError", Shape::Source, ""},
    {"OtherError", Shape::Source, ""},
    {"PrereleaseError", Shape::Plain, "prerelease content detected"},
}};

// There is no range check: the kind must be a real enumerator below kKindCount.
const VariantInfo& info(K kind) { return kVariants[static_cast<std::size_t>(kind)]; }

// Covers the shapes whose payload is a string. HiddenText belongs here although fmt leaves the
// string out, because fmt_debug prints it.
bool takes_text(K kind) {
  Shape s = info(kind).shape;
  return s == Shape::Text || s == Shape::HiddenText || s == Shape::NamedText;
}

// Covers the shapes whose payload is a shared ErrorSource. No shape is in both groups; Plain and
// Payload are in neither, so the constructors taking text or a source store nothing for them.
bool takes_source(K kind) {
  Shape s = info(kind).shape;
  return s == Shape::Source || s == Shape::NamedSource;
}

// Gives Error::text a string to refer to when the error holds none; a reference to a local would
// dangle.
const std::string kEmpty;

}  // namespace

// Kinds that wrap a source get none here, so Error(Kind::JsonError) displays as an empty string
// and debugs as JsonError().
Error::Error(Kind kind) : kind_(kind) {
  // A variant that carries a payload must be built with it; keep its texts well formed anyway.
  if (takes_text(kind)) payload_ = std::string();
}

// The kind's shape decides where the text goes: kept as a string, wrapped as an ErrorSource so
// that source() works, or dropped. A text given with NotFound, for example, is lost.
Error::Error(Kind kind, std::string text) : kind_(kind) {
  if (takes_text(kind)) {
    payload_ = std::move(text);
  } else if (takes_source(kind)) {
    payload_ = std::shared_ptr<const ErrorSource>(
        std::make_shared<TextErrorSource>(std::move(text)));
  }
}

// A source-carrying kind shares the object, null included. A text kind keeps only the source's
// display text, so its debug details and source() are not available afterwards.
Error::Error(Kind kind, std::shared_ptr<const ErrorSource> source) : kind_(kind) {
  if (takes_source(kind)) {
    payload_ = std::move(source);
  } else if (takes_text(kind) && source) {
    payload_ = source->fmt();
  }
}

// Here and in the next two constructors the payload's type fixes the kind, so callers cannot pair
// a structured payload with the wrong variant.
Error::Error(AssertionDecodeError error) : kind_(Kind::AssertionDecoding), payload_(std::move(error)) {}
Error::Error(ManifestBoxError error) : kind_(Kind::InvalidClaim), payload_(std::move(error)) {}
Error::Error(JumbfBoxError error) : kind_(Kind::JumbfParseError), payload_(std::move(error)) {}

// The payload is assigned after construction because the constructors that take a kind store
// nothing for a Payload shape.
Error Error::from_io(c2pa::IoError error) {
  Error e(Kind::IoError);
  e.payload_ = std::move(error);
  return e;
}

// An empty debug text falls back to the quoted display text, by the rule in TextErrorSource.
Error Error::other(std::string display, std::string debug) {
  return Error(Kind::OtherError,
               std::make_shared<TextErrorSource>(std::move(display), std::move(debug)));
}

std::string_view Error::name() const { return info(kind_).name; }

// The reference points into this error when it holds a string, so it must not outlive the error or
// an assignment to it. Errors with another payload answer with the empty string.
const std::string& Error::text() const {
  if (const auto* s = std::get_if<std::string>(&payload_)) return *s;
  return kEmpty;
}

// The pointer is borrowed from the shared payload. Null means either that the error holds no
// source or that it was built with a null one.
const ErrorSource* Error::source() const {
  if (const auto* s = std::get_if<std::shared_ptr<const ErrorSource>>(&payload_)) return s->get();
  return nullptr;
}

std::string Error::fmt() const {
  const VariantInfo& v = info(kind_);
  switch (v.shape) {
    case Shape::Plain:
    // The payload of a HiddenText kind is left out on purpose here and has to be read through
    // text() or fmt_debug.
    case Shape::HiddenText: return std::string(v.text);
    case Shape::Text:
    // HashMismatch with the text "abc" gives "hash verification( abc )", where the last two
    // characters are the row's suffix.
    case Shape::NamedText: return std::string(v.text) + text() + std::string(v.suffix);
    case Shape::NamedSource:
    case Shape::Source: {
      const ErrorSource* s = source();
      // Source rows have an empty prefix, so only NamedSource puts words before the wrapped
      // error's text.
      return std::string(v.text) + (s ? s->fmt() : std::string());
    }
    case Shape::Payload:
      // The kind says only that the payload is structured, so each accessor is tried in turn and
      // the first that answers supplies the text.
      if (const auto* p = assertion_decode_error()) return p->fmt();
      if (const auto* p = manifest_box_error()) return p->fmt();
      if (const auto* p = jumbf_box_error()) return p->fmt();
      if (const auto* p = io_error()) return p->fmt();
      return {};
  }
  return {};
}

// Shows what fmt hides: RemoteManifestFetch with the text "timeout" gives
// RemoteManifestFetch("timeout"), while fmt gives only the fixed sentence. Strings are quoted and
// escaped, and fixed display wording does not appear.
std::string Error::fmt_debug() const {
  const VariantInfo& v = info(kind_);
  std::string name(v.name);
  switch (v.shape) {
    case Shape::Plain: return name;
    case Shape::Text:
    case Shape::HiddenText: return name + "(" + debug_quoted(text()) + ")";
    case Shape::NamedText:
      // For example, ClaimMissing with the text "a" gives ClaimMissing { label: "a" }.
      return name + " { " + std::string(v.field) + ": " + debug_quoted(text()) + " }";
    case Shape::NamedSource: {
      const ErrorSource* s = source();
      // A source's debug text goes in without further quoting, since it brings its own form; a
      // missing source leaves the place after the colon empty.
      return name + " { " + std::string(v.field) + ": " + (s ? s->fmt_debug() : std::string()) +
             " }";
    }
    case Shape::Source: {
      const ErrorSource* s = source();
      return name + "(" + (s ? s->fmt_debug() : std::string()) + ")";
    }
    case Shape::Payload: {
      std::string inner;
      if (const auto* p = assertion_decode_error()) inner = p->fmt();
      if (const auto* p = manifest_box_error()) inner = p->fmt_debug();
      if (const auto* p = jumbf_box_error()) inner = p->fmt_debug();
      if (const auto* p = io_error()) inner = p->fmt_debug();
      return name + "(" + inner + ")";
    }
  }
  return name;
}

}  // namespace c2pa
