#pragma once
// How a restart after an installed update reaches the event loop: the shell's exit request, and
// the application's exit clean-up for the case where the loop cannot be asked.
#include <functional>

#include "shell/shell.hpp"
#include "update/restart.hpp"

namespace vantro::app {

class ShellRestartHost final : public update::RestartHost {
 public:
  ShellRestartHost(shell::Shell& shell, std::function<void()> exit_cleanup)
      : shell_(shell), exit_cleanup_(std::move(exit_cleanup)) {}

  bool is_ui_thread() const override { return shell_.is_ui_thread(); }
  [[nodiscard]] Result<void> request_exit(int code) override { return shell_.request_exit(code); }
  void run_exit_cleanup() override {
    if (exit_cleanup_) exit_cleanup_();
  }

 private:
  shell::Shell& shell_;
  std::function<void()> exit_cleanup_;
};

}  // namespace vantro::app
