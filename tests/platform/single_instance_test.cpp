#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/handoff_message.hpp"
#include "support/scratch_dir.hpp"

namespace vantro::platform {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

using vantro::testing::ScratchDir;

// Collects handoff callbacks; tests wait for a count instead of sleeping.
class Received {
 public:
  HandoffCallback callback() {
    return [this](HandoffMessage message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
      cv_.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return messages_.size() >= count; });
  }
  std::vector<HandoffMessage> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<HandoffMessage> messages_;
};

ProbeOptions options_in(const ScratchDir& dir, std::vector<std::string> args = {"vantro"},
                        std::string cwd = "/work") {
  ProbeOptions o;
  o.identifier = "com.pelmora.desktop";
  o.socket_directory = dir.str();
  o.args = std::move(args);
  o.cwd = std::move(cwd);
  return o;
}

// What the client's connect and send did.
struct RawSend {
  bool connected = false;
  bool sent = false;
};

// A raw client: connects, sends the bytes, closes. What another program could do.
RawSend send_bytes(const std::string& path, std::string_view bytes) {
  RawSend result;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  result.connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  result.sent = result.connected;
  while (result.sent && !bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0)
      result.sent = false;
    else
      bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

bool send_raw(const std::string& path, std::string_view bytes) {
  return send_bytes(path, bytes).sent;
}

bool is_socket(const std::string& path) {
  std::error_code ec;
  return fs::is_socket(fs::symlink_status(path, ec));
}

// Every launch of a test meets the others in a socket folder of the test's own, so tests never
// touch the product's paths.
class SingleInstance : public ::testing::Test {
 protected:
  ScratchDir dir{"vantro-si", ScratchDir::ForSockets{}};
};

TEST(HandoffPath, ReplacesDotsAndHyphens) {
  EXPECT_EQ(handoff_socket_path("com.pelmora.desktop"), "/tmp/com_pelmora_desktop_si.sock");
  EXPECT_EQ(handoff_socket_path("org.example.my-app"), "/tmp/org_example_my_app_si.sock");
  EXPECT_EQ(handoff_socket_path("a.b-c", "/run/x"), "/run/x/a_b_c_si.sock");
}

TEST(HandoffPath, LimitIs103Bytes) {
  EXPECT_TRUE(handoff_socket_address(std::string(103, 'a')).has_value());
  auto too_long = handoff_socket_address(std::string(104, 'a'));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().sys_errno, ENAMETOOLONG);
}

TEST_F(SingleInstance, OverLongIdentifierRunsUnguarded) {
  auto o = options_in(dir);
  o.identifier = std::string(120, 'x');
  auto r = probe_single_instance(o);
  EXPECT_EQ(r.outcome, ProbeOutcome::unguarded);
  EXPECT_EQ(r.listener, nullptr);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->sys_errno, ENAMETOOLONG);
  EXPECT_TRUE(fs::is_empty(dir.str())) << "nothing is created for a path that is too long";
}

TEST_F(SingleInstance, FirstLaunchListensAndLaterLaunchesHandOff) {
  auto first = probe_single_instance(options_in(dir));
  ASSERT_EQ(first.outcome, ProbeOutcome::running_instance);
  ASSERT_NE(first.listener, nullptr);
  const std::string path = first.listener->path();
  EXPECT_EQ(path, dir.str() + "/com_pelmora_desktop_si.sock");
  EXPECT_TRUE(is_socket(path));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Bind and listen happen in the probe: a launch arriving before the loop starts is queued,
  // not mistaken for a stale socket.
  auto early = probe_single_instance(options_in(dir, {"vantro", "early"}, "/e"));
  EXPECT_EQ(early.outcome, ProbeOutcome::handed_off);

  Received received;
  ASSERT_TRUE(first.listener->start(received.callback()).has_value());
  auto second = probe_single_instance(
      options_in(dir, {"/opt/vantro", "pelmora://auth/callback?code=abc", ""}, "/home/u"));
  EXPECT_EQ(second.outcome, ProbeOutcome::handed_off);
  EXPECT_EQ(second.listener, nullptr);

  ASSERT_TRUE(received.wait_for(2));
  auto messages = received.messages();
  EXPECT_EQ(messages[0], (HandoffMessage{"/e", {"vantro", "early"}}));
  EXPECT_EQ(messages[1],
            (HandoffMessage{"/home/u", {"/opt/vantro", "pelmora://auth/callback?code=abc", ""}}));

  first.listener.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the instance removes its socket file";
}

TEST_F(SingleInstance, ListenerHandlesMalformedAndEmptyConnections) {
  auto first = probe_single_instance(options_in(dir));
  ASSERT_NE(first.listener, nullptr);
  Received received;
  ASSERT_TRUE(first.listener->start(received.callback()).has_value());
  const std::string path = first.listener->path();

  // Connections are served in order, so the valid one after the invalid one proves the invalid
  // one produced no callback.
  ASSERT_TRUE(send_raw(path, "dir\0\0\xFF\xFE"s));
  ASSERT_TRUE(send_raw(path, ""));
  ASSERT_TRUE(send_raw(path, "dir\0\0a\0\0b"s));
  ASSERT_TRUE(received.wait_for(2));
  auto messages = received.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], (HandoffMessage{"", {""}}));
  EXPECT_EQ(messages[1], (HandoffMessage{"dir", {"a", "", "b"}}));
}

TEST_F(SingleInstance, SilentSenderDoesNotBlockLaterLaunches) {
  auto o = options_in(dir);
  o.limits.idle_timeout_ms = 200;
  auto first = probe_single_instance(o);
  ASSERT_NE(first.listener, nullptr);
  Received received;
  ASSERT_TRUE(first.listener->start(received.callback()).has_value());

  int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  auto addr = handoff_socket_address(first.listener->path());
  ASSERT_EQ(::connect(silent, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
  EXPECT_EQ(probe_single_instance(options_in(dir, {"vantro", "after"})).outcome,
            ProbeOutcome::handed_off);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.messages()[0].args, (std::vector<std::string>{"vantro", "after"}));
  ::close(silent);
}

// A sender that trickles a byte at a time never looks idle; the deadline from accept drops it
// anyway, and the launch queued behind it gets through.
TEST_F(SingleInstance, DribblingSenderIsDroppedInTime) {
  auto first = probe_single_instance(options_in(dir));
  ASSERT_NE(first.listener, nullptr);
  Received received;
  ASSERT_TRUE(first.listener->start(received.callback()).has_value());

  int dribbler = ::socket(AF_UNIX, SOCK_STREAM, 0);
  auto addr = handoff_socket_address(first.listener->path());
  ASSERT_EQ(::connect(dribbler, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
  // Trickles until the listener closes the connection, or for at most 20 s.
  std::atomic<bool> dropped{false};
  std::thread trickle([&] {
    for (int i = 0; i < 400; ++i) {
      if (::send(dribbler, "a", 1, MSG_NOSIGNAL) != 1) {
        dropped = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  EXPECT_EQ(probe_single_instance(options_in(dir, {"vantro", "after"})).outcome,
            ProbeOutcome::handed_off);
  EXPECT_TRUE(received.wait_for(1));
  trickle.join();
  EXPECT_TRUE(dropped) << "the dribbling connection was never closed";
  auto messages = received.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].args, (std::vector<std::string>{"vantro", "after"}));
  ::close(dribbler);
}

// A message of millions of empty fields costs the sender a byte each but would cost the instance
// a string each: it is dropped. Messages as large as a real command line still get through.
TEST_F(SingleInstance, MessageLimitsFitARealLaunchButNotAFlood) {
  auto first = probe_single_instance(options_in(dir));
  ASSERT_NE(first.listener, nullptr);
  Received received;
  ASSERT_TRUE(first.listener->start(received.callback()).has_value());
  const std::string path = first.listener->path();

  send_raw(path, std::string(3 << 20, '\0'));
  send_raw(path, std::string(5 << 20, 'a'));
  std::vector<std::string> long_line{"vantro", std::string(2 << 20, 'x')};
  std::vector<std::string> many_args(200000);
  many_args[0] = "vantro";
  EXPECT_EQ(probe_single_instance(options_in(dir, long_line)).outcome, ProbeOutcome::handed_off);
  EXPECT_EQ(probe_single_instance(options_in(dir, many_args)).outcome, ProbeOutcome::handed_off);
  ASSERT_TRUE(received.wait_for(2));
  auto messages = received.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].args, long_line);
  EXPECT_EQ(messages[1].args, many_args);
}

// An instance that never reads cannot hold a launch: writing the message has a deadline, after
// which the launch runs unguarded.
TEST_F(SingleInstance, LaunchGivesUpOnAnInstanceThatDoesNotRead) {
  const std::string path = handoff_socket_path("com.pelmora.desktop", dir.str());
  int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  auto addr = handoff_socket_address(path);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
  ASSERT_EQ(::listen(lfd, 8), 0);
  auto o = options_in(dir, {"vantro", std::string(4 << 20, 'x')});
  o.send_deadline_ms = 300;
  auto r = probe_single_instance(o);
  EXPECT_EQ(r.outcome, ProbeOutcome::unguarded);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->sys_errno, ETIMEDOUT) << r.error->message;
  ::close(lfd);
}

TEST_F(SingleInstance, StopsPromptlyWithAConnectionOpen) {
  auto first = probe_single_instance(options_in(dir));
  ASSERT_NE(first.listener, nullptr);
  Received received;
  ASSERT_TRUE(first.listener->start(received.callback()).has_value());
  int open_conn = ::socket(AF_UNIX, SOCK_STREAM, 0);
  auto addr = handoff_socket_address(first.listener->path());
  ASSERT_EQ(::connect(open_conn, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
  ASSERT_EQ(::send(open_conn, "partial", 7, MSG_NOSIGNAL), 7);
  // The default idle timeout is seconds; stop must not wait for it (the test's timeout would).
  auto started = std::chrono::steady_clock::now();
  first.listener->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_TRUE(received.messages().empty());
  ::close(open_conn);
}

TEST_F(SingleInstance, RecoversStaleSocketAndStrayFile) {
  for (bool regular_file : {false, true}) {
    SCOPED_TRACE(regular_file ? "regular file at the path" : "socket without a listener");
    ScratchDir round_dir{"vantro-si", ScratchDir::ForSockets{}};
    const std::string path = handoff_socket_path("com.pelmora.desktop", round_dir.str());
    if (regular_file) {
      std::FILE* f = std::fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    } else {
      // What an instance killed with SIGKILL leaves: a bound socket file, nobody listening.
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      auto addr = handoff_socket_address(path);
      ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
      ::close(fd);
    }
    auto r = probe_single_instance(options_in(round_dir));
    ASSERT_EQ(r.outcome, ProbeOutcome::running_instance);
    ASSERT_NE(r.listener, nullptr);
    EXPECT_TRUE(is_socket(path));
    EXPECT_EQ(probe_single_instance(options_in(round_dir)).outcome, ProbeOutcome::handed_off);
  }
}

TEST_F(SingleInstance, MissingDirectoryRunsWithoutListener) {
  auto o = options_in(dir);
  o.socket_directory = dir.str() + "/absent";
  auto r = probe_single_instance(o);
  EXPECT_EQ(r.outcome, ProbeOutcome::running_instance);
  EXPECT_EQ(r.listener, nullptr);
  EXPECT_TRUE(r.error.has_value());
}

// ---- fault injection through the socket seam

class FaultyOps : public SocketOps {
 public:
  int connect(int fd, const sockaddr* addr, socklen_t len) override {
    int rc = SocketOps::connect(fd, addr, len);
    if (rc == 0 && interrupt_connect) {
      // The call was interrupted after the kernel had started (here: finished) the connection.
      errno = EINTR;
      return -1;
    }
    return rc;
  }
  ssize_t send(int fd, const void* buf, size_t len, int flags) override {
    max_send_len = std::max(max_send_len, len);
    if (sends++ % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    if (!(flags & MSG_NOSIGNAL)) missing_nosignal = true;
    return SocketOps::send(fd, buf, std::min<size_t>(len, short_write), flags);
  }
  int close(int fd) override {
    ++closes[fd];
    SocketOps::close(fd);
    errno = EINTR;  // Linux: the descriptor is gone even so
    return -1;
  }

  bool interrupt_connect = true;
  size_t short_write = 1000;
  size_t max_send_len = 0;
  int sends = 0;
  bool missing_nosignal = false;
  std::map<int, int> closes;
};

TEST_F(SingleInstance, ProbeSurvivesInterruptsAndShortWrites) {
  auto first = probe_single_instance(options_in(dir));
  ASSERT_NE(first.listener, nullptr);
  Received received;
  ASSERT_TRUE(first.listener->start(received.callback()).has_value());

  // Longer than the 8 KiB buffer: still written in full.
  std::vector<std::string> args{"vantro", std::string(20000, 'a'), "z"};
  FaultyOps ops;
  auto o = options_in(dir, args, "/long");
  o.ops = &ops;
  EXPECT_EQ(probe_single_instance(o).outcome, ProbeOutcome::handed_off);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.messages()[0], (HandoffMessage{"/long", args}));
  EXPECT_LE(ops.max_send_len, kHandoffWriteBuffer);
  EXPECT_FALSE(ops.missing_nosignal);
  ASSERT_FALSE(ops.closes.empty());
  for (auto [fd, count] : ops.closes) EXPECT_EQ(count, 1) << "close is never retried after EINTR";
}

TEST_F(SingleInstance, WriteToVanishedPeerIsAnErrorNotASignal) {
  // A listener that accepts nothing and is closed as soon as the client connected: the write
  // hits a dead peer. Without MSG_NOSIGNAL the test process would die of SIGPIPE.
  const std::string path = handoff_socket_path("com.pelmora.desktop", dir.str());
  int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  auto addr = handoff_socket_address(path);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
  ASSERT_EQ(::listen(lfd, 1), 0);

  struct ClosingOps : SocketOps {
    int listen_fd;
    int connect(int fd, const sockaddr* a, socklen_t l) override {
      int rc = SocketOps::connect(fd, a, l);
      int c = ::accept(listen_fd, nullptr, nullptr);
      ::close(c);
      return rc;
    }
  } ops;
  ops.listen_fd = lfd;
  auto o = options_in(dir, {"vantro", std::string(1 << 20, 'x')});
  o.ops = &ops;
  auto r = probe_single_instance(o);
  EXPECT_EQ(r.outcome, ProbeOutcome::unguarded);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->sys_errno == EPIPE || r.error->sys_errno == ECONNRESET) << r.error->message;
  EXPECT_TRUE(is_socket(path)) << "a failed write is not a stale socket";
  ::close(lfd);
}

// ---- launches racing each other, as real processes

// Many first launches released at the same instant (a double click, a login item racing a
// click): exactly one becomes the instance, every other hands off to it.
TEST_F(SingleInstance, SimultaneousLaunchesLeaveExactlyOneInstance) {
  constexpr int kLaunches = 24;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir round_dir{"vantro-si", ScratchDir::ForSockets{}};
    int go[2], results[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(done), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kLaunches; ++i) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        ::close(results[0]);
        ::close(done[1]);
        char byte;
        (void)!::read(go[0], &byte, 1);  // returns when the parent closes its end
        auto r = probe_single_instance(options_in(round_dir, {"vantro", std::to_string(i)}));
        char outcome = r.outcome == ProbeOutcome::handed_off         ? 'h'
                       : r.outcome == ProbeOutcome::running_instance ? (r.listener ? 'i' : 'n')
                                                                     : 'u';
        if (::write(results[1], &outcome, 1) != 1) ::_exit(1);
        // An instance stays up (and listening) until every launch has reported.
        (void)!::read(done[0], &byte, 1);
        r.listener.reset();
        ::_exit(0);
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(results[1]);
    ::close(done[0]);
    ::close(go[1]);  // release them all at once
    std::map<char, int> outcomes;
    for (int i = 0; i < kLaunches; ++i) {
      pollfd p{results[0], POLLIN, 0};
      char outcome = '?';
      if (::poll(&p, 1, 60000) != 1 || ::read(results[0], &outcome, 1) != 1) break;
      ++outcomes[outcome];
    }
    ::close(done[1]);
    ::close(results[0]);
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(outcomes['i'], 1);
    EXPECT_EQ(outcomes['h'], kLaunches - 1);
    EXPECT_TRUE(fs::is_empty(round_dir.str())) << "neither the socket nor the lock file is left";
  }
}

// ---- other users

// Runs fn in a child process as the user nobody; returns the child's exit status.
template <class Fn>
int as_nobody(Fn fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(90);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(SingleInstance, ListenerDropsPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  ::chmod(dir.str().c_str(), 0711);
  auto first = probe_single_instance(options_in(dir));
  ASSERT_NE(first.listener, nullptr);
  const std::string path = first.listener->path();
  // Open the socket file up so the connection gets through and the peer check is what refuses.
  ::chmod(path.c_str(), 0777);
  Received received;
  ASSERT_TRUE(first.listener->start(received.callback()).has_value());

  // Only the connect must get through: the listener may drop the peer before its write lands.
  int child = as_nobody([&] { return send_bytes(path, "/other\0\0intruder"s).connected ? 0 : 1; });
  ASSERT_EQ(child, 0) << "the other user's client could not connect at all";
  EXPECT_EQ(probe_single_instance(options_in(dir, {"vantro", "mine"})).outcome,
            ProbeOutcome::handed_off);
  ASSERT_TRUE(received.wait_for(1));
  auto messages = received.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].args, (std::vector<std::string>{"vantro", "mine"}));
  EXPECT_EQ(first.listener->refused_peers(), 1);
}

// A listener run by nobody in a child process; the parent probes against it.
class ForeignListener {
 public:
  explicit ForeignListener(const std::string& path) {
    int ready[2], done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(90);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.data(), path.size());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          ::chmod(path.c_str(), 0777) != 0 || ::listen(fd, 8) != 0)
        ::_exit(91);
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(92);
      // Stay listening until the parent is done; never read anything.
      (void)!::read(done[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    char byte = 0;
    ok_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~ForeignListener() {
    if (done_ >= 0) ::close(done_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
  bool ok_ = false;
};

TEST_F(SingleInstance, DoesNotHandOffToAnotherUsersSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  ::chmod(dir.str().c_str(), 01777);
  const std::string path = handoff_socket_path("com.pelmora.desktop", dir.str());
  ForeignListener foreign(path);
  ASSERT_TRUE(foreign.ok());

  // The socket file belongs to nobody: not connected to, not deleted.
  auto r = probe_single_instance(options_in(dir));
  EXPECT_EQ(r.outcome, ProbeOutcome::unguarded);
  EXPECT_EQ(r.listener, nullptr);
  EXPECT_TRUE(is_socket(path));

  // The file is ours but the process serving it is not: the peer check after connecting
  // refuses it.
  ASSERT_EQ(::lchown(path.c_str(), 0, 0), 0);
  r = probe_single_instance(options_in(dir));
  EXPECT_EQ(r.outcome, ProbeOutcome::unguarded);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->kind, ErrorKind::permission_denied);
  EXPECT_TRUE(is_socket(path));
}

TEST_F(SingleInstance, AnotherUsersStaleSocketIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  const std::string path = handoff_socket_path("com.pelmora.desktop", dir.str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  auto addr = handoff_socket_address(path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
  ::close(fd);
  ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0);
  auto r = probe_single_instance(options_in(dir));
  EXPECT_EQ(r.outcome, ProbeOutcome::unguarded);
  EXPECT_TRUE(is_socket(path)) << "another user's file is not deleted";
}

// ---- a launcher and an instance of different releases

// A bound socket file with nobody listening: what an instance killed with SIGKILL leaves.
void leave_stale_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  auto addr = handoff_socket_address(path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
  ::close(fd);
}

// This release's launch: its own directory, and the previous release's directory to look in.
ProbeOptions new_launch(const ScratchDir& own, const ScratchDir& previous,
                        std::vector<std::string> args = {"vantro"}) {
  auto o = options_in(own, std::move(args));
  o.previous_socket_directory = previous.str();
  return o;
}

TEST(HandoffAcrossReleases, NewLaunchReachesAnInstanceOfThePreviousRelease) {
  ScratchDir own("vantro-si", ScratchDir::ForSockets{}),
      previous("vantro-si", ScratchDir::ForSockets{});
  // The previous release's instance listens at its fixed path only.
  auto old_instance = probe_single_instance(options_in(previous));
  ASSERT_NE(old_instance.listener, nullptr);
  Received received;
  ASSERT_TRUE(old_instance.listener->start(received.callback()).has_value());

  auto o = new_launch(own, previous, {"vantro", "pelmora://auth/callback?code=1"});
  o.activation.desktop_startup_id = "launcher-1_TIME42";
  auto r = probe_single_instance(o);
  EXPECT_EQ(r.outcome, ProbeOutcome::handed_off);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.messages()[0].args,
            (std::vector<std::string>{"vantro", "pelmora://auth/callback?code=1"}));
  EXPECT_TRUE(fs::is_empty(own.str())) << "nothing is left in the new directory";
}

TEST(HandoffAcrossReleases, NewInstanceAlsoTakesLaunchesOfThePreviousRelease) {
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "a dead socket of ours at the old path" : "nothing at the old path");
    ScratchDir own("vantro-si", ScratchDir::ForSockets{}),
        previous("vantro-si", ScratchDir::ForSockets{});
    const std::string old_path = handoff_socket_path("com.pelmora.desktop", previous.str());
    if (stale) leave_stale_socket(old_path);
    auto instance = probe_single_instance(new_launch(own, previous));
    ASSERT_NE(instance.listener, nullptr);
    EXPECT_EQ(instance.listener->paths(),
              (std::vector<std::string>{own.str() + "/com_pelmora_desktop_si.sock", old_path}));
    Received received;
    ASSERT_TRUE(instance.listener->start(received.callback()).has_value());

    // A launcher of the previous release knows only the old path.
    EXPECT_EQ(probe_single_instance(options_in(previous, {"old"})).outcome,
              ProbeOutcome::handed_off);
    EXPECT_EQ(probe_single_instance(new_launch(own, previous, {"new"})).outcome,
              ProbeOutcome::handed_off);
    ASSERT_TRUE(received.wait_for(2));
    // Two sockets: which of the two queued launches is served first is not fixed.
    std::vector<std::string> got;
    for (const auto& m : received.messages()) got.insert(got.end(), m.args.begin(), m.args.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"new", "old"}));

    instance.listener.reset();
    EXPECT_TRUE(fs::is_empty(previous.str())) << "the old path is cleared with the instance";
  }
}

// Another user's file at the old, machine-wide path: the fault this release mends. Nothing of
// it is used, removed or replaced; the launch is an instance in its own directory.
TEST(HandoffAcrossReleases, AnotherUsersFileAtTheOldPathIsLeftAlone) {
  struct OtherUsersOldPath : SocketOps {
    std::string old_path;
    int lstat(const char* path, struct stat* st) override {
      int rc = SocketOps::lstat(path, st);
      if (rc == 0 && old_path == path) st->st_uid = ::geteuid() + 1;
      return rc;
    }
  };
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "a dead socket" : "a live listener's socket");
    ScratchDir own("vantro-si", ScratchDir::ForSockets{}),
        previous("vantro-si", ScratchDir::ForSockets{});
    OtherUsersOldPath ops;
    ops.old_path = handoff_socket_path("com.pelmora.desktop", previous.str());
    std::optional<ProbeResult> foreign;
    if (stale) {
      leave_stale_socket(ops.old_path);
    } else {
      foreign = probe_single_instance(options_in(previous));
      ASSERT_NE(foreign->listener, nullptr);
    }
    Received foreign_received;
    if (foreign) {
      ASSERT_TRUE(foreign->listener->start(foreign_received.callback()));
    }

    auto o = new_launch(own, previous);
    o.ops = &ops;
    auto r = probe_single_instance(o);
    EXPECT_EQ(r.outcome, ProbeOutcome::running_instance);
    ASSERT_NE(r.listener, nullptr);
    EXPECT_EQ(r.listener->paths().size(), 1u);
    EXPECT_TRUE(is_socket(ops.old_path));
    EXPECT_TRUE(foreign_received.messages().empty()) << "the other user's instance got a launch";
  }
}

// ---- the one line a handoff that cannot be made leaves on stderr

class StderrLines {
 public:
  StderrLines() { ::testing::internal::CaptureStderr(); }
  ~StderrLines() {
    if (!taken_) (void)::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> take() {
    taken_ = true;
    std::string text = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

 private:
  bool taken_ = false;
};

TEST(HandoffFailureLines, ListenerNamesWhyItDroppedAMessage) {
  ScratchDir dir("vantro-si", ScratchDir::ForSockets{});
  auto o = options_in(dir);
  o.limits.max_message_bytes = 64 * 1024;
  o.limits.max_fields = 100;
  auto first = probe_single_instance(o);
  ASSERT_NE(first.listener, nullptr);
  Received received;
  ASSERT_TRUE(first.listener->start(received.callback()).has_value());
  const std::string path = first.listener->path();

  struct Case {
    std::string bytes;
    std::string line;
  };
  const Case cases[] = {
      {"/w\0\0vantro\0pelmora://auth/callback?code=SECRET\xFF"s,
       "vantro: handoff from a later launch dropped: the message is not valid UTF-8"},
      {"/w\0\0"s + std::string(70 * 1024, 'x') + "?code=SECRET",
       "vantro: handoff from a later launch dropped: the message is longer than 65536 bytes"},
      {"/w\0\0"s + std::string(200, '\0') + "code=SECRET",
       "vantro: handoff from a later launch dropped: the message has more than 100 fields"},
  };
  for (const auto& c : cases) {
    StderrLines captured;
    send_bytes(path, c.bytes);
    // Served in order: once the valid message after it has arrived, the drop has been written.
    const std::size_t before = received.messages().size();
    ASSERT_TRUE(send_raw(path, "/w\0\0ok"s));
    ASSERT_TRUE(received.wait_for(before + 1));
    EXPECT_EQ(captured.take(), std::vector<std::string>{c.line}) << c.line;
  }
}

TEST(HandoffFailureLines, LaunchNamesWhyItRunsOnItsOwn) {
  // A send that fails: the reader is gone before the message is written.
  ScratchDir dir("vantro-si", ScratchDir::ForSockets{});
  const std::string path = handoff_socket_path("com.pelmora.desktop", dir.str());
  int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  auto addr = handoff_socket_address(path);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
  ASSERT_EQ(::listen(lfd, 1), 0);
  struct ClosingOps : SocketOps {
    int listen_fd;
    int connect(int fd, const sockaddr* a, socklen_t l) override {
      int rc = SocketOps::connect(fd, a, l);
      ::close(::accept(listen_fd, nullptr, nullptr));
      return rc;
    }
  } closing;
  closing.listen_fd = lfd;

  // A probe that fails otherwise than "nobody listens".
  struct DeniedOps : SocketOps {
    int connect(int, const sockaddr*, socklen_t) override {
      errno = EACCES;
      return -1;
    }
  } denied;

  struct Case {
    SocketOps* ops;
    std::string prefix;
  };
  const Case cases[] = {
      {&closing, "vantro: handoff to the running instance failed: write handoff message: "},
      {&denied,
       "vantro: cannot reach a running instance: connect handoff socket: Permission "
       "denied; this launch runs on its own"},
  };
  for (const auto& c : cases) {
    StderrLines captured;
    auto o = options_in(
        dir, {"vantro", "pelmora://auth/callback?code=SECRET", std::string(1 << 20, 'x')});
    o.ops = c.ops;
    EXPECT_EQ(probe_single_instance(o).outcome, ProbeOutcome::unguarded);
    auto lines = captured.take();
    ASSERT_EQ(lines.size(), 1u) << c.prefix;
    EXPECT_TRUE(lines[0].starts_with(c.prefix)) << lines[0];
    EXPECT_EQ(lines[0].find("SECRET"), std::string::npos) << lines[0];
  }
  ::close(lfd);
}

}  // namespace
}  // namespace vantro::platform
