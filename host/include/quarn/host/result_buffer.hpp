// The host result buffer of a profiled run: its size, its decoding into a
// report (the fourth step of a host's typical use), and a deterministic
// stand-in for what a device would write.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quarn/package/profile.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/profile_layout.hpp"

namespace quarn_host {

/// The options of decoding a result buffer; each default lives here and the
/// front ends show it from here.
struct DecodeOptions {
  std::uint64_t clock_hz = 1500000000;  // the device clock, in hertz
};

// Bytes a buffer needs to hold every tile's timestamps; saturates at
// UINT64_MAX.
std::uint64_t result_buffer_size(const quarn_runtime::ProfileLayout& layout);

// Decodes `buffer` at `clock_hz`. A buffer too short for the layout is the
// error "{} bytes are too few for the layout: tiles[{}] (physical tile {})
// needs {} bytes" naming the first tile whose area does not fit; other
// errors are those of `ProfileLayout::decode`.
[[nodiscard]] quarn_runtime::Result<quarn_package::ProfileReport> decode_result_buffer(
    const quarn_runtime::ProfileLayout& layout, std::span<const std::uint8_t> buffer, std::uint64_t clock_hz);

// Timestamps as a device might write them, for demonstrations and tests:
// every step takes a time derived from its kind and metadata, and every
// synchronisation ends on all tiles together, after the last tile arrives.
// The same layout always gives the same bytes.
std::vector<std::uint8_t> simulate_result_buffer(const quarn_runtime::ProfileLayout& layout);

}  // namespace quarn_host
