// A program outside the project that uses only the installed quarn::runtime
// (with the compiler, package and exchange records it brings): the device's
// topology, the tile memory map and a block of f143 codes read back.
#include <array>
#include <cstdint>
#include <cstdio>
#include <quarn/quarn.hpp>

int main() {
  const auto topology = quarn_exchange::Topology::carrow();
  if (topology.tile_count() != 1472 || topology.physical(1471).value_or(0) != 63) {
    std::printf("topology\n");
    return 1;
  }
  const auto end = quarn_runtime::tile_memory_end();
  if (!end || quarn_runtime::align_up(quarn_runtime::RUNTIME_BASE + 1, 0x1000) != 0x59000) {
    std::printf("address arithmetic\n");
    return 1;
  }

  namespace blocked = quarn_runtime::blocked_data;
  const std::array<float, 8> values{0.0f, 1.0f, -2.0f, 3.5f, 240.0f, -0.25f, 7.0f, 16.0f};
  std::array<std::uint8_t, 8> codes{};
  std::array<std::int8_t, 2> scales{};
  std::array<float, 8> decoded{};
  if (!blocked::f143_encode_blocks(values, 4, codes, scales) ||
      !blocked::f143_decode_blocks(codes, scales, 4, decoded) || decoded != values) {
    std::printf("f143 blocks do not read back\n");
    return 1;
  }
  std::printf("ok: %llu tiles, tile memory ends at 0x%x\n",
              static_cast<unsigned long long>(topology.tile_count()), *end);
  return 0;
}
