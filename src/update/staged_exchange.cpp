#include "update/staged_exchange.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/self_executable.hpp"
#include "update/bundle.hpp"
#include "update/directory_names.hpp"
#include "update/extract.hpp"
#include "update/os_seam.hpp"
#include "update/release_input.hpp"
#include "update/semver.hpp"
#include "update/signature.hpp"
#include "update/tree_links.hpp"

namespace vantro::update {
namespace {

namespace fs = std::filesystem;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMaxDepth = 64;
constexpr std::size_t kStagingSuffix = 6;  // mkdtemp's XXXXXX

[[nodiscard]] Error sys(const std::string& what) {
  return Error::from_errno(errno, what);
}

// Removes a tree below parent by descriptors, links removed, never followed.
void remove_tree_at(int parent, const char* name, int depth = 0) {
  OsOps& os = system_os();
  if (os.unlinkat(parent, name, 0) == 0 || errno == ENOENT) return;
  if (depth > kMaxDepth + 1) return;
  UniqueFd d(os.openat(parent, name, kDirFlags, 0), os);
  if (d) {
    (void)::fchmod(d.get(), 0700);
    if (auto names = directory_names(d.get(), name))
      for (const auto& n : *names) remove_tree_at(d.get(), n.c_str(), depth + 1);
  }
  (void)os.unlinkat(parent, name, AT_REMOVEDIR);
}

// Held for the whole run: two helpers never stage or exchange at the same time, and a sweep never
// removes the folder of a run still going.
class HelperLock {
 public:
  [[nodiscard]] static Result<HelperLock> take(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600),
                system_os());
    if (!fd) return std::unexpected(sys("opening the helper lock " + path.string()));
    struct ::stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
      return fail(ErrorKind::permission_denied, path.string() + " is not the helper's own lock");
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(sys("taking the helper lock"));
    }
    return HelperLock(std::move(fd));
  }

 private:
  explicit HelperLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// A helper killed before it finished leaves its staging folder (the release half unpacked, or the
// old tree after the exchange): root's, with the staging name, beside the installed directory.
void sweep_staging_folders(const fs::path& parent) {
  UniqueFd dir(::open(parent.c_str(), kDirFlags), system_os());
  if (!dir) return;
  auto names = directory_names(dir.get(), parent.string());
  if (!names) return;
  const std::string_view prefix = kStagingPrefix;
  for (const auto& name : *names) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kStagingSuffix) continue;
    struct ::stat st;
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    remove_tree_at(dir.get(), name.c_str());
  }
}

// Keeps the rest of the job-control and stop signals waiting while the tree is staged and
// exchanged, so the run ends with its folder removed; a kill still leaves a complete tree.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    ::sigemptyset(&set);
    for (int s : {SIGTERM, SIGQUIT, SIGTTIN, SIGTTOU}) ::sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// ACLs of the installation's parent would otherwise be inherited by everything unpacked.
void drop_acls(int fd) {
  (void)::fremovexattr(fd, "system.posix_acl_default");
  (void)::fremovexattr(fd, "system.posix_acl_access");
}

bool allowed_mode(const struct ::stat& st) {
  const mode_t perm = st.st_mode & 07777;
  if (S_ISDIR(st.st_mode)) return perm == 0755;
  if (S_ISREG(st.st_mode)) return perm == 0755 || perm == 0644;
  return S_ISLNK(st.st_mode);
}

// Gives every entry root's ownership (links themselves, never what they name) and checks what the
// exchange will put in place: folders, files and links only, each with the helper's modes.
[[nodiscard]] Result<void> settle(int dir, const std::string& where, int depth = 0) {
  if (depth > kMaxDepth) return fail(ErrorKind::verification, where + ": nested too deeply");
  auto names = directory_names(dir, where);
  if (!names) return std::unexpected(names.error());
  for (const auto& name : *names) {
    const std::string at = where + "/" + name;
    if (::fchownat(dir, name.c_str(), 0, 0, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(sys("giving " + at + " its owner"));
    struct ::stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(sys("reading " + at));
    if (!allowed_mode(st))
      return fail(ErrorKind::verification, at + " has a type or mode the helper never gives");
    if (!S_ISDIR(st.st_mode)) continue;
    UniqueFd sub(::openat(dir, name.c_str(), kDirFlags), system_os());
    if (!sub) return std::unexpected(sys("reading " + at));
    if (auto ok = settle(sub.get(), at, depth + 1); !ok) return ok;
  }
  return {};
}

// The signature with the built-in key, the version it names newer than the helper's own.
[[nodiscard]] Result<std::string> verify_release(const ReleaseInput& input,
                                                 const HelperSettings& settings) {
  auto signed_version = signed_version_of(input.signature);
  if (!signed_version) return std::unexpected(signed_version.error());
  if (signed_version->empty())
    return fail(ErrorKind::verification, "the release's signature names no version");
  if (auto ok = verify_archive_file(input.archive.fd(), input.archive.size(), settings.public_key,
                                    input.signature, *signed_version);
      !ok)
    return std::unexpected(ok.error());
  auto release = Version::parse(strip_v_prefix(*signed_version));
  auto own = Version::parse(strip_v_prefix(settings.version));
  if (!release || !own)
    return fail(ErrorKind::verification,
                "the release's version " + *signed_version + " is not a version");
  if (compare_versions(*release, *own) <= 0)
    return fail(ErrorKind::verification, "the release " + release->to_string() +
                                             " is not newer than the installed " +
                                             own->to_string());
  return release->to_string();
}

[[nodiscard]] Result<void> check_free_space(const fs::path& dir, std::uint64_t needed) {
  struct ::statvfs vfs;
  if (::statvfs(dir.c_str(), &vfs) != 0) return std::unexpected(sys("reading the free space"));
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (free_bytes < needed)
    return fail(ErrorKind::io,
                "not enough free space beside the installation: " + std::to_string(needed >> 20) +
                    " MiB needed, " + std::to_string(free_bytes >> 20) + " MiB free");
  return {};
}

}  // namespace

std::uint64_t space_needed_for(std::uint64_t unpacked_bytes) {
  return unpacked_bytes + unpacked_bytes / 8 + (16u << 20);
}

Result<fs::path> own_directory() {
  auto exe = self_executable();
  if (!exe) return fail(ErrorKind::not_found, "cannot find the helper's own file");
  return exe->parent_path();
}

Result<void> stage_and_exchange(const StagedExchange& request) {
  OsOps& os = system_os();
  const HelperSettings& settings = request.settings;
  std::error_code ec;
  const fs::path installed = fs::canonical(request.installed, ec);
  if (ec) return fail(ErrorKind::not_found, "the installed directory is not there");
  const fs::path target = fs::weakly_canonical(request.target, ec);
  if (ec || target != installed)
    return fail(ErrorKind::permission_denied,
                request.target.string() + " is not the directory this helper is installed in");
  if (!check_bundle_identity(installed, settings.bundle_identifier, "linux"))
    return fail(ErrorKind::permission_denied,
                installed.string() + " is not this application's installed directory");
  const fs::path parent = installed.parent_path();
  const ExtractRules rules{.own_modes = true,
                           .max_bytes = settings.max_unpacked_bytes,
                           .max_entries = settings.max_entries};

  // The release is read and checked before the lock is taken: a caller that sends slowly, or
  // never, holds up nobody else. The archive waits in an unnamed file nobody else can open.
  // A gzip archive of a tree within the caps is never much larger than the tree.
  const std::uint64_t max_archive = settings.max_unpacked_bytes + settings.max_entries * 1024;
  auto input = read_release_input(request.input, parent, max_archive, space_needed_for(0));
  if (!input) return std::unexpected(input.error());
  if (auto ok = verify_release(*input, settings); !ok) return std::unexpected(ok.error());

  auto lock = HelperLock::take(settings.lock_file);
  if (!lock) return std::unexpected(lock.error());
  sweep_staging_folders(parent);

  const SignalsHeld held;
  // Beside the installed directory, on its volume; 0700 and root's until the exchange.
  std::string tmpl = (parent / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (os.mkdtemp(tmpl.data()) == nullptr) return std::unexpected(sys("making the staging folder"));
  const fs::path staging(tmpl);
  struct Cleanup {
    fs::path path;
    ~Cleanup() { remove_tree_at(AT_FDCWD, path.c_str()); }
  } cleanup{staging};
  UniqueFd stage(os.openat(AT_FDCWD, staging.c_str(), kDirFlags, 0), os);
  if (!stage) return std::unexpected(sys("opening the staging folder"));
  drop_acls(stage.get());

  // Sizes from the headers first: a release over the caps or the free space writes nothing.
  auto extent = measure_archive_file(input->archive.fd(), rules);
  if (!extent) return std::unexpected(extent.error());
  if (auto ok = check_free_space(parent, space_needed_for(extent->disk_bytes)); !ok) return ok;

  if (auto ok = extract_bundle_file(input->archive.fd(), staging, os, rules); !ok) return ok;
  if (auto ok = check_links_stay_inside(staging); !ok) return ok;
  if (!check_bundle_identity(staging, settings.bundle_identifier, "linux"))
    return fail(ErrorKind::verification, "the release is not this application's bundle");
  if (auto ok = settle(stage.get(), "release"); !ok) return ok;
  if (::fchown(stage.get(), 0, 0) != 0 || ::fchmod(stage.get(), 0755) != 0)
    return std::unexpected(sys("setting the release's mode"));
  // On disk before it is put in place, so a crash right after the exchange finds whole files.
  (void)::syncfs(stage.get());

  if (os.exchange(staging.c_str(), installed.c_str()) != 0)
    return std::unexpected(sys("exchanging the installed directory"));
  // The staging path now holds the old tree; the cleanup removes it. The new directory's time
  // tells the desktop's caches that the application changed.
  (void)::utimensat(AT_FDCWD, installed.c_str(), nullptr, 0);
  return {};
}

}  // namespace vantro::update
