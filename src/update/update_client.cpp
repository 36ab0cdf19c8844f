#include "update/update_client.hpp"

#include <cstdlib>
#include <map>

#include "common/diagnostics.hpp"
#include "update/feed.hpp"
#include "update/install.hpp"
#include "update/signature.hpp"
#include "update/update_state.hpp"
#include "url/url.hpp"

namespace vantro::update {
namespace {

bool has_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    // Header names compare without regard to case. The size test has to come first, since
    // std::equal reads as many characters of name as n has.
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(a) == std::tolower(b);
        }))
      return true;
  }
  return false;
}

Headers with_accept(Headers headers, const char* accept) {
  // An Accept header the caller already set wins, whatever its case; the default is added only
  // when there is none.
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", accept);
  return headers;
}

// Shared by the naming of a kept release and by forget_kept_releases, which finds its files by
// this prefix alone.
constexpr std::string_view kKeptReleasePrefix = "release-";

// The version is canonical SemVer text: letters, digits, ".", "-" and "+" only.
std::string kept_release_name(std::string_view version) {
  // Version 1.0.3 gives release-1.0.3.tar.gz.
  return std::string(kKeptReleasePrefix) + std::string(version) + ".tar.gz";
}

// The rollout the release process signed: the feed's field must say the same, so a changed feed
// cannot hand a phased release to everyone at once. A signature that does not verify is left to
// the download, which refuses it.
[[nodiscard]] Result<std::optional<Rollout>> signed_rollout(const Release& release,
                                                            std::string_view public_key,
                                                            std::string_view signature) {
  auto comment = verified_trusted_comment(public_key, signature);
  if (!comment) return release.rollout;
  std::optional<Rollout> signed_one;
  if (auto field = trusted_comment_field(*comment, "rollout:")) {
    signed_one = parse_signed_rollout(*field);
    if (!signed_one) return fail(ErrorKind::verification, "the signed rollout is malformed");
  }
  if (signed_one != release.rollout)
    return fail(ErrorKind::verification, "the feed's rollout is not the one its signature names");
  return signed_one;
}

}  // namespace

UpdateSettings default_update_settings(std::string_view service_origin, std::string public_key,
                                       std::string_view os) {
  // The two parts are joined as they are, with no separator added or removed between them.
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
  auto http = HttpsClient::create({user_agent_for(identity.current_version), options.extra_ca_pem,
                                   options.limits, options.proxies});
  if (!http) return std::unexpected(http.error());
  return UpdateClient(settings, identity, std::move(options), std::move(*http));
}

Result<std::optional<AvailableUpdate>> UpdateClient::check() {
  auto current = Version::parse(identity_.current_version);
  if (!current) return std::unexpected(current.error());
  const UpdateStateFile states = state_file();
  const UpdateState state = states.load();
  const WallTime now = wall_now();

  std::optional<Error> remembered;
  std::optional<Release> release;
  bool release_from_memo = false;
  std::string last_status;  // why the last endpoint that answered gave no release
  std::optional<WallTime> retry;
  std::map<std::string, std::optional<FeedMemo>> memo_changes;  // nullopt: forget
  // What this check leaves for the next: the answers' validators, and the feed's wish to be
  // left alone for a while when nothing else answered.
  auto keep = [&](bool failed) {
    states.update([&](UpdateState& s) {
      for (auto& [feed, memo] : memo_changes) {
        if (memo)
          s.feeds[feed] = std::move(*memo);
        else
          s.feeds.erase(feed);
      }
      if (!failed)
        s.retry_not_before.reset();
      else if (retry)
        s.retry_not_before = retry;
    });
  };

  for (const auto& endpoint : settings_.endpoints) {
    auto url = url::Url::parse(substitute_feed_url(endpoint, identity_));
    if (!url) {
      keep(true);
      return fail(ErrorKind::invalid_argument, "update endpoint is not a URL");
    }
    const std::string feed = url->href();
    HttpsRequest request{with_accept({}, "application/json")};
    const FeedMemo* memo = nullptr;
    if (auto it = state.feeds.find(feed); it != state.feeds.end() && !it->second.body.empty())
      memo = &it->second;
    // A check the user asked for gets a full answer; the schedule's asks whether it changed.
    bool conditional = false;
    if (memo && !options_.user_asked) {
      if (!memo->etag.empty()) request.headers.emplace_back("If-None-Match", memo->etag);
      if (!memo->last_modified.empty())
        request.headers.emplace_back("If-Modified-Since", memo->last_modified);
      conditional = !memo->etag.empty() || !memo->last_modified.empty();
    }
    auto response = http_.get(feed, request);
    if (!response) {
      remembered = response.error();
      continue;
    }
    const std::string where = url_for_log(response->url);
    std::string body;
    bool from_memo = false;
    if (response->status == 304) {
      if (!conditional) {
        last_status =
            "the feed answered HTTP 304 to a request that asked for no such answer: " + where;
        continue;
      }
      // Unchanged since the last full answer: that answer stands.
      body = memo->body;
      from_memo = true;
    } else if (response->status < 200 || response->status > 299) {
      if (response->status == 503 || response->status == 429) {
        if (auto value = header_value(response->headers, "Retry-After")) {
          if (auto when = retry_after_time(*value, now); when && (!retry || *when > *retry))
            retry = when;
        }
      }
      last_status = "the feed answered HTTP " + std::to_string(response->status) + ": " + where;
      continue;
    } else if (response->status == 204) {
      keep(false);
      return std::nullopt;
    } else {
      if (!response->body_complete) {
        keep(true);
        return fail(ErrorKind::network,
                    "the feed's answer broke off (" + response->broken_because + "): " + where);
      }
      body = std::move(response->body);
      auto etag = header_value(response->headers, "ETag");
      auto modified = header_value(response->headers, "Last-Modified");
      if (etag || modified)
        memo_changes[feed] = FeedMemo{etag.value_or(""), modified.value_or(""), body};
      else
        memo_changes[feed] = std::nullopt;
    }
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) {
      if (from_memo) memo_changes[feed] = std::nullopt;
      keep(true);
      return fail(ErrorKind::parse, "the feed's answer is not JSON: " + where);
    }
    auto read = read_release(json);
    if (!read) {
      remembered = Error::of(read.error().kind, read.error().message + ": " + where);
      continue;
    }
    remembered.reset();
    release = std::move(*read);
    release_from_memo = from_memo;
    break;
  }
  keep(remembered || !release);
  if (remembered) return std::unexpected(*remembered);
  if (!release)
    return fail(ErrorKind::not_found,
                last_status.empty() ? "no valid release from the feed" : last_status);

  if (compare_versions(release->version, *current) <= 0) return std::nullopt;
  // The feed has not changed since this user's run put its release on disk.
  if (release_from_memo && state.installed_version == release->version.to_string())
    return std::nullopt;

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

  auto rollout = signed_rollout(*release, settings_.public_key, update.signature);
  if (!rollout) return std::unexpected(rollout.error());
  // A phased release waits for this installation's turn, unless the user asked.
  if (*rollout && !options_.user_asked && !rollout_admits(**rollout, state.rollout_draw, now))
    return std::nullopt;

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
  // Without a cache folder the download still goes ahead, but nothing is kept for a later run.
  if (ec) return fetch(update, resolve_temp_dir(options_.temp_dir));
  // Runs before the fetch, so releases of other versions, or a kept file that failed its check, do
  // not pile up beside the new one.
  forget_kept_releases();
  auto file = fetch(update, dir);
  if (file) {
    // Only a file that fetch has verified gets the kept name. Failing to keep it costs a later run
    // another download, not this one, so it is just reported.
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
  // A release is large and its size unknown until the answer says: the overall limit grows
  // with the answer's Content-Length, and is generous without one.
  HttpsRequest request{with_accept(update.headers, "application/octet-stream"), 1ull << 30};
  auto response = http_.get(url->href(), request, [&](std::string_view chunk) {
    auto ok = file->append(chunk);
    if (!ok) {
      write_error = ok.error();
      return false;
    }
    verifier->advance(file->size());
    return true;
  });
  if (!response) return std::unexpected(response.error());
  const std::string where = url_for_log(response->url);
  if (response->status < 200 || response->status > 299)
    return fail(ErrorKind::network,
                "the download answered HTTP " + std::to_string(response->status) + ": " + where);
  if (write_error) return std::unexpected(*write_error);
  if (!response->body_complete)
    return fail(ErrorKind::network,
                "the download broke off (" + response->broken_because + "): " + where);
  if (auto ok = verifier->finish(file->fd(), file->size()); !ok) return std::unexpected(ok.error());
  return std::move(*file);
}

bool UpdateClient::install_needs_administrator(const AvailableUpdate& update) const {
  OsOps& os = options_.os_ops ? *options_.os_ops : system_os();
  // Normalising works on the text alone: /opt/a/../b becomes /opt/b, and links are not followed.
  return !user_may_replace(os, update.install_target.lexically_normal());
}

std::filesystem::path UpdateClient::cache_dir() const {
  if (!options_.cache_dir.empty()) return options_.cache_dir;
  std::filesystem::path base = user_cache_home();
  if (base.empty()) base = resolve_temp_dir(options_.temp_dir);
  return base / identity_.bundle_identifier / "updates";
}

void UpdateClient::forget_kept_releases() const {
  std::error_code ec;
  const std::filesystem::path dir = cache_dir();
  // A missing folder sets ec and the loop never starts. A failed removal does not stop it, because
  // increment sets ec anew before it is tested.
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
  // Both pointers are passed on without ownership, so what they point to must outlive the install.
  install.os_ops = options_.os_ops;
  install.runner = options_.runner;
  install.may_ask_administrator = options_.may_ask_administrator;
  return install;
}

Result<void> UpdateClient::install(const AvailableUpdate& update, const ArchiveFile& archive) {
  InstallOptions options = install_options();
  options.signature = update.signature;
  auto installed = install_bundle(archive, update.install_target, options);
  // Until the next launch the bundle on disk holds this version: an unchanged feed (304) need
  // not bring it down again.
  if (installed) state_file().update([&](UpdateState& s) { s.installed_version = update.version; });
  return installed;
}

UpdateStateFile UpdateClient::state_file() const {
  if (!options_.state_file.empty()) return UpdateStateFile(options_.state_file);
  return UpdateStateFile(UpdateStateFile::default_path(identity_.bundle_identifier));
}

WallTime UpdateClient::wall_now() const {
  if (options_.wall_clock) return options_.wall_clock();
  return std::chrono::floor<std::chrono::seconds>(WallClock::now());
}

Result<void> UpdateClient::install(const AvailableUpdate& update, std::string_view archive) {
  InstallOptions options = install_options();
  options.signature = update.signature;
  return install_bundle(archive, update.install_target, options);
}

void UpdateClient::restart_app(RestartHost& host) {
  // The qualification is needed: a bare restart_app would find this member and call itself without
  // end.
  update::restart_app(host);
}

}  // namespace vantro::update
