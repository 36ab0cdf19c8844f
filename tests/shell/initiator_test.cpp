// The Referer standing in for the frame that asked: which requests count as the top level's.
#include "shell/initiator.hpp"

#include <gtest/gtest.h>

namespace vantro::shell {
namespace {

TEST(Initiator, ReferrerOfTheTopLevelOrigin) {
  constexpr const char* kTop = "https://localhost:8443/portfolio";
  const struct {
    const char* what;
    const char* referrer;
    bool top_level;
  } cases[] = {
      {"the page itself", "https://localhost:8443/portfolio", true},
      {"another page of the origin", "https://localhost:8443/embed/widget?x=1", true},
      {"origin only (cross-origin policy)", "https://localhost:8443/", true},
      {"no referrer: cannot tell", "", true},
      {"another port", "https://localhost:8444/frame", false},
      {"another host", "https://ads.example/frame", false},
      {"plain http of the same host", "http://localhost:8443/", false},
      {"opaque origin", "data:text/html,x", false},
      {"unparseable", "not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(referrer_is_top_level(c.referrer, kTop), c.top_level) << c.what;
  }
  EXPECT_EQ(origin_of("https://LOCALHOST:8443/a?b#c"), "https://localhost:8443");
  EXPECT_EQ(origin_of("about:blank"), "null");
  // A blob URL names the origin of the document that made it.
  EXPECT_EQ(origin_of("blob:https://localhost:8444/0b6e"), "https://localhost:8444");
}

}  // namespace
}  // namespace vantro::shell
