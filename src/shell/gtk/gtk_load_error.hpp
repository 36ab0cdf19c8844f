#pragma once
// The engine's and GIO's load errors, read as the few kinds the program tells apart.
#include <glib.h>

#include "shell/shell.hpp"

namespace vantro::shell {

struct LoadErrorClass {
  LoadErrorKind kind = LoadErrorKind::other;
  const char* reason = "load failed";  // fixed text, safe for a log line
};

// An error nobody can name (no domain) is "other": only errors known to come from the network
// count as network failures.
LoadErrorClass classify_load_error(GQuark domain, int code);

}  // namespace vantro::shell
