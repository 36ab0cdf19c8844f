// Focused behaviour of the URL record, the form codec and URL patterns, beyond the WPT data.
#include <gtest/gtest.h>

#include <string>

#include "url/form_urlencoded.hpp"
#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace vantro::url {
namespace {

Url must_parse(std::string_view text) {
  auto url = Url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url ? *url : *Url::parse("about:blank");
}

TEST(Form, RoundTripKeepsWhatPairsDecodeTo) {
  const FormPairs pairs{{"redirect_to", "https://app.pelmora.com/desktop-return?next=/portfolio"},
                        {"a b", "c+d&e=f"},
                        {"", ""},
                        {"ü", "*-._~!'()"}};
  const std::string text = serialize_form_urlencoded(pairs);
  EXPECT_EQ(text,
            "redirect_to=https%3A%2F%2Fapp.pelmora.com%2Fdesktop-return%3Fnext%3D%2Fportfolio&"
            "a+b=c%2Bd%26e%3Df&=&%C3%BC=*-._%7E%21%27%28%29");
  EXPECT_EQ(parse_form_urlencoded(text), pairs);
}

TEST(Form, ParseSkipsEmptySequencesAndRepairsUtf8) {
  EXPECT_EQ(parse_form_urlencoded("&&a&=b&%FF=%zz"),
            (FormPairs{{"a", ""}, {"", "b"}, {"\xEF\xBF\xBD", "%zz"}}));
}

TEST(UrlQuery, SetQueryFromFormReplacesQueryAndKeepsFragment) {
  Url url = must_parse("https://x.supabase.co/auth/v1/authorize?x=1#frag");
  url.set_query_from_form(serialize_form_urlencoded({{"x", "1"}, {"redirect_to", "a b"}}));
  EXPECT_EQ(url.href(), "https://x.supabase.co/auth/v1/authorize?x=1&redirect_to=a+b#frag");
  EXPECT_TRUE(url.validate());
  // An empty serialisation removes the query entirely (no "?").
  url.set_query_from_form("");
  EXPECT_EQ(url.href(), "https://x.supabase.co/auth/v1/authorize#frag");
  EXPECT_FALSE(url.query().has_value());
  EXPECT_TRUE(url.validate());
}

TEST(UrlQuery, SetQueryEncodesAndSetFragmentReplaces) {
  Url url = must_parse("https://app.pelmora.com/auth/callback");
  url.set_query(std::string_view("a b'\"#"));
  EXPECT_EQ(url.href(), "https://app.pelmora.com/auth/callback?a%20b%27%22%23");
  url.set_query(std::string_view(""));
  EXPECT_EQ(url.href(), "https://app.pelmora.com/auth/callback?");
  EXPECT_EQ(url.search(), "");
  EXPECT_EQ(url.query(), std::optional<std::string_view>(""));
  url.set_fragment(std::string_view("top `x`"));
  EXPECT_EQ(url.href(), "https://app.pelmora.com/auth/callback?#top%20%60x%60");
  url.set_query(std::nullopt);
  url.set_fragment(std::nullopt);
  EXPECT_EQ(url.href(), "https://app.pelmora.com/auth/callback");
  EXPECT_TRUE(url.validate());
  // Setting the query from the URL's own text must not read freed memory.
  Url self = must_parse("https://a.example/p?q=1");
  self.set_query(self.query());
  EXPECT_EQ(self.href(), "https://a.example/p?q=1");
}

TEST(UrlRecord, ComponentsAndFailureMessage) {
  const Url url = must_parse("HTTPS://User:Pw@App.Pelmora.com:8443/a/./b/../c?q#f");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.host(), "app.pelmora.com:8443");
  EXPECT_EQ(url.port_number(), std::optional<std::uint16_t>(8443));
  EXPECT_EQ(url.pathname(), "/a/c");
  EXPECT_EQ(url.origin(), "https://app.pelmora.com:8443");
  const Url mail = must_parse("mailto:someone@example.com");
  EXPECT_FALSE(mail.has_host());
  EXPECT_TRUE(mail.has_opaque_path());
  EXPECT_EQ(mail.hostname(), "");
  const auto bad = Url::parse("https://exa mple.com/");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ErrorKind::parse);
  EXPECT_FALSE(Url::parse("/relative").has_value());
}

// The application's service pattern, adjusted as its permission table does before compiling.
UrlPattern service_pattern() {
  auto init = UrlPattern::parse_constructor_string("https://app.pelmora.com/*");
  EXPECT_TRUE(init.has_value());
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  if (init->hostname && !init->port) init->port = "";
  auto pattern = UrlPattern::compile(*init);
  EXPECT_TRUE(pattern.has_value()) << pattern.error().message;
  return *pattern;
}

TEST(UrlPattern, ConstructorStringReportsOnlyGivenComponents) {
  auto init = UrlPattern::parse_constructor_string("https://app.pelmora.com/*");
  ASSERT_TRUE(init.has_value());
  EXPECT_EQ(init->protocol, "https");
  EXPECT_EQ(init->hostname, "app.pelmora.com");
  EXPECT_EQ(init->port, "");  // a hostname without a port means the default port
  EXPECT_EQ(init->pathname, "/*");
  EXPECT_FALSE(init->username.has_value());
  EXPECT_FALSE(init->search.has_value());
  EXPECT_FALSE(init->hash.has_value());
}

TEST(UrlPattern, ServicePatternMatchesOnlyTheServiceOnItsDefaultPort) {
  const UrlPattern pattern = service_pattern();
  struct Case {
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"https://app.pelmora.com/portfolio?tab=1#top", true},
      {"https://app.pelmora.com/", true},
      {"https://APP.pelmora.com:443/settings", true},
      {"https://www.app.pelmora.com/portfolio", false},
      {"http://app.pelmora.com/portfolio", false},
      {"https://app.pelmora.com:8443/portfolio", false},
      {"https://app.pelmora.com.evil.example/portfolio", false},
      {"https://checkout.stripe.com/c/pay/cs_test_1", false},
      {"https://billing.stripe.com/p/session/1", false},
      {"https://xyz.supabase.co/auth/v1/authorize", false},
      {"https://cdn.plaid.com/link/v2/stable/link.html", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pattern.matches(must_parse(c.url)), c.matches) << c.url;
  }
}

TEST(UrlPattern, DefaultsEscapesAndCanonicalForm) {
  auto pattern = UrlPattern::compile("https://EXAMPLE.com:443/a/../b\\*c?x=\\?");
  ASSERT_TRUE(pattern.has_value()) << pattern.error().message;
  const UrlPatternInit& c = pattern->components();
  EXPECT_EQ(c.hostname, "example.com");
  EXPECT_EQ(c.port, "");
  EXPECT_EQ(c.pathname, "/b\\*c");
  EXPECT_EQ(c.search, "x=\\?");
  EXPECT_EQ(c.username, "*");
  EXPECT_EQ(c.hash, "*");
  EXPECT_TRUE(pattern->matches(must_parse("https://example.com/b*c?x=?#any")));
  EXPECT_FALSE(pattern->matches(must_parse("https://example.com/bXc?x=?")));
}

TEST(UrlPattern, UnsupportedSyntaxIsACompileError) {
  const char* const patterns[] = {"https://example.com/:id",  "https://example.com/(\\d+)",
                                  "https://example.com/*?",   "https://{www.}?example.com/",
                                  "https://example.com/foo+", "https://example.com/**"};
  for (const char* text : patterns) {
    auto pattern = UrlPattern::compile(text);
    ASSERT_FALSE(pattern.has_value()) << text;
    EXPECT_EQ(pattern.error().kind, ErrorKind::parse);
    EXPECT_EQ(pattern.error().message.rfind("pattern syntax not supported", 0), 0u)
        << text << ": " << pattern.error().message;
  }
  // Not unsupported, just wrong: a relative constructor string without a base.
  EXPECT_FALSE(UrlPattern::compile("/portfolio").has_value());
}

// Found by the pattern fuzzer: a path fragment after a wildcard whose dot segments climb past
// its own start has no canonical form; it must be refused, not throw or lose text.
TEST(UrlPattern, DotSegmentsClimbingOutOfAFragmentAreAnError) {
  for (const char* text : {"https://example.com/*a/..", "https://*.supabase.co/*a/..",
                           "https://example.com/*a/../b", "https://example.com/*./.."}) {
    const auto pattern = UrlPattern::compile(text);
    ASSERT_FALSE(pattern.has_value()) << text;
    EXPECT_EQ(pattern.error().kind, ErrorKind::parse) << text;
  }
  // Dot segments that stay inside the fragment still resolve.
  const auto kept = UrlPattern::compile("https://example.com/*a/b/../c");
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  EXPECT_EQ(kept->components().pathname, "/*a/c");
}

// Found by the pattern fuzzer: the canonical form writes a wildcard after text ending in "/"
// as "{*}", and compiling that form must give the same pattern back; and a truncated UTF-8
// sequence must not swallow the pattern syntax after it.
TEST(UrlPattern, CanonicalFormCompilesToItself) {
  const std::string texts[] = {std::string("https:@/*\0\0\0.spabase.c.\xe3o/*a*\0.", 31),
                               "https://example.com/\xe3o/*a", "https://example.com/a\\/*",
                               "https://example.com/a/*b"};
  for (const std::string& text : texts) {
    const auto first = UrlPattern::compile(text);
    ASSERT_TRUE(first.has_value()) << text << ": " << first.error().message;
    const auto again = UrlPattern::compile(first->components());
    ASSERT_TRUE(again.has_value()) << text << ": " << again.error().message;
    EXPECT_EQ(again->components().pathname, first->components().pathname) << text;
  }
  EXPECT_EQ(UrlPattern::compile("https://example.com/a\\/*")->components().pathname, "/a/{*}");
  // A lead byte of a truncated UTF-8 sequence is one unit: the "*" after it stays a wildcard.
  const auto lone = UrlPattern::compile("https://example.com/\xe3/*");
  ASSERT_TRUE(lone.has_value());
  EXPECT_EQ(lone->components().pathname, "/%E3/*");
  // Spaces and controls at the end of a path text are escaped as in a path, not trimmed away
  // (which left "**" behind).
  const auto trailing = UrlPattern::compile(std::string("https://example.com/*\0 *a ", 26));
  ASSERT_TRUE(trailing.has_value()) << trailing.error().message;
  EXPECT_EQ(trailing->components().pathname, "/*%00%20*a%20");
  // Text that canonicalises to nothing between two wildcards leaves one wildcard.
  const auto vanished = UrlPattern::compile("https://example.com/*\r*a");
  ASSERT_TRUE(vanished.has_value()) << vanished.error().message;
  EXPECT_EQ(vanished->components().pathname, "/*a");
  EXPECT_TRUE(vanished->matches(must_parse("https://example.com/xa")));
  EXPECT_FALSE(UrlPattern::compile("https://example.com/{*}?").has_value());
  EXPECT_FALSE(UrlPattern::compile("https://example.com/{a}").has_value());
}

}  // namespace
}  // namespace vantro::url
