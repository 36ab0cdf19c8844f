/*
 * Supplies the product's settings and turns a set of settings into the configuration record.
 * create checks the origin and the version, copies the other settings unchecked, and compiles the
 * permission table last. The first failure is returned, so a caller gets a complete record or an
 * error.
 */
#include "config/app_config.hpp"

#include "config/grants.hpp"
#include "update/identity.hpp"
#include "update/semver.hpp"
#include "url/url.hpp"

namespace vantro::config {

// extra_ca_pem stays empty here, so a demo or test build's value does not carry over.
BuildSettings product_settings() {
  BuildSettings s;
  // A second build of the same source is released as a newer version, so the version is the
  // build's whatever the preset.
  s.version = build_settings().version;
  s.service_origin = "https://app.pelmora.com";
  s.stripe_checkout_host = "checkout.stripe.com";
  s.stripe_billing_host = "billing.stripe.com";
  s.supabase_host_suffix = ".supabase.co";
  s.plaid_host_suffix = ".plaid.com";
  s.update_public_key = build_settings().update_public_key;
  s.update_os = "linux";
  return s;
}

Result<AppConfig> AppConfig::create(const BuildSettings& settings) {
  AppConfig config;
  auto origin = url::Url::parse(settings.service_origin);
  if (!origin || origin->scheme() != "https" || origin->hostname().empty()) {
    return fail(ErrorKind::invalid_argument,
                "service origin is not an https origin: " + settings.service_origin);
  }
  auto version = update::Version::parse(settings.version);
  if (!version)
    return fail(ErrorKind::invalid_argument,
                "version is not a Semantic Version: " + settings.version);
  config.version = version->to_string();
  config.service_origin = settings.service_origin;
  // The hostname has no port, while service_origin keeps one if the setting has it.
  config.service_host = origin->hostname();
  config.stripe_checkout_host = settings.stripe_checkout_host;
  config.stripe_billing_host = settings.stripe_billing_host;
  config.supabase_host_suffix = settings.supabase_host_suffix;
  config.plaid_host_suffix = settings.plaid_host_suffix;
  // Plain concatenation: a service origin ending in "/" would put a double slash before the feed
  // path.
  config.update_endpoints = {settings.service_origin + update::feed_path_for(settings.update_os)};
  config.update_public_key = settings.update_public_key;
  config.extra_ca_pem = settings.extra_ca_pem;

  auto table = compile_permission_table(kPermissionRules.view(), settings.service_origin);
  if (!table) return std::unexpected(table.error());
  config.permissions = std::move(*table);
  return config;
}

}  // namespace vantro::config
