/*
 * Builds the keys by which phases of two runs are matched, and their readable names. A schedule is
 * turned into keys in one forward pass, and a backward pass then labels the exchanges, which
 * depend on phases after them.
 */
#include "compare/phase_keys.hpp"

#include <utility>
#include <variant>

namespace quarn_inspect {

std::string phase_key_name(const PhaseKey& key) {
  std::string name = "phase " + std::to_string(key.phase);
  if (!key.kind.empty()) name += " " + key.kind;
  if (!key.label.empty()) name += (key.kind == "exchange" ? " → " : ": ") + key.label;
  return name;
}

// Walks from the back carrying the label of the nearest later compute phase. For exchange,
// exchange, compute A, exchange the labels become A, A, A and empty.
void label_exchanges(std::vector<PhaseKey>& keys) {
  std::string next;
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    if (key->kind == "compute")
      next = key->label;
    else if (key->kind == "exchange")
      key->label = next;
  }
}

std::vector<PhaseKey> schedule_phase_keys(const quarn_runtime::ExecutableGraph& graph) {
  std::vector<PhaseKey> keys;
  keys.reserve(graph.schedule.phases.size());
  for (std::uint64_t index = 0; index < graph.schedule.phases.size(); ++index) {
    PhaseKey key{.phase = index, .kind = "exchange", .label = {}};
    // Whatever is not a compute phase keeps the kind "exchange" set above.
    if (const auto* compute =
            std::get_if<quarn_compiler::Phase::Compute>(&graph.schedule.phases[index].value)) {
      key.kind = "compute";
      // A compute phase without commands keeps an empty label, and passes it on to the exchanges
      // before it.
      if (!compute->commands.empty()) {
        const auto& command = compute->commands.front();
        const auto label = command.metadata.find("label");
        key.label = label != command.metadata.end() ? label->second : command.specialization.operation;
      }
    }
    keys.push_back(std::move(key));
  }
  // Needs the complete list, so it cannot be done while the keys are being gathered.
  label_exchanges(keys);
  return keys;
}

}  // namespace quarn_inspect
