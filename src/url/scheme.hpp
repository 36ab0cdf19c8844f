#pragma once
// The special schemes and their default ports.
#include <string_view>

namespace vantro::url::detail {

// -1: not special; 0: special without a default port (file); otherwise the default port.
constexpr int special_scheme_port(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      return scheme == "ws" ? 80 : -1;
    case 3:
      return scheme == "ftp" ? 21 : scheme == "wss" ? 443 : -1;
    case 4:
      return scheme == "http" ? 80 : scheme == "file" ? 0 : -1;
    case 5:
      return scheme == "https" ? 443 : -1;
    default:
      return -1;
  }
}

constexpr bool is_special_scheme(std::string_view scheme) {
  return special_scheme_port(scheme) >= 0;
}

}  // namespace vantro::url::detail
