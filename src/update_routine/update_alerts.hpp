#pragma once
// One update run as values: its outcome and the alert that outcome shows. The texts are the
// program's own and never name a cause.
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "update/update_run.hpp"

namespace vantro::update_routine {

inline constexpr std::string_view kRestartNow = "Restart now";
inline constexpr std::string_view kLater = "Later";
inline constexpr std::string_view kInstall = "Install";

// The alert a run shows: nullopt when it shows none (every outcome but update_ready and
// awaiting_approval in a silent run). running_version is the configured version; both versions
// are shown in canonical form.
std::optional<shell::MessageDialog> alert_for(const update::RunResult& result, bool interactive,
                                              std::string_view running_version);

// A failure's text with the query of any URL in it left out, for the stderr line.
std::string without_url_queries(std::string_view text);

}  // namespace vantro::update_routine
