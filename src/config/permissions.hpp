#pragma once
// The command permission table: which page, in which window, may call which native command.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace vantro::config {

// The page a call comes from: a page of the local origin, or a remote page with its URL.
struct PageContext {
  bool local = false;
  std::optional<url::Url> url;  // remote pages only

  static PageContext local_page() { return PageContext{true, std::nullopt}; }
  static PageContext remote(url::Url u) { return PageContext{false, std::move(u)}; }
};

struct CommandRule {
  bool local = false;                        // context: local pages, or remote with `pattern`
  std::optional<url::UrlPattern> pattern;    // remote rules only
  std::vector<std::string> window_patterns;  // shell-style wildcards, matched against the label
  std::vector<std::string> webview_patterns;
};

class PermissionTable {
 public:
  void add(std::string command, CommandRule rule);
  // Is there a rule for this command whose context matches the page and whose window label
  // patterns match the window?
  bool allows(std::string_view command, std::string_view window_label,
              std::string_view webview_label, const PageContext& page) const;
  const std::vector<CommandRule>* rules(std::string_view command) const;

 private:
  std::map<std::string, std::vector<CommandRule>, std::less<>> rules_;
};

// Shell-style wildcard match: "*" any run, "?" one character, "[...]" a class.
bool label_matches(std::string_view pattern, std::string_view label);

// Compiles a remote page pattern with the program's adjustments: an empty or missing search or
// hash becomes "*", an empty, missing or "/" pathname becomes "*", and a hostname without a port
// matches only the default port.
[[nodiscard]] Result<url::UrlPattern> compile_remote_pattern(std::string_view pattern_text);

}  // namespace vantro::config
