#pragma once
// The options the launcher answers by itself, before the single-instance probe: they only print
// something, so they must neither reach a running instance (which would show its window) nor
// need a display.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::app {

// The text for stdout when the first argument (after the program name) is "--version" or
// "--help"; nullopt for every other command line, which keeps its usual meaning (pelmora: URLs,
// handed to the running instance or handled at start-up).
std::optional<std::string> informational_output(int argc, const char* const* argv,
                                                std::string_view product, std::string_view version);

// Whether the command line (program name first) asks for a start with the window hidden: the
// page loads out of sight and sets the tray text; the rest is a normal start. The desktop's
// autostart entry starts the program so at login.
bool starts_hidden(const std::vector<std::string>& args);

}  // namespace vantro::app
