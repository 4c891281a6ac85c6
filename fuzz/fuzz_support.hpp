// Shared pieces of the fuzz targets: a reader that turns the fuzzer's bytes
// into structured values, and the check that turns a wrong result into a
// crash the fuzzer reports.
//
// Every input is a valid description: past the end of the bytes each read
// returns 0, so the fuzzer never wastes runs on inputs that are rejected
// before they reach the code under test. The biased reads spend most of their
// values on the edges the code branches on: 0, the top of the 32-bit and
// 64-bit ranges, the tile memory map and memory element boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace quarn_fuzz {

// Prints `what` and aborts when `condition` is false; libFuzzer saves the
// input as a crash.
inline void check(bool condition, std::string_view what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  bool empty() const { return position_ >= bytes_.size(); }

  std::uint8_t u8() { return empty() ? std::uint8_t{0} : bytes_[position_++]; }

  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }

  std::uint32_t u32() {
    std::uint32_t value = 0;
    for (int byte = 0; byte < 4; ++byte) value |= std::uint32_t{u8()} << (8 * byte);
    return value;
  }

  std::uint64_t u64() {
    const std::uint64_t low = u32();
    return low | std::uint64_t{u32()} << 32;
  }

  bool boolean() { return (u8() & 1) != 0; }

  // A count from 0 to `max`.
  std::size_t count(std::size_t max) { return u8() % (max + 1); }

  // A small signed offset, -8 .. 7.
  std::int64_t nudge() { return static_cast<std::int64_t>(u8() % 16) - 8; }

  // A 32-bit tile address, mostly on or next to the places the memory map and
  // the placements branch on.
  std::uint32_t address() {
    static constexpr std::uint32_t LANDMARKS[] = {
        0x0,     0x4C000, 0x4C018, 0x50000, 0x58000, 0x59000, 0x5C000,    0x60000,     0x80000,
        0x88000, 0x90000, 0xE0000, 0xE4000, 0xE8000, 0xF0000, 0xFFFFC000, 0xFFFFFFF0u, 0xFFFFFFFFu};
    switch (u8() % 8) {
      case 0:
        return u32();
      case 1:
        return clamp32(std::int64_t{LANDMARKS[u8() % std::size(LANDMARKS)]} + nudge());
      case 2:  // a memory element boundary of tile memory, or next to one
        return clamp32(0x4C000 + std::int64_t{u8() % 40} * 0x4000 + nudge());
      case 3:  // the top of the 32-bit range
        return 0xFFFFFFFFu - (u32() % 0x8000);
      default:  // anywhere in (or just past) tile memory
        return 0x4C000 + u32() % 0xA0000;
    }
  }

  // A range length: small, element sized or arbitrary.
  std::uint32_t length() {
    switch (u8() % 4) {
      case 0:
        return u8();
      case 1:
        return static_cast<std::uint32_t>(u8() % 8) * 0x4000 + static_cast<std::uint32_t>(nudge() + 8);
      case 2:
        return u32() % 0x20000;
      default:
        return u32();
    }
  }

  // A 64-bit index, mostly small, next to `near`, or next to 2^64.
  std::uint64_t index(std::uint64_t near) {
    switch (u8() % 6) {
      case 0:
        return u64();
      case 1:
        return near + static_cast<std::uint64_t>(nudge());
      case 2:
        return UINT64_MAX - u16();
      case 3:
        return near - u16();
      default:
        return u8();
    }
  }

  // The bytes not read yet; reading stops.
  std::span<const std::uint8_t> rest() {
    const std::span<const std::uint8_t> tail = empty() ? bytes_.subspan(0, 0) : bytes_.subspan(position_);
    position_ = bytes_.size();
    return tail;
  }

  // A short text of the next bytes (up to `max`).
  std::string text(std::size_t max) {
    std::string out(count(max), '\0');
    for (char& c : out) c = static_cast<char>(u8());
    return out;
  }

 private:
  static std::uint32_t clamp32(std::int64_t value) {
    if (value < 0) return 0;
    if (value > 0xFFFFFFFF) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(value);
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace quarn_fuzz
