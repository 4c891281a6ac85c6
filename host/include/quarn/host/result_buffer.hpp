// The host result buffer of a profiled run: its size, its decoding into a
// report (the fourth step of a host's typical use), and a deterministic
// stand-in for what a device would write.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quarn/host/host_flow.hpp"
#include "quarn/host/tile_input.hpp"
#include "quarn/package/profile.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/profile_layout.hpp"

namespace quarn_host {

// The options of decoding a result buffer; each default lives here and the
// front ends show it from here. `check_decode_options` says which options
// decode; the front ends show its message (the tool with its option's name
// in place of the field's).
struct DecodeOptions {
  std::uint64_t clock_hz = 1500000000;  // the device clock, in hertz; above 0
  bool operator==(const DecodeOptions&) const = default;
};

// Fails with "clock_hz: expected a frequency above 0" for a zero clock (a
// report's times divide by it). `decode_result_buffer` checks this first; a
// front end that takes the options long before it decodes, or may not decode
// at all, checks them when it takes them.
[[nodiscard]] quarn_runtime::Result<void> check_decode_options(const DecodeOptions& options);

// Bytes a buffer needs to hold every tile's timestamps; saturates at
// UINT64_MAX. Never fails.
std::uint64_t result_buffer_size(const quarn_runtime::ProfileLayout& layout);

// Decodes `buffer` with `options`: the report records `options.clock_hz`.
// Options that `check_decode_options` refuses fail with its error, before the
// buffer is read. A buffer too short for the layout is the error "{} bytes
// are too few for the layout: tiles[{}] (physical tile {}) needs {} bytes"
// naming the first tile whose area does not fit (kind `Mismatch`:
// the buffer of another layout); other errors are those of
// `ProfileLayout::decode`. `buffer` is read during the call only; the report
// holds copies.
[[nodiscard]] quarn_runtime::Result<quarn_package::ProfileReport> decode_result_buffer(
    const quarn_runtime::ProfileLayout& layout, std::span<const std::uint8_t> buffer,
    const DecodeOptions& options);

// Timestamps as a device might write them, for demonstrations and tests:
// every step takes a time derived from its kind and metadata, and every
// synchronisation ends on all tiles together, after the last tile arrives.
// The same layout always gives the same bytes, a new buffer of
// `result_buffer_size(layout)` bytes. Never fails. A step knows only its own
// metadata: a `Phase` granularity compute step, which covers all of the
// tile's commands in its phase, is timed as its first command alone. The
// overload with the plan times what each step covers.
std::vector<std::uint8_t> simulate_result_buffer(const quarn_runtime::ProfileLayout& layout);

// Timestamps for `plan.layout` on one time base for every granularity: every
// kernel command of the tiles' programs takes the time it takes as a step of
// its own (as above), and a profile step that covers several of them (found by
// the plan's profile boundaries) takes their sum; steps covering only idle
// steps take their own time once per idle step, idle steps among commands take
// none; synchronisation and exchange steps take their own time. So one plan of
// a graph gives the same span, the same cycles per tile and phase, at `Phase`
// and at `Step` granularity; at `Step` granularity the bytes equal those of
// the overload above. `tiles` are the inputs the plan was made from, in order;
// the caller keeps both. Errors, all of kind `Mismatch`:
// - "the profile has {n} tiles and {m} laid out, but {k} tile inputs were
//   given";
// - "tiles[{i}].program.tile: tile {a}, but the profile's tiles[{i}] is tile
//   {b}";
// - "tiles[{i}].program.steps: {n} lowered steps, but the profile has {m}
//   boundaries of {s} steps and {k} are laid out" (the profile of another
//   program or layout);
// - "tiles[{i}]: lowered step {j} ends profile step {k} of {n}" and
//   "tiles[{i}]: the profile boundaries end {k} of {n} profile steps" when the
//   boundaries do not mark one end per step.
[[nodiscard]] quarn_runtime::Result<std::vector<std::uint8_t>> simulate_result_buffer(
    const HostPlan& plan, std::span<const TileInput> tiles);

// The same from the documents a plan is written as: `layout` (layout.json),
// every tile's `profiles` (profile.json) and the `tiles` they were made from
// (programs.json), in the same order; the same bytes as the plan's overload,
// with the same errors. Any documents are read safely: ones that do not
// belong together fail with those errors.
[[nodiscard]] quarn_runtime::Result<std::vector<std::uint8_t>> simulate_result_buffer(
    const quarn_runtime::ProfileLayout& layout, std::span<const TileProfileSteps> profiles,
    std::span<const TileInput> tiles);

}  // namespace quarn_host
