// Reading runs from folders: the errors of a folder that holds no run, and
// runs refused from their small documents before the large ones are read.
#include "compare/run_loader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "errors.hpp"

namespace quarn_inspect {
namespace {

// Two refusals are kept apart by their texts: an existing folder without any of the three
// documents, and a path that does not exist.
TEST(CompareRunLoader, LoadsAFolderAndRejectsAnEmptyOne) {
  const auto folder = std::filesystem::temp_directory_path() / "quarn_inspect_compare_empty";
  // An existing folder is accepted here, so a second run does not fail on this line. The subfolder
  // "absent" is never created, which makes the second path below a missing one.
  std::filesystem::create_directories(folder);
  EXPECT_THROW((void)load_run(folder.string()), InputError);
  EXPECT_THROW((void)load_run((folder / "absent").string()), InputError);
  // A load that succeeds yields "loaded", so it fails the comparison with the expected text.
  // Exceptions of other types are not caught and fail the test by themselves.
  const auto message = [](const std::string& path) {
    try {
      (void)load_run(path);
    } catch (const InputError& error) {
      return std::string(error.what());
    }
    return std::string("loaded");
  };
  EXPECT_EQ(message(folder.string()),
            folder.string() + ": holds neither report.json, report.simulated.json nor memory.json");
  EXPECT_EQ(message((folder / "absent").string()), (folder / "absent").string() + ": not a folder");
  std::filesystem::remove_all(folder);
}

// Folders are refused from their small documents: which records they hold,
// and the tiles of tile_memory.json. The large documents are not read (here
// they are not even valid).
TEST(CompareRunLoader, RefusesFromTheSmallDocuments) {
  const auto root = std::filesystem::temp_directory_path() / "quarn_inspect_compare_sketch";
  // Leftovers would change which records a folder holds: a report.json left in "d" would remove
  // the difference that the case of `a` and `d` relies on.
  std::filesystem::remove_all(root);
  // memory.json is written for every folder, report.json on request, and tile_memory.json unless
  // its text is empty. Each stream is a temporary that closes at the end of its statement, so the
  // contents are on disk before a sketch reads them.
  const auto folder = [&](const std::string& name, const std::string& tile_memory, bool report) {
    const auto path = root / name;
    std::filesystem::create_directories(path);
    std::ofstream(path / "memory.json") << "not read";
    if (report) std::ofstream(path / "report.json") << "not read";
    if (!tile_memory.empty()) std::ofstream(path / "tile_memory.json") << tile_memory;
    return path.string();
  };
  const std::string two = R"({"memory_base": 4, "memory_size": 8, "tiles": [
      {"logical_tile": 0, "physical_tile": 0}, {"logical_tile": 1, "physical_tile": 2}]})";
  const std::string one =
      R"({"memory_base": 4, "memory_size": 8, "tiles": [{"logical_tile": 0, "physical_tile": 0}]})";
  // Differs from `two` in one number, the physical tile of logical tile 1: 3 instead of 2. The
  // counts agree, so the mapping is the first thing that can tell them apart.
  const std::string moved = R"({"memory_base": 4, "memory_size": 8, "tiles": [
      {"logical_tile": 0, "physical_tile": 0}, {"logical_tile": 1, "physical_tile": 3}]})";
  const auto a = folder("a", two, true), b = folder("b", one, true), c = folder("c", moved, true),
             d = folder("d", two, false), e = folder("e", "", true);
  // No reason comes back as an empty optional, which becomes "comparable".
  const auto reason = [](const std::string& x, const std::string& y) {
    return incomparable(sketch_run(x), sketch_run(y)).value_or("comparable");
  };
  EXPECT_EQ(reason(a, b),
            "cannot compare " + a + " and " + b + ": their tile_memory.json describe 2 and 1 tiles");
  EXPECT_EQ(reason(a, c), "cannot compare " + a + " and " + c +
                              ": their tile_memory.json map tiles differently (tiles[1])");
  // Both folders hold the same tile_memory.json, so the missing report of `d` is the one
  // difference.
  EXPECT_EQ(reason(a, d), "cannot compare " + a + " and " + d + ": only " + a + " has a profile report");
  EXPECT_EQ(reason(a, a), "comparable");
  EXPECT_EQ(reason(a, e), "comparable");  // without tile_memory.json the records tell, once read
  // -1 lies outside 0 .. 65535. The entry has no physical_tile either, yet the expected message
  // names logical_tile, so that field must be the one reported.
  const auto bad =
      folder("bad", R"({"memory_base": 4, "memory_size": 8, "tiles": [{"logical_tile": -1}]})", true);
  try {
    (void)sketch_run(bad);
    // ADD_FAILURE lets the test go on to the removal of the folders, where FAIL would return at
    // once.
    ADD_FAILURE() << "a malformed tile_memory.json was accepted";
  } catch (const InputError& error) {
    EXPECT_EQ(std::string(error.what()), (std::filesystem::path(bad) / "tile_memory.json").string() +
                                             ": tiles[0].logical_tile: expected an unsigned 16-bit integer");
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quarn_inspect
