/*
 * Finds stretches of a tile program in which an exchange step and a compute step alternate and the
 * compute steps share one call shape, and lays out one address table for each stretch. Plan
 * addresses are first paired with the exchange steps by order, then a single forward scan collects
 * the runs. Each table is placed at the cursor, aligned to 4, and the cursor moves behind it, so
 * the returned cursor is the first address free after the last table.
 */
#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"

#include <limits>
#include <optional>
#include <variant>

#include "quarn/runtime/address.hpp"
#include "quarn/runtime/lowered_rules.hpp"

namespace quarn_runtime::static_codegen {

namespace {

using quarn_compiler::LoweredComputeCommand;
using quarn_compiler::LoweredTileStep;

constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

const LoweredComputeCommand* compute_command(const LoweredTileStep& step) {
  const auto* compute = std::get_if<LoweredTileStep::Compute>(&step.value);
  return compute != nullptr ? &compute->command : nullptr;
}

bool is_exchange(const LoweredTileStep& step) {
  return std::holds_alternative<LoweredTileStep::Exchange>(step.value);
}

}  // namespace

// Of the specialization only the operation is compared; a difference elsewhere in it does not end
// a run.
bool same_compute_abi(const LoweredComputeCommand& left, const LoweredComputeCommand& right) {
  return left.specialization.operation == right.specialization.operation &&
         left.output_address == right.output_address && left.input_addresses == right.input_addresses &&
         left.arguments == right.arguments;
}

Result<ExchangeComputeRuns> plan_exchange_compute_runs(const quarn_compiler::LoweredTileProgram& program,
                                                       const std::vector<std::uint32_t>& plan_addresses,
                                                       std::uint32_t cursor, bool enabled) {
  ExchangeComputeRuns result;
  result.cursor = cursor;
  if (!enabled) return result;

  const auto& steps = program.steps;
  const std::size_t count = steps.size();
  // One slot per step. It stays empty for a step that is no exchange and for an exchange beyond
  // the end of `plan_addresses`; the latter is an error only if that exchange ends up in a run.
  std::vector<std::optional<std::uint32_t>> addresses(count);
  std::size_t exchange_count = 0;
  for (std::size_t s = 0; s < count; ++s) {
    if (!is_exchange(steps[s])) continue;
    if (exchange_count < plan_addresses.size()) addresses[s] = plan_addresses[exchange_count];
    ++exchange_count;
  }
  if (plan_addresses.size() > exchange_count) {
    return fail("unused exchange plan while finding compact compute runs");
  }

  std::size_t s = 0;
  // The shortest run is two pairs, so four steps must remain. Adding to `s` instead of subtracting
  // from `count` keeps programs of fewer than four steps from wrapping around.
  while (s + 3 < count) {
    const LoweredComputeCommand* first = is_exchange(steps[s]) ? compute_command(steps[s + 1]) : nullptr;
    // Only the first command is tested for two inputs and no arguments; `same_compute_abi`
    // compares both lists, so the rest of the run inherits these properties.
    if (first == nullptr || !first->arguments.empty() || first->input_addresses.size() != 2) {
      ++s;
      continue;
    }
    // `e` is the step after the last accepted pair: with `s` at 4 and three matching pairs it goes
    // 6, 8, 10, which gives 3 iterations.
    std::size_t e = s + 2;
    while (e + 1 < count && is_exchange(steps[e])) {
      const LoweredComputeCommand* command = compute_command(steps[e + 1]);
      if (command == nullptr || !same_compute_abi(*first, *command)) break;
      e += 2;
    }
    const std::size_t iterations = (e - s) / 2;
    if (iterations < 2) {
      ++s;
      continue;
    }

    const auto table_address = checked_align_up(result.cursor, 4);
    if (!table_address)
      return fail(ErrorKind::DoesNotFit, "compact exchange/compute run table address overflow");
    ExchangeComputeRun run{
        .start_step = s, .iterations = iterations, .table_address = *table_address, .table_entries = {}};
    run.table_entries.reserve(iterations);
    for (std::size_t x = s; x < e; x += 2) {
      const auto& address = addresses[x];
      if (!address) return fail("compact compute run exchange has no plan address");
      // Alignment leaves bit 0 free for the active flag: an active exchange with plan address
      // 0x1000 is stored as 0x1001, an inactive one as 0x1000.
      if (*address % 4 != 0) return fail("exchange plan address is not word aligned");
      const bool active = exchange_row_active(std::get<LoweredTileStep::Exchange>(steps[x].value).row);
      run.table_entries.push_back(*address | (active ? 1u : 0u));
    }
    const std::uint64_t size = 4 * std::uint64_t{run.table_entries.size()};
    if (size > U32_MAX)
      return fail(ErrorKind::DoesNotFit, "compact exchange/compute run table size overflow");
    // Summed in 64 bits, so an end beyond 32 bits is noticed before the narrowing cast below.
    const std::uint64_t end = std::uint64_t{*table_address} + size;
    if (end > U32_MAX)
      return fail(ErrorKind::DoesNotFit, "compact exchange/compute run table address overflow");
    result.cursor = static_cast<std::uint32_t>(end);
    result.runs.push_back(std::move(run));
    // Scanning resumes behind the run, so runs never share a step.
    s = e;
  }
  return result;
}

}  // namespace quarn_runtime::static_codegen
