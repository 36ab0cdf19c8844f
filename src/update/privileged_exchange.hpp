#pragma once
// The administrator-approved replacement of an installation the user may not write: pkexec runs
// the program's own helper (vantro-exchange) directly, never a shell, under the polkit action the
// package installs for it, so the desktop's agent asks to update Vantro and an administrator can
// write a rule for that action alone. The helper copies, checks and exchanges the release itself.
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "update/command_runner.hpp"

namespace vantro::update {

// The polkit action the package installs for the helper.
inline constexpr const char* kUpdateAction = "com.pelmora.desktop.update";

struct PrivilegedExchange {
  std::filesystem::path helper;      // the installed vantro-exchange
  std::filesystem::path extraction;  // the unpacked release, the user's
  std::filesystem::path bundle;      // the installed directory
};

// pkexec's command line: the helper and its two paths, nothing a shell would read.
std::vector<std::string> privileged_command(const PrivilegedExchange& exchange);

// Runs the helper with an administrator's approval and waits. A refused or dismissed approval,
// no agent to ask, or no pkexec at all is an ErrorKind::cancelled failure (the update needs an
// approval it did not get); a helper that refused the release is an io failure. pkexec's and
// the helper's standard error leave one line on stderr.
Result<void> run_privileged_exchange(const PrivilegedExchange& exchange, CommandRunner& runner);

}  // namespace vantro::update
