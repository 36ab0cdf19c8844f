#pragma once
// Where the program's update runs get their client from: an UpdateClient for this process, from
// the client's module beside the executable. Tests put their own factory in the application
// handle. This is the one place the program's client is created, so how it is made (linked in
// or loaded) is decided here alone.
#include <filesystem>

#include "update/session.hpp"

namespace vantro::update {

// The program's factory: an UpdateClient for this process's executable, from the update
// client's module beside it, loaded by the first run. Any thread.
UpdateClientFactory& program_update_clients();

// Opens the update client's module file beside the executable, at launch, so that the first run
// loads this very version of it even after an update has replaced the directory. Called once
// from the application's entry; without it the first run opens the module by its path.
void reserve_update_client_module(const std::filesystem::path& executable);

}  // namespace vantro::update
