// PUT /working_store_embed/v2: sign a manifest remotely and embed it into an asset.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "answer.hpp"
#include "pryv_service/backend.hpp"

namespace pryv_helper::working_store_embed {

inline constexpr std::string_view kContext = "embedding manifest";

enum class EmbedDestination { File, Cloud, Both };

struct EmbedQuery {
  std::string path;
  std::optional<EmbedDestination> dest;
};

std::expected<EmbedQuery, std::string> read_query(std::string_view query);

std::uint8_t embed_flags(std::optional<EmbedDestination> dest);

// Everything the embed flow is handed.
struct EmbedPlan {
  quelt_c2pa::ManifestJson manifest;
  std::string path;
  std::string authorization;
  std::uint8_t flags;
};

// Checks the Authorization header (its first value, if any) and the body; the plan to run or the
// answer to give at once.
std::expected<EmbedPlan, Answer> prepare(const EmbedQuery& query,
                                         std::optional<std::string_view> authorization,
                                         std::span<const std::uint8_t> body);

Answer answer(const std::string& path, EmbedResult result);

// The success line's text: EmbedResponse { asset: Some("..."), manifest: None, url: None }.
struct EmbedResponse {
  std::optional<std::string> asset;
  std::optional<std::string> manifest;
  std::optional<std::string> url;

  std::string to_json() const;
  std::string log_form() const;
};

}  // namespace pryv_helper::working_store_embed
