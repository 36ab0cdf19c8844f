#pragma once
// URL patterns (URL Pattern Standard): a compiled pattern matched against a parsed URL.
// The supported syntax is fixed text and "*" in every component; anything else (named groups,
// regular-expression groups, modifiers) is refused at compile time, never silently mismatched.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "url/url.hpp"

namespace vantro::url {

// One pattern text per component; nullopt means the component was not given.
struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPattern {
 public:
  // Parses a constructor string (for example "https://example.com/*") into its components,
  // as the standard's constructor string parser does. Unsupported syntax is ErrorKind::parse.
  [[nodiscard]] static Result<UrlPatternInit> parse_constructor_string(std::string_view input);
  // Compiles the components; missing components take the standard's defaults ("*" where no base).
  [[nodiscard]] static Result<UrlPattern> compile(const UrlPatternInit& init);
  [[nodiscard]] static Result<UrlPattern> compile(std::string_view constructor_string);

  bool matches(const Url& url) const;

  // The compiled component patterns, as canonicalised text (for tests and diagnostics).
  const UrlPatternInit& components() const { return components_; }

 private:
  // One compiled component: literal runs and full wildcards, matched against the whole text.
  struct Piece {
    std::string literal;  // empty for a wildcard
    bool wildcard = false;
  };
  using Component = std::vector<Piece>;

  UrlPatternInit components_;  // each member set after compile
  std::array<Component, 8> compiled_;
};

}  // namespace vantro::url
