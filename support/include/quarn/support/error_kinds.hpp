// What the front ends make of each kind of library error
// (`quarn_runtime::ErrorKind`): the exit status of quarn-inspect and the class
// of the Python exception, in one table that both read (the tool in
// tools/quarn-inspect/src/errors.hpp, the Python package in
// python/src/errors.cpp), so that an error means the same in both whatever
// operation reported it.
//
// Exit statuses: 2 for input the user has to change (invalid input, documents
// that do not belong together), the status of the tool's own bad input too; 1
// for sound input whose result does not fit. Python classes: subclasses of
// `quarn.Error` (a ValueError), one per kind. Every kind has exactly one row,
// at the index of its value.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "quarn/runtime/error.hpp"

namespace quarn_support {

struct ErrorKindRow {
  quarn_runtime::ErrorKind kind;
  int exit_status;                // quarn-inspect's exit status
  std::string_view python_class;  // the name of the class in the module `quarn`
  std::string_view python_doc;    // its docstring
};

inline constexpr std::array<ErrorKindRow, 3> ERROR_KINDS{{
    {quarn_runtime::ErrorKind::InvalidInput, 2, "InvalidInputError",
     "An input breaks a rule of its own: a document that does not parse or verify, a value out of range, "
     "an argument the operation does not take."},
    {quarn_runtime::ErrorKind::Mismatch, 2, "MismatchError",
     "Inputs that are each sound but do not belong together: the programs of another graph, a profile of "
     "other programs, a result buffer too short for its layout."},
    {quarn_runtime::ErrorKind::DoesNotFit, 1, "DoesNotFitError",
     "Sound inputs whose result does not fit: code or data that no free tile-memory interval holds, "
     "templates or run tables beyond the address space."},
}};

static_assert([] {
  for (std::size_t i = 0; i < ERROR_KINDS.size(); ++i) {
    if (static_cast<std::size_t>(ERROR_KINDS[i].kind) != i) return false;
  }
  return true;
}());

// The row of `kind` (a value outside the enumeration throws std::out_of_range).
constexpr const ErrorKindRow& error_kind_row(quarn_runtime::ErrorKind kind) {
  return ERROR_KINDS.at(static_cast<std::size_t>(kind));
}

}  // namespace quarn_support
