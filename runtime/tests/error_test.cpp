// Errors: their kind, how `fail` makes them, and the kind each family of
// operations reports for what it cannot do.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <quarn/quarn.hpp>
#include <string>
#include <vector>

namespace {

using quarn_runtime::Error;
using quarn_runtime::ErrorKind;
using quarn_runtime::fail;
using quarn_runtime::Result;

// An error made from a message alone counts as invalid input, so code that reports a mismatch or a
// lack of room has to name the kind itself.
TEST(Error, InvalidInputUnlessAKindIsGiven) {
  EXPECT_EQ(Error("bad").kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(Error(ErrorKind::DoesNotFit, "full").kind(), ErrorKind::DoesNotFit);
  EXPECT_EQ(Error(ErrorKind::DoesNotFit, "full").message(), "full");

  // What fail returns converts to a Result of the type the caller needs, here int and further down
  // void, so the value type is not spelled out at the call.
  const Result<int> plain = fail("bad");
  EXPECT_EQ(plain.error(), Error(ErrorKind::InvalidInput, "bad"));
  const Result<int> kinded = fail(ErrorKind::Mismatch, "other graph");
  EXPECT_EQ(kinded.error(), Error(ErrorKind::Mismatch, "other graph"));
}

// Equality looks at both parts: the same text with another kind is a different error, and so is
// the same kind with another text.
TEST(Error, EqualWhenKindAndMessageAre) {
  EXPECT_EQ(Error(ErrorKind::Mismatch, "m"), Error(ErrorKind::Mismatch, "m"));
  EXPECT_NE(Error(ErrorKind::Mismatch, "m"), Error(ErrorKind::DoesNotFit, "m"));
  EXPECT_NE(Error(ErrorKind::Mismatch, "m"), Error(ErrorKind::Mismatch, "n"));
}

// Context is joined to the message as it stands, so the caller supplies the separator: "tile 3: "
// and "no room" give "tile 3: no room". The kind must survive, or callers that branch on it would
// take the wrong path once context is added.
TEST(Error, ContextInFrontKeepsTheKind) {
  for (const ErrorKind kind : {ErrorKind::InvalidInput, ErrorKind::Mismatch, ErrorKind::DoesNotFit}) {
    const Result<void> within = fail("tile 3: ", Error(kind, "no room"));
    EXPECT_EQ(within.error(), Error(kind, "tile 3: no room"));
  }
}

// One row of the table. The call is stored and not run, so it executes inside the test body and
// not while the tests are being registered.
struct KindCase {
  const char* name;
  // The failing call; its error.
  std::function<Error()> call;
  ErrorKind kind;
  std::string message_start;
};

// GoogleTest finds this function through the argument's type and prints the case name with it,
// instead of dumping the bytes of the struct.
void PrintTo(const KindCase& test, std::ostream* out) { *out << test.name; }

// Brings results of different value types down to a plain Error, so that one table can hold them.
// A call that succeeds yields the text "(succeeded)", which matches none of the expected
// beginnings, so the test fails even where InvalidInput is the expected kind.
template <class T>
Error error_of(const Result<T>& result) {
  return result ? Error("(succeeded)") : result.error();
}

class FailureKind : public testing::TestWithParam<KindCase> {};

// Only the beginning of the message is compared, so a row need not repeat the details that follow
// it.
TEST_P(FailureKind, IsTheKindOfTheProblem) {
  const Error error = GetParam().call();
  EXPECT_TRUE(error.message().starts_with(GetParam().message_start)) << error.message();
  EXPECT_EQ(error.kind(), GetParam().kind) << error.message();
}

using quarn_runtime::AddressRange;
using quarn_runtime::RUNTIME_BASE;

// The function passed last turns the case name into part of the test name, so names must be unique
// and made of characters GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(
    Operations, FailureKind,
    testing::Values(
        KindCase{"CodeFitsNowhere",
                 [] {
                   return error_of(quarn_runtime::executable_region_base_for_tile(
                       {}, std::uint16_t{0}, RUNTIME_BASE, 0xF0000000u, {}));
                 },
                 ErrorKind::DoesNotFit, "no tile 0 tile-memory interval can hold"},
        KindCase{"DataRegionFitsNowhere",
                 [] {
                   return error_of(
                       quarn_runtime::data_region_base_for_tile({}, 0, RUNTIME_BASE, 0xF0000000u, 4, {}));
                 },
                 ErrorKind::DoesNotFit, "no tile-memory interval can hold"},
        KindCase{
            "DataRegionOfNoBytes",
            [] { return error_of(quarn_runtime::data_region_base_for_tile({}, 0, RUNTIME_BASE, 0, 4, {})); },
            ErrorKind::InvalidInput, "data region size must be nonzero"},
        KindCase{"ObjectFitsNowhere",
                 [] {
                   // A single object of 0xF0000000 bytes, far more than a gap in tile memory
                   // offers, makes packing fail for lack of room and not for bad input.
                   const std::vector<AddressRange> objects{{0, 0xF0000000u}};
                   return error_of(
                       quarn_runtime::pack_data_objects_for_tile({}, 0, RUNTIME_BASE, objects, false, {}));
                 },
                 ErrorKind::DoesNotFit, "no tile-memory gap can hold"},
        KindCase{
            "TemplateRecordsBeyond32Bits",
            [] { return error_of(quarn_runtime::static_codegen::layout_template_records({}, 0xFFFFFFFDu)); },
            ErrorKind::DoesNotFit, "static template record address overflow"},
        KindCase{"HostPhaseCountBeyond32Bits",
                 [] { return error_of(quarn_runtime::host_transfer_phase_count(0x80000000u)); },
                 ErrorKind::DoesNotFit, "host phase count overflow"},
        KindCase{"BufferShorterThanItsLayout",
                 [] {
                   // Output offset 8 lies beyond a buffer of 4 bytes. The kind is Mismatch because
                   // layout and buffer do not belong together, though neither is malformed alone.
                   const quarn_runtime::ProfileLayout layout{.output_offset = 8, .tiles = {}};
                   const std::vector<std::uint8_t> buffer(4);
                   return error_of(layout.decode(buffer, 1));
                 },
                 ErrorKind::Mismatch, "profile output offset exceeds host result"},
        KindCase{"BlockSizeZero",
                 [] {
                   // The spans hold real elements, four values and four codes, so the block size
                   // of 0 is the problem that gets reported.
                   const std::vector<float> values(4);
                   std::vector<std::uint8_t> codes(4);
                   std::vector<std::int8_t> scales(1);
                   return error_of(quarn_runtime::blocked_data::f143_encode_blocks(values, 0, codes, scales));
                 },
                 ErrorKind::InvalidInput, "f143 block size must be at least 1"},
        KindCase{"ProgramOfAnotherGraph",
                 [] {
                   // With two tiles the valid numbers are 0 and 1, so tile 5 cannot come from this
                   // schedule. That is a Mismatch, while a schedule with no tiles, in the next
                   // case, is invalid input by itself.
                   quarn_compiler::Schedule schedule;
                   schedule.tile_count = 2;
                   return error_of(quarn_runtime::verify_lowered_program(schedule, {.tile = 5}));
                 },
                 ErrorKind::Mismatch, "program.tile: tile 5 is not below the schedule's tile_count 2"},
        KindCase{"ScheduleOfNoTiles", [] { return error_of(quarn_runtime::verify_schedule({})); },
                 ErrorKind::InvalidInput, "schedule.tile_count: tile_count 0"}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

}  // namespace
