#pragma once
// The read-only configuration record, fixed when the program is built and created once at
// start-up. Nothing is read from a file at run time and there are no preferences.
#include <map>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "config/identity.hpp"
#include "config/permissions.hpp"

namespace vantro::config {

// The build's settings, as the build options set them (see build_settings()). Tests make their
// own to cover the product values whatever preset they were built with.
struct BuildSettings {
  std::string version;         // the running version, a Semantic Version ("1.0.2")
  std::string service_origin;  // "https://host" (a port only in the demo), no path, no "/"
  std::string stripe_checkout_host;
  std::string stripe_billing_host;
  std::string supabase_host_suffix;  // begins with "."
  std::string plaid_host_suffix;     // begins with "."
  std::string update_public_key;     // Base64 of the two-line public-key file
  std::string update_os;             // "linux" here, "darwin" on a macOS build
  std::string extra_ca_pem;          // demo and test builds only
};

// The settings this program was built with.
BuildSettings build_settings();
// The product's settings, whatever preset the program was built with.
BuildSettings product_settings();

struct WindowStateSettings {
  std::string file_name = ".window-state.json";
  bool all_attributes = true;
  std::vector<std::string> excluded_windows;
};

struct AppConfig {
  std::string product_name = std::string(kProductName);
  std::string version;  // canonical Semantic Versioning text, from the build option
  std::string identifier = std::string(kIdentifier);
  std::string package_name = "vantro-desktop";
  std::string package_description =
      "Mac app: the web app in a native window, with the net worth in the menu bar";
  std::string copyright = "© 2026 Pelmora";

  std::string service_origin;  // ServiceOrigin
  std::string service_host;    // its host, H
  std::string stripe_checkout_host;
  std::string stripe_billing_host;
  std::string supabase_host_suffix;
  std::string plaid_host_suffix;

  std::vector<std::string> custom_schemes{"pelmora"};
  std::vector<std::string> update_endpoints;  // ServiceOrigin + "/downloads/<os>/latest.json"
  std::string update_public_key;
  std::string extra_ca_pem;

  WindowStateSettings window_state;
  PermissionTable permissions;

  // Builds the record and compiles the remote page patterns of the permission table.
  [[nodiscard]] static Result<AppConfig> create(const BuildSettings& settings);
  [[nodiscard]] static Result<AppConfig> create() { return create(build_settings()); }
};

}  // namespace vantro::config
