// The rounding of float magnitudes to f143 codes, written once for the AVX2
// loops (f143_avx2.cpp, eight lanes) and the AVX-512 loops (f143_avx512.cpp,
// sixteen lanes): templates over a width's `Lanes`, a struct of that width's
// intrinsics. Internal to the runtime.
//
// A function on the vectors of a width must carry that width's target
// attribute, and a template cannot take an attribute as a parameter. So the
// file that includes this header first defines QUARN_F143_LANES_FUNCTION as
// the attributes of its own vector functions (its target, always_inline,
// inline), and the templates live in an unnamed namespace: each file compiles
// its own copy for its own target, and no function here runs before that
// file's `f143_kernels_supported` check has said yes.
//
// `Lanes` provides the vector types `Int` (32-bit integer lanes) and `Float`
// (single-precision lanes) and, each as one intrinsic of its width:
// `ints(v)` and `floats(v)` (every lane v); on `Int`: `add`, `sub`, `bit_and`,
// `shift_right<N>` (logical) and `min_unsigned`; on `Float`: `add_floats`,
// `mul_floats` and `max_floats` (the second operand where either is NaN);
// `as_floats` and `as_ints` (the same bits as the other type).
#pragma once

#ifndef QUARN_F143_LANES_FUNCTION
#error "define QUARN_F143_LANES_FUNCTION as the attributes of the including file's vector functions"
#endif

#include <bit>
#include <cstdint>

#include "blocked_data/f143_x86.hpp"

namespace quarn_runtime::blocked_data::detail::x86 {
namespace {

// What encoding a run at one scale needs, as vectors of `Lanes`.
template <class Lanes>
struct ScaleForm {
  typename Lanes::Int exponent;  // scale << 23: a normal magnitude's pattern minus this is its scaled pattern
  typename Lanes::Float factor;  // 2^-scale
  std::int32_t saturating;       // magnitudes above this pattern (240 x 2^scale) saturate, or are NaN
  std::int32_t normal;           // magnitudes from this pattern on (2^(scale - 7)) have normal codes
  std::int8_t scale;
};

template <class Lanes>
QUARN_F143_LANES_FUNCTION ScaleForm<Lanes> scale_form(std::int8_t scale) {
  return {Lanes::ints(static_cast<std::int32_t>(scale) * (1 << 23)),
          Lanes::floats(std::bit_cast<float>(static_cast<std::uint32_t>(127 - scale) << 23)),
          saturating_bits(scale), normal_bits(scale), scale};
}

// The code of a normal pattern (a scaled value from 2^-7 on), without its
// sign: its mantissa rounded to 3 bits with ties to even (the pattern's last
// kept bit added to the rounding constant), carrying into the exponent, and
// the exponent rebiased (see NORMAL_ROUNDING).
template <class Lanes>
QUARN_F143_LANES_FUNCTION typename Lanes::Int rounded_normal_codes(typename Lanes::Int pattern) {
  const auto odd = Lanes::bit_and(Lanes::template shift_right<20>(pattern), Lanes::ints(1));
  const auto rounded = Lanes::add(Lanes::add(pattern, Lanes::ints(NORMAL_ROUNDING)), odd);
  return Lanes::template shift_right<20>(rounded);
}

// The code of a magnitude whose scaled value lies in 2^-7 .. 240, without its
// sign: the scaled pattern is the magnitude's with the scale taken from the
// exponent (exact, both are normal), rounded as above.
template <class Lanes>
QUARN_F143_LANES_FUNCTION typename Lanes::Int normal_codes(typename Lanes::Int magnitude_bits,
                                                           typename Lanes::Int exponent) {
  return rounded_normal_codes<Lanes>(Lanes::sub(magnitude_bits, exponent));
}

// The code of a finite magnitude whose scaled value is at most 240, without
// its sign: the single-precision product, then the smaller of the subnormal
// form (the product plus 2^13 rounds it to a multiple of 2^-10) and the
// normal form of the product raised to at least 2^-7; each is the code where
// it applies and at least the code elsewhere.
template <class Lanes>
QUARN_F143_LANES_FUNCTION typename Lanes::Int bounded_codes(typename Lanes::Int magnitude_bits,
                                                            typename Lanes::Float factor) {
  const auto scaled = Lanes::mul_floats(Lanes::as_floats(magnitude_bits), factor);
  const auto small = Lanes::sub(Lanes::as_ints(Lanes::add_floats(scaled, Lanes::floats(8192.0f))),
                                Lanes::ints(SUBNORMAL_BIAS_BITS));
  const auto raised =
      Lanes::as_ints(Lanes::max_floats(scaled, Lanes::as_floats(Lanes::ints(SMALLEST_NORMAL_BITS))));
  return Lanes::min_unsigned(small, rounded_normal_codes<Lanes>(raised));
}

}  // namespace
}  // namespace quarn_runtime::blocked_data::detail::x86
