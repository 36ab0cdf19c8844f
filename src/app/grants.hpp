#pragma once
// The permission data the program is built with: permission definitions for the application's
// own command, and the grants in force. The permission table is worked out from these.
#include <string>
#include <vector>

#include "app/permissions.hpp"

namespace vantro::app {

struct PermissionDefinition {
  std::string name;     // "allow-set-tray-title"
  std::string command;  // the one command it allows or denies
  bool allow = true;
};

struct Grant {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local_pages = false;
  std::vector<std::string> remote_patterns;
  std::vector<std::string> permissions;
};

std::vector<PermissionDefinition> permission_definitions();
// The grants in force; remote patterns are written from the service origin.
std::vector<Grant> grants_in_force(std::string_view service_origin);

// For each permission a grant holds that allows a command: one local rule when the grant allows
// local pages, then one remote rule per pattern in the grant's order; every rule copies the
// grant's label patterns. Denying permissions add nothing: there is no table of denials.
Result<PermissionTable> permission_table_from(const std::vector<Grant>& grants,
                                              const std::vector<PermissionDefinition>& definitions);

}  // namespace vantro::app
