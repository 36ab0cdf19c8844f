/*
 * Grants name permissions, definitions tie each name to a command, and the table gets rules
 * joining that command to the grant's pages and windows; an unknown name or bad pattern returns an
 * error instead of a partial table.
 */
#include "app/grants.hpp"

namespace vantro::app {

std::vector<PermissionDefinition> permission_definitions() {
  return {
      {"allow-set-tray-title", "set_tray_title", true},
      {"deny-set-tray-title", "set_tray_title", false},
  };
}

std::vector<Grant> grants_in_force(std::string_view service_origin) {
  Grant site;
  site.identifier = "site";
  site.windows = {"main"};
  site.local_pages = true;
  site.remote_patterns = {std::string(service_origin) + "/*"};
  site.permissions = {"allow-set-tray-title"};
  return {site};
}

Result<PermissionTable> permission_table_from(const std::vector<Grant>& grants,
                                              const std::vector<PermissionDefinition>& definitions) {
  PermissionTable table;
  for (const auto& grant : grants) {
    for (const auto& permission : grant.permissions) {
      const PermissionDefinition* def = nullptr;
      for (const auto& d : definitions) {
        // The loop has no break, so the last of several definitions with one name wins.
        if (d.name == permission) def = &d;
      }
      if (!def) return fail(ErrorKind::invalid_argument, "unknown permission " + permission);
      if (!def->allow) continue;
      if (grant.local_pages) {
        // The built-in grant yields two rules for set_tray_title: this local one, then one remote.
        table.add(def->command, CommandRule{true, std::nullopt, grant.windows, grant.webviews});
      }
      for (const auto& text : grant.remote_patterns) {
        auto pattern = compile_remote_pattern(text);
        if (!pattern) return std::unexpected(pattern.error());
        table.add(def->command, CommandRule{false, std::move(*pattern), grant.windows, grant.webviews});
      }
    }
  }
  return table;
}

}  // namespace vantro::app
