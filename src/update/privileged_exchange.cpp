/*
 * Runs the privileged helper through pkexec and turns the outcome into a Result.
 * run_privileged_exchange builds the argument list and the input, hands both to the runner, then
 * sorts the exit status into success, no approval or a failed exchange. Each failure is also
 * reported to diagnostics, with the cleaned error output when there is some.
 */
#include "update/privileged_exchange.hpp"

#include "common/diagnostics.hpp"
#include "update/release_input.hpp"

namespace vantro::update {
namespace {

// One line of what pkexec or the helper said: its lines joined, control characters dropped.
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A run of breaks and tabs becomes one space, and none at the start: "a\r\n\tb" gives "a b".
    if (c == '\n' || c == '\r' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // Counted in bytes, so one log line stays bounded however much the command printed.
  constexpr std::size_t kMax = 400;
  if (out.size() > kMax) out.resize(kMax);
  return out;
}

}  // namespace

std::vector<std::string> privileged_command(const PrivilegedExchange& e) {
  return {"pkexec", e.helper.string(), e.bundle.string()};
}

CommandInput privileged_input(const PrivilegedExchange& e) {
  // A descriptor of 0 or more wins over archive_bytes. Either way the head comes first and states
  // the size of the archive that follows it.
  if (e.archive_fd >= 0)
    return {release_input_head(e.signature, e.archive_size), e.archive_fd, e.archive_size};
  return {release_input_head(e.signature, e.archive_bytes.size()) + std::string(e.archive_bytes)};
}

Result<void> run_privileged_exchange(const PrivilegedExchange& exchange, CommandRunner& runner) {
  auto outcome = runner.run(privileged_command(exchange), privileged_input(exchange));
  // No exit status exists here, because the command itself could not be run.
  if (!outcome) {
    report_silent_failure("administrator approval", "pkexec did not start: " + outcome.error().message);
    return fail(ErrorKind::cancelled, "pkexec is not available to ask for an approval");
  }
  if (outcome->exit_status == 0) return {};
  const std::string said = one_line(outcome->error_output);
  // pkexec: 126 the agent's dialog was dismissed; 127 not authorised, no agent, or pkexec's own
  // error. The helper itself never ends with either.
  if (outcome->exit_status == 126 || outcome->exit_status == 127) {
    report_silent_failure("administrator approval",
                          "pkexec exited with " + std::to_string(outcome->exit_status) +
                              (said.empty() ? "" : ": " + said));
    // The caller gets a fixed text; pkexec's own words go only to the diagnostics. The kind is
    // cancelled, unlike the io failure below.
    return fail(ErrorKind::cancelled, "administrator approval not given");
  }
  report_silent_failure("privileged update", said.empty() ? "the helper failed" : said);
  return fail(ErrorKind::io, said.empty() ? "the privileged exchange failed" : said);
}

}  // namespace vantro::update
