// f143 codes: choosing a block's scale, encoding and decoding, by the block
// operations and by the per-value rules written out literally (a logarithm
// and powers per value, kept as the tests' oracle); and tensors of 8M values,
// as one block and in blocks of 32, next to a copy of their bytes.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <quarn/quarn.hpp>
#include <random>
#include <span>
#include <vector>

#include "bench_support.hpp"
#include "f143_reference.hpp"

namespace quarn_bench {
namespace {

namespace blocked = quarn_runtime::blocked_data;

constexpr std::size_t BLOCK = 4096;
constexpr std::size_t BLOCKS = 64;
// 64 * 4096 = 262144 values, 1 MB as floats; one iteration of a benchmark on these inputs goes
// through all of them.
constexpr std::size_t VALUES = BLOCK * BLOCKS;

// 64 blocks of 4096 values: normally distributed, each block at its own
// magnitude (2^-24 .. 2^24, so the blocks' scales differ), with a few zeros,
// values that underflow to zero and, in some blocks, infinities and NaNs.
struct Inputs {
  std::vector<float> values;
  std::vector<std::int8_t> scales;  // per block, from the reference
  std::vector<std::uint8_t> codes;  // per value, from the reference
  std::vector<float> decoded;       // per value, from the reference
};

const Inputs& inputs() {
  // Built on the first call and then shared. The benchmarks call this before their timed loop, so
  // the slow reference pass below stays out of the figures.
  static const Inputs data = [] {
    Inputs result;
    // The seed is fixed so that repetitions, rounds and separate processes of the same build work
    // on the same values.
    std::mt19937_64 random(143);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_int_distribution<int> magnitude(-24, 24);
    // Both ends are inclusive, hence BLOCK - 1: a position of BLOCK would write past the block's
    // span.
    std::uniform_int_distribution<std::size_t> position(0, BLOCK - 1);
    result.values.resize(VALUES);
    for (std::size_t block = 0; block < BLOCKS; ++block) {
      const float factor = std::ldexp(1.0f, magnitude(random));
      std::span<float> values(result.values.data() + block * BLOCK, BLOCK);
      for (float& value : values) value = normal(random) * factor;
      // Positions may repeat, so a block gets at most 16 zeros from this line. The order of these
      // writes matters: the infinity or NaN comes last, so that neither a zero nor a tiny value
      // can replace it.
      for (int i = 0; i < 16; ++i) values[position(random)] = 0.0f;
      // 2^-30 of the block's factor: with a factor of 2^10 the value is 2^-20. Tying it to the
      // factor keeps it equally far below the normal values of a block at any magnitude.
      for (int i = 0; i < 16; ++i) values[position(random)] = std::ldexp(factor, -30);
      // Blocks 3, 11, ... 59 get an infinity and blocks 5, 13, ... 61 a NaN, eight blocks of
      // either kind; no block gets both, and the other 48 stay finite.
      if (block % 8 == 3) values[position(random)] = std::numeric_limits<float>::infinity();
      if (block % 8 == 5) values[position(random)] = std::numeric_limits<float>::quiet_NaN();
    }
    result.codes.resize(VALUES);
    result.decoded.resize(VALUES);
    // A second pass, because a scale is chosen from a whole block and so needs its final values,
    // special ones included. The codes are then decoded at the same scale, which gives the
    // decoders their expected output.
    for (std::size_t block = 0; block < BLOCKS; ++block) {
      const std::span<const float> values(result.values.data() + block * BLOCK, BLOCK);
      const std::int8_t scale = f143_reference::scale(values);
      result.scales.push_back(scale);
      for (std::size_t i = 0; i < BLOCK; ++i) {
        const std::size_t at = block * BLOCK + i;
        result.codes[at] = f143_reference::from_f32(values[i], scale);
        result.decoded[at] = f143_reference::to_f32(result.codes[at], scale);
      }
    }
    return result;
  }();
  return data;
}

// Equality of decoded values: a NaN matches any other NaN whatever its bits, and everything else
// must agree bit for bit, so 0.0 and -0.0 differ. A plain vector comparison would do the opposite
// in both cases. `right` must be at least as long as `left`, whose length sets the loop.
bool same_floats(const std::vector<float>& left, const std::vector<float>& right) {
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (std::isnan(left[i]) != std::isnan(right[i])) return false;
    if (!std::isnan(left[i]) &&
        std::bit_cast<std::uint32_t>(left[i]) != std::bit_cast<std::uint32_t>(right[i])) {
      return false;
    }
  }
  return true;
}

std::span<const float> block_values(const Inputs& data, std::size_t block) {
  return {data.values.data() + block * BLOCK, BLOCK};
}

// Called after the timed loop, when the iteration count is final; the library turns the total into
// values per second. 100 iterations count as 26214400 values.
void finish(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * VALUES));
}

void scale_library(benchmark::State& state) {
  const Inputs& data = inputs();
  std::vector<std::int8_t> scales(BLOCKS);
  for (auto _ : state) {
    for (std::size_t block = 0; block < BLOCKS; ++block)
      scales[block] = blocked::f143_scale(block_values(data, block));
    // The optimizer must assume that the buffer's address is known elsewhere and, by the clobber,
    // that its contents are read there. Without the pair it could drop the stores, or whole
    // iterations whose results are overwritten by the next one.
    benchmark::DoNotOptimize(scales.data());
    benchmark::ClobberMemory();
  }
  // Checked after the loop, so the comparison is not timed; it sees the results of the last
  // iteration. A mismatch turns the run into an error, which the runner leaves out of its
  // measurements, and the comparisons that use this benchmark then have no ratio.
  if (scales != data.scales) state.SkipWithError("f143_scale differs from the reference");
  finish(state);
}

void scale_reference(benchmark::State& state) {
  const Inputs& data = inputs();
  std::vector<std::int8_t> scales(BLOCKS);
  for (auto _ : state) {
    for (std::size_t block = 0; block < BLOCKS; ++block) {
      scales[block] = f143_reference::scale(block_values(data, block));
    }
    benchmark::DoNotOptimize(scales.data());
    benchmark::ClobberMemory();
  }
  // No check here: the expected scales were made by this same function.
  finish(state);
}

// The timed work is choosing the scale as well as writing the codes, since f143_encode_block does
// both. The two other encoders below therefore choose their scale inside the loop too, which keeps
// the three figures comparable.
void encode_block(benchmark::State& state) {
  const Inputs& data = inputs();
  std::vector<std::uint8_t> codes(VALUES);
  std::vector<std::int8_t> scales(BLOCKS);
  for (auto _ : state) {
    for (std::size_t block = 0; block < BLOCKS; ++block) {
      const auto scale = blocked::f143_encode_block(
          block_values(data, block), std::span<std::uint8_t>(codes.data() + block * BLOCK, BLOCK));
      scales[block] = *scale;
    }
    benchmark::DoNotOptimize(codes.data());
    benchmark::ClobberMemory();
  }
  if (codes != data.codes || scales != data.scales)
    state.SkipWithError("f143_encode_block differs from the reference");
  finish(state);
}

// The library's per-value functions, one call per value.
void encode_per_value(benchmark::State& state) {
  const Inputs& data = inputs();
  std::vector<std::uint8_t> codes(VALUES);
  for (auto _ : state) {
    for (std::size_t block = 0; block < BLOCKS; ++block) {
      const auto values = block_values(data, block);
      // One scale per block, found before its first value is encoded, because the per-value
      // function takes the scale as an argument.
      const std::int8_t scale = blocked::f143_scale(values);
      for (std::size_t i = 0; i < BLOCK; ++i)
        codes[block * BLOCK + i] = blocked::f143_from_f32(values[i], scale);
    }
    benchmark::DoNotOptimize(codes.data());
    benchmark::ClobberMemory();
  }
  if (codes != data.codes) state.SkipWithError("f143_from_f32 differs from the reference");
  finish(state);
}

void encode_reference(benchmark::State& state) {
  const Inputs& data = inputs();
  std::vector<std::uint8_t> codes(VALUES);
  for (auto _ : state) {
    for (std::size_t block = 0; block < BLOCKS; ++block) {
      const auto values = block_values(data, block);
      const std::int8_t scale = f143_reference::scale(values);
      for (std::size_t i = 0; i < BLOCK; ++i)
        codes[block * BLOCK + i] = f143_reference::from_f32(values[i], scale);
    }
    benchmark::DoNotOptimize(codes.data());
    benchmark::ClobberMemory();
  }
  finish(state);
}

// Decodes the reference's codes at the reference's scales, not the output of the library's
// encoder, so an encoding error cannot show up as a decoding error or hide one.
void decode_block(benchmark::State& state) {
  const Inputs& data = inputs();
  std::vector<float> values(VALUES);
  for (auto _ : state) {
    for (std::size_t block = 0; block < BLOCKS; ++block) {
      const auto decoded = blocked::f143_decode_block(
          std::span<const std::uint8_t>(data.codes.data() + block * BLOCK, BLOCK), data.scales[block],
          std::span<float>(values.data() + block * BLOCK, BLOCK));
      // Keeps the returned result in use, so that the work of producing it stays in the timed
      // loop. The decoded values themselves are compared after the loop.
      benchmark::DoNotOptimize(decoded);
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  if (!same_floats(values, data.decoded)) state.SkipWithError("f143_decode_block differs from the reference");
  finish(state);
}

// The scale is passed again for each value, so this figure includes whatever the function derives
// from it on every call; the block decoder gets it once per 4096 values.
void decode_per_value(benchmark::State& state) {
  const Inputs& data = inputs();
  std::vector<float> values(VALUES);
  for (auto _ : state) {
    for (std::size_t block = 0; block < BLOCKS; ++block) {
      for (std::size_t i = 0; i < BLOCK; ++i) {
        values[block * BLOCK + i] = blocked::f143_to_f32(data.codes[block * BLOCK + i], data.scales[block]);
      }
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  if (!same_floats(values, data.decoded)) state.SkipWithError("f143_to_f32 differs from the reference");
  finish(state);
}

void decode_reference(benchmark::State& state) {
  const Inputs& data = inputs();
  std::vector<float> values(VALUES);
  for (auto _ : state) {
    for (std::size_t block = 0; block < BLOCKS; ++block) {
      for (std::size_t i = 0; i < BLOCK; ++i) {
        values[block * BLOCK + i] = f143_reference::to_f32(data.codes[block * BLOCK + i], data.scales[block]);
      }
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  finish(state);
}

// A tensor of 8M values (32 MB, far beyond the caches): normally distributed,
// each row of 4096 values at its own spread (0.5 .. 2), with a few zeros. The
// expected codes and values come from the reference, as one block and in
// blocks of 32.
constexpr std::size_t LARGE = std::size_t{8} << 20;
// Has to divide LARGE, since the loops below have no case for a shorter last block: 8388608 / 32 =
// 262144 blocks with nothing left over.
constexpr std::size_t SMALL_BLOCK = 32;

// Two encodings of the same values: `scale` and `codes` for the tensor as one block, the `block_`
// members for blocks of 32. Only the second has decoded values, as only it is decoded below. Once
// built, the vectors hold about 80 MB until the process ends.
struct LargeInputs {
  std::vector<float> values;
  std::int8_t scale = 0;                  // of the whole tensor as one block
  std::vector<std::uint8_t> codes;        // at that scale
  std::vector<std::int8_t> block_scales;  // per block of 32
  std::vector<std::uint8_t> block_codes;
  std::vector<float> block_decoded;
};

const LargeInputs& large_inputs() {
  // Also built once, before the timed loop of whichever benchmark asks first. That benchmark's
  // setup is long, because the reference encodes 8M values twice and decodes them once, one at a
  // time.
  static const LargeInputs data = [] {
    LargeInputs result;
    std::mt19937_64 random(1432);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_real_distribution<float> spread(0.5f, 2.0f);
    result.values.resize(LARGE);
    for (std::size_t row = 0; row < LARGE; row += 4096) {
      const float factor = spread(random);
      for (std::size_t i = row; i < row + 4096; ++i) result.values[i] = normal(random) * factor;
      // One fixed zero per row. A row spans 128 blocks of 32, and index 17 lies in the first of
      // them, so one small block in 128 is sure to hold a zero.
      result.values[row + 17] = 0.0f;
    }
    result.scale = f143_reference::scale(result.values);
    result.codes.resize(LARGE);
    for (std::size_t i = 0; i < LARGE; ++i)
      result.codes[i] = f143_reference::from_f32(result.values[i], result.scale);
    result.block_codes.resize(LARGE);
    result.block_decoded.resize(LARGE);
    for (std::size_t block = 0; block < LARGE / SMALL_BLOCK; ++block) {
      const std::span<const float> values(result.values.data() + block * SMALL_BLOCK, SMALL_BLOCK);
      const std::int8_t scale = f143_reference::scale(values);
      result.block_scales.push_back(scale);
      for (std::size_t i = 0; i < SMALL_BLOCK; ++i) {
        const std::size_t at = block * SMALL_BLOCK + i;
        result.block_codes[at] = f143_reference::from_f32(values[i], scale);
        result.block_decoded[at] = f143_reference::to_f32(result.block_codes[at], scale);
      }
    }
    return result;
  }();
  return data;
}

void finish_large(benchmark::State& state) {
  // Both factors are converted before the multiplication, so the product is formed in signed 64
  // bits: 10 iterations give 83886080 values.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(LARGE));
}

// The yardstick: a copy of the tensor's 32 MB (the input of encoding, the
// output of decoding).
void large_copy(benchmark::State& state) {
  const LargeInputs& data = large_inputs();
  // Filling the destination touches its pages before the loop, so the first iteration does not pay
  // for mapping 32 MB. The other large benchmarks fill their output buffers for the same effect.
  std::vector<float> copy(LARGE, 1.0f);
  for (auto _ : state) {
    std::memcpy(copy.data(), data.values.data(), LARGE * sizeof(float));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  finish_large(state);
}

void large_encode_block(benchmark::State& state) {
  const LargeInputs& data = large_inputs();
  // The ones also serve the check: a code the encoder left unwritten stays 1 and differs wherever
  // the reference has another code.
  std::vector<std::uint8_t> codes(LARGE, 1);
  quarn_runtime::Result<std::int8_t> scale = 0;
  for (auto _ : state) {
    scale = blocked::f143_encode_block(data.values, codes);
    benchmark::DoNotOptimize(codes.data());
    benchmark::ClobberMemory();
  }
  // The expected scale is wrapped in a Result so that it can be compared with the returned one
  // without unwrapping that first.
  if (scale != quarn_runtime::Result<std::int8_t>(data.scale) || codes != data.codes)
    state.SkipWithError("f143_encode_block differs from the reference");
  finish_large(state);
}

void large_encode_blocks(benchmark::State& state) {
  const LargeInputs& data = large_inputs();
  std::vector<std::uint8_t> codes(LARGE, 1);
  std::vector<std::int8_t> scales(LARGE / SMALL_BLOCK);
  bool ok = true;
  for (auto _ : state) {
    // The call stands to the left of `&& ok` on purpose. The other way round, one failure would
    // short-circuit the later calls and the loop would time nothing; like this every iteration
    // does the full work and `ok` still remembers a failure.
    ok = blocked::f143_encode_blocks(data.values, SMALL_BLOCK, codes, scales).has_value() && ok;
    benchmark::DoNotOptimize(codes.data());
    benchmark::ClobberMemory();
  }
  if (!ok || codes != data.block_codes || scales != data.block_scales)
    state.SkipWithError("f143_encode_blocks differs from the reference");
  finish_large(state);
}

// The same blocks of 32, one f143_encode_block call each.
void large_encode_block_calls(benchmark::State& state) {
  const LargeInputs& data = large_inputs();
  std::vector<std::uint8_t> codes(LARGE, 1);
  std::vector<std::int8_t> scales(LARGE / SMALL_BLOCK);
  for (auto _ : state) {
    for (std::size_t block = 0; block < scales.size(); ++block) {
      // First value of the block: block 3 starts at 96 and covers values 96 to 127. The difference
      // between this figure and that of large_encode_blocks is the price of 262144 separate calls.
      const std::size_t at = block * SMALL_BLOCK;
      const auto scale = blocked::f143_encode_block(std::span(data.values).subspan(at, SMALL_BLOCK),
                                                    std::span(codes).subspan(at, SMALL_BLOCK));
      // A failed call is recorded as scale 0 and the loop goes on; the comparison after the loop
      // judges the scales together with the codes.
      scales[block] = scale.value_or(0);
    }
    benchmark::DoNotOptimize(codes.data());
    benchmark::ClobberMemory();
  }
  if (codes != data.block_codes || scales != data.block_scales)
    state.SkipWithError("f143_encode_block differs from the reference");
  finish_large(state);
}

// Reads 8 MB of codes and 262144 scales and writes 32 MB of floats, so the copy it is compared
// with writes the same amount but reads about four times as much.
void large_decode_blocks(benchmark::State& state) {
  const LargeInputs& data = large_inputs();
  std::vector<float> values(LARGE, 1.0f);
  bool ok = true;
  for (auto _ : state) {
    ok = blocked::f143_decode_blocks(data.block_codes, data.block_scales, SMALL_BLOCK, values).has_value() &&
         ok;
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  if (!ok || !same_floats(values, data.block_decoded))
    state.SkipWithError("f143_decode_blocks differs from the reference");
  finish_large(state);
}

void large_decode_block_calls(benchmark::State& state) {
  const LargeInputs& data = large_inputs();
  std::vector<float> values(LARGE, 1.0f);
  bool ok = true;
  for (auto _ : state) {
    for (std::size_t block = 0; block < data.block_scales.size(); ++block) {
      const std::size_t at = block * SMALL_BLOCK;
      // As in the loops above, the call comes before `&& ok`, so a failure in one block does not
      // skip the blocks after it.
      ok = blocked::f143_decode_block(std::span(data.block_codes).subspan(at, SMALL_BLOCK),
                                      data.block_scales[block], std::span(values).subspan(at, SMALL_BLOCK))
               .has_value() &&
           ok;
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  if (!ok || !same_floats(values, data.block_decoded))
    state.SkipWithError("f143_decode_block differs from the reference");
  finish_large(state);
}

}  // namespace

// The names given here are the keys by which the comparisons below find their figures, so both
// must be spelled alike; a comparison with an unknown name is printed as not measured. None of
// these benchmarks is marked with chip_scale, so the first-call column stays empty for them.
void register_f143_benchmarks() {
  const auto add = [](const char* name, void (*function)(benchmark::State&)) {
    // The unit only sets how a time is shown; the runner converts to nanoseconds before it forms
    // ratios, so benchmarks with different units can be compared.
    benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMicrosecond);
  };
  add("f143/scale/library", scale_library);
  add("f143/scale/reference", scale_reference);
  add("f143/encode/block", encode_block);
  add("f143/encode/per_value", encode_per_value);
  add("f143/encode/reference", encode_reference);
  add("f143/decode/block", decode_block);
  add("f143/decode/per_value", decode_per_value);
  add("f143/decode/reference", decode_reference);
  const auto add_large = [](const char* name, void (*function)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMillisecond);
  };
  add_large("f143/8M/copy", large_copy);
  add_large("f143/8M/encode_block", large_encode_block);
  add_large("f143/8M/encode_blocks_32", large_encode_blocks);
  add_large("f143/8M/encode_block_calls_32", large_encode_block_calls);
  add_large("f143/8M/decode_blocks_32", large_decode_blocks);
  add_large("f143/8M/decode_block_calls_32", large_decode_block_calls);

  // The empty braces leave the target unset: the summary prints the ratio, with no verdict on it.
  add_comparison({"f143 scale: f143_scale vs literal rule",
                  "f143/scale/library",
                  "f143/scale/reference",
                  Direction::Speedup,
                  {}});
  // The target is a minimum for a Speedup: with the reference at 4000 us and the block encoder at
  // 160 us the ratio is 25, which meets 20.
  add_comparison({"f143 encode: f143_encode_block vs literal per value", "f143/encode/block",
                  "f143/encode/reference", Direction::Speedup, 20.0});
  add_comparison({"f143 encode: f143_from_f32 per value vs literal",
                  "f143/encode/per_value",
                  "f143/encode/reference",
                  Direction::Speedup,
                  {}});
  add_comparison({"f143 decode: f143_decode_block vs literal per value", "f143/decode/block",
                  "f143/decode/reference", Direction::Speedup, 5.0});
  // The target is a maximum for a Cost: 5 ms against a copy of 4 ms is 1.25, which meets 1.5.
  add_comparison({"f143 8M: f143_encode_block, one block, vs copy of its input", "f143/8M/encode_block",
                  "f143/8M/copy", Direction::Cost, 1.5});
  // A target below 1 asks for less time than the copy takes. Encoding reads the same 32 MB but
  // writes only 8 MB of codes and 262144 scales; 3 ms against a copy of 4 ms is exactly 0.75 and
  // still meets it.
  add_comparison({"f143 8M: f143_encode_blocks, blocks of 32, vs copy of input", "f143/8M/encode_blocks_32",
                  "f143/8M/copy", Direction::Cost, 0.75});
  add_comparison({"f143 8M: f143_encode_block call per block of 32 vs copy",
                  "f143/8M/encode_block_calls_32",
                  "f143/8M/copy",
                  Direction::Cost,
                  {}});
  add_comparison({"f143 8M: f143_decode_blocks, blocks of 32, vs copy of output", "f143/8M/decode_blocks_32",
                  "f143/8M/copy", Direction::Cost, 1.5});
  add_comparison({"f143 8M: f143_decode_block call per block of 32 vs copy",
                  "f143/8M/decode_block_calls_32",
                  "f143/8M/copy",
                  Direction::Cost,
                  {}});
  add_comparison({"f143 decode: f143_to_f32 per value vs literal",
                  "f143/decode/per_value",
                  "f143/decode/reference",
                  Direction::Speedup,
                  {}});
}

}  // namespace quarn_bench
