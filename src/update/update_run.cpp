/*
 * Carries one update run from the check through the download to the install and turns each step's
 * outcome into a RunResult. The first step that fails ends the run, so install only sees an
 * archive that download returned. The factory's default run passes itself in, so a derived factory
 * can change just the client it creates, or override run whole.
 */
#include "update/update_run.hpp"

#include "update/semver.hpp"
#include "update/update_state.hpp"

namespace vantro::update {
namespace {

RunResult failed(RunOutcome outcome, std::string_view step, const Error& error,
                 std::string version = {}) {
  return {outcome, std::move(version), std::string(step) + ": " + error.message};
}

}  // namespace

RunResult perform_update_run(UpdateClientFactory& clients, const ClientRequest& request,
                             bool interactive) {
  auto client = clients.create(request);
  if (!client) return failed(RunOutcome::check_failed, "the update client did not start", client.error());
  auto found = (*client)->check();
  if (!found) return failed(RunOutcome::check_failed, "the check failed", found.error());
  // Two layers: a failed check has returned above, and an empty optional here means no newer
  // release. Kept releases are dropped only then, since one waiting for approval is still wanted.
  if (!*found) {
    (*client)->forget_kept_releases();
    return {RunOutcome::up_to_date, {}, {}};
  }
  const AvailableUpdate& update = **found;
  const std::string version = canonical_version(update.version);
  auto archive = (*client)->download(update);
  if (!archive)
    return failed(RunOutcome::install_failed, "the download failed", archive.error(), version);
  // Asked after the download, so a silent run stops with the release already fetched.
  if (!interactive && (*client)->install_needs_administrator(update))
    return {RunOutcome::awaiting_approval, version, {}};
  if (auto installed = (*client)->install(update, *archive); !installed) {
    // A silent run that found it needs an approval says the release is ready for one.
    if (!interactive && installed.error().kind == ErrorKind::cancelled)
      return {RunOutcome::awaiting_approval, version, {}};
    const RunOutcome outcome = installed.error().kind == ErrorKind::cancelled
                                   ? RunOutcome::approval_missing
                                   : RunOutcome::install_failed;
    return failed(outcome, "the install failed", installed.error(), version);
  }
  return {RunOutcome::update_ready, version, {}};
}

std::string canonical_version(std::string_view text) {
  std::string_view bare = text;
  while (bare.starts_with('v')) bare.remove_prefix(1);
  // All leading v's are gone by now, so "vv1.0.3" gives "1.0.3"; text that fails to parse comes
  // back with its v's.
  auto version = Version::parse(bare);
  return version ? version->to_string() : std::string(text);
}

std::filesystem::path UpdateClientFactory::state_file(const ClientRequest& request) {
  return UpdateStateFile::default_path(request.bundle_identifier);
}

RunResult UpdateClientFactory::run(const ClientRequest& request, bool interactive) {
  return perform_update_run(*this, request, interactive);
}

}  // namespace vantro::update
