#pragma once
// The parts of the engine's sandbox launch that the start check must copy: the root bubblewrap
// builds (the runtime folder made before /var/run and /var/tmp become links), the longest socket
// name the engine puts in the runtime folder, and the switch that turns the sandbox off. Plain
// values, so they are tested without a display.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::shell::sandbox_layout {

inline constexpr std::string_view kBubblewrap = "/usr/bin/bwrap";
inline constexpr std::string_view kDisableVariable = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// The real path of a runtime folder given through a link (/var/run/user/<uid>); nullopt when it
// is already real, empty, or does not exist.
std::optional<std::string> resolved_runtime_dir(const char* given);

// Whether the engine's own switch, with this value (null: unset), starts web processes without
// the sandbox: set to anything but "0".
bool switched_off(const char* value);

// What stands in the way when the runtime folder is too long for the engine's sockets.
std::optional<std::string> socket_path_problem(std::string_view runtime_dir);

// Bubblewrap's arguments (the program first) that build the engine's root around
// `runtime_dir` and run "true" in it. `links` are the host's system folders that are links
// (folder, target), which the engine recreates; the other system folders are bound.
std::vector<std::string> probe_arguments(
    std::string_view runtime_dir, const std::vector<std::pair<std::string, std::string>>& links);

// The host's system folders (/bin, /lib, ...) that are links, with their targets.
std::vector<std::pair<std::string, std::string>> host_system_links();

// The words for a probe that failed, given the first line bubblewrap wrote.
std::string probe_failure(std::string_view runtime_dir, std::string_view bubblewrap_said);

}  // namespace vantro::shell::sandbox_layout
