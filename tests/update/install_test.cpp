#include "update/install.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include "craft.hpp"
#include "support.hpp"
#include "update/privileged_exchange.hpp"
#include "update/release_input.hpp"

namespace vantro::update {
namespace {

using namespace vantro::update::testing;

// The real calls, with chosen ones failing.
struct FakeOs : OsOps {
  std::function<int(const char*, const char*)> on_exchange;
  std::function<int(int, const char*, const char*)> on_rename;  // call number, from, to
  std::function<int(const char*, struct ::stat*)> on_stat;
  std::function<int(const char*, int)> on_access;
  std::vector<std::string> mkdtemp_templates;
  int renames = 0;

  int exchange(const char* a, const char* b) override {
    return on_exchange ? on_exchange(a, b) : OsOps::exchange(a, b);
  }
  int rename(const char* from, const char* to) override {
    ++renames;
    if (on_rename) {
      if (int rc = on_rename(renames, from, to); rc != 0) return rc;
    }
    return OsOps::rename(from, to);
  }
  int stat(const char* path, struct ::stat* out) override {
    int rc = OsOps::stat(path, out);
    if (rc == 0 && on_stat) return on_stat(path, out);
    return rc;
  }
  int access(const char* path, int mode) override {
    return on_access ? on_access(path, mode) : OsOps::access(path, mode);
  }
  char* mkdtemp(char* tmpl) override {
    mkdtemp_templates.emplace_back(tmpl);
    return OsOps::mkdtemp(tmpl);
  }
};

int fail_with(int err) {
  errno = err;
  return -1;
}

struct RecordingRunner : CommandRunner {
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> inputs;  // each call's standard input, read in full
  std::function<Result<CommandOutcome>(const std::vector<std::string>&)> answer;
  Result<CommandOutcome> run(const std::vector<std::string>& argv,
                             const CommandInput& input = {}) override {
    calls.push_back(argv);
    std::string in = input.head;
    if (input.fd >= 0) {
      std::string file(input.size, '\0');
      EXPECT_EQ(::pread(input.fd, file.data(), file.size(), 0), static_cast<ssize_t>(file.size()));
      in += file;
    }
    inputs.push_back(in);
    if (answer) return answer(argv);
    return CommandOutcome{0, ""};
  }
};

class UpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle_ = dir_ / "apps" / "Vantro";
    write_file(bundle_ / ".vantro-bundle", "com.pelmora.desktop\n");
    write_file(bundle_ / "vantro", "old");
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "home");
    options_.bundle_identifier = "com.pelmora.desktop";
    options_.temp_dir = dir_ / "tmp";
    options_.home_dir = dir_ / "home";
    options_.os_ops = &os_;
    options_.runner = &runner_;
    archive_ = craft_archive(honest_bundle("1.0.3"));
  }

  bool bundle_is_new() const { return read_file(bundle_ / "share" / "VERSION") == "1.0.3"; }
  bool bundle_is_old() const {
    return read_file(bundle_ / "vantro") == "old" && !fs::exists(bundle_ / "share");
  }
  std::size_t entries(const fs::path& p) const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(p), fs::directory_iterator()));
  }

  ScratchDir dir_;
  fs::path bundle_;
  FakeOs os_;
  RecordingRunner runner_;
  InstallOptions options_;
  std::string archive_;
};

TEST_F(UpdateInstallTest, SwapReplacesBundleTouchesItAndCleansUp) {
  auto r = install_bundle(archive_, bundle_, options_);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(bundle_is_new());
  EXPECT_EQ(fs::status(bundle_).permissions(), fs::perms(0755));
  EXPECT_EQ(os_.renames, 0);
  EXPECT_EQ(entries(dir_ / "tmp"), 0u);
  EXPECT_EQ(entries(dir_ / "apps"), 1u);
  ASSERT_EQ(runner_.calls.size(), 1u);
  EXPECT_EQ(runner_.calls[0], (std::vector<std::string>{"touch", bundle_.string()}));
}

TEST_F(UpdateInstallTest, SwapRefusedFallsBackToTwoMoves) {
  os_.on_exchange = [](const char*, const char*) { return fail_with(EINVAL); };
  auto r = install_bundle(archive_, bundle_, options_);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(bundle_is_new());
  EXPECT_EQ(os_.renames, 2);
  EXPECT_EQ(entries(dir_ / "tmp"), 0u);
}

TEST_F(UpdateInstallTest, SecondMoveFailingBringsBackupBack) {
  os_.on_exchange = [](const char*, const char*) { return fail_with(EXDEV); };
  os_.on_rename = [](int n, const char*, const char*) { return n == 2 ? fail_with(ENOSPC) : 0; };
  auto r = install_bundle(archive_, bundle_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sys_errno, ENOSPC);
  EXPECT_TRUE(bundle_is_old());
  EXPECT_EQ(entries(dir_ / "tmp"), 0u);
  EXPECT_TRUE(runner_.calls.empty());  // no touch after a failure
}

// What pkexec answers decides the failure: an approval not given (dismissed, refused, no agent,
// no pkexec) is told apart from a helper that refused the release. Never a shell, no path of the
// user's on its command line (the signed archive goes on standard input), and no "touch" as the
// user afterwards: the helper renews the directory's time itself.
TEST_F(UpdateInstallTest, PermissionDeniedRunsTheHelperThroughPkexec) {
  struct Case {
    const char* name;
    std::optional<int> status;  // nullopt: pkexec cannot be started
    std::optional<ErrorKind> failure;
  };
  const Case cases[] = {
      {"approved", 0, std::nullopt},
      {"dismissed", 126, ErrorKind::cancelled},
      {"refused or no agent", 127, ErrorKind::cancelled},
      {"no pkexec", std::nullopt, ErrorKind::cancelled},
      {"helper refused the release", 1, ErrorKind::io},
  };
  os_.on_exchange = [](const char*, const char*) { return fail_with(EACCES); };
  options_.exchange_helper = "/opt/vantro/vantro-exchange";
  options_.signature = "c2lnbmF0dXJl";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner_.calls.clear();
    runner_.answer = [&](const std::vector<std::string>&) -> Result<CommandOutcome> {
      if (!c.status) return fail(ErrorKind::not_found, "no pkexec");
      return CommandOutcome{*c.status, "", "pkexec says no"};
    };
    auto r = install_bundle(archive_, bundle_, options_);
    EXPECT_EQ(r.has_value(), !c.failure);
    if (!r && c.failure) {
      EXPECT_EQ(r.error().kind, *c.failure) << r.error().message;
    }
    ASSERT_EQ(runner_.calls.size(), 1u);
    EXPECT_EQ(runner_.calls[0], (std::vector<std::string>{"pkexec", "/opt/vantro/vantro-exchange",
                                                          bundle_.string()}));
    EXPECT_EQ(runner_.inputs[0], "vantro-release 1\nc2lnbmF0dXJl\n" +
                                     std::to_string(archive_.size()) + "\n" + archive_);
    EXPECT_TRUE(bundle_is_old());
    EXPECT_EQ(os_.renames, 0);
    EXPECT_EQ(entries(dir_ / "tmp"), 0u);
  }
}

TEST_F(UpdateInstallTest, TwoMovesDeniedAlsoTakePrivilegedPath) {
  os_.on_exchange = [](const char*, const char*) { return fail_with(EXDEV); };
  os_.on_rename = [](int, const char*, const char*) { return fail_with(EPERM); };
  options_.exchange_helper = "/nonexistent/vantro-exchange";
  runner_.answer = [](const std::vector<std::string>&) { return CommandOutcome{127, "", ""}; };
  auto r = install_bundle(archive_, bundle_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::cancelled);
  EXPECT_EQ(runner_.calls.size(), 1u);
  EXPECT_TRUE(bundle_is_old());
}

// Regression: a package's directory (its parent root's) with the temporary directory on another
// file system (a tmpfs /tmp) failed before pkexec was ever tried. Nothing is unpacked as the
// user: the helper is handed the downloaded file itself, wherever it is.
TEST_F(UpdateInstallTest, UnwritableInstallationGoesToTheHelperWithTheDownloadedFile) {
  const std::string tmp = (dir_ / "tmp").string();
  const std::string apps = (dir_ / "apps").string();
  os_.on_stat = [tmp](const char* path, struct ::stat* st) {
    if (path == tmp) st->st_dev += 1;
    return 0;
  };
  os_.on_access = [apps](const char* path, int mode) {
    if (path == apps) return fail_with(EACCES);
    return ::access(path, mode);
  };
  options_.exchange_helper = "/opt/vantro/vantro-exchange";
  options_.signature = "c2ln";
  auto file = ArchiveFile::from_bytes(archive_, dir_ / "tmp");
  ASSERT_TRUE(file);
  ASSERT_TRUE(install_bundle(*file, bundle_, options_));
  ASSERT_EQ(runner_.calls.size(), 1u);
  EXPECT_EQ(runner_.calls[0].at(0), "pkexec");
  EXPECT_EQ(runner_.inputs[0], release_input_head("c2ln", archive_.size()) + archive_);
  EXPECT_TRUE(os_.mkdtemp_templates.empty());
  EXPECT_EQ(os_.renames, 0);
  EXPECT_EQ(entries(dir_ / "apps"), 1u);
  EXPECT_EQ(entries(dir_ / "tmp"), 0u);

  // Without a helper there is nobody to ask: an approval that could not be given.
  runner_.calls.clear();
  options_.exchange_helper.clear();
  auto r = install_bundle(archive_, bundle_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::cancelled);
  EXPECT_TRUE(runner_.calls.empty());
}

TEST_F(UpdateInstallTest, RecoveryNamesThePreviousVersion) {
  // Parent free, parent taken (then home), both taken (left in the backup directory).
  for (int taken = 0; taken <= 2; ++taken) {
    SCOPED_TRACE(taken);
    ScratchDir dir;
    const fs::path bundle = dir / "apps" / "Vantro.app";
    write_file(bundle / ".vantro-bundle", "com.pelmora.desktop\n");
    write_file(bundle / "vantro", "old");
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "home");
    if (taken >= 1) write_file(dir / "apps" / "Vantro (previous version).app", "x");
    if (taken >= 2) write_file(dir / "home" / "Vantro (previous version).app", "x");
    FakeOs os;
    os.on_exchange = [](const char*, const char*) { return fail_with(EINVAL); };
    // The second move and the move back fail: the bundle path is left empty.
    os.on_rename = [](int n, const char*, const char*) {
      return n == 2 || n == 3 ? fail_with(EIO) : 0;
    };
    InstallOptions options = options_;
    options.temp_dir = dir / "tmp";
    options.home_dir = dir / "home";
    options.os_ops = &os;
    auto r = install_bundle(archive_, bundle, options);
    ASSERT_FALSE(r);
    EXPECT_FALSE(fs::exists(bundle));
    fs::path expected = taken == 0   ? dir / "apps" / "Vantro (previous version).app"
                        : taken == 1 ? dir / "home" / "Vantro (previous version).app"
                                     : fs::path();
    if (!expected.empty()) {
      EXPECT_EQ(read_file(expected / "vantro"), "old");
      EXPECT_NE(r.error().message.find(expected.string()), std::string::npos) << r.error().message;
      EXPECT_EQ(entries(dir / "tmp"), 0u);
    } else {
      // Kept in the backup directory, which is not removed; the message says where.
      EXPECT_EQ(entries(dir / "tmp"), 1u);
      auto backup_dir = fs::directory_iterator(dir / "tmp")->path();
      EXPECT_EQ(read_file(backup_dir / "Vantro.app" / "vantro"), "old");
      EXPECT_NE(r.error().message.find(backup_dir.string()), std::string::npos);
    }
  }
}

TEST_F(UpdateInstallTest, TemporaryBaseFollowsTheBundlesDevice) {
  // Temporary directory on another device: next to the bundle.
  const std::string tmp = (dir_ / "tmp").string();
  os_.on_stat = [tmp](const char* path, struct ::stat* st) {
    if (path == tmp) st->st_dev += 1;
    return 0;
  };
  ASSERT_TRUE(install_bundle(archive_, bundle_, options_));
  ASSERT_FALSE(os_.mkdtemp_templates.empty());
  EXPECT_EQ(fs::path(os_.mkdtemp_templates[0]).parent_path(), dir_ / "apps");
  EXPECT_TRUE(bundle_is_new());
  EXPECT_EQ(entries(dir_ / "apps"), 1u);

  // Neither on the bundle's device: the install fails before anything is made.
  const std::string bundle = bundle_.string();
  os_.mkdtemp_templates.clear();
  os_.on_stat = [bundle](const char* path, struct ::stat* st) {
    if (path != bundle) st->st_dev += 1;
    return 0;
  };
  auto r = install_bundle(archive_, bundle_, options_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("same volume"), std::string::npos);
  EXPECT_TRUE(os_.mkdtemp_templates.empty());
}

TEST_F(UpdateInstallTest, RefusesFoldersThatAreNotThisApplication) {
  // A program run from a shared folder: no marker, nothing replaced.
  const fs::path shared = dir_ / "usr" / "bin";
  write_file(shared / "ls", "ls");
  auto r = install_bundle(archive_, shared, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(shared / "ls"), "ls");
  EXPECT_TRUE(os_.mkdtemp_templates.empty());

  write_file(shared / ".vantro-bundle", "com.other.app\n");
  EXPECT_FALSE(install_bundle(archive_, shared, options_));

  // An archive whose bundle lacks the marker would leave an application that cannot update.
  auto no_marker = craft_archive({{.path = "V/vantro", .data = "new"}});
  EXPECT_FALSE(install_bundle(no_marker, bundle_, options_));
  EXPECT_TRUE(bundle_is_old());
  EXPECT_EQ(entries(dir_ / "tmp"), 0u);
}

// Runs body as an ordinary user: in a child dropped to "nobody" when the tests run as root, since
// root's override of directory permissions would hide what a user's install meets.
bool as_ordinary_user(const fs::path& owned_dir, const std::function<bool()>& body) {
  if (::geteuid() != 0) return body();
  if (sh("chown -R 65534:65534 " + quote(owned_dir)) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
    std::_Exit(body() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Regression: a bundle with a read-only folder left the old bundle (after a swap or two moves) or
// the unpacked one (after a failure) behind in the temporary base.
TEST_F(UpdateInstallTest, ReadOnlyFoldersDoNotOutliveTheInstall) {
  auto entries_with_ro = honest_bundle("1.0.3");
  entries_with_ro.push_back({.path = "Vantro/ro/", .type = S_IFDIR, .perm = 0555});
  entries_with_ro.push_back({.path = "Vantro/ro/inside", .data = "r", .perm = 0444});
  const std::string with_ro = craft_archive(entries_with_ro);
  const std::string no_marker = craft_archive(
      {{.path = "V/ro/", .type = S_IFDIR, .perm = 0500}, {.path = "V/ro/inside", .data = "r"}});
  const fs::path tmp = dir_ / "tmp";
  EXPECT_TRUE(as_ordinary_user(dir_.path(), [&] {
    bool ok = true;
    auto check = [&](bool step, const char* what) {
      std::size_t left = entries(tmp);
      if (!step || left != 0) {
        std::fprintf(stderr, "%s: %s, %zu left in the temporary base\n", what,
                     step ? "outcome as expected" : "unexpected outcome", left);
        ok = false;
      }
    };
    options_.os_ops = nullptr;
    check(install_bundle(with_ro, bundle_, options_).has_value(), "first install");
    check(install_bundle(with_ro, bundle_, options_).has_value(), "swap out a read-only folder");
    FakeOs refuses_swap;
    refuses_swap.on_exchange = [](const char*, const char*) { return fail_with(EINVAL); };
    options_.os_ops = &refuses_swap;
    check(install_bundle(with_ro, bundle_, options_).has_value(), "two moves");
    options_.os_ops = nullptr;
    check(!install_bundle(no_marker, bundle_, options_).has_value(), "failed install");
    return ok;
  }));
}

TEST_F(UpdateInstallTest, HostileArchiveLeavesBundleUntouched) {
  auto hostile = craft_archive({
      {.path = "V/.vantro-bundle", .data = "com.pelmora.desktop\n"},
      {.path = "V/../../escaped", .data = "x"},
  });
  EXPECT_FALSE(install_bundle(hostile, bundle_, options_));
  EXPECT_TRUE(bundle_is_old());
  EXPECT_FALSE(fs::exists(dir_ / "escaped"));
  EXPECT_FALSE(fs::exists(dir_ / "tmp" / ".." / "escaped"));
  EXPECT_EQ(entries(dir_ / "tmp"), 0u);
  EXPECT_FALSE(install_bundle("not an archive", bundle_, options_));
  EXPECT_TRUE(bundle_is_old());
}

// Runs body in a child that is killed after a deadline and (outside the address sanitizer,
// which reserves vast address space) cannot grow past a few GiB: an install that reads without
// end or blocks comes back as a failure instead of hanging or exhausting the machine.
bool finishes_in_time(const std::function<bool()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::alarm(30);
#ifndef __SANITIZE_ADDRESS__
    struct rlimit limit {
      4ul << 30, 4ul << 30
    };
    ::setrlimit(RLIMIT_AS, &limit);
#endif
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
    }
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The marker decides whether a directory is this application's; it is refused unless it is a
// small regular file right in the bundle, so no link, device, pipe or huge file can pass as one
// or make the install read without end or hang.
TEST_F(UpdateInstallTest, MarkerThatIsNotASmallRegularFileIsNotThisApplication) {
  const fs::path outside = dir_ / "outside";
  write_file(outside / "id", "com.pelmora.desktop\n");
  ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    CraftEntry marker;
  };
  const Case cases[] = {
      {"link to a file elsewhere",
       {.path = "V/.vantro-bundle", .type = S_IFLNK, .link = (outside / "id").string()}},
      {"link to a file inside", {.path = "V/.vantro-bundle", .type = S_IFLNK, .link = "share/id"}},
      {"link to a device", {.path = "V/.vantro-bundle", .type = S_IFLNK, .link = "/dev/zero"}},
      {"link to a pipe",
       {.path = "V/.vantro-bundle", .type = S_IFLNK, .link = (outside / "fifo").string()}},
      {"directory", {.path = "V/.vantro-bundle/", .type = S_IFDIR}},
      {"oversized",
       {.path = "V/.vantro-bundle", .data = "com.pelmora.desktop" + std::string(64 << 10, '\n')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = honest_bundle("1.0.3");
    list.erase(list.begin() + 1);  // the honest marker
    list.push_back({.path = "V/share/id", .data = "com.pelmora.desktop\n"});
    list.push_back(c.marker);
    const std::string archive = craft_archive(list);
    EXPECT_TRUE(finishes_in_time([&] {
      auto r = install_bundle(archive, bundle_, options_);
      return !r && r.error().message.find("not this application's bundle") != std::string::npos;
    }));
    EXPECT_TRUE(bundle_is_old());
    EXPECT_EQ(entries(dir_ / "tmp"), 0u);
  }

  // The installed bundle's own marker is read the same way: a pipe there cannot stall an update.
  fs::remove(bundle_ / ".vantro-bundle");
  fs::create_symlink(outside / "fifo", bundle_ / ".vantro-bundle");
  EXPECT_TRUE(finishes_in_time([&] { return !install_bundle(archive_, bundle_, options_); }));
  EXPECT_TRUE(bundle_is_old());
  EXPECT_EQ(entries(dir_ / "tmp"), 0u);
}

TEST_F(UpdateInstallTest, ConcurrentInstallsReplaceOneAtATime) {
  // Both succeed, one after the other; a race would leave one failing or a torn bundle.
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  FakeOs os2;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      InstallOptions o = options_;
      o.os_ops = &os2;
      o.runner = nullptr;
      RecordingRunner local;
      o.runner = &local;
      if (install_bundle(archive_, bundle_, o)) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_TRUE(bundle_is_new());
  EXPECT_EQ(entries(dir_ / "tmp"), 0u);
}

}  // namespace
}  // namespace vantro::update
