#pragma once
// Reading one release out of the feed's JSON answer. Pure: no network, no identity.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "update/semver.hpp"

namespace vantro::update {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Release {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 date-time, as written
  // Present when the feed used the "platforms" form; then url and signature are unused.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
  nlohmann::json raw;
};

// The response table: "version" or "name" (not both), "notes", "pub_date", "platforms" or the
// top-level "url" and "signature". Any departure rejects the whole response.
Result<Release> read_release(const nlohmann::json& response);

// RFC 3339 date-time: full-date "T" full-time, with seconds, optional fraction and an offset.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace vantro::update
