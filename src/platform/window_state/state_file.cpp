#include "platform/window_state/state_file.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vantro::platform {
namespace {

[[nodiscard]] Error os_error(std::string what) {
  return Error::from_errno(errno, std::move(what));
}

// A descriptor closed through the seam when it goes out of scope (the error paths); the write
// path closes it itself, since a failing close there means the data may not have arrived.
class Fd {
 public:
  Fd(int fd, StateFileOps& os) : fd_(fd), os_(os) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) os_.close(fd_);
  }
  int get() const { return fd_; }
  int release_and_close() {
    const int fd = fd_;
    fd_ = -1;
    return os_.close(fd);
  }

 private:
  int fd_;
  StateFileOps& os_;
};

}  // namespace

Result<std::string> config_directory(std::string_view identifier, const EnvLookup& env) {
  if (identifier.empty()) return fail(ErrorKind::invalid_argument, "no application identifier");
  std::string base;
  if (const char* xdg = env("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = env("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.config";
  } else {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/') {
      return fail(ErrorKind::not_found, "no home directory");
    }
    base = std::string(found->pw_dir) + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + std::string(identifier);
}

Result<std::string> config_directory(std::string_view identifier) {
  return config_directory(identifier, [](const char* name) { return std::getenv(name); });
}

Result<std::string> read_state_file(const std::string& path, StateFileOps& os) {
  Fd fd(os.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0), os);
  if (fd.get() < 0) return std::unexpected(os_error("cannot open " + path));
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = os.read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("cannot read " + path));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

Result<void> create_directories(const std::string& dir, StateFileOps& os) {
  if (dir.empty() || dir[0] != '/') return fail(ErrorKind::invalid_argument, "not absolute");
  for (std::size_t end = 1; end <= dir.size(); ++end) {
    if (end != dir.size() && dir[end] != '/') continue;
    const std::string prefix = dir.substr(0, end);
    if (os.mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      return std::unexpected(os_error("cannot create " + prefix));
    }
  }
  return {};
}

Result<void> replace_file_atomically(const std::string& dir, std::string_view name,
                                     std::string_view text, StateFileOps& os) {
  const std::string target = dir + "/" + std::string(name);
  // One instance runs at a time, so one temporary name serves; a leftover of a crash is simply
  // truncated. Never through a link planted at that name.
  const std::string temp = target + ".tmp";
  Fd fd(os.open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666), os);
  if (fd.get() < 0) return std::unexpected(os_error("cannot create " + temp));
  const auto discard = [&](std::string what) {
    Error error = os_error(std::move(what));
    os.unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = os.write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return discard("cannot write " + temp);
    }
    if (n == 0) {
      errno = ENOSPC;
      return discard("cannot write " + temp);
    }
    written += static_cast<std::size_t>(n);
  }
  if (os.fsync(fd.get()) != 0) return discard("cannot flush " + temp);
  // Never retried: after a failing close the descriptor is gone and the data may be too.
  if (fd.release_and_close() != 0) return discard("cannot close " + temp);
  if (os.rename(temp.c_str(), target.c_str()) != 0) return discard("cannot replace " + target);
  // The rename itself reaches the disk with the directory; a failure here loses nothing that
  // was there before, so it is not an error.
  const int dir_fd = os.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_fd >= 0) {
    os.fsync(dir_fd);
    os.close(dir_fd);
  }
  return {};
}

}  // namespace vantro::platform
