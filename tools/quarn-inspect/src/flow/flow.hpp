// The host flow of the runtime as the commands run it: checks of the input
// documents, placement inputs, template and run planning, profile steps and
// their layout, and a simulated host result buffer.
//
// Library errors become `LibraryError` (exit status 1) with the library's
// message, prefixed with "tile N: " when the operation was for one tile.
// Inconsistent inputs become `InputError` naming the file and JSON path.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cli.hpp"
#include "errors.hpp"
#include "json.hpp"

namespace quarn_inspect {

// Checks what the library relies on in tile programs: every step's phase is a
// phase of the schedule of the matching kind, phases never decrease along the
// steps, command inputs and input addresses pair up, tile numbers are below
// the schedule's tile count and each tile has one program. Without a graph
// only the checks that need no schedule are made.
void check_programs(const quarn_runtime::ExecutableGraph* graph, const ProgramsDocument& programs,
                    const std::string& file);

// The physical number of a logical tile on the carrow device; an InputError
// naming `where` when there is none.
std::uint32_t physical_tile(std::uint16_t logical, const std::string& where);

// The address ranges of a tile's allocations.
std::vector<quarn_runtime::AddressRange> tile_allocation_ranges(const quarn_runtime::ExecutableGraph& graph,
                                                                std::uint16_t tile);

// Templates, then compact runs from where the templates ended.
TileTemplates plan_tile_templates(const TileInput& tile, std::uint32_t cursor, bool runs_enabled);

// Every tile's profile steps at `granularity`, built on `context.threads`.
ProfileDocument profile_all(const quarn_compiler::Schedule& schedule, const ProgramsDocument& programs,
                            quarn_runtime::ProfileGranularity granularity, const CommandContext& context);

// Where each tile's timestamps go: tiles in order, areas one after the other
// from the start of the profile region.
quarn_runtime::ProfileLayout profile_layout(const ProfileDocument& profile, std::uint64_t output_offset,
                                            bool boundary_samples);

// Bytes a host result buffer needs to hold every tile's timestamps.
std::uint64_t result_buffer_size(const quarn_runtime::ProfileLayout& layout);

// Decodes `buffer` (read from `file`); a buffer too short for the layout is an
// InputError that says how many bytes the layout needs.
quarn_package::ProfileReport decode_result_buffer(const quarn_runtime::ProfileLayout& layout,
                                                  std::span<const std::uint8_t> buffer,
                                                  std::uint64_t clock_hz, const std::string& file);

// A deterministic stand-in for the timestamps a device would write: every
// step takes a time derived from its kind and metadata, and every
// synchronisation ends on all tiles together, after the last tile arrives.
std::vector<std::uint8_t> simulate_result_buffer(const quarn_runtime::ProfileLayout& layout);

}  // namespace quarn_inspect
