/*
 * Turns a parsed JSON answer into a Release, and decides from a rollout whether one installation
 * may take it. read_release checks field by field and returns at the first error, so a caller gets
 * either a complete Release or a parse error. Date-times pass through one strict validator,
 * is_rfc3339_date_time, and rfc3339_time converts only text which that validator accepted. A
 * rollout can come from the JSON object or from signed text; both routes apply the same date and
 * hours checks before rollout_admits divides by the hours. The functions share no mutable state.
 */
#include "update/feed.hpp"

#include <cstdio>
#include <string>

#include "url/url.hpp"

namespace vantro::update {
namespace {

using nlohmann::json;

// Reads exactly n decimal digits at pos, with no sign or space allowed: digits("2024-05", 5, 2, v)
// sets v to 5. On a non-digit, value may hold a partial number, so it counts only when the result
// is true.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& value) {
  if (pos + n > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// month must already be 1 to 12, since it indexes the table. 2000 is a leap year through the 400
// rule, 1900 is not.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// A missing key and a null are both absence, not an error. present is what tells absence from a
// string that is there but empty.
[[nodiscard]] Result<std::string> optional_string(const json& object, const char* key,
                                                  bool& present) {
  present = false;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string{};
  if (!it->is_string())
    return fail(ErrorKind::parse, std::string("\"") + key + "\" is not a string");
  present = true;
  return it->get<std::string>();
}

// "version" and "name" admit no null: a key that is there must hold a string.
[[nodiscard]] Result<std::string> version_string(const json& object, const char* key,
                                                 bool& present) {
  // Unlike optional_string, a null counts as present here and so fails the string test below.
  auto it = object.find(key);
  present = it != object.end();
  if (!present) return std::string{};
  if (!it->is_string())
    return fail(ErrorKind::parse, std::string("\"") + key + "\" is not a string");
  return it->get<std::string>();
}

// The parse is a check alone; callers store the text as the feed wrote it.
[[nodiscard]] Result<void> check_url(const std::string& text, const char* what) {
  if (!url::Url::parse(text)) return fail(ErrorKind::parse, std::string(what) + " is not a URL");
  return {};
}

}  // namespace

bool is_rfc3339_date_time(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The length test has to come before the fixed indexes: 19 characters of date and time plus at
  // least one for the offset make 20.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return false;
  // The month range is tested first because days_in_month indexes by it. Second 60 is let through
  // for leap seconds, at any minute.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return false;
  std::size_t pos = 19;
  if (s[pos] == '.') {
    // A point must be followed by at least one digit, so "00.Z" fails.
    std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  if (pos >= s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  if (s[pos] != '+' && s[pos] != '-') return false;
  int off_h, off_m;
  // A numeric offset must be exactly six characters, such as +02:00, and end the text.
  return pos + 6 == s.size() && digits(s, pos + 1, 2, off_h) && s[pos + 3] == ':' &&
         digits(s, pos + 4, 2, off_m) && off_h <= 23 && off_m <= 59;
}

std::optional<std::chrono::sys_seconds> rfc3339_time(std::string_view s) {
  using namespace std::chrono;
  if (!is_rfc3339_date_time(s)) return std::nullopt;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  // The results can be ignored because the validator has already accepted these same positions. A
  // second of 60 simply carries over: 23:59:60 becomes 00:00:00 of the next day.
  digits(s, 0, 4, y);
  digits(s, 5, 2, mo);
  digits(s, 8, 2, d);
  digits(s, 11, 2, h);
  digits(s, 14, 2, mi);
  digits(s, 17, 2, se);
  sys_seconds t = sys_days(year_month_day{year(y), month(static_cast<unsigned>(mo)),
                                          day(static_cast<unsigned>(d))}) +
                  hours(h) + minutes(mi) + seconds(se);
  std::size_t pos = 19;
  if (s[pos] == '.')
    while (++pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    }
  // The validator guarantees that Z or a sign follows the fraction, so pos is still inside the
  // text.
  if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    digits(s, pos + 1, 2, oh);
    digits(s, pos + 4, 2, om);
    const seconds offset = hours(oh) + minutes(om);
    // Local time is ahead of UTC for a plus offset, so it is subtracted: 12:00:00+02:00 is
    // 10:00:00 UTC.
    t = s[pos] == '+' ? t - offset : t + offset;
  }
  return t;
}

namespace {

// Hours of a rollout: more than 0, at most a year.
bool valid_hours(double hours) { return hours > 0 && hours <= 24.0 * 366; }

}  // namespace

std::optional<Rollout> parse_signed_rollout(std::string_view value) {
  const auto comma = value.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto start = rfc3339_time(value.substr(0, comma));
  const std::string hours_text(value.substr(comma + 1));
  if (!start || hours_text.empty()) return std::nullopt;
  std::size_t used = 0;
  double hours = 0;
  try {
    hours = std::stod(hours_text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // stod stops at the first character it cannot use, so "48h" gives used 2 against a size of 3 and
  // is refused. It also accepts "nan" and "inf", which valid_hours turns down.
  if (used != hours_text.size() || !valid_hours(hours)) return std::nullopt;
  return Rollout{*start, hours};
}

std::string signed_rollout_text(const Rollout& rollout) {
  using namespace std::chrono;
  // floor rounds towards the past even before 1970, which keeps in_day between 0 and 86399
  // seconds.
  const sys_days day_part = floor<days>(rollout.start);
  const year_month_day ymd(day_part);
  const auto in_day = rollout.start - day_part;
  char text[64];
  // Always written in UTC with Z, whatever offset the start was first given in.
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ,%g", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(duration_cast<hours>(in_day).count()),
                static_cast<int>(duration_cast<minutes>(in_day).count() % 60),
                static_cast<int>(in_day.count() % 60), rollout.hours);
  return text;
}

bool rollout_admits(const Rollout& rollout, double draw, std::chrono::sys_seconds now) {
  if (now < rollout.start) return false;
  const double elapsed_hours = std::chrono::duration<double, std::ratio<3600>>(now - rollout.start).count();
  // With 48 hours and 12 elapsed the share is 0.25: a draw of 0.2 is admitted, 0.3 must wait. At
  // the start itself the share is 0, which admits only a draw of 0.
  const double share = elapsed_hours / rollout.hours;
  return share >= 1 || share >= draw;
}

Result<Release> read_release(const json& response) {
  if (!response.is_object()) return fail(ErrorKind::parse, "feed answer is not an object");
  Release release;

  bool has_version = false;
  bool has_name = false;
  auto version_text = version_string(response, "version", has_version);
  if (!version_text) return std::unexpected(version_text.error());
  auto name_text = version_string(response, "name", has_name);
  if (!name_text) return std::unexpected(name_text.error());
  if (has_version && has_name) return fail(ErrorKind::parse, "feed gives both version and name");
  if (!has_version && !has_name) return fail(ErrorKind::parse, "feed gives no version");
  auto version = Version::parse(strip_v_prefix(has_version ? *version_text : *name_text));
  if (!version) return std::unexpected(version.error());
  release.version = std::move(*version);

  // One flag serves all the optional fields below, as optional_string resets it on each call.
  bool present = false;
  auto notes = optional_string(response, "notes", present);
  if (!notes) return std::unexpected(notes.error());
  if (present) release.notes = std::move(*notes);

  auto pub_date = optional_string(response, "pub_date", present);
  if (!pub_date) return std::unexpected(pub_date.error());
  if (present) {
    if (!is_rfc3339_date_time(*pub_date))
      return fail(ErrorKind::parse, "\"pub_date\" is not an RFC 3339 date-time");
    release.pub_date = std::move(*pub_date);
  }

  auto platforms = response.find("platforms");
  // A null "platforms" falls back to the top-level url and signature.
  if (platforms != response.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail(ErrorKind::parse, "\"platforms\" is not an object");
    std::map<std::string, PlatformEntry> entries;
    // Every entry is checked, whichever platform it is for, so one bad entry rejects the whole
    // answer.
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object()) return fail(ErrorKind::parse, "platform entry is not an object");
      auto url = entry.find("url");
      auto signature = entry.find("signature");
      if (url == entry.end() || !url->is_string() || signature == entry.end() ||
          !signature->is_string())
        return fail(ErrorKind::parse, "platform entry needs a url and a signature");
      PlatformEntry e{url->get<std::string>(), signature->get<std::string>()};
      if (auto ok = check_url(e.url, "platform url"); !ok) return std::unexpected(ok.error());
      entries.emplace(key, std::move(e));
    }
    release.platforms = std::move(entries);
  } else {
    auto url = optional_string(response, "url", present);
    if (!url) return std::unexpected(url.error());
    if (!present) return fail(ErrorKind::parse, "feed gives neither platforms nor a url");
    if (auto ok = check_url(*url, "url"); !ok) return std::unexpected(ok.error());
    release.url = std::move(*url);
    auto signature = optional_string(response, "signature", present);
    if (!signature) return std::unexpected(signature.error());
    if (!present) return fail(ErrorKind::parse, "feed gives neither platforms nor a signature");
    release.signature = std::move(*signature);
  }

  auto rollout = response.find("rollout");
  if (rollout != response.end() && !rollout->is_null()) {
    if (!rollout->is_object()) return fail(ErrorKind::parse, "\"rollout\" is not an object");
    auto start = rollout->find("start");
    auto hours = rollout->find("hours");
    if (start == rollout->end() || !start->is_string() || hours == rollout->end() ||
        !hours->is_number())
      return fail(ErrorKind::parse, "\"rollout\" needs a start and hours");
    auto when = rfc3339_time(start->get<std::string>());
    if (!when) return fail(ErrorKind::parse, "rollout start is not an RFC 3339 date-time");
    if (!valid_hours(hours->get<double>()))
      return fail(ErrorKind::parse, "rollout hours must be more than 0 and at most a year");
    release.rollout = Rollout{*when, hours->get<double>()};
  }

  // Keeps the whole answer, including keys not read above.
  release.raw = response;
  return release;
}

}  // namespace vantro::update
