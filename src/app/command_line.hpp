#pragma once
// The options the launcher answers by itself, before the single-instance probe: they only print
// something, so they must neither reach a running instance (which would show its window) nor
// need a display.
#include <optional>
#include <string>
#include <string_view>

namespace vantro::app {

// The text for stdout when the first argument (after the program name) is "--version" or
// "--help"; nullopt for every other command line, which keeps its usual meaning (pelmora: URLs,
// handed to the running instance or handled at start-up).
std::optional<std::string> informational_output(int argc, const char* const* argv,
                                                std::string_view product, std::string_view version);

}  // namespace vantro::app
