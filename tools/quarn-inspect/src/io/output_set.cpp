#include "io/output_set.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "errors.hpp"
#include "json_names.hpp"

namespace quarn_inspect {

namespace fs = std::filesystem;

namespace {

constexpr const char* MANIFEST = ".quarn-run.json";
constexpr const char* FOLDER_LOCK = ".quarn-run.lock";
constexpr std::string_view STAGE_PREFIX = ".quarn-stage-";
constexpr const char* OWNER = "owner";
constexpr const char* JOURNAL = "journal";
constexpr const char* JOURNAL_PART = "journal.part";
constexpr const char* NEW_MANIFEST = "manifest";
constexpr std::string_view OWNER_TEXT = "quarn-inspect staging folder\n";
constexpr std::string_view JOURNAL_TEXT = "quarn-inspect commit journal\n";
constexpr const char* WRITTEN_BY = "quarn-inspect";
// A manifest is a few hundred bytes per file; anything this large is not one.
constexpr std::uint64_t MANIFEST_BYTES = std::uint64_t{1} << 24;

std::string reason_of(int error_number) { return std::strerror(error_number); }

// An open file descriptor, closed on every path out.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// 64 random bits as 16 hexadecimal digits.
std::string random_token() {
  std::random_device device;
  const std::uint64_t value = (std::uint64_t{device()} << 32) ^ device();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string hex64(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

bool parse_hex64(std::string_view text, std::uint64_t& value) {
  if (text.size() != 16) return false;
  value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return true;
}

// A name the tool may write in the folder: one plain component, none of its
// own bookkeeping names.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name.find('\n') == std::string_view::npos &&
         !name.starts_with(".quarn-");
}

// The content hash: 64-bit words mixed in turn, the tail and the length last.
class ContentHasher {
 public:
  void update(const char* data, std::size_t size) {
    bytes_ += size;
    while (size > 0 && tail_size_ > 0) {
      tail_[tail_size_++] = static_cast<unsigned char>(*data++);
      --size;
      if (tail_size_ == 8) {
        mix(word(tail_));
        tail_size_ = 0;
      }
    }
    for (; size >= 8; data += 8, size -= 8) mix(word(data));
    for (; size > 0; --size) tail_[tail_size_++] = static_cast<unsigned char>(*data++);
  }

  ContentDigest digest() const {
    ContentHasher last = *this;
    unsigned char padded[8]{};
    std::memcpy(padded, tail_, tail_size_);
    last.mix(word(padded) ^ (std::uint64_t{tail_size_} << 56));
    last.mix(bytes_);
    std::uint64_t hash = last.state_;
    hash ^= hash >> 30;
    hash *= 0xbf58476d1ce4e5b9ULL;
    hash ^= hash >> 27;
    hash *= 0x94d049bb133111ebULL;
    hash ^= hash >> 31;
    return {bytes_, hash};
  }

 private:
  static std::uint64_t word(const void* data) {
    std::uint64_t value;
    std::memcpy(&value, data, 8);
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    return value;
  }
  void mix(std::uint64_t value) {
    state_ ^= value * 0x9e3779b97f4a7c15ULL;
    state_ = std::rotl(state_, 29) * 0xc2b2ae3d27d4eb4fULL + 0x165667b19e3779f9ULL;
  }

  std::uint64_t state_ = 0x243f6a8885a308d3ULL;
  std::uint64_t bytes_ = 0;
  unsigned char tail_[8]{};
  std::size_t tail_size_ = 0;
};

// Writes to a file descriptor in pieces of 64 KiB, hashing what it writes.
class FileWriter : public std::streambuf {
 public:
  explicit FileWriter(int fd) : fd_(fd), buffer_(std::size_t{1} << 16) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  // 0 when everything was written, else the errno of the failure.
  int finish() {
    flush();
    return error_;
  }
  ContentDigest digest() const { return hasher_.digest(); }

 protected:
  int_type overflow(int_type c) override {
    if (!flush()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    const auto room = epptr() - pptr();
    if (size <= room) {
      std::memcpy(pptr(), data, static_cast<std::size_t>(size));
      pbump(static_cast<int>(size));
      return size;
    }
    if (!flush() || !write_all(data, static_cast<std::size_t>(size))) return 0;
    return size;
  }
  int sync() override { return flush() ? 0 : -1; }

 private:
  bool flush() {
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    const bool written = write_all(pbase(), size);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return written;
  }
  bool write_all(const char* data, std::size_t size) {
    if (error_ != 0) return false;
    hasher_.update(data, size);
    while (size > 0) {
      const ssize_t count = ::write(fd_, data, size);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        error_ = errno;
        return false;
      }
      data += count;
      size -= static_cast<std::size_t>(count);
    }
    return true;
  }

  int fd_;
  std::vector<char> buffer_;
  ContentHasher hasher_;
  int error_ = 0;
};

// The digest of a regular file in `folder`, reached without following a
// link; nothing when it is not a regular file or cannot be read.
std::optional<ContentDigest> file_digest(int folder, const char* name) {
  const Fd file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::nullopt;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  ContentHasher hasher;
  std::vector<char> piece(std::size_t{1} << 16);
  while (true) {
    const ssize_t count = ::read(file.get(), piece.data(), piece.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    hasher.update(piece.data(), static_cast<std::size_t>(count));
  }
  return hasher.digest();
}

// The type of `name` in `folder` (0 when absent), not following a link.
mode_t entry_type(int folder, const char* name) {
  struct stat status {};
  if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return status.st_mode & S_IFMT;
}

// Renames without replacing an existing name; 0 or the errno. File systems
// that cannot refuse a replacement fall back to a plain rename, after a
// check that the name is free.
int rename_new(int from_folder, const char* from, int to_folder, const char* to) {
  if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (entry_type(to_folder, to) != 0) return EEXIST;
  return ::renameat(from_folder, from, to_folder, to) == 0 ? 0 : errno;
}

// Reads a small regular file of `folder` whole, without following a link.
std::optional<std::string> read_small(int folder, const char* name, std::uint64_t limit) {
  const Fd file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::nullopt;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) > limit)
    return std::nullopt;
  std::string text;
  char piece[4096];
  while (true) {
    const ssize_t count = ::read(file.get(), piece, sizeof piece);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(piece, static_cast<std::size_t>(count));
    if (text.size() > limit) return std::nullopt;
  }
  return text;
}

// Writes a new file `name` in `folder` (which must not hold it); 0 or errno.
int write_new(int folder, const char* name, std::string_view content) {
  const Fd file(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return errno;
  FileWriter writer(file.get());
  writer.sputn(content.data(), static_cast<std::streamsize>(content.size()));
  return writer.finish();
}

// ---------------------------------------------------------------------------
// Signals. The staging folders of this process, so that a signal that ends it
// (SIGINT, SIGTERM, SIGHUP) removes them first. The handler reads only fixed
// slots (a slot's fields are set before its state says so) and calls only
// unlinkat(), which is safe in a handler. While a commit runs (`critical`),
// the handler only notes the signal; the commit raises it again once the
// folder holds one whole set.

struct StageSlot {
  std::atomic<int> state{0};
  int folder = -1;
  int stage = -1;
  std::atomic<int> files{0};  // new-0 .. new-(files-1) may exist
  char name[64]{};
};

enum SlotState : int { FREE, WRITING, HELD, KEPT };
constexpr std::size_t STAGE_SLOTS = 16;
StageSlot stage_slots[STAGE_SLOTS];
std::atomic<int> critical{0};
std::atomic<int> pending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// "new-<i>" into `out` (at least 32 bytes), without allocating.
void staged_name(int index, char* out) {
  char digits[16];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + index % 10);
    index /= 10;
  } while (index > 0);
  std::memcpy(out, "new-", 4);
  for (int i = 0; i < count; ++i) out[4 + i] = digits[count - 1 - i];
  out[4 + count] = '\0';
}

void remove_held_stages() {
  for (StageSlot& slot : stage_slots) {
    if (slot.state.load() != HELD) continue;
    char name[32];
    const int files = slot.files.load();
    for (int i = 0; i < files; ++i) {
      staged_name(i, name);
      ::unlinkat(slot.stage, name, 0);
    }
    ::unlinkat(slot.stage, NEW_MANIFEST, 0);
    ::unlinkat(slot.stage, JOURNAL_PART, 0);
    ::unlinkat(slot.stage, OWNER, 0);
    ::unlinkat(slot.folder, slot.name, AT_REMOVEDIR);
  }
}

void end_by_signal(int signal_number) {
  remove_held_stages();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  ::raise(signal_number);
}

void on_signal(int signal_number) {
  if (critical.load() > 0) {
    pending_signal.store(signal_number);
    return;
  }
  end_by_signal(signal_number);
}

// Once per process; a signal the process was told to ignore stays ignored.
void install_handlers() {
  static const bool installed = [] {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction previous {};
      if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = on_signal;
      action.sa_flags = SA_RESTART;
      ::sigemptyset(&action.sa_mask);
      ::sigaction(signal_number, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

// A section a signal does not interrupt: one noted meanwhile ends the process
// when the outermost section ends.
class Critical {
 public:
  Critical() { critical.fetch_add(1); }
  Critical(const Critical&) = delete;
  Critical& operator=(const Critical&) = delete;
  ~Critical() {
    if (critical.fetch_sub(1) == 1) {
      if (const int signal_number = pending_signal.exchange(0)) end_by_signal(signal_number);
    }
  }
};

std::size_t hold_slot(int folder, int stage, const std::string& name) {
  install_handlers();
  if (name.size() >= sizeof(StageSlot::name)) return STAGE_SLOTS;
  for (std::size_t i = 0; i < STAGE_SLOTS; ++i) {
    int expected = FREE;
    if (!stage_slots[i].state.compare_exchange_strong(expected, WRITING)) continue;
    stage_slots[i].folder = folder;
    stage_slots[i].stage = stage;
    stage_slots[i].files.store(0);
    std::memcpy(stage_slots[i].name, name.c_str(), name.size() + 1);
    stage_slots[i].state.store(HELD);
    return i;
  }
  return STAGE_SLOTS;
}

// ---------------------------------------------------------------------------
// The folder's lock, manifest and journals.

// Takes the folder's lock, waiting for a run that holds it.
Fd lock_folder(int folder, const std::string& shown) {
  Fd lock(::openat(folder, FOLDER_LOCK, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  const std::string path = (fs::path(shown) / FOLDER_LOCK).string();
  if (!lock) throw InputError(path + ": cannot lock: " + reason_of(errno));
  struct stat status {};
  if (::fstat(lock.get(), &status) != 0 || !S_ISREG(status.st_mode))
    throw InputError(path + ": cannot lock: not a regular file");
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw InputError(path + ": cannot lock: " + reason_of(errno));
  }
  return lock;
}

struct ManifestEntry {
  std::string name;
  std::string command;
  ContentDigest digest;
};

// The manifest of the folder: none when there is no manifest (or no regular
// file of this user under its name, which is then not trusted); an
// InputError when it is there and is not one.
std::vector<ManifestEntry> read_manifest(int folder, const std::string& shown) {
  struct stat status {};
  if (::fstatat(folder, MANIFEST, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != ::geteuid())
    return {};
  const std::string path = (fs::path(shown) / MANIFEST).string();
  const auto broken = [&path](const std::string& why) {
    return InputError(path + ": not a run manifest of quarn-inspect (" + why +
                      "); remove it together with the outputs it lists");
  };
  const auto text = read_small(folder, MANIFEST, MANIFEST_BYTES);
  if (!text) throw broken("cannot read it");
  const Json json = Json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("written_by") ||
      json["written_by"] != WRITTEN_BY || !json.contains("files") || !json["files"].is_array())
    throw broken("not its form");
  std::vector<ManifestEntry> entries;
  for (const auto& file : json["files"]) {
    ManifestEntry entry;
    std::uint64_t hash = 0;
    if (!file.is_object() || !file.contains("name") || !file["name"].is_string() ||
        !file.contains("command") || !file["command"].is_string() || !file.contains("bytes") ||
        !file["bytes"].is_number_unsigned() || !file.contains("hash") || !file["hash"].is_string() ||
        !parse_hex64(file["hash"].get<std::string>(), hash))
      throw broken("a file entry not of its form");
    entry.name = file["name"].get<std::string>();
    entry.command = file["command"].get<std::string>();
    entry.digest = {file["bytes"].get<std::uint64_t>(), hash};
    if (!plain_name(entry.name)) throw broken("a file name not of the folder");
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string manifest_text(const std::vector<ManifestEntry>& entries) {
  Json files = Json::array();
  for (const auto& entry : entries) {
    Json file = Json::object();
    file["name"] = entry.name;
    file["command"] = entry.command;
    file["bytes"] = entry.digest.bytes;
    file["hash"] = hex64(entry.digest.hash);
    files.push_back(std::move(file));
  }
  Json manifest = Json::object();
  manifest["written_by"] = WRITTEN_BY;
  manifest["files"] = std::move(files);
  return manifest.dump(2) + "\n";
}

// One rename of a commit. `old` moves a final name aside into the staging
// folder (`digest` is what it held, none for a symbolic link); `new` moves a
// staged file in.
struct JournalStep {
  bool old = false;
  std::string staged;  // name in the staging folder
  std::string final_name;
  std::optional<ContentDigest> digest;
};

std::string journal_text(const std::vector<JournalStep>& steps) {
  std::string text(JOURNAL_TEXT);
  for (const auto& step : steps) {
    text += step.old ? "old " : "new ";
    text += step.staged + ' ';
    text += step.digest ? std::to_string(step.digest->bytes) + ' ' + hex64(step.digest->hash) : "link -";
    text += ' ' + step.final_name + '\n';
  }
  return text;
}

bool staged_file_name(std::string_view name) {
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return (name.starts_with("new-") && digits(name.substr(4))) ||
         (name.starts_with("old-") && digits(name.substr(4))) || name == NEW_MANIFEST;
}

std::optional<std::vector<JournalStep>> parse_journal(std::string_view text) {
  if (!text.starts_with(JOURNAL_TEXT)) return std::nullopt;
  text.remove_prefix(JOURNAL_TEXT.size());
  std::vector<JournalStep> steps;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // "old|new STAGED BYTES|link HASH|- FINAL"; the final name is the rest.
    std::string_view fields[4];
    for (auto& field : fields) {
      const auto space = line.find(' ');
      if (space == std::string_view::npos) return std::nullopt;
      field = line.substr(0, space);
      line.remove_prefix(space + 1);
    }
    JournalStep step;
    if (fields[0] != "old" && fields[0] != "new") return std::nullopt;
    step.old = fields[0] == "old";
    step.staged = fields[1];
    step.final_name = line;
    if (!staged_file_name(step.staged) || !(plain_name(step.final_name) || step.final_name == MANIFEST))
      return std::nullopt;
    if (fields[2] != "link") {
      ContentDigest digest;
      const auto parsed =
          std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), digest.bytes);
      if (parsed.ec != std::errc{} || parsed.ptr != fields[2].data() + fields[2].size() ||
          !parse_hex64(fields[3], digest.hash))
        return std::nullopt;
      step.digest = digest;
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// Whether `name` in `folder` is what a journal step says it held.
bool holds(int folder, const char* name, const std::optional<ContentDigest>& digest) {
  if (!digest) return entry_type(folder, name) == S_IFLNK;
  return file_digest(folder, name) == digest;
}

// A failed rename of a commit: the final name and the reason.
struct StepFailure {
  std::string final_name;
  int error = 0;
};

// Completes a commit: what is still at its final name moves aside, then what
// is still staged moves in. Every step is done once however often this runs.
std::optional<StepFailure> complete(int folder, int stage, const std::vector<JournalStep>& steps) {
  for (const auto& step : steps) {
    if (!step.old || entry_type(stage, step.staged.c_str()) != 0) continue;
    if (entry_type(folder, step.final_name.c_str()) == 0) continue;
    if (!holds(folder, step.final_name.c_str(), step.digest)) return StepFailure{step.final_name, EEXIST};
    if (const int error = rename_new(folder, step.final_name.c_str(), stage, step.staged.c_str()))
      return StepFailure{step.final_name, error};
  }
  for (const auto& step : steps) {
    if (step.old || entry_type(stage, step.staged.c_str()) == 0) continue;
    if (const int error = rename_new(stage, step.staged.c_str(), folder, step.final_name.c_str()))
      return StepFailure{step.final_name, error};
  }
  return std::nullopt;
}

// Undoes a commit: what moved in moves back into the staging folder, then
// what moved aside moves back. Every step is done once however often this
// runs.
std::optional<StepFailure> undo(int folder, int stage, const std::vector<JournalStep>& steps) {
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (step->old || entry_type(stage, step->staged.c_str()) != 0) continue;
    if (entry_type(folder, step->final_name.c_str()) == 0) continue;
    if (!holds(folder, step->final_name.c_str(), step->digest)) return StepFailure{step->final_name, EEXIST};
    if (const int error = rename_new(folder, step->final_name.c_str(), stage, step->staged.c_str()))
      return StepFailure{step->final_name, error};
  }
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (!step->old || entry_type(stage, step->staged.c_str()) == 0) continue;
    if (const int error = rename_new(stage, step->staged.c_str(), folder, step->final_name.c_str()))
      return StepFailure{step->final_name, error};
  }
  return std::nullopt;
}

// Removes what the tool writes in a staging folder, then the folder if that
// left it empty. The owner file goes last.
void remove_stage(int folder, int stage, const std::string& name) {
  std::vector<std::string> names;
  if (const int copy = ::dup(stage); copy >= 0) {
    if (DIR* listing = ::fdopendir(copy)) {
      ::rewinddir(listing);  // the copy shares its position with `stage`
      while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
      ::closedir(listing);
    } else {
      ::close(copy);
    }
  }
  for (const auto& entry : names) {
    if (staged_file_name(entry) || entry == JOURNAL || entry == JOURNAL_PART)
      ::unlinkat(stage, entry.c_str(), 0);
  }
  ::unlinkat(stage, OWNER, 0);
  ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

// The names in `folder` that look like staging folders.
std::vector<std::string> stage_names(int folder) {
  std::vector<std::string> names;
  const int copy = ::dup(folder);
  if (copy < 0) return names;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return names;
  }
  ::rewinddir(listing);  // the copy shares its position with `folder`
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(STAGE_PREFIX)) names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// Recovers and removes the staging folders killed runs left in `folder`: of
// this user, mode 0700, with the marker, their owner's lock free. A staging
// folder with a journal needs the folder's lock (`locked`); without it such
// a folder is left and `true` returned, so the caller takes the lock and
// comes back. Anything else is left as it is.
bool remove_stale_stages(int folder, const std::string& shown, bool locked) {
  bool needs_lock = false;
  for (const auto& name : stage_names(folder)) {
    const Fd stage(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!stage) continue;
    struct stat status {};
    if (::fstat(stage.get(), &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
      continue;
    const Fd owner(::openat(stage.get(), OWNER, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!owner || ::fstat(owner.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    char marker[OWNER_TEXT.size()];
    if (::pread(owner.get(), marker, sizeof marker, 0) != static_cast<ssize_t>(sizeof marker) ||
        std::string_view(marker, sizeof marker) != OWNER_TEXT)
      continue;
    if (::flock(owner.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its run is alive
    if (entry_type(stage.get(), JOURNAL) != 0) {
      if (!locked) {
        needs_lock = true;
        continue;
      }
      const std::string path = (fs::path(shown) / name / JOURNAL).string();
      const auto text = read_small(stage.get(), JOURNAL, MANIFEST_BYTES);
      const auto steps = text ? parse_journal(*text) : std::nullopt;
      if (!steps)
        throw InputError(path + ": not a commit journal of quarn-inspect; remove " + name +
                         " and check the folder");
      if (complete(folder, stage.get(), *steps)) {
        if (const auto failed = undo(folder, stage.get(), *steps)) {
          throw InputError(path + ": an interrupted commit can neither be completed nor undone: " +
                           (fs::path(shown) / failed->final_name).string() + ": " + reason_of(failed->error));
        }
      }
    }
    remove_stage(folder, stage.get(), name);
  }
  return needs_lock;
}

}  // namespace

ContentDigest content_digest(std::string_view content) {
  ContentHasher hasher;
  hasher.update(content.data(), content.size());
  return hasher.digest();
}

// ---------------------------------------------------------------------------

struct OutputSet::Impl {
  struct File {
    std::string name;
    std::string content;  // until staged
    std::string staged;   // its name in the staging folder, once written
    ContentDigest digest;
  };

  std::string folder;
  std::string command;
  std::vector<File> files;
  Fd folder_fd;
  Fd stage_fd;
  Fd owner;
  std::string stage_name;
  std::size_t slot = STAGE_SLOTS;
  int next_file = 0;
  // Once a journal is written the staging folder stays until the commit is
  // settled, here or by a later run.
  bool journal_written = false;

  std::string path_of(const std::string& name) const { return (fs::path(folder) / name).string(); }

  void open_stage() {
    if (stage_fd) return;
    const std::string opened = folder.empty() ? "." : folder;
    std::error_code code;
    fs::create_directories(opened, code);
    if (code) throw InputError(opened + ": cannot create directory: " + code.message());
    folder_fd = Fd(::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd) throw InputError(opened + ": cannot open: " + reason_of(errno));
    if (remove_stale_stages(folder_fd.get(), folder, false)) {
      const Fd lock = lock_folder(folder_fd.get(), folder);
      const Critical section;
      remove_stale_stages(folder_fd.get(), folder, true);
    }
    for (int attempt = 0;; ++attempt) {
      stage_name = std::string(STAGE_PREFIX) + random_token();
      if (::mkdirat(folder_fd.get(), stage_name.c_str(), 0700) == 0) break;
      if (errno != EEXIST || attempt == 8)
        throw InputError(path_of(stage_name) + ": cannot create directory: " + reason_of(errno));
    }
    stage_fd =
        Fd(::openat(folder_fd.get(), stage_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!stage_fd || ::fstat(stage_fd.get(), &status) != 0 || status.st_uid != ::geteuid()) {
      stage_fd.reset();
      throw InputError(path_of(stage_name) + ": cannot open the staging folder it made");
    }
    // Locked before the marker is written: a run that sees the marker finds
    // the lock held.
    owner = Fd(::openat(stage_fd.get(), OWNER, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!owner || ::flock(owner.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::write(owner.get(), OWNER_TEXT.data(), OWNER_TEXT.size()) !=
            static_cast<ssize_t>(OWNER_TEXT.size())) {
      const int error = errno;
      discard();
      throw InputError(path_of(stage_name) + ": cannot write: " + reason_of(error));
    }
    slot = hold_slot(folder_fd.get(), stage_fd.get(), stage_name);
  }

  // Removes the staging folder unless a commit journal needs it.
  void discard() {
    if (slot < STAGE_SLOTS) stage_slots[slot].state.store(FREE);
    if (stage_fd && !journal_written) remove_stage(folder_fd.get(), stage_fd.get(), stage_name);
    slot = STAGE_SLOTS;
    owner.reset();
    stage_fd.reset();
  }

  void stage(std::string name, const std::function<void(std::ostream&)>& write) {
    if (!plain_name(name)) throw std::logic_error("not a plain output file name: " + name);
    open_stage();
    char staged[32];
    staged_name(next_file, staged);
    if (slot < STAGE_SLOTS) stage_slots[slot].files.store(next_file + 1);
    ++next_file;
    const Fd file(
        ::openat(stage_fd.get(), staged, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) throw InputError(path_of(name) + ": cannot write: " + reason_of(errno));
    FileWriter writer(file.get());
    try {
      std::ostream out(&writer);
      write(out);
      if (const int error = writer.finish())
        throw InputError(path_of(name) + ": cannot write: " + reason_of(error));
    } catch (...) {
      ::unlinkat(stage_fd.get(), staged, 0);
      throw;
    }
    // A name written again replaces its earlier content.
    const auto same = std::find_if(files.begin(), files.end(), [&](const File& f) { return f.name == name; });
    File* entry = same != files.end() ? &*same : &files.emplace_back();
    if (!entry->staged.empty()) ::unlinkat(stage_fd.get(), entry->staged.c_str(), 0);
    entry->name = std::move(name);
    entry->content.clear();
    entry->staged = staged;
    entry->digest = writer.digest();
  }

  std::vector<fs::path> commit();
};

std::vector<fs::path> OutputSet::Impl::commit() {
  for (auto& file : files) {
    if (!file.staged.empty()) continue;
    std::string content = std::move(file.content);
    std::string name = file.name;
    stage(name, [&content](std::ostream& out) {
      out.write(content.data(), static_cast<std::streamsize>(content.size()));
    });
  }
  if (files.empty()) return {};
  const int folder_handle = folder_fd.get();
  const int stage_handle = stage_fd.get();
  const Fd lock = lock_folder(folder_handle, folder);
  const Critical section;
  remove_stale_stages(folder_handle, folder, true);
  std::vector<ManifestEntry> manifest = read_manifest(folder_handle, folder);

  // Every final name is checked before anything moves.
  std::vector<JournalStep> steps;
  int aside = 0;
  const auto move_aside = [&](const std::string& name, std::optional<ContentDigest> digest) {
    steps.push_back(
        {.old = true, .staged = "old-" + std::to_string(aside++), .final_name = name, .digest = digest});
  };
  std::unordered_set<std::string> written;
  for (const auto& file : files) written.insert(file.name);
  const auto listed = [&manifest](const std::string& name) -> const ManifestEntry* {
    const auto found = std::find_if(manifest.begin(), manifest.end(),
                                    [&](const ManifestEntry& e) { return e.name == name; });
    return found != manifest.end() ? &*found : nullptr;
  };
  for (const auto& file : files) {
    struct stat status {};
    if (::fstatat(folder_handle, file.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      throw InputError(path_of(file.name) + ": cannot write: " + reason_of(errno));
    }
    if (S_ISLNK(status.st_mode)) {
      move_aside(file.name, std::nullopt);
      continue;
    }
    if (S_ISDIR(status.st_mode))
      throw InputError(path_of(file.name) + ": cannot replace: is a directory (no output was written)");
    if (!S_ISREG(status.st_mode))
      throw InputError(path_of(file.name) + ": cannot replace: not a regular file (no output was written)");
    const ManifestEntry* entry = listed(file.name);
    const auto digest = file_digest(folder_handle, file.name.c_str());
    if (entry == nullptr || digest != entry->digest)
      throw InputError(
          path_of(file.name) +
          ": cannot replace: not written by quarn-inspect, or changed since (no output was written; "
          "remove it or write into another folder)");
    move_aside(file.name, digest);
  }
  // The files of this command's last run that this run does not write go,
  // when unchanged; changed ones stay and leave the manifest. Those of other
  // commands stay listed while a file of their size is there (their content
  // is checked when a run replaces them).
  std::vector<ManifestEntry> kept;
  for (auto& entry : manifest) {
    if (written.contains(entry.name)) continue;
    if (entry.command == command) {
      const auto digest = file_digest(folder_handle, entry.name.c_str());
      if (digest == entry.digest) move_aside(entry.name, digest);
      continue;
    }
    struct stat status {};
    if (::fstatat(folder_handle, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) == entry.digest.bytes)
      kept.push_back(std::move(entry));
  }
  for (const auto& file : files) kept.push_back({file.name, command, file.digest});
  switch (entry_type(folder_handle, MANIFEST)) {
    case 0:
      break;
    case S_IFREG:
      move_aside(MANIFEST, file_digest(folder_handle, MANIFEST));
      break;
    case S_IFLNK:
      move_aside(MANIFEST, std::nullopt);
      break;
    default:
      throw InputError(path_of(MANIFEST) + ": cannot replace: not a regular file (no output was written)");
  }
  const std::string new_manifest = manifest_text(kept);
  if (const int error = write_new(stage_handle, NEW_MANIFEST, new_manifest))
    throw InputError(path_of(MANIFEST) + ": cannot write: " + reason_of(error));
  for (const auto& file : files)
    steps.push_back({.old = false, .staged = file.staged, .final_name = file.name, .digest = file.digest});
  steps.push_back(
      {.old = false, .staged = NEW_MANIFEST, .final_name = MANIFEST, .digest = content_digest(new_manifest)});

  // The journal appears whole (renamed into place) or not at all.
  const std::string journal = journal_text(steps);
  if (const int error = write_new(stage_handle, JOURNAL_PART, journal))
    throw InputError(path_of(stage_name) + ": cannot write: " + reason_of(error));
  if (::renameat(stage_handle, JOURNAL_PART, stage_handle, JOURNAL) != 0)
    throw InputError(path_of(stage_name) + ": cannot write: " + reason_of(errno));
  journal_written = true;
  if (slot < STAGE_SLOTS) stage_slots[slot].state.store(KEPT);

  if (const auto failed = complete(folder_handle, stage_handle, steps)) {
    const std::string reason = path_of(failed->final_name) + ": cannot write: " + reason_of(failed->error);
    if (const auto stuck = undo(folder_handle, stage_handle, steps)) {
      throw InputError(reason + "; undoing the commit failed too (" + path_of(stuck->final_name) + ": " +
                       reason_of(stuck->error) + "): the next run into " +
                       (folder.empty() ? std::string(".") : folder) + " completes or undoes it");
    }
    journal_written = false;
    throw InputError(reason + " (no output was written)");
  }
  journal_written = false;
  std::vector<fs::path> paths;
  for (const auto& file : files) paths.push_back(fs::path(folder) / file.name);
  files.clear();
  discard();
  return paths;
}

OutputSet::OutputSet(std::string folder, std::string command) : impl_(std::make_unique<Impl>()) {
  impl_->folder = std::move(folder);
  impl_->command = std::move(command);
}

OutputSet::~OutputSet() { impl_->discard(); }

void OutputSet::add(std::string name, std::string content) {
  if (!plain_name(name)) throw std::logic_error("not a plain output file name: " + name);
  // A name added again replaces its earlier content.
  auto& files = impl_->files;
  const auto same =
      std::find_if(files.begin(), files.end(), [&](const Impl::File& f) { return f.name == name; });
  if (same != files.end()) {
    if (!same->staged.empty()) ::unlinkat(impl_->stage_fd.get(), same->staged.c_str(), 0);
    same->staged.clear();
    same->content = std::move(content);
    return;
  }
  files.push_back({.name = std::move(name), .content = std::move(content), .staged = {}, .digest = {}});
}

void OutputSet::add(std::string name, std::vector<std::uint8_t> content) {
  add(std::move(name), std::string(content.begin(), content.end()));
}

void OutputSet::stage(std::string name, std::string_view content) {
  impl_->stage(std::move(name), [content](std::ostream& out) {
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  });
}

void OutputSet::stage(std::string name, const std::function<void(std::ostream&)>& write) {
  impl_->stage(std::move(name), write);
}

std::vector<fs::path> OutputSet::commit() {
  try {
    return impl_->commit();
  } catch (...) {
    impl_->discard();
    throw;
  }
}

bool OutputSet::empty() const { return impl_->files.empty(); }

void check_output_folder(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code error;
  fs::path path = fs::absolute(folder, error);
  if (error) throw InputError("--out: " + folder + ": " + error.message());
  while (!fs::exists(path, error)) {
    if (!path.has_parent_path() || path.parent_path() == path) break;
    path = path.parent_path();
  }
  if (!fs::is_directory(path, error))
    throw InputError("--out: " + folder + ": " + path.string() + " is not a folder");
  // A file made and removed again: permissions alone do not tell (file
  // systems that take no files, read-only mounts, a superuser). Its name is
  // random, so nobody can have planted it.
  const Fd handle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string probe = ".quarn-check-" + random_token();
  const Fd file(handle ? ::openat(handle.get(), probe.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                       : -1);
  if (!file) throw InputError("--out: " + folder + ": cannot create files in " + path.string());
  ::unlinkat(handle.get(), probe.c_str(), 0);
}

}  // namespace quarn_inspect
