#pragma once
// Reading one release out of the feed's JSON answer. Pure: no network, no identity.
#include <chrono>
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

// A phased rollout: the release reaches installations over `hours` from `start`, each taking it
// once the elapsed share reaches that installation's own draw.
struct Rollout {
  std::chrono::sys_seconds start;
  double hours = 0;
  friend bool operator==(const Rollout&, const Rollout&) = default;
};

struct Release {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 date-time, as written
  // Present when the feed used the "platforms" form; then url and signature are unused.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
  std::optional<Rollout> rollout;  // "rollout": {"start": RFC 3339, "hours": number > 0}
  nlohmann::json raw;
};

// The response table: "version" or "name" (not both), "notes", "pub_date", "platforms" or the
// top-level "url" and "signature". Any departure rejects the whole response.
[[nodiscard]] Result<Release> read_release(const nlohmann::json& response);

// RFC 3339 date-time: full-date "T" full-time, with seconds, optional fraction and an offset.
bool is_rfc3339_date_time(std::string_view text);
// The moment an RFC 3339 date-time names, to the second (a fraction is dropped).
std::optional<std::chrono::sys_seconds> rfc3339_time(std::string_view text);

// The rollout as a signed trusted comment carries it: "START,HOURS" after "rollout:".
std::optional<Rollout> parse_signed_rollout(std::string_view field_value);
std::string signed_rollout_text(const Rollout& rollout);

// Whether an installation with draw (in [0, 1)) takes the release at now: never before the
// start; then once the elapsed share of the rollout reaches the draw; everyone after its end.
bool rollout_admits(const Rollout& rollout, double draw, std::chrono::sys_seconds now);

}  // namespace vantro::update
