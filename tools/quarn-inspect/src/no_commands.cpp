// The tool without its commands, for a build that lacks the library
// operations they run (see tools/CMakeLists.txt).
#include "cli.hpp"

namespace quarn_inspect {

std::vector<CommandDefinition> tool_commands() { return {}; }

}  // namespace quarn_inspect
