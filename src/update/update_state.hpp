#pragma once
// What one user's update runs remember between runs, in one small file of the user's cache
// folder ($XDG_CACHE_HOME/<identifier>/update-state.json): the last feed answer with its
// validators (so a feed that has not changed answers 304 with no body), the time before which
// the feed asked not to be asked again, and two numbers drawn once per installation that spread
// the installations over time (the schedule's phase, the place in a phased rollout).
//
// The program (its schedule) and the update helper (its runs) both read and change it; every
// change is a locked read-modify-write and a rename, so neither sees half a file. A missing or
// damaged file is started afresh: it is a cache, and losing it only costs a full feed answer.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::update {

using WallClock = std::chrono::system_clock;
using WallTime = std::chrono::sys_seconds;

// The last full answer of one feed URL.
struct FeedMemo {
  std::string etag;
  std::string last_modified;
  std::string body;  // the JSON text, re-read when the feed answers 304
};

struct UpdateState {
  double rollout_draw = 0;              // in [0, 1)
  std::chrono::seconds phase_offset{};  // 0 to 60 minutes
  std::map<std::string, FeedMemo> feeds;
  std::optional<WallTime> retry_not_before;  // from the feed's Retry-After
  // The version a run of this user put on disk (the bundle holds it until the next launch).
  std::string installed_version;
};

inline constexpr std::chrono::seconds kMaxPhaseOffset{3600};

// The user's cache folder: $XDG_CACHE_HOME when it is absolute, else ~/.cache; empty without
// either.
std::filesystem::path user_cache_home();

class UpdateStateFile {
 public:
  explicit UpdateStateFile(std::filesystem::path path) : path_(std::move(path)) {}
  // $XDG_CACHE_HOME/<identifier>/update-state.json, ~/.cache when the variable is unset or not
  // absolute; empty without either.
  static std::filesystem::path default_path(std::string_view identifier);

  // The state, with the two draws made (and kept) the first time. Never fails: without a
  // readable file (or a writable folder) the draws are fresh ones.
  UpdateState load() const;
  // Applies change to the current state and writes it back, under the file's lock.
  void update(const std::function<void(UpdateState&)>& change) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The text form, for the tests and the file: JSON with the members above.
std::string encode_update_state(const UpdateState& state);
// A damaged text gives nullopt.
std::optional<UpdateState> decode_update_state(std::string_view text);

// Retry-After's value (RFC 9110): delta-seconds or an IMF-fixdate, measured from now and capped
// at 24 hours; nullopt for any other text.
std::optional<WallTime> retry_after_time(std::string_view value, WallTime now);

}  // namespace vantro::update
