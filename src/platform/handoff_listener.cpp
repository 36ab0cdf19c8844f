#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/handoff_message.hpp"
#include "platform/single_instance.hpp"

namespace vantro::platform {

HandoffListener::HandoffListener(std::string path, SocketOps& ops, ListenerLimits limits)
    : path_(std::move(path)), ops_(&ops), limits_(limits) {}

Result<std::unique_ptr<HandoffListener>> HandoffListener::create(std::string path, SocketOps& ops,
                                                                 ListenerLimits limits) {
  auto addr = handoff_socket_address(path);
  if (!addr) return std::unexpected(addr.error());
  std::unique_ptr<HandoffListener> self(new HandoffListener(std::move(path), ops, limits));

  // Non-blocking so that accept after a poll cannot hang on a connection the peer withdrew.
  int raw = ops.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (raw < 0) return std::unexpected(Error::from_errno(errno, "handoff listener socket"));
  self->socket_ = UniqueFd(raw, ops);
  if (ops.bind(raw, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return std::unexpected(Error::from_errno(errno, "bind handoff socket"));
  }
  // Only this user may connect; the peer check on accept stays the rule, this keeps others
  // from even queueing connections.
  ops.chmod(self->path_.c_str(), 0600);
  struct stat st {};
  if (ops.lstat(self->path_.c_str(), &st) == 0) {
    self->bound_dev_ = st.st_dev;
    self->bound_ino_ = st.st_ino;
    self->bound_known_ = true;
  }
  if (ops.listen(raw, SOMAXCONN) != 0) {
    int err = errno;
    self->socket_.reset();
    if (self->bound_known_) ops.unlink(self->path_.c_str());
    self->bound_known_ = false;
    return std::unexpected(Error::from_errno(err, "listen on handoff socket"));
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return std::unexpected(Error::from_errno(errno, "handoff listener wake-up pipe"));
  }
  self->wake_read_ = pipe_fds[0];
  self->wake_write_ = pipe_fds[1];
  return self;
}

HandoffListener::~HandoffListener() {
  stop();
  socket_.reset();
  // Remove the socket file only while it is still the one bound here: after a simultaneous
  // start another instance may own the path by now.
  struct stat st {};
  if (bound_known_ && ops_->lstat(path_.c_str(), &st) == 0 && st.st_dev == bound_dev_ &&
      st.st_ino == bound_ino_) {
    ops_->unlink(path_.c_str());
  }
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

Result<void> HandoffListener::start(HandoffCallback callback) {
  if (thread_.joinable() || callback_) {
    return fail(ErrorKind::invalid_argument, "handoff listener already started");
  }
  if (!callback) return fail(ErrorKind::invalid_argument, "handoff listener needs a callback");
  callback_ = std::move(callback);
  thread_ = std::thread([this] { run(); });
  return {};
}

void HandoffListener::stop() {
  if (!thread_.joinable()) return;
  char byte = 1;
  ssize_t rc;
  do {
    rc = ::write(wake_write_, &byte, 1);
  } while (rc < 0 && errno == EINTR);
  thread_.join();
}

bool HandoffListener::wait_readable(int fd, int timeout_ms) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int left = timeout_ms < 0
                   ? -1
                   : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - clock::now())
                                          .count());
    if (timeout_ms >= 0 && left < 0) left = 0;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    int rc = ops_->poll(fds, 2, left);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (rc == 0) return false;              // timed out
    if (fds[1].revents != 0) return false;  // stopping
    return fds[0].revents != 0;             // data, end of stream or an error for recv to report
  }
}

void HandoffListener::run() {
  for (;;) {
    if (!wait_readable(socket_.get(), -1)) {
      // Stopped, or the listening socket itself failed: either way this listener is done.
      return;
    }
    int raw = ops_->accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (raw < 0) {
      int err = errno;
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED ||
          err == EPROTO) {
        continue;
      }
      // Out of descriptors or memory: the connection stays queued; back off instead of
      // spinning, and still notice a stop.
      pollfd wake{wake_read_, POLLIN, 0};
      if (ops_->poll(&wake, 1, 100) > 0) return;
      continue;
    }
    serve(UniqueFd(raw, *ops_));
  }
}

void HandoffListener::serve(UniqueFd connection) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (ops_->getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      cred.uid != geteuid()) {
    // Another user's launch (or one we cannot identify): dropped unread.
    refused_peers_.fetch_add(1);
    return;
  }

  // The deadline counts from accept: a sender that trickles a byte at a time is dropped as
  // surely as a silent one.
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(limits_.connection_deadline_ms);
  std::string bytes;
  std::size_t zeros = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return;
    if (!wait_readable(connection.get(),
                       std::min<int>(limits_.idle_timeout_ms, static_cast<int>(left.count()))))
      return;
    // Read straight into the message, growing it geometrically up to one byte past the cap.
    if (bytes.size() == bytes.capacity() || bytes.capacity() - bytes.size() < 4096)
      bytes.reserve(std::min(limits_.max_message_bytes + 1,
                             std::max<std::size_t>(bytes.capacity() * 2, 64 * 1024)));
    const std::size_t used = bytes.size();
    const std::size_t room = std::max<std::size_t>(bytes.capacity() - used, 1);
    bytes.resize(used + room);
    ssize_t n = ops_->recv(connection.get(), bytes.data() + used, room, 0);
    if (n < 0) {
      bytes.resize(used);
      if (errno == EINTR) continue;
      return;
    }
    bytes.resize(used + static_cast<std::size_t>(n));
    if (n == 0) break;
    if (bytes.size() > limits_.max_message_bytes) return;
    // Every field but the last ends at a zero byte (the separator is two of them).
    zeros += static_cast<std::size_t>(
        std::count(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end(), '\0'));
    if (zeros > limits_.max_fields) return;
  }
  connection.reset();

  auto message = decode_handoff_message(bytes);
  if (!message) return;
  // A failing callback must not take the listener (or the process) down with it.
  try {
    callback_(std::move(message->args), std::move(message->cwd));
  } catch (...) {
  }
}

}  // namespace vantro::platform
