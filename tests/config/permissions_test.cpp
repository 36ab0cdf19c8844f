// Which pages, in which windows, may call which command.
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "config/grants.hpp"

namespace vantro::config {
namespace {

// One question to the permission table and its expected answer. Each refused row differs from an
// allowed one in a single respect, such as scheme, host, port, window or command, so a failure
// points to the check that broke.
struct Case {
  const char* name;
  const char* command;
  const char* window;
  const char* page;  // nullptr: the local page
  bool allowed;
};

// Uses the product's real settings, so a change to the shipped grants shows up here. An explicit
// :443 equals the https default and is allowed, while :8443 makes another origin and is refused.
TEST(Permissions, TheSiteGrant) {
  const auto config = *AppConfig::create(product_settings());
  const Case cases[] = {
      {"service page with query and fragment", "set_tray_title", "main",
       "https://app.pelmora.com/portfolio?tab=1#top", true},
      {"service root", "set_tray_title", "main", "https://app.pelmora.com/", true},
      {"explicit default port", "set_tray_title", "main", "https://app.pelmora.com:443/x", true},
      {"local page", "set_tray_title", "main", nullptr, true},
      {"www host", "set_tray_title", "main", "https://www.app.pelmora.com/portfolio", false},
      {"http", "set_tray_title", "main", "http://app.pelmora.com/portfolio", false},
      {"non-default port", "set_tray_title", "main", "https://app.pelmora.com:8443/portfolio",
       false},
      {"checkout partner", "set_tray_title", "main", "https://checkout.stripe.com/pay", false},
      {"billing partner", "set_tray_title", "main", "https://billing.stripe.com/p", false},
      {"sign-in partner", "set_tray_title", "main", "https://xyz.supabase.co/auth/v1/authorize",
       false},
      {"bank-linking partner", "set_tray_title", "main", "https://cdn.plaid.com/link", false},
      {"another window", "set_tray_title", "settings", "https://app.pelmora.com/portfolio", false},
      {"local page in another window", "set_tray_title", "other", nullptr, false},
      {"another command", "plugin:opener|open_url", "main", "https://app.pelmora.com/portfolio",
       false},
      {"dialog command", "plugin:dialog|message", "main", nullptr, false},
  };
  for (const auto& c : cases) {
    const PageContext page =
        c.page ? PageContext::remote(*url::Url::parse(c.page)) : PageContext::local_page();
    // The same label is passed twice, for the window and for the webview inside it.
    EXPECT_EQ(config.permissions.allows(c.command, c.window, c.window, page), c.allowed) << c.name;
  }
}

// The rule for local pages and the one for the service's pages are separate entries, in this
// order. The second is limited by its window label alone, as its list of webview patterns is
// empty.
TEST(Permissions, TableHoldsTheLocalRuleThenTheRemoteRule) {
  const auto config = *AppConfig::create(product_settings());
  const auto* rules = config.permissions.rules("set_tray_title");
  ASSERT_NE(rules, nullptr);
  ASSERT_EQ(rules->size(), 2u);
  EXPECT_TRUE((*rules)[0].local);
  EXPECT_FALSE((*rules)[1].local);
  EXPECT_EQ((*rules)[1].window_patterns, std::vector<std::string>{"main"});
  EXPECT_TRUE((*rules)[1].webview_patterns.empty());
}

// Expands small hand-made grants. One grant with local pages allowed and two URL patterns becomes
// three rules: the local one, then one for each pattern in the order written. The deny permission
// listed before the allow one adds nothing to that count.
TEST(Permissions, GrantsBecomeRulesInOrder) {
  using grants_in_force::kDefinitions;
  // These arrays are static because a grant takes arrays of different lengths in the same field
  // and so merely refers to them. A compile-time constant can refer just to objects with static
  // storage.
  static constexpr std::array<std::string_view, 1> windows{"main"};
  static constexpr std::array<std::string_view, 2> patterns{"{origin}/a/*", "{origin}/b/*"};
  static constexpr std::array<std::string_view, 2> both{"deny-set-tray-title",
                                                        "allow-set-tray-title"};
  static constexpr std::array<Grant, 1> grants{{{"g", windows, {}, true, patterns, both}}};
  // Worked out by the compiler, as the program's own table is.
  static constexpr auto rules = rules_from_grants<8>(grants, kDefinitions);
  static_assert(rules.size == 3 && rules.rules[0].local && !rules.rules[1].local);
  EXPECT_EQ(rules.rules[1].pattern, "{origin}/a/*");
  EXPECT_EQ(rules.rules[2].pattern, "{origin}/b/*");

  static constexpr std::array<std::string_view, 1> deny_only{"deny-set-tray-title"};
  static constexpr std::array<Grant, 1> denying{{{"d", windows, {}, true, patterns, deny_only}}};
  EXPECT_EQ((rules_from_grants<8>(denying, kDefinitions).size), 0u) << "denials add no rules";

  static constexpr std::array<std::string_view, 1> unknown{"no-such-permission"};
  static constexpr std::array<Grant, 1> bad{{{"b", windows, {}, true, patterns, unknown}}};
  // An unknown permission name doesn't stop the expansion from compiling. It is reported through
  // this flag, which the caller has to look at.
  EXPECT_TRUE((rules_from_grants<8>(bad, kDefinitions).unknown_permission));

  auto table = compile_permission_table(rules.view(), "https://app.pelmora.com");
  ASSERT_TRUE(table);
  const auto page = [](const char* u) { return PageContext::remote(*url::Url::parse(u)); };
  EXPECT_TRUE(table->allows("set_tray_title", "main", "main", page("https://app.pelmora.com/b/x")));
  EXPECT_FALSE(table->allows("set_tray_title", "main", "main", page("https://app.pelmora.com/c")));
}

// A pattern must cover the whole label and case counts, so "main" matches neither "main2" nor
// "Main". The star stands for a run of characters and the question mark for a single one.
TEST(Permissions, LabelPatternsAreShellWildcards) {
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_FALSE(label_matches("main", "main2"));
  EXPECT_FALSE(label_matches("main", "Main"));
  EXPECT_TRUE(label_matches("m*", "main"));
  EXPECT_TRUE(label_matches("ma?n", "main"));
}

}  // namespace
}  // namespace vantro::config
