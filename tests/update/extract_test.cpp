/*
 * Runs extract_bundle on archives packed by real tar programs and on ones crafted entry by entry,
 * and inspects the resulting tree on disk. Each case works in its own ScratchDir with an out
 * directory created beforehand, and expects the archive's top directory to be gone, so that
 * Vantro/vantro arrives as out/vantro. The well-formed archives check contents, links, modes and
 * times; the hostile ones check that extraction fails and leaves the surroundings untouched. A
 * last test swaps in a failing write through OsOps.
 */
#include "update/extract.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "craft.hpp"
#include "support.hpp"

namespace vantro::update {
namespace {

using namespace vantro::update::testing;

struct ToolCase {
  const char* name;
  const char* command;  // run in the scratch dir; packs "Vantro" into out.tar.gz
};

// A bundle with everything real tools put in archives: nested directories, an executable, a
// name longer than ustar's 100 bytes, symbolic and hard links inside, a read-only directory.
void make_tool_bundle(const fs::path& root) {
  // The links, modes and times come after the files they concern: creating ro/inside changes the
  // time of ro, and a 0555 directory takes no new files from an ordinary user.
  const fs::path b = root / "Vantro";
  write_file(b / "vantro", "#!/bin/sh\n");
  write_file(b / "lib" / "libx.so.1", std::string(70000, 'x'));
  std::string long_dir(120, 'd');
  // The directory name has 120 bytes and the file name 114. Both exceed the 100-byte name field of
  // ustar, and its prefix field cannot help because it splits a path only at a slash.
  write_file(b / long_dir / (std::string(110, 'f') + ".txt"), "long");
  fs::create_symlink("libx.so.1", b / "lib" / "libx.so");
  fs::create_hard_link(b / "vantro", b / "vantro-hard");
  write_file(b / "ro" / "inside", "r");
  // touch needs -h to set the time of the symbolic link itself; without it the time of libx.so.1
  // would change.
  ASSERT_EQ(sh("chmod 0755 " + quote(b / "vantro") + " && chmod 0555 " + quote(b / "ro") +
               " && touch -h -d @1600000000 " + quote(b / "lib" / "libx.so") +
               " && touch -d @1600000000 " + quote(b / "vantro") + " " + quote(b / "ro")),
            0);
}

TEST(UpdateExtract, ArchivesFromGnuTarAndBsdtar) {
  // The ustar commands end in "|| true" because the tools report the names they had to leave out
  // through their exit status, while the rest of the archive is still usable.
  const ToolCase cases[] = {
      {"gnu", "tar --format=gnu -czf out.tar.gz Vantro"},
      {"gnu ustar", "tar --format=ustar -czf out.tar.gz Vantro 2>/dev/null || true"},
      {"gnu pax", "tar --format=pax -czf out.tar.gz Vantro"},
      {"bsdtar ustar", "bsdtar --format ustar -czf out.tar.gz Vantro 2>/dev/null || true"},
      {"bsdtar pax", "bsdtar --format pax -czf out.tar.gz Vantro"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    make_tool_bundle(dir.path());
    ASSERT_EQ(sh("cd " + quote(dir.path()) + " && " + c.command), 0);
    fs::create_directory(dir / "out");
    auto ok = extract_bundle(read_file(dir / "out.tar.gz"), dir / "out");
    // ustar cannot hold the long directory name; the tools leave it out with a warning.
    ASSERT_TRUE(ok) << ok.error().message;
    const fs::path out = dir / "out";
    EXPECT_EQ(read_file(out / "vantro"), "#!/bin/sh\n");
    EXPECT_EQ(read_file(out / "lib" / "libx.so.1"), std::string(70000, 'x'));
    EXPECT_EQ(fs::read_symlink(out / "lib" / "libx.so"), "libx.so.1");
    // Equivalent paths mean one shared inode; a second file with the same contents would not pass.
    EXPECT_TRUE(fs::equivalent(out / "vantro", out / "vantro-hard"));
    struct stat st;
    ASSERT_EQ(::stat((out / "vantro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    // The archive lists ro before ro/inside, so its mode and time hold only if they are applied
    // after its contents are written: creating the file would reset the time, and 0555 would block
    // an ordinary user.
    ASSERT_EQ(::stat((out / "ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    // lstat reads the link's own time, where stat would follow it to libx.so.1.
    ASSERT_EQ(::lstat((out / "lib" / "libx.so").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    // Only the formats that can store the long names are expected to deliver the file.
    if (std::string_view(c.name).find("ustar") == std::string_view::npos) {
      std::string long_dir(120, 'd');
      EXPECT_EQ(read_file(out / long_dir / (std::string(110, 'f') + ".txt")), "long");
    }
  }
}

// Of the mode only the lower nine bits survive: 04755 becomes 0755, 02711 becomes 0711 and 01777
// becomes 0777. The last also shows that a usual umask such as 022 does not trim the result, as
// that would leave 0755.
TEST(UpdateExtract, PermissionBitsAreLimitedAndTopDirectoryDropped) {
  ScratchDir dir;
  fs::create_directory(dir / "out");
  auto archive = craft_archive({
      {.path = "Anything/", .type = S_IFDIR, .perm = 0755},
      {.path = "Anything/suid", .data = "x", .perm = 04755},
      {.path = "Anything/sgid", .data = "y", .perm = 02711},
      {.path = "Anything/sticky/", .type = S_IFDIR, .perm = 01777},
      {.path = "./Anything/./dot", .data = "z"},
  });
  ASSERT_TRUE(extract_bundle(archive, dir / "out"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "out" / "suid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((dir / "out" / "sgid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0711u);
  ASSERT_EQ(::stat((dir / "out" / "sticky").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  // "." components do not count as the top directory, so ./Anything/./dot loses Anything and lands
  // as out/dot.
  EXPECT_EQ(read_file(dir / "out" / "dot"), "z");
  EXPECT_FALSE(fs::exists(dir / "out" / "Anything"));
}

TEST(UpdateExtract, LaterEntriesReplaceEarlierOnes) {
  ScratchDir dir;
  fs::create_directory(dir / "out");
  auto archive = craft_archive({
      {.path = "V/a", .data = "first"},
      {.path = "V/a", .data = "second"},
      {.path = "V/l", .type = S_IFLNK, .link = "a"},
      {.path = "V/l", .data = "file now"},
      // A directory listed twice: the later entry's mode and time win, as for files.
      {.path = "V/d/", .type = S_IFDIR, .perm = 0700, .mtime = 1600000000},
      {.path = "V/d/inner/", .type = S_IFDIR, .perm = 0500, .mtime = 1600000000},
      {.path = "V/d/f", .data = "in d"},
      {.path = "V/d/", .type = S_IFDIR, .perm = 0751, .mtime = 1650000000},
      {.path = "V/d/inner/", .type = S_IFDIR, .perm = 0711, .mtime = 1650000001},
  });
  ASSERT_TRUE(extract_bundle(archive, dir / "out"));
  // This also guards the replacement of the link l, which points to a: writing through it would
  // have left "file now" here.
  EXPECT_EQ(read_file(dir / "out" / "a"), "second");
  EXPECT_FALSE(fs::is_symlink(dir / "out" / "l"));
  EXPECT_EQ(read_file(dir / "out" / "l"), "file now");
  struct stat st;
  ASSERT_EQ(::stat((dir / "out" / "d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1650000000);
  // The times of d and inner differ by one second, so a mix-up between the two directories would
  // show.
  ASSERT_EQ(::stat((dir / "out" / "d" / "inner").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0711u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1650000001);
  EXPECT_EQ(read_file(dir / "out" / "d" / "f"), "in d");
}

TEST(UpdateExtract, HostileArchivesFailAndWriteNothingOutside) {
  struct Case {
    const char* name;
    std::vector<CraftEntry> entries;
  };
  // OUTSIDE stands for the path of the outside directory, known only once the case has its
  // ScratchDir; the loop fills it in. An empty entry list means bytes that are no archive at all.
  const std::vector<Case> cases = {
      {"dot-dot entry", {{.path = "V/../../outside/evil", .data = "x"}}},
      {"dot-dot after top", {{.path = "V/sub/../../../outside/evil", .data = "x"}}},
      {"absolute path", {{.path = "/OUTSIDE/evil", .data = "x"}}},
      {"symlink then file through it",
       {{.path = "V/link", .type = S_IFLNK, .link = "OUTSIDE"},
        {.path = "V/link/evil", .data = "x"}}},
      {"symlink then directory through it",
       {{.path = "V/link", .type = S_IFLNK, .link = "OUTSIDE"},
        {.path = "V/link/sub/", .type = S_IFDIR}}},
      {"hard link to outside", {{.path = "V/h", .hardlink = "V/../../outside/file"}}},
      {"hard link to absolute", {{.path = "V/h", .hardlink = "OUTSIDE/file"}}},
      {"hard link through a symlink",
       {{.path = "V/link", .type = S_IFLNK, .link = "OUTSIDE"},
        {.path = "V/h", .hardlink = "V/link/file"}}},
      {"character device", {{.path = "V/null", .type = S_IFCHR}}},
      {"fifo", {{.path = "V/fifo", .type = S_IFIFO}}},
      {"file as the top entry", {{.path = "V", .data = "x"}}},
      {"not an archive", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const fs::path outside = dir / "outside";
    write_file(outside / "file", "keep");
    fs::create_directories(dir / "x" / "out");
    // The extra level x catches both ways a ".." path could resolve. For V/../../outside/evil,
    // dropping V first leads from x/out to the real outside directory, while keeping V leads to
    // x/outside, which would show up as a second entry in x.
    const fs::path out = dir / "x" / "out";
    // The entries are copied because the table is const and the path filled in differs for each
    // case.
    std::vector<CraftEntry> entries = c.entries;
    for (auto& e : entries) {
      auto fix = [&](std::string& s) {
        if (auto p = s.find("OUTSIDE"); p != std::string::npos) s.replace(p, 7, outside.string());
      };
      fix(e.path);
      fix(e.link);
      fix(e.hardlink);
    }
    std::string archive = entries.empty() ? std::string("garbage") : craft_archive(entries);
    auto result = extract_bundle(archive, out);
    EXPECT_FALSE(result);
    // Nothing appeared next to the extraction directory or in the outside directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_EQ(read_file(outside / "file"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "x"), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(dir / "evil"));
  }
}

// libarchive can read a bare tar, so the gzip layer has to be insisted on by extract_bundle.
TEST(UpdateExtract, PlainTarIsNotAReleaseArchive) {
  ScratchDir dir;
  write_file(dir / "V" / "a", "x");
  ASSERT_EQ(sh("cd " + quote(dir.path()) + " && tar -cf plain.tar V"), 0);
  fs::create_directory(dir / "out");
  EXPECT_FALSE(extract_bundle(read_file(dir / "plain.tar"), dir / "out"));
}

// A write that fails midway (disk full) fails the extraction.
TEST(UpdateExtract, WriteFailureFails) {
  // Only write is replaced, and it sets errno as the system call would; the other operations keep
  // their OsOps behaviour.
  struct FullDisk : OsOps {
    ssize_t write(int, const void*, std::size_t) override {
      errno = ENOSPC;
      return -1;
    }
  } os;
  ScratchDir dir;
  fs::create_directory(dir / "out");
  // The bundle is well formed and its files are not empty, so extraction gets as far as writing
  // contents. ENOSPC must then reach the caller in sys_errno, not be lost to later calls that
  // change errno.
  auto r = extract_bundle(craft_archive(honest_bundle("1.0.3")), dir / "out", os);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sys_errno, ENOSPC);
}

}  // namespace
}  // namespace vantro::update
