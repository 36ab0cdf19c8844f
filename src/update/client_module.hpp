#pragma once
// The update client's module: its one entry point, which the program looks up when the first
// update run needs a client (client_factory.cpp).
#include <string_view>

#include "common/error.hpp"
#include "update/session.hpp"

namespace vantro::update {

// The module's file name, beside the executable.
inline constexpr const char* kUpdateClientModule = "vantro-update.so";
inline constexpr const char* kOpenUpdateSessionSymbol = "vantro_update_open_session";

// Makes a client for one run; on failure returns null and fills *error. The session is deleted
// through its virtual destructor, inside the module.
using OpenUpdateSession = UpdateSession* (*)(const UpdateSettings* settings,
                                             const Identity* identity, const ClientOptions* options,
                                             Error* error);

}  // namespace vantro::update
