#pragma once
// What handlers and window operations are given: the configuration and the shell, the way to
// restart into a new version, the asynchronous runtime and where update runs get their client.
// A handle is a set of references; it owns nothing and is cheap to copy into callbacks.
// What the handle points to is only declared here, so the many areas that take a handle do not
// compile the runtime's or the update client's headers; those that call into them include them.
#include "config/app_config.hpp"
#include "shell/shell.hpp"

namespace vantro::runtime {
class AsyncRuntime;
}  // namespace vantro::runtime

namespace vantro::update {
class RestartHost;
class UpdateClientFactory;
}  // namespace vantro::update

namespace vantro::config {

class AppHandle {
 public:
  AppHandle(const AppConfig& config, shell::Shell& shell, update::RestartHost* restart = nullptr,
            runtime::AsyncRuntime* runtime = nullptr,
            update::UpdateClientFactory* update_clients = nullptr)
      : config_(&config),
        shell_(&shell),
        restart_(restart),
        runtime_(runtime),
        update_clients_(update_clients) {}
  const AppConfig& config() const { return *config_; }
  shell::Shell& shell() const { return *shell_; }
  // Null only in tests that build a bare handle.
  update::RestartHost* restart_host() const { return restart_; }
  // Null only in tests that build a bare handle: background work then does not start.
  runtime::AsyncRuntime* runtime() const { return runtime_; }
  // Null: the program's own (an UpdateClient for this process), which the update routine
  // supplies. Outlives every update run.
  update::UpdateClientFactory* update_clients() const { return update_clients_; }

 private:
  const AppConfig* config_;
  shell::Shell* shell_;
  update::RestartHost* restart_;
  runtime::AsyncRuntime* runtime_;
  update::UpdateClientFactory* update_clients_;
};

}  // namespace vantro::config
