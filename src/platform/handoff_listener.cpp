#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "common/diagnostics.hpp"
#include "platform/handoff_message.hpp"
#include "platform/single_instance.hpp"

namespace vantro::platform {
namespace {

// A later launch's message that never reaches the window: the launch has exited with status 0
// by then, so this line is all that is left of it. It never quotes the message, which may hold
// a sign-in code.
void report_dropped(std::string_view why) {
  report_silent_failure("handoff from a later launch dropped", why);
}

}  // namespace

HandoffListener::HandoffListener(SocketOps& ops, ListenerLimits limits)
    : ops_(&ops), limits_(limits) {}

Result<HandoffListener::Bound> HandoffListener::bind_at(std::string path, SocketOps& ops) {
  auto addr = handoff_socket_address(path);
  if (!addr) return std::unexpected(addr.error());
  Bound bound;
  bound.path = std::move(path);
  // Non-blocking so that accept after a poll cannot hang on a connection the peer withdrew.
  int raw = ops.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (raw < 0) return std::unexpected(Error::from_errno(errno, "handoff listener socket"));
  bound.socket = UniqueFd(raw, ops);
  if (ops.bind(raw, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return std::unexpected(Error::from_errno(errno, "bind handoff socket"));
  }
  // Only this user may connect; the peer check on accept stays the rule, this keeps others
  // from even queueing connections.
  ops.chmod(bound.path.c_str(), 0600);
  struct stat st {};
  if (ops.lstat(bound.path.c_str(), &st) == 0) {
    bound.dev = st.st_dev;
    bound.ino = st.st_ino;
    bound.known = true;
  }
  if (ops.listen(raw, SOMAXCONN) != 0) {
    int err = errno;
    bound.socket.reset();
    if (bound.known) ops.unlink(bound.path.c_str());
    return std::unexpected(Error::from_errno(err, "listen on handoff socket"));
  }
  return bound;
}

Result<std::unique_ptr<HandoffListener>> HandoffListener::create(std::string path, SocketOps& ops,
                                                                 ListenerLimits limits) {
  std::unique_ptr<HandoffListener> self(new HandoffListener(ops, limits));
  auto bound = bind_at(std::move(path), ops);
  if (!bound) return std::unexpected(bound.error());
  self->sockets_.push_back(std::move(*bound));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return std::unexpected(Error::from_errno(errno, "handoff listener wake-up pipe"));
  }
  self->wake_read_ = pipe_fds[0];
  self->wake_write_ = pipe_fds[1];
  return self;
}

Result<void> HandoffListener::also_listen_at(std::string path) {
  if (thread_.joinable()) return fail(ErrorKind::invalid_argument, "handoff listener started");
  auto bound = bind_at(std::move(path), *ops_);
  if (!bound) return std::unexpected(bound.error());
  sockets_.push_back(std::move(*bound));
  return {};
}

std::vector<std::string> HandoffListener::paths() const {
  std::vector<std::string> out;
  for (const auto& s : sockets_) out.push_back(s.path);
  return out;
}

HandoffListener::~HandoffListener() {
  stop();
  for (auto& bound : sockets_) {
    bound.socket.reset();
    // Remove the socket file only while it is still the one bound here: after a simultaneous
    // start another instance may own the path by now.
    struct stat st {};
    if (bound.known && ops_->lstat(bound.path.c_str(), &st) == 0 && st.st_dev == bound.dev &&
        st.st_ino == bound.ino) {
      ops_->unlink(bound.path.c_str());
    }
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
  // The wake-up pipe first, then every listening socket.
  std::vector<pollfd> fds;
  fds.push_back({wake_read_, POLLIN, 0});
  for (const auto& bound : sockets_) fds.push_back({bound.socket.get(), POLLIN, 0});
  for (;;) {
    for (auto& p : fds) p.revents = 0;
    int rc = ops_->poll(fds.data(), static_cast<nfds_t>(fds.size()), -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;  // stopping
    bool served = false;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      if ((fds[i].revents & (POLLERR | POLLNVAL)) != 0) {
        // This socket failed: stop watching it; the listener is done when none is left.
        fds[i].fd = -1;
        continue;
      }
      int raw = ops_->accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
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
      served = true;
      serve(UniqueFd(raw, *ops_));
    }
    if (!served &&
        std::all_of(fds.begin() + 1, fds.end(), [](const pollfd& p) { return p.fd < 0; }))
      return;
  }
}

void HandoffListener::serve(UniqueFd connection) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (ops_->getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      cred.uid != geteuid()) {
    // Another user's launch (or one we cannot identify): dropped unread.
    refused_peers_.fetch_add(1);
    report_dropped("the sender runs as another user");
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
    if (left.count() <= 0) return report_dropped("the sender did not finish in time");
    if (!wait_readable(connection.get(),
                       std::min<int>(limits_.idle_timeout_ms, static_cast<int>(left.count())))) {
      // A stop is not the sender's fault and says nothing worth a line.
      pollfd wake{wake_read_, POLLIN, 0};
      if (ops_->poll(&wake, 1, 0) > 0) return;
      return report_dropped("the sender did not finish in time");
    }
    // Read straight into the message, growing it geometrically up to one byte past the cap.
    if (bytes.size() == bytes.capacity() || bytes.capacity() - bytes.size() < 4096)
      bytes.reserve(std::min(limits_.max_message_bytes + 1,
                             std::max<std::size_t>(bytes.capacity() * 2, 64 * 1024)));
    const std::size_t used = bytes.size();
    const std::size_t room = std::max<std::size_t>(bytes.capacity() - used, 1);
    bytes.resize(used + room);
    ssize_t n = ops_->recv(connection.get(), bytes.data() + used, room, 0);
    if (n < 0) {
      const int err = errno;
      bytes.resize(used);
      if (err == EINTR) continue;
      return report_dropped(Error::from_errno(err, "reading failed").message);
    }
    bytes.resize(used + static_cast<std::size_t>(n));
    if (n == 0) break;
    if (bytes.size() > limits_.max_message_bytes)
      return report_dropped("the message is longer than " +
                            std::to_string(limits_.max_message_bytes) + " bytes");
    // Every field but the last ends at a zero byte (the separator is two of them).
    zeros += static_cast<std::size_t>(
        std::count(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end(), '\0'));
    if (zeros > limits_.max_fields)
      return report_dropped("the message has more than " + std::to_string(limits_.max_fields) +
                            " fields");
  }
  connection.reset();

  auto message = decode_handoff_message(bytes);
  if (!message) return report_dropped("the message is not valid UTF-8");
  // A failing callback must not take the listener (or the process) down with it.
  try {
    callback_(std::move(*message));
  } catch (...) {
    report_dropped("handling it failed");
  }
}

}  // namespace vantro::platform
