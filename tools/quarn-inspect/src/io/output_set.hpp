// Writing a command's outputs into its folder: all or nothing, and safe when
// others can write that folder too.
//
// The folder is the path the user gave (created with its parents when it
// does not exist; symbolic links in that path, the last one included, are
// followed: it is the user's own path). It is opened once as a directory
// handle, and every name inside it is reached through that handle without
// following a symbolic link. What a run puts there:
//
// - `.quarn-stage-<token>/` (token: 64 random bits): the run's staging
//   folder, made with mode 0700 by the run itself. Its file `owner` holds the
//   marker "quarn-inspect staging folder" and a lock (flock) the run holds
//   while it lives. Outputs are written there as `new-<i>`, each created new
//   (never through an existing name), and renamed into the folder at commit.
// - `.quarn-run.json`: the manifest, the files of the last run of each
//   command in the folder with their sizes and a 64-bit content hash, so that
//   a later run tells a file it wrote from one changed since.
// - `.quarn-run.lock`: held (flock) while a run commits, so two runs into one
//   folder never mix; an empty file, left in place.
//
// Commit (`OutputSet::commit`), under the folder's lock: a staging folder a
// killed run left behind is recovered first (below); then every final name is
// checked before anything is renamed. A name that is free is taken; a symbolic
// link there is replaced (the link, never what it points to); a regular file is
// replaced only when the manifest lists it unchanged; anything else (a folder,
// a file the tool did not write or one changed since, a device) fails the
// command with an `InputError` naming it, and nothing is written. Then the
// files to replace, and the files of the same command's previous run that
// this run does not write (when unchanged), move aside into the staging folder,
// the new files move in (never over an existing name) and the new manifest
// last, all under a journal in the staging folder. A failing rename moves
// everything back. A run killed meanwhile leaves the journal: the next run into
// the folder completes it, or undoes it where completing fails, before it
// does anything else. So the folder holds the old set or the new one.
//
// Clean-up removes only staging folders of the current user that carry the
// marker, whose owner's lock is free (its process ended), and in them only the
// files the tool writes there; nothing else in the folder is removed, and
// files of other commands' runs stay as they are. A signal that ends the
// process (SIGINT, SIGTERM, SIGHUP) removes the run's staging folder first,
// except during a commit, which it lets finish.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_inspect {

// Checks before any work that `folder` can be written: a file can be made in
// it, or, when it does not exist yet, in its nearest existing parent (the
// probe file, named with a random token, is removed again). An InputError
// "--out: FOLDER: <why>" otherwise; an empty name passes.
void check_output_folder(const std::string& folder);

// The size and 64-bit content hash of bytes, as the manifest records them
// (not a cryptographic hash: it tells a changed file, not a forged one).
struct ContentDigest {
  std::uint64_t bytes = 0;
  std::uint64_t hash = 0;
  bool operator==(const ContentDigest&) const = default;
};
ContentDigest content_digest(std::string_view content);

// Files a command writes into one folder. None of them appears under its
// name until `commit`; a file may be staged early (written into the staging
// folder at once, so its content need not stay in memory). Names are plain
// file names in the folder.
class OutputSet {
 public:
  // `command` names the run in the manifest: a run replaces the files its
  // command wrote last into the folder. An empty folder is the current one.
  OutputSet(std::string folder, std::string command);
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;
  // A staging folder that was never committed is removed.
  ~OutputSet();

  void add(std::string name, std::string content);
  void add(std::string name, std::vector<std::uint8_t> content);

  // Writes `content` into the staging folder now (creating the folder with
  // its parents as needed); `commit` renames it into place with the others.
  // On failure an `InputError` names the path.
  void stage(std::string name, std::string_view content);
  // The same, for content that `write` streams into the staged file.
  void stage(std::string name, const std::function<void(std::ostream&)>& write);

  // Stages every file added and not yet staged, then commits them all (see
  // above). On failure nothing of this set is in place and an `InputError`
  // names the path. Returns the paths written, in the order they were added.
  std::vector<std::filesystem::path> commit();

  bool empty() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn_inspect
