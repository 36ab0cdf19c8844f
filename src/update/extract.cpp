/*
 * Unpacks a gzip-compressed tar into an existing directory, or measures one without writing
 * anything. Both read through open_reader; extraction hands the reader to an Extractor, which
 * takes the entries in archive order, drops the top-level directory from each path and walks to
 * the parent one descriptor at a time, so no link is followed on the way. Directory modes and
 * times are collected during the run and applied at its end. A failure stops the run and leaves
 * what was already written in the destination.
 */
#include "update/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantro::update {
namespace {

constexpr std::size_t kReadBuffer = 32 * 1024;
// O_NOFOLLOW guards only the last component of a name, which is why open_dirs opens paths one
// component at a time.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A descriptor given to archive_read_open_fd is not closed by this; it stays the caller's.
struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

using Components = std::vector<std::string>;

// Splits an entry path into components below the bundle directory: empty and "." components
// vanish, absolute paths and ".." are refused, and the top-level directory is dropped.
[[nodiscard]] Result<Components> bundle_components(const char* raw, const char* what) {
  if (raw == nullptr) return fail(ErrorKind::parse, std::string(what) + " has no readable path");
  std::string_view path(raw);
  if (path.starts_with('/'))
    return fail(ErrorKind::permission_denied, std::string(what) + " has an absolute path");
  Components parts;
  // "app/./bin//x" gives app, bin, x here, and {bin, x} after the drop below.
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (part == "..")
      return fail(ErrorKind::permission_denied, std::string(what) + " has a \"..\" component");
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  // The dropped name is not compared with anything: "a/x" and "b/x" both become {x}. "app/" leaves
  // an empty list, which callers must handle before using back() or size() - 1.
  if (!parts.empty()) parts.erase(parts.begin());
  return parts;
}

// "64 MiB" for a whole number of MiB, else the bytes.
std::string describe_bytes(std::uint64_t n) {
  constexpr std::uint64_t kMiB = 1 << 20;
  if (n >= kMiB && n % kMiB == 0) return std::to_string(n / kMiB) + " MiB";
  return std::to_string(n) + " bytes";
}

std::unexpected<Error> too_many_entries(const ExtractRules& rules) {
  return fail(ErrorKind::io,
              "the release holds more than " + std::to_string(rules.max_entries) + " entries");
}
std::unexpected<Error> too_large(const ExtractRules& rules) {
  return fail(ErrorKind::io, "the release unpacks to more than " + describe_bytes(rules.max_bytes));
}

// Filter 0 is the one that feeds the tar reader. libarchive also opens an uncompressed tar without
// complaint, so the compression has to be asked for.
bool is_gzip(archive* a) {
  return archive_filter_code(a, 0) == ARCHIVE_FILTER_GZIP;
}

// Holds a path and not an open descriptor, so an archive with many directories does not run into
// the descriptor limit; finish_directories opens each one again.
struct PendingDir {
  Components path;
  mode_t mode;
  struct timespec mtime;
};

// Serves one run: the counters and the pending directories are never reset. The OsOps and the
// rules are held by reference and must outlive it.
class Extractor {
 public:
  Extractor(OsOps& os, UniqueFd root, const ExtractRules& rules)
      : os_(os), root_(std::move(root)), rules_(rules) {}

  // Reading the next header skips whatever contents of the previous entry were not read, so
  // write_entry may return without touching them.
  [[nodiscard]] Result<void> run(archive* a) {
    archive_entry* entry = nullptr;
    bool first = true;
    for (;;) {
      // ARCHIVE_WARN still delivers a usable entry; any other code but the end of the archive
      // stops the run.
      int rc = archive_read_next_header(a, &entry);
      if (rc == ARCHIVE_EOF) break;
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
        return fail(ErrorKind::parse, std::string("archive unreadable: ") + error_text(a));
      if (first) {
        // Only gzip-compressed tar is a release archive.
        if (!is_gzip(a)) return fail(ErrorKind::parse, "archive is not gzip-compressed");
        first = false;
      }
      // Counts every header, even one that writes nothing: with max_entries 3 the fourth is
      // refused, after three were handled.
      if (++entries_ > rules_.max_entries) return too_many_entries(rules_);
      if (auto ok = write_entry(a, entry); !ok) return ok;
    }
    if (first) return fail(ErrorKind::parse, "archive holds no entries");
    return finish_directories();
  }

 private:
  static const char* error_text(archive* a) {
    const char* s = archive_error_string(a);
    return s ? s : "unknown error";
  }

  // The archive's permission bits limited to 0777 (no set-id or sticky bit), or the helper's own.
  mode_t entry_mode(mode_t type, mode_t perm) const {
    // Archive bits 04755 become 0755 here. With own_modes only the owner's execute bit counts for
    // a file: 0700 gives 0755 and 0640 gives 0644.
    if (!rules_.own_modes) return perm & 0777;
    if (type == AE_IFDIR) return 0755;
    return (perm & S_IXUSR) ? 0755 : 0644;
  }

  // Reads errno as the failed call left it, so no other system call may come in between.
  [[nodiscard]] Result<void> sys_fail(const std::string& what) {
    return std::unexpected(Error::from_errno(errno, what));
  }

  // Opens the directory chain below the root, creating missing directories when asked. A
  // component that is a symbolic link or not a directory fails.
  [[nodiscard]] Result<UniqueFd> open_dirs(const Components& parts, std::size_t count,
                                           bool create) {
    // A fresh descriptor for the root, so that root_ itself stays open for later entries. With
    // count 0 this is the result.
    UniqueFd cur(os_.openat(root_.get(), ".", kDirFlags, 0), os_);
    if (!cur) return std::unexpected(Error::from_errno(errno, "opening the extraction directory"));
    for (std::size_t i = 0; i < count; ++i) {
      const char* name = parts[i].c_str();
      int fd = os_.openat(cur.get(), name, kDirFlags, 0);
      if (fd < 0 && errno == ENOENT && create) {
        // EEXIST is no failure, because the second open applies the same flags and so still
        // demands a real directory. A parent the archive never lists keeps this 0755, less the
        // umask.
        if (os_.mkdirat(cur.get(), name, 0755) != 0 && errno != EEXIST)
          return std::unexpected(Error::from_errno(errno, "creating " + parts[i]));
        fd = os_.openat(cur.get(), name, kDirFlags, 0);
      }
      if (fd < 0) {
        // finish_directories relies on this error kind to recognise a directory that a later entry
        // replaced.
        if (errno == ELOOP || errno == ENOTDIR)
          return fail(ErrorKind::permission_denied,
                      "entry path passes through a link or a file: " + parts[i]);
        return std::unexpected(Error::from_errno(errno, "opening " + parts[i]));
      }
      cur = UniqueFd(fd, os_);
    }
    return cur;
  }

  // Clears the final name for a new entry; an existing directory stays when keep_dir is set.
  [[nodiscard]] Result<bool> clear_name(int dirfd, const char* name, bool keep_dir) {
    struct ::stat st;
    // Looks at the name itself, so a link is seen as a link and the unlink below removes it, not
    // its target.
    if (os_.fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return false;
      return std::unexpected(Error::from_errno(errno, std::string("reading ") + name));
    }
    bool is_dir = S_ISDIR(st.st_mode);
    // True means that a directory was kept; false means that the name is free for the caller to
    // create.
    if (is_dir && keep_dir) return true;
    // AT_REMOVEDIR takes only an empty directory, so a file or link entry cannot replace one that
    // has contents: the run fails instead.
    if (os_.unlinkat(dirfd, name, is_dir ? AT_REMOVEDIR : 0) != 0)
      return std::unexpected(Error::from_errno(errno, std::string("replacing ") + name));
    return false;
  }

  // The entry's own path and type are judged before open_dirs creates any parent, so an entry
  // refused for either leaves nothing behind.
  [[nodiscard]] Result<void> write_entry(archive* a, archive_entry* entry) {
    auto parts = bundle_components(archive_entry_pathname(entry), "archive entry");
    if (!parts) return std::unexpected(parts.error());
    const char* hardlink = archive_entry_hardlink(entry);
    mode_t type = archive_entry_filetype(entry);
    // "app/" ends up here and is accepted; a plain file "README" beside the bundle directory also
    // has an empty path and is refused.
    if (parts->empty()) {
      // The top-level directory itself; its permissions are set by the installer.
      if (hardlink == nullptr && type == AE_IFDIR) return {};
      return fail(ErrorKind::permission_denied, "archive entry lies outside the bundle directory");
    }
    if (hardlink == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return fail(ErrorKind::permission_denied,
                  "archive entry is a device, fifo or socket: " + parts->back());

    auto parent = open_dirs(*parts, parts->size() - 1, true);
    if (!parent) return std::unexpected(parent.error());
    const int dirfd = parent->get();
    const char* name = parts->back().c_str();
    const mode_t mode = entry_mode(type, archive_entry_perm(entry));
    // The first element is the access time, left alone; the second is the modification time, left
    // alone too when the archive gives none.
    struct timespec times[2] = {{0, UTIME_OMIT},
                                {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
    if (!archive_entry_mtime_is_set(entry)) times[1] = {0, UTIME_OMIT};

    if (hardlink != nullptr) {
      // A hard link names its target by archive path, so the same rules apply: "app/lib/a" becomes
      // {lib, a}.
      auto target = bundle_components(hardlink, "hard link target");
      if (!target) return std::unexpected(target.error());
      if (target->empty())
        return fail(ErrorKind::permission_denied, "hard link target lies outside the bundle");
      // Nothing is created for the target: its directory must already exist, so the target has to
      // come earlier in the archive.
      auto target_dir = open_dirs(*target, target->size() - 1, false);
      if (!target_dir) return std::unexpected(target_dir.error());
      // Must come before clear_name, which would delete the only copy of a file linked to itself.
      if (*target == *parts) return {};
      if (auto cleared = clear_name(dirfd, name, false); !cleared)
        return std::unexpected(cleared.error());
      if (os_.linkat(target_dir->get(), target->back().c_str(), dirfd, name) != 0)
        return sys_fail("linking " + parts->back());
      // No mode or time is set, since the new name shares the target's inode, and no bytes are
      // counted.
      return {};
    }

    switch (type) {
      case AE_IFDIR: {
        auto kept = clear_name(dirfd, name, true);
        if (!kept) return std::unexpected(kept.error());
        // 0700 lets this process fill the directory, whatever its final mode is.
        if (!*kept && os_.mkdirat(dirfd, name, 0700) != 0)
          return sys_fail("creating " + parts->back());
        // Applied after every entry is written: a read-only directory must still take its
        // children, and adding children changes its modification time. A directory listed
        // again takes the later entry's mode and time, as a repeated file takes its contents.
        auto [it, added] = pending_index_.try_emplace(*parts, pending_dirs_.size());
        // try_emplace copies the path as its key, so moving it afterwards is fine. For "app/lib"
        // listed with 0755 and then 0700, the second finds the first one's position and overwrites
        // it, leaving one record with 0700.
        if (added)
          pending_dirs_.push_back({std::move(*parts), mode, times[1]});
        else
          pending_dirs_[it->second] = {std::move(*parts), mode, times[1]};
        return {};
      }
      case AE_IFLNK: {
        const char* link_target = archive_entry_symlink(entry);
        if (link_target == nullptr) return fail(ErrorKind::parse, "symbolic link has no target");
        if (auto cleared = clear_name(dirfd, name, false); !cleared)
          return std::unexpected(cleared.error());
        // The target text is stored as it stands. Later entries do not write through the link:
        // open_dirs refuses it as a parent and clear_name removes it as a final name.
        if (os_.symlinkat(link_target, dirfd, name) != 0)
          return sys_fail("linking " + parts->back());
        // Without AT_SYMLINK_NOFOLLOW this would date the file the link points to.
        if (os_.utimensat(dirfd, name, times, AT_SYMLINK_NOFOLLOW) != 0)
          return sys_fail("dating " + parts->back());
        return {};
      }
      // Only regular files get here. With max_bytes 100 and 90 already written, a stated size of
      // 11 is refused; a negative size counts as 0.
      default:
        // The header's size first, so a huge (or sparse) file is refused before its zeros are.
        if (archive_entry_size_is_set(entry) &&
            static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)) >
                rules_.max_bytes - bytes_)
          return too_large(rules_);
        return write_file(a, dirfd, name, mode, times);
    }
  }

  [[nodiscard]] Result<void> write_file(archive* a, int dirfd, const char* name, mode_t mode,
                                        const struct timespec times[2]) {
    if (auto cleared = clear_name(dirfd, name, false); !cleared)
      return std::unexpected(cleared.error());
    // clear_name has just freed the name; with O_EXCL, anything that took it since makes the open
    // fail instead of being written into. The file stays 0600 until its contents are complete.
    UniqueFd fd(os_.openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600),
                os_);
    if (!fd) return sys_fail(std::string("creating ") + name);
    for (;;) {
      la_ssize_t n = archive_read_data(a, buffer_.data(), buffer_.size());
      if (n == 0) break;
      if (n < 0) return fail(ErrorKind::parse, std::string("archive unreadable: ") + error_text(a));
      // Counts the bytes really delivered, as a header need not state a size. Checking before
      // adding keeps bytes_ at or below max_bytes, so the subtraction cannot wrap.
      if (static_cast<std::uint64_t>(n) > rules_.max_bytes - bytes_) return too_large(rules_);
      bytes_ += static_cast<std::uint64_t>(n);
      const char* p = buffer_.data();
      std::size_t left = static_cast<std::size_t>(n);
      while (left > 0) {
        ssize_t w = os_.write(fd.get(), p, left);
        if (w < 0) {
          if (errno == EINTR) continue;
          return sys_fail(std::string("writing ") + name);
        }
        // A write may take only part of the piece; the loop goes on with the rest.
        p += w;
        left -= static_cast<std::size_t>(w);
      }
    }
    // fchmod is not subject to the umask, so the file gets exactly these bits. The time comes
    // after the last write, which would otherwise change it again.
    if (os_.fchmod(fd.get(), mode) != 0) return sys_fail(std::string("setting mode of ") + name);
    if (os_.futimens(fd.get(), times) != 0) return sys_fail(std::string("dating ") + name);
    return {};
  }

  // Runs once, after the last entry. For {a} and {a, b} the sort puts {a, b} first, so a is still
  // searchable when b is opened through it.
  [[nodiscard]] Result<void> finish_directories() {
    // Deepest first, so a directory made read-only or unsearchable no longer needs opening
    // for its children.
    std::sort(
        pending_dirs_.begin(), pending_dirs_.end(),
        [](const PendingDir& a, const PendingDir& b) { return a.path.size() > b.path.size(); });
    for (auto it = pending_dirs_.begin(); it != pending_dirs_.end(); ++it) {
      // Opened again from the root without following links, so a link now standing at this path
      // does not get the mode or time.
      auto dir = open_dirs(it->path, it->path.size(), false);
      if (!dir) {
        // Replaced by a later entry (a link or a file): nothing to apply any more.
        if (dir.error().kind == ErrorKind::permission_denied ||
            dir.error().kind == ErrorKind::not_found)
          continue;
        return std::unexpected(dir.error());
      }
      if (os_.fchmod(dir->get(), it->mode) != 0)
        return sys_fail("setting mode of " + it->path.back());
      struct timespec times[2] = {{0, UTIME_OMIT}, it->mtime};
      if (os_.futimens(dir->get(), times) != 0) return sys_fail("dating " + it->path.back());
    }
    return {};
  }

  OsOps& os_;
  UniqueFd root_;
  const ExtractRules& rules_;
  std::uint64_t entries_ = 0;
  // File contents written so far, over all entries; never above rules_.max_bytes.
  std::uint64_t bytes_ = 0;
  std::vector<PendingDir> pending_dirs_;
  // Maps a path to its position in pending_dirs_; valid only until finish_directories sorts that
  // list.
  std::map<Components, std::size_t> pending_index_;
  std::array<char, kReadBuffer> buffer_{};
};

}  // namespace

namespace {

using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// The callback picks the source, memory or descriptor. Only gzip and tar are registered, so other
// compressions and formats are not recognised.
[[nodiscard]] Result<ArchivePtr> open_reader(const std::function<int(archive*)>& open) {
  ArchivePtr a(archive_read_new());
  if (!a) return fail(ErrorKind::io, "archive reader not available");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (open(a.get()) != ARCHIVE_OK) return fail(ErrorKind::parse, "archive unreadable");
  return a;
}

[[nodiscard]] Result<void> extract_with(const std::filesystem::path& dest, OsOps& os,
                                        const ExtractRules& rules,
                                        const std::function<int(archive*)>& open) {
  UniqueFd root(os.openat(AT_FDCWD, dest.c_str(), kDirFlags, 0), os);
  if (!root) return std::unexpected(Error::from_errno(errno, "opening the extraction directory"));
  auto a = open_reader(open);
  if (!a) return std::unexpected(a.error());
  // On the heap because the object contains the 32 KiB copy buffer.
  auto extractor = std::make_unique<Extractor>(os, std::move(root), rules);
  return extractor->run(a->get());
}

// libarchive reads from the descriptor's current offset, which earlier reads or writes have moved.
// The descriptor must be seekable; a pipe fails here.
[[nodiscard]] Result<void> rewind(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0)
    return std::unexpected(Error::from_errno(errno, "reading the archive"));
  return {};
}

}  // namespace

Result<void> extract_bundle(std::string_view archive_bytes, const std::filesystem::path& dest,
                            OsOps& os) {
  // The temporary rules and the captured view both last until extract_with returns, so holding
  // references to them is enough.
  return extract_with(dest, os, ExtractRules{}, [&](archive* a) {
    return archive_read_open_memory(a, archive_bytes.data(), archive_bytes.size());
  });
}

Result<void> extract_bundle_file(int fd, const std::filesystem::path& dest, OsOps& os) {
  return extract_bundle_file(fd, dest, os, ExtractRules{});
}

Result<void> extract_bundle_file(int fd, const std::filesystem::path& dest, OsOps& os,
                                 const ExtractRules& rules) {
  if (auto ok = rewind(fd); !ok) return ok;
  return extract_with(dest, os, rules,
                      [&](archive* a) { return archive_read_open_fd(a, fd, kReadBuffer); });
}

// Works from the sizes in the headers. A path listed twice is counted twice, so the result can
// exceed what extraction leaves on disk. The offset ends up moved, and extract_bundle_file rewinds
// again.
Result<ArchiveExtent> measure_archive_file(int fd, const ExtractRules& rules) {
  constexpr std::uint64_t kBlock = 4096;
  if (auto ok = rewind(fd); !ok) return std::unexpected(ok.error());
  auto a = open_reader([&](archive* r) { return archive_read_open_fd(r, fd, kReadBuffer); });
  if (!a) return std::unexpected(a.error());
  ArchiveExtent extent;
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a->get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail(ErrorKind::parse, "archive unreadable");
    if (extent.entries == 0 && !is_gzip(a->get()))
      return fail(ErrorKind::parse, "archive is not gzip-compressed");
    if (++extent.entries > rules.max_entries) return too_many_entries(rules);
    // One block for the entry itself, whatever its type.
    extent.disk_bytes += kBlock;
    if (archive_entry_hardlink(entry) == nullptr && archive_entry_filetype(entry) == AE_IFREG) {
      const auto size =
          static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
      if (size > rules.max_bytes - extent.bytes) return too_large(rules);
      extent.bytes += size;
      // Rounds contents up to whole blocks: 5000 bytes take 8192, which with the entry's own block
      // makes 12288. An empty file adds nothing here.
      extent.disk_bytes += (size + kBlock - 1) / kBlock * kBlock;
    }
    // Skipping still decompresses the contents, so an archive cut off inside a file is noticed
    // here. Unlike for headers, a warning counts as failure.
    if (archive_read_data_skip(a->get()) != ARCHIVE_OK)
      return fail(ErrorKind::parse, "archive unreadable");
  }
  if (extent.entries == 0) return fail(ErrorKind::parse, "archive holds no entries");
  return extent;
}

}  // namespace vantro::update
