#include "common/diagnostics.hpp"

#include <unistd.h>

#include <string>

namespace vantro {

void report_silent_failure(std::string_view what, std::string_view why) {
  std::string line = "vantro: ";
  line += what;
  if (!why.empty()) {
    line += ": ";
    line += why;
  }
  line += '\n';
  // A short write to stderr is not worth retrying: the line is advisory.
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace vantro
