// The settings check start-up makes, apart from the client: the application links it without the
// libraries the client needs.
#include "update/update_client.hpp"
#include "url/url.hpp"

namespace vantro::update {

Result<void> validate_update_settings(const UpdateSettings& settings) {
  for (const auto& endpoint : settings.endpoints) {
    auto url = url::Url::parse(endpoint);
    if (!url) return fail(ErrorKind::invalid_argument, "update endpoint is not a URL: " + endpoint);
    if (url->scheme() != "https")
      return fail(ErrorKind::invalid_argument, "update endpoint must use https: " + endpoint);
  }
  return {};
}

}  // namespace vantro::update
