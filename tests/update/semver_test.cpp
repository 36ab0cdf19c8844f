/*
 * Fixes which version strings parse and how two versions rank. The ordering tests build their
 * operands with Version::parse, so they depend on the parsing rules holding.
 */
#include "update/semver.hpp"

#include <gtest/gtest.h>

namespace vantro::update {
namespace {

TEST(UpdateSemver, ParsesAndPrintsCanonicalForm) {
  // Leading zeros are refused in the core numbers and in numeric pre-release parts, yet build
  // metadata keeps them, as in b.007. The twenty-digit patch number exceeds 64 bits and must fail,
  // not wrap.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"1.0.2", true},
      {"0.0.0", true},
      {"1.0.3-beta.1", true},
      {"1.0.2+build.1", true},
      {"1.0.2-rc.1+b.007", true},
      {"10.20.30-x-y.z--", true},
      {"1.0", false},
      {"1", false},
      {"1.0.2.3", false},
      {"01.0.2", false},
      {"1.0.2-01", false},
      {"1.0.2-", false},
      {"1.0.2+", false},
      {"1.0.2-a..b", false},
      {"1.0.2+b_1", false},
      {"v1.0.2", false},
      {" 1.0.2", false},
      {"1.0.99999999999999999999", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto v = Version::parse(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (v && c.ok) {
      EXPECT_EQ(v->to_string(), c.text);
    }
  }
}

// Version::parse refuses v1.0.2, so the prefix has to go before parsing.
TEST(UpdateSemver, StripsEveryLeadingLowerCaseV) {
  EXPECT_EQ(strip_v_prefix("v1.0.3"), "1.0.3");
  EXPECT_EQ(strip_v_prefix("vv1.0.3"), "1.0.3");
  EXPECT_EQ(strip_v_prefix("V1.0.3"), "V1.0.3");
}

// Build metadata counts only when all else ties, so 1.0.2-beta+zzz stays below 1.0.2. Its numeric
// parts compare by value, 2 before 10, and rank below letters; at equal value the extra leading
// zero is greater, 1 before 01.
TEST(UpdateSemver, OrderIncludesBuildMetadata) {
  // a < b in every row.
  struct Case {
    const char* a;
    const char* b;
  } cases[] = {
      {"1.0.2", "1.0.3"},
      {"1.0.2", "1.1.0"},
      {"1.9.0", "1.10.0"},
      {"1.0.2", "2.0.0"},
      {"1.0.2-beta", "1.0.2"},
      {"1.0.2", "1.0.3-beta.1"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-A", "1.0.0-a"},
      // Build metadata decides equal precedence.
      {"1.0.2", "1.0.2+build.1"},
      {"1.0.2+2", "1.0.2+10"},
      {"1.0.2+1", "1.0.2+01"},
      {"1.0.2+99", "1.0.2+a"},
      {"1.0.2+a", "1.0.2+b"},
      {"1.0.2+a", "1.0.2+a.1"},
      {"1.0.2-beta+zzz", "1.0.2"},
  };
  for (const auto& c : cases) {
    auto a = Version::parse(c.a);
    auto b = Version::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_TRUE(compare_versions(*a, *b) < 0) << c.a << " < " << c.b;
    EXPECT_TRUE(compare_versions(*b, *a) > 0) << c.b << " > " << c.a;
  }
  auto x = Version::parse("1.0.2+b.1");
  auto y = Version::parse("1.0.2+b.1");
  EXPECT_TRUE(compare_versions(*x, *y) == 0);
  // Precedence ignores build metadata, while compare_versions puts 1.0.2 below 1.0.2+build.1.
  EXPECT_TRUE(compare_precedence(*Version::parse("1.0.2"), *Version::parse("1.0.2+b")) == 0);
}

}  // namespace
}  // namespace vantro::update
