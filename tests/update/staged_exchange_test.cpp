// The privileged helper as pkexec runs it: root, handed a release on standard input by a user who
// may hand it anything. The real helper program, built with the tests' key and version 1.0.2,
// copied into an installed directory of its own (it replaces that directory only).
#include "update/staged_exchange.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "craft.hpp"
#include "support.hpp"
#include "update/bundle.hpp"
#include "update/release_input.hpp"

namespace vantro::update {
namespace {

using namespace vantro::update::testing;

constexpr const char* kId = "com.pelmora.desktop";

Keys helper_keys() {
  const fs::path dir = VANTRO_EXCHANGE_KEYS;
  return {dir / "update.pub", dir / "update.key", base64(read_file(dir / "update.pub"))};
}

std::string comment_for(const std::string& version) {
  return "timestamp:1700000000\tfile:Vantro.tar.gz\tversion:" + version;
}

// Every entry below root with its kind, mode, owner and contents (or link target).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    struct ::stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid) + ":";
    if (S_ISLNK(st.st_mode)) what += fs::read_symlink(it->path()).string();
    if (S_ISREG(st.st_mode)) what += read_file(it->path());
    out[fs::relative(it->path(), root).string()] = what;
  }
  return out;
}

class StagedExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root only";
    installed_ = dir_ / "opt" / "vantro";
    write_file(installed_ / kBundleMarker, std::string(kId) + "\n");
    write_file(installed_ / "vantro", "old");
    fs::copy_file(VANTRO_EXCHANGE_HELPER, installed_ / "vantro-exchange");
    ::chmod(dir_.path().c_str(), 0755);
    before_ = snapshot(installed_);
  }

  // An honest release of version: the marker, the program, a nested file and the helper itself,
  // as a real release carries it.
  std::vector<CraftEntry> release(const std::string& version) const {
    return {
        {.path = "Vantro/", .type = S_IFDIR, .perm = 0755},
        {.path = "Vantro/.vantro-bundle", .data = std::string(kId) + "\n"},
        {.path = "Vantro/vantro", .data = "new " + version, .perm = 0755},
        {.path = "Vantro/share/VERSION", .data = version},
        {.path = "Vantro/vantro-exchange", .data = read_file(VANTRO_EXCHANGE_HELPER), .perm = 0755},
    };
  }

  // The archive signed as version with keys; the helper's standard input.
  std::string signed_input(const std::string& archive, const std::string& version,
                           const Keys& keys) {
    return release_input_head(sign(archive, comment_for(version), keys), archive.size()) + archive;
  }
  std::string signed_input(const std::vector<CraftEntry>& entries, const std::string& version) {
    return signed_input(craft_archive(entries), version, keys_);
  }
  std::string sign(const std::string& archive, const std::string& comment, const Keys& keys) {
    const fs::path file = dir_ / ("archive-" + std::to_string(++signed_) + ".tar.gz");
    write_file(file, archive);
    return sign_file(keys, file, comment);
  }

  // As pkexec would start it: standard input passed through, a shell prefix for limits.
  int run_helper(const std::string& input, const fs::path& target, const std::string& prefix = "") {
    write_file(dir_ / "input", input);
    return sh(prefix + quote(installed_ / "vantro-exchange") + " " + quote(target) + " <" +
              quote(dir_ / "input") + " 2>" + quote(dir_ / "stderr"));
  }
  int run_helper(const std::string& input) { return run_helper(input, installed_); }
  // Started directly, standard input from the descriptor in, stderr dropped.
  pid_t spawn_helper(int in) const {
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(in, 0);
      ::dup2(null, 2);
      const std::string helper = (installed_ / "vantro-exchange").string();
      ::execl(helper.c_str(), helper.c_str(), installed_.c_str(), nullptr);
      std::_Exit(127);
    }
    return pid;
  }
  std::string said() const { return read_file(dir_ / "stderr"); }

  bool installed_is_old() const { return snapshot(installed_) == before_; }
  bool is_new(const std::string& version) const {
    return read_file(installed_ / "share" / "VERSION") == version &&
           read_file(installed_ / "vantro") == "new " + version;
  }
  std::vector<std::string> beside_installation() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(installed_.parent_path()))
      if (e.path() != installed_) names.push_back(e.path().filename().string());
    return names;
  }

  ScratchDir dir_;
  Keys keys_ = helper_keys();
  fs::path installed_;
  std::map<std::string, std::string> before_;
  int signed_ = 0;
};

TEST_F(StagedExchangeTest, InstallsASignedNewerReleaseWithItsOwnModesAndOwner) {
  // The installation's owner and the archive's modes, owners and attributes count for nothing.
  ASSERT_EQ(::chown(installed_.c_str(), 4242, 4242), 0);
  auto entries = release("1.0.3");
  entries[2].perm = 04777;  // the program: set-user-ID and world-writable
  entries.push_back({.path = "Vantro/open/", .type = S_IFDIR, .perm = 03777});
  entries.push_back({.path = "Vantro/open/private", .data = "p", .perm = 0600});
  entries.push_back({.path = "Vantro/open/tool", .data = "t", .perm = 0777});
  entries.push_back({.path = "Vantro/open/group-exec", .data = "g", .perm = 0070});
  entries.push_back(
      {.path = "Vantro/open/caps",
       .data = "c",
       .xattrs = {{"security.capability", std::string(20, '\1')}, {"user.note", "n"}}});
  // Links that stay inside, also through a link to the top: judged by what they reach.
  entries.push_back({.path = "Vantro/d/", .type = S_IFDIR});
  entries.push_back({.path = "Vantro/d/up", .type = S_IFLNK, .link = ".."});
  entries.push_back({.path = "Vantro/version-link", .type = S_IFLNK, .link = "d/up/share/VERSION"});
  entries.push_back({.path = "Vantro/open/same", .hardlink = "Vantro/open/tool"});
  ASSERT_EQ(run_helper(signed_input(entries, "1.0.3")), 0) << said();
  EXPECT_TRUE(is_new("1.0.3"));
  EXPECT_EQ(read_file(installed_ / "version-link"), "1.0.3");
  EXPECT_EQ(read_file(installed_ / "open" / "same"), "t");

  const std::map<std::string, mode_t> modes = {{"", 0755},
                                               {"vantro", 0755},
                                               {"share", 0755},
                                               {"open", 0755},
                                               {"open/private", 0644},
                                               {"open/tool", 0755},
                                               {"open/caps", 0644},
                                               {"open/group-exec", 0644},
                                               {"d", 0755},
                                               {".vantro-bundle", 0644}};
  for (const auto& [name, mode] : modes) {
    struct ::stat st {};
    ASSERT_EQ(::lstat((installed_ / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
  for (auto it = fs::recursive_directory_iterator(installed_); it != fs::end(it); ++it) {
    struct ::stat st {};
    ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << it->path();
    EXPECT_EQ(st.st_gid, 0u) << it->path();
    if (!S_ISLNK(st.st_mode)) {
      EXPECT_EQ(::llistxattr(it->path().c_str(), nullptr, 0), 0)
          << it->path() << " kept attributes";
    }
  }
  EXPECT_TRUE(beside_installation().empty()) << beside_installation()[0];
}

// What a user may hand the helper instead of a release the update key signed for a newer version
// of this application: each is refused with its line on stderr, and the installation stays as it
// was with nothing left beside it.
TEST_F(StagedExchangeTest, RefusesEveryInputButASignedNewerReleaseOfThisApplication) {
  ScratchDir other_dir;
  const Keys other_key = make_keys(other_dir.path());
  const std::string honest = craft_archive(release("1.0.3"));
  const std::string honest_input = signed_input(honest, "1.0.3", keys_);
  auto with = [&](std::vector<CraftEntry> extra) {
    auto entries = release("1.0.3");
    for (auto& e : extra) entries.push_back(std::move(e));
    return signed_input(entries, "1.0.3");
  };
  std::string tampered = honest;
  tampered[tampered.size() / 2] ^= 0x40;
  auto foreign = release("1.0.3");
  foreign[1].data = "com.other.app\n";
  std::string zeros_17mib(17 << 20, '\0');

  struct Case {
    const char* name;
    std::string input;
    std::string line;  // what stderr says
  };
  const std::vector<Case> cases = {
      {"an archive without a signature", honest, "the input is not a signed release"},
      {"an empty signature", release_input_head("", honest.size()) + honest,
       "the release has no signature"},
      {"signed with another key", signed_input(honest, "1.0.3", other_key),
       "signature was made with another key"},
      {"a tampered archive",
       release_input_head(sign(honest, comment_for("1.0.3"), keys_), tampered.size()) + tampered,
       "archive signature does not verify"},
      {"the signature of another archive",
       release_input_head(sign(craft_archive(release("1.0.4")), comment_for("1.0.3"), keys_),
                          honest.size()) +
           honest,
       "archive signature does not verify"},
      {"an older version", signed_input(craft_archive(release("1.0.1")), "1.0.1", keys_),
       "the release 1.0.1 is not newer than the installed 1.0.2"},
      {"the same version", signed_input(craft_archive(release("1.0.2")), "1.0.2", keys_),
       "the release 1.0.2 is not newer than the installed 1.0.2"},
      {"a signature naming no version",
       release_input_head(sign(honest, "timestamp:1700000000", keys_), honest.size()) + honest,
       "the release's signature names no version"},
      {"another application's bundle", signed_input(craft_archive(foreign), "1.0.3", keys_),
       "the release is not this application's bundle"},
      {"a link climbing out through a link to the top",
       with({{.path = "Vantro/d/", .type = S_IFDIR},
             {.path = "Vantro/d/up", .type = S_IFLNK, .link = ".."},
             {.path = "Vantro/esc", .type = S_IFLNK, .link = "d/up/../../etc/shadow"}}),
       "esc links outside the release"},
      {"an absolute link",
       with({{.path = "Vantro/shadow", .type = S_IFLNK, .link = "/etc/shadow"}}),
       "shadow links outside the release"},
      {"a link into the user's folder",
       with({{.path = "Vantro/share/module.so", .type = S_IFLNK, .link = "../../home/user/m.so"}}),
       "share/module.so links outside the release"},
      {"a link to nothing",
       with({{.path = "Vantro/later", .type = S_IFLNK, .link = "share/not-there"}}),
       "later links to nothing in the release"},
      {"a link through a file",
       with({{.path = "Vantro/deeper", .type = S_IFLNK, .link = "vantro/x"}}),
       "deeper links to nothing in the release"},
      {"a path climbing out", with({{.path = "Vantro/../../escaped", .data = "x"}}),
       "has a \"..\" component"},
      {"a device", with({{.path = "Vantro/null", .type = S_IFCHR}}),
       "archive entry is a device, fifo or socket"},
      {"the marker as a link to the installed one",
       signed_input(
           [&] {
             auto e = release("1.0.3");
             e[1] = {.path = "Vantro/.vantro-bundle",
                     .type = S_IFLNK,
                     .link = (installed_ / kBundleMarker).string()};
             return e;
           }(),
           "1.0.3"),
       "links outside the release"},
      {"over the size cap", with({{.path = "Vantro/zeros", .data = zeros_17mib}}),
       "the release unpacks to more than 16 MiB"},
      {"over the entry cap", with([] {
         std::vector<CraftEntry> many;
         for (int i = 0; i < 64; ++i) many.push_back({.path = "Vantro/f" + std::to_string(i)});
         return many;
       }()),
       "the release holds more than 64 entries"},
      {"cut off in the archive", honest_input.substr(0, honest_input.size() - 100),
       "the input ended after"},
      {"cut off in the signature", honest_input.substr(0, 40), "the input ends before"},
      {"more after the archive", honest_input + "x", "the input goes on past the archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_helper(c.input), 1);
    const std::string line = said();
    EXPECT_NE(line.find(c.line), std::string::npos) << line;
    EXPECT_TRUE(line.starts_with("vantro-exchange: ")) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_TRUE(installed_is_old());
    EXPECT_TRUE(beside_installation().empty()) << beside_installation()[0];
  }
}

// A sparse file (large, nothing on disk) is refused by its size before a byte of it is written.
TEST_F(StagedExchangeTest, SparseFileOverTheCapIsNeverWrittenOut) {
  const fs::path tree = dir_ / "tree" / "Vantro";
  write_file(tree / kBundleMarker, std::string(kId) + "\n");
  write_file(tree / "vantro", "new 1.0.3");
  ASSERT_EQ(sh("truncate -s 100G " + quote(tree / "hole")), 0);
  const fs::path archive = dir_ / "sparse.tar.gz";
  ASSERT_EQ(sh("tar --sparse --format=pax -C " + quote(dir_ / "tree") + " -czf " + quote(archive) +
               " Vantro"),
            0);
  EXPECT_EQ(run_helper(signed_input(read_file(archive), "1.0.3", keys_)), 1);
  EXPECT_NE(said().find("the release unpacks to more than 16 MiB"), std::string::npos) << said();
  EXPECT_TRUE(installed_is_old());
  EXPECT_TRUE(beside_installation().empty());
}

// The free space is checked, with a margin, before anything is unpacked: a small volume refuses
// a release that is within the caps.
TEST_F(StagedExchangeTest, RefusesAReleaseTheVolumeHasNoRoomFor) {
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  // Room for the installation and the margin, not for the release as well.
  const std::string size =
      "size=" + std::to_string((fs::file_size(VANTRO_EXCHANGE_HELPER) >> 20) + 21) + "m";
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, size.c_str()) != 0)
    GTEST_SKIP() << "cannot mount a small volume: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  installed_ = small / "vantro";
  fs::create_directories(installed_);
  fs::copy(dir_ / "opt" / "vantro", installed_, fs::copy_options::recursive);
  before_ = snapshot(installed_);
  // 3 MiB of zeros: a few KiB of archive, within the caps, more than the volume leaves once the
  // margin is kept.
  auto entries = release("1.0.3");
  entries.push_back({.path = "Vantro/zeros", .data = std::string(3 << 20, '\0')});
  EXPECT_EQ(run_helper(signed_input(entries, "1.0.3")), 1);
  EXPECT_NE(said().find("not enough free space beside the installation"), std::string::npos)
      << said();
  EXPECT_TRUE(installed_is_old());
  EXPECT_TRUE(beside_installation().empty());
}

TEST_F(StagedExchangeTest, RefusesAnyTargetButItsOwnDirectoryAndTheOldCommandLine) {
  const std::string input = signed_input(release("1.0.3"), "1.0.3");
  const fs::path other = dir_ / "other";
  write_file(other / kBundleMarker, std::string(kId) + "\n");
  write_file(other / "vantro", "other");
  EXPECT_EQ(run_helper(input, other), 1);
  EXPECT_EQ(read_file(other / "vantro"), "other");
  EXPECT_NE(said().find("not the directory this helper is installed in"), std::string::npos)
      << said();
  EXPECT_TRUE(installed_is_old());

  // A tree the user prepared, named by its path, is no release at all.
  const fs::path tree = dir_ / "user" / "r";
  write_file(tree / kBundleMarker, std::string(kId) + "\n");
  write_file(tree / "vantro-exchange", "#!/bin/sh\nid > /tmp/owned\n");
  EXPECT_EQ(sh(quote(installed_ / "vantro-exchange") + " " + quote(tree) + " " + quote(installed_) +
               " </dev/null 2>" + quote(dir_ / "stderr")),
            1);
  EXPECT_NE(said().find("usage: vantro-exchange TARGET"), std::string::npos) << said();
  EXPECT_TRUE(installed_is_old());

  // Named another way, its own directory is still its own.
  EXPECT_EQ(run_helper(input, installed_ / ".." / "vantro"), 0) << said();
  EXPECT_TRUE(is_new("1.0.3"));
}

// The set of signals a process ignores, from /proc; 0 once it is gone.
std::uint64_t ignored_signals(pid_t pid) {
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  auto at = status.find("SigIgn:\t");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 8, 16), nullptr, 16);
}

// The caller's limits and terminal pass through pkexec: a file-size limit below the release's
// files does not stop the copy, and a hang-up, an interrupt or a stop from the terminal does not
// end it halfway.
TEST_F(StagedExchangeTest, CallersLimitsAndSignalsDoNotStopTheInstall) {
  auto entries = release("1.0.3");
  entries.push_back({.path = "Vantro/big", .data = std::string(1 << 20, 'b')});
  const std::string input = signed_input(entries, "1.0.3");
  ASSERT_EQ(run_helper(input, installed_, "ulimit -S -f 8; "), 0) << said();
  EXPECT_TRUE(is_new("1.0.3"));
  EXPECT_EQ(fs::file_size(installed_ / "big"), 1u << 20);
  EXPECT_TRUE(beside_installation().empty());
  // A hard limit too, which root may raise with CAP_SYS_RESOURCE; without it (in some containers)
  // the copy fails cleanly instead of dying halfway, and leaves nothing behind.
  const std::string caps = read_file("/proc/self/status");
  const auto eff = std::stoull(caps.substr(caps.find("CapEff:\t") + 8, 16), nullptr, 16);
  const bool may_raise = (eff >> 24) & 1;
  fs::remove_all(installed_ / "share");
  before_ = snapshot(installed_);
  EXPECT_EQ(run_helper(input, installed_, "ulimit -f 8; "), may_raise ? 0 : 1) << said();
  EXPECT_EQ(is_new("1.0.3"), may_raise);
  if (!may_raise) {
    EXPECT_NE(said().find("File too large"), std::string::npos) << said();
    EXPECT_TRUE(installed_is_old());
  }
  EXPECT_TRUE(beside_installation().empty());

  int feed[2];
  ASSERT_EQ(::pipe2(feed, O_CLOEXEC), 0);
  const pid_t pid = spawn_helper(feed[0]);
  ::close(feed[0]);
  ASSERT_GT(pid, 0);
  std::uint64_t wanted = 0;
  for (int s : {SIGXFSZ, SIGHUP, SIGINT, SIGTSTP, SIGPIPE}) wanted |= 1ull << (s - 1);
  // It waits for its input; once it ignores them, the terminal's signals reach it.
  for (int i = 0; i < 3000 && (ignored_signals(pid) & wanted) != wanted; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ignored_signals(pid) & wanted, wanted);
  for (int s : {SIGHUP, SIGINT, SIGTSTP}) ::kill(pid, s);
  ASSERT_EQ(::write(feed[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(feed[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(is_new("1.0.3"));
  EXPECT_TRUE(beside_installation().empty());
}

// Killed at any moment, the helper leaves the old tree or the new one, complete; the folder it was
// staging in is removed by the next run, which takes the same lock as every other helper.
TEST_F(StagedExchangeTest, KillAtAnyMomentLeavesAWholeTreeAndTheNextRunSweeps) {
  std::mt19937 random(42);
  std::string noise(3 << 20, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  auto entries = release("1.0.3");
  entries.push_back({.path = "Vantro/noise", .data = noise});
  write_file(dir_ / "input", signed_input(entries, "1.0.3"));
  // Someone else's folder of the same name is not the helper's to remove.
  const fs::path foreign = installed_.parent_path() / (std::string(kStagingPrefix) + "abcdef");
  fs::create_directories(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);

  const auto old_tree = before_;
  std::map<std::string, std::string> new_tree;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const int in = ::open((dir_ / "input").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    const pid_t pid = spawn_helper(in);
    ::close(in);
    ASSERT_GT(pid, 0);
    // A different moment each time, from at once to well after the exchange.
    std::this_thread::sleep_for(std::chrono::milliseconds(i * i * 4));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const auto now = snapshot(installed_);
    if (now != old_tree) {
      EXPECT_TRUE(is_new("1.0.3"));
      EXPECT_EQ(read_file(installed_ / "noise"), noise);
      if (new_tree.empty()) new_tree = now;
      EXPECT_EQ(now, new_tree);
    }
  }
  ASSERT_EQ(run_helper(read_file(dir_ / "input")), 0) << said();
  EXPECT_TRUE(is_new("1.0.3"));
  EXPECT_EQ(beside_installation(), std::vector<std::string>{foreign.filename().string()});
}

// Helpers started together take turns: none sweeps away another's staging folder, and each
// leaves a complete tree.
TEST_F(StagedExchangeTest, HelpersStartedTogetherTakeTurns) {
  auto entries = release("1.0.3");
  entries.push_back({.path = "Vantro/bulk", .data = std::string(2 << 20, 'x')});
  write_file(dir_ / "input", signed_input(entries, "1.0.3"));
  const std::string one = quote(installed_ / "vantro-exchange") + " " + quote(installed_) + " <" +
                          quote(dir_ / "input");
  const std::string all = "pids=; for i in 1 2 3 4; do " + one + " & pids=\"$pids $!\"; done; " +
                          "rc=0; for p in $pids; do wait $p || rc=1; done; exit $rc";
  EXPECT_EQ(sh(all + " 2>" + quote(dir_ / "stderr")), 0) << said();
  EXPECT_TRUE(is_new("1.0.3"));
  EXPECT_EQ(fs::file_size(installed_ / "bulk"), 2u << 20);
  EXPECT_TRUE(beside_installation().empty());
}

}  // namespace
}  // namespace vantro::update
