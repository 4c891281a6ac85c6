// Compact exchange/compute runs: a stretch of a tile program that alternates
// an exchange step with the same fixed kernel call (exchange, compute,
// exchange, compute, ...) runs as one loop. Iteration k reads the plan address
// and the activity of its exchange from word k of a per-run table in tile
// memory, then makes the one kernel call.
//
// Table word k of a run describes the `Exchange` step `start_step + 2k`: bits
// 31..2 are its exchange plan address (a multiple of 4), bit 1 is 0, bit 0 is 1
// when the exchange is active. Plan addresses are paired with the program's
// `Exchange` steps in step order, as for static templates.
//
// Runs are found greedily from the lowest step index and never overlap; each
// has at least 2 iterations, starts with an `Exchange` step whose call has no
// arguments and exactly 2 input addresses, and ends with a `Compute` step.
// Tables are placed at the cursor one after the other; the cursor is aligned
// up to a multiple of 4 only when a run is placed, so without runs (or with
// compaction switched off) it is returned unchanged, even when unaligned. A
// cursor above 0xFFFFFFFC that a run must align fails with "compact
// exchange/compute run table address overflow".
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/compiler/lowered_program.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_runtime::static_codegen {

struct ExchangeComputeRun {
  std::uint64_t start_step = 0;  // an `Exchange` step
  std::uint64_t iterations = 0;  // covers start_step .. start_step + 2 * iterations
  std::uint32_t table_address = 0;
  std::vector<std::uint32_t> table_entries;  // one word per iteration
  bool operator==(const ExchangeComputeRun&) const = default;
};

struct ExchangeComputeRuns {
  std::vector<ExchangeComputeRun> runs;  // increasing `start_step`
  std::uint32_t cursor = 0;
  bool operator==(const ExchangeComputeRuns&) const = default;
};

// True when one kernel call with fixed operands serves both commands: equal
// operation names, output addresses, input address lists and argument lists.
// Nothing else (op, phase, tensors, metadata, other specialisation fields) is
// compared.
bool same_compute_abi(const quarn_compiler::LoweredComputeCommand& left,
                      const quarn_compiler::LoweredComputeCommand& right);

// Finds the runs of `program` and places their tables from `cursor`. With
// `enabled` false, returns no runs and `cursor` unchanged without examining
// anything else.
//
// Errors ("unused ..." before the scan; the others per run, in this order),
// the overflows of kind `DoesNotFit`, the others `InvalidInput`:
// - "unused exchange plan while finding compact compute runs": more plan
//   addresses than `Exchange` steps;
// - "compact exchange/compute run table address overflow": the cursor cannot
//   be aligned to place the run's table;
// - "compact compute run exchange has no plan address": an exchange inside the
//   run has no plan address;
// - "exchange plan address is not word aligned": an exchange inside the run
//   has a plan address that is not a multiple of 4;
// - "compact exchange/compute run table size overflow": 4 x entries does not
//   fit in 32 bits;
// - "compact exchange/compute run table address overflow": the table would
//   end beyond the 32-bit address range.
// Plan addresses of exchanges outside runs are neither required nor checked.
[[nodiscard]] Result<ExchangeComputeRuns> plan_exchange_compute_runs(
    const quarn_compiler::LoweredTileProgram& program, const std::vector<std::uint32_t>& plan_addresses,
    std::uint32_t cursor, bool enabled);

}  // namespace quarn_runtime::static_codegen
