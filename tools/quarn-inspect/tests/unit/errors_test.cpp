// The exit status of each kind of library error, and library results unwrapped
// into errors of their kind.
#include "errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quarn/runtime/error.hpp"
#include "quarn/support/error_kinds.hpp"

namespace quarn_inspect {
namespace {

using quarn_runtime::ErrorKind;

struct KindRow {
  ErrorKind kind;
  int exit_status;
  std::string_view python_class;
};

// Bad input (invalid, or documents that do not belong together) exits 2 like
// the tool's own input errors; sound input that does not fit exits 1.
constexpr KindRow EXPECTED[] = {
    {ErrorKind::InvalidInput, 2, "InvalidInputError"},
    {ErrorKind::Mismatch, 2, "MismatchError"},
    {ErrorKind::DoesNotFit, 1, "DoesNotFitError"},
};

TEST(ErrorKinds, EveryKindHasItsStatusAndClass) {
  ASSERT_EQ(quarn_support::ERROR_KINDS.size(), std::size(EXPECTED));
  for (const KindRow& expected : EXPECTED) {
    const auto& row = quarn_support::error_kind_row(expected.kind);
    EXPECT_EQ(row.kind, expected.kind);
    EXPECT_EQ(row.exit_status, expected.exit_status) << row.python_class;
    EXPECT_EQ(exit_status(expected.kind), expected.exit_status) << row.python_class;
    EXPECT_EQ(row.python_class, expected.python_class);
    EXPECT_FALSE(row.python_doc.empty());
  }
  EXPECT_EQ(EXIT_INPUT_ERROR, 2);
}

TEST(Unwrap, AnErrorBecomesALibraryErrorOfItsKind) {
  EXPECT_EQ(unwrap(quarn_runtime::Result<int>(7)), 7);
  for (const KindRow& expected : EXPECTED) {
    try {
      unwrap(quarn_runtime::Result<void>(quarn_runtime::fail(expected.kind, "what went wrong")),
             "file.json: ");
      ADD_FAILURE() << expected.python_class;
    } catch (const LibraryError& error) {
      EXPECT_STREQ(error.what(), "file.json: what went wrong");
      EXPECT_EQ(error.kind(), expected.kind);
      EXPECT_EQ(error.exit_status(), expected.exit_status);
    }
  }
}

}  // namespace
}  // namespace quarn_inspect
