#pragma once
// Restarting into the newly installed bundle. The event loop belongs to the application, so the
// client reaches it through RestartHost; the relaunch itself happens after the loop has ended,
// from main(), through relaunch_if_marked.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vantro::update {

// The exit code of an event loop ended for a restart: the largest 32-bit signed integer.
inline constexpr int kRestartExitCode = 2147483647;

class RestartHost {
 public:
  virtual ~RestartHost() = default;
  virtual bool is_ui_thread() const = 0;
  // Asks the event loop to end with this exit code; does not wait for it.
  [[nodiscard]] virtual Result<void> request_exit(int code) = 0;
  // What the application does on exit (the window-state store writes its file, ...).
  virtual void run_exit_cleanup() = 0;
};

// Remembers how this process was started, before anything can replace the bundle: the
// executable's path (resolved now, since after an update /proc/self/exe names the old,
// removed file) and the arguments without the program path. Called once from main().
void set_launch_arguments(int argc, char** argv);
void set_launch_arguments(std::filesystem::path executable, std::vector<std::string> args);

// The executable recorded by set_launch_arguments (empty when it was never called). The bundle
// an update replaces is found from it, not from /proc/self/exe, which after an install names the
// old, removed file.
std::filesystem::path launch_executable();

bool relaunch_marked();
void mark_relaunch();

// From a thread other than the UI thread: marks the relaunch, asks the loop to end with
// kRestartExitCode and blocks for ever. On the UI thread, or when the request cannot be
// delivered: runs the exit clean-up and relaunches at once.
[[noreturn]] void restart_app(RestartHost& host);

// Called by main() after the event loop has ended: relaunches when marked, else returns.
void relaunch_if_marked();

// Starts the new version and ends the process with status 0; never returns.
[[noreturn]] void relaunch_now();

// --- the steps, as values -------------------------------------------------------------------

struct RelaunchStep {
  std::vector<std::string> argv;  // argv[0] is the program to start
  bool replaces_process = false;  // exec instead of start-and-wait
};

// macOS: "/usr/bin/open" "-n" <bundle> "--args" <args...> when the executable lies in
// ".../Contents/MacOS"; nullopt otherwise.
std::optional<RelaunchStep> mac_open_step(const std::filesystem::path& executable,
                                          const std::vector<std::string>& args);
// macOS fallback: Contents/MacOS/<CFBundleExecutable> from the Info.plist text.
std::optional<std::filesystem::path> mac_bundle_executable(const std::filesystem::path& executable,
                                                           std::string_view info_plist);
// Linux: exec the executable at the same path (now inside the new bundle) with the arguments.
RelaunchStep linux_exec_step(const std::filesystem::path& executable,
                             const std::vector<std::string>& args);

}  // namespace vantro::update
