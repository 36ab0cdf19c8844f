#pragma once
// One update run as values: its outcome and the alert that outcome shows. The texts are the
// program's own and never name a cause.
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "update/session.hpp"

namespace vantro::update {

enum class RunOutcome {
  check_failed,       // the client could not be made, or the check failed
  up_to_date,         // no newer release
  install_failed,     // the download, its signature or the install failed
  update_ready,       // a newer release is installed
  approval_missing,   // the install needed an administrator's approval and did not get it
  awaiting_approval,  // silent run, installation the user may not write: verified, not installed
};

struct RunResult {
  RunOutcome outcome = RunOutcome::check_failed;
  std::string new_version;  // update_ready, approval_missing, awaiting_approval: canonical
  std::string failure;      // a failed outcome: what failed and why, for the one stderr line
};

inline constexpr std::string_view kRestartNow = "Restart now";
inline constexpr std::string_view kLater = "Later";
inline constexpr std::string_view kInstall = "Install";

// Creates the client and goes from the check through the download to the install. Blocks the
// calling thread for as long as the network and the install take. Two runs side by side never
// replace the bundle at once: the client installs one archive at a time. A silent run never
// asks for an administrator's approval: on an installation the user may not write it stops once
// the release is downloaded and verified (awaiting_approval).
RunResult perform_update_run(UpdateClientFactory& clients, const ClientRequest& request,
                             bool interactive = true);

// The alert a run shows: nullopt when it shows none (every outcome but update_ready and
// awaiting_approval in a silent run). running_version is the configured version; both versions
// are shown in canonical form.
std::optional<shell::MessageDialog> alert_for(const RunResult& result, bool interactive,
                                              std::string_view running_version);

// "1.0.3" for "v1.0.3", "2.0.0-rc.1+b7" as it is; text that is no version is shown as written.
std::string canonical_version(std::string_view text);

// A failure's text with the query of any URL in it left out, for the stderr line.
std::string without_url_queries(std::string_view text);

}  // namespace vantro::update
