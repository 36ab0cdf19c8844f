/*
 * Adapts an UpdateClient to the UpdateSession interface: the session owns the client by value and
 * passes each call on unchanged, so the code that drives an update knows only the interface.
 */
#include "update/session.hpp"

namespace vantro::update {
namespace {

class ClientSession final : public UpdateSession {
 public:
  explicit ClientSession(UpdateClient client) : client_(std::move(client)) {}
  [[nodiscard]] Result<std::optional<AvailableUpdate>> check() override { return client_.check(); }
  [[nodiscard]] Result<ArchiveFile> download(const AvailableUpdate& update) override {
    return client_.download(update);
  }
  [[nodiscard]] Result<void> install(const AvailableUpdate& update,
                                     const ArchiveFile& archive) override {
    return client_.install(update, archive);
  }
  bool install_needs_administrator(const AvailableUpdate& update) override {
    return client_.install_needs_administrator(update);
  }
  void forget_kept_releases() override { client_.forget_kept_releases(); }

 private:
  UpdateClient client_;
};

}  // namespace

// Taking the client by value hands it over: it is moved, not copied, into the session and ends
// with it.
std::unique_ptr<UpdateSession> make_client_session(UpdateClient client) {
  return std::make_unique<ClientSession>(std::move(client));
}

}  // namespace vantro::update
