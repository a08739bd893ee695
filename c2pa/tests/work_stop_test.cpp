// The loops that read a file piece by piece end at their next piece once the work on their thread
// is asked to stop, and only then.
#include "c2pa/utils/work_stop.hpp"

#include <gtest/gtest.h>

#include <stop_token>

#include "c2pa/stream.hpp"
#include "c2pa/utils/hash_utils.hpp"
#include "support/temp_dir.hpp"

namespace c2pa::utils {
namespace {

TEST(WorkStop, HashingAndCopyingEndOnceTheirWorkIsAskedToStop) {
  pryv_test::TempDir dir;
  const auto path = dir / "data.bin";
  {
    auto file = FileStream::create_new(path);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write_all(std::vector<std::uint8_t>(3 << 20, 7)));
  }
  auto hash = [&] { return hash_file_with_exclusions("sha256", path, std::nullopt, 1 << 20); };
  auto copy = [&]() -> Result<void> {
    auto from = FileStream::open(path);
    if (!from) return fail(std::move(from.error()));
    MemoryStream to;
    return copy_bytes(*from, to, 3 << 20);
  };

  std::stop_source asked;
  asked.request_stop();
  std::stop_source quiet;
  {
    const WorkStopScope outer(asked.get_token());
    EXPECT_TRUE(work_stop_requested());
    ASSERT_FALSE(hash());
    EXPECT_EQ(hash().error().fmt(), work_stopped().fmt());
    ASSERT_FALSE(copy());
    EXPECT_EQ(copy().error().fmt(), work_stopped().fmt());
    {
      // Work nested in other work answers to its own request.
      const WorkStopScope inner(quiet.get_token());
      EXPECT_TRUE(hash());
      EXPECT_TRUE(copy());
    }
    EXPECT_TRUE(work_stop_requested());
  }
  // Outside any work, and on other threads, nothing stops.
  EXPECT_FALSE(work_stop_requested());
  EXPECT_TRUE(hash());
  EXPECT_TRUE(copy());
}

}  // namespace
}  // namespace c2pa::utils
