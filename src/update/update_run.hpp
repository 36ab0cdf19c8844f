#pragma once
// One update run, driven through a factory's client: the steps and what each failure means.
#include <string>
#include <string_view>

#include "update/session.hpp"

namespace vantro::update {

// Creates the client and goes from the check through the download to the install. Blocks the
// calling thread for as long as the network and the install take. Two runs side by side never
// replace the bundle at once: the client installs one archive at a time. A silent run never
// asks for an administrator's approval: on an installation the user may not write it stops once
// the release is downloaded and verified (awaiting_approval).
RunResult perform_update_run(UpdateClientFactory& clients, const ClientRequest& request,
                             bool interactive = true);

// "1.0.3" for "v1.0.3", "2.0.0-rc.1+b7" as it is; text that is no version is shown as written.
std::string canonical_version(std::string_view text);

}  // namespace vantro::update
