#pragma once
// What a page may do with a download: whether it may ask the user where to save it, and the
// name the save dialog proposes. Pure functions of the values the shell reports.
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace vantro::window {

// A name that is one file name and nothing else: no path separators (each becomes "_"), no
// control characters, no leading dot (the file would be hidden and could replace a dot-file),
// valid UTF-8 (each ill-formed byte becomes "_"), at most 255 bytes with its extension kept,
// never empty, "." or "..".
std::string clean_download_name(std::string_view suggested);

// The main window's download hook. A download asks only when no save dialog is showing (a page
// cannot stack dialogs) and when the top-level page, or a frame of the top-level page's own
// origin, started it; every other download is cancelled without a dialog.
shell::DownloadVerdict download_policy(const shell::DownloadRequest& request);

}  // namespace vantro::window
