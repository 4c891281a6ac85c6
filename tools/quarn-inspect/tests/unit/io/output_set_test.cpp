// Writing outputs into a folder others may write too: no link inside it is
// followed, clean-up removes only the tool's own staging folders, and a
// folder holds one whole set of a command's files, even after a failed or
// killed commit.
#include "io/output_set.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "errors.hpp"

namespace quarn_inspect {
namespace {

namespace fs = std::filesystem;

class Scratch {
 public:
  Scratch() {
    path_ = fs::temp_directory_path() /
            ("quarn-inspect-outputs-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Scratch() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  std::string folder() const { return path_.string(); }

  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Every name in the folder, sub-folders' entries as "folder/name".
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(path_))
      names.push_back(fs::relative(entry.path(), path_).string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The names the tool's bookkeeping leaves out.
  std::vector<std::string> outputs() const {
    auto names = entries();
    std::erase_if(names, [](const std::string& name) {
      return name == ".quarn-run.json" || name == ".quarn-run.lock";
    });
    return names;
  }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

std::string input_error(const std::function<void()>& action) {
  try {
    action();
  } catch (const InputError& error) {
    return error.what();
  }
  return "no error";
}

// Commits `files` (name and content) as a run of `command` into `folder`.
void commit_run(const std::string& folder, const std::string& command,
                const std::map<std::string, std::string>& files) {
  OutputSet outputs(folder, command);
  for (const auto& [name, content] : files) outputs.add(name, content);
  outputs.commit();
}

TEST(OutputSet, CommitsEveryFileWithAManifest) {
  Scratch scratch;
  OutputSet outputs(scratch.folder(), "test");
  outputs.add("a.json", std::string("{}\n"));
  outputs.add("b.bin", std::vector<std::uint8_t>{0, 1, 2});
  outputs.stage("c.json", std::string_view("[]\n"));
  EXPECT_FALSE(fs::exists(scratch.path() / "c.json")) << "nothing under its name before the commit";
  const auto written = outputs.commit();
  EXPECT_EQ(written, (std::vector<fs::path>{scratch.path() / "a.json", scratch.path() / "b.bin",
                                            scratch.path() / "c.json"}));
  EXPECT_EQ(scratch.entries(),
            (std::vector<std::string>{".quarn-run.json", ".quarn-run.lock", "a.json", "b.bin", "c.json"}));
  EXPECT_EQ(fs::file_size(scratch.path() / "b.bin"), 3u);
  const std::string manifest = scratch.read(".quarn-run.json");
  EXPECT_NE(manifest.find("\"written_by\": \"quarn-inspect\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("\"command\": \"test\""), std::string::npos) << manifest;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(content_digest("[]\n").hash));
  EXPECT_NE(manifest.find(hash), std::string::npos) << manifest;
}

// Links planted under the old temporary names, at a final name and at the
// manifest's name: none is followed, the victim stays as it was.
TEST(OutputSet, PlantedLinksAreNeverFollowed) {
  Scratch outside;
  outside.write("victim.txt", "precious content");
  const auto victim = outside.path() / "victim.txt";
  Scratch scratch;
  for (int pid = ::getpid(); pid < ::getpid() + 40; ++pid) {
    for (const char* name : {"memory.json", "memory.html"})
      fs::create_symlink(
          victim, scratch.path() / std::string(".").append(name).append(".tmp-").append(std::to_string(pid)));
  }
  fs::create_symlink(victim, scratch.path() / "memory.json");
  fs::create_symlink(victim, scratch.path() / ".quarn-run.json");
  fs::create_symlink(victim, scratch.path() / ".quarn-run.lock.victim");
  commit_run(scratch.folder(), "memory", {{"memory.json", "{\"tiles\": []}\n"}, {"memory.html", "<html>"}});
  EXPECT_EQ(outside.read("victim.txt"), "precious content");
  EXPECT_FALSE(fs::is_symlink(scratch.path() / "memory.json"));
  EXPECT_EQ(scratch.read("memory.json"), "{\"tiles\": []}\n");
  EXPECT_FALSE(fs::is_symlink(scratch.path() / ".quarn-run.json"));

  // The lock itself a link: refused, not followed.
  Scratch locked;
  fs::create_symlink(victim, locked.path() / ".quarn-run.lock");
  EXPECT_NE(input_error([&] {
              commit_run(locked.folder(), "memory", {{"memory.json", "{}"}});
            }).find(".quarn-run.lock: cannot lock: "),
            std::string::npos);
  EXPECT_EQ(outside.read("victim.txt"), "precious content");
}

// Clean-up removes the staging folder of a run that ended without its
// chance to (here: _exit), and nothing else: neither files that look like
// the old temporary names nor a folder named like a staging folder without
// the marker, nor the staging folder of a run still alive.
TEST(OutputSet, CleanUpRemovesOnlyStagingFoldersOfEndedRuns) {
  Scratch scratch;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OutputSet outputs(scratch.folder(), "killed");
    outputs.stage("big.json", std::string_view("{}\n"));
    ::_exit(0);  // no destructor runs
  }
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(scratch.entries().size(), 3u) << "the ended run's staging folder, its owner file and output";

  scratch.write(".notes.tmp-99999", "my notes");
  scratch.write(".x.tmp-1", "a draft");
  fs::create_directory(scratch.path() / ".quarn-stage-0123456789abcdef");
  fs::permissions(scratch.path() / ".quarn-stage-0123456789abcdef", fs::perms::owner_all);
  scratch.write(".quarn-stage-0123456789abcdef/new-0", "not the tool's");
  // A staging folder whose run is alive: its owner file is locked.
  fs::create_directory(scratch.path() / ".quarn-stage-00000000000000aa");
  fs::permissions(scratch.path() / ".quarn-stage-00000000000000aa", fs::perms::owner_all);
  scratch.write(".quarn-stage-00000000000000aa/owner", "quarn-inspect staging folder\n");
  const int held = ::open((scratch.path() / ".quarn-stage-00000000000000aa/owner").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  commit_run(scratch.folder(), "memory", {{"memory.json", "{}\n"}});
  ::close(held);
  EXPECT_EQ(scratch.outputs(),
            (std::vector<std::string>{".notes.tmp-99999", ".quarn-stage-00000000000000aa",
                                      ".quarn-stage-00000000000000aa/owner", ".quarn-stage-0123456789abcdef",
                                      ".quarn-stage-0123456789abcdef/new-0", ".x.tmp-1", "memory.json"}));
}

TEST(OutputSet, ASignalRemovesTheStagingFolderAndEndsTheProcess) {
  Scratch scratch;
  for (const int signal_number : {SIGTERM, SIGINT}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      OutputSet outputs(scratch.folder(), "test");
      outputs.stage("big.json", std::string_view("{}\n"));
      ::raise(signal_number);
      ::_exit(0);  // not reached
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_TRUE(scratch.entries().empty());
  }
}

// A final name that cannot be replaced fails the command before anything
// moves: the older run's files stay, none of the new ones appears.
TEST(OutputSet, ANameInTheWayLeavesTheOlderRun) {
  Scratch scratch;
  commit_run(scratch.folder(), "demo", {{"a.json", "old a"}, {"b.json", "old b"}, {"c.json", "old c"}});
  fs::remove(scratch.path() / "b.json");
  fs::create_directories(scratch.path() / "b.json" / "keep");
  EXPECT_EQ(
      input_error([&] {
        commit_run(scratch.folder(), "demo", {{"a.json", "new a"}, {"b.json", "new b"}, {"c.json", "new c"}});
      }),
      (scratch.path() / "b.json").string() + ": cannot replace: is a directory (no output was written)");
  EXPECT_EQ(scratch.read("a.json"), "old a");
  EXPECT_EQ(scratch.read("c.json"), "old c");
  EXPECT_EQ(scratch.outputs(), (std::vector<std::string>{"a.json", "b.json", "b.json/keep", "c.json"}));

  // A file the tool did not write, or one changed since, is never replaced.
  Scratch foreign;
  foreign.write("a.json", "the user's");
  EXPECT_NE(input_error([&] {
              commit_run(foreign.folder(), "demo", {{"a.json", "new a"}});
            }).find("a.json: cannot replace: not written by quarn-inspect, or changed since"),
            std::string::npos);
  EXPECT_EQ(foreign.read("a.json"), "the user's");
  EXPECT_EQ(foreign.outputs(), (std::vector<std::string>{"a.json"}));
  commit_run(scratch.folder(), "other", {{"d.json", "old d"}});
  scratch.write("d.json", "old d, edited");
  EXPECT_NE(input_error([&] {
              commit_run(scratch.folder(), "other", {{"d.json", "new d"}});
            }).find("d.json: cannot replace: not written by quarn-inspect, or changed since"),
            std::string::npos);
  EXPECT_EQ(scratch.read("d.json"), "old d, edited");
}

// A run replaces its command's previous run: files it does not write again
// go when unchanged; other commands' files stay.
TEST(OutputSet, ARunReplacesItsCommandsPreviousRun) {
  Scratch scratch;
  commit_run(scratch.folder(), "sample", {{"graph.json", "graph"}});
  commit_run(scratch.folder(), "decode", {{"report.json", "r1"}, {"trace.json", "t1"}, {"notes.csv", "n1"}});
  scratch.write("notes.csv", "n1, edited by the user");
  commit_run(scratch.folder(), "decode", {{"report.json", "r2"}, {"operations.json", "o2"}});
  EXPECT_EQ(scratch.outputs(),
            (std::vector<std::string>{"graph.json", "notes.csv", "operations.json", "report.json"}));
  EXPECT_EQ(scratch.read("report.json"), "r2");
  EXPECT_EQ(scratch.read("graph.json"), "graph");
  EXPECT_EQ(scratch.read("notes.csv"), "n1, edited by the user");
  // A file of another command is replaced when unchanged, and is then this
  // command's.
  commit_run(scratch.folder(), "demo", {{"graph.json", "graph 2"}});
  commit_run(scratch.folder(), "demo", {{"other.json", "x"}});
  EXPECT_EQ(scratch.outputs(),
            (std::vector<std::string>{"notes.csv", "operations.json", "other.json", "report.json"}));
}

// The state a commit killed part-way leaves: the staging folder with its
// marker (its owner's lock free), the journal, and some renames done.
struct KilledCommit {
  std::string stage;
  std::vector<std::string> journal;
};

void leave_killed_commit(const Scratch& scratch, const KilledCommit& killed,
                         const std::map<std::string, std::string>& staged) {
  const auto stage = scratch.path() / killed.stage;
  fs::create_directory(stage);
  fs::permissions(stage, fs::perms::owner_all, fs::perm_options::replace);
  scratch.write(killed.stage + "/owner", "quarn-inspect staging folder\n");
  for (const auto& [name, content] : staged) scratch.write(killed.stage + "/" + name, content);
  std::string journal = "quarn-inspect commit journal\n";
  for (const auto& line : killed.journal) journal += line + "\n";
  scratch.write(killed.stage + "/journal", journal);
}

std::string digest_text(const std::string& content) {
  const auto digest = content_digest(content);
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(digest.hash));
  return std::to_string(digest.bytes) + " " + hash;
}

std::string manifest_of(const std::string& command, const std::map<std::string, std::string>& files) {
  std::string text = "{\"written_by\": \"quarn-inspect\", \"files\": [";
  bool first = true;
  for (const auto& [name, content] : files) {
    const auto digest = content_digest(content);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(digest.hash));
    text += std::string(first ? "" : ", ") + "{\"name\": \"" + name + "\", \"command\": \"" + command +
            "\", \"bytes\": " + std::to_string(digest.bytes) + ", \"hash\": \"" + hash + "\"}";
    first = false;
  }
  return text + "]}\n";
}

// The next run completes a killed commit before it does anything else.
TEST(OutputSet, TheNextRunCompletesAKilledCommit) {
  Scratch scratch;
  commit_run(scratch.folder(), "demo", {{"a.json", "old a"}, {"b.json", "old b"}});
  const std::string old_manifest = scratch.read(".quarn-run.json");
  const std::string new_manifest = manifest_of("demo", {{"a.json", "new a"}, {"b.json", "new b"}});
  // Killed after a.json moved aside: b.json and the manifest still in place.
  fs::rename(scratch.path() / "a.json", scratch.path() / "moved-aside");
  leave_killed_commit(scratch,
                      {.stage = ".quarn-stage-00000000000000bb",
                       .journal = {"old old-0 " + digest_text("old a") + " a.json",
                                   "old old-1 " + digest_text("old b") + " b.json",
                                   "old old-2 " + digest_text(old_manifest) + " .quarn-run.json",
                                   "new new-0 " + digest_text("new a") + " a.json",
                                   "new new-1 " + digest_text("new b") + " b.json",
                                   "new manifest " + digest_text(new_manifest) + " .quarn-run.json"}},
                      {{"new-0", "new a"}, {"new-1", "new b"}, {"manifest", new_manifest}});
  fs::rename(scratch.path() / "moved-aside", scratch.path() / ".quarn-stage-00000000000000bb" / "old-0");

  // Any run into the folder, of any command, settles it first.
  OutputSet next(scratch.folder(), "other");
  next.stage("c.json", std::string_view("c"));
  EXPECT_EQ(scratch.read("a.json"), "new a");
  EXPECT_EQ(scratch.read("b.json"), "new b");
  EXPECT_EQ(scratch.read(".quarn-run.json"), new_manifest);
  EXPECT_FALSE(fs::exists(scratch.path() / ".quarn-stage-00000000000000bb"));
  next.commit();
  // The completed run's files are the tool's: a later run replaces them.
  commit_run(scratch.folder(), "demo", {{"a.json", "newer a"}});
  EXPECT_EQ(scratch.outputs(), (std::vector<std::string>{"a.json", "c.json"}));
}

// Where completing fails (a file changed since the commit was killed), the
// next run undoes it: the older run's files are back.
TEST(OutputSet, TheNextRunUndoesAKilledCommitItCannotComplete) {
  Scratch scratch;
  commit_run(scratch.folder(), "demo", {{"a.json", "old a"}, {"b.json", "old b"}});
  const std::string old_manifest = scratch.read(".quarn-run.json");
  fs::rename(scratch.path() / "a.json", scratch.path() / "moved-aside");
  leave_killed_commit(scratch,
                      {.stage = ".quarn-stage-00000000000000cc",
                       .journal = {"old old-0 " + digest_text("old a") + " a.json",
                                   "old old-1 " + digest_text("old b") + " b.json",
                                   "old old-2 " + digest_text(old_manifest) + " .quarn-run.json",
                                   "new new-0 " + digest_text("new a") + " a.json",
                                   "new new-1 " + digest_text("new b") + " b.json"}},
                      {{"new-0", "new a"}, {"new-1", "new b"}});
  fs::rename(scratch.path() / "moved-aside", scratch.path() / ".quarn-stage-00000000000000cc" / "old-0");
  scratch.write("b.json", "old b, edited after the kill");

  OutputSet next(scratch.folder(), "other");
  next.stage("c.json", std::string_view("c"));
  EXPECT_EQ(scratch.read("a.json"), "old a");
  EXPECT_EQ(scratch.read("b.json"), "old b, edited after the kill");
  EXPECT_EQ(scratch.read(".quarn-run.json"), old_manifest);
  EXPECT_FALSE(fs::exists(scratch.path() / ".quarn-stage-00000000000000cc"));
}

// Runs killed at any moment of their commit, and runs side by side, leave
// one whole set: every file of one run, none of another.
TEST(OutputSet, KilledAndConcurrentRunsNeverMix) {
  Scratch scratch;
  const auto files_of = [](int run) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 40; ++i)
      files[std::string("f").append(std::to_string(i)).append(".json")] =
          std::string("run ").append(std::to_string(run));
    return files;
  };
  const auto whole_set = [&] {
    const std::string first = scratch.read("f0.json");
    for (int i = 1; i < 40; ++i) {
      if (scratch.read(std::string("f").append(std::to_string(i)).append(".json")) != first) return false;
    }
    return true;
  };
  commit_run(scratch.folder(), "demo", files_of(0));
  for (int round = 1; round <= 12; ++round) {
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
      children[k] = ::fork();
      if (children[k] == 0) {
        try {
          commit_run(scratch.folder(), "demo", files_of(2 * round + k));
        } catch (...) {
          ::_exit(1);
        }
        ::_exit(0);
      }
    }
    ::usleep(static_cast<useconds_t>(200 * round));
    ::kill(children[round % 2], SIGKILL);
    int status = 0;
    ::waitpid(children[1 - round % 2], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run not killed succeeds";
    ::waitpid(children[round % 2], nullptr, 0);
    // The next run settles whatever the killed one left.
    { OutputSet(scratch.folder(), "probe").stage("probe.json", std::string_view("p")); }
    EXPECT_TRUE(whole_set()) << "round " << round;
  }
}

}  // namespace
}  // namespace quarn_inspect
