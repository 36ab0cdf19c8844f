/*
 * Judges a request's source by comparing URL origins; an unparsable referrer becomes "null", which
 * never matches, even when the page's origin is "null" too.
 */
#include "shell/initiator.hpp"

#include "url/url.hpp"

namespace vantro::shell {

std::string origin_of(std::string_view url_text) {
  auto parsed = url::Url::parse(url_text);
  return parsed ? parsed->origin() : std::string("null");
}

bool referrer_is_top_level(std::string_view referrer, std::string_view top_url) {
  if (referrer.empty()) return true;
  const std::string from = origin_of(referrer);
  return from != "null" && from == origin_of(top_url);
}

}  // namespace vantro::shell
