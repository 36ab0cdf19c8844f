#pragma once
// What the program hands its update helper for one run, and what the helper hands back: one
// JSON text each way, over the helper's standard input and output. JSON strings are UTF-8 but a
// path is bytes, so the executable travels percent-encoded; neither encoder ever throws.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "update/session.hpp"

namespace vantro::update {

// The helper's file name, beside the program's executable.
inline constexpr const char* kUpdateHelper = "vantro-update";

struct RunOrder {
  ClientRequest request;
  bool interactive = true;
  std::filesystem::path executable;  // the program's own, as found at launch
};

std::string encode_run_order(const RunOrder& order);
// Fails on anything but the text encode_run_order makes: a field missing or of another type, an
// executable that is not an absolute path or whose escapes are broken.
[[nodiscard]] Result<RunOrder> decode_run_order(std::string_view text);

// The failure text is for display: bytes that are not UTF-8 (a quoted path) become U+FFFD.
std::string encode_run_result(const RunResult& result);
[[nodiscard]] Result<RunResult> decode_run_result(std::string_view text);

// How either side reads and writes one message: to the end of the stream, at most 1 MiB; all of
// it, where a reader that has gone away is an error (never SIGPIPE on a socket).
[[nodiscard]] Result<std::string> read_message(int fd);
[[nodiscard]] Result<void> write_message(int fd, std::string_view text);

}  // namespace vantro::update
