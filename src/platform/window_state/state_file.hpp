#pragma once
// Where the window-state file lives and how it is read and replaced.
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/window_state/state_file_ops.hpp"

namespace vantro::platform {

// Looks up an environment variable; null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The application's configuration directory: $XDG_CONFIG_HOME/<identifier> when that variable
// holds an absolute path, else $HOME/.config/<identifier>, else the same under the account's
// home directory from the user database.
[[nodiscard]] Result<std::string> config_directory(std::string_view identifier,
                                                   const EnvLookup& env);
[[nodiscard]] Result<std::string> config_directory(std::string_view identifier);

// The whole file, read through an 8 KiB buffer.
[[nodiscard]] Result<std::string> read_state_file(const std::string& path, StateFileOps& os);

// Creates the directory and any missing parents (0777 less the process's mask).
[[nodiscard]] Result<void> create_directories(const std::string& dir, StateFileOps& os);

// Replaces dir/name with text so that the old file stays whole until the new one is: the text
// goes to a temporary file in the same directory, is flushed to the disk and then renamed over
// the old file. On any failure the temporary file is removed and the old file is untouched.
[[nodiscard]] Result<void> replace_file_atomically(const std::string& dir, std::string_view name,
                                                   std::string_view text, StateFileOps& os);

}  // namespace vantro::platform
