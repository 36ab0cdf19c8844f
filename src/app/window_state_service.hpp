#pragma once
// The window-state store in its service slot: it reads its file while the application is
// built, follows the windows while it runs and writes the file at exit.
#include <functional>
#include <string>

#include "app/services.hpp"
#include "platform/window_state/state_file_ops.hpp"

namespace vantro::app {

struct WindowStateServiceOptions {
  // The configuration directory; empty: the desktop's ($XDG_CONFIG_HOME/<identifier>).
  std::function<Result<std::string>()> config_dir;
  platform::StateFileOps* os = nullptr;  // null: the real file system
  bool show_windows = true;              // false: a start with the window hidden
};

Service window_state_service(WindowStateServiceOptions options = {});

}  // namespace vantro::app
