#include "platform/handoff_directory.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "platform/single_instance.hpp"

namespace vantro::platform {
namespace {

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Makes path (0700) if it is missing, then checks what is there now: whoever made it, it must
// be a real directory of this user that nobody else can enter. A directory in /tmp cannot be
// renamed or removed by another user (the sticky bit), so the check holds after it is made.
[[nodiscard]] Result<void> ensure_private_directory(SocketOps& ops, const std::string& path,
                                                    uid_t uid) {
  if (ops.mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(Error::from_errno(errno, "cannot make " + path));
  }
  struct stat st {};
  if (ops.lstat(path.c_str(), &st) != 0) {
    return std::unexpected(Error::from_errno(errno, "cannot read " + path));
  }
  if (S_ISLNK(st.st_mode)) return fail(ErrorKind::permission_denied, path + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return fail(ErrorKind::permission_denied, path + " is not a directory");
  if (st.st_uid != uid) {
    return fail(
        ErrorKind::permission_denied,
        path + " belongs to uid " + std::to_string(st.st_uid) + ", not " + std::to_string(uid));
  }
  if ((st.st_mode & 077) != 0) {
    return fail(ErrorKind::permission_denied,
                path + " has mode " + octal_mode(st.st_mode) + ", not 0700");
  }
  return {};
}

// XDG_RUNTIME_DIR as the desktop promises it: absolute, a directory of this user, not writable
// by anyone else. A value that is not is treated as unset.
bool usable_runtime_directory(SocketOps& ops, const std::string& path, uid_t uid) {
  if (path.empty() || path.front() != '/') return false;
  struct stat st {};
  if (ops.stat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

Result<std::string> handoff_directory(const HandoffDirectoryOptions& options) {
  SocketOps& ops = options.ops ? *options.ops : system_socket_ops();
  if (options.runtime_directory &&
      usable_runtime_directory(ops, *options.runtime_directory, options.uid)) {
    std::string dir = *options.runtime_directory;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dir += '/';
    dir += options.identifier;
    // A runtime directory deep enough to make the socket address too long is passed over for
    // the temporary one rather than leaving the launch unguarded.
    if (handoff_socket_path(options.identifier, dir).size() <= kMaxHandoffPathBytes &&
        ensure_private_directory(ops, dir, options.uid)) {
      return dir;
    }
  }
  std::string dir =
      options.temp_directory + "/" + options.identifier + "-" + std::to_string(options.uid);
  if (auto checked = ensure_private_directory(ops, dir, options.uid); !checked) {
    return std::unexpected(checked.error());
  }
  return dir;
}

}  // namespace vantro::platform
