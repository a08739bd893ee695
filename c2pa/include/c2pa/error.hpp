// The one failure type of the C2PA library. Operations return it as a value; nothing throws.
//
// Two texts per error reach the outside: the display text (`fmt`) goes into the service's JSON
// error bodies, the debug text (`fmt_debug`) into the validation log, where the variant name at
// its start picks a status code. Both are therefore fixed, byte for byte.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace c2pa {

class Assertion;

// Quotes a text the way payload texts appear inside debug texts: in double quotes, with a
// backslash before quotes and backslashes and escapes for control characters.
std::string debug_quoted(std::string_view text);

enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  Other,
};

// An I/O failure. System errors display as the system's description followed by
// " (os error N)"; the service's error-code choice keys on that ending.
class IoError {
 public:
  static IoError from_errno(int code);
  // A system_error_code from the standard library (std::filesystem, streams).
  static IoError from_error_code(std::error_code code);
  // The last errno of the calling thread.
  static IoError last_os_error();
  static IoError custom(IoErrorKind kind, std::string message);

  IoErrorKind kind() const { return kind_; }
  // The system's error number, or 0 for an error that did not come from the system.
  int os_code() const { return os_code_; }
  std::string fmt() const;
  std::string fmt_debug() const;

 private:
  IoErrorKind kind_ = IoErrorKind::Other;
  int os_code_ = 0;
  std::string message_;
};

// A wrapped error of another library (JSON, CBOR, COSE, image, OpenSSL ...), kept whole so that
// its own texts can be shown; callers that need the concrete type can ask for it.
class ErrorSource {
 public:
  virtual ~ErrorSource() = default;
  virtual std::string fmt() const = 0;
  virtual std::string fmt_debug() const = 0;
};

// A wrapped error of which only the two texts are known.
class TextErrorSource final : public ErrorSource {
 public:
  explicit TextErrorSource(std::string display, std::string debug = {});
  std::string fmt() const override { return display_; }
  std::string fmt_debug() const override { return debug_; }

 private:
  std::string display_;
  std::string debug_;
};

// The JUMBF box parser's error.
class JumbfBoxError {
 public:
  enum class Kind : std::uint8_t {
    UnexpectedEof,
    InvalidBoxStart,
    InvalidBoxHeader,
    InvalidBoxRange,
    InvalidJumbfHeader,
    InvalidJumbBox,
    InvalidUuidValue,
    InvalidJsonBox,
    InvalidCborBox,
    InvalidJp2cBox,
    InvalidUuidBox,
    InvalidEmbeddedFileBox,
    InvalidUnknownBox,
    ExpectedJumdError,
    IoError,
    InvalidSalt,
    InvalidDescriptionBox,
  };

  JumbfBoxError(Kind kind);   // NOLINT: a plain variant converts implicitly
  JumbfBoxError(IoError io);  // NOLINT

  Kind kind() const { return kind_; }
  const std::optional<c2pa::IoError>& io_error() const { return io_; }
  std::string fmt() const;
  std::string fmt_debug() const;

 private:
  Kind kind_;
  std::optional<c2pa::IoError> io_;
};

// What was wrong with a manifest store's boxes.
class ManifestBoxError {
 public:
  enum class Kind : std::uint8_t {
    C2paBlockNotFound,
    C2paMultipleClaimBoxes,
    ClaimSuperboxNotFound,
    ClaimDescriptionBoxNotFound,
    DuplicateClaimBox,
    ClaimBoxData,
    ClaimVersionTooNew,
    ClaimDescriptionBoxInvalid,
    ClaimSignatureBoxNotFound,
    ClaimSignatureDescriptionBoxNotFound,
    ClaimSignatureDescriptionBoxInvalid,
    AssertionStoreSuperboxNotFound,
    VerifiableCredentialStoreInvalid,
    AssertionCountMismatch,
  };

  ManifestBoxError(Kind kind);  // NOLINT
  static ManifestBoxError duplicate_claim_box(std::string label);
  static ManifestBoxError assertion_count_mismatch(std::uint64_t expected, std::uint64_t found);

  Kind kind() const { return kind_; }
  const std::string& label() const { return label_; }
  std::uint64_t expected() const { return expected_; }
  std::uint64_t found() const { return found_; }
  std::string fmt() const;
  std::string fmt_debug() const;

 private:
  Kind kind_;
  std::string label_;
  std::uint64_t expected_ = 0;
  std::uint64_t found_ = 0;
};

// Why one assertion could not be decoded into its typed record.
class AssertionDecodeErrorKind {
 public:
  enum class Kind : std::uint8_t {
    UnexpectedDataType,
    VersionTooNew,
    BinaryNotUtf8,
    DataHashMismatch,
    JsonError,
    CborError,
  };

  AssertionDecodeErrorKind(Kind kind);  // NOLINT: for the variants without payload
  static AssertionDecodeErrorKind unexpected_data_type(std::string expected, std::string found);
  static AssertionDecodeErrorKind version_too_new(std::uint64_t max, std::uint64_t found);
  static AssertionDecodeErrorKind json_error(std::shared_ptr<const ErrorSource> error);
  static AssertionDecodeErrorKind cbor_error(std::shared_ptr<const ErrorSource> error);

  Kind kind() const { return kind_; }
  const std::shared_ptr<const ErrorSource>& source() const { return source_; }
  std::string fmt() const;

 private:
  Kind kind_;
  std::string expected_text_;
  std::string found_text_;
  std::uint64_t max_ = 0;
  std::uint64_t found_number_ = 0;
  std::shared_ptr<const ErrorSource> source_;
};

struct AssertionDecodeError {
  std::string label;
  std::optional<std::uint64_t> version;
  std::string content_type;
  AssertionDecodeErrorKind source;

  // The error of a typed decoder that met data of another kind than `expected` ("cbor").
  static AssertionDecodeError from_assertion(const Assertion& assertion, std::string expected);

  std::string fmt() const;
};

class Error {
 public:
  enum class Kind : std::uint8_t {
    ClaimMissing,
    AssertionMissing,
    AssertionEncoding,
    AssertionDecoding,
    AssertionInvalidRedaction,
    AssertionRedactionNotFound,
    BadParam,
    ClaimEncoding,
    ClaimDecoding,
    ClaimAlreadySigned,
    ClaimUnsigned,
    ClaimMissingSignatureBox,
    ClaimMissingIdentity,
    ClaimVersion,
    ClaimInvalidContent,
    ClaimMissingHardBinding,
    ClaimSelfRedact,
    ClaimDisallowedRedaction,
    UpdateManifestInvalid,
    TooManyManifestStores,
    InvalidCoseSignature,
    CoseSignatureAlgorithmNotSupported,
    CoseMissingKey,
    CoseX5ChainMissing,
    CoseInvalidCert,
    CoseSignature,
    CoseVerifier,
    CoseCertExpiration,
    CoseCertRevoked,
    CoseInvalidTimeStamp,
    CoseTimeStampValidity,
    CoseTimeStampMismatch,
    CoseTimeStampGeneration,
    CoseTimeStampAuthority,
    CoseSigboxTooSmall,
    WasmVerifier,
    WasmRsaKeyImport,
    WasmRsaVerification,
    WasmKey,
    WasmInvalidContext,
    WasmNoCrypto,
    JumbfCreationError,
    ThreadReceiveError,
    JumbfNotFound,
    JumbfBoxNotFound,
    RemoteManifestFetch,
    RemoteManifestUrl,
    LogStop,
    NotFound,
    UnsupportedType,
    EmbeddingError,
    IngredientNotFound,
    FileNotFound,
    XmpReadError,
    XmpWriteError,
    ProvenanceMissing,
    HashMismatch,
    ClaimVerification,
    PdfReadError,
    InvalidClaim,
    InvalidAsset,
    JumbfParseError,
    VerifiableCredentialInvalid,
    InvalidEcdsaSignature,
    IoError,
    JsonError,
    ImageError,
    CborError,
    OpenSslError,
    OtherError,
    PrereleaseError,
  };
  static constexpr std::size_t kKindCount = 71;

  // A variant without payload.
  Error(Kind kind);  // NOLINT: `return Error::Kind::NotFound;` reads naturally
  // A variant whose payload is one text (ClaimMissing, BadParam, HashMismatch ...).
  Error(Kind kind, std::string text);
  // A variant that wraps another library's error (InvalidCoseSignature, JsonError ... OtherError).
  Error(Kind kind, std::shared_ptr<const ErrorSource> source);
  Error(AssertionDecodeError error);  // NOLINT
  Error(ManifestBoxError error);      // NOLINT
  Error(JumbfBoxError error);         // NOLINT
  static Error from_io(c2pa::IoError error);
  static Error other(std::string display, std::string debug = {});

  Kind kind() const { return kind_; }
  std::string_view name() const;
  // The text payload of the text variants; empty for the others.
  const std::string& text() const;
  const c2pa::IoError* io_error() const { return std::get_if<c2pa::IoError>(&payload_); }
  const AssertionDecodeError* assertion_decode_error() const {
    return std::get_if<AssertionDecodeError>(&payload_);
  }
  const ManifestBoxError* manifest_box_error() const {
    return std::get_if<ManifestBoxError>(&payload_);
  }
  const JumbfBoxError* jumbf_box_error() const { return std::get_if<JumbfBoxError>(&payload_); }
  const ErrorSource* source() const;

  std::string fmt() const;
  std::string fmt_debug() const;

  friend bool operator==(const Error& a, Kind b) { return a.kind_ == b; }

 private:
  Kind kind_;
  std::variant<std::monostate, std::string, c2pa::IoError, AssertionDecodeError, ManifestBoxError,
               JumbfBoxError, std::shared_ptr<const ErrorSource>>
      payload_;
};

template <class T>
using Result = std::expected<T, Error>;

// The common case of a failed result: `return fail(Error::Kind::NotFound);`.
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace c2pa
