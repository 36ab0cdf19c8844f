#include "update/restart.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/self_executable.hpp"
#include "update/bundle.hpp"

namespace vantro::update {
namespace {

// The mutex guards both other fields; hold it for every read and write of them.
struct LaunchRecord {
  std::mutex mutex;
  std::filesystem::path executable;
  std::vector<std::string> args;
};

LaunchRecord& launch() {
  static LaunchRecord record;
  return record;
}

std::atomic<bool> g_relaunch{false};

}  // namespace

void set_launch_arguments(std::filesystem::path executable, std::vector<std::string> args) {
  std::lock_guard lock(launch().mutex);
  launch().executable = std::move(executable);
  launch().args = std::move(args);
}

void set_launch_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Left empty when it cannot be found: relaunch_now looks once more, then ends without one.
  set_launch_arguments(self_executable().value_or(std::filesystem::path()), std::move(args));
}

std::filesystem::path launch_executable() {
  std::lock_guard lock(launch().mutex);
  return launch().executable;
}

bool relaunch_marked() {
  return g_relaunch.load();
}
void mark_relaunch() {
  g_relaunch.store(true);
}

std::optional<RelaunchStep> mac_open_step(const std::filesystem::path& executable,
                                          const std::vector<std::string>& args) {
  auto macos = executable.parent_path();
  auto contents = macos.parent_path();
  // For /Applications/A.app/Contents/MacOS/a the bundle opened is /Applications/A.app; any other
  // layout yields no step.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  RelaunchStep step;
  step.argv = {"/usr/bin/open", "-n", contents.parent_path().string(), "--args"};
  step.argv.insert(step.argv.end(), args.begin(), args.end());
  return step;
}

std::optional<std::filesystem::path> mac_bundle_executable(const std::filesystem::path& executable,
                                                           std::string_view info_plist) {
  auto name = plist_string(info_plist, "CFBundleExecutable");
  if (!name || name->empty()) return std::nullopt;
  return executable.parent_path() / *name;
}

RelaunchStep linux_exec_step(const std::filesystem::path& executable,
                             const std::vector<std::string>& args) {
  RelaunchStep step;
  step.argv.push_back(executable.string());
  step.argv.insert(step.argv.end(), args.begin(), args.end());
  step.replaces_process = true;
  return step;
}

void relaunch_now() {
  std::filesystem::path executable;
  std::vector<std::string> args;
  {
    std::lock_guard lock(launch().mutex);
    executable = launch().executable;
    args = launch().args;
  }
  if (executable.empty()) executable = self_executable().value_or(std::filesystem::path());
  if (executable.empty()) std::_Exit(0);
  RelaunchStep step = linux_exec_step(executable, args);
  std::vector<char*> argv;
  for (auto& a : step.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  // The new executable did not start; end as a restart would, without it.
  std::_Exit(0);
}

void restart_app(RestartHost& host) {
  if (!host.is_ui_thread()) {
    mark_relaunch();
    if (host.request_exit(kRestartExitCode)) {
      // The process ends from the UI thread, which relaunches once the loop is over.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
  }
  // Must come first: neither execv nor _Exit runs destructors or atexit handlers.
  host.run_exit_cleanup();
  relaunch_now();
}

void relaunch_if_marked() {
  if (relaunch_marked()) relaunch_now();
}

}  // namespace vantro::update
