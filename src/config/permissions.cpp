/*
 * Decides whether a page may call a command. allows looks up the command's rules and accepts the
 * first whose page context and labels both match; with no such rule the call is refused.
 * compile_remote_pattern prepares the patterns that remote rules test page URLs against.
 */
#include "config/permissions.hpp"

#include <fnmatch.h>

namespace vantro::config {

void PermissionTable::add(std::string command, CommandRule rule) {
  rules_[std::move(command)].push_back(std::move(rule));
}

const std::vector<CommandRule>* PermissionTable::rules(std::string_view command) const {
  auto it = rules_.find(command);
  return it == rules_.end() ? nullptr : &it->second;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // fnmatch needs zero-terminated strings, which a string_view does not promise.
  const std::string p(pattern), l(label);
  return ::fnmatch(p.c_str(), l.c_str(), 0) == 0;
}

namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& p : patterns) {
    if (label_matches(p, label)) return true;
  }
  return false;
}

bool context_matches(const CommandRule& rule, const PageContext& page) {
  if (rule.local) return page.local;
  // A remote page without a URL, or a remote rule without a pattern, matches nothing.
  return !page.local && page.url && rule.pattern && rule.pattern->matches(*page.url);
}

}  // namespace

bool PermissionTable::allows(std::string_view command, std::string_view window_label,
                             std::string_view webview_label, const PageContext& page) const {
  const auto* list = rules(command);
  if (!list) return false;
  for (const auto& rule : *list) {
    if (!context_matches(rule, page)) continue;
    // Either label list is enough. An empty list matches nothing, so a rule with both lists empty
    // grants nothing.
    if (any_matches(rule.window_patterns, window_label) ||
        any_matches(rule.webview_patterns, webview_label)) {
      return true;
    }
  }
  return false;
}

Result<url::UrlPattern> compile_remote_pattern(std::string_view pattern_text) {
  auto init = url::UrlPattern::parse_constructor_string(pattern_text);
  if (!init) return std::unexpected(init.error());
  const auto missing_or_empty = [](const std::optional<std::string>& c) {
    return !c || c->empty();
  };
  // Left empty, these components would match only URLs that have no query or fragment.
  if (missing_or_empty(init->search)) init->search = "*";
  if (missing_or_empty(init->hash)) init->hash = "*";
  if (missing_or_empty(init->pathname) || *init->pathname == "/") init->pathname = "*";
  // A pattern naming a host but no port admits only the scheme's default port.
  if (init->hostname && !init->port) init->port = "";
  return url::UrlPattern::compile(*init);
}

}  // namespace vantro::config
