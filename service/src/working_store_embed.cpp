/*
 * Turns an embed request into an EmbedPlan and the outcome of running that plan into the HTTP
 * answer; the embedding itself happens between the two. The query is read first, then prepare
 * checks the header and the body and gathers all the embed needs, and last answer takes the
 * result. Nothing is kept between calls: a refusal travels back as the unexpected value.
 */
#include "working_store_embed.hpp"

#include "c2pa/json.hpp"
#include "c2pa/log.hpp"
#include "pryv_service/identity.hpp"
#include "query.hpp"

namespace pryv_helper::working_store_embed {

namespace {

constexpr std::string_view kDestinationWords[] = {"file", "cloud", "both"};

// read_query takes "path" without looking for it first, so that field has to stay required.
constexpr query::Field kFields[] = {
    {"path", true, query::FieldKind::Text},
    {"dest", false, query::FieldKind::Word, kDestinationWords},
};

constexpr std::string_view kAuthorizationMissing = "Authorization header missing";

// Tab and 0x20 to 0x7e pass, and so does an empty text.
bool visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// Quotes and backslashes get a backslash: a"b becomes Some("a\"b").
std::string rust_option(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  for (char c : *value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

}  // namespace

std::expected<EmbedQuery, std::string> read_query(std::string_view text) {
  auto values = query::read(text, kFields);
  if (!values) return std::unexpected(values.error());
  EmbedQuery q;
  q.path = values->at("path");
  if (auto it = values->find("dest"); it != values->end()) {
    // A word added to kDestinationWords without a branch here would be taken as Both.
    q.dest = it->second == "file"    ? EmbedDestination::File
             : it->second == "cloud" ? EmbedDestination::Cloud
                                     : EmbedDestination::Both;
  }
  return q;
}

std::uint8_t embed_flags(std::optional<EmbedDestination> dest) {
  // A query without "dest" embeds into the file.
  switch (dest.value_or(EmbedDestination::File)) {
    case EmbedDestination::File:
      return kEmbedIntoAsset;
    case EmbedDestination::Cloud:
      return kEmbedInCloud;
    case EmbedDestination::Both:
      return kEmbedInCloud | kEmbedIntoAsset;
  }
  return kEmbedIntoAsset;
}

std::expected<EmbedPlan, Answer> prepare(const EmbedQuery& query,
                                         std::optional<std::string_view> authorization,
                                         std::span<const std::uint8_t> body) {
  // Checked before the body, so a request with both at fault gets the 401.
  if (!authorization || !visible_ascii(*authorization)) {
    return std::unexpected(
        Answer::error(401, ErrorResponse::from_message(std::string(kAuthorizationMissing))));
  }
  auto manifest = quelt_c2pa::parse_manifest_json(body);
  if (!manifest) {
    c2pa::log::get("pryv_helper::working_store_embed")->error("{}", manifest.error().fmt());
    return std::unexpected(Answer::error(
        400,
        ErrorResponse::from_json_error(manifest.error()).with_context("Invalid working store")));
  }
  // Appended to the generator the client sent, which stays in front.
  manifest->claim_generator += kClaimGeneratorMark;
  return EmbedPlan{std::move(*manifest), query.path, std::string(*authorization),
                   embed_flags(query.dest)};
}

Answer answer(const std::string& path, EmbedResult result) {
  if (!result) {
    return Answer::error(
        403, ErrorResponse::from_error(result.error()).with_context(std::string(kContext)));
  }
  // The manifest is left empty here, so the body never has that member.
  EmbedResponse response{path, std::nullopt, std::move(*result)};
  c2pa::log::get("pryv_helper::working_store_embed")->info("{}", response.log_form());
  return Answer::json(200, response.to_json());
}

std::string EmbedResponse::to_json() const {
  std::string out = "{";
  auto member = [&](std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    // The opening brace counts as one character: a longer text already has a member and needs a
    // comma. With no values the result is {}.
    if (out.size() > 1) out += ',';
    c2pa::json::append_string(out, key);
    out += ':';
    c2pa::json::append_string(out, *value);
  };
  member("asset", asset);
  member("manifest", manifest);
  member("url", url);
  return out + "}";
}

std::string EmbedResponse::log_form() const {
  return "EmbedResponse { asset: " + rust_option(asset) + ", manifest: " + rust_option(manifest) +
         ", url: " + rust_option(url) + " }";
}

}  // namespace pryv_helper::working_store_embed
