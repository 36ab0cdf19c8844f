#pragma once
// The program's spine: services in their fixed order, the application built from AppConfig, the
// event loop, and the set-up step that creates the menus, the window and the schedule.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/services.hpp"
#include "config/app_config.hpp"
#include "config/app_handle.hpp"
#include "platform/bridge/invoke_key.hpp"
#include "platform/bridge/page_bridge.hpp"
#include "platform/single_instance.hpp"
#include "runtime/async_runtime.hpp"
#include "shell/shell.hpp"

namespace vantro::app {

using ShellFactory =
    std::function<Result<std::unique_ptr<shell::Shell>>(const shell::ShellOptions&)>;

// Everything a launch starts from. The program fills it from main(); tests fill it with a
// headless shell and their own settings.
struct Launch {
  std::vector<std::string> args;  // the command line, program name first
  config::BuildSettings settings = config::build_settings();
  // Creates the window shell once the services have started; this is where the window toolkit
  // is loaded, so a launch that hands off never pays for it.
  ShellFactory make_shell;
  // Registers the services in their slots; empty: the program's own services.
  std::function<void(ServiceRegistry&, const Launch&)> register_services;
  // Where the start-up failure messages go (standard error in the program).
  std::function<void(std::string_view)> report;
  // The single-instance probe's result when the launcher has already made it (the program);
  // null: the single-instance service probes when it starts.
  std::shared_ptr<platform::ProbeResult> probe;
  // Tests: where update runs get their client (null: the program's own) and the time the
  // runtime's timers follow (null: the steady clock).
  update::UpdateClientFactory* update_clients = nullptr;
  runtime::TimeSource* clock = nullptr;
  // Tests: called with the shell after the loop has ended, before it is destroyed.
  std::function<void(shell::Shell&)> after_loop;
  // Tests: the page bridge's key and where its diagnostic line goes (empty: drawn from the
  // entropy source, and standard error).
  std::function<Result<platform::bridge::InvokeKey>()> draw_invoke_key;
  platform::bridge::BridgeReporter bridge_reporter;
};

// Runs the application until a quit request and returns the process's exit status.
int run_application(const Launch& launch);

// The page bridge with its one command, set_tray_title: its scripts go into every window created
// from now on, and its handler answers the calls. Before the loop runs.
void install_page_bridge(const config::AppHandle& app, platform::bridge::InvokeKey key,
                         platform::bridge::BridgeReporter reporter = {});

// The set-up step, once, on the UI thread when the loop is ready. hidden: the window is
// created out of sight (--hidden).
[[nodiscard]] Result<void> setup_application(const config::AppHandle& app, bool hidden = false);

// Application events of the loop: Reopen brings the window forward; the rest pass through.
void handle_run_event(const config::AppHandle& app, const shell::RunEvent& event);

// The program's services in their slots (single-instance handoff, URL-open facility, system URL
// opener, update client, message dialogs, window-state store).
void register_program_services(ServiceRegistry& registry, const Launch& launch);

}  // namespace vantro::app
