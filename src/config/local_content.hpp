#pragma once
// The content built into the program, served at the local origin: the offline notice and the
// notice of a page whose web process stopped, kept Brotli-compressed and delivered decompressed.
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "shell/shell.hpp"

namespace vantro::config {

// Decompresses the built-in offline page.
[[nodiscard]] Result<std::string> offline_page();
// Decompresses the built-in "page stopped" notice (served at "/page-stopped").
[[nodiscard]] Result<std::string> page_stopped_notice();

// The resource that answers a request for `path` of the local origin: the path itself (the root
// counts as "index.html"), the path with ".html", the path with "/index.html", and finally
// "index.html": every path the notices do not claim resolves to the offline page.
std::string resolve_local_path(std::string_view path);

// The shell's handler for the local origin.
shell::LocalResponse serve_local_content(std::string_view path);

}  // namespace vantro::config
