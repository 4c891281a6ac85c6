// Fuzz target: the f143 block operations against the per-value functions,
// and the per-value functions against the rules written out with logarithms
// and powers (`f143_reference.hpp`), on arbitrary float bit patterns (NaNs,
// infinities, subnormals, binade edges) at every scale.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "blocked_data/f143_kernels.hpp"
#include "f143_reference.hpp"
#include "fuzz_support.hpp"
#include "quarn/runtime/blocked_data/f143.hpp"

namespace {

using quarn_fuzz::check;
namespace f143 = quarn_runtime::blocked_data;

// A float: raw bits, or a value on an edge of the format's rounding.
float fuzz_float(quarn_fuzz::FuzzInput& in) {
  switch (in.u8() % 5) {
    case 0: {  // a decoded code, nudged by a few units in the last place
      const float value = f143::f143_to_f32(in.u8(), static_cast<std::int8_t>(in.u8() % 64 - 32));
      return std::bit_cast<float>(std::bit_cast<std::uint32_t>(value) +
                                  static_cast<std::uint32_t>(in.nudge()));
    }
    case 1: {  // halfway between neighbouring codes
      const std::uint8_t code = in.u8() & 0x7E;
      const auto scale = static_cast<std::int8_t>(in.u8() % 64 - 32);
      return (f143::f143_to_f32(code, scale) +
              f143::f143_to_f32(static_cast<std::uint8_t>(code + 1), scale)) /
             2;
    }
    case 2: {  // next to 240 times a power of two, where the block scale steps
      const float edge = std::ldexp(240.0f, static_cast<int>(in.u8() % 80) - 40);
      return std::bit_cast<float>(std::bit_cast<std::uint32_t>(edge) +
                                  static_cast<std::uint32_t>(in.nudge()));
    }
    default:
      return std::bit_cast<float>(in.u32());
  }
}

bool same_bits(float left, float right) {
  return std::bit_cast<std::uint32_t>(left) == std::bit_cast<std::uint32_t>(right) ||
         (std::isnan(left) && std::isnan(right));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarn_fuzz::FuzzInput in(data, size);
  const auto scale = static_cast<std::int8_t>(in.u8());
  std::vector<float> values(in.u8() % 4 == 0 ? in.u16() % 4400 : in.count(40));
  for (float& value : values) value = fuzz_float(in);

  // Per value, at the fuzzed scale (every signed 8-bit scale).
  for (const float value : values) {
    check(f143::f143_from_f32(value, scale) == f143_reference::from_f32(value, scale), "f143_from_f32");
  }
  for (int code = 0; code < 256; code += 1 + in.u8()) {
    const auto bits = static_cast<std::uint8_t>(code);
    check(same_bits(f143::f143_to_f32(bits, scale), f143_reference::to_f32(bits, scale)), "f143_to_f32");
  }

  // Encoding a block: its scale, and the per-value code of every value.
  const std::int8_t block_scale = f143::f143_scale(values);
  check(block_scale == f143_reference::scale(values), "f143_scale");
  std::vector<std::uint8_t> codes(values.size(), 0x5A);
  const auto encoded = f143::f143_encode_block(values, codes);
  check(encoded && *encoded == block_scale, "block scale");
  for (std::size_t i = 0; i < values.size(); ++i) {
    check(codes[i] == f143::f143_from_f32(values[i], block_scale), "block code");
  }

  // Decoding a block at the fuzzed scale.
  std::vector<float> decoded(codes.size(), 1.5f);
  check(f143::f143_decode_block(codes, scale, decoded).has_value(), "block decode");
  for (std::size_t i = 0; i < codes.size(); ++i) {
    check(same_bits(decoded[i], f143::f143_to_f32(codes[i], scale)), "block value");
  }

  // Codes written at a scale the block chose decode and encode back.
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == 0x80) continue;
    check(f143::f143_from_f32(f143::f143_to_f32(codes[i], block_scale), block_scale) == codes[i],
          "round trip");
  }

  // Many blocks per call: block by block the same as one block at a time.
  const std::size_t block_size = in.u8() % 4 == 0 ? in.u16() % 300 : std::size_t{1} + in.u8() % 40;
  const std::size_t blocks = block_size == 0 ? 0 : (values.size() + block_size - 1) / block_size;
  std::vector<std::uint8_t> many_codes(values.size(), 0x33);
  std::vector<std::int8_t> scales(blocks, 99);
  const auto encoded_blocks = f143::f143_encode_blocks(values, block_size, many_codes, scales);
  check(encoded_blocks.has_value() == (block_size != 0), "blocks encode unless the block size is 0");
  if (block_size == 0) {
    check(std::all_of(many_codes.begin(), many_codes.end(), [](std::uint8_t c) { return c == 0x33; }),
          "a failed block encode writes nothing");
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t first = b * block_size;
    const std::size_t count = std::min(block_size, values.size() - first);
    std::vector<std::uint8_t> block_codes(count);
    const auto block_scale = f143::f143_encode_block(std::span(values).subspan(first, count), block_codes);
    check(block_scale && *block_scale == scales[b], "scale of each block");
    check(std::equal(block_codes.begin(), block_codes.end(),
                     many_codes.begin() + static_cast<std::ptrdiff_t>(first)),
          "codes of each block");
  }
  if (block_size != 0) {
    // Every instruction set of the block loops that this processor runs gives
    // the same codes and scales.
    namespace detail = quarn_runtime::blocked_data::detail;
    for (const auto kernels :
         {detail::F143Kernels::Portable, detail::F143Kernels::Avx2, detail::F143Kernels::Avx512}) {
      if (!detail::f143_kernels_supported(kernels)) continue;
      std::vector<std::uint8_t> set_codes(values.size(), 0x22);
      std::vector<std::int8_t> set_scales(blocks, 97);
      detail::f143_encode_blocks(kernels, values.data(), values.size(), block_size, set_codes.data(),
                                 set_scales.data());
      check(set_codes == many_codes && set_scales == scales, "every instruction set encodes alike");
    }
    // Any scale per block decodes, as the per-value function gives it.
    for (std::int8_t& block_scale : scales) block_scale = static_cast<std::int8_t>(in.u8());
    std::vector<float> many_values(many_codes.size(), 1.5f);
    check(f143::f143_decode_blocks(many_codes, scales, block_size, many_values).has_value(), "blocks decode");
    for (std::size_t i = 0; i < many_codes.size(); ++i) {
      check(same_bits(many_values[i], f143::f143_to_f32(many_codes[i], scales[i / block_size])),
            "block values");
    }
    for (const auto kernels :
         {detail::F143Kernels::Portable, detail::F143Kernels::Avx2, detail::F143Kernels::Avx512}) {
      if (!detail::f143_kernels_supported(kernels)) continue;
      std::vector<float> set_values(many_codes.size(), 3.5f);
      detail::f143_decode_blocks(kernels, many_codes.data(), many_codes.size(), scales.data(), block_size,
                                 set_values.data());
      check(std::equal(set_values.begin(), set_values.end(), many_values.begin(), same_bits),
            "every instruction set decodes alike");
    }
    // One scale too many or too few fails and writes nothing.
    std::vector<std::int8_t> wrong_scales(blocks + (in.boolean() || blocks == 0 ? 1 : -1), 0);
    std::vector<std::uint8_t> untouched_codes(values.size(), 0x44);
    check(!f143::f143_encode_blocks(values, block_size, untouched_codes, wrong_scales).has_value(),
          "encoding with the wrong number of scales fails");
    check(
        std::all_of(untouched_codes.begin(), untouched_codes.end(), [](std::uint8_t c) { return c == 0x44; }),
        "a failed block encode writes no codes");
    std::vector<float> untouched_values(many_codes.size(), 2.5f);
    check(!f143::f143_decode_blocks(many_codes, wrong_scales, block_size, untouched_values).has_value(),
          "decoding with the wrong number of scales fails");
    check(std::all_of(untouched_values.begin(), untouched_values.end(), [](float v) { return v == 2.5f; }),
          "a failed block decode writes no values");
  }

  // Spans of different lengths fail and leave the output untouched.
  if (!values.empty()) {
    std::vector<std::uint8_t> short_codes(values.size() - 1, 0x11);
    check(!f143::f143_encode_block(values, short_codes).has_value(), "encode length mismatch fails");
    check(std::all_of(short_codes.begin(), short_codes.end(), [](std::uint8_t c) { return c == 0x11; }),
          "encode length mismatch writes nothing");
    std::vector<float> short_values(codes.size() - 1, 2.5f);
    check(!f143::f143_decode_block(codes, scale, short_values).has_value(), "decode length mismatch fails");
    check(std::all_of(short_values.begin(), short_values.end(), [](float v) { return v == 2.5f; }),
          "decode length mismatch writes nothing");
  }
  return 0;
}
