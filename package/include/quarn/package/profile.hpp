// Execution profile records: the description of each profiled interval of a
// tile (`ProfileStep`) and the decoded measurements of a run (`CycleSample`,
// `TileProfile`, `ProfileReport`). Plain values with deep copies; none refers
// into a lowered program.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quarn_package {

// The kind of a profiled interval. The numbers are fixed: they are used
// wherever a kind is stored as a number.
enum class ProfileStepKind : std::uint8_t { Exchange = 0, Compute = 1, Synchronization = 2, Idle = 3 };

// Every kind with its name: the only table of these names (texts and the
// JSON form).
inline constexpr std::array<std::pair<ProfileStepKind, const char*>, 4> PROFILE_STEP_KIND_NAMES{
    {{ProfileStepKind::Exchange, "Exchange"},
     {ProfileStepKind::Compute, "Compute"},
     {ProfileStepKind::Synchronization, "Synchronization"},
     {ProfileStepKind::Idle, "Idle"}}};

// "Exchange", "Compute", "Synchronization" or "Idle"; a value outside the
// enumeration gives "ProfileStepKind(N)".
std::string to_string(ProfileStepKind kind);
// Writes `to_string(kind)`.
std::ostream& operator<<(std::ostream& out, ProfileStepKind kind);

struct ProfileMetadata {
  std::string name{};
  std::string value{};
  bool operator==(const ProfileMetadata&) const = default;
};

// One profiled interval of one tile. `local_index`, `phase` and `epoch` keep
// the low 32 bits of the indices the builders are given.
struct ProfileStep {
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string operation{};
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::string kernel{};
  std::vector<ProfileMetadata> metadata{};
  bool operator==(const ProfileStep&) const = default;
};

struct CycleSample {
  ProfileStep step{};
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  bool operator==(const CycleSample&) const = default;
};

struct TileProfile {
  std::uint32_t physical_tile = 0;
  std::vector<CycleSample> samples{};
  bool operator==(const TileProfile&) const = default;
};

struct ProfileReport {
  std::uint64_t clock_hz = 0;
  std::vector<TileProfile> tiles{};
  bool operator==(const ProfileReport&) const = default;
};

}  // namespace quarn_package
