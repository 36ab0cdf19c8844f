#include "platform/single_instance.hpp"

#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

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

Result<void> send_all(SocketOps& ops, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t chunk = std::min(bytes.size(), kHandoffWriteBuffer);
    // MSG_NOSIGNAL: a reader that has gone away is an EPIPE error, not a SIGPIPE that kills us.
    ssize_t n = ops.send(fd, bytes.data(), chunk, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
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

// Connects and, when a running instance of this user answers, sends the message and closes.
Result<void> hand_off(SocketOps& ops, const std::string& path, const ProbeOptions& options) {
  auto addr = handoff_socket_address(path);
  if (!addr) return std::unexpected(addr.error());

  struct stat st {};
  if (ops.lstat(path.c_str(), &st) == 0 && st.st_uid != geteuid()) {
    // Neither connect nor delete: it is not ours to take over.
    return fail(ErrorKind::permission_denied, "handoff socket belongs to another user");
  }

  int raw = ops.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (raw < 0) return std::unexpected(Error::from_errno(errno, "handoff socket"));
  UniqueFd fd(raw, ops);
  if (auto r = connect_socket(ops, fd.get(), *addr); !r) return r;
  if (auto r = check_peer_is_us(ops, fd.get()); !r) return r;

  std::string message =
      encode_handoff_message(options.cwd ? *options.cwd : current_directory(), options.args);
  if (auto r = send_all(ops, fd.get(), message); !r) return r;
  // The close ends the message. Its result says nothing useful for a Unix socket, and it is
  // never retried.
  fd.reset();
  return {};
}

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

  auto attempt = hand_off(ops, path, options);
  if (attempt) return ProbeResult{ProbeOutcome::handed_off, nullptr, std::nullopt};

  int err = attempt.error().sys_errno;
  if (err != ENOENT && err != ECONNREFUSED) {
    return ProbeResult{ProbeOutcome::unguarded, nullptr, attempt.error()};
  }
  // Nothing listens there: a file left by an instance that has ended, or nothing at all.
  ops.unlink(path.c_str());
  auto listener = HandoffListener::create(std::move(path), ops, options.limits);
  if (!listener) return ProbeResult{ProbeOutcome::running_instance, nullptr, listener.error()};
  return ProbeResult{ProbeOutcome::running_instance, std::move(*listener), std::nullopt};
}

}  // namespace vantro::platform
