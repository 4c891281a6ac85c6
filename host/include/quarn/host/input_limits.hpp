// Limits on the work an untrusted graph and its tile programs may ask for,
// checked in one linear pass before any operation runs, so that a small
// document cannot make the host flow take gigabytes or minutes.
//
// The operations themselves are sound on any verified input; what these
// limits stop is amplification: a size the document states rather than
// spells out (phases × tiles), and text the operations repeat (a command's
// label and metadata copied into every profile step and memory region that
// refers to it). Each limit has a name, used in its message and by the tools
// that let a user raise it:
//
// - `phase_tiles`: the schedule's phase count × its `tile_count` (structures
//   indexed by phase and tile grow with it). Message: "schedule.phases: N
//   phases on T tiles are P phase-tiles, more than the limit phase_tiles L".
// - `string_bytes`: the bytes of any one string of the graph (kernel names,
//   roles, metadata names and values, binding names and types) or of a tile
//   input (the same in its compute steps, template region names). Message:
//   "<path>: a string of N bytes is longer than the limit string_bytes L".
// - `text_bytes`: an upper estimate of the text the operations repeat out of
//   the inputs. For a graph, the names of its memory regions: the name of
//   every binding once for each allocation of its tile that one of its slices
//   overlaps, and per allocation the name of its producer and, for a staging
//   allocation, the longest label of the next compute phase. For tile
//   programs against a graph, their profile steps: per compute or idle step
//   the longest command text of its phase (plus the step's own command), per
//   exchange step twice the longest command text of the next compute phase
//   and the tile's transfers in that phase. A command's text counts its
//   kernel, role and metadata, each string with 16 bytes more for its place
//   in the output, and 64 bytes for what every region or step holds besides.
//   Of the sum only what exceeds 512 bytes per allocation or step counts
//   (about what their own records take in a document), so the limit bounds
//   repetition, not the size of the input. Messages: "schedule.allocations:
//   the names of the memory regions would repeat more than L bytes of text,
//   the limit text_bytes" and "tiles: the profile steps would repeat ...".
//
// The defaults hold the sample graph on the whole chip with a wide margin,
// and bound any document of a megabyte to well under a gigabyte of memory.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "quarn/host/tile_input.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_host {

// The defaults, written here once for every front end.
struct InputLimits {
  // 1 GiB: the sample graph on the whole chip (8 layers, 173 MB) takes well
  // under half of it.
  std::uint64_t input_bytes = std::uint64_t{1} << 30;
  std::uint64_t phase_tiles = std::uint64_t{1} << 23;
  std::uint64_t string_bytes = std::uint64_t{1} << 16;
  std::uint64_t text_bytes = std::uint64_t{1} << 26;
  bool operator==(const InputLimits&) const = default;
};

// Every limit by the name its messages and the front ends use, in the order
// the front ends list them.
struct InputLimitName {
  std::string_view name;
  std::uint64_t InputLimits::*member;
};
inline constexpr std::array<InputLimitName, 4> INPUT_LIMIT_NAMES{{
    {"input_bytes", &InputLimits::input_bytes},
    {"phase_tiles", &InputLimits::phase_tiles},
    {"string_bytes", &InputLimits::string_bytes},
    {"text_bytes", &InputLimits::text_bytes},
}};

// Checks `graph` against `limits`: phase_tiles, the strings of the graph,
// the text of its memory regions. Returns the first limit exceeded as an
// error (messages above); reads the graph only and holds nothing of it.
[[nodiscard]] quarn_runtime::Result<void> check_graph_limits(const quarn_runtime::ExecutableGraph& graph,
                                                             const InputLimits& limits);

// Checks the tile inputs against `limits`: the strings of every tile input
// (paths "tiles[i]..."), and with a graph the text of their profile steps,
// counted once for each of the `copies` documents a caller writes the steps
// into (a profile and its layout both hold every step). The graph is not
// checked here (see `check_graph_limits`); any graph and any tile inputs are
// read safely, verified or not.
[[nodiscard]] quarn_runtime::Result<void> check_tile_input_limits(const quarn_runtime::ExecutableGraph* graph,
                                                                  std::span<const TileInput> tiles,
                                                                  const InputLimits& limits,
                                                                  std::uint64_t copies = 1);

}  // namespace quarn_host
