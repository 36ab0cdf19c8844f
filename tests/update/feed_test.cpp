/*
 * Tests the two checks a release feed goes through: is_rfc3339_date_time on date strings, and
 * read_release on parsed JSON, where a field of the wrong type or form makes the whole release
 * fail.
 */
#include "update/feed.hpp"

#include <gtest/gtest.h>

namespace vantro::update {
namespace {

TEST(UpdateFeed, Rfc3339DateTimes) {
  // The calendar counts, not just the shape: 29 February passes in 2024, a leap year, and fails in
  // 2025. A second of 60 is accepted as a leap second, but hour 24 is not. An offset is mandatory
  // and needs its colon, and a decimal point needs a digit after it.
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

TEST(UpdateFeed, FieldTypesAreChecked) {
  // A platforms object takes the place of the top-level url and signature, so even an empty one
  // makes "url":7 pass unchecked. A null platforms counts as absent, and the top-level pair is
  // then required.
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
    // Each text must be valid JSON, since parse throws on a syntax error before read_release is
    // reached.
    auto r = read_release(nlohmann::json::parse(c.json));
    EXPECT_EQ(r.has_value(), c.ok) << c.json << (r ? "" : " : " + r.error().message);
  }
}

}  // namespace
}  // namespace vantro::update
