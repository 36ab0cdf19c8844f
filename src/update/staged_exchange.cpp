#include "update/staged_exchange.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <climits>
#include <string>
#include <vector>

#include "common/self_executable.hpp"
#include "update/bundle.hpp"
#include "update/os_seam.hpp"

namespace vantro::update {
namespace {

namespace fs = std::filesystem;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A release is a few files in a few folders; anything much deeper is not one.
constexpr int kMaxDepth = 32;

Error sys(const std::string& what) {
  return Error::from_errno(errno, what);
}

// Only what stays inside the tree: relative, and never climbing above the top through "..".
bool link_stays_inside(std::string_view target, int depth) {
  if (target.empty() || target.starts_with('/')) return false;
  int level = depth;
  while (!target.empty()) {
    auto slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (--level < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++level;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

// The names in a directory (with their types), read through a copy of its descriptor.
Result<std::vector<std::pair<std::string, unsigned char>>> list_dir(int fd,
                                                                    const std::string& where) {
  int copy = ::dup(fd);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!dir) {
    if (copy >= 0) ::close(copy);
    return std::unexpected(sys("reading " + where));
  }
  // The copy shares the offset with fd, which an earlier listing may have moved.
  ::rewinddir(dir);
  std::vector<std::pair<std::string, unsigned char>> names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(std::string(n), e->d_type);
  }
  ::closedir(dir);
  return names;
}

class Copier {
 public:
  Copier(OsOps& os, uid_t caller) : os_(os), caller_(caller) {}

  // Copies the entries of from into to (both directories), nothing followed.
  Result<void> copy_dir(int from, int to, int depth, const std::string& where) {
    if (depth > kMaxDepth) return fail(ErrorKind::verification, where + ": nested too deeply");
    auto names = list_dir(from, where);
    if (!names) return std::unexpected(names.error());
    for (const auto& [name, type] : *names) {
      if (auto ok = copy_entry(from, to, name, depth, where + "/" + name); !ok) return ok;
    }
    return {};
  }

 private:
  Result<void> copy_entry(int from, int to, const std::string& name, int depth,
                          const std::string& where) {
    struct ::stat st;
    if (os_.fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(sys("reading " + where));
    if (st.st_uid != caller_)
      return fail(ErrorKind::verification, where + " is not the caller's");
    if (S_ISDIR(st.st_mode)) {
      UniqueFd src(os_.openat(from, name.c_str(), kDirFlags, 0), os_);
      if (!src) return std::unexpected(sys("opening " + where));
      if (!same_entry(src.get(), st)) return changed(where);
      if (os_.mkdirat(to, name.c_str(), 0700) != 0) return std::unexpected(sys("making " + where));
      UniqueFd dst(os_.openat(to, name.c_str(), kDirFlags, 0), os_);
      if (!dst) return std::unexpected(sys("opening the copy of " + where));
      if (auto ok = copy_dir(src.get(), dst.get(), depth + 1, where); !ok) return ok;
      if (os_.fchmod(dst.get(), st.st_mode & 0777) != 0)
        return std::unexpected(sys("setting the mode of " + where));
      return {};
    }
    if (S_ISREG(st.st_mode)) return copy_file(from, to, name, st, where);
    if (S_ISLNK(st.st_mode)) {
      std::string target(PATH_MAX, '\0');
      ssize_t n = ::readlinkat(from, name.c_str(), target.data(), target.size());
      if (n < 0) return std::unexpected(sys("reading the link " + where));
      if (static_cast<std::size_t>(n) >= target.size())
        return fail(ErrorKind::verification, where + ": link too long");
      target.resize(static_cast<std::size_t>(n));
      if (!link_stays_inside(target, depth))
        return fail(ErrorKind::verification, where + " links outside the release");
      if (os_.symlinkat(target.c_str(), to, name.c_str()) != 0)
        return std::unexpected(sys("making the link " + where));
      return {};
    }
    return fail(ErrorKind::verification, where + " is neither a file, a folder nor a link");
  }

  Result<void> copy_file(int from, int to, const std::string& name, const struct ::stat& st,
                         const std::string& where) {
    // O_NONBLOCK: a pipe put there after the check never makes the helper wait.
    UniqueFd src(os_.openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0),
                 os_);
    if (!src) return std::unexpected(sys("opening " + where));
    if (!same_entry(src.get(), st)) return changed(where);
    UniqueFd dst(
        os_.openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600),
        os_);
    if (!dst) return std::unexpected(sys("making " + where));
    char buf[64 * 1024];
    for (;;) {
      ssize_t n = ::read(src.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(sys("reading " + where));
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = os_.write(dst.get(), buf + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return std::unexpected(sys("writing " + where));
        done += w;
      }
    }
    // Set-user-ID, set-group-ID and sticky bits never reach the installed tree.
    if (os_.fchmod(dst.get(), st.st_mode & 0777) != 0)
      return std::unexpected(sys("setting the mode of " + where));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)os_.futimens(dst.get(), times);
    if (dst.reset() != 0) return std::unexpected(sys("writing " + where));
    return {};
  }

  // The opened descriptor is the entry that was checked, not one swapped in since.
  static bool same_entry(int fd, const struct ::stat& checked) {
    struct ::stat now;
    return ::fstat(fd, &now) == 0 && now.st_dev == checked.st_dev &&
           now.st_ino == checked.st_ino && (now.st_mode & S_IFMT) == (checked.st_mode & S_IFMT) &&
           now.st_uid == checked.st_uid;
  }
  static std::unexpected<Error> changed(const std::string& where) {
    return fail(ErrorKind::verification, where + " changed while it was copied");
  }

  OsOps& os_;
  uid_t caller_;
};

// Removes a tree below dir by descriptors, links removed, never followed.
void remove_tree_at(int parent, const char* name, int depth = 0) {
  OsOps& os = system_os();
  if (os.unlinkat(parent, name, 0) == 0 || errno == ENOENT) return;
  if (depth > kMaxDepth + 1) return;
  UniqueFd d(os.openat(parent, name, kDirFlags, 0), os);
  if (d) {
    (void)::fchmod(d.get(), 0700);
    if (auto names = list_dir(d.get(), name))
      for (const auto& [n, type] : *names) remove_tree_at(d.get(), n.c_str(), depth + 1);
  }
  (void)os.unlinkat(parent, name, AT_REMOVEDIR);
}

// Sets owner and group on every entry below dir, links themselves and never what they name.
Result<void> give_owner(int dir, uid_t uid, gid_t gid, int depth = 0) {
  if (::fchown(dir, uid, gid) != 0) return std::unexpected(sys("giving the copy its owner"));
  auto entries = list_dir(dir, "the copy");
  if (!entries) return std::unexpected(entries.error());
  for (const auto& [name, type] : *entries) {
    if (::fchownat(dir, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(sys("giving the copy its owner"));
    struct ::stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(sys("reading the copy"));
    if (!S_ISDIR(st.st_mode)) continue;
    UniqueFd sub(::openat(dir, name.c_str(), kDirFlags), system_os());
    if (!sub) return std::unexpected(sys("reading the copy"));
    if (auto ok = give_owner(sub.get(), uid, gid, depth + 1); !ok) return ok;
  }
  return {};
}

// The copy itself, as the exchange will put it in place: folders, regular files and links that
// stay inside, nothing else.
Result<void> check_copy(int dir, int depth, const std::string& where) {
  if (depth > kMaxDepth) return fail(ErrorKind::verification, where + ": nested too deeply");
  auto names = list_dir(dir, "the copy");
  if (!names) return std::unexpected(names.error());
  for (const auto& [name, type] : *names) {
    struct ::stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(sys("reading the copy"));
    const std::string at = where + "/" + name;
    if (S_ISREG(st.st_mode)) {
      if (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX))
        return fail(ErrorKind::verification, at + " has special mode bits");
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(PATH_MAX, '\0');
      ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<std::size_t>(n) >= target.size() ||
          !link_stays_inside(std::string_view(target.data(), static_cast<std::size_t>(n)), depth))
        return fail(ErrorKind::verification, at + " links outside the release");
    } else if (S_ISDIR(st.st_mode)) {
      UniqueFd sub(::openat(dir, name.c_str(), kDirFlags), system_os());
      if (!sub) return std::unexpected(sys("reading the copy"));
      if (auto ok = check_copy(sub.get(), depth + 1, at); !ok) return ok;
    } else {
      return fail(ErrorKind::verification, at + " is neither a file, a folder nor a link");
    }
  }
  return {};
}

}  // namespace

Result<fs::path> own_directory() {
  auto exe = self_executable();
  if (!exe) return fail(ErrorKind::not_found, "cannot find the helper's own file");
  return exe->parent_path();
}

Result<void> stage_and_exchange(const StagedExchange& request) {
  OsOps& os = system_os();
  std::error_code ec;
  const fs::path installed = fs::canonical(request.installed, ec);
  if (ec) return fail(ErrorKind::not_found, "the installed directory is not there");
  const fs::path target = fs::weakly_canonical(request.target, ec);
  if (ec || target != installed)
    return fail(ErrorKind::permission_denied,
                request.target.string() + " is not the directory this helper is installed in");

  // The installed directory is what the marker is checked against: root's, not the caller's.
  struct ::stat inst;
  if (::lstat(installed.c_str(), &inst) != 0 || !S_ISDIR(inst.st_mode))
    return std::unexpected(sys("reading the installed directory"));
  std::string identifier;
  {
    UniqueFd dir(os.openat(AT_FDCWD, installed.c_str(), kDirFlags, 0), os);
    UniqueFd marker(dir ? os.openat(dir.get(), kBundleMarker.data(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0)
                        : -1,
                    os);
    char buf[kMaxMarkerBytes];
    ssize_t n = marker ? ::read(marker.get(), buf, sizeof buf) : -1;
    if (n <= 0) return fail(ErrorKind::not_found, "the installed directory has no marker");
    identifier.assign(buf, static_cast<std::size_t>(n));
    while (!identifier.empty() && (identifier.back() == '\n' || identifier.back() == '\r' ||
                                   identifier.back() == ' '))
      identifier.pop_back();
  }

  UniqueFd source(os.openat(AT_FDCWD, request.source.c_str(), kDirFlags, 0), os);
  if (!source) return std::unexpected(sys("opening the unpacked release"));
  struct ::stat src_st;
  if (::fstat(source.get(), &src_st) != 0 || src_st.st_uid != request.caller)
    return fail(ErrorKind::verification, "the unpacked release is not the caller's");

  // Beside the installed directory, on its volume; 0700 and the helper's until the exchange.
  std::string tmpl = (installed.parent_path() / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (os.mkdtemp(tmpl.data()) == nullptr) return std::unexpected(sys("making the staging folder"));
  const fs::path staging(tmpl);
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      if (!path.empty()) remove_tree_at(AT_FDCWD, path.c_str());
    }
  } cleanup{staging};

  UniqueFd stage(os.openat(AT_FDCWD, staging.c_str(), kDirFlags, 0), os);
  if (!stage) return std::unexpected(sys("opening the staging folder"));
  Copier copier(os, request.caller);
  if (auto ok = copier.copy_dir(source.get(), stage.get(), 0, "release"); !ok) return ok;
  if (auto ok = check_copy(stage.get(), 0, "release"); !ok) return ok;
  if (auto ok = check_bundle_identity(staging, identifier, "linux"); !ok)
    return fail(ErrorKind::verification, "the release is not this application's bundle");
  if (auto ok = give_owner(stage.get(), inst.st_uid, inst.st_gid); !ok) return ok;
  if (::fchmod(stage.get(), inst.st_mode & 0777) != 0)
    return std::unexpected(sys("setting the copy's mode"));

  if (os.exchange(staging.c_str(), installed.c_str()) != 0)
    return std::unexpected(sys("exchanging the installed directory"));
  // The staging path now holds the old tree; the cleanup removes it. The new directory's time
  // tells the desktop's caches that the application changed.
  (void)::utimensat(AT_FDCWD, installed.c_str(), nullptr, 0);
  return {};
}

}  // namespace vantro::update
