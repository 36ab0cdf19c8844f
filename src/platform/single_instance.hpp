#pragma once
// Single-instance handoff. Every launch first probes the handoff socket in this user's private
// directory (handoff_directory.hpp): if a running instance of this user answers, the launch
// sends it the handoff message and the caller exits with status 0; if nothing listens there,
// the launch becomes the running instance and keeps the listening socket; any other failure
// leaves it unguarded (no handoff either way).
//
// The first release listened at one machine-wide path in /tmp. So that a launch and an instance
// of different releases still meet during an update (an instance kept running with "Later"),
// a launch that finds nobody in its own directory also tries that old path when the socket
// there is this user's, and the running instance also listens there while the path is free or
// holds a dead socket of this user's. Another user's file at the old path is never touched.
//
// The probe is plain POSIX and must run before any window toolkit is loaded: a launch that
// hands off should cost no more than a socket round trip.
#include <sys/un.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "platform/handoff_message.hpp"
#include "platform/socket_ops.hpp"
#include "platform/unique_fd.hpp"

namespace vantro::platform {

// The longest socket path: 104 bytes of address with the terminating zero on the system the
// layout was fixed for. Both ends refuse longer paths.
inline constexpr std::size_t kMaxHandoffPathBytes = 103;
// Where the first release kept its machine-wide socket.
inline constexpr std::string_view kPreviousSocketDirectory = "/tmp";
// Writes go out in pieces of at most this size.
inline constexpr std::size_t kHandoffWriteBuffer = 8 * 1024;

// directory + "/" + the identifier with every "." and "-" replaced by "_" + "_si.sock".
// The length is checked where the path is used, not here.
std::string handoff_socket_path(std::string_view identifier,
                                std::string_view directory = kPreviousSocketDirectory);

// The socket address of path; fails (ENAMETOOLONG) for a path longer than kMaxHandoffPathBytes.
[[nodiscard]] Result<sockaddr_un> handoff_socket_address(std::string_view path);

// Receives a later launch's message: its arguments, working directory and activation. Runs on
// the listener's thread, never on the UI thread.
using HandoffCallback = std::function<void(HandoffMessage message)>;

struct ListenerLimits {
  // A connection that stays silent this long is dropped.
  int idle_timeout_ms = 5000;
  // Every connection is dropped this long after it was accepted, however it trickles in, so
  // one stuck or dribbling sender cannot block the handoffs of every later launch.
  int connection_deadline_ms = 3000;
  // Longer messages are dropped. A Linux command line (arguments and environment together) is
  // at most 2 MiB with the usual stack limit; this leaves room for the working directory and
  // for ill-formed bytes the sender turned into U+FFFD.
  std::size_t max_message_bytes = 4 * 1024 * 1024;
  // Messages of more fields (working directory and arguments) are dropped: an empty argument
  // costs the sender one byte but the receiver a whole string. The kernel's own limit on a
  // command line allows about 230,000 empty arguments.
  std::size_t max_fields = 256 * 1024;
};

// The running instance's end: a bound, listening socket, and once started the accept loop on
// a thread of its own. Destroying it stops the loop, joins the thread and removes the socket
// file if it is still the one this listener bound.
class HandoffListener {
 public:
  ~HandoffListener();
  HandoffListener(const HandoffListener&) = delete;
  HandoffListener& operator=(const HandoffListener&) = delete;

  // Binds and listens at path (at most kMaxHandoffPathBytes) with the system's maximum
  // backlog. Later launches can connect as soon as this returns, before start().
  [[nodiscard]] static Result<std::unique_ptr<HandoffListener>> create(std::string path,
                                                                       SocketOps& ops,
                                                                       ListenerLimits limits = {});
  // Binds and listens at a second path too (before start()); connections on either are served
  // by the one loop, one after another. The file is removed with the listener as the first is.
  [[nodiscard]] Result<void> also_listen_at(std::string path);

  // Starts the accept loop. Connections are served one after another; each accepted socket is
  // close-on-exec; a peer with another user id is dropped unread; a message that is not valid
  // UTF-8, or whose reading fails, is dropped without calling back. Once only.
  [[nodiscard]] Result<void> start(HandoffCallback callback);
  // Stops the loop and joins its thread. Idempotent; also done by the destructor.
  void stop();

  const std::string& path() const { return sockets_.front().path; }
  // Every path listened at, the first one first.
  std::vector<std::string> paths() const;
  // Connections dropped because the peer ran under another user id (for tests and diagnosis).
  int refused_peers() const { return refused_peers_.load(); }

 private:
  struct Bound {
    std::string path;
    UniqueFd socket;
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;  // dev and ino are the file this listener bound
  };

  HandoffListener(SocketOps& ops, ListenerLimits limits);
  [[nodiscard]] static Result<Bound> bind_at(std::string path, SocketOps& ops);
  void run();
  void serve(UniqueFd connection);
  // Waits until fd is readable or the listener is stopped; false on stop, timeout or error.
  bool wait_readable(int fd, int timeout_ms);

  SocketOps* ops_;
  ListenerLimits limits_;
  std::vector<Bound> sockets_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  HandoffCallback callback_;
  std::thread thread_;
  std::atomic<int> refused_peers_{0};
};

enum class ProbeOutcome {
  handed_off,        // the message reached a running instance: the caller exits with status 0
  running_instance,  // nothing listened: this launch is the instance (listener set if it bound)
  unguarded,         // the probe failed otherwise: run without taking part in handoffs
};

struct ProbeOptions {
  std::string identifier;
  // nullopt: this user's private directory, from runtime_directory or else temp_directory.
  std::optional<std::string> socket_directory;
  std::optional<std::string> runtime_directory;  // the launch's XDG_RUNTIME_DIR
  std::string temp_directory = "/tmp";
  // The previous release's socket directory (kPreviousSocketDirectory), to meet an instance
  // of that release; nullopt: none.
  std::optional<std::string> previous_socket_directory;
  // The command line as the process received it, program name first.
  std::vector<std::string> args;
  // nullopt: the process's current directory ("" when it cannot be determined).
  std::optional<std::string> cwd;
  // The activation this launch was started with, handed to the instance with the message.
  HandoffActivation activation;
  SocketOps* ops = nullptr;  // nullptr: the real system calls
  ListenerLimits limits;
  // Connecting and writing the message together take at most this long, so a launch never
  // hangs on an instance that does not read; on expiry the launch runs unguarded.
  int send_deadline_ms = 10000;
  // How long a launch waits for another launch's probe (see probe_single_instance); on expiry
  // it probes without the lock.
  int lock_wait_ms = 15000;
};

struct ProbeResult {
  ProbeOutcome outcome = ProbeOutcome::unguarded;
  // running_instance: the listener, or null when binding or listening failed (the instance then
  // receives no handoffs).
  std::unique_ptr<HandoffListener> listener;
  // unguarded: why; running_instance without a listener: why listening failed.
  std::optional<Error> error;
};

// Launches that start together take turns: an flock on "<socket path>.lock" is held from the
// connect until this launch has handed off or bound its listener, so exactly one of them
// becomes the running instance and the others hand off to it. The lock file is removed by
// whoever holds the lock, so none is left behind.
//
// A probe that cannot hand off for a reason other than "nobody listens", and a listener that
// cannot be set up, leave one line on stderr saying what failed and why.
ProbeResult probe_single_instance(const ProbeOptions& options);

// The activation the process was started with, from its environment.
HandoffActivation activation_from_environment();

// The probe of a launch of the program: this user's directory from the environment's
// XDG_RUNTIME_DIR, the previous release's path, the environment's activation.
ProbeOptions launch_probe_options(std::string identifier, std::vector<std::string> args);

// The current directory, or "" when it cannot be determined.
std::string current_directory();

}  // namespace vantro::platform
