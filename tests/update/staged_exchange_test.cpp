// The privileged helper as pkexec runs it: root, with PKEXEC_UID naming the user who asked. The
// user owns the unpacked tree and can change it at any moment, so the helper must act on its
// own copy only. The real vantro-exchange, copied into an installed directory of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support.hpp"
#include "update/bundle.hpp"

namespace vantro::update {
namespace {

using namespace vantro::update::testing;

constexpr uid_t kUser = 65534;  // the user who asked (nobody)
constexpr const char* kId = "com.pelmora.desktop";

class StagedExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper's owner checks need root";
    installed_ = dir_ / "opt" / "vantro";
    write_file(installed_ / kBundleMarker, std::string(kId) + "\n");
    write_file(installed_ / "vantro", "old");
    fs::copy_file(VANTRO_EXCHANGE_HELPER, installed_ / "vantro-exchange");
    ::chmod(dir_.path().c_str(), 0755);
    // The user's unpacked release, as the program leaves it after its own checks.
    release_ = dir_ / "user-tmp" / "new";
    write_file(release_ / kBundleMarker, std::string(kId) + "\n");
    write_file(release_ / "vantro", "new");
    write_file(release_ / "lib" / "module.so", "module");
    fs::create_symlink("lib/module.so", release_ / "module-link");
    ASSERT_TRUE(check_bundle_identity(release_, kId, "linux"));
  }

  // As pkexec would start it for the user.
  int run_helper(const fs::path& target) {
    for (auto it = fs::recursive_directory_iterator(release_); it != fs::end(it); ++it)
      (void)::lchown(it->path().c_str(), kUser, kUser);
    (void)::lchown(release_.c_str(), kUser, kUser);
    return sh("PKEXEC_UID=" + std::to_string(kUser) + " " + quote(installed_ / "vantro-exchange") +
              " " + quote(release_) + " " + quote(target) + " 2>" + quote(dir_ / "stderr"));
  }
  bool installed_is_old() const { return read_file(installed_ / "vantro") == "old"; }
  bool no_staging_left() const {
    for (const auto& e : fs::directory_iterator(dir_ / "opt"))
      if (e.path().filename() != "vantro") return false;
    return true;
  }

  ScratchDir dir_;
  fs::path installed_;
  fs::path release_;
};

TEST_F(StagedExchangeTest, PutsACheckedCopyInPlaceWithTheInstalledOwner) {
  constexpr uid_t kOwner = 4242;  // the package's owner; root in a real install
  ASSERT_EQ(::chown(installed_.c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(::chmod((release_ / "vantro").c_str(), 04755), 0);
  struct ::stat before {};
  ASSERT_EQ(::stat(installed_.c_str(), &before), 0);
  ASSERT_EQ(run_helper(installed_), 0) << read_file(dir_ / "stderr");
  EXPECT_EQ(read_file(installed_ / "vantro"), "new");
  EXPECT_EQ(read_file(installed_ / "module-link"), "module");
  for (const fs::path& p : {installed_, installed_ / "vantro", installed_ / "lib",
                            installed_ / "lib" / "module.so", installed_ / "module-link"}) {
    struct ::stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, kOwner) << p;
    EXPECT_EQ(st.st_gid, kOwner) << p;
  }
  struct ::stat exe {};
  ASSERT_EQ(::stat((installed_ / "vantro").c_str(), &exe), 0);
  EXPECT_EQ(exe.st_mode & 07777, 0755u) << "the set-user-ID bit reached the installation";
  EXPECT_TRUE(no_staging_left());
  // The user's tree is the program's to remove; the helper leaves it as it was.
  EXPECT_EQ(read_file(release_ / "vantro"), "new");
}

// The user changes the unpacked tree after the program's check would have run: the helper judges
// what it copied, so each of these is refused and the installation stays as it was.
TEST_F(StagedExchangeTest, RefusesWhatTheUserSwappedInAfterTheCheck) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& release, const fs::path& scratch)> swap;
  };
  const Case cases[] = {
      {"a file turned into a link to /etc/shadow",
       [](const fs::path& r, const fs::path&) {
         fs::remove(r / "vantro");
         fs::create_symlink("/etc/shadow", r / "vantro");
       }},
      {"a link climbing out of the tree",
       [](const fs::path& r, const fs::path&) {
         fs::create_symlink("../../../../etc/passwd", r / "lib" / "escape");
       }},
      {"the marker turned into a link to the installed one",
       [](const fs::path& r, const fs::path& s) {
         fs::remove(r / kBundleMarker);
         fs::create_symlink(s / "opt" / "vantro" / kBundleMarker, r / kBundleMarker);
       }},
      {"a pipe", [](const fs::path& r, const fs::path&) { ASSERT_EQ(::mkfifo((r / "p").c_str(), 0644), 0); }},
      {"a hard link to a file that is not the user's",
       [](const fs::path& r, const fs::path& s) {
         write_file(s / "roots-secret", "secret");
         ASSERT_EQ(::chmod((s / "roots-secret").c_str(), 0600), 0);
         fs::remove(r / "lib" / "module.so");
         fs::create_hard_link(s / "roots-secret", r / "lib" / "module.so");
       }},
      {"the marker removed", [](const fs::path& r, const fs::path&) { fs::remove(r / kBundleMarker); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(release_);
    write_file(release_ / kBundleMarker, std::string(kId) + "\n");
    write_file(release_ / "vantro", "new");
    write_file(release_ / "lib" / "module.so", "module");
    c.swap(release_, dir_.path());
    // The hard link keeps root's file root's; everything else becomes the user's.
    const bool keep_owner = std::string(c.name).starts_with("a hard link");
    if (keep_owner) {
      for (auto it = fs::recursive_directory_iterator(release_); it != fs::end(it); ++it)
        if (it->path().filename() != "module.so") (void)::lchown(it->path().c_str(), kUser, kUser);
      (void)::lchown(release_.c_str(), kUser, kUser);
      EXPECT_NE(sh("PKEXEC_UID=" + std::to_string(kUser) + " " +
                   quote(installed_ / "vantro-exchange") + " " + quote(release_) + " " +
                   quote(installed_) + " 2>/dev/null"),
                0);
    } else {
      EXPECT_NE(run_helper(installed_), 0);
    }
    EXPECT_TRUE(installed_is_old());
    EXPECT_TRUE(no_staging_left());
  }
}

TEST_F(StagedExchangeTest, RefusesAnyTargetButItsOwnDirectory) {
  const fs::path other = dir_ / "other";
  write_file(other / kBundleMarker, std::string(kId) + "\n");
  write_file(other / "vantro", "other");
  EXPECT_NE(run_helper(other), 0);
  EXPECT_EQ(read_file(other / "vantro"), "other");
  EXPECT_NE(read_file(dir_ / "stderr").find("not the directory this helper is installed in"),
            std::string::npos)
      << read_file(dir_ / "stderr");
  EXPECT_TRUE(installed_is_old());
  // Named another way, its own directory is still its own.
  EXPECT_EQ(run_helper(installed_ / ".." / "vantro"), 0) << read_file(dir_ / "stderr");
  EXPECT_EQ(read_file(installed_ / "vantro"), "new");
}

}  // namespace
}  // namespace vantro::update
