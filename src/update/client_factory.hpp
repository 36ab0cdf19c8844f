#pragma once
// Where an update run gets its client from. The program makes an UpdateClient for this process;
// tests put their own factory in the application handle. This is the one place the client is
// created, so how it is made (linked in or loaded) is decided here alone.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
};

// Everything a client is made from; values, so a run holds no reference into the application.
struct ClientRequest {
  UpdateSettings settings;
  std::string current_version;  // the configured version
  std::string bundle_identifier;
  std::string extra_ca_pem;
};

class UpdateClientFactory {
 public:
  virtual ~UpdateClientFactory() = default;
  // Any thread. May fail (no endpoint, the running executable not found, no HTTPS client).
  virtual Result<std::unique_ptr<UpdateSession>> create(const ClientRequest& request) = 0;
  // Restarts into the installed version; in the program it does not return.
  virtual void restart_app(RestartHost& host) = 0;
};

// A run's view of an UpdateClient (in the client's library, with the client).
std::unique_ptr<UpdateSession> make_client_session(UpdateClient client);

// The program's factory: an UpdateClient for this process's executable, from the update
// client's module beside it, loaded by the first run. Any thread.
UpdateClientFactory& program_update_clients();

// Opens the update client's module file beside the executable, at launch, so that the first run
// loads this very version of it even after an update has replaced the directory. Called once
// from the application's entry; without it the first run opens the module by its path.
void reserve_update_client_module(const std::filesystem::path& executable);

}  // namespace vantro::update
