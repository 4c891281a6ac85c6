/*
 * Checks that profiling a tile through a `ProfileIndex` gives exactly what profiling straight from
 * the `Schedule` gives, error messages included. Random graphs supply a schedule and one lowered
 * program per tile; `expect_same_profiles` runs both paths at each granularity and compares the
 * results. Further tests compare the index's queries with a plain scan, and cover reused output
 * storage, copies, and indexes scoped to some programs. The index refers to the schedule it was
 * built from and hands out pointers to its elements, so the schedule must outlive the index and
 * stay unchanged.
 */
#include "quarn/runtime/profile_index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <variant>

#include "profile_fixtures.hpp"
#include "quarn/runtime/compute_profile.hpp"
#include "quarn/runtime/error.hpp"

namespace {

using namespace profile_fixtures;
using quarn_runtime::InternalError;
using quarn_runtime::profile_steps;
using quarn_runtime::ProfileGranularity;
using quarn_runtime::ProfileIndex;
using quarn_runtime::ProfileSteps;
using ::testing::ThrowsMessage;

// The comparisons loop over this list, so a granularity added to the enum is not tested until it
// is added here.
constexpr ProfileGranularity kAllGranularities[] = {ProfileGranularity::Graph, ProfileGranularity::Phase,
                                                    ProfileGranularity::Step};

// The profile, or the message of the `InternalError` that stopped it.
using Outcome = std::variant<ProfileSteps, std::string>;

// Turning the error into a value lets two runs be compared whether they succeed or stop. Only
// `InternalError` is caught; another exception type escapes and fails the test.
template <typename Profile>
Outcome outcome(Profile profile) {
  try {
    return profile();
  } catch (const InternalError& error) {
    return std::string(error.what());
  }
}

void expect_same_profiles(const Schedule& schedule, const ProfileIndex& index,
                          const LoweredTileProgram& program) {
  // The assertions below leave only this function, so callers that loop check `HasFatalFailure()`
  // after the call.
  for (const ProfileGranularity granularity : kAllGranularities) {
    const Outcome plain = outcome([&] { return profile_steps(schedule, program, granularity); });
    const Outcome indexed = outcome([&] { return profile_steps(index, program, granularity); });
    // Both runs must succeed or both must stop. This has to hold before the `std::get` calls
    // below, which throw on the wrong alternative.
    ASSERT_EQ(plain.index(), indexed.index()) << "tile " << program.tile << " at " << to_string(granularity);
    if (const auto* message = std::get_if<std::string>(&plain)) {
      EXPECT_EQ(*message, std::get<std::string>(indexed)) << "tile " << program.tile;
    } else {
      const auto& expected = std::get<ProfileSteps>(plain);
      const auto& got = std::get<ProfileSteps>(indexed);
      EXPECT_EQ(got.boundaries, expected.boundaries)
          << "tile " << program.tile << " at " << to_string(granularity);
      // Equal lengths are required first, because the loop indexes both lists with one counter.
      ASSERT_EQ(got.steps.size(), expected.steps.size())
          << "tile " << program.tile << " at " << to_string(granularity);
      for (std::size_t k = 0; k < got.steps.size(); ++k) {
        // Comparing step by step and stopping at the first difference names the step and its
        // operation instead of printing two whole profiles.
        ASSERT_EQ(got.steps[k], expected.steps[k])
            << "tile " << program.tile << " at " << to_string(granularity) << ", step " << k << " ("
            << expected.steps[k].operation << ")";
      }
    }
  }
}

// A deterministic random schedule with the shapes whole-chip profiling meets:
// exchange phases with many transfers (self transfers and empty phases
// included), compute phases with several commands per tile, tiles without
// commands, phases without commands, metadata that is partly shared, and
// transfers and commands on tiles beyond the tile count. Every tile's program
// is lowered from it: exchanges in one to three epochs with idle, active,
// empty and null rows, one compute step per command, an idle step otherwise.
struct RandomGraph {
  // Indexes built from this graph point into `schedule`, so a graph must be declared before its
  // index and outlive it.
  Schedule schedule;
  std::vector<LoweredTileProgram> programs;

  // One generator drives all draws, so adding, removing or reordering a draw changes the rest of
  // the graph for every seed. The standard leaves the algorithm of `uniform_int_distribution`
  // open, so a seed may give another graph with another library.
  explicit RandomGraph(unsigned seed, std::uint16_t tiles = 12, std::size_t phase_count = 24) {
    std::mt19937 random(seed);
    // Gives a number from 0 to `bound - 1`. The bound must be at least 1, since 0 would wrap
    // around to the full 64-bit range.
    const auto pick = [&](std::uint64_t bound) {
      return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random);
    };
    // Commands and transfers may name a few tiles beyond the tile count.
    const auto some_tile = [&] { return static_cast<std::uint16_t>(pick(tiles + 3u)); };
    // With 12 tiles, `some_tile` gives 0 to 14, so tiles 12, 13 and 14 lie beyond the count set
    // here.
    schedule.tile_count = tiles;
    const char* kernels[] = {"gemm_f16_accumulate", "gelu_c16_to_a8", "add_u32", "softmax"};
    const char* roles[] = {"", "inner-block", "activation"};
    for (std::size_t p = 0; p < phase_count; ++p) {
      // About two phases in five are exchanges. The kinds do not alternate, so phases of the same
      // kind can follow each other.
      if (pick(5) < 2) {
        std::vector<Transfer> transfers;
        // A quarter of the exchange phases are made empty on purpose; the others have 0 to 39
        // transfers.
        const std::uint64_t count = pick(4) == 0 ? 0 : pick(40);
        for (std::uint64_t t = 0; t < count; ++t) {
          const std::uint16_t source = some_tile();
          // One draw in ten forces a self transfer, which belongs to both the sends and the
          // receives of its tile.
          const std::uint16_t destination = pick(10) == 0 ? source : some_tile();
          transfers.push_back(
              transfer(source, destination, pick(500), static_cast<std::uint32_t>(pick(1u << 20))));
        }
        schedule.phases.push_back(exchange_phase(std::move(transfers)));
      } else {
        std::vector<KernelCommand> commands;
        // With 12 tiles there are up to 35 commands spread over 15 possible tiles, so some tiles
        // get several and others none.
        const std::uint64_t count = pick(6) == 0 ? 0 : pick(3 * tiles);
        // Four neighbouring phases share a layer: phases 4 to 7 all get "1".
        const std::string layer = std::to_string(p / 4);
        for (std::uint64_t c = 0; c < count; ++c) {
          Metadata metadata;
          // A missing or differing layer on some commands means that a phase's commands do not
          // always agree on this entry.
          if (pick(4) != 0) metadata["layer"] = pick(8) == 0 ? "other" : layer;
          // Labels of neighbouring commands differ in their middle bytes.
          if (pick(2) == 0)
            metadata["label"] = "command " + std::to_string(c) + " of phase " + std::to_string(p);
          // With only two values, commands of one phase often agree on this entry and often clash.
          if (pick(3) == 0) metadata["output_block_row"] = std::to_string(pick(2));
          // The name begins with "layer", so code that matched names by prefix would confuse the
          // two entries.
          if (pick(3) != 0) metadata["layer_norm"] = "shared";
          commands.push_back(command(some_tile(),
                                     key(kernels[pick(4)], roles[pick(3)], {pick(4) + 1, 64},
                                         static_cast<std::uint8_t>(pick(7)), 32),
                                     std::move(metadata)));
          // `command` leaves inputs and arguments empty, so they are filled in afterwards.
          commands.back().inputs = {TensorId{pick(100)}, TensorId{pick(100)}};
          commands.back().arguments = {static_cast<std::uint32_t>(pick(64))};
        }
        // The op is offset from the phase index, so phase 3 has op 103 and code that mixes up the
        // two numbers gives a visible difference.
        schedule.phases.push_back(compute_phase(100 + p, std::move(commands)));
      }
    }
    // Runs after the schedule is complete, since `lower` reads it. With 12 tiles this makes 17
    // programs, and a program's position equals its tile. Tiles 12 to 14 may be named by the
    // schedule, 15 and 16 never are.
    for (std::uint16_t tile = 0; tile < tiles + 5u; ++tile) programs.push_back(lower(tile, random));
  }

  // The generator is taken by reference, so each tile continues the random sequence instead of
  // repeating the draws of the previous one.
  LoweredTileProgram lower(std::uint16_t tile, std::mt19937& random) const {
    const auto pick = [&](std::uint64_t bound) {
      return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random);
    };
    LoweredTileProgram program{.tile = tile, .steps = {}};
    for (std::uint64_t p = 0; p < schedule.phases.size(); ++p) {
      if (pick(8) == 0) continue;  // the tile takes no part in this phase
      if (const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[p].value)) {
        bool any = false;
        for (const KernelCommand& command : compute->commands) {
          if (command.tile != tile) continue;
          // A tile with three commands in a phase gets three steps with the same phase index, in
          // schedule order.
          program.steps.push_back(compute_step(p, command, compute->op.index));
          any = true;
        }
        // Half of the idle steps draw an op of their own, usually not the phase's, so both ways of
        // profiling must treat such a mismatch alike.
        if (!any) program.steps.push_back(idle_step(pick(2) == 0 ? compute->op.index : pick(1000), p));
      } else {
        const std::uint64_t epochs = 1 + pick(3);
        for (std::uint64_t epoch = 0; epoch < epochs; ++epoch) {
          // A null row and a row without words are separate cases, and both are drawn here.
          const ExchangeRow rows[] = {idle_row(), active_row(), row({}), nullptr};
          program.steps.push_back(exchange_step(p, epoch, rows[pick(4)]));
        }
      }
    }
    return program;
  }
};

TEST(ProfileIndex, GivesTheIndexFreeProfilesForEveryTile) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // One index serves all programs of the graph, so a query for one tile must not disturb the
    // answers for another.
    const RandomGraph graph(seed);
    const ProfileIndex index(graph.schedule);
    for (const LoweredTileProgram& program : graph.programs) {
      expect_same_profiles(graph.schedule, index, program);
      // An assertion that failed inside the helper does not end this test; without the check, the
      // remaining tiles would add their own failures.
      if (HasFatalFailure()) return;
    }
  }
}

// Profiling every tile, at every granularity in turn, into one ProfileSteps
// (so each call finds the longer or shorter profile of another tile, and
// the steps of other kinds, to rewrite) gives exactly the fresh profiles,
// also after a call that stopped with an InternalError; the storage of the
// steps written is reused.
TEST(ProfileIndex, ProfilesIntoReusedStorageEqualFreshOnes) {
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const RandomGraph graph(seed);
    const ProfileIndex index(graph.schedule);
    ProfileSteps reused;
    // Phase granularity appears twice, so it rewrites storage left once by Step and once by Graph.
    for (const ProfileGranularity granularity : {ProfileGranularity::Step, ProfileGranularity::Phase,
                                                 ProfileGranularity::Graph, ProfileGranularity::Phase}) {
      for (const LoweredTileProgram& program : graph.programs) {
        // The overload with four arguments writes into `reused`; the one with three returns a
        // fresh profile to compare against.
        profile_steps(index, program, granularity, reused);
        ASSERT_EQ(reused, profile_steps(index, program, granularity))
            << "tile " << program.tile << " at " << to_string(granularity);
      }
    }
    // A broken program leaves valid steps; the next call is exact again.
    const LoweredTileProgram broken{.tile = 0, .steps = {idle_step(1, graph.schedule.phases.size())}};
    // The idle step names a phase equal to the number of phases, the first index outside the
    // schedule. The call stops partway, with `reused` still holding earlier contents.
    EXPECT_THROW(profile_steps(index, broken, ProfileGranularity::Step, reused), InternalError);
    profile_steps(index, graph.programs[1], ProfileGranularity::Step, reused);
    EXPECT_EQ(reused, profile_steps(index, graph.programs[1], ProfileGranularity::Step));
  }

  // The texts of a step rewritten in place keep their storage.
  const RandomGraph graph(4);
  const ProfileIndex index(graph.schedule);
  ProfileSteps reused;
  profile_steps(index, graph.programs[0], ProfileGranularity::Step, reused);
  ASSERT_FALSE(reused.steps.empty());
  // Extra capacity leaves a rewrite in place no reason to reallocate, whereas replacing the vector
  // with a new one would show as another address.
  reused.steps[0].metadata.reserve(64);
  const auto* storage = reused.steps[0].metadata.data();
  // The same program and granularity are used again, so step 0 exists and needs the same entries.
  profile_steps(index, graph.programs[0], ProfileGranularity::Step, reused);
  EXPECT_EQ(reused.steps[0].metadata.data(), storage);
}

TEST(ProfileIndex, CopiesShareTheIndexAndOutliveTheOriginal) {
  const RandomGraph graph(3);
  // Held in an optional so that the original can be destroyed in the middle of the test.
  std::optional<ProfileIndex> original(std::in_place, graph.schedule);
  const ProfileIndex copy = *original;
  ProfileIndex moved = std::move(*original);
  // Destroys the moved-from original before the copy or the moved index is queried, so neither may
  // depend on it.
  original.reset();
  // The copy refers to the caller's schedule itself, not to a duplicate of it.
  EXPECT_EQ(&copy.schedule(), &graph.schedule);
  for (const LoweredTileProgram& program : graph.programs) {
    expect_same_profiles(graph.schedule, copy, program);
    expect_same_profiles(graph.schedule, moved, program);
    if (HasFatalFailure()) return;
  }
}

TEST(ProfileIndex, GivesTheIndexFreeInternalErrors) {
  const RandomGraph graph(7);
  const ProfileIndex index(graph.schedule);
  // The loop leaves the last phase of each kind in these two variables.
  std::uint64_t exchange = 0;
  std::uint64_t compute = 0;
  for (std::uint64_t p = 0; p < graph.schedule.phases.size(); ++p) {
    (std::holds_alternative<Phase::Exchange>(graph.schedule.phases[p].value) ? exchange : compute) = p;
  }
  // If the graph had no phase of one kind, its variable would still be 0 and name a phase of the
  // other kind. These assertions rule that out.
  ASSERT_TRUE(std::holds_alternative<Phase::Exchange>(graph.schedule.phases[exchange].value));
  ASSERT_TRUE(std::holds_alternative<Phase::Compute>(graph.schedule.phases[compute].value));
  const std::uint64_t outside = graph.schedule.phases.size();
  // Made for tile 0 but used in programs of other tiles as well, which works because
  // `compute_step` does not copy the tile.
  const KernelCommand some = command(0, key("k", "r"));
  // The last program starts with a valid step and then names the largest phase index, where adding
  // one wraps to 0, so a bounds check written with `phase + 1` would let it through.
  const std::vector<std::vector<LoweredTileStep>> broken = {
      {exchange_step(exchange, 0), compute_step(exchange, some)},  // mixed step kinds
      {idle_step(1, exchange)},                                    // compute run on an exchange phase
      {compute_step(exchange, some)},
      {idle_step(1, outside)},  // phases outside the schedule
      {exchange_step(outside, 0)},
      {compute_step(outside, some)},
      {compute_step(compute, some), exchange_step(UINT64_MAX, 0)},
  };
  for (const auto& steps : broken) {
    // Tiles 0 and 3 lie within the graph's 12 tiles, 14 lies beyond them.
    for (const std::uint16_t tile : {0, 3, 14}) {
      const LoweredTileProgram program{.tile = tile, .steps = steps};
      expect_same_profiles(graph.schedule, index, program);
      // `expect_same_profiles` would also accept two successful runs, so this makes sure that the
      // program really is rejected.
      EXPECT_THAT([&] { profile_steps(index, program, ProfileGranularity::Phase); },
                  ThrowsMessage<InternalError>(::testing::_));
    }
  }
  // The program has no steps, so the granularity must be checked even when there is nothing to
  // profile.
  EXPECT_THAT([&] { profile_steps(index, LoweredTileProgram{}, static_cast<ProfileGranularity>(9)); },
              ThrowsMessage<InternalError>("unknown profile granularity 9"));
}

TEST(ProfileIndex, QueriesMatchAScanOfTheSchedule) {
  const RandomGraph graph(11);
  const Schedule& schedule = graph.schedule;
  const ProfileIndex index(schedule);
  EXPECT_EQ(&index.schedule(), &schedule);
  for (std::uint64_t p = 0; p < schedule.phases.size(); ++p) {
    const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[p].value);
    const auto* exchange = std::get_if<Phase::Exchange>(&schedule.phases[p].value);
    // Runs well past tile 14, the highest the schedule can name, to cover tiles it never mentions.
    for (std::uint16_t tile = 0; tile < 40; ++tile) {
      // The lists hold addresses, so the index must return the schedule's own transfers, in
      // schedule order, and not equal copies.
      std::vector<const Transfer*> sends;
      std::vector<const Transfer*> receives;
      if (exchange != nullptr) {
        for (const Transfer& t : exchange->transfers) {
          // Two independent tests, because a self transfer has to appear in both lists.
          if (t.source_tile == tile) sends.push_back(&t);
          if (t.destination_tile == tile) receives.push_back(&t);
        }
      }
      const auto indexed_sends = index.sends(p, tile);
      const auto indexed_receives = index.receives(p, tile);
      EXPECT_EQ(std::vector<const Transfer*>(indexed_sends.begin(), indexed_sends.end()), sends);
      EXPECT_EQ(std::vector<const Transfer*>(indexed_receives.begin(), indexed_receives.end()), receives);

      // On an exchange phase these stay null and 0, which is what the index must answer there.
      const KernelCommand* first = nullptr;
      std::uint64_t count = 0;
      if (compute != nullptr) {
        for (const KernelCommand& command : compute->commands) {
          if (command.tile != tile) continue;
          if (first == nullptr) first = &command;
          ++count;
        }
      }
      EXPECT_EQ(index.first_command(p, tile), first);
      EXPECT_EQ(index.command_count(p, tile), count);

      // The expected answer is the tile's first command in the phase directly after `p`. If the
      // tile has none there, it is that phase's first command for whichever tile. It is null when
      // that phase is an exchange, has no commands or does not exist.
      const KernelCommand* next = nullptr;
      if (p + 1 < schedule.phases.size()) {
        if (const auto* after = std::get_if<Phase::Compute>(&schedule.phases[p + 1].value)) {
          for (const KernelCommand& command : after->commands) {
            if (command.tile == tile) {
              next = &command;
              break;
            }
          }
          if (next == nullptr && !after->commands.empty()) next = &after->commands.front();
        }
      }
      EXPECT_EQ(index.next_command(p, tile), next);
    }
    if (compute != nullptr && !compute->commands.empty()) {
      const ProfileStep idle = quarn_runtime::idle_compute_profile_step(schedule, 0, OpId{0}, p);
      // The first four entries of the idle step are left out; the index must hold exactly the
      // remaining ones, in order. The idle step must have at least four entries for this range to
      // be valid.
      EXPECT_EQ(index.idle_common_metadata(p),
                std::vector<quarn_package::ProfileMetadata>(idle.metadata.begin() + 4, idle.metadata.end()));
    } else {
      EXPECT_TRUE(index.idle_common_metadata(p).empty());
    }
  }
}

TEST(ProfileIndex, QueriesOutsideTheScheduleAreInternalErrors) {
  Schedule schedule;
  // Two phases, so index 2 is the first one outside. Each query must report it with the same
  // message.
  schedule.phases = {exchange_phase(), compute_phase(0, {})};
  const ProfileIndex index(schedule);
  const auto message = ThrowsMessage<InternalError>("profile phase 2 is outside the schedule's 2 phases");
  EXPECT_THAT([&] { index.sends(2, 0); }, message);
  EXPECT_THAT([&] { index.receives(2, 0); }, message);
  EXPECT_THAT([&] { index.first_command(2, 0); }, message);
  EXPECT_THAT([&] { index.command_count(2, 0); }, message);
  EXPECT_THAT([&] { index.next_command(2, 0); }, message);
  EXPECT_THAT([&] { index.idle_common_metadata(2); }, message);
  EXPECT_EQ(index.next_command(0, 0), nullptr);  // the next compute phase has no commands
  EXPECT_EQ(index.next_command(1, 0), nullptr);  // the last phase
}

TEST(ProfileIndex, IndexesTilesBeyondTheTileCount) {
  // A schedule that names tiles at or beyond its tile count still profiles
  // exactly as without the index.
  Schedule schedule;
  // Only tiles 0 and 1 are within the count; 2, 300 and 65535, the largest 16-bit tile number, are
  // beyond it.
  schedule.tile_count = 2;
  schedule.phases = {
      exchange_phase(
          {transfer(0, 65535, 1, 8), transfer(300, 2, 2, 4), transfer(2, 300, 3, 2), transfer(300, 1, 4, 1)}),
      compute_phase(3, {command(300, key("k", "r")), command(2, key("j", "")), command(300, key("k", "r")),
                        command(1, key("i", ""))}),
  };
  const ProfileIndex index(schedule);
  const auto& commands = std::get<Phase::Compute>(schedule.phases[1].value).commands;
  const auto& transfers = std::get<Phase::Exchange>(schedule.phases[0].value).transfers;
  EXPECT_EQ(index.receives(0, 65535).size(), 1u);
  // Transfers 1 and 3 leave tile 300, and transfer 2 between them does not. `begin()` and `end()`
  // come from separate calls, so both calls must return views of the same stored list.
  EXPECT_EQ(std::vector<const Transfer*>(index.sends(0, 300).begin(), index.sends(0, 300).end()),
            (std::vector<const Transfer*>{&transfers[1], &transfers[3]}));
  EXPECT_EQ(index.receives(0, 300).size(), 1u);
  EXPECT_EQ(index.sends(0, 2).size(), 1u);
  // Tile 301 is named nowhere but lies next to 300, so a search that stopped at the nearest tile
  // would give a wrong answer.
  EXPECT_TRUE(index.sends(0, 301).empty());
  EXPECT_EQ(index.first_command(1, 300), &commands[0]);
  // Commands 0 and 2 belong to tile 300 although another tile's command stands between them.
  EXPECT_EQ(index.command_count(1, 300), 2u);
  EXPECT_EQ(index.first_command(1, 2), &commands[1]);
  EXPECT_EQ(index.first_command(1, 301), nullptr);
  EXPECT_EQ(index.command_count(1, 301), 0u);
  // Tile 300 gets its own first command. Tile 400 has none and falls back to the phase's first,
  // which is the same one. Tile 1 gets its own command at position 3.
  EXPECT_EQ(index.next_command(0, 300), &commands[0]);
  EXPECT_EQ(index.next_command(0, 400), &commands[0]);
  EXPECT_EQ(index.next_command(0, 1), &commands[3]);
  for (const std::uint16_t tile : {0, 1, 2, 300, 301, 65535}) {
    const LoweredTileProgram program{.tile = tile, .steps = {exchange_step(0, 0), idle_step(3, 1)}};
    expect_same_profiles(schedule, index, program);
  }
}

// The programs an index is scoped to, by position in a RandomGraph's list.
struct Scope {
  const char* name;
  // A plain function pointer, so the lambdas below cannot capture anything. The pointers returned
  // lead into the list passed in, which must outlive them.
  std::vector<const LoweredTileProgram*> (*programs)(const std::vector<LoweredTileProgram>&);
};

const Scope kScopes[] = {
    {"every program",
     [](const std::vector<LoweredTileProgram>& all) {
       std::vector<const LoweredTileProgram*> result;
       for (const auto& program : all) result.push_back(&program);
       return result;
     }},
    {"every third program, tiles beyond the count included",
     [](const std::vector<LoweredTileProgram>& all) {
       std::vector<const LoweredTileProgram*> result;
       // In a graph with 17 programs this takes positions 1, 4, 7, 10, 13 and 16, of which 13 and
       // 16 are tiles beyond the count of 12.
       for (std::size_t i = 1; i < all.size(); i += 3) result.push_back(&all[i]);
       return result;
     }},
    {"one program twice",
     [](const std::vector<LoweredTileProgram>& all) {
       // Naming a program twice must not change the result. The list needs at least five programs.
       return std::vector<const LoweredTileProgram*>{&all[4], &all[4]};
     }},
    {"no programs",
     [](const std::vector<LoweredTileProgram>&) { return std::vector<const LoweredTileProgram*>{}; }},
};

TEST(ProfileIndex, ScopedIndexGivesTheIndexFreeProfilesOfEveryProgram) {
  // Programs inside the scope are profiled through the index, those outside
  // it (wholly or in part) read the schedule where the index holds nothing:
  // both exactly as without an index.
  for (unsigned seed = 1; seed <= 12; ++seed) {
    const RandomGraph graph(seed);
    for (const Scope& scope : kScopes) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + scope.name);
      const ProfileIndex index(graph.schedule, scope.programs(graph.programs));
      // Goes over all programs, not only those in the scope, so both the indexed path and the path
      // through the schedule are compared.
      for (const LoweredTileProgram& program : graph.programs) {
        expect_same_profiles(graph.schedule, index, program);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(ProfileIndex, ScopedIndexHoldsOnlyThePhasesAndTilesOfItsPrograms) {
  // Thousands of empty exchange phases on the whole chip and a one-step
  // program: the index holds that phase and the compute phase after it, on
  // that tile only.
  Schedule schedule;
  schedule.tile_count = 1472;
  // An entry for each pair of phase and tile would come to 28000 * 1472, about 41 million, which
  // shows why the index is limited to its programs.
  schedule.phases.assign(28000, exchange_phase());
  schedule.phases[5] = exchange_phase({transfer(7, 9, 1, 64), transfer(9, 7, 2, 32)});
  // Tile 3's command comes first, so getting `commands[1]` for tile 7 below shows that a tile's
  // own command wins over the phase's first.
  schedule.phases[6] = compute_phase(6, {command(3, key("k", "r")), command(7, key("j", ""))});
  const LoweredTileProgram program{.tile = 7, .steps = {exchange_step(5, 0, active_row())}};
  const std::vector<const LoweredTileProgram*> programs{&program};
  const ProfileIndex index(schedule, programs);
  expect_same_profiles(schedule, index, program);
  const auto& transfers = std::get<Phase::Exchange>(schedule.phases[5].value).transfers;
  const auto& commands = std::get<Phase::Compute>(schedule.phases[6].value).commands;
  EXPECT_EQ(std::vector<const Transfer*>(index.sends(5, 7).begin(), index.sends(5, 7).end()),
            std::vector<const Transfer*>{&transfers[0]});
  EXPECT_EQ(index.receives(5, 7).size(), 1u);
  EXPECT_EQ(index.next_command(5, 7), &commands[1]);
  EXPECT_EQ(index.first_command(6, 7), &commands[1]);
  EXPECT_EQ(index.command_count(6, 7), 1u);
  // Phase 6 is held, and its commands carry no metadata, so the answer is an empty list and not an
  // error.
  EXPECT_TRUE(index.idle_common_metadata(6).empty());
  // Tiles beyond the tile count are always held (sparsely).
  EXPECT_TRUE(index.sends(5, 2000).empty());
  // Builds the matcher for the exact message, which names the phase and tile that were asked for.
  const auto not_held = [](std::uint64_t phase, std::uint16_t tile) {
    return ThrowsMessage<InternalError>("profile index does not hold phase " + std::to_string(phase) +
                                        " of tile " + std::to_string(tile));
  };
  // Tile 9 does have a transfer in phase 5, so an empty answer would be wrong; the index has to
  // refuse.
  EXPECT_THAT([&] { index.sends(5, 9); }, not_held(5, 9));
  EXPECT_THAT([&] { index.receives(4, 7); }, not_held(4, 7));
  EXPECT_THAT([&] { index.first_command(6, 3); }, not_held(6, 3));
  EXPECT_THAT([&] { index.command_count(6, 3); }, not_held(6, 3));
  // The message names phase 7, the one asked about, and not phase 8, where the next command would
  // be looked up.
  EXPECT_THAT([&] { index.next_command(7, 7); }, not_held(7, 7));
  EXPECT_THAT([&] { index.idle_common_metadata(8); },
              ThrowsMessage<InternalError>("profile index does not hold phase 8"));
  // Other programs still profile exactly, from the schedule.
  for (const std::uint16_t tile : {3, 9, 1471}) {
    // The steps cover a phase held only for tile 7, the compute phase after it, and the schedule's
    // last phase, which has no successor and here has a null row. Tile 3 idles in phase 6 although
    // the schedule gives it a command.
    const LoweredTileProgram other{
        .tile = tile,
        .steps = {exchange_step(5, 0, idle_row()), idle_step(6, 6), exchange_step(27999, 1, nullptr)}};
    expect_same_profiles(schedule, index, other);
  }
}

TEST(ProfileIndex, EmptyScheduleAndProgram) {
  const Schedule schedule;
  const ProfileIndex index(schedule);
  for (const ProfileGranularity granularity : kAllGranularities) {
    // A program without steps gives a default-constructed result at each granularity, with no
    // error from the empty schedule.
    EXPECT_EQ(profile_steps(index, LoweredTileProgram{}, granularity), ProfileSteps{});
  }
}

TEST(ProfileIndex, FlagsMatchStepsOnEveryTile) {
  const RandomGraph graph(5);
  const ProfileIndex index(graph.schedule);
  for (const LoweredTileProgram& program : graph.programs) {
    for (const ProfileGranularity granularity : kAllGranularities) {
      SCOPED_TRACE("tile " + std::to_string(program.tile) + " at " + to_string(granularity));
      // The other tests compare two ways of profiling with each other and would miss a mistake
      // common to both. This one checks the profile against the lowered program itself.
      expect_profile_invariants(program, profile_steps(index, program, granularity));
    }
  }
}

}  // namespace
