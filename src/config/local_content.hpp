#pragma once
// The content built into the program, served at the local origin: one page, the offline notice,
// kept Brotli-compressed and delivered decompressed.
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "shell/shell.hpp"

namespace vantro::app {

// Decompresses the built-in offline page.
Result<std::string> offline_page();

// The resource that answers a request for `path` of the local origin: the path itself (the root
// counts as "index.html"), the path with ".html", the path with "/index.html", and finally
// "index.html". With one page built in, every path resolves to it.
std::string resolve_local_path(std::string_view path);

// The shell's handler for the local origin.
shell::LocalResponse serve_local_content(std::string_view path);

}  // namespace vantro::app
