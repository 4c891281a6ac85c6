// An index of one schedule for profiling many tiles of it.
//
// The index-free `profile_steps` reads a whole schedule phase for every compute
// run and exchange step of a tile (all commands of the phase to find the
// tile's, all transfers to find its sends and receives, all commands again for
// the common metadata of an idle step), so profiling every tile costs tiles x
// schedule. The index reads the schedule once and keeps, per phase:
// - for an exchange phase, each tile's sends and receives (in schedule order)
//   and their counts and byte sums;
// - for a compute phase, each tile's first command and command count, the
//   metadata every command shares (the common metadata of idle steps), and the
//   phase's idle step itself, built once, and a compact record of what the
//   profile steps read from each tile's first command (its texts copied into
//   the index), so that profiling a tile never walks a command's metadata;
// so that profiling a tile through it costs about the size of the profile.
// The `profile_steps` overload that takes an index gives exactly the steps,
// boundaries and `InternalError`s of the index-free one: both render their
// steps with the same code. How the index lays this out is private to it.
//
// Lifetime and sharing: the index refers into the schedule, which must outlive
// it and must not change while it is used. It is immutable once built; any
// number of threads may read it at once. Copies share the one built index
// (copying is cheap); a moved-from index may only be assigned to or destroyed.
//
// Scope: the index of a whole schedule holds every phase and tile, and its
// size is linear in the schedule plus phases x tile count. The index built
// for given programs holds only what profiling them reads: the phases their
// steps name (with, for an exchange step, the phase after it) on their tiles,
// so its size follows those phases x those tiles (a one-step program over a
// schedule of thousands of phases indexes one or two phases on one tile).
// `profile_steps` through either gives exactly the index-free profile of any
// program: a step whose phase or tile the index does not hold is read from
// the schedule itself, as the index-free overload does.
//
// Queries take a phase index and a logical tile. A phase outside the schedule
// throws `InternalError` "profile phase {phase} is outside the schedule's
// {count} phases" (as the step builders do); a phase or tile that a scoped
// index does not hold throws `InternalError` "profile index does not hold
// phase {phase} of tile {tile}" ("profile index does not hold phase {phase}"
// for `idle_common_metadata`); a tile that no transfer or command names
// simply has no sends, receives or commands. Transfers and commands of tiles
// at or beyond the schedule's tile count are always indexed (sparsely), so
// the results stay exact even for such a schedule.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quarn/compiler/lowered_program.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package/profile.hpp"
#include "quarn/runtime/profile_metadata.hpp"
#include "quarn/runtime/profile_steps.hpp"

namespace quarn_runtime {

class ProfileIndex {
 public:
  // Reads `schedule` once: linear in its phases, transfers, commands and
  // command metadata, plus one entry per phase and tile.
  // The index keeps a reference to `schedule` (see Lifetime above). Never
  // fails for any schedule a host can hold: it keeps positions and counts in
  // 32 bits, and throws `std::length_error` only for a phase of 2^32 - 1 or
  // more commands or transfers, or more than 4 GiB of the command texts it
  // copies (besides `std::bad_alloc`). The same holds for the constructor
  // below.
  explicit ProfileIndex(const quarn_compiler::Schedule& schedule);

  // The index of what profiling `programs` reads (see Scope above): reads the
  // programs' steps once, then the phases they name (transfers, commands and
  // command metadata), plus one entry per such phase and program tile. The
  // programs are read only while the index is built.
  ProfileIndex(const quarn_compiler::Schedule& schedule,
               std::span<const quarn_compiler::LoweredTileProgram* const> programs);

  // The schedule the index was built from (the caller's object).
  const quarn_compiler::Schedule& schedule() const;

  // The queries below take a phase index and a logical tile. A phase outside
  // the schedule throws `InternalError` "profile phase {phase} is outside the
  // schedule's {count} phases" (as the step builders do); a tile that no
  // transfer or command names simply has no sends, receives or commands.
  // Returned spans, pointers and references point into the index and the
  // schedule and stay valid while both live.

  // The transfers of exchange phase `phase` whose source is `tile`, in
  // schedule order; empty for a compute phase.
  std::span<const quarn_compiler::Transfer* const> sends(std::uint64_t phase, std::uint16_t tile) const;
  // The transfers of exchange phase `phase` whose destination is `tile`, in
  // schedule order; empty for a compute phase.
  std::span<const quarn_compiler::Transfer* const> receives(std::uint64_t phase, std::uint16_t tile) const;

  // The first command of compute phase `phase` on `tile`; null for an
  // exchange phase or a tile without one.
  const quarn_compiler::KernelCommand* first_command(std::uint64_t phase, std::uint16_t tile) const;
  // The number of commands of compute phase `phase` on `tile`; 0 for an
  // exchange phase or a tile without one.
  std::uint64_t command_count(std::uint64_t phase, std::uint16_t tile) const;

  // The command that names exchange phase `phase` on `tile`: when phase + 1
  // is a compute phase, the tile's first command there, or that phase's first
  // command when the tile has none; null when there is no such phase or
  // command.
  const quarn_compiler::KernelCommand* next_command(std::uint64_t phase, std::uint16_t tile) const;

  // The entries, "label" excepted, that every command of compute phase `phase`
  // carries with an equal value, in name order; empty for an exchange phase or
  // a phase without commands.
  const std::vector<quarn_package::ProfileMetadata>& idle_common_metadata(std::uint64_t phase) const;

 private:
  // What the index holds (defined with the operations, so that its layout is
  // not part of this header).
  struct Impl;
  // The index's side of the profile walk.
  struct Source;
  friend ProfileSteps profile_steps(const ProfileIndex& index,
                                    const quarn_compiler::LoweredTileProgram& program,
                                    ProfileGranularity granularity);
  friend void profile_steps(const ProfileIndex& index, const quarn_compiler::LoweredTileProgram& program,
                            ProfileGranularity granularity, ProfileSteps& out);

  std::shared_ptr<const Impl> impl_;
};

// The profile of `program` at `granularity`, exactly as
// `profile_steps(index.schedule(), program, granularity)` gives it (the same
// steps, boundaries and `InternalError`s), at a cost that follows the size of
// the profile rather than that of the schedule phases it reads. The result
// refers to neither the index nor `program`.
ProfileSteps profile_steps(const ProfileIndex& index, const quarn_compiler::LoweredTileProgram& program,
                           ProfileGranularity granularity);

// The same profile written into `out`, reusing the storage it holds: its two
// lists, and each step it held (the texts and metadata list of step k are
// rewritten in place by the new step k; steps beyond the new profile are
// dropped). A caller that profiles tile after tile into one `ProfileSteps`
// (and uses or copies each profile before the next) so allocates little
// after the first tiles. `out` then equals what the overload above returns.
// The same `InternalError`s; when one is thrown, `out` holds valid steps of
// no particular value.
void profile_steps(const ProfileIndex& index, const quarn_compiler::LoweredTileProgram& program,
                   ProfileGranularity granularity, ProfileSteps& out);

}  // namespace quarn_runtime
