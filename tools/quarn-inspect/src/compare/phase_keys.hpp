// What a comparison matches phases by: each phase of a run as a (kind, label)
// key, in schedule order.
//
// A compute phase is labelled by its first command (its "label" metadata,
// else its operation); an exchange phase by the compute phase it feeds, the
// next one in the schedule (empty when no compute phase follows). Keys of the
// same kind and label are taken for the same phase in two runs, whatever
// their indices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/runtime/executable_graph.hpp"

namespace quarn_inspect {

// One phase of a run's schedule, as the comparison matches it.
struct PhaseKey {
  std::uint64_t phase = 0;
  std::string kind{};  // "compute" or "exchange"; may be empty when only the index is known
  std::string
      label{};  // compute: its first command's label; exchange: that of the phase it feeds; may be empty
};

// "phase 12 compute: layer 0 mlp up", "phase 11 exchange → layer 0 mlp up",
// "phase 3 exchange" without a label.
std::string phase_key_name(const PhaseKey& key);

// Gives every exchange key the label of the next compute key (what it
// feeds), or an empty label when none follows; compute keys are left as
// they are.
void label_exchanges(std::vector<PhaseKey>& keys);

// The phases of a schedule, in order, with their exchanges labelled.
std::vector<PhaseKey> schedule_phase_keys(const quarn_runtime::ExecutableGraph& graph);

}  // namespace quarn_inspect
