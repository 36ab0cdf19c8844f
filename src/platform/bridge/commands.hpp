#pragma once
// The native commands pages may call through the bridge, by name. A command decodes its own
// arguments and answers a JSON value or a failure text; the call check runs before it.
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::platform::bridge {

// A call's arguments: JSON (an object when the page passed one), or raw bytes when the page
// passed an array buffer or a typed array.
struct CommandArgs {
  nlohmann::json json;
  std::optional<std::string> raw;
};

// The success value, or the failure text the page's promise rejects with.
using CommandOutcome = std::expected<nlohmann::json, std::string>;
// Runs on the UI thread.
using CommandHandler = std::function<CommandOutcome(const CommandArgs&)>;

class CommandRegistry {
 public:
  void add(std::string name, CommandHandler handler);
  const CommandHandler* find(std::string_view name) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> commands_;
};

// Reads the text member `key` of the argument object, or the refusal text for a missing member
// or one of another type.
std::expected<std::string, std::string> text_argument(std::string_view command,
                                                      const CommandArgs& args,
                                                      std::string_view key);

inline constexpr std::string_view kSetTrayTitle = "set_tray_title";

// set_tray_title: hands the decoded "title" to set_title and answers null.
CommandHandler tray_title_command(std::function<void(std::string_view title)> set_title);

}  // namespace vantro::platform::bridge
