#pragma once
// The permission data the program is built with: permission definitions for the application's
// own command and the grants in force. The command permission table is worked out from them
// while the program is compiled (kPermissionRules); only the remote patterns are completed
// with the service origin and compiled at start-up.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "config/permissions.hpp"

namespace vantro::config {

struct PermissionDefinition {
  std::string_view name;     // "allow-set-tray-title"
  std::string_view command;  // the one command it allows or denies
  bool allow = true;
};

// Remote patterns are written relative to the service origin: "{origin}" stands for it.
inline constexpr std::string_view kOriginPlaceholder = "{origin}";

struct Grant {
  std::string_view identifier;
  std::span<const std::string_view> windows;
  std::span<const std::string_view> webviews;
  bool local_pages = false;
  std::span<const std::string_view> remote_patterns;
  std::span<const std::string_view> permissions;
};

// One rule of the table as the build carries it.
struct RawRule {
  std::string_view command;
  bool local = false;
  std::string_view pattern;  // remote rules: with kOriginPlaceholder
  std::span<const std::string_view> windows;
  std::span<const std::string_view> webviews;
};

template <std::size_t Capacity>
struct RawRules {
  std::array<RawRule, Capacity> rules{};
  std::size_t size = 0;
  bool unknown_permission = false;
  std::span<const RawRule> view() const { return {rules.data(), size}; }
};

// For each permission a grant holds that allows a command: one local rule when the grant allows
// local pages, then one remote rule per pattern in the grant's order; every rule copies the
// grant's label patterns. Denying permissions add nothing: there is no table of denials.
template <std::size_t Capacity>
constexpr RawRules<Capacity> rules_from_grants(std::span<const Grant> grants,
                                               std::span<const PermissionDefinition> definitions) {
  RawRules<Capacity> out;
  const auto add = [&](RawRule rule) {
    if (out.size < Capacity) out.rules[out.size++] = rule;
  };
  for (const Grant& grant : grants) {
    for (std::string_view permission : grant.permissions) {
      // By value, not by pointer: the sanitizer builds' null checks on pointers into constant
      // arrays are not constant expressions for the compiler.
      bool known = false;
      PermissionDefinition def;
      for (const auto& d : definitions) {
        if (d.name == permission) {
          def = d;
          known = true;
        }
      }
      if (!known) {
        out.unknown_permission = true;
        continue;
      }
      if (!def.allow) continue;
      if (grant.local_pages) add(RawRule{def.command, true, {}, grant.windows, grant.webviews});
      for (std::string_view pattern : grant.remote_patterns) {
        add(RawRule{def.command, false, pattern, grant.windows, grant.webviews});
      }
    }
  }
  return out;
}

namespace grants_in_force {
inline constexpr std::array<std::string_view, 1> kMainWindow{"main"};
inline constexpr std::array<std::string_view, 1> kServicePages{"{origin}/*"};
inline constexpr std::array<std::string_view, 1> kSitePermissions{"allow-set-tray-title"};
inline constexpr std::array<PermissionDefinition, 2> kDefinitions{{
    {"allow-set-tray-title", "set_tray_title", true},
    {"deny-set-tray-title", "set_tray_title", false},
}};
inline constexpr std::array<Grant, 1> kGrants{{
    {"site", kMainWindow, {}, true, kServicePages, kSitePermissions},
}};
}  // namespace grants_in_force

// The table this program carries, worked out at compile time.
inline constexpr auto kPermissionRules =
    rules_from_grants<8>(grants_in_force::kGrants, grants_in_force::kDefinitions);
static_assert(!kPermissionRules.unknown_permission, "a grant names an undefined permission");
static_assert(kPermissionRules.size == 2, "the site grant gives a local and a remote rule");

// Completes the remote patterns with the service origin and compiles them.
[[nodiscard]] Result<PermissionTable> compile_permission_table(std::span<const RawRule> rules,
                                                               std::string_view service_origin);

}  // namespace vantro::config
