// Index types of the compiler's records.
//
// `TensorId` and `OpId` are positions in the graph's tensor and op lists. They
// compare by index and `TensorId` hashes by its index, so it can key hashed maps
// alone or paired with a tile number.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>

namespace quarn_compiler {

struct TensorId {
  std::uint64_t index = 0;
  friend auto operator<=>(const TensorId&, const TensorId&) = default;
  friend bool operator==(const TensorId&, const TensorId&) = default;
};

struct OpId {
  std::uint64_t index = 0;
  friend auto operator<=>(const OpId&, const OpId&) = default;
  friend bool operator==(const OpId&, const OpId&) = default;
};

// Both ids render as the bare decimal index.
inline std::ostream& operator<<(std::ostream& out, TensorId id) { return out << id.index; }
inline std::ostream& operator<<(std::ostream& out, OpId id) { return out << id.index; }

}  // namespace quarn_compiler

template <>
struct std::hash<quarn_compiler::TensorId> {
  std::size_t operator()(quarn_compiler::TensorId id) const noexcept {
    return std::hash<std::uint64_t>{}(id.index);
  }
};

template <>
struct std::hash<quarn_compiler::OpId> {
  std::size_t operator()(quarn_compiler::OpId id) const noexcept {
    return std::hash<std::uint64_t>{}(id.index);
  }
};
