#pragma once
// The desktop's autostart entry of the program: a desktop entry in the directory the desktop
// reads at login ($XDG_CONFIG_HOME/autostart), named as the program's desktop file, whose
// command starts the program. Written whole through a temporary file and a rename, so a crash
// never leaves half an entry for the desktop to run.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/window_state/state_file.hpp"
#include "platform/window_state/state_file_ops.hpp"

namespace vantro::platform {

// $XDG_CONFIG_HOME/autostart, found as the configuration directory is (config_directory).
[[nodiscard]] Result<std::string> autostart_directory(const EnvLookup& env);
[[nodiscard]] Result<std::string> autostart_directory();

// One argument of an Exec line, always quoted: inside the quotes '"', '`', '$' and '\' get a
// backslash, '%' is doubled (it would start a field code). An error for text a desktop entry
// cannot hold: not UTF-8, or a control character other than tab and line feed.
[[nodiscard]] Result<std::string> quote_exec_argument(std::string_view argument);

struct AutostartEntry {
  std::string name;
  std::string comment;
  std::string icon;
  // The program's path first, always quoted; then its arguments, quoted unless made only of
  // letters, digits and -_=./,:+@.
  std::vector<std::string> command;
};

// The entry's text; the Exec value is also escaped as a desktop entry's string (a backslash
// doubled, a tab or line feed written as \t or \n). Errors as quote_exec_argument's, and for a
// name, comment or icon with a control character.
[[nodiscard]] Result<std::string> format_autostart_entry(const AutostartEntry& entry);

// Whether a file of that name is in the directory (any kind but a directory).
bool autostart_present(const std::string& directory, std::string_view file_name,
                       StateFileOps& os = system_state_file_ops());
// Creates the directory (and its parents) when missing and replaces the entry whole.
[[nodiscard]] Result<void> write_autostart(const std::string& directory, std::string_view file_name,
                                           std::string_view text,
                                           StateFileOps& os = system_state_file_ops());
// Removes the entry; an entry that is not there already counts as removed.
[[nodiscard]] Result<void> remove_autostart(const std::string& directory,
                                            std::string_view file_name,
                                            StateFileOps& os = system_state_file_ops());

}  // namespace vantro::platform
