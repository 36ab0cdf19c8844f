#pragma once
// Where the program's update runs get their client from: the update helper beside the
// executable, which makes each run in a process of its own. Tests put their own factory in the
// application handle. This is the one place the program's client is decided, so how a run is
// made (in this process or another) is decided here alone.
#include <filesystem>

#include "update/session.hpp"

namespace vantro::update_routine {

// The program's factory: each run goes to the update helper beside this process's executable,
// for this executable. Any thread.
update::UpdateClientFactory& program_update_clients();

// Opens the update helper's file beside the executable, at launch, so that every run executes
// this very version of it even after an update has replaced the directory. Called once from the
// application's entry; without it a run starts the helper by its path.
void reserve_update_client(const std::filesystem::path& executable);

}  // namespace vantro::update_routine
