/*
 * Maps command names to handlers and supplies the argument decoding they share. The bridge finds a
 * handler by name and runs it with the call's arguments; a refusal comes back as text instead of
 * an exception. tray_title_command shows the pattern: decode, act, answer.
 */
#include "platform/bridge/commands.hpp"

#include <utility>

#include "platform/bridge/json_description.hpp"

namespace vantro::platform::bridge {

// Registering a name again replaces its earlier handler.
void CommandRegistry::add(std::string name, CommandHandler handler) {
  commands_.insert_or_assign(std::move(name), std::move(handler));
}

const CommandHandler* CommandRegistry::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::expected<std::string, std::string> text_argument(std::string_view command,
                                                      const CommandArgs& args,
                                                      std::string_view key) {
  // Raw bytes and JSON values other than an object have no members at all.
  const nlohmann::json* member = nullptr;
  // Raw is tested first, since a raw call leaves json null.
  if (!args.raw && args.json.is_object()) {
    auto it = args.json.find(key);
    if (it != args.json.end()) member = &*it;
  }
  if (!member) {
    return std::unexpected("command " + std::string(command) + " missing required key " +
                           std::string(key));
  }
  // A title of 5 gives "invalid type: integer `5`, expected a string" after the key and command
  // names.
  if (!member->is_string()) {
    return std::unexpected(
        "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
        "`: invalid type: " + describe_json_value(*member) + ", expected a string");
  }
  return member->get<std::string>();
}

CommandHandler tray_title_command(std::function<void(std::string_view title)> set_title) {
  return [set_title = std::move(set_title)](const CommandArgs& args) -> CommandOutcome {
    auto title = text_argument(kSetTrayTitle, args, "title");
    if (!title) return std::unexpected(std::move(title.error()));
    // The view points into a local string, so set_title must copy what it wants to keep.
    set_title(*title);
    return nlohmann::json(nullptr);
  };
}

}  // namespace vantro::platform::bridge
