// The start check's copy of the engine's sandbox launch: the socket-name budget, the engine's
// off switch, the runtime folder's real path, and the root bubblewrap builds, run for real where
// this machine lets bubblewrap make namespaces.
#include "shell/gtk/sandbox_layout.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/scratch_dir.hpp"

namespace vantro::shell::sandbox_layout {
namespace {

// Pads or cuts the prefix to exactly n bytes. The prefix has 10, so 79 adds 69 filler characters;
// an n below 10 would cut into the prefix itself.
std::string path_of_length(std::size_t n) {
  std::string path = "/run/user/";
  path.resize(n, 'x');
  return path;
}

TEST(SandboxLayout, TheRuntimeFolderLeavesRoomForTheLongestSocketName) {
  // 79 + 28 bytes and the terminating NUL fill a socket address exactly.
  EXPECT_EQ(socket_path_problem(path_of_length(79)), std::nullopt);
  // One byte more needs 80 + 28 + 1 = 109 bytes, and a Linux socket address holds 108. The message
  // must name the length.
  auto problem = socket_path_problem(path_of_length(80));
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("80 bytes"), std::string::npos) << *problem;
}

TEST(SandboxLayout, OnlyAValueOtherThanZeroSwitchesTheSandboxOff) {
  EXPECT_FALSE(switched_off(nullptr));
  EXPECT_FALSE(switched_off("0"));
  // The value is compared as text, not as a number: "00" and even an empty but set variable switch
  // the sandbox off.
  for (const char* value : {"1", "", "yes", "00"}) EXPECT_TRUE(switched_off(value)) << value;
}

TEST(SandboxLayout, ARuntimeFolderReachedThroughALinkResolvesToItsRealPath) {
  namespace fs = std::filesystem;
  const testing::ScratchDir base("sandbox-layout");
  fs::create_directories(base / "real");
  fs::create_directory_symlink(base / "real", base / "link");
  // Canonical, because the temporary directory may itself be reached through a link, and the
  // comparison would then fail.
  const std::string real = fs::canonical(base / "real").string();
  EXPECT_EQ(resolved_runtime_dir((base / "link").c_str()), real);
  // No value means there is nothing to replace: the path is already real, as here, or it is
  // missing, empty or null, as below.
  EXPECT_EQ(resolved_runtime_dir(real.c_str()), std::nullopt);
  EXPECT_EQ(resolved_runtime_dir((base / "missing").c_str()), std::nullopt);
  EXPECT_EQ(resolved_runtime_dir(""), std::nullopt);
  EXPECT_EQ(resolved_runtime_dir(nullptr), std::nullopt);
}

TEST(SandboxLayout, AFailureUnderALinkedFolderSaysSo) {
  const char* said =
      "bwrap: Can't make symlink at /var/tmp: destination exists and is not a symlink";
  EXPECT_NE(probe_failure("/var/tmp/rt", said).find("lies under /var/tmp"), std::string::npos);
  EXPECT_NE(probe_failure("/var/run/user/1000", said).find("lies under /var/run"),
            std::string::npos);
  // Shares the leading text "/var/tmp" but is a different folder, so the match must end at a path
  // separator.
  EXPECT_EQ(probe_failure("/var/tmpfs/rt", "x"),
            "bubblewrap could not create the sandbox's namespaces (x)");
  EXPECT_EQ(probe_failure("/run/user/1000", ""),
            "bubblewrap could not create the sandbox's namespaces");
}

// Runs the probe for a runtime folder; its exit status.
int run_probe(const std::string& runtime_dir) {
  // Built before the fork, so the child has only the pointer array left to fill; the pointers stay
  // valid because argv outlives it.
  const std::vector<std::string> argv = probe_arguments(runtime_dir, host_system_links());
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    freopen("/dev/null", "w", stderr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A probe killed by a signal gives -1, which counts as a failure like any non-zero status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SandboxLayout, TheProbeFailsWhereTheEnginesLaunchWould) {
  // A plain folder has to pass first; otherwise the failures expected below could come from the
  // machine and not from the layout.
  if (access(std::string(kBubblewrap).c_str(), X_OK) != 0 || run_probe("/run/user/0") != 0) {
    GTEST_SKIP() << "bubblewrap cannot make namespaces on this machine";
  }
  for (const char* fine : {"/tmp/rt-abc", "/home/someone/.cache"})
    EXPECT_EQ(run_probe(fine), 0) << fine;
  for (const char* broken : {"/var/run/user/1000", "/var/tmp/rt-abc", "/var/tmp"}) {
    EXPECT_NE(run_probe(broken), 0) << broken;
  }
}

}  // namespace
}  // namespace vantro::shell::sandbox_layout
