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
#include "update/run_request.hpp"
#include "update/update_client.hpp"

namespace vantro::update {

// What one run asks of its client, in calling order.
class UpdateSession {
 public:
  virtual ~UpdateSession() = default;
  [[nodiscard]] virtual Result<std::optional<AvailableUpdate>> check() = 0;
  [[nodiscard]] virtual Result<ArchiveFile> download(const AvailableUpdate& update) = 0;
  [[nodiscard]] virtual Result<void> install(const AvailableUpdate& update,
                                             const ArchiveFile& archive) = 0;
  // The install needs an administrator's approval (an installation this user may not write).
  virtual bool install_needs_administrator(const AvailableUpdate&) { return false; }
  // The running version is current: a release kept for an approval is no longer needed.
  virtual void forget_kept_releases() {}
};

class UpdateClientFactory {
 public:
  virtual ~UpdateClientFactory() = default;
  // Any thread. May fail (no endpoint, the running executable not found, no HTTPS client).
  [[nodiscard]] virtual Result<std::unique_ptr<UpdateSession>> create(
      const ClientRequest& request) = 0;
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
