// Reading input files within input_bytes: regular files only, refused by
// type or size before a byte is read, a FIFO without waiting for a writer.
#include "quarn/host/input_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "quarn/host/input_limits.hpp"

namespace quarn_host {
namespace {

// Exercises input-file opening, whole-file reading and piecewise reading against real file-system
// entries. The fixture builds a folder before each test and deletes it afterwards, so both tests
// using it start from the same 13-byte document and FIFO. Refusals run from one table through both
// open_input_file and read_input_file, which must report identical errors. The last test needs no
// files and writes the limits through the INPUT_LIMIT_NAMES member pointers.
class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    folder_ = std::filesystem::temp_directory_path() / ("quarn-input-file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    // The temporary stream closes at the end of this statement, so the bytes are on file before a
    // test opens it.
    std::ofstream(folder_ / "doc.json", std::ios::binary) << "0123456789abc";  // 13 bytes
    ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string path(const char* name) const { return (folder_ / name).string(); }

  std::filesystem::path folder_;
};

TEST_F(InputFileTest, ReadsRegularFilesUpToTheLimit) {
  // The first limit equals the file's size: the limit is inclusive, and 12 is refused in the table
  // below.
  for (const std::uint64_t limit : {std::uint64_t{13}, InputLimits{}.input_bytes}) {
    const auto content = read_input_file(path("doc.json"), limit);
    ASSERT_TRUE(content) << content.error().message;
    EXPECT_EQ(*content, "0123456789abc");
  }
  const auto open = open_input_file(path("doc.json"), 13);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->size(), 13u);
  char piece[8];
  // Eight of the 13 bytes fit, and the buffer gets no terminating NUL, so the string is built from
  // the count.
  const auto count = read_input_piece(open->descriptor(), piece, sizeof piece, path("doc.json"));
  ASSERT_TRUE(count);
  EXPECT_EQ(std::string(piece, *count), "01234567");
}

TEST_F(InputFileTest, RefusesByTypeAndSizeBeforeReading) {
  struct Case {
    std::string path;
    std::uint64_t limit;
    InputFileFault fault;
    int error_number;
    std::string message;
  };
  const Case cases[] = {
      {path("doc.json"), 12, InputFileFault::too_large, 0,
       path("doc.json") + ": 13 bytes are more than the limit input_bytes 12"},
      {path("fifo"), 100, InputFileFault::not_regular, 0,
       path("fifo") + ": cannot read: not a regular file (a FIFO)"},
      {folder_.string(), 100, InputFileFault::not_regular, EISDIR,
       folder_.string() + ": cannot read: is a directory"},
      {"/dev/zero", 100, InputFileFault::not_regular, 0,
       "/dev/zero: cannot read: not a regular file (a character device)"},
      {path("missing.json"), 100, InputFileFault::system, ENOENT,
       path("missing.json") + ": cannot read: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A blocking open of the FIFO would hang the test here, since nothing opens it for writing.
    const auto opened = open_input_file(c.path, c.limit);
    const auto read = read_input_file(c.path, c.limit);
    ASSERT_FALSE(opened);
    ASSERT_FALSE(read);
    for (const auto& error : {opened.error(), read.error()}) {
      EXPECT_EQ(error.fault, c.fault);
      EXPECT_EQ(error.error_number, c.error_number);
      EXPECT_EQ(error.message, c.message);
    }
  }
}

TEST(InputLimitNames, NameEveryLimitOnce) {
  InputLimits limits;
  std::uint64_t value = 1;
  // Numbers follow table order, so a duplicated, missing or reordered entry leaves some limit with
  // a value other than the 1 to 4 expected below.
  for (const auto& limit : INPUT_LIMIT_NAMES) limits.*limit.member = value++;
  EXPECT_EQ(limits, (InputLimits{.input_bytes = 1, .phase_tiles = 2, .string_bytes = 3, .text_bytes = 4}));
  EXPECT_EQ(InputLimits{}.input_bytes, std::uint64_t{1} << 30);
}

}  // namespace
}  // namespace quarn_host
