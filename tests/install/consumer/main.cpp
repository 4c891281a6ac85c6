// A program outside the project that uses the installed package.
#include <cstdio>
#include <quarn/quarn.hpp>

int main() {
  const auto topology = quarn_exchange::Topology::carrow();
  const auto physical = topology.physical(1471);
  const auto range = quarn_runtime::allocation_range(quarn_compiler::Allocation{
      .tensor = quarn_compiler::TensorId{1}, .tile = 0, .address = 0x60000, .size = 4});
  if (topology.tile_count() != 1472 || !physical || *physical != 63 || !range || range->end != 0x60004) {
    std::puts("unexpected result");
    return 1;
  }
  std::puts("ok");
  return 0;
}
