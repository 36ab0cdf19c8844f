/*
 * Adapts GIO's default proxy resolver to ProxyResolver: it keeps a reference to the resolver for
 * the object's lifetime and turns a lookup's C array or GError into a vector or an error.
 */
#include "update/system_proxy.hpp"

#include <gio/gio.h>

namespace vantro::update {
namespace {

class GioProxyResolver final : public ProxyResolver {
 public:
  GioProxyResolver() : resolver_(g_proxy_resolver_get_default()) {
    // The getter lends its object, so a reference is taken here for the destructor to drop.
    if (resolver_) g_object_ref(resolver_);
  }
  ~GioProxyResolver() override {
    if (resolver_) g_object_unref(resolver_);
  }
  // A copy would drop the same reference twice.
  GioProxyResolver(const GioProxyResolver&) = delete;
  GioProxyResolver& operator=(const GioProxyResolver&) = delete;

  [[nodiscard]] Result<std::vector<std::string>> proxies_for(const std::string& url) override {
    std::vector<std::string> out;
    if (!resolver_) return out;
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(resolver_, url.c_str(), nullptr, &error);
    if (error) {
      // The message belongs to the GError, so it is copied before that is freed.
      std::string why = std::string("the proxy settings gave no answer: ") + error->message;
      g_error_free(error);
      if (proxies) g_strfreev(proxies);
      return fail(ErrorKind::network, std::move(why));
    }
    if (!proxies) return out;
    for (gchar** p = proxies; *p; ++p) out.emplace_back(*p);
    g_strfreev(proxies);
    return out;
  }

 private:
  GProxyResolver* resolver_;
};

}  // namespace

std::unique_ptr<ProxyResolver> make_system_proxy_resolver() {
  return std::make_unique<GioProxyResolver>();
}

}  // namespace vantro::update
