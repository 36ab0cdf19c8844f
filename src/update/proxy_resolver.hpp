#pragma once
// Which proxy a request goes through, as the desktop decides it: a plain interface so the
// transfer never sees the desktop's own types. The program's answer comes from the desktop's
// proxy resolver (system_proxy.hpp), the same one the web engine asks for the pages, so page and
// updater always take the same way out.
#include <string>
#include <vector>

#include "common/error.hpp"

namespace vantro::update {

class ProxyResolver {
 public:
  virtual ~ProxyResolver() = default;
  // The ways to reach url, best first: "direct://" or a proxy URL such as
  // "http://user:password@proxy:3128" or "socks5://proxy:1080". Empty: direct. A failure (a
  // proxy script that cannot be read) fails the request, as it fails the page's. Any thread.
  [[nodiscard]] virtual Result<std::vector<std::string>> proxies_for(const std::string& url) = 0;
};

}  // namespace vantro::update
