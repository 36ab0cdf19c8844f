#pragma once
// What handlers and window operations are given: the configuration and the shell. A handle is
// a pair of references; it owns nothing and is cheap to copy into callbacks.
#include "app/app_config.hpp"
#include "shell/shell.hpp"

namespace vantro::app {

class AppHandle {
 public:
  AppHandle(const AppConfig& config, shell::Shell& shell) : config_(&config), shell_(&shell) {}
  const AppConfig& config() const { return *config_; }
  shell::Shell& shell() const { return *shell_; }

 private:
  const AppConfig* config_;
  shell::Shell* shell_;
};

}  // namespace vantro::app
