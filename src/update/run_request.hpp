#pragma once
// The values one update run starts from and ends with: plain data, so the routine above the
// configuration can name them without the client's HTTPS, archive and JSON headers.
#include <string>
#include <vector>

namespace vantro::update {

struct UpdateSettings {
  std::vector<std::string> endpoints;  // feed URLs, asked in order
  std::string public_key;              // Base64 of the minisign public-key file
};

// Everything a client is made from; values, so a run holds no reference into the application.
struct ClientRequest {
  UpdateSettings settings;
  std::string current_version;  // the configured version
  std::string bundle_identifier;
  std::string extra_ca_pem;
  // A silent run never brings up an administrator's prompt on its own.
  bool may_ask_administrator = true;
};

// What one run came to.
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

}  // namespace vantro::update
