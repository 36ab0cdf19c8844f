#pragma once
// The one way a failure the user is not told about leaves a trace: a single line on stderr,
// which the journal keeps when the desktop started the program. Callers name what failed and
// why, and never pass a key, a sign-in code or a URL query.
#include <string_view>

namespace vantro {

// Writes "vantro: <what>: <why>\n" with one write(2), so lines from several threads never
// interleave. An empty why leaves out its separator.
void report_silent_failure(std::string_view what, std::string_view why);

}  // namespace vantro
