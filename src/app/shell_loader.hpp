#pragma once
// Loads the desktop window shell from its module beside the executable. The module pulls in
// the window toolkit and the web engine, which cost tens of milliseconds to load, so it is
// opened only after the single-instance probe has decided this launch goes on.
#include <memory>

#include "common/error.hpp"
#include "shell/shell.hpp"

namespace vantro::app {

[[nodiscard]] Result<std::unique_ptr<shell::Shell>> load_desktop_shell(
    const shell::ShellOptions& options);

}  // namespace vantro::app
