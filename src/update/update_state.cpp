/*
 * Keeps one user's update state as a JSON file and reads the feed's Retry-After value. Reads go
 * through decode_update_state, which turns down text without usable draws; changes go through
 * UpdateStateFile::update, which locks, reads, changes and then replaces the file by a rename. An
 * empty path means there is no place to keep anything: the state then lives for one call.
 */
#include "update/update_state.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "update/os_seam.hpp"

namespace vantro::update {
namespace {

using nlohmann::json;
using namespace std::chrono;

// getrandom may be interrupted or return fewer bytes than asked, so the loop fills the value piece
// by piece. If it fails outright, the steady clock is mixed into whatever arrived, so the draws
// still vary.
std::uint64_t random_u64() {
  std::uint64_t value = 0;
  auto* p = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = ::getrandom(p + got, sizeof value - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof value)
    value ^= static_cast<std::uint64_t>(steady_clock::now().time_since_epoch().count());
  return value;
}

void make_draws(UpdateState& state) {
  // 53 random bits: every double in [0, 1) this can give is equally likely.
  state.rollout_draw = static_cast<double>(random_u64() >> 11) / 9007199254740992.0;
  // The modulus is 3601, so both 0 and 3600 seconds can be drawn.
  state.phase_offset =
      seconds(random_u64() % static_cast<std::uint64_t>(kMaxPhaseOffset.count() + 1));
}

std::optional<UpdateState> read_state(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return decode_update_state(text.str());
}

// The temporary file sits beside the target, so the rename stays within one file system and
// readers see either the old text or the new. Its name is fixed; callers hold the StateLock, which
// keeps two writers off it.
bool write_state(const std::filesystem::path& path, const UpdateState& state) {
  const std::filesystem::path temp = path.string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << encode_update_state(state);
    // Flushed before the rename so that a write error, such as a full disk, leaves the old state
    // in place.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) std::filesystem::remove(temp, ec);
  return !ec;
}

// The file's lock, held while a run or the schedule reads, changes and writes the state.
class StateLock {
 public:
  explicit StateLock(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // The lock is on a file of its own because each write renames a new file over the state: a
    // lock on the state file itself would stay with the replaced one, and the next process would
    // lock another file.
    fd_ = UniqueFd(::open((path.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600),
                   system_os());
    if (!fd_) return;
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

 private:
  UniqueFd fd_;
};

int month_number(std::string_view name) {
  static constexpr std::string_view names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (names[i] == name) return i + 1;
  return 0;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::filesystem::path user_cache_home() {
  // A relative or empty XDG_CACHE_HOME is passed over and HOME is tried next.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".cache";
  }
  return {};
}

std::filesystem::path UpdateStateFile::default_path(std::string_view identifier) {
  const std::filesystem::path base = user_cache_home();
  if (base.empty()) return {};
  return base / std::string(identifier) / "update-state.json";
}

UpdateState UpdateStateFile::load() const {
  if (path_.empty()) {
    UpdateState fresh;
    make_draws(fresh);
    return fresh;
  }
  // Read without the lock, which the rename in write_state permits. With no usable file, update
  // reads again under the lock, so of two processes starting together the second takes up the
  // first one's draws. The copy is returned even if the write fails.
  if (auto state = read_state(path_)) return *state;
  UpdateState created;
  update([&](UpdateState& state) { created = state; });
  return created;
}

// The change runs while the lock is held, so it must not call update on the same path: flock would
// wait on the descriptor this call holds.
void UpdateStateFile::update(const std::function<void(UpdateState&)>& change) const {
  if (path_.empty()) {
    UpdateState fresh;
    make_draws(fresh);
    change(fresh);
    return;
  }
  StateLock lock(path_);
  UpdateState state;
  if (auto read = read_state(path_)) {
    state = std::move(*read);
  } else {
    make_draws(state);
  }
  change(state);
  (void)write_state(path_, state);
}

std::string encode_update_state(const UpdateState& state) {
  json feeds = json::object();
  for (const auto& [url, memo] : state.feeds)
    feeds[url] = {{"etag", memo.etag}, {"last_modified", memo.last_modified}, {"body", memo.body}};
  json out = {{"rollout_draw", state.rollout_draw},
              {"phase_offset_seconds", state.phase_offset.count()},
              {"feeds", std::move(feeds)},
              {"installed_version", state.installed_version}};
  if (state.retry_not_before)
    out["retry_not_before"] = state.retry_not_before->time_since_epoch().count();
  return out.dump(2) + "\n";
}

std::optional<UpdateState> decode_update_state(std::string_view text) {
  // With exceptions off, broken JSON gives a discarded value, which is no object and so ends at
  // the next line.
  auto j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  UpdateState state;
  auto draw = j.find("rollout_draw");
  auto phase = j.find("phase_offset_seconds");
  if (draw == j.end() || !draw->is_number() || phase == j.end() || !phase->is_number_integer())
    return std::nullopt;
  state.rollout_draw = draw->get<double>();
  state.phase_offset = seconds(phase->get<std::int64_t>());
  // A draw of 1.0 or an offset of 3601 rejects the whole text, feeds included, and update then
  // starts from new draws.
  if (!(state.rollout_draw >= 0 && state.rollout_draw < 1) || state.phase_offset < seconds(0) ||
      state.phase_offset > kMaxPhaseOffset)
    return std::nullopt;
  if (auto feeds = j.find("feeds"); feeds != j.end() && feeds->is_object()) {
    for (const auto& [url, memo] : feeds->items()) {
      if (!memo.is_object()) continue;
      FeedMemo m;
      m.etag = memo.value("etag", "");
      m.last_modified = memo.value("last_modified", "");
      m.body = memo.value("body", "");
      state.feeds.emplace(url, std::move(m));
    }
  }
  if (auto retry = j.find("retry_not_before"); retry != j.end() && retry->is_number_integer())
    state.retry_not_before = WallTime(seconds(retry->get<std::int64_t>()));
  if (auto v = j.find("installed_version"); v != j.end() && v->is_string())
    state.installed_version = v->get<std::string>();
  return state;
}

// Gives a time between now and now plus 24 hours: "120" is two minutes ahead, "90000" is cut to
// 86400 seconds, and a date already past gives now.
std::optional<WallTime> retry_after_time(std::string_view value, WallTime now) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  constexpr seconds kCap = hours(24);
  if (all_digits(value)) {
    // Ten digits or more skip the conversion, which could overflow on a long run of digits;
    // leading zeros count towards the length.
    if (value.size() > 9) return now + kCap;
    const auto delay = seconds(std::stoll(std::string(value)));
    return now + std::min<seconds>(delay, kCap);
  }
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
  if (value.size() != 29 || value[3] != ',' || value[4] != ' ' || value[7] != ' ' ||
      value[11] != ' ' || value[16] != ' ' || value[19] != ':' || value[22] != ':' ||
      value.substr(25) != " GMT")
    return std::nullopt;
  const std::string_view dd = value.substr(5, 2), yyyy = value.substr(12, 4),
                         hh = value.substr(17, 2), mi = value.substr(20, 2),
                         ss = value.substr(23, 2);
  // Zero for an unknown name; the match is case-sensitive, so "nov" is refused.
  const int mon = month_number(value.substr(8, 3));
  if (!mon || !all_digits(dd) || !all_digits(yyyy) || !all_digits(hh) || !all_digits(mi) ||
      !all_digits(ss))
    return std::nullopt;
  const year_month_day date{year(std::stoi(std::string(yyyy))), month(static_cast<unsigned>(mon)),
                            day(static_cast<unsigned>(std::stoi(std::string(dd))))};
  const int h = std::stoi(std::string(hh)), m = std::stoi(std::string(mi)),
            s = std::stoi(std::string(ss));
  // The calendar check refuses days such as 30 Feb. Second 60 is let through for leap seconds and
  // rolls over, so 23:59:60 becomes midnight of the next day. The weekday's name is not compared
  // with the date.
  if (!date.ok() || h > 23 || m > 59 || s > 60) return std::nullopt;
  const WallTime when = sys_days(date) + hours(h) + minutes(m) + seconds(s);
  if (when <= now) return now;
  return std::min(when, now + kCap);
}

}  // namespace vantro::update
