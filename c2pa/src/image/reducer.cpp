/*
 * Shrinks a picture by area averaging while its pixels arrive in rows or in the spaced pieces of
 * interlaced passes, so the full-size picture is never held here. Creation checks the limits,
 * reserves memory and works out which source columns and rows fall into each target one. Adding
 * pixels accumulates sums per target row, and a row is averaged and its sums freed once its last
 * source pixel has come. Finishing writes the rows still open and moves the image out, after which
 * the reducer is used up. When the size does not change, pixels are copied straight to the target.
 */
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "c2pa/utils/work_stop.hpp"
#include "image.hpp"

namespace c2pa::image {

namespace {

// n / d by one multiplication, exact for every 32-bit n (Lemire, Kaser and Kurz): a division per
// sample was most of what averaging a row cost.
class Reciprocal {
 public:
  Reciprocal() = default;
  // The multiplier is 2^64 / d rounded up; d must not be zero. For d = 3 it is 0x5555555555555556,
  // and 7 times that, shifted down by 64 bits, gives 2.
  explicit Reciprocal(std::uint32_t d) : multiplier_(d == 1 ? 0 : ~std::uint64_t{0} / d + 1) {}
  std::uint32_t divide(std::uint32_t n) const {
    // 2^64 itself has no 64-bit multiplier; only a divisor of one needs it.
    if (multiplier_ == 0) return n;
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(multiplier_) * n) >> 64);
  }

 private:
  std::uint64_t multiplier_ = 0;
};

// A target pixel's sum stays below 2^32 (the rounding adds half the count) while it averages at
// most 2^24 samples of 255.
constexpr std::uint64_t kMostNarrowCount = std::uint64_t{1} << 24;

// First source column (or row) of each target one, and one past the last: x falls into
// x × target / source, so target column t starts at ⌈t × source / target⌉.
std::vector<std::uint32_t> starts(std::uint32_t source, std::uint32_t target) {
  // The extra last entry equals the source size, so the span of target t is always out[t + 1] -
  // out[t]. Ten source columns to four targets give 0, 3, 5, 8, 10, which are spans of 3, 2, 3 and
  // 2.
  std::vector<std::uint32_t> out(std::size_t{target} + 1);
  for (std::uint32_t t = 0; t <= target; ++t) {
    out[t] = static_cast<std::uint32_t>((std::uint64_t{t} * source + target - 1) / target);
  }
  return out;
}

// Sums a run into locals and adds them to the output once at the end, so later runs for the same
// target pixel accumulate. The two pointers must not overlap.
template <int Channels, class Sum>
void sum_run(Sum* __restrict out, const std::uint8_t* __restrict in, std::uint32_t pixels) {
  Sum total[Channels] = {};
  for (std::uint32_t i = 0; i < pixels; ++i, in += Channels) {
    for (int c = 0; c < Channels; ++c) total[c] += in[c];
  }
  for (int c = 0; c < Channels; ++c) out[c] += total[c];
}

// Turns the channel count into a compile-time constant for the inner loop. The default case means
// four, since create_exact refuses counts outside 1 to 4.
template <class Sum>
void sum_run(int channels, Sum* out, const std::uint8_t* in, std::uint32_t pixels) {
  switch (channels) {
    case 1:
      return sum_run<1>(out, in, pixels);
    case 2:
      return sum_run<2>(out, in, pixels);
    case 3:
      return sum_run<3>(out, in, pixels);
    default:
      return sum_run<4>(out, in, pixels);
  }
}

}  // namespace

struct Reducer::State {
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  int channels = 0;
  Image target;
  // Same size: pixels go straight into the target.
  bool direct = false;
  // Whether sums need 64 bits. It decides which of the two sum vectors is sized; the other stays
  // empty.
  bool wide = false;
  std::vector<std::uint32_t> column_start;
  std::vector<std::uint32_t> row_start;
  // Each target column covers this many source columns or one more.
  std::uint32_t fewest_columns = 0;
  // Per target row, the sums of its pixels' samples while it is being filled, else empty.
  std::vector<std::vector<std::uint32_t>> narrow_sums;
  std::vector<std::vector<std::uint64_t>> wide_sums;
  // Per target row, the source pixels handed over so far.
  std::vector<std::uint64_t> delivered;
  // Set when a row of sums cannot be allocated. Adding pixels returns nothing, so finish reports
  // the failure.
  bool out_of_memory = false;
  DecodeBudget::Reservation held;

  std::uint32_t rows_in(std::uint32_t band) const { return row_start[band + 1] - row_start[band]; }

  template <class Sum>
  std::vector<std::vector<Sum>>& sums() {
    if constexpr (std::is_same_v<Sum, std::uint32_t>) {
      return narrow_sums;
    } else {
      return wide_sums;
    }
  }

  // Sums for a target row are allocated when its first pixels arrive, so a picture read from top
  // to bottom holds one such row at a time. Here row_bytes serves as the number of sums, one for
  // each sample of the row.
  template <class Sum>
  void add(std::uint32_t band, std::uint32_t x, std::uint32_t step, const std::uint8_t* samples,
           std::uint32_t count) {
    auto& row = sums<Sum>()[band];
    if (row.empty() && !try_resize(row, target.row_bytes())) {
      out_of_memory = true;
      return;
    }
    const auto c = static_cast<std::size_t>(channels);
    // Adjacent pixels are cut into runs that each fall into one target column, so the column is
    // computed once and then only incremented. With ten columns reduced to four, a full row splits
    // into runs of 3, 2, 3 and 2.
    if (step == 1) {
      auto column = static_cast<std::uint32_t>(std::uint64_t{x} * target.width / source_width);
      while (count > 0) {
        const std::uint32_t run = std::min(column_start[column + 1] - x, count);
        sum_run(channels, row.data() + column * c, samples, run);
        samples += run * c;
        x += run;
        count -= run;
        ++column;
      }
      return;
    }
    // Spaced pixels may jump over target columns, so each one's column is computed afresh.
    for (std::uint32_t i = 0; i < count; ++i, x += step, samples += c) {
      const auto column =
          static_cast<std::uint32_t>(std::uint64_t{x} * target.width / source_width);
      Sum* out = row.data() + column * c;
      for (std::size_t k = 0; k < c; ++k) out[k] += samples[k];
    }
  }

  // Writes a target row from its sums and lets them go. Each target pixel averages
  // columns × rows source pixels, rounded to nearest with halves up.
  template <class Sum>
  void finalize(std::uint32_t band) {
    auto& row = sums<Sum>()[band];
    // The sums are empty if the row was already written, received no pixels or could not be
    // allocated.
    if (row.empty()) return;
    const std::uint32_t rows = rows_in(band);
    const auto c = static_cast<std::size_t>(channels);
    // Only two counts occur in a row, so their reciprocals are made once per row.
    const Sum counts[2] = {Sum{fewest_columns} * rows, Sum{fewest_columns + 1} * rows};
    // Reciprocal takes 32-bit dividends only, so wide sums use ordinary division below.
    Reciprocal reciprocals[2];
    if constexpr (std::is_same_v<Sum, std::uint32_t>) {
      reciprocals[0] = Reciprocal(counts[0]);
      reciprocals[1] = Reciprocal(counts[1]);
    }
    std::uint8_t* out = target.row(band);
    const Sum* in = row.data();
    for (std::uint32_t x = 0; x < target.width; ++x) {
      // This is 0 or 1, because the spans differ by at most one column.
      const std::size_t which = column_start[x + 1] - column_start[x] - fewest_columns;
      for (std::size_t k = 0; k < c; ++k) {
        // Adding half the count before dividing rounds to nearest: a sum of 100 over 6 pixels
        // becomes 103 / 6 = 17.
        const Sum rounded = *in++ + counts[which] / 2;
        if constexpr (std::is_same_v<Sum, std::uint32_t>) {
          *out++ = static_cast<std::uint8_t>(reciprocals[which].divide(rounded));
        } else {
          *out++ = static_cast<std::uint8_t>(rounded / counts[which]);
        }
      }
    }
    // Swapping with an empty vector releases the memory, which clear() would keep. The emptiness
    // also marks the row as written, so finish passes over it.
    std::vector<Sum>().swap(row);
  }

  void finalize(std::uint32_t band) {
    if (wide) {
      finalize<std::uint64_t>(band);
    } else {
      finalize<std::uint32_t>(band);
    }
  }
};

Reducer::Reducer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here rather than in the class, because destroying the unique_ptr needs the complete
// State.
Reducer::Reducer(Reducer&&) noexcept = default;
Reducer& Reducer::operator=(Reducer&&) noexcept = default;
Reducer::~Reducer() = default;

std::uint32_t Reducer::source_width() const { return state_->source_width; }
std::uint32_t Reducer::source_height() const { return state_->source_height; }
int Reducer::channels() const { return state_->channels; }
std::uint32_t Reducer::width() const { return state_->target.width; }
std::uint32_t Reducer::height() const { return state_->target.height; }

// Reserves nothing from the decode budget; create_to_size does that before calling here.
Result<Reducer> Reducer::create_exact(std::uint32_t source_width, std::uint32_t source_height,
                                      int channels, std::uint32_t width, std::uint32_t height) {
  // Enlarging would leave some target columns or rows without a source pixel, and so with a count
  // of zero to divide by.
  if (width > source_width || height > source_height) {
    return fail(image_error(ImageErrorKind::Unsupported, "Averaging cannot enlarge an image"));
  }
  if (channels < 1 || channels > 4) {
    return fail(image_error(ImageErrorKind::Unsupported, "Averaging takes 1 to 4 channels"));
  }
  auto target = Image::allocate(width, height, channels);
  if (!target) return fail(std::move(target.error()));
  auto state = std::make_unique<State>();
  state->source_width = source_width;
  state->source_height = source_height;
  state->channels = channels;
  state->target = std::move(*target);
  state->direct = width == source_width && height == source_height;
  if (!state->direct) {
    state->column_start = starts(source_width, width);
    state->row_start = starts(source_height, height);
    std::uint32_t fewest = source_width;
    std::uint32_t most_columns = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t n = state->column_start[x + 1] - state->column_start[x];
      fewest = std::min(fewest, n);
      most_columns = std::max(most_columns, n);
    }
    state->fewest_columns = fewest;
    // The largest row span is the quotient rounded up. Reducing 5000 × 5000 to one pixel averages
    // 25,000,000 samples per channel, above 2^24, and needs wide sums; 4096 × 4096 is exactly 2^24
    // and stays narrow.
    const std::uint64_t most_rows = (std::uint64_t{source_height} + height - 1) / height;
    state->wide = std::uint64_t{most_columns} * most_rows > kMostNarrowCount;
    state->delivered.resize(height);
    if (state->wide) {
      state->wide_sums.resize(height);
    } else {
      state->narrow_sums.resize(height);
    }
  }
  return Reducer(std::move(state));
}

Result<Reducer> Reducer::create(std::uint32_t source_width, std::uint32_t source_height,
                                int channels, std::uint32_t max_side, std::uint64_t library_bytes,
                                std::uint32_t row_bytes_per_pixel) {
  const auto [width, height] = fitted_size(source_width, source_height, max_side);
  return create_to_size(source_width, source_height, channels, width, height, library_bytes,
                        row_bytes_per_pixel);
}

Result<Reducer> Reducer::create_to_size(std::uint32_t source_width, std::uint32_t source_height,
                                        int channels, std::uint32_t width, std::uint32_t height,
                                        std::uint64_t library_bytes,
                                        std::uint32_t row_bytes_per_pixel) {
  if (source_width == 0 || source_height == 0) {
    return fail(image_error(ImageErrorKind::Limits, "The image has no pixels"));
  }
  const std::uint64_t row_bytes = std::uint64_t{source_width} * row_bytes_per_pixel;
  // Testing library_bytes first keeps the subtraction from wrapping below zero.
  if (!within_pixel_budget(source_width, source_height) || library_bytes > kMaxHeldBytes ||
      row_bytes > kMaxHeldBytes - library_bytes) {
    return fail(pixel_budget_error(source_width, source_height));
  }
  // The target, and at worst the sums of every one of its rows at once (pictures whose rows come
  // in passes), in 64 bits.
  const std::uint64_t target_bytes =
      std::uint64_t{width} * height * static_cast<std::uint64_t>(channels);
  const bool same = width == source_width && height == source_height;
  // Nine bytes a sample are one for the target and eight for a 64-bit sum. A 100 × 50 target with
  // 3 channels counts as 15,000 × 9 = 135,000 bytes. The reservation comes before the allocations
  // it covers.
  auto held = decode_budget().reserve(target_bytes * (same ? 1 : 9) + row_bytes + library_bytes,
                                      utils::current_work_stop());
  if (!held) return fail(std::move(held.error()));
  auto reducer = create_exact(source_width, source_height, channels, width, height);
  if (reducer) reducer->state_->held = std::move(*held);
  return reducer;
}

// Takes count packed pixels of source row y, placed at x, x + step and so on. Rows may come in any
// order, but each source pixel must be handed over only once, since completion is judged by
// counting.
void Reducer::add(std::uint32_t y, std::uint32_t x, std::uint32_t step, const std::uint8_t* samples,
                  std::uint32_t count) {
  State& s = *state_;
  if (y >= s.source_height || x >= s.source_width || count == 0 || step == 0) return;
  // Drops pixels that would land past the right edge. In a row of 10, starting at 1 with step 2,
  // at most 8 / 2 + 1 = 5 fit: 1, 3, 5, 7 and 9.
  count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(count, (s.source_width - 1 - x) / step + std::uint64_t{1}));
  const auto c = static_cast<std::size_t>(s.channels);
  if (s.direct) {
    std::uint8_t* row = s.target.row(y);
    if (step == 1) {
      std::memcpy(row + x * c, samples, count * c);
      return;
    }
    for (std::uint32_t i = 0; i < count; ++i, x += step) {
      std::memcpy(row + x * c, samples + i * c, c);
    }
    return;
  }
  // Rounds down just as the columns do, which agrees with row_start: row 5 of 10 goes to 5 × 4 /
  // 10 = 2 of 4, whose span starts at 5.
  const auto band =
      static_cast<std::uint32_t>(std::uint64_t{y} * s.target.height / s.source_height);
  if (s.wide) {
    s.add<std::uint64_t>(band, x, step, samples, count);
  } else {
    s.add<std::uint32_t>(band, x, step, samples, count);
  }
  s.delivered[band] += count;
  // Counting pixels rather than rows lets a target row complete even when its pixels are spread
  // over several interlaced passes.
  if (s.delivered[band] == std::uint64_t{s.source_width} * s.rows_in(band)) s.finalize(band);
}

Result<Image> Reducer::finish() && {
  State& s = *state_;
  if (s.out_of_memory) {
    return fail(out_of_memory());
  }
  if (!s.direct) {
    // Writes rows that never got all their pixels. They are still divided by the full count, so
    // the absent pixels weigh in as zero.
    for (std::uint32_t band = 0; band < s.target.height; ++band) s.finalize(band);
  }
  Image image = std::move(s.target);
  // The reservation moves along with the pixels it accounts for; it is empty for a reducer made by
  // create_exact alone.
  image.held = std::move(s.held);
  return image;
}

// Feeds an image already in memory through the same averaging. Enlarging either side fails, and
// equal sizes yield a copy.
Result<Image> scale_area_average(const Image& source, std::uint32_t width, std::uint32_t height) {
  auto reducer = Reducer::create_exact(source.width, source.height, source.channels, width, height);
  if (!reducer) return fail(std::move(reducer.error()));
  for (std::uint32_t y = 0; y < source.height; ++y) reducer->add_row(y, source.row(y));
  return std::move(*reducer).finish();
}

}  // namespace c2pa::image
