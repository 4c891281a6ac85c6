// Step builders shared by the static template and compact run tests: tile 7's
// exchange and compute steps in the shape the scenarios use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quarn/compiler/lowered_program.hpp"

namespace static_codegen_test {

// The two rows differ in the lowest bit alone, so active and idle steps have rows of the same
// length with different words.
inline constexpr std::uint32_t kActiveRow = 0x40C00001;  // sans(1)
inline constexpr std::uint32_t kIdleRow = 0x40C00000;    // sans(0)

inline quarn_compiler::LoweredTileStep exchange_step(std::uint64_t phase, bool active,
                                                     std::uint64_t epoch = 0) {
  // The arguments (1, word) call the vector constructor for a count and a value, so the row holds
  // one word. It is const and shared, so copies of the step point to the same row.
  return quarn_compiler::LoweredTileStep::Exchange{
      .phase = phase,
      .epoch = epoch,
      .row = std::make_shared<const std::vector<std::uint32_t>>(1, active ? kActiveRow : kIdleRow),
  };
}

// Output tensor 3 at 0x80000, inputs 1 and 2 at [0x50000, input_address].
inline quarn_compiler::LoweredComputeCommand compute_command(std::uint64_t phase, std::uint32_t input_address,
                                                             std::string operation = "gemm_f16_accumulate",
                                                             std::vector<std::uint32_t> arguments = {}) {
  // The op id takes the number of the phase, so commands of different phases belong to different
  // ops. Beyond that, just the second input's address, the operation and the arguments can vary
  // between two commands.
  return quarn_compiler::LoweredComputeCommand{
      .op = quarn_compiler::OpId{phase},
      .phase = phase,
      .output = quarn_compiler::TensorId{3},
      .inputs = {quarn_compiler::TensorId{1}, quarn_compiler::TensorId{2}},
      .output_address = 0x80000,
      .input_addresses = {0x50000, input_address},
      .arguments = std::move(arguments),
      .specialization = {.operation = std::move(operation),
                         .shape = {12, 64, 64},
                         .worker_count = 6,
                         .role = "inner-block",
                         .alignment = 32},
      .metadata = {},
  };
}

// The defaults repeat those of compute_command because all four values are passed on from here, so
// both sets must be changed together.
inline quarn_compiler::LoweredTileStep compute_step(std::uint64_t phase, std::uint32_t input_address,
                                                    std::string operation = "gemm_f16_accumulate",
                                                    std::vector<std::uint32_t> arguments = {}) {
  return quarn_compiler::LoweredTileStep::Compute{
      compute_command(phase, input_address, std::move(operation), std::move(arguments))};
}

}  // namespace static_codegen_test
