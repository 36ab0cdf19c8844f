#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/handoff_message.hpp"

namespace vantro::platform {
namespace {

Result<void> connect_socket(SocketOps& ops, int fd, const sockaddr_un& addr) {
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
Result<void> bound_by(SocketOps& ops, int fd, Clock::time_point deadline) {
  auto left = remaining(deadline);
  if (!left) return std::unexpected(Error::from_errno(ETIMEDOUT, "write handoff message"));
  if (ops.setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &*left, sizeof *left) != 0)
    return std::unexpected(Error::from_errno(errno, "handoff send timeout"));
  return {};
}

Result<void> send_all(SocketOps& ops, int fd, std::string_view bytes, Clock::time_point deadline) {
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
Result<void> check_peer_is_us(SocketOps& ops, int fd) {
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
Result<UniqueFd> connect_to_instance(SocketOps& ops, const std::string& path,
                                     const sockaddr_un& addr, Clock::time_point deadline) {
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

ProbeResult probe_single_instance(const ProbeOptions& options) {
  SocketOps& ops = options.ops ? *options.ops : system_socket_ops();
  std::string path = handoff_socket_path(options.identifier, options.socket_directory);
  auto addr = handoff_socket_address(path);
  if (!addr) return ProbeResult{ProbeOutcome::unguarded, nullptr, addr.error()};

  ProbeLock lock = ProbeLock::acquire(ops, path + ".lock", options.lock_wait_ms);
  const auto deadline = Clock::now() + std::chrono::milliseconds(options.send_deadline_ms);
  auto connection = connect_to_instance(ops, path, *addr, deadline);
  if (connection) {
    // An instance listens: the other launches need not wait for this one's message.
    lock.release();
    std::string message =
        encode_handoff_message(options.cwd ? *options.cwd : current_directory(), options.args);
    if (auto r = send_all(ops, connection->get(), message, deadline); !r)
      return ProbeResult{ProbeOutcome::unguarded, nullptr, r.error()};
    // The close ends the message. Its result says nothing useful for a Unix socket, and it is
    // never retried.
    connection->reset();
    return ProbeResult{ProbeOutcome::handed_off, nullptr, std::nullopt};
  }

  int err = connection.error().sys_errno;
  if (err != ENOENT && err != ECONNREFUSED) {
    return ProbeResult{ProbeOutcome::unguarded, nullptr, connection.error()};
  }
  // Nothing listens there: a file left by an instance that has ended, or nothing at all. The
  // lock keeps a launch started at the same moment from doing the same in between.
  ops.unlink(path.c_str());
  auto listener = HandoffListener::create(std::move(path), ops, options.limits);
  lock.release();
  if (!listener) return ProbeResult{ProbeOutcome::running_instance, nullptr, listener.error()};
  return ProbeResult{ProbeOutcome::running_instance, std::move(*listener), std::nullopt};
}

}  // namespace vantro::platform
