// f143 codes: choosing a block's scale, encoding and decoding, by the block
// operations and by the per-value rules written out literally (a logarithm
// and powers per value, kept in the tests as the oracle).
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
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
  static const Inputs data = [] {
    Inputs result;
    std::mt19937_64 random(143);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_int_distribution<int> magnitude(-24, 24);
    std::uniform_int_distribution<std::size_t> position(0, BLOCK - 1);
    result.values.resize(VALUES);
    for (std::size_t block = 0; block < BLOCKS; ++block) {
      const float factor = std::ldexp(1.0f, magnitude(random));
      std::span<float> values(result.values.data() + block * BLOCK, BLOCK);
      for (float& value : values) value = normal(random) * factor;
      for (int i = 0; i < 16; ++i) values[position(random)] = 0.0f;
      for (int i = 0; i < 16; ++i) values[position(random)] = std::ldexp(factor, -30);
      if (block % 8 == 3) values[position(random)] = std::numeric_limits<float>::infinity();
      if (block % 8 == 5) values[position(random)] = std::numeric_limits<float>::quiet_NaN();
    }
    result.codes.resize(VALUES);
    result.decoded.resize(VALUES);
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

void finish(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * VALUES));
}

void scale_library(benchmark::State& state) {
  const Inputs& data = inputs();
  std::vector<std::int8_t> scales(BLOCKS);
  for (auto _ : state) {
    for (std::size_t block = 0; block < BLOCKS; ++block)
      scales[block] = blocked::f143_scale(block_values(data, block));
    benchmark::DoNotOptimize(scales.data());
    benchmark::ClobberMemory();
  }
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
  finish(state);
}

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

void decode_block(benchmark::State& state) {
  const Inputs& data = inputs();
  std::vector<float> values(VALUES);
  for (auto _ : state) {
    for (std::size_t block = 0; block < BLOCKS; ++block) {
      const auto decoded = blocked::f143_decode_block(
          std::span<const std::uint8_t>(data.codes.data() + block * BLOCK, BLOCK), data.scales[block],
          std::span<float>(values.data() + block * BLOCK, BLOCK));
      benchmark::DoNotOptimize(decoded);
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  if (!same_floats(values, data.decoded)) state.SkipWithError("f143_decode_block differs from the reference");
  finish(state);
}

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

}  // namespace

void register_f143_benchmarks() {
  const auto add = [](const char* name, void (*function)(benchmark::State&)) {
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

  add_comparison({"f143 scale: f143_scale vs literal rule",
                  "f143/scale/library",
                  "f143/scale/reference",
                  Direction::Speedup,
                  {}});
  add_comparison({"f143 encode: f143_encode_block vs literal per value", "f143/encode/block",
                  "f143/encode/reference", Direction::Speedup, 20.0});
  add_comparison({"f143 encode: f143_from_f32 per value vs literal",
                  "f143/encode/per_value",
                  "f143/encode/reference",
                  Direction::Speedup,
                  {}});
  add_comparison({"f143 decode: f143_decode_block vs literal per value", "f143/decode/block",
                  "f143/decode/reference", Direction::Speedup, 5.0});
  add_comparison({"f143 decode: f143_to_f32 per value vs literal",
                  "f143/decode/per_value",
                  "f143/decode/reference",
                  Direction::Speedup,
                  {}});
}

}  // namespace quarn_bench
