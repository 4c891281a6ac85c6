// The commands of quarn-inspect, one file each. Every `define_*` adds its
// subcommand and options to the parser and returns the action to run when
// the subcommand is chosen (cli.hpp); `tool_commands` lists them in the order
// --help shows them.
#pragma once

#include "cli.hpp"

namespace quarn_inspect {

CommandAction define_sample(CLI::App& parent);     // sample.cpp
CommandAction define_memory(CLI::App& parent);     // memory.cpp
CommandAction define_place(CLI::App& parent);      // place.cpp
CommandAction define_templates(CLI::App& parent);  // templates.cpp
CommandAction define_profile(CLI::App& parent);    // profile.cpp
CommandAction define_decode(CLI::App& parent);     // decode.cpp
CommandAction define_demo(CLI::App& parent);       // demo.cpp
CommandAction define_compare(CLI::App& parent);    // compare.cpp

}  // namespace quarn_inspect
