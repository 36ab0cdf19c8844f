// The window-state file on disk: where it lives, and a replacement that never loses the
// previous file, whatever happens half-way.
#include "platform/window_state/state_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <stdexcept>

#include "platform/window_state/saved_window_state.hpp"
#include "scratch.hpp"

namespace vantro::platform {
namespace {

using testing::read_text;
using testing::Scratch;
using testing::write_text;

TEST(ConfigDirectory, FromTheEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* expected;  // nullptr: from the user database
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME",
       {{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/u"}},
       "/x/conf/com.pelmora.desktop"},
      {"trailing slashes", {{"XDG_CONFIG_HOME", "/x/conf//"}}, "/x/conf/com.pelmora.desktop"},
      {"HOME without XDG_CONFIG_HOME",
       {{"HOME", "/home/u"}},
       "/home/u/.config/com.pelmora.desktop"},
      {"empty XDG_CONFIG_HOME",
       {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
       "/home/u/.config/com.pelmora.desktop"},
      {"relative XDG_CONFIG_HOME is ignored",
       {{"XDG_CONFIG_HOME", "conf"}, {"HOME", "/home/u"}},
       "/home/u/.config/com.pelmora.desktop"},
      {"neither", {}, nullptr},
  };
  for (const auto& c : cases) {
    // The lambda stands in for getenv. A variable set to "" yields a pointer to an empty string,
    // while an absent one yields nullptr, so the two cases stay distinct. The pointer refers into
    // c.env, which outlives the call.
    auto dir = config_directory("com.pelmora.desktop", [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    ASSERT_TRUE(dir) << c.name;
    if (c.expected) {
      EXPECT_EQ(*dir, c.expected) << c.name;
    } else {
      // The home directory now depends on the account running the test, so just the shape is
      // checked: an absolute path with the expected ending.
      EXPECT_TRUE(dir->starts_with("/") && dir->ends_with("/.config/com.pelmora.desktop"))
          << c.name << ": " << *dir;
    }
  }
}

// The real calls, with one of them made to fail or to die.
class FaultyOps : public StateFileOps {
 public:
  // Both write faults let half of the first write through and differ in the second call: one
  // throws, the other returns -1 with ENOSPC.
  enum class Fault { none, write_dies_half_way, write_fails_half_way, fsync, close, rename };
  Fault fault = Fault::none;
  // Counts over the object's whole life and is not reset, so a write fault needs a new FaultyOps
  // for each replacement.
  int writes = 0;

  ssize_t write(int fd, const void* data, std::size_t size) override {
    ++writes;
    if (fault == Fault::write_dies_half_way || fault == Fault::write_fails_half_way) {
      // A short count is legal for write, so the caller must come back for the rest. Of 300 bytes,
      // 150 reach the disk and the second call meets the fault.
      if (writes == 1) return StateFileOps::write(fd, data, size / 2);
      if (fault == Fault::write_dies_half_way) {
        // The process ends here: nothing after this point runs, no clean-up either.
        throw std::runtime_error("killed");
      }
      errno = ENOSPC;
      return -1;
    }
    return StateFileOps::write(fd, data, size);
  }
  int fsync(int fd) override {
    // The comma expression sets errno and then yields -1, the way the system call reports an
    // error.
    if (fault == Fault::fsync) return errno = EIO, -1;
    return StateFileOps::fsync(fd);
  }
  int close(int fd) override {
    // The descriptor is really closed before the fault is reported, so the simulated failure does
    // not leak it.
    const int result = StateFileOps::close(fd);
    if (fault == Fault::close) return errno = EIO, -1;
    return result;
  }
  int rename(const char* from, const char* to) override {
    if (fault == Fault::rename) return errno = EXDEV, -1;
    return StateFileOps::rename(from, to);
  }
};

// The height is fixed and the width tells the generations apart: 1000 is the old file, 2000 the
// failed replacement, 3000 the next one.
std::string some_state(std::uint32_t width) {
  SavedWindowState s;
  s.width = width;
  s.height = 700;
  return format_window_states({{"main", s}});
}

TEST(AtomicWrite, AWriteThatDiesHalfWayLeavesThePreviousFileWholeAndReadable) {
  Scratch dir;
  const auto target = dir.path() / ".window-state.json";
  const std::string previous = some_state(1000);
  write_text(target, previous);

  FaultyOps ops;
  ops.fault = FaultyOps::Fault::write_dies_half_way;
  // The exception stands for the end of the process, so it has to travel out through the
  // replacement. The target must still hold the old text, which rules out writing into it
  // directly.
  EXPECT_THROW((void)replace_file_atomically(dir.path().string(), ".window-state.json",
                                             some_state(2000), ops),
               std::runtime_error);

  EXPECT_EQ(read_text(target), previous);
  auto read = read_state_file(target.string(), system_state_file_ops());
  ASSERT_TRUE(read);
  auto parsed = parse_window_states(*read);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->at("main").width, 1000u);

  // The next exit replaces it, whatever the dead write left behind.
  ASSERT_TRUE(replace_file_atomically(dir.path().string(), ".window-state.json", some_state(3000),
                                      system_state_file_ops()));
  EXPECT_EQ(read_text(target), some_state(3000));
}

TEST(AtomicWrite, AFailureAtAnyStepLeavesTheOldFileAndNoTemporaryFile) {
  using Fault = FaultyOps::Fault;
  // The dying write is left out because a killed process cannot clean up, so the count of
  // remaining files below would not apply to it.
  for (Fault fault : {Fault::write_fails_half_way, Fault::fsync, Fault::close, Fault::rename}) {
    Scratch dir;
    const auto target = dir.path() / ".window-state.json";
    write_text(target, some_state(1000));
    FaultyOps ops;
    ops.fault = fault;
    auto result =
        replace_file_atomically(dir.path().string(), ".window-state.json", some_state(2000), ops);
    EXPECT_FALSE(result) << static_cast<int>(fault);
    EXPECT_EQ(read_text(target), some_state(1000)) << static_cast<int>(fault);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : testing::fs::directory_iterator(dir.path())) ++files;
    // The one file is the target itself; a leftover temporary file would make it 2.
    EXPECT_EQ(files, 1u) << static_cast<int>(fault);
  }
}

TEST(AtomicWrite, ReplacesTheFileWithTheUsualPermissions) {
  Scratch dir;
  const auto target = dir.path() / ".window-state.json";
  write_text(target, "old");
  ::chmod(target.c_str(), 0600);
  // The umask belongs to the whole process, so it is pinned for the call and put back afterwards.
  // The old file is 0600, so a result of 0644 shows that its mode is not carried over.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(replace_file_atomically(dir.path().string(), ".window-state.json", "{}",
                                      system_state_file_ops()));
  ::umask(mask);
  EXPECT_EQ(read_text(target), "{}");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask 0777 drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(AtomicWrite, MissingParentDirectoriesAreCreated) {
  Scratch dir;
  const auto nested = dir.path() / "a" / "b" / "com.pelmora.desktop";
  ASSERT_TRUE(create_directories(nested.string(), system_state_file_ops()));
  EXPECT_TRUE(testing::fs::is_directory(nested));
  EXPECT_TRUE(create_directories(nested.string(), system_state_file_ops()));  // already there
  write_text(dir.path() / "file", "x");
  // A regular file stands where a directory is needed, so this cannot succeed, unlike the repeated
  // call above.
  EXPECT_FALSE(create_directories((dir.path() / "file" / "sub").string(), system_state_file_ops()));
}

TEST(StateFileReading, ReadsFilesLargerThanTheBuffer) {
  Scratch dir;
  // That is 24593 bytes, not a multiple of 8192, so reading in blocks of that size ends with a
  // short one of 17 bytes.
  const std::string big(3 * 8192 + 17, 'x');
  write_text(dir.path() / "f", big);
  auto read = read_state_file((dir.path() / "f").string(), system_state_file_ops());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, big);
  EXPECT_FALSE(read_state_file((dir.path() / "missing").string(), system_state_file_ops()));
}

}  // namespace
}  // namespace vantro::platform
