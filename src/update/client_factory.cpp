/*
 * Makes the update client for a run and puts it behind the UpdateSession interface. The factory
 * settles the identity of the running executable, creates a client from it and the request, and
 * wraps that client in a session which passes check, download and install straight on. A failed
 * identity or client ends the creation with its own error.
 */
#include "update/client_factory.hpp"

namespace vantro::update {
namespace {

class ClientSession final : public UpdateSession {
 public:
  explicit ClientSession(UpdateClient client) : client_(std::move(client)) {}
  Result<std::optional<AvailableUpdate>> check() override { return client_.check(); }
  Result<ArchiveFile> download(const AvailableUpdate& update) override {
    return client_.download(update);
  }
  Result<void> install(const AvailableUpdate& update, const ArchiveFile& archive) override {
    return client_.install(update, archive);
  }

 private:
  UpdateClient client_;
};

class ProgramClients final : public UpdateClientFactory {
 public:
  Result<std::unique_ptr<UpdateSession>> create(const ClientRequest& request) override {
    // The executable as it was at launch: once an update has been installed (and the user chose
    // to restart later), /proc/self/exe names the removed old file.
    Result<Identity> identity;
    // Only an empty launch path falls back to current_identity, which is given no path.
    if (auto executable = launch_executable(); !executable.empty()) {
      identity = make_identity(request.current_version, std::string(build_os()),
                               std::string(build_arch()), request.bundle_identifier, executable);
    } else {
      identity = current_identity(request.current_version, request.bundle_identifier);
    }
    if (!identity) return std::unexpected(identity.error());
    ClientOptions options;
    options.extra_ca_pem = request.extra_ca_pem;
    auto client = UpdateClient::create(request.settings, *identity, std::move(options));
    if (!client) return std::unexpected(client.error());
    // The client is moved, so the session owns it and can outlive this call.
    return make_client_session(std::move(*client));
  }
  void restart_app(RestartHost& host) override { UpdateClient::restart_app(host); }
};

}  // namespace

std::unique_ptr<UpdateSession> make_client_session(UpdateClient client) {
  return std::make_unique<ClientSession>(std::move(client));
}

UpdateClientFactory& program_update_clients() {
  // Built on the first call; the language runs this initialisation once even when several threads
  // arrive together.
  static ProgramClients clients;
  return clients;
}

}  // namespace vantro::update
