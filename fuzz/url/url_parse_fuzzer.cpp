// A parse never crashes, every parsed record passes validate(), and a serialised href parses
// back to itself, with and without a base. The first line of the input is the base.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

using vantro::url::Url;

namespace {

void check(const vantro::Result<Url>& url) {
  if (!url) return;
  if (!url->validate()) std::abort();
  const std::string href = url->href();
  const auto again = Url::parse(href);
  if (!again || again->href() != href || !again->validate()) std::abort();
  // The getters must all be computable.
  const std::size_t total = url->origin().size() + url->host().size() + url->pathname().size() +
                            url->search().size() + url->hash().size() + url->username().size() +
                            url->password().size() + url->port().size();
  if (total > href.size() * 2 + 64) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(Url::parse(text));
  const std::size_t newline = text.find('\n');
  if (newline != std::string_view::npos) {
    const auto base = Url::parse(text.substr(0, newline));
    if (base) check(Url::parse(text.substr(newline + 1), &*base));
  }
  return 0;
}
