/*
 * Runs a helper program to its end and collects what it prints. The child gets /dev/null as input
 * and a pipe for each output stream; the parent reads both until they close, then waits for the
 * process. A command that ran and failed is still a successful Result, so callers must look at
 * exit_status.
 */
#include "update/command_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace vantro::update {
namespace {

// Enough for any message a helper writes; the rest is dropped, never buffered without end.
constexpr std::size_t kMaxCaptured = 64 * 1024;

}  // namespace

Result<CommandOutcome> CommandRunner::run(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail(ErrorKind::invalid_argument, "no command");
  int out_fds[2];
  int err_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return std::unexpected(Error::from_errno(errno, "pipe"));
  if (::pipe2(err_fds, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out_fds[0]);
    ::close(out_fds[1]);
    return std::unexpected(Error::from_errno(e, "pipe"));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 survive the exec, while the O_CLOEXEC originals close in the child.
  posix_spawn_file_actions_adddup2(&actions, out_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent's write ends must close here too: while one is open, read never reports end of file
  // and the loop below cannot finish.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_fds[1]);
  ::close(err_fds[1]);
  // posix_spawnp returns its error number, so rc is used here and not errno.
  if (rc != 0) {
    ::close(out_fds[0]);
    ::close(err_fds[0]);
    return std::unexpected(Error::from_errno(rc, "starting " + argv[0]));
  }

  CommandOutcome outcome;
  // Both streams at once: a helper that fills one pipe while the other is read would hang.
  pollfd fds[2] = {{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.output, &outcome.error_output};
  int open_streams = 2;
  char buf[4096];
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        // Data beyond the cap is still read, then dropped, so the helper does not block on a full
        // pipe. With 65000 bytes kept, a read of 4096 adds only 536.
        if (sinks[i]->size() < kMaxCaptured)
          sinks[i]->append(buf, std::min(static_cast<std::size_t>(n), kMaxCaptured - sinks[i]->size()));
        continue;
      }
      ::close(fds[i].fd);
      // poll skips negative descriptors, so a finished stream is ignored while the other goes on.
      fds[i].fd = -1;
      --open_streams;
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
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
