#pragma once
// Runs the whole application on the headless shell: a script runs on the UI thread once set-up
// is done, then the loop ends; what the shell recorded is read afterwards.
#include <functional>
#include <string>
#include <vector>

#include "app/run_application.hpp"
#include "shell/headless/headless_shell.hpp"

namespace vantro::testing {

struct AppRun {
  std::function<void(shell::HeadlessShell&)> configure;  // before the loop (inject faults)
  std::function<void(shell::HeadlessShell&)> script;     // on the UI thread, after set-up
  std::function<void(app::ServiceRegistry&, const app::Launch&)> services =
      [](app::ServiceRegistry&, const app::Launch&) {};
  config::BuildSettings settings = config::product_settings();
  std::vector<std::string> args{"vantro"};
  runtime::TimeSource* clock = nullptr;                   // null: the steady clock
  update::UpdateClientFactory* update_clients = nullptr;  // null: the program's own
  // Empty: the key is drawn from the entropy source.
  std::function<Result<platform::bridge::InvokeKey>()> draw_invoke_key;

  // Filled by run().
  int exit_status = -1;
  bool shell_created = false;
  std::vector<std::string> reports;
  std::vector<std::string> bridge_reports;  // the page bridge's diagnostic lines
  std::vector<std::string> effects;
  std::function<void(shell::HeadlessShell&)> inspect;  // after the loop, before teardown

  int run() {
    app::Launch launch;
    launch.args = args;
    launch.settings = settings;
    launch.register_services = services;
    launch.clock = clock;
    launch.update_clients = update_clients;
    launch.report = [this](std::string_view m) { reports.emplace_back(m); };
    launch.draw_invoke_key = draw_invoke_key;
    launch.bridge_reporter = [this](std::string_view m) { bridge_reports.emplace_back(m); };
    shell::HeadlessShell* headless = nullptr;
    launch.make_shell =
        [&](const shell::ShellOptions& options) -> Result<std::unique_ptr<shell::Shell>> {
      auto made = shell::HeadlessShell::create(options);
      if (!made) return std::unexpected(made.error());
      headless = made->get();
      shell_created = true;
      if (configure) configure(*headless);
      headless->dispatch([this, headless] {
        if (script) script(*headless);
        // After what the script set going on the UI queue.
        headless->dispatch([headless] { (void)headless->request_exit(0); });
      });
      return std::unique_ptr<shell::Shell>(std::move(*made));
    };
    launch.after_loop = [&](shell::Shell&) {
      effects = headless->effects();
      if (inspect) inspect(*headless);
    };
    exit_status = app::run_application(launch);
    return exit_status;
  }
};

}  // namespace vantro::testing
