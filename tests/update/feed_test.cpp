/*
 * Checks how a release description is read, how its staged rollout is decided and what an
 * installation remembers between update checks. Most tests walk a table of inputs with the
 * expected result and print the input on failure. A rollout is read from JSON, written as signed
 * text and parsed back, then weighed against a draw in [0, 1), the same kind of number the state
 * file stores. The rollout and retry tests pass the current time in as a value, so their results
 * do not depend on the clock.
 */
#include "update/feed.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "update/update_state.hpp"

namespace vantro::update {
namespace {

// The day is checked against the calendar: 29 February passes in 2024 and fails in 2025. Second 60
// is accepted as a leap second, and a zone is required, either Z or an offset with a colon.
TEST(UpdateFeed, Rfc3339DateTimes) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"2026-01-02T03:04:05Z", true},
      {"2026-01-02t03:04:05z", true},
      {"2026-01-02T03:04:05.123Z", true},
      {"2026-01-02T03:04:05+01:00", true},
      {"2024-02-29T00:00:00-12:30", true},
      {"2016-12-31T23:59:60Z", true},
      {"2026-01-02", false},
      {"2026-01-02T03:04Z", false},
      {"2026-01-02 03:04:05Z", false},
      {"2026-13-02T03:04:05Z", false},
      {"2025-02-29T00:00:00Z", false},
      {"2026-01-02T24:00:00Z", false},
      {"2026-01-02T03:04:05", false},
      {"2026-01-02T03:04:05.Z", false},
      {"2026-01-02T03:04:05+0100", false},
      {"2026-01-02T03:04:05Zjunk", false},
      {"yesterday", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_rfc3339_date_time(c.text), c.ok) << c.text;
}

// Once "platforms" is an object, even an empty one, the top-level "url" is not checked, so the 7
// passes. With "platforms" null or absent, the top-level "url" and "signature" must be valid.
TEST(UpdateFeed, FieldTypesAreChecked) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"version":"1.0.3","url":"https://h/a","signature":"s"})", true},
      {R"({"version":"1.0.3","url":"https://h/a","signature":"s","notes":null,"pub_date":null,"platforms":null})",
       true},
      {R"({"version":"1.0.3","platforms":{},"url":7})", true},
      {R"({"version":3,"url":"https://h/a","signature":"s"})", false},
      {R"({"version":"1.0.3","notes":5,"url":"https://h/a","signature":"s"})", false},
      {R"({"version":"1.0.3","url":"not a url","signature":"s"})", false},
      {R"({"version":"1.0.3","url":"https://h/a","signature":null})", false},
      {R"({"version":"1.0.3","platforms":[]})", false},
      {R"({"version":"1.0.3","platforms":{"k":{"url":"https://h/a","signature":1}}})", false},
      {R"({"version":"1.0.3","platforms":{"k":"https://h/a"}})", false},
      {R"({"version":"1.0.3","platforms":{"k":{"url":"nope","signature":"s"}}})", false},
      {R"({"version":"V1.0.3","url":"https://h/a","signature":"s"})", false},
      // "version" and "name" are strings, never null; a null one does not stand aside.
      {R"({"version":null,"name":"1.0.3","url":"https://h/a","signature":"s"})", false},
      {R"({"version":"1.0.3","name":null,"url":"https://h/a","signature":"s"})", false},
      {R"({"version":null,"url":"https://h/a","signature":"s"})", false},
      {R"("1.0.3")", false},
  };
  for (const auto& c : cases) {
    auto r = read_release(nlohmann::json::parse(c.json));
    EXPECT_EQ(r.has_value(), c.ok) << c.json << (r ? "" : " : " + r.error().message);
  }
}

using namespace std::chrono;

// Dereferences the result unchecked, so pass only literals known to be valid date-times.
sys_seconds at(const char* text) { return *rfc3339_time(text); }

TEST(UpdateFeed, RolloutFieldAndItsSignedForm) {
  // The argument is spliced in as raw JSON, so a string needs its own quotes, as in "72h" below.
  auto read = [](const char* rollout) {
    return read_release(nlohmann::json::parse(
        std::string(R"({"version":"1.0.3","url":"https://h/a","signature":"s","rollout":)") +
        rollout + "}"));
  };
  auto r = read(R"({"start":"2026-03-02T10:00:00+02:00","hours":72})");
  ASSERT_TRUE(r) << r.error().message;
  // 10:00 at +02:00 is 08:00 UTC; the start is held as an instant and the offset is not kept.
  EXPECT_EQ(r->rollout, (Rollout{at("2026-03-02T08:00:00Z"), 72}));
  // A null rollout still gives a release, just one without a rollout.
  EXPECT_FALSE(read("null")->rollout);
  // A malformed rollout refuses the whole release. Dropping the field instead would offer the
  // release to everybody at once. Hours must be a number, above 0 and below 100000.
  for (const char* bad : {R"("72h")", R"({"hours":72})", R"({"start":"soon","hours":72})",
                          R"({"start":"2026-03-02T08:00:00Z","hours":0})",
                          R"({"start":"2026-03-02T08:00:00Z","hours":"72"})",
                          R"({"start":"2026-03-02T08:00:00Z","hours":100000})"})
    EXPECT_FALSE(read(bad)) << bad;

  const Rollout rollout{at("2026-03-02T08:00:00Z"), 72.5};
  // The signed form is always in UTC and keeps the fraction of an hour, so parsing it gives back
  // an equal rollout.
  EXPECT_EQ(signed_rollout_text(rollout), "2026-03-02T08:00:00Z,72.5");
  EXPECT_EQ(parse_signed_rollout(signed_rollout_text(rollout)), rollout);
  // Both parts are required and the number must use up the rest of the text, so "72h" fails.
  for (const char* bad : {"2026-03-02T08:00:00Z", "2026-03-02T08:00:00Z,", "soon,72",
                          "2026-03-02T08:00:00Z,72h", "2026-03-02T08:00:00Z,-1"})
    EXPECT_FALSE(parse_signed_rollout(bad)) << bad;
}

TEST(UpdateFeed, RolloutAdmitsAnInstallationOnceTheElapsedShareReachesItsDraw) {
  // After 24 of 72 hours the share is 0.3333, which admits a draw of 0.33 but not 0.34. One second
  // before the end it is 259199 / 259200, about 0.999996, still short of 0.9999999.
  const Rollout rollout{at("2026-03-02T08:00:00Z"), 72};
  struct Case {
    const char* now;
    double draw;
    bool admitted;
  } cases[] = {
      {"2026-03-02T07:59:59Z", 0.0, false},  // before the start: nobody
      {"2026-03-02T08:00:00Z", 0.0, true},
      {"2026-03-03T08:00:00Z", 0.33, true},  // a third of the way
      {"2026-03-03T08:00:00Z", 0.34, false},
      {"2026-03-05T07:59:59Z", 0.9999999, false},
      {"2026-03-05T08:00:00Z", 0.9999999, true},  // the end: everyone
      {"2027-01-01T00:00:00Z", 0.5, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rollout_admits(rollout, c.draw, at(c.now)), c.admitted) << c.now << " " << c.draw;
}

// The header holds either seconds or an HTTP date, and both end up between now and now + 24h:
// 86401 is one second over the cap, and a date in the past becomes now. Unusable values give no
// time at all, including an impossible day such as 31 February or a zone other than GMT.
TEST(UpdateState, RetryAfterValues) {
  const WallTime now = at("2026-03-02T08:00:00Z");
  struct Case {
    const char* value;
    std::optional<WallTime> when;
  } cases[] = {
      {"120", now + 120s},
      {" 0 ", now},
      {"86401", now + 24h},  // capped at a day
      {"99999999999999", now + 24h},
      {"Mon, 02 Mar 2026 09:30:00 GMT", now + 90min},
      {"Sun, 01 Mar 2026 09:30:00 GMT", now},  // past: ask when due
      {"Tue, 10 Mar 2026 09:30:00 GMT", now + 24h},
      {"-5", std::nullopt},
      {"soon", std::nullopt},
      {"Mon, 02 Mar 2026 09:30:00 UTC", std::nullopt},
      {"Mon, 31 Feb 2026 09:30:00 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after_time(c.value, now), c.when) << c.value;
}

TEST(UpdateState, FileKeepsTheDrawsAndStartsAfreshWhenDamaged) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("state-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const UpdateStateFile file(dir / "update-state.json");
  // No file exists yet, so this load has to make up the draws, which must already lie in their
  // ranges.
  const UpdateState first = file.load();
  EXPECT_GE(first.rollout_draw, 0);
  EXPECT_LT(first.rollout_draw, 1);
  EXPECT_LE(first.phase_offset, kMaxPhaseOffset);
  // Changes only the feeds and the retry time; the draws must come through the rewrite untouched,
  // or an installation would change its place in a rollout.
  file.update([](UpdateState& s) {
    s.feeds["https://h/f"] = FeedMemo{"\"e\"", "Mon, 02 Mar 2026 09:30:00 GMT", "{}"};
    s.retry_not_before = at("2026-03-02T09:00:00Z");
  });
  const UpdateState again = file.load();
  EXPECT_EQ(again.rollout_draw, first.rollout_draw) << "drawn once, kept";
  EXPECT_EQ(again.phase_offset, first.phase_offset);
  EXPECT_EQ(again.feeds.at("https://h/f").etag, "\"e\"");
  EXPECT_EQ(again.retry_not_before, at("2026-03-02T09:00:00Z"));

  // The last two are well-formed JSON with one value out of range each: a draw of 1.5, then an
  // offset of 7200 beside a valid draw.
  for (const char* damaged : {"", "{", R"({"rollout_draw":1.5,"phase_offset_seconds":0})",
                              R"({"rollout_draw":0.5,"phase_offset_seconds":7200})"})
    EXPECT_FALSE(decode_update_state(damaged)) << damaged;
  {
    std::ofstream(file.path()) << "{";
  }
  // Loading a damaged file still returns a usable state, without the remembered feeds, and that
  // state must encode to text the decoder accepts.
  const UpdateState fresh = file.load();
  EXPECT_TRUE(fresh.feeds.empty());
  EXPECT_TRUE(decode_update_state(encode_update_state(fresh)));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantro::update
