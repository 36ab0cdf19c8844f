#pragma once
// The update client: asks the feed for a newer release for this machine, downloads and verifies
// its archive, replaces the bundle, restarts. Holds no state between calls; one client per run.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "update/archive_file.hpp"
#include "update/command_runner.hpp"
#include "update/https_client.hpp"
#include "update/identity.hpp"
#include "update/os_seam.hpp"
#include "update/restart.hpp"
#include "update/run_request.hpp"
#include "update/update_state.hpp"

namespace vantro::update {

// The build's settings: ServiceOrigin + "/downloads/linux/latest.json" (the mac path on a
// macOS build) and the key.
UpdateSettings default_update_settings(std::string_view service_origin, std::string public_key,
                                       std::string_view os = build_os());

// Refuses feed endpoints that do not parse or are not https; start-up fails with it.
[[nodiscard]] Result<void> validate_update_settings(const UpdateSettings& settings);

// "vantro-updater/<version>".
std::string user_agent_for(std::string_view version);

struct AvailableUpdate {
  std::string version;  // canonical, e.g. "1.0.3" for a feed's "v1.0.3"
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string platform_key;  // empty in the top-level form
  std::string download_url;
  std::string signature;  // the feed's text
  nlohmann::json raw;
  Headers headers;  // configured request headers: none in this program
  std::filesystem::path install_target;
};

// What the program fixes and tests replace: the extra CA, the OS seams, temporary and home
// directories, the privileged helper.
struct ClientOptions {
  std::string extra_ca_pem;
  std::filesystem::path temp_dir;
  std::filesystem::path home_dir;
  std::optional<std::filesystem::path> exchange_helper;  // default: next to the executable
  // Where a verified release waits for an administrator's approval, so later runs need not
  // download it again; empty: $XDG_CACHE_HOME/<identifier>/updates (default ~/.cache).
  std::filesystem::path cache_dir;
  // False: an install that needs the privileged helper fails (as an approval not given) instead
  // of asking.
  bool may_ask_administrator = true;
  OsOps* os_ops = nullptr;
  CommandRunner* runner = nullptr;
  // The run was asked for by the user (the menu's check): a full feed answer rather than a
  // conditional one, and a phased rollout taken at once.
  bool user_asked = false;
  // Where the runs' memory between runs lives; empty: the user's cache folder.
  std::filesystem::path state_file;
  // The wall clock, for rollouts and Retry-After dates; null: the system's.
  std::function<WallTime()> wall_clock;
  // The desktop's proxy settings; null: every request direct.
  ProxyResolver* proxies = nullptr;
  TransferLimits limits;
};

struct InstallOptions;

class UpdateClient {
 public:
  // Fails when no endpoint is configured or the running executable is unknown.
  [[nodiscard]] static Result<UpdateClient> create(const UpdateSettings& settings,
                                                   const Identity& identity,
                                                   ClientOptions options = {});

  // Failure, no update (nullopt), or a newer release for this machine.
  [[nodiscard]] Result<std::optional<AvailableUpdate>> check();
  // The archive, with the signature verified. It streams into an unnamed file in the install's
  // temporary base (on the bundle's volume), so memory does not grow with the release's size.
  [[nodiscard]] Result<ArchiveFile> download(const AvailableUpdate& update);
  // The install needs an administrator's approval: this user may not replace the installed
  // directory (a package installed by root).
  bool install_needs_administrator(const AvailableUpdate& update) const;
  // Forgets releases kept for an approval (once the running version is current).
  void forget_kept_releases() const;
  // Replaces the bundle at update.install_target with the archive's contents.
  [[nodiscard]] Result<void> install(const AvailableUpdate& update, const ArchiveFile& archive);
  // The same from archive bytes in memory.
  [[nodiscard]] Result<void> install(const AvailableUpdate& update, std::string_view archive);
  // Does not return (see restart.hpp).
  [[noreturn]] static void restart_app(RestartHost& host);

  const Identity& identity() const { return identity_; }

 private:
  UpdateClient(UpdateSettings settings, Identity identity, ClientOptions options, HttpsClient http);
  InstallOptions install_options() const;
  std::filesystem::path cache_dir() const;
  UpdateStateFile state_file() const;
  WallTime wall_now() const;
  [[nodiscard]] Result<ArchiveFile> fetch(const AvailableUpdate& update,
                                          const std::filesystem::path& dir);

  UpdateSettings settings_;
  Identity identity_;
  ClientOptions options_;
  HttpsClient http_;
};

}  // namespace vantro::update
