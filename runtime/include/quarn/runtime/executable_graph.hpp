// What the runtime is handed for one compiled graph: the schedule, the words
// to preload into tile memory, and the host-visible bindings.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/compiler/schedule.hpp"
#include "quarn/package/binding.hpp"

namespace quarn_runtime {

struct InitialBuffer {
  std::uint16_t tile = 0;
  std::uint32_t address = 0;
  std::vector<std::uint32_t> words{};
  bool operator==(const InitialBuffer&) const = default;
};

struct ExecutableGraph {
  quarn_compiler::Schedule schedule{};
  std::vector<InitialBuffer> initial_buffers{};
  std::vector<quarn_package::Binding> outputs{};
  std::vector<quarn_package::Binding> host_inputs{};
  std::vector<quarn_package::Binding> host_outputs{};
  bool operator==(const ExecutableGraph&) const = default;
};

}  // namespace quarn_runtime
