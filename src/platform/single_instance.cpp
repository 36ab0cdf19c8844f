#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/diagnostics.hpp"
#include "platform/handoff_directory.hpp"
#include "platform/handoff_message.hpp"

namespace vantro::platform {
namespace {

[[nodiscard]] Result<void> connect_socket(SocketOps& ops, int fd, const sockaddr_un& addr) {
  if (ops.connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return {};
  int err = errno;
  if (err == EINTR) {
    // An interrupted connect goes on in the background: wait for it and read its outcome
    // instead of calling connect again (which would report EALREADY).
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do {
      rc = ops.poll(&p, 1, 5000);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return std::unexpected(Error::from_errno(ETIMEDOUT, "connect handoff socket"));
    if (rc < 0) return std::unexpected(Error::from_errno(errno, "connect handoff socket"));
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (ops.getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
      return std::unexpected(Error::from_errno(errno, "connect handoff socket"));
    }
    if (so_error == 0) return {};
    err = so_error;
  }
  return std::unexpected(Error::from_errno(err, "connect handoff socket"));
}

using Clock = std::chrono::steady_clock;

// What is left of a deadline, at least 1 ms (a send timeout of 0 would mean none at all), or
// nullopt once it has passed.
std::optional<timeval> remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return std::nullopt;
  if (left < std::chrono::milliseconds(1)) left = std::chrono::milliseconds(1);
  return timeval{static_cast<time_t>(left.count() / 1000000),
                 static_cast<suseconds_t>(left.count() % 1000000)};
}

// Bounds the next blocking connect or send by the deadline.
[[nodiscard]] Result<void> bound_by(SocketOps& ops, int fd, Clock::time_point deadline) {
  auto left = remaining(deadline);
  if (!left) return std::unexpected(Error::from_errno(ETIMEDOUT, "write handoff message"));
  if (ops.setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &*left, sizeof *left) != 0)
    return std::unexpected(Error::from_errno(errno, "handoff send timeout"));
  return {};
}

[[nodiscard]] Result<void> send_all(SocketOps& ops, int fd, std::string_view bytes,
                                    Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (auto r = bound_by(ops, fd, deadline); !r) return r;
    std::size_t chunk = std::min(bytes.size(), kHandoffWriteBuffer);
    // MSG_NOSIGNAL: a reader that has gone away is an EPIPE error, not a SIGPIPE that kills us.
    ssize_t n = ops.send(fd, bytes.data(), chunk, MSG_NOSIGNAL);
    if (n < 0) {
      // EAGAIN: the send timeout ran out; the deadline check above decides.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(Error::from_errno(errno, "write handoff message"));
    }
    if (n == 0) return std::unexpected(Error::from_errno(EIO, "write handoff message"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The running instance must be this user's: on a machine-wide path another user's instance
// would otherwise swallow our launch (and see our command line).
[[nodiscard]] Result<void> check_peer_is_us(SocketOps& ops, int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (ops.getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return std::unexpected(Error::from_errno(errno, "handoff peer credentials"));
  }
  if (cred.uid != geteuid()) {
    return fail(ErrorKind::permission_denied, "handoff socket is served by another user");
  }
  return {};
}

// A connection to a running instance of this user.
[[nodiscard]] Result<UniqueFd> connect_to_instance(SocketOps& ops, const std::string& path,
                                                   const sockaddr_un& addr,
                                                   Clock::time_point deadline) {
  struct stat st {};
  if (ops.lstat(path.c_str(), &st) == 0 && st.st_uid != geteuid()) {
    // Neither connect nor delete: it is not ours to take over.
    return fail(ErrorKind::permission_denied, "handoff socket belongs to another user");
  }

  int raw = ops.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (raw < 0) return std::unexpected(Error::from_errno(errno, "handoff socket"));
  UniqueFd fd(raw, ops);
  // A full backlog makes connect wait; the deadline bounds that too.
  if (auto r = bound_by(ops, fd.get(), deadline); !r) return std::unexpected(r.error());
  if (auto r = connect_socket(ops, fd.get(), addr); !r) return std::unexpected(r.error());
  if (auto r = check_peer_is_us(ops, fd.get()); !r) return std::unexpected(r.error());
  return fd;
}

// An exclusive flock on a file beside the socket. Whoever holds it removes the file before
// letting go, and a launch that got the lock on a file no longer at the path tries again, so
// the lock file never outlives a probe and two launches never hold it at once.
class ProbeLock {
 public:
  ProbeLock() = default;
  ProbeLock(ProbeLock&&) = default;
  ProbeLock& operator=(ProbeLock&&) = delete;
  ~ProbeLock() { release(); }

  // Without a lock when the file cannot be had (a missing directory, another user's file) or
  // the wait runs out: the probe then goes on as it would without one.
  static ProbeLock acquire(SocketOps& ops, std::string path, int wait_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      int raw = ops.open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (raw < 0) return {};
      UniqueFd fd(raw, ops);
      struct stat held {};
      if (ops.fstat(raw, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != geteuid())
        return {};
      auto pause = std::chrono::milliseconds(1);
      while (ops.flock(raw, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || Clock::now() >= deadline) return {};
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
      }
      struct stat now {};
      if (ops.lstat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
          now.st_ino == held.st_ino)
        return ProbeLock(ops, std::move(path), std::move(fd));
      // The previous holder removed this file on its way out: the lock is on the new one.
    }
  }

  bool held() const { return static_cast<bool>(fd_); }

  void release() {
    if (!fd_) return;
    ops_->unlink(path_.c_str());
    fd_.reset();
  }

 private:
  ProbeLock(SocketOps& ops, std::string path, UniqueFd fd)
      : ops_(&ops), path_(std::move(path)), fd_(std::move(fd)) {}

  SocketOps* ops_ = nullptr;
  std::string path_;
  UniqueFd fd_;
};

}  // namespace

std::string handoff_socket_path(std::string_view identifier, std::string_view directory) {
  std::string path(directory);
  path += '/';
  for (char c : identifier) path += (c == '.' || c == '-') ? '_' : c;
  path += "_si.sock";
  return path;
}

Result<sockaddr_un> handoff_socket_address(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    return fail(ErrorKind::invalid_argument, "handoff socket path is malformed");
  }
  if (path.size() > kMaxHandoffPathBytes) {
    return std::unexpected(Error::from_errno(ENAMETOOLONG, "handoff socket path"));
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

std::string current_directory() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

namespace {

bool nobody_listens(const Error& error) {
  return error.sys_errno == ENOENT || error.sys_errno == ECONNREFUSED;
}

// What was at the previous release's path when this launch looked: a socket of this user's
// that nobody listens on (left by an instance that ended) can be taken over, and so can an
// empty path; anything else is left alone.
struct PreviousPath {
  std::string path;
  bool free = false;
  bool stale_socket = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

// A connection to an instance of the previous release of this user, or why there is none.
[[nodiscard]] Result<UniqueFd> connect_previous_release(SocketOps& ops, PreviousPath& previous,
                                                        Clock::time_point deadline) {
  struct stat st {};
  if (ops.lstat(previous.path.c_str(), &st) != 0) {
    const int err = errno;
    previous.free = err == ENOENT;
    return std::unexpected(Error::from_errno(err, "previous handoff socket"));
  }
  if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
    return fail(ErrorKind::permission_denied, "previous handoff socket is not ours");
  auto addr = handoff_socket_address(previous.path);
  if (!addr) return std::unexpected(addr.error());
  auto connection = connect_to_instance(ops, previous.path, *addr, deadline);
  if (!connection && connection.error().sys_errno == ECONNREFUSED) {
    previous.stale_socket = true;
    previous.dev = st.st_dev;
    previous.ino = st.st_ino;
  }
  return connection;
}

// Lets a launcher of the previous release reach this instance: listens at its path too, under
// that release's own probe lock, and only where nothing of another user's or anybody alive is.
void listen_for_previous_release(HandoffListener& listener, SocketOps& ops,
                                 const PreviousPath& previous, int lock_wait_ms) {
  if (!previous.free && !previous.stale_socket) return;
  ProbeLock lock = ProbeLock::acquire(ops, previous.path + ".lock", lock_wait_ms);
  if (!lock.held()) return;
  struct stat st {};
  if (ops.lstat(previous.path.c_str(), &st) == 0) {
    // Only the dead socket seen before; something new there belongs to whoever made it.
    if (!previous.stale_socket || st.st_dev != previous.dev || st.st_ino != previous.ino) return;
    ops.unlink(previous.path.c_str());
  } else if (errno != ENOENT) {
    return;
  }
  // Failing here costs only the meeting with an older launcher; this instance's own socket is
  // unaffected, so it is no failure worth a line.
  (void)listener.also_listen_at(previous.path);
}

ProbeResult unguarded(Error error, std::string_view what) {
  report_silent_failure(what, error.message + "; this launch runs on its own");
  return ProbeResult{ProbeOutcome::unguarded, nullptr, std::move(error)};
}

}  // namespace

HandoffActivation activation_from_environment() {
  HandoffActivation activation;
  if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"))
    activation.xdg_activation_token = token;
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) activation.desktop_startup_id = id;
  return activation;
}

ProbeOptions launch_probe_options(std::string identifier, std::vector<std::string> args) {
  ProbeOptions options;
  options.identifier = std::move(identifier);
  options.args = std::move(args);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) options.runtime_directory = runtime;
  // An instance of the previous release, kept running over an update, listens there.
  options.previous_socket_directory = std::string(kPreviousSocketDirectory);
  options.activation = activation_from_environment();
  return options;
}

ProbeResult probe_single_instance(const ProbeOptions& options) {
  SocketOps& ops = options.ops ? *options.ops : system_socket_ops();
  std::string directory;
  if (options.socket_directory) {
    directory = *options.socket_directory;
  } else {
    auto found = handoff_directory(HandoffDirectoryOptions{
        options.identifier, options.runtime_directory, options.temp_directory, ::geteuid(), &ops});
    if (!found) return unguarded(found.error(), "no private directory for the handoff socket");
    directory = std::move(*found);
  }
  std::string path = handoff_socket_path(options.identifier, directory);
  auto addr = handoff_socket_address(path);
  if (!addr) return unguarded(addr.error(), "cannot use the handoff socket");

  ProbeLock lock = ProbeLock::acquire(ops, path + ".lock", options.lock_wait_ms);
  const auto deadline = Clock::now() + std::chrono::milliseconds(options.send_deadline_ms);
  auto connection = connect_to_instance(ops, path, *addr, deadline);
  std::optional<PreviousPath> previous;
  if (!connection && nobody_listens(connection.error()) && options.previous_socket_directory) {
    previous.emplace();
    previous->path = handoff_socket_path(options.identifier, *options.previous_socket_directory);
    // Whatever goes wrong there, this launch goes on as if the previous release were absent.
    if (auto old = connect_previous_release(ops, *previous, deadline)) connection = std::move(old);
  }
  if (connection) {
    // An instance listens: the other launches need not wait for this one's message.
    lock.release();
    std::string message = encode_handoff_message(options.cwd ? *options.cwd : current_directory(),
                                                 options.args, options.activation);
    if (auto r = send_all(ops, connection->get(), message, deadline); !r)
      return unguarded(r.error(), "handoff to the running instance failed");
    // The close ends the message. Its result says nothing useful for a Unix socket, and it is
    // never retried.
    connection->reset();
    return ProbeResult{ProbeOutcome::handed_off, nullptr, std::nullopt};
  }

  if (!nobody_listens(connection.error())) {
    return unguarded(connection.error(), "cannot reach a running instance");
  }
  // Nothing listens there: a file left by an instance that has ended, or nothing at all. The
  // lock keeps a launch started at the same moment from doing the same in between.
  ops.unlink(path.c_str());
  auto listener = HandoffListener::create(std::move(path), ops, options.limits);
  if (listener && previous) listen_for_previous_release(**listener, ops, *previous, 1000);
  lock.release();
  if (!listener) {
    report_silent_failure("this instance receives no handoffs", listener.error().message);
    return ProbeResult{ProbeOutcome::running_instance, nullptr, listener.error()};
  }
  return ProbeResult{ProbeOutcome::running_instance, std::move(*listener), std::nullopt};
}

}  // namespace vantro::platform
