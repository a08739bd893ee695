// The signing algorithms of claim signatures and one verifier per family.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "c2pa/error.hpp"

namespace c2pa::crypto {

enum class SigAlgorithm : std::uint8_t { Es256, Es384, Es512, Ps256, Ps384, Ps512, Ed25519 };

// The number the COSE "alg" header carries for the algorithm.
std::int64_t cose_alg_number(SigAlgorithm alg);

// A name outside the seven lower-case names; carries the name that was given.
struct UnknownAlgorithmName {
  std::string name;
};

std::expected<SigAlgorithm, UnknownAlgorithmName> sig_alg_from_name(std::string_view name);

class SignatureValidator {
 public:
  explicit SignatureValidator(SigAlgorithm alg) : alg_(alg) {}
  virtual ~SignatureValidator() = default;

  // Whether `signature` over `data` verifies with the key of a DER SubjectPublicKeyInfo. A key
  // of another algorithm than the validator's is refused, never tried.
  virtual Result<bool> validate(std::span<const std::uint8_t> signature,
                                std::span<const std::uint8_t> data,
                                std::span<const std::uint8_t> public_key) const = 0;

  SigAlgorithm alg() const { return alg_; }

 private:
  SigAlgorithm alg_;
};

// ECDSA over P-256, P-384 and P-521; signatures in the COSE form r || s.
class EcValidator final : public SignatureValidator {
 public:
  using SignatureValidator::SignatureValidator;
  Result<bool> validate(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> data,
                        std::span<const std::uint8_t> public_key) const override;
};

// RSASSA-PSS with MGF1 over the message digest; any salt length.
class RsaPssValidator final : public SignatureValidator {
 public:
  using SignatureValidator::SignatureValidator;
  Result<bool> validate(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> data,
                        std::span<const std::uint8_t> public_key) const override;
};

class Ed25519Validator final : public SignatureValidator {
 public:
  Ed25519Validator() : SignatureValidator(SigAlgorithm::Ed25519) {}
  Result<bool> validate(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> data,
                        std::span<const std::uint8_t> public_key) const override;
};

std::unique_ptr<SignatureValidator> validator_for_alg(SigAlgorithm alg);

}  // namespace c2pa::crypto
