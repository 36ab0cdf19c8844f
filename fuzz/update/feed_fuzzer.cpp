// The feed reader on arbitrary answers: JSON parsing, the release table, versions and dates.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/feed.hpp"
#include "update/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_discarded()) {
    auto release = vantro::update::read_release(json);
    if (release) {
      // A version that was read prints back to a text that reads as the same version.
      auto again = vantro::update::Version::parse(release->version.to_string());
      if (!again || !(*again == release->version)) __builtin_trap();
    }
  }
  vantro::update::is_rfc3339_date_time(text);
  auto split = text.find('\n');
  auto a = vantro::update::Version::parse(text.substr(0, split));
  auto b = vantro::update::Version::parse(split == text.npos ? "1.0.2" : text.substr(split + 1));
  if (a && b) {
    // The order is antisymmetric.
    auto ab = vantro::update::compare_versions(*a, *b);
    auto ba = vantro::update::compare_versions(*b, *a);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) __builtin_trap();
  }
  return 0;
}
