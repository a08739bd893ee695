/*
 * Pins down the number, name, display text and debug text of each Error kind, and the texts of the
 * more detailed errors that an Error can carry. One table has a row for each kind in enumeration
 * order, and a row's position serves as its expected number. Smaller tables then cover what that
 * table leaves open: the full debug form with its escaping and nesting, the parts of an assertion
 * decode error, and the texts of operating system errors. Display texts are compared in full, so a
 * change of wording in the library has to be made here as well.
 */
#include "c2pa/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <set>

namespace c2pa {
namespace {

using K = Error::Kind;

// The two views do not own their text. Rows must be filled from string literals, as they are
// below, because a view of a temporary string would dangle once the table is returned.
struct DisplayCase {
  Error error;
  std::string_view name;
  std::string_view display;
};

// Makes an error with the payload x, so that the place of the payload in the display text can be
// seen: HashMismatch gives "hash verification( x )". RemoteManifestFetch and RemoteManifestUrl are
// given the payload too, but their display texts leave it out.
Error text(K kind) { return Error(kind, std::string("x")); }
// The source gets two distinct texts, the first for display and the second for debug output, so a
// mix-up of the two would show. InvalidCoseSignature puts words of its own before the inner text,
// while JsonError, ImageError, CborError, OpenSslError and OtherError display the inner text
// alone.
Error wrapped(K kind) {
  return Error(kind, std::make_shared<TextErrorSource>("inner text", "Inner(1)"));
}

// Every variant, in the enumeration's order.
std::vector<DisplayCase> all_variants() {
  // A row's index must equal the numeric value of its kind. A new kind therefore needs its row at
  // the same place as in the enumeration, or each row after it is compared with the wrong number.
  // Some rows name no kind and pass a detailed error instead, and the conversion picks the kind: a
  // ManifestBoxError becomes InvalidClaim, a JumbfBoxError becomes JumbfParseError and an
  // AssertionDecodeError becomes AssertionDecoding.
  return {
      {text(K::ClaimMissing), "ClaimMissing", "claim missing: label = x"},
      {text(K::AssertionMissing), "AssertionMissing", "assertion missing: url = x"},
      {K::AssertionEncoding, "AssertionEncoding", "unable to encode assertion data"},
      {AssertionDecodeError{"l", 1, "application/cbor", AssertionDecodeErrorKind::Kind::BinaryNotUtf8},
       "AssertionDecoding",
       "could not decode assertion l (version 1, content type application/cbor): binary data "
       "could not be interpreted as UTF-8"},
      {K::AssertionInvalidRedaction, "AssertionInvalidRedaction", "assertion could not be redacted"},
      {K::AssertionRedactionNotFound, "AssertionRedactionNotFound",
       "could not find the assertion to redact"},
      {text(K::BadParam), "BadParam", "bad parameter: x"},
      {K::ClaimEncoding, "ClaimEncoding", "claim could not be converted to CBOR"},
      {K::ClaimDecoding, "ClaimDecoding", "claim could not be converted from CBOR"},
      {K::ClaimAlreadySigned, "ClaimAlreadySigned",
       "claim already signed, no further changes allowed"},
      {K::ClaimUnsigned, "ClaimUnsigned", "attempt to add new claim without signing last claim"},
      {K::ClaimMissingSignatureBox, "ClaimMissingSignatureBox", "missing signature box link"},
      {K::ClaimMissingIdentity, "ClaimMissingIdentity",
       "identity required required with copyright assertion"},
      {K::ClaimVersion, "ClaimVersion", "incompatible claim version"},
      {K::ClaimInvalidContent, "ClaimInvalidContent", "invalid claim content"},
      {K::ClaimMissingHardBinding, "ClaimMissingHardBinding", "claim missing hard binding"},
      {K::ClaimSelfRedact, "ClaimSelfRedact", "claim contains self redactions"},
      {K::ClaimDisallowedRedaction, "ClaimDisallowedRedaction",
       "claim contains disallowed redactions"},
      {K::UpdateManifestInvalid, "UpdateManifestInvalid", "update manifest is invalid"},
      {K::TooManyManifestStores, "TooManyManifestStores", "more than one manifest store detected"},
      {wrapped(K::InvalidCoseSignature), "InvalidCoseSignature",
       "COSE Sign1 structure can not be parsed: inner text"},
      {K::CoseSignatureAlgorithmNotSupported, "CoseSignatureAlgorithmNotSupported",
       "COSE signature algorithm is not supported"},
      {K::CoseMissingKey, "CoseMissingKey", "COSE could not find verification key"},
      {K::CoseX5ChainMissing, "CoseX5ChainMissing",
       "could not find signing certificate chain in COSE signature"},
      {K::CoseInvalidCert, "CoseInvalidCert", "COSE error parsing certificate"},
      {K::CoseSignature, "CoseSignature", "COSE signature invalid"},
      {K::CoseVerifier, "CoseVerifier", "COSE verifier failure"},
      {K::CoseCertExpiration, "CoseCertExpiration", "COSE certificate has expired"},
      {K::CoseCertRevoked, "CoseCertRevoked", "COSE certificate has been revoked"},
      {K::CoseInvalidTimeStamp, "CoseInvalidTimeStamp", "COSE time stamp could not be parsed"},
      {K::CoseTimeStampValidity, "CoseTimeStampValidity", "COSE time stamp had expired cert"},
      {K::CoseTimeStampMismatch, "CoseTimeStampMismatch", "COSE time stamp does not match data"},
      {K::CoseTimeStampGeneration, "CoseTimeStampGeneration",
       "could not generate a trusted time stamp"},
      {K::CoseTimeStampAuthority, "CoseTimeStampAuthority", "COSE TimeStamp Authority failure"},
      {K::CoseSigboxTooSmall, "CoseSigboxTooSmall", "COSE Signature too big for JUMBF box"},
      {K::WasmVerifier, "WasmVerifier", "WASM verifier error"},
      {text(K::WasmRsaKeyImport), "WasmRsaKeyImport", "WASM RSA-PSS key import error: x"},
      {K::WasmRsaVerification, "WasmRsaVerification", "WASM RSA-PSS verification error"},
      {K::WasmKey, "WasmKey", "WASM crypto key error"},
      {K::WasmInvalidContext, "WasmInvalidContext",
       "WASM not called from window or worker global scope"},
      {K::WasmNoCrypto, "WasmNoCrypto", "WASM could not load crypto library"},
      {K::JumbfCreationError, "JumbfCreationError", "could not create valid JUMBF for claim"},
      {K::ThreadReceiveError, "ThreadReceiveError", "thread receive error"},
      {K::JumbfNotFound, "JumbfNotFound", "no JUMBF data found"},
      {K::JumbfBoxNotFound, "JumbfBoxNotFound", "required JUMBF box not found"},
      {text(K::RemoteManifestFetch), "RemoteManifestFetch", "could not fetch the remote manifest"},
      {text(K::RemoteManifestUrl), "RemoteManifestUrl", "must fetch remote manifests from url"},
      {K::LogStop, "LogStop", "stopped because of logged error"},
      {K::NotFound, "NotFound", "not found"},
      {K::UnsupportedType, "UnsupportedType", "type is unsupported"},
      {K::EmbeddingError, "EmbeddingError", "embedding error"},
      {K::IngredientNotFound, "IngredientNotFound", "ingredient file not found"},
      {text(K::FileNotFound), "FileNotFound", "file not found: x"},
      {K::XmpReadError, "XmpReadError", "XMP read error"},
      {K::XmpWriteError, "XmpWriteError", "XMP write error"},
      {K::ProvenanceMissing, "ProvenanceMissing", "C2PA provenance not found in XMP"},
      {text(K::HashMismatch), "HashMismatch", "hash verification( x )"},
      {text(K::ClaimVerification), "ClaimVerification", "claim verification failure: x"},
      {K::PdfReadError, "PdfReadError", "PDF read error"},
      {ManifestBoxError::assertion_count_mismatch(3, 2), "InvalidClaim",
       "unexpected number of assertions in assertion store (expected 3, found 2)"},
      {text(K::InvalidAsset), "InvalidAsset", "asset could not be parsed: x"},
      {JumbfBoxError(JumbfBoxError::Kind::InvalidBoxRange), "JumbfParseError", "invalid box range"},
      {K::VerifiableCredentialInvalid, "VerifiableCredentialInvalid",
       "The Verifiable Content structure is not valid"},
      {K::InvalidEcdsaSignature, "InvalidEcdsaSignature", "could not parse ECDSA signature"},
      {Error::from_io(IoError::from_errno(ENOENT)), "IoError",
       "No such file or directory (os error 2)"},
      {wrapped(K::JsonError), "JsonError", "inner text"},
      {wrapped(K::ImageError), "ImageError", "inner text"},
      {wrapped(K::CborError), "CborError", "inner text"},
      {wrapped(K::OpenSslError), "OpenSslError", "inner text"},
      {wrapped(K::OtherError), "OtherError", "inner text"},
      {K::PrereleaseError, "PrereleaseError", "prerelease content detected"},
  };
}

TEST(Error, EveryVariantHasItsDisplayTextAndItsNameLeadsTheDebugText) {
  auto cases = all_variants();
  // Stops the test when the table and the enumeration differ in length, since the comparison by
  // position below would then report misleading failures.
  ASSERT_EQ(cases.size(), Error::kKindCount);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // The first row, ClaimMissing, must have the value 0, AssertionMissing the value 1, and so on
    // to the end.
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i);
    EXPECT_EQ(c.error.name(), c.name);
    EXPECT_EQ(c.error.fmt(), c.display);
    std::string debug = c.error.fmt_debug();
    // substr accepts a length beyond the end, so a debug text that is too short fails the
    // comparison instead of throwing.
    EXPECT_EQ(debug.substr(0, c.name.size()), c.name);
    // The name must end where the payload starts, so prefix tests cannot confuse two variants.
    if (debug.size() > c.name.size()) {
      // A kind without a payload has its bare name as debug text and never gets here. Otherwise
      // the next character is an opening parenthesis, as in BadParam("x"), or the blank before a
      // brace, as in ClaimMissing { label: "x" }. CoseSignature shows the need: it is also the
      // beginning of CoseSignatureAlgorithmNotSupported, and only the character after it tells the
      // two apart.
      EXPECT_TRUE(debug[c.name.size()] == '(' || debug[c.name.size()] == ' ') << debug;
    }
  }
}

// The table above checks only how a debug text begins; here it is compared to the last character.
// There are three shapes: the bare name, the name with a payload in parentheses, and the name with
// a named field in braces.
TEST(Error, DebugTexts) {
  struct Case {
    Error error;
    std::string_view debug;
  };
  // Text payloads are quoted and escaped: a quotation mark gets a backslash in front, a backslash
  // is doubled, and a tab and a line end turn into \t and \n. AssertionDecoding differs, as it
  // puts the display text of the inner error between the parentheses without quotes. Nested errors
  // keep each layer's name, so ENOENT inside a JumbfBoxError reads JumbfParseError(IoError(Os {
  // ... })), with the number as a code field and not as the ending "(os error 2)" of the display
  // text.
  const Case cases[] = {
      {K::ClaimDecoding, "ClaimDecoding"},
      {Error(K::ClaimMissing, "x"), "ClaimMissing { label: \"x\" }"},
      {Error(K::RemoteManifestFetch, "http://a/\"b\\"),
       "RemoteManifestFetch(\"http://a/\\\"b\\\\\")"},
      {Error(K::BadParam, "tab\there\nnl"), "BadParam(\"tab\\there\\nnl\")"},
      {Error(AssertionDecodeError{"c2pa.hash.data", 2, "application/cbor",
                                  AssertionDecodeErrorKind::version_too_new(1, 2)}),
       "AssertionDecoding(could not decode assertion c2pa.hash.data (version 2, content type "
       "application/cbor): the assertion version is too new: expected no later than 1, found 2)"},
      {Error(ManifestBoxError::assertion_count_mismatch(3, 2)),
       "InvalidClaim(AssertionCountMismatch { expected: 3, found: 2 })"},
      {Error(ManifestBoxError::duplicate_claim_box("m")),
       "InvalidClaim(DuplicateClaimBox { label: \"m\" })"},
      {Error(ManifestBoxError::Kind::ClaimBoxData), "InvalidClaim(ClaimBoxData)"},
      {Error(JumbfBoxError(JumbfBoxError::Kind::ExpectedJumdError)),
       "JumbfParseError(ExpectedJumdError)"},
      {Error(JumbfBoxError(IoError::from_errno(ENOENT))),
       "JumbfParseError(IoError(Os { code: 2, kind: NotFound, message: \"No such file or "
       "directory\" }))"},
      {Error(K::InvalidCoseSignature, std::make_shared<TextErrorSource>("t", "CoseError(5)")),
       "InvalidCoseSignature { cose_error: CoseError(5) }"},
      {Error::from_io(IoError::custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer")),
       "IoError(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.fmt_debug(), c.debug);
  }
}

// Calls fmt on the AssertionDecodeError itself, without an Error around it. The text has a fixed
// frame with label, version and content type, and the reason follows after the colon.
TEST(Error, AssertionDecodeErrorTexts) {
  struct Case {
    AssertionDecodeError error;
    std::string_view display;
  };
  // In version_too_new(1, 2) the first number is the newest version expected and the second the
  // one found. Likewise unexpected_data_type takes the expected type before the found one, so
  // swapped arguments would show in the text. A missing version prints as "(no version)" in the
  // place of the number. For a CBOR error the reason is the source's own text, with nothing added.
  const Case cases[] = {
      {{"c2pa.hash.data", 2, "application/cbor", AssertionDecodeErrorKind::version_too_new(1, 2)},
       "could not decode assertion c2pa.hash.data (version 2, content type application/cbor): "
       "the assertion version is too new: expected no later than 1, found 2"},
      {{"c2pa.actions", std::nullopt, "json",
        AssertionDecodeErrorKind::unexpected_data_type("cbor", "json")},
       "could not decode assertion c2pa.actions (version (no version), content type json): the "
       "assertion had an unexpected data type: expected cbor, found json"},
      {{"a", 1, "t", AssertionDecodeErrorKind::Kind::DataHashMismatch},
       "could not decode assertion a (version 1, content type t): the assertion data did not "
       "match the hash embedded in the link"},
      {{"a", 1, "t",
        AssertionDecodeErrorKind::cbor_error(std::make_shared<TextErrorSource>("bad cbor"))},
       "could not decode assertion a (version 1, content type t): bad cbor"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.fmt(), c.display);
  }
}

TEST(Error, ManifestBoxErrorTextsKeepTheirQuotes) {
  // The quotation marks around c2pa belong to the message itself. The label in the next check is
  // printed without any, although the debug text of the same error does quote it.
  EXPECT_EQ(Error(ManifestBoxError::Kind::C2paBlockNotFound).fmt(), "\"c2pa\" block not found");
  EXPECT_EQ(Error(ManifestBoxError::duplicate_claim_box("urn:x")).fmt(),
            "more than one claim description box was found for urn:x");
}

TEST(Error, OsErrorsEndWithTheirNumber) {
  // The number in parentheses is the errno value, 13 for EACCES and 2 for ENOENT on Linux, and the
  // words before it are the system's own, so these literals hold only where both agree.
  EXPECT_EQ(IoError::from_errno(EACCES).fmt(), "Permission denied (os error 13)");
  // On POSIX systems the std::errc values equal the errno values, so an error code built this way
  // must give the same text and number as from_errno(ENOENT).
  EXPECT_EQ(IoError::from_error_code(std::make_error_code(std::errc::no_such_file_or_directory))
                .fmt(),
            "No such file or directory (os error 2)");
  // A custom error has no operating system number behind it, so its text is printed alone, without
  // the ending.
  EXPECT_EQ(IoError::custom(IoErrorKind::Other, "plain").fmt(), "plain");
}

}  // namespace
}  // namespace c2pa
