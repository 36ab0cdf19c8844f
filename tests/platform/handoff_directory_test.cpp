// Where the handoff socket lives: this user's runtime directory, else a checked private
// directory in the temporary directory, else no handoff at all.
#include "platform/handoff_directory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/single_instance.hpp"
#include "support/scratch_dir.hpp"

namespace vantro::platform {
namespace {

namespace fs = std::filesystem;

using vantro::testing::ScratchDir;

// Reports another owner for one path, as a directory made by another user would read.
struct ForeignOwnerOps : SocketOps {
  // The one path to report as foreign, compared as an exact string: the same directory spelled
  // with a trailing slash would not match.
  std::string foreign;
  // Both lstat and stat are overridden, so the owner reads as foreign whichever of them a check
  // uses.
  int lstat(const char* path, struct stat* st) override {
    return fake(SocketOps::lstat(path, st), path, st);
  }
  int stat(const char* path, struct stat* st) override {
    return fake(SocketOps::stat(path, st), path, st);
  }
  int fake(int rc, const char* path, struct stat* st) {
    // Only the owner is changed, and only after the real call succeeded. Type and mode stay those
    // on disk, so a refusal can be put down to the owner.
    if (rc == 0 && foreign == path) st->st_uid = ::geteuid() + 1;
    return rc;
  }
};

mode_t mode_of(const std::string& path) {
  // lstat looks at a link itself and not at its target. The mask drops the file type and keeps the
  // permission bits; 0 on failure can never equal the 0700 the tests expect.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(HandoffDirectory, PicksTheRuntimeDirectoryOrElseAPrivateTemporaryOne) {
  const std::string id = "com.pelmora.desktop";
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    std::string name;
    // Prepares the runtime and temporary directories; returns XDG_RUNTIME_DIR as the launch
    // has it.
    std::function<std::optional<std::string>(const std::string& run, const std::string& tmp,
                                             ForeignOwnerOps&)>
        prepare;
    // Chooses the expected place: the identifier alone inside the runtime directory, or the
    // identifier with the uid added inside the temporary one, which users may share.
    bool in_runtime;
  };
  const Case cases[] = {
      {"usable runtime directory", [](auto& run, auto&, auto&) { return run; }, true},
      {"trailing slash", [](auto& run, auto&, auto&) { return run + "/"; }, true},
      {"unset", [](auto&, auto&, auto&) { return std::nullopt; }, false},
      {"relative", [](auto&, auto&, auto&) { return std::string("run"); }, false},
      {"missing", [](auto& run, auto&, auto&) { return run + "/absent"; }, false},
      {"writable by others",
       [](auto& run, auto&, auto&) {
         ::chmod(run.c_str(), 0777);
         // The directory exists and belongs to this user; its mode alone rules it out.
         return run;
       },
       false},
      {"another user's",
       [](auto& run, auto&, ForeignOwnerOps& ops) {
         ops.foreign = run;
         return run;
       },
       false},
      {"too deep for a socket address",
       [](auto& run, auto&, auto&) {
         // The slash and 60 letters add 61 characters, "/com.pelmora.desktop" 20 and
         // "/com_pelmora_desktop_si.sock" 28. That makes 109, over the 108 bytes of a Linux socket
         // address before the scratch path itself is counted.
         std::string deep = run + "/" + std::string(60, 'd');
         fs::create_directory(deep);
         ::chmod(deep.c_str(), 0700);
         return deep;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New directories for each case, as the preparations change modes and leave directories
    // behind.
    ScratchDir run("vantro-hd", ScratchDir::ForSockets{}),
        tmp("vantro-hd", ScratchDir::ForSockets{});
    ForeignOwnerOps ops;
    auto runtime = c.prepare(run.str(), tmp.str(), ops);
    auto dir = handoff_directory({id, runtime, tmp.str(), ::geteuid(), &ops});
    ASSERT_TRUE(dir.has_value()) << dir.error().message;
    const std::string expected =
        c.in_runtime ? run.str() + "/" + id : tmp.str() + "/" + id + "-" + uid;
    // Holds for the trailing slash as well: the result has no doubled slash.
    EXPECT_EQ(*dir, expected);
    // symlink_status does not follow links, so a link to a directory would fail here.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(*dir)));
    EXPECT_EQ(mode_of(*dir), 0700u);
  }
}

TEST(HandoffDirectory, RefusesATemporaryDirectoryThatIsNotPrivate) {
  const std::string id = "com.pelmora.desktop";
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    std::string name;
    // Puts something in the way at the exact path the function is going to use.
    std::function<void(const std::string& dir, ForeignOwnerOps&)> plant;
    // The end of the error message; the path comes before it, so the whole text can be compared.
    std::string why;
  };
  const Case cases[] = {
      {"a symbolic link to a directory",
       [](auto& dir, auto&) {
         // The target is a directory with the right mode and owner, which leaves the link as the
         // only reason to refuse it. The chmod calls in these cases are needed because
         // create_directory is subject to the umask.
         fs::create_directory(dir + ".target");
         ::chmod((dir + ".target").c_str(), 0700);
         fs::create_directory_symlink(dir + ".target", dir);
       },
       " is a symbolic link"},
      {"a regular file", [](auto& dir, auto&) { std::fclose(std::fopen(dir.c_str(), "w")); },
       " is not a directory"},
      {"another user's directory",
       [](auto& dir, ForeignOwnerOps& ops) {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0700);
         // Owner aside, this directory would be accepted: its mode is 0700.
         ops.foreign = dir;
       },
       " belongs to uid " + std::to_string(::geteuid() + 1) + ", not " + uid},
      {"open to the group",
       [](auto& dir, auto&) {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0750);
       },
       " has mode 0750, not 0700"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir tmp("vantro-hd", ScratchDir::ForSockets{});
    // Must be spelled as the function builds it; under another name the planted object would never
    // be looked at.
    const std::string dir = tmp.str() + "/" + id + "-" + uid;
    ForeignOwnerOps ops;
    c.plant(dir, ops);
    // Without a runtime directory the temporary one is the only choice left, so a refusal there is
    // the final result.
    auto found = handoff_directory({id, std::nullopt, tmp.str(), ::geteuid(), &ops});
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().message, dir + c.why);
  }
}

TEST(HandoffDirectory, LaunchWithoutAPrivateDirectoryRunsUnguardedAndSaysWhy) {
  ScratchDir tmp("vantro-hd", ScratchDir::ForSockets{});
  const std::string dir = tmp.str() + "/com.pelmora.desktop-" + std::to_string(::geteuid());
  // Made in advance and then opened to everyone. The launch must neither use it nor tighten its
  // mode and carry on.
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0777);
  ProbeOptions o;
  o.identifier = "com.pelmora.desktop";
  o.temp_directory = tmp.str();
  o.args = {"vantro"};
  ::testing::internal::CaptureStderr();
  // No runtime directory is set in the options, so the probe comes to the planted one.
  auto r = probe_single_instance(o);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.outcome, ProbeOutcome::unguarded);
  // Unguarded means that later launches find nobody to hand over to: there is no listener.
  EXPECT_EQ(r.listener, nullptr);
  EXPECT_EQ(err, "vantro: no private directory for the handoff socket: " + dir +
                     " has mode 0777, not 0700; this launch runs on its own\n");
  EXPECT_TRUE(fs::is_empty(dir)) << "nothing is made in a directory others can reach";
}

TEST(HandoffDirectory, LaunchesOfOneUserMeetInTheRuntimeDirectory) {
  ScratchDir run("vantro-hd", ScratchDir::ForSockets{}), tmp("vantro-hd", ScratchDir::ForSockets{});
  ProbeOptions o;
  o.identifier = "com.pelmora.desktop";
  o.runtime_directory = run.str();
  o.temp_directory = tmp.str();
  o.args = {"vantro"};
  // Kept in scope to the end of the test, so its listener is still there when the second launch
  // probes.
  auto first = probe_single_instance(o);
  ASSERT_NE(first.listener, nullptr);
  // The identifier is used as it is for the directory, but with underscores for its dots in the
  // name of the socket.
  EXPECT_EQ(first.listener->path(), run.str() + "/com.pelmora.desktop/com_pelmora_desktop_si.sock");
  EXPECT_EQ(probe_single_instance(o).outcome, ProbeOutcome::handed_off);
  // A launch with another runtime directory (another user's session) is not this instance's.
  ScratchDir other("vantro-hd", ScratchDir::ForSockets{});
  o.runtime_directory = other.str();
  // The first listener is still alive; only the directory differs, and that is enough to make this
  // launch an instance of its own.
  auto second = probe_single_instance(o);
  EXPECT_EQ(second.outcome, ProbeOutcome::running_instance);
  // As long as the runtime directory is usable, nothing is made in the temporary one.
  EXPECT_TRUE(fs::is_empty(tmp.str()));
}

}  // namespace
}  // namespace vantro::platform
