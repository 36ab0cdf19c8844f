#pragma once
// The desktop's proxy settings: GIO's default proxy resolver, so the environment's proxy
// variables, the desktop's own settings and its ignore-hosts all count, exactly as they do for
// the web engine's page loads. The one file of the update client that speaks to GIO.
#include <memory>

#include "update/proxy_resolver.hpp"

namespace vantro::update {

// The desktop's resolver; never null (without a desktop back end GIO answers from the
// environment or "direct://").
std::unique_ptr<ProxyResolver> make_system_proxy_resolver();

}  // namespace vantro::update
