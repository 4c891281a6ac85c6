/*
 * Checks the tile numbering, the `sans` words and the texts of the exchange errors against literal
 * expected values. The numbering is tested first as a bare function and then through a Topology,
 * whose lookup gives either a physical tile or an ExchangeError. That error type leads to the last
 * test, which pins both of its renderings. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <quarn/quarn.hpp>
#include <set>
#include <sstream>

namespace {

using namespace quarn_exchange;

TEST(Topology, CarrowLogicalToPhysical) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {0, 0},   {1, 2},  {2, 64}, {3, 66}, {44, 1408}, {45, 1410},   {46, 1409}, {47, 1411},
      {88, 65}, {90, 1}, {91, 3}, {92, 4}, {93, 6},    {1426, 1469}, {1470, 61}, {1471, 63},
  };
  for (const auto& [logical, physical] : cases) {
    EXPECT_EQ(carrow_logical_to_physical(logical), physical) << logical;
  }
}

TEST(Topology, CarrowIsAPermutation) {
  const Topology topology = Topology::carrow();
  ASSERT_EQ(topology.tile_count(), 1472u);
  // 1472 entries, 1472 distinct values and a largest value of 1471 together leave no gap: each
  // physical tile from 0 to 1471 appears exactly once.
  const std::set<std::uint16_t> distinct(topology.logical_to_physical.begin(),
                                         topology.logical_to_physical.end());
  EXPECT_EQ(distinct.size(), 1472u);
  EXPECT_EQ(*distinct.rbegin(), 1471);

  // Physical tiles 0..7 belong to these logical tiles.
  const std::uint16_t owners[] = {0, 90, 1, 91, 92, 182, 93, 183};
  for (std::uint16_t physical = 0; physical < 8; ++physical) {
    EXPECT_EQ(topology.physical(owners[physical]).value(), physical);
  }
  EXPECT_EQ(topology.physical(0).value(), 0);
  EXPECT_EQ(topology.physical(1471).value(), 63);
  const auto outside = topology.physical(1472);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), ExchangeError{ExchangeError::Tile{1472}});
  EXPECT_EQ(outside.error().message(), "logical tile 1472 is out of range");

  // The bound follows the table's own length: with two entries, index 1 gives 4 and index 2
  // already fails.
  const Topology small{.logical_to_physical = {5, 4}};
  EXPECT_EQ(small.tile_count(), 2u);
  EXPECT_EQ(small.physical(1).value(), 4);
  EXPECT_FALSE(small.physical(2).has_value());
}

TEST(Topology, Sans) {
  EXPECT_EQ(sans(0), 0x40C00000u);
  EXPECT_EQ(sans(1), 0x40C00001u);
  EXPECT_EQ(sans(255), 0x40C000FFu);
}

// message() gives the sentence and operator<< the debug form. They differ in number base for
// addresses: 0xABCDE reads 0xabcde in the first and 703710 in the second.
TEST(ExchangeErrors, MessagesAndDebugRendering) {
  struct Case {
    ExchangeError error;
    const char* message;
    const char* debug;
  };
  const Case cases[] = {
      {ExchangeError::Tile{1472}, "logical tile 1472 is out of range", "Tile(1472)"},
      {ExchangeError::DuplicateTile{}, "exchange endpoints must be distinct", "DuplicateTile"},
      {ExchangeError::Count{0}, "exchange count 0 is outside 1..=4148", "Count(0)"},
      {ExchangeError::ReceiverSet{}, "invalid multicast receiver set", "ReceiverSet"},
      {ExchangeError::Schedule{"too many epochs"}, "exchange schedule is not encodable: too many epochs",
       "Schedule(\"too many epochs\")"},
      {ExchangeError::Address{0xABCDE}, "tile address 0xabcde is not encodable", "Address(703710)"},
      {ExchangeError::Address{0}, "tile address 0x0 is not encodable", "Address(0)"},
      {ExchangeError::HostPacket{}, "host exchange address or length is not encodable", "HostPacket"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    std::ostringstream debug;
    debug << c.error;
    EXPECT_EQ(debug.str(), c.debug);
  }
}

}  // namespace
