/*
 * Turns the rules worked out at compile time into the run-time permission table, copying their
 * labels and compiling their remote patterns. One pattern that fails to compile discards the whole
 * table.
 */
#include "config/grants.hpp"

#include <string>

namespace vantro::config {

Result<PermissionTable> compile_permission_table(std::span<const RawRule> rules,
                                                 std::string_view service_origin) {
  PermissionTable table;
  for (const RawRule& raw : rules) {
    CommandRule rule;
    rule.local = raw.local;
    rule.window_patterns.assign(raw.windows.begin(), raw.windows.end());
    rule.webview_patterns.assign(raw.webviews.begin(), raw.webviews.end());
    if (!raw.local) {
      std::string text(raw.pattern);
      if (auto at = text.find(kOriginPlaceholder); at != std::string::npos) {
        text.replace(at, kOriginPlaceholder.size(), service_origin);
      }
      auto pattern = compile_remote_pattern(text);
      if (!pattern) return std::unexpected(pattern.error());
      rule.pattern = std::move(*pattern);
    }
    table.add(std::string(raw.command), std::move(rule));
  }
  return table;
}

}  // namespace vantro::config
