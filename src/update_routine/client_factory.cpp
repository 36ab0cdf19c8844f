#include "update_routine/client_factory.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "common/self_executable.hpp"
#include "update/os_seam.hpp"
#include "update/run_messages.hpp"

extern char** environ;

namespace vantro::update_routine {
namespace {

[[nodiscard]] Error spawn_error(std::string_view what, int error) {
  return Error{ErrorKind::platform, std::string(what) + ": " + std::strerror(error)};
}

// Waits for the child and says how it ended when that was not a plain exit 0.
[[nodiscard]] Result<void> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(spawn_error("cannot wait for the update client", errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status))
    return fail(ErrorKind::platform,
                "the update client was ended by signal " + std::to_string(WTERMSIG(status)));
  return fail(ErrorKind::platform,
              "the update client ended with status " + std::to_string(WEXITSTATUS(status)));
}

// Every run is a process of its own (vantro-update beside the executable): the client's
// libraries (HTTPS with its TLS and protocol libraries, the archive reader, the signature
// library) and the memory a run leaves never stay in the program, which lives in the tray for
// days. The helper's file is opened at launch and run through that descriptor, so a run made
// after an update has replaced the application directory still runs the helper this process
// came with.
class ProgramClients final : public update::UpdateClientFactory {
 public:
  void reserve(const std::filesystem::path& helper) {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) return;
    path_ = helper;
    fd_ = ::open(helper.c_str(), O_RDONLY | O_CLOEXEC);
  }

  // Runs happen whole in the helper; nothing in this process makes a client.
  [[nodiscard]] Result<std::unique_ptr<update::UpdateSession>> create(
      const update::ClientRequest&) override {
    return fail(ErrorKind::unsupported, "the update client runs in a process of its own");
  }

  update::RunResult run(const update::ClientRequest& request, bool interactive) override {
    // The executable as it was at launch: once an update has been installed (and the user chose
    // to restart later), /proc/self/exe names the removed old file.
    std::filesystem::path executable = update::launch_executable();
    if (executable.empty()) executable = self_executable().value_or(std::filesystem::path());
    auto answer = ask_helper(update::encode_run_order({request, interactive, executable}));
    if (!answer)
      return {update::RunOutcome::check_failed,
              {},
              "the update client did not run: " + answer.error().message};
    auto result = update::decode_run_result(*answer);
    if (!result)
      return {update::RunOutcome::check_failed,
              {},
              "the update client did not run: " + result.error().message};
    return *result;
  }

  // The relaunch mark lives in this module, where main() looks for it.
  void restart_app(update::RestartHost& host) override { update::restart_app(host); }

 private:
  std::string helper_file() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) return "/proc/self/fd/" + std::to_string(fd_);
    if (path_.empty()) {
      auto executable = update::launch_executable();
      if (!executable.empty()) path_ = executable.parent_path() / update::kUpdateHelper;
    }
    return path_.string();
  }

  [[nodiscard]] Result<std::string> ask_helper(const std::string& order) {
    const std::string file = helper_file();
    if (file.empty()) return fail(ErrorKind::not_found, "the update client is not found");
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
      return std::unexpected(spawn_error("cannot start the update client", errno));
    update::UniqueFd ours(ends[0], update::system_os());
    update::UniqueFd theirs(ends[1], update::system_os());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
    const std::string parent = std::to_string(::getpid());
    char name[] = "vantro-update";
    char flag[] = "--for";
    char* argv[] = {name, flag, const_cast<char*>(parent.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, file.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    theirs.reset();
    if (spawned != 0) return std::unexpected(spawn_error("cannot start the update client", spawned));

    auto sent = update::write_message(ours.get(), order);
    ::shutdown(ours.get(), SHUT_WR);
    auto answer = sent ? update::read_message(ours.get())
                       : Result<std::string>(std::unexpected(sent.error()));
    ours.reset();
    auto ended = reap(pid);
    if (!ended) return std::unexpected(ended.error());
    return answer;
  }

  std::mutex mutex_;
  std::filesystem::path path_;
  int fd_ = -1;
};

// Never destroyed: a run's thread may still be waiting for its helper when the process exits.
ProgramClients& clients() {
  static ProgramClients* instance = new ProgramClients;
  return *instance;
}

}  // namespace

update::UpdateClientFactory& program_update_clients() {
  return clients();
}

void reserve_update_client(const std::filesystem::path& executable) {
  clients().reserve(executable.parent_path() / update::kUpdateHelper);
}

}  // namespace vantro::update_routine
