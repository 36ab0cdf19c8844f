// Compiling a pattern never throws or crashes, and a compiled pattern's canonical components
// compile again to themselves (canonicalisation is a fixed point). The first line of the input
// is the pattern, the rest a URL the pattern is matched against.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"
#include "url/url_pattern.hpp"

using vantro::url::Url;
using vantro::url::UrlPattern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = text.find('\n');
  const std::string_view pattern_text = text.substr(0, newline);

  const auto pattern = UrlPattern::compile(pattern_text);
  if (!pattern) return 0;
  // A component record drops one leading "?" of the search and "#" of the hash, as the
  // standard's init processing does, so a canonical text that starts with one keeps it here.
  vantro::url::UrlPatternInit init = pattern->components();
  if (init.search && init.search->starts_with('?')) init.search->insert(0, 1, '?');
  if (init.hash && init.hash->starts_with('#')) init.hash->insert(0, 1, '#');
  // The standard reads "\[" as an IPv6 hostname but a bare "[" as a domain, which cannot
  // parse: that one canonical text does not compile back, by the standard's own rules.
  if (init.hostname == "[") return 0;
  // Likewise the default port is dropped from the pattern text before it is canonicalised, so
  // "443<junk>" canonicalises to "443" and only then reads as the default.
  if ((init.protocol == "https" && init.port == "443") ||
      (init.protocol == "http" && init.port == "80")) {
    return 0;
  }
  const auto again = UrlPattern::compile(init);
  if (!again) std::abort();
  const auto& a = pattern->components();
  const auto& b = again->components();
  if (a.protocol != b.protocol || a.username != b.username || a.password != b.password ||
      a.hostname != b.hostname || a.port != b.port || a.pathname != b.pathname ||
      a.search != b.search || a.hash != b.hash) {
    std::abort();
  }
  if (newline != std::string_view::npos) {
    if (const auto url = Url::parse(text.substr(newline + 1))) {
      if (pattern->matches(*url) != again->matches(*url)) std::abort();
    }
  }
  return 0;
}
