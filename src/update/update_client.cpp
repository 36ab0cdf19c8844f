#include "update/update_client.hpp"

#include <cstdlib>

#include "common/diagnostics.hpp"
#include "update/feed.hpp"
#include "update/install.hpp"
#include "update/signature.hpp"
#include "url/url.hpp"

namespace vantro::update {
namespace {

bool has_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(a) == std::tolower(b);
        }))
      return true;
  }
  return false;
}

Headers with_accept(Headers headers, const char* accept) {
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", accept);
  return headers;
}

constexpr std::string_view kKeptReleasePrefix = "release-";

// The version is canonical SemVer text: letters, digits, ".", "-" and "+" only.
std::string kept_release_name(std::string_view version) {
  return std::string(kKeptReleasePrefix) + std::string(version) + ".tar.gz";
}

}  // namespace

UpdateSettings default_update_settings(std::string_view service_origin, std::string public_key,
                                       std::string_view os) {
  return UpdateSettings{{std::string(service_origin) + feed_path_for(os)}, std::move(public_key)};
}

std::string user_agent_for(std::string_view version) {
  return "vantro-updater/" + std::string(version);
}

UpdateClient::UpdateClient(UpdateSettings settings, Identity identity, ClientOptions options,
                           HttpsClient http)
    : settings_(std::move(settings)),
      identity_(std::move(identity)),
      options_(std::move(options)),
      http_(std::move(http)) {}

Result<UpdateClient> UpdateClient::create(const UpdateSettings& settings, const Identity& identity,
                                          ClientOptions options) {
  if (settings.endpoints.empty()) return fail(ErrorKind::invalid_argument, "no update endpoint");
  if (identity.executable.empty())
    return fail(ErrorKind::not_found, "the running executable's location is unknown");
  // Built here, not in check, so every operation has it; a failure fails the run either way.
  auto http = HttpsClient::create({user_agent_for(identity.current_version), options.extra_ca_pem});
  if (!http) return std::unexpected(http.error());
  return UpdateClient(settings, identity, std::move(options), std::move(*http));
}

Result<std::optional<AvailableUpdate>> UpdateClient::check() {
  auto current = Version::parse(identity_.current_version);
  if (!current) return std::unexpected(current.error());
  const Headers headers = with_accept({}, "application/json");

  std::optional<Error> remembered;
  std::optional<Release> release;
  for (const auto& endpoint : settings_.endpoints) {
    auto url = url::Url::parse(substitute_feed_url(endpoint, identity_));
    if (!url) return fail(ErrorKind::invalid_argument, "update endpoint is not a URL");
    auto response = http_.get(url->href(), headers);
    if (!response) {
      remembered = response.error();
      continue;
    }
    if (response->status < 200 || response->status > 299) continue;
    if (response->status == 204) return std::nullopt;
    if (!response->body_complete) return fail(ErrorKind::network, "feed answer was cut off");
    auto json = nlohmann::json::parse(response->body, nullptr, false);
    if (json.is_discarded()) return fail(ErrorKind::parse, "feed answer is not JSON");
    auto read = read_release(json);
    if (!read) {
      remembered = read.error();
      continue;
    }
    remembered.reset();
    release = std::move(*read);
    break;
  }
  if (remembered) return std::unexpected(*remembered);
  if (!release) return fail(ErrorKind::not_found, "no valid release from the feed");

  if (compare_versions(release->version, *current) <= 0) return std::nullopt;

  AvailableUpdate update;
  update.version = release->version.to_string();
  update.current_version = identity_.current_version;
  update.notes = release->notes;
  update.pub_date = release->pub_date;
  if (release->platforms) {
    bool found = false;
    for (const auto& key : identity_.platform_keys()) {
      auto it = release->platforms->find(key);
      if (it == release->platforms->end()) continue;
      update.platform_key = key;
      update.download_url = it->second.url;
      update.signature = it->second.signature;
      found = true;
      break;
    }
    if (!found) return fail(ErrorKind::not_found, "the feed has no release for this platform");
  } else {
    update.download_url = *release->url;
    update.signature = *release->signature;
  }
  update.raw = std::move(release->raw);
  update.install_target = identity_.install_target;
  return update;
}

Result<ArchiveFile> UpdateClient::download(const AvailableUpdate& update) {
  if (!install_needs_administrator(update)) {
    OsOps& os = options_.os_ops ? *options_.os_ops : system_os();
    // Where the install will unpack, so the archive is on the bundle's volume; when there is no
    // such place the install fails anyway, and the download uses the temporary directory.
    const std::filesystem::path temp_dir = resolve_temp_dir(options_.temp_dir);
    auto base = choose_temp_base(os, update.install_target, temp_dir);
    return fetch(update, base ? *base : temp_dir);
  }
  // A release waiting for an approval is kept, and checked again against the feed's signature
  // before it is used: the feed may have moved on, or the file been changed.
  const std::filesystem::path dir = cache_dir();
  const std::filesystem::path kept = dir / kept_release_name(update.version);
  if (auto file = ArchiveFile::open_kept(kept)) {
    if (verify_archive_file(file->fd(), file->size(), settings_.public_key, update.signature,
                            update.version))
      return std::move(*file);
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fetch(update, resolve_temp_dir(options_.temp_dir));
  forget_kept_releases();
  auto file = fetch(update, dir);
  if (file) {
    if (auto ok = file->keep_as(kept); !ok)
      report_silent_failure("keeping the downloaded update", ok.error().message);
  }
  return file;
}

Result<ArchiveFile> UpdateClient::fetch(const AvailableUpdate& update,
                                        const std::filesystem::path& dir) {
  auto url = url::Url::parse(update.download_url);
  if (!url) return fail(ErrorKind::invalid_argument, "download URL is not a URL");
  OsOps& os = options_.os_ops ? *options_.os_ops : system_os();
  auto file = ArchiveFile::create_in(dir, os);
  if (!file) return std::unexpected(file.error());
  auto verifier = ArchiveVerifier::begin(settings_.public_key, update.signature, update.version);
  if (!verifier) return std::unexpected(verifier.error());

  // The digest follows the file as it grows, on a thread of its own.
  verifier->follow(file->fd());
  std::optional<Error> write_error;
  auto response = http_.get(url->href(), with_accept(update.headers, "application/octet-stream"),
                            [&](std::string_view chunk) {
                              auto ok = file->append(chunk);
                              if (!ok) {
                                write_error = ok.error();
                                return false;
                              }
                              verifier->advance(file->size());
                              return true;
                            });
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299)
    return fail(ErrorKind::network, "download answered HTTP " + std::to_string(response->status));
  if (write_error) return std::unexpected(*write_error);
  if (!response->body_complete) return fail(ErrorKind::network, "download was cut off");
  if (auto ok = verifier->finish(file->fd(), file->size()); !ok) return std::unexpected(ok.error());
  return std::move(*file);
}

bool UpdateClient::install_needs_administrator(const AvailableUpdate& update) const {
  OsOps& os = options_.os_ops ? *options_.os_ops : system_os();
  return !user_may_replace(os, update.install_target.lexically_normal());
}

std::filesystem::path UpdateClient::cache_dir() const {
  if (!options_.cache_dir.empty()) return options_.cache_dir;
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".cache";
  } else {
    base = resolve_temp_dir(options_.temp_dir);
  }
  return base / identity_.bundle_identifier / "updates";
}

void UpdateClient::forget_kept_releases() const {
  std::error_code ec;
  const std::filesystem::path dir = cache_dir();
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(kKeptReleasePrefix))
      std::filesystem::remove(it->path(), ec);
  }
}

InstallOptions UpdateClient::install_options() const {
  InstallOptions install;
  install.bundle_identifier = identity_.bundle_identifier;
  install.os = identity_.os;
  install.temp_dir = options_.temp_dir;
  install.home_dir = options_.home_dir;
  install.exchange_helper =
      options_.exchange_helper.value_or(identity_.executable.parent_path() / "vantro-exchange");
  install.os_ops = options_.os_ops;
  install.runner = options_.runner;
  install.may_ask_administrator = options_.may_ask_administrator;
  return install;
}

Result<void> UpdateClient::install(const AvailableUpdate& update, const ArchiveFile& archive) {
  InstallOptions options = install_options();
  options.signature = update.signature;
  return install_bundle(archive, update.install_target, options);
}

Result<void> UpdateClient::install(const AvailableUpdate& update, std::string_view archive) {
  InstallOptions options = install_options();
  options.signature = update.signature;
  return install_bundle(archive, update.install_target, options);
}

void UpdateClient::restart_app(RestartHost& host) {
  update::restart_app(host);
}

}  // namespace vantro::update
