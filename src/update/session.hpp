#pragma once
// What an update run asks of its client, and what a client is made from. The routine above the
// configuration drives these; the update helper's client implements them, and the application
// handle carries a factory, so the interface sits here, below both.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "update/restart.hpp"
#include "update/update_client.hpp"

namespace vantro::update {

// What one run asks of its client, in calling order.
class UpdateSession {
 public:
  virtual ~UpdateSession() = default;
  virtual Result<std::optional<AvailableUpdate>> check() = 0;
  virtual Result<ArchiveFile> download(const AvailableUpdate& update) = 0;
  virtual Result<void> install(const AvailableUpdate& update, const ArchiveFile& archive) = 0;
  // The install needs an administrator's approval (an installation this user may not write).
  virtual bool install_needs_administrator(const AvailableUpdate&) { return false; }
  // The running version is current: a release kept for an approval is no longer needed.
  virtual void forget_kept_releases() {}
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

class UpdateClientFactory {
 public:
  virtual ~UpdateClientFactory() = default;
  // Any thread. May fail (no endpoint, the running executable not found, no HTTPS client).
  virtual Result<std::unique_ptr<UpdateSession>> create(const ClientRequest& request) = 0;
  // One whole run, from the check through the install (perform_update_run with this factory's
  // clients, unless the factory runs it elsewhere). Blocks; any thread.
  virtual RunResult run(const ClientRequest& request, bool interactive);
  // Restarts into the installed version; in the program it does not return.
  virtual void restart_app(RestartHost& host) = 0;
  // Where this user's runs keep what they remember between runs (update_state.hpp), which the
  // schedule reads too. Any thread.
  virtual std::filesystem::path state_file(const ClientRequest& request);
};

// A run's view of an UpdateClient (in the client's library, with the client).
std::unique_ptr<UpdateSession> make_client_session(UpdateClient client);

}  // namespace vantro::update
