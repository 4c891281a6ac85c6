// The compiler's records: identifiers compare and hash by index, closed sets
// default to their first alternative, records copy deeply and compare by
// content.
#include <gtest/gtest.h>

#include <map>
#include <quarn/compiler/exchange_lowering.hpp>
#include <quarn/compiler/ids.hpp>
#include <quarn/compiler/lowered_program.hpp>
#include <quarn/compiler/schedule.hpp>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace {

using namespace quarn_compiler;

// Each call allocates its own array, so two rows built from equal words have different pointers.
ExchangeRow row(std::vector<std::uint32_t> words) {
  return std::make_shared<const std::vector<std::uint32_t>>(std::move(words));
}

// The standard library has no hash for pairs, so the map needs this one. Multiplication binds
// tighter than ^: the tile hash is scaled by 31 first, then mixed with the tensor hash.
struct TileTensorHash {
  std::size_t operator()(const std::pair<std::uint16_t, TensorId>& key) const {
    return std::hash<std::uint16_t>{}(key.first) * 31u ^ std::hash<TensorId>{}(key.second);
  }
};

TEST(Records, TensorIdsCompareAndHashByIndex) {
  std::unordered_map<std::pair<std::uint16_t, TensorId>, int, TileTensorHash> map;
  map[{3, TensorId{5}}] = 7;
  const TensorId other{5};
  ASSERT_TRUE(map.contains({3, other}));
  EXPECT_EQ(map.at({3, other}), 7);
  // Same tile, different tensor: the tensor index must take part in key equality, whatever the
  // hashes give.
  EXPECT_FALSE(map.contains({3, TensorId{6}}));
  EXPECT_EQ(std::hash<TensorId>{}(TensorId{5}), std::hash<TensorId>{}(other));
  EXPECT_LT(TensorId{4}, TensorId{5});
  std::ostringstream text;
  text << TensorId{12} << ' ' << OpId{3};
  EXPECT_EQ(text.str(), "12 3");
}

TEST(Records, ClosedSetsDefaultToTheirFirstAlternative) {
  // A default-constructed variant holds its first alternative, so reordering the alternatives in
  // the headers would break these checks.
  EXPECT_TRUE(std::holds_alternative<Phase::Exchange>(Phase{}.value));
  EXPECT_TRUE(std::holds_alternative<AllocationKind::Home>(AllocationKind{}.value));
  EXPECT_TRUE(std::holds_alternative<LoweredTileStep::Exchange>(LoweredTileStep{}.value));
  EXPECT_EQ(to_string(Sharding::Heads), "Heads");
  EXPECT_EQ(to_string(ExchangeAddressing::Absolute), "Absolute");
  EXPECT_EQ(static_cast<int>(ExchangeAddressing::Relative), 0);
}

TEST(Records, DesignatedInitialisersAndDeepCopies) {
  const Allocation allocation{.tensor = TensorId{1},
                              .tile = 0,
                              .address = 0x60000,
                              .size = 4,
                              .live_from = 0,
                              .live_until = 1,
                              .kind = AllocationKind::ExchangeStaging{.phase = 3}};
  Allocation copy = allocation;
  EXPECT_EQ(copy, allocation);
  // Only the kind changes here, so the inequality below shows that it counts in the comparison,
  // and that assigning to the copy is possible although the source is const.
  copy.kind = AllocationKind::Home{};
  EXPECT_NE(copy, allocation);

  LoweredTileStep step = LoweredTileStep::IdleCompute{.op = OpId{2}, .phase = 2};
  ASSERT_NE(std::get_if<LoweredTileStep::IdleCompute>(&step.value), nullptr);

  KernelCommand command{.tile = 1, .output = TensorId{2}, .metadata = {{"label", "q"}}};
  Phase phase = Phase::Compute{.op = OpId{1}, .commands = {command}};
  Phase phase_copy = phase;
  // Edits a map nested in a vector inside the copy's variant. The original must still read "q",
  // which would fail if any of these levels were shared between the copies.
  std::get<Phase::Compute>(phase_copy.value).commands[0].metadata["label"] = "k";
  EXPECT_EQ(std::get<Phase::Compute>(phase.value).commands[0].metadata.at("label"), "q");
}

TEST(Records, ExchangeStepsCompareRowsByContent) {
  // The rows of a and b are separate allocations with equal words, so comparing the shared
  // pointers instead of their contents would make the first check fail.
  const LoweredTileStep::Exchange a{.phase = 1, .epoch = 0, .row = row({1, 2})};
  const LoweredTileStep::Exchange b{.phase = 1, .epoch = 0, .row = row({1, 2})};
  const LoweredTileStep::Exchange c{.phase = 1, .epoch = 0, .row = row({1, 3})};
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Phase and epoch are zero on both sides, leaving the null row against the empty one to decide
  // the result.
  EXPECT_EQ((LoweredTileStep::Exchange{.row = nullptr}), (LoweredTileStep::Exchange{.row = row({})}));
}

}  // namespace
