// The entry point of the update client's module (vantro-update.so).
#include "update/client_module.hpp"

// The inputs are dereferenced unchecked, and so is error on failure, so no pointer may be null.
extern "C" __attribute__((visibility("default"))) vantro::update::UpdateSession*
vantro_update_open_session(const vantro::update::UpdateSettings* settings,
                           const vantro::update::Identity* identity,
                           const vantro::update::ClientOptions* options, vantro::Error* error) {
  auto client = vantro::update::UpdateClient::create(*settings, *identity, *options);
  if (!client) {
    *error = client.error();
    return nullptr;
  }
  // release() hands ownership to the caller, who must delete the session.
  return vantro::update::make_client_session(std::move(*client)).release();
}
