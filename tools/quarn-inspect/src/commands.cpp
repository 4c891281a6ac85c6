/*
 * Supplies no commands, so `run` rejects any command name as unknown.
 */
#include "cli.hpp"

namespace quarn_inspect {

std::vector<CommandDefinition> tool_commands() { return {}; }

}  // namespace quarn_inspect
