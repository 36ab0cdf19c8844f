#include "update_routine/update_alerts.hpp"

#include "update/semver.hpp"

namespace vantro::update {

RunResult perform_update_run(UpdateClientFactory& clients, const ClientRequest& request) {
  auto client = clients.create(request);
  if (!client) return {RunOutcome::check_failed, {}};
  auto found = (*client)->check();
  if (!found) return {RunOutcome::check_failed, {}};
  if (!*found) return {RunOutcome::up_to_date, {}};
  const AvailableUpdate& update = **found;
  auto archive = (*client)->download(update);
  if (!archive) return {RunOutcome::install_failed, {}};
  if (auto installed = (*client)->install(update, *archive); !installed)
    return {RunOutcome::install_failed, {}};
  return {RunOutcome::update_ready, canonical_version(update.version)};
}

std::string canonical_version(std::string_view text) {
  std::string_view bare = text;
  while (bare.starts_with('v')) bare.remove_prefix(1);
  auto version = Version::parse(bare);
  return version ? version->to_string() : std::string(text);
}

std::optional<shell::MessageDialog> alert_for(const RunResult& result, bool interactive,
                                              std::string_view running_version) {
  shell::MessageDialog alert;
  alert.style = shell::DialogStyle::info;
  switch (result.outcome) {
    case RunOutcome::update_ready:
      alert.title = "Update ready";
      alert.message = "Vantro " + canonical_version(result.new_version) +
                      " is ready. Restart now to use it, or it opens next time.";
      alert.buttons = {std::string(kRestartNow), std::string(kLater)};
      return alert;
    case RunOutcome::check_failed:
      alert.title = "Update";
      alert.message = "Couldn't check for updates. Check your connection and try again.";
      break;
    case RunOutcome::up_to_date:
      alert.title = "No update";
      alert.message = "You have the latest version (" + canonical_version(running_version) + ").";
      break;
    case RunOutcome::install_failed:
      alert.title = "Update";
      alert.message = "The update didn't download. Try again later.";
      break;
  }
  // One acknowledgement button, labelled by the dialog service.
  if (!interactive) return std::nullopt;
  return alert;
}

}  // namespace vantro::update
