#pragma once
// What handlers and window operations are given: the configuration and the shell, and the way
// to restart into a new version. A handle is a set of references; it owns nothing and is cheap
// to copy into callbacks.
#include "config/app_config.hpp"
#include "shell/shell.hpp"
#include "update/restart.hpp"

namespace vantro::app {

class AppHandle {
 public:
  AppHandle(const AppConfig& config, shell::Shell& shell, update::RestartHost* restart = nullptr)
      : config_(&config), shell_(&shell), restart_(restart) {}
  const AppConfig& config() const { return *config_; }
  shell::Shell& shell() const { return *shell_; }
  // Null only in tests that build a bare handle.
  update::RestartHost* restart_host() const { return restart_; }

 private:
  const AppConfig* config_;
  shell::Shell* shell_;
  update::RestartHost* restart_;
};

}  // namespace vantro::app
