// GET /working_asset/v2: describe a file on disk as a C2PA ingredient.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "answer.hpp"
#include "pryv_service/backend.hpp"
#include "quelt_c2pa/ingredient_hooks.hpp"
#include "quelt_c2pa/json_model.hpp"

namespace pryv_helper::working_asset {

inline constexpr std::string_view kContext = "reading working asset";

struct WorkingAssetQuery {
  std::string path;
  std::optional<bool> thumbnails;
  std::optional<std::string> output_path;
};

std::expected<WorkingAssetQuery, std::string> read_query(std::string_view query);

// What the blocking job needs, owned.
struct DescribeJob {
  std::filesystem::path asset;
  std::filesystem::path output_folder;
  bool thumbnail;
};

// The route's check before the job: the output folder. Either the job to run or the answer to
// give at once. The asset is checked by the job, off the I/O threads.
std::expected<DescribeJob, Answer> prepare(const WorkingAssetQuery& query);

// Refuses an asset that is no regular file before reading it. Once `stop` is requested (the
// client hung up) it stops at its next step, removes the files and folders it made, and fails.
c2pa::Result<quelt_c2pa::IngredientJson> describe_asset(Backend& backend,
                                                        const std::filesystem::path& asset,
                                                        const std::filesystem::path& output_folder,
                                                        quelt_c2pa::IngredientFlags& flags,
                                                        std::stop_token stop = {});

// The answer for the job's result; none stands for a job that delivered nothing.
Answer answer(std::optional<c2pa::Result<quelt_c2pa::IngredientJson>> result);

// A new file name: a random UUID in URL-safe Base64 without padding (22 characters), ".",
// `extension`.
std::string fresh_name(std::string_view extension);

}  // namespace pryv_helper::working_asset
