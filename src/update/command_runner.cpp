#include "update/command_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

extern char** environ;

namespace vantro::update {
namespace {

// Enough for any message a helper writes; the rest is dropped, never buffered without end.
constexpr std::size_t kMaxCaptured = 64 * 1024;

// Writes a command's input as its pipe takes it: the head, then the file.
class InputFeed {
 public:
  explicit InputFeed(const CommandInput& input) : input_(input) {}
  bool empty() const { return input_.head.empty() && input_.fd < 0; }

  // As much as the pipe takes now; false once everything is written or the reader is gone.
  bool feed(int pipe_fd) {
    for (;;) {
      if (sent_ < input_.head.size()) {
        ssize_t n = ::write(pipe_fd, input_.head.data() + sent_, input_.head.size() - sent_);
        if (!wrote(n)) return n < 0 && (errno == EAGAIN || errno == EINTR);
        sent_ += static_cast<std::size_t>(n);
        continue;
      }
      if (pos_ == len_) {
        if (input_.fd < 0 || offset_ >= input_.size) return false;
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(sizeof buffer_, input_.size - offset_));
        ssize_t n = ::pread(input_.fd, buffer_, want, static_cast<off_t>(offset_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the file ended early: the command sees its input end
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        offset_ += static_cast<std::uint64_t>(n);
      }
      ssize_t n = ::write(pipe_fd, buffer_ + pos_, len_ - pos_);
      if (!wrote(n)) return n < 0 && (errno == EAGAIN || errno == EINTR);
      pos_ += static_cast<std::size_t>(n);
    }
  }

 private:
  static bool wrote(ssize_t n) { return n > 0; }

  const CommandInput& input_;
  std::size_t sent_ = 0;
  std::uint64_t offset_ = 0;
  char buffer_[64 * 1024];
  std::size_t pos_ = 0, len_ = 0;
};

// A command that ends before reading all of its input makes the next write raise SIGPIPE; this
// thread holds it while a command runs and takes any that came, so the write fails with EPIPE
// instead of ending the process.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~PipeSignalHeld() {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGPIPE);
    const struct timespec now { 0, 0 };
    while (::sigtimedwait(&set, nullptr, &now) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

Result<CommandOutcome> CommandRunner::run(const std::vector<std::string>& argv,
                                          const CommandInput& input) {
  if (argv.empty()) return fail(ErrorKind::invalid_argument, "no command");
  InputFeed feed(input);
  int in_fds[2] = {-1, -1};
  if (!feed.empty() && ::pipe2(in_fds, O_CLOEXEC) != 0)
    return std::unexpected(Error::from_errno(errno, "pipe"));
  auto close_input = [&] {
    for (int& fd : in_fds)
      if (fd >= 0) ::close(std::exchange(fd, -1));
  };
  int out_fds[2];
  int err_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) {
    int e = errno;
    close_input();
    return std::unexpected(Error::from_errno(e, "pipe"));
  }
  if (::pipe2(err_fds, O_CLOEXEC) != 0) {
    int e = errno;
    close_input();
    ::close(out_fds[0]);
    ::close(out_fds[1]);
    return std::unexpected(Error::from_errno(e, "pipe"));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fds[1], STDERR_FILENO);
  if (in_fds[0] >= 0)
    posix_spawn_file_actions_adddup2(&actions, in_fds[0], STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_fds[1]);
  ::close(err_fds[1]);
  if (in_fds[0] >= 0) ::close(std::exchange(in_fds[0], -1));
  if (rc != 0) {
    close_input();
    ::close(out_fds[0]);
    ::close(err_fds[0]);
    return std::unexpected(Error::from_errno(rc, "starting " + argv[0]));
  }
  // After the start, so the command does not inherit the held signal.
  const PipeSignalHeld pipe_signal;
  if (in_fds[1] >= 0) {
    (void)::fcntl(in_fds[1], F_SETFL, ::fcntl(in_fds[1], F_GETFL) | O_NONBLOCK);
    if (!feed.feed(in_fds[1])) close_input();
  }

  CommandOutcome outcome;
  // The streams and the input at once: a helper that fills one pipe while the other is read, or
  // waits for input while its output is not read, would hang.
  pollfd fds[3] = {{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}, {in_fds[1], POLLOUT, 0}};
  std::string* sinks[2] = {&outcome.output, &outcome.error_output};
  int open_streams = 2;
  char buf[4096];
  while (open_streams > 0) {
    fds[2].fd = in_fds[1];
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0 && !feed.feed(in_fds[1])) close_input();
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        if (sinks[i]->size() < kMaxCaptured)
          sinks[i]->append(buf,
                           std::min(static_cast<std::size_t>(n), kMaxCaptured - sinks[i]->size()));
        continue;
      }
      ::close(fds[i].fd);
      fds[i].fd = -1;
      --open_streams;
    }
  }
  for (int i = 0; i < 2; ++i)
    if (fds[i].fd >= 0) ::close(fds[i].fd);
  close_input();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(Error::from_errno(errno, "waiting for " + argv[0]));
  }
  outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

CommandRunner& system_runner() {
  static CommandRunner runner;
  return runner;
}

}  // namespace vantro::update
