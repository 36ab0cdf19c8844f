#include "update/install.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "update/bundle.hpp"
#include "update/extract.hpp"
#include "update/privileged_exchange.hpp"

namespace vantro::update {
namespace {

namespace fs = std::filesystem;

// Two updates finishing together must not both replace the bundle.
std::mutex& install_mutex() {
  static std::mutex m;
  return m;
}

bool is_permission(const Error& e) {
  return e.kind == ErrorKind::permission_denied;
}

// Gives the owner full rights on every directory of a tree, links not followed: a bundle may hold
// read-only folders, whose entries its owner could not otherwise remove.
void make_removable(const fs::path& path) {
  struct ::stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & S_IRWXU) != S_IRWXU &&
      ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
    return;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    make_removable(it->path());
}

// Removes a temporary directory on every path out, unless released.
class TempDir {
 public:
  explicit TempDir(fs::path p) : path_(std::move(p)) {}
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (!path_.empty()) {
      make_removable(path_);
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  const fs::path& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  fs::path path_;
};

[[nodiscard]] Result<fs::path> make_unique_dir(OsOps& os, const fs::path& base,
                                               const char* prefix) {
  std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
  if (os.mkdtemp(tmpl.data()) == nullptr)
    return std::unexpected(Error::from_errno(errno, "creating a temporary directory"));
  return fs::path(tmpl);
}

[[nodiscard]] Result<fs::path> same_volume_base(OsOps& os, const fs::path& bundle,
                                                const fs::path& temp_dir) {
  struct ::stat bundle_st;
  if (os.stat(bundle.c_str(), &bundle_st) != 0)
    return std::unexpected(Error::from_errno(errno, "reading the bundle's metadata"));
  struct ::stat st;
  if (os.stat(temp_dir.c_str(), &st) == 0 && st.st_dev == bundle_st.st_dev) return temp_dir;
  fs::path parent = bundle.parent_path();
  if (os.stat(parent.c_str(), &st) == 0 && st.st_dev == bundle_st.st_dev) return parent;
  return fail(ErrorKind::io,
              "the temporary directory is not on the same volume as the application");
}

[[nodiscard]] Result<void> move(OsOps& os, const fs::path& from, const fs::path& to) {
  if (os.rename(from.c_str(), to.c_str()) != 0)
    return std::unexpected(Error::from_errno(errno, "moving " + from.string()));
  return {};
}

// The bundle to the backup path, the new bundle into place; the backup comes back when the
// second move fails.
[[nodiscard]] Result<void> two_moves(OsOps& os, const fs::path& extraction, const fs::path& bundle,
                                     const fs::path& backup) {
  if (auto r = move(os, bundle, backup); !r) return r;
  if (auto r = move(os, extraction, bundle); !r) {
    (void)move(os, backup, bundle);
    return r;
  }
  return {};
}

bool exists_nofollow(OsOps& os, const fs::path& p) {
  struct ::stat st;
  return os.lstat(p.c_str(), &st) == 0;
}

// After a failed move: a bundle path left empty gets the previous bundle back under
// "(previous version)", in the parent or else the home directory.
[[nodiscard]] Error recover(OsOps& os, const fs::path& bundle, const fs::path& backup,
                            TempDir& backup_dir, const fs::path& home, Error failure) {
  if (exists_nofollow(os, bundle) || !exists_nofollow(os, backup)) return failure;
  const std::string name = previous_version_name(bundle);
  for (const fs::path& place : {bundle.parent_path(), home}) {
    if (place.empty()) continue;
    fs::path candidate = place / name;
    if (exists_nofollow(os, candidate)) continue;
    if (os.rename(backup.c_str(), candidate.c_str()) == 0)
      return Error::of(failure.kind,
                       "update failed; the previous version is at " + candidate.string());
  }
  backup_dir.keep();
  return Error::of(failure.kind, "update failed; the previous version is at " + backup.string());
}

void touch(CommandRunner& runner, const fs::path& bundle) {
  (void)runner.run({"touch", bundle.string()});
}

// The archive as the install has it: a file, or bytes in memory.
struct ArchiveSource {
  int fd = -1;
  std::uint64_t size = 0;
  std::string_view bytes;
};

[[nodiscard]] Result<void> extract(const ArchiveSource& archive, const fs::path& dest, OsOps& os) {
  if (archive.fd >= 0) return extract_bundle_file(archive.fd, dest, os);
  return extract_bundle(archive.bytes, dest, os);
}

// The helper is handed the signed archive, unpacks it, replaces the bundle and renews its time
// itself: a "touch" as the user could not.
[[nodiscard]] Result<void> privileged(const InstallOptions& options, const ArchiveSource& archive,
                                      const fs::path& bundle, CommandRunner& runner) {
  if (!options.may_ask_administrator)
    return fail(ErrorKind::cancelled, "the install needs an administrator's approval");
  if (options.exchange_helper.empty())
    return fail(ErrorKind::cancelled, "no privileged helper installed");
  return run_privileged_exchange({.helper = options.exchange_helper,
                                  .bundle = bundle,
                                  .signature = options.signature,
                                  .archive_fd = archive.fd,
                                  .archive_size = archive.size,
                                  .archive_bytes = archive.bytes},
                                 runner);
}

[[nodiscard]] Result<void> install_with(const ArchiveSource& archive, const fs::path& bundle_in,
                                        const InstallOptions& options) {
  OsOps& os = options.os_ops ? *options.os_ops : system_os();
  CommandRunner& runner = options.runner ? *options.runner : system_runner();
  std::lock_guard lock(install_mutex());

  const fs::path bundle = bundle_in.lexically_normal();
  if (auto ok = check_bundle_identity(bundle, options.bundle_identifier, options.os); !ok)
    return ok;

  // An installation the user may not write (a package's, owned by root) is put in place by the
  // privileged helper alone, from the signed archive: nothing is unpacked as the user.
  if (!user_may_replace(os, bundle)) return privileged(options, archive, bundle, runner);
  const fs::path temp_dir = resolve_temp_dir(options.temp_dir);
  Result<fs::path> base = choose_temp_base(os, bundle, temp_dir);
  if (!base) return std::unexpected(base.error());

  auto backup_path = make_unique_dir(os, *base, ".vantro-update-backup-");
  if (!backup_path) return std::unexpected(backup_path.error());
  TempDir backup_dir(*backup_path);
  auto extraction_path = make_unique_dir(os, *base, ".vantro-update-new-");
  if (!extraction_path) return std::unexpected(extraction_path.error());
  TempDir extraction_dir(*extraction_path);
  const fs::path extraction = extraction_dir.path();

  if (auto ok = extract(archive, extraction, os); !ok) return ok;
  // The new bundle must itself be updatable later.
  if (auto ok = check_bundle_identity(extraction, options.bundle_identifier, options.os); !ok)
    return fail(ErrorKind::verification, "the release archive is not this application's bundle");
  if (os.chmod(extraction.c_str(), 0755) != 0)
    return std::unexpected(Error::from_errno(errno, "setting the new bundle's permissions"));

  const fs::path backup = backup_dir.path() / bundle.filename();

  Result<void> moved = {};
  if (os.exchange(extraction.c_str(), bundle.c_str()) != 0) {
    moved = std::unexpected(Error::from_errno(errno, "exchanging the bundle"));
    if (!is_permission(moved.error())) moved = two_moves(os, extraction, bundle, backup);
    if (!moved && is_permission(moved.error())) return privileged(options, archive, bundle, runner);
  }
  if (!moved) {
    fs::path home = options.home_dir;
    if (home.empty()) {
      if (const char* h = std::getenv("HOME")) home = h;
    }
    return std::unexpected(recover(os, bundle, backup, backup_dir, home, moved.error()));
  }

  touch(runner, bundle);
  return {};
}

}  // namespace

// Write access to both: a directory's own entry ".." changes when it moves.
bool user_may_replace(OsOps& os, const fs::path& bundle) {
  return os.access(bundle.parent_path().c_str(), W_OK | X_OK) == 0 &&
         os.access(bundle.c_str(), W_OK | X_OK) == 0;
}

fs::path resolve_temp_dir(const fs::path& temp_dir) {
  if (!temp_dir.empty()) return temp_dir;
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : dir;
}

Result<fs::path> choose_temp_base(OsOps& os, const fs::path& bundle, const fs::path& temp_dir) {
  return same_volume_base(os, bundle.lexically_normal(), temp_dir);
}

Result<void> install_bundle(std::string_view archive, const fs::path& bundle,
                            const InstallOptions& options) {
  return install_with({.bytes = archive}, bundle, options);
}

Result<void> install_bundle(const ArchiveFile& archive, const fs::path& bundle,
                            const InstallOptions& options) {
  return install_with({.fd = archive.fd(), .size = archive.size()}, bundle, options);
}

}  // namespace vantro::update
