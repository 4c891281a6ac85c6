/*
 * Builds the table whose `define` functions `run` calls in order to register each subcommand.
 */
#include "commands/commands.hpp"

namespace quarn_inspect {

std::vector<CommandDefinition> tool_commands() {
  return {{define_sample},  {define_memory}, {define_place}, {define_templates},
          {define_profile}, {define_decode}, {define_demo},  {define_compare}};
}

}  // namespace quarn_inspect
