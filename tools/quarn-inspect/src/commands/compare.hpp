// The `compare` command: `quarn-inspect compare BEFORE AFTER [--out FOLDER]`
// prints what changed between two output folders (views/compare_page.hpp) and writes
// compare.html. Folders that cannot be compared are an InputError (exit
// status 2) with the one-line reason.
#pragma once

#include "cli.hpp"

namespace quarn_inspect {

CommandAction define_compare(CLI::App& parent);

}  // namespace quarn_inspect
