#include "update_routine/update_alerts.hpp"

namespace vantro::update_routine {

std::string without_url_queries(std::string_view text) {
  std::string out;
  bool in_url = false;
  bool dropping = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\n') {
      in_url = dropping = false;
    } else if (!in_url && text.substr(i).starts_with("://")) {
      in_url = true;
    } else if (in_url && (c == '?' || c == '#')) {
      dropping = true;
      out += "?…";
      continue;
    }
    if (!dropping) out += c;
  }
  return out;
}

std::optional<shell::MessageDialog> alert_for(const update::RunResult& result, bool interactive,
                                              std::string_view running_version) {
  shell::MessageDialog alert;
  alert.style = shell::DialogStyle::info;
  switch (result.outcome) {
    case update::RunOutcome::update_ready:
      alert.title = "Update ready";
      alert.message = "Vantro " + update::canonical_version(result.new_version) +
                      " is ready. Restart now to use it, or it opens next time.";
      alert.buttons = {std::string(kRestartNow), std::string(kLater)};
      return alert;
    case update::RunOutcome::awaiting_approval:
      // Only a silent run stops here; what the user asks for next installs it.
      if (interactive) return std::nullopt;
      alert.title = "Update ready to install";
      alert.message = "Vantro " + update::canonical_version(result.new_version) +
                      " is ready to install with an administrator's approval.";
      alert.buttons = {std::string(kInstall), std::string(kLater)};
      return alert;
    case update::RunOutcome::check_failed:
      alert.title = "Update";
      alert.message = "Couldn't check for updates. Check your connection and try again.";
      break;
    case update::RunOutcome::up_to_date:
      alert.title = "No update";
      alert.message =
          "You have the latest version (" + update::canonical_version(running_version) + ").";
      break;
    case update::RunOutcome::install_failed:
      alert.title = "Update";
      alert.message = "The update didn't download. Try again later.";
      break;
    case update::RunOutcome::approval_missing:
      alert.title = "Update";
      alert.message = "Vantro " + update::canonical_version(result.new_version) +
                      " needs an administrator's approval to install. It was not installed.";
      break;
  }
  // One acknowledgement button, labelled by the dialog service.
  if (!interactive) return std::nullopt;
  return alert;
}

}  // namespace vantro::update_routine
