// The offline page built into the program and the local origin's path resolution.
#include "config/local_content.hpp"

#include <gtest/gtest.h>

namespace vantro::app {
namespace {

// Looks for fragments instead of comparing the whole page, so the rest of the markup may change. A
// broken decompression fails at the ASSERT, with its message.
TEST(LocalContent, OfflinePageDecompressesToTheNotice) {
  auto page = offline_page();
  ASSERT_TRUE(page) << page.error().message;
  for (const char* needle :
       {"<html lang=\"en\">", "<meta charset=\"utf-8\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<title>Offline</title>", "color-scheme: light dark", "#f5f2ea", "#14211d", "#0f1715",
        "#ece8de", "Can't connect", "Check your internet connection, then try again.",
        ">Try again</button>", "max-width: 360px", "Georgia", "/portfolio'"}) {
    EXPECT_NE(page->find(needle), std::string::npos) << needle;
  }
}

// The notice is reachable with and without the .html ending, and both must serve the same bytes as
// page_stopped_notice().
TEST(LocalContent, PageStoppedNoticeHasItsPathAndItsReloadButton) {
  auto notice = page_stopped_notice();
  ASSERT_TRUE(notice) << notice.error().message;
  for (const char* needle : {"<title>Page stopped</title>", ">Reload</button>", "get(\"reload\")",
                             "page.protocol === \"https:\"", "/portfolio\""}) {
    EXPECT_NE(notice->find(needle), std::string::npos) << needle;
  }
  for (const char* path : {"/page-stopped", "/page-stopped.html"}) {
    const auto response = serve_local_content(path);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.body, *notice) << path;
  }
}

// Unknown paths, even the empty one, fall back to index.html with status 200, not 404. "/index"
// shows that the ending isn't filled in for it: it lands there by the same fallback.
TEST(LocalContent, EveryOtherPathServesTheOfflinePage) {
  // Taken by value, because the result it is read from is a temporary that ends with this
  // statement.
  const auto page = *offline_page();
  for (const char* path : {"/", "/index.html", "/settings", "/x/y", "", "/index"}) {
    EXPECT_EQ(resolve_local_path(path), "index.html") << path;
    const auto response = serve_local_content(path);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.mime_type, "text/html") << path;
    EXPECT_EQ(response.body, page) << path;
  }
}

}  // namespace
}  // namespace vantro::app
