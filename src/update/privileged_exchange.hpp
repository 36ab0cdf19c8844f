#pragma once
// The administrator-approved replacement of an installation the user may not write: pkexec runs
// the program's own helper (vantro-exchange) directly, never a shell, under the polkit action the
// package installs for it, so the desktop's agent asks to update Vantro and an administrator can
// write a rule for that action alone. The helper is handed the signed release itself, on its
// standard input (pkexec passes it through), and checks, unpacks and exchanges it on its own.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "update/command_runner.hpp"

namespace vantro::update {

// The polkit action the package installs for the helper.
inline constexpr const char* kUpdateAction = "com.pelmora.desktop.update";

struct PrivilegedExchange {
  std::filesystem::path helper;  // the installed vantro-exchange
  std::filesystem::path bundle;  // the installed directory
  std::string signature;         // the feed's signature text of the archive
  // The archive: the first archive_size bytes of archive_fd, or archive_bytes when there is no
  // file.
  int archive_fd = -1;
  std::uint64_t archive_size = 0;
  std::string_view archive_bytes;
};

// pkexec's command line: the helper and the directory it is to replace, nothing a shell would read.
std::vector<std::string> privileged_command(const PrivilegedExchange& exchange);
// What the helper reads on standard input: the signed release (release_input.hpp).
CommandInput privileged_input(const PrivilegedExchange& exchange);

// Runs the helper with an administrator's approval and waits. A refused or dismissed approval,
// no agent to ask, or no pkexec at all is an ErrorKind::cancelled failure (the update needs an
// approval it did not get); a helper that refused the release is an io failure. pkexec's and
// the helper's standard error leave one line on stderr.
[[nodiscard]] Result<void> run_privileged_exchange(const PrivilegedExchange& exchange,
                                                   CommandRunner& runner);

}  // namespace vantro::update
