#pragma once
// The administrator-authorised replacement of the bundle, for a bundle in a folder the user may
// not write to. The same swap-or-move as the unprivileged path, as one shell script run through
// pkexec; a small helper does the exchange, since no standard command does it here.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "update/command_runner.hpp"

namespace vantro::update {

// A path between single quotes, a single quote inside written as '\''.
std::string shell_quote(std::string_view text);

struct PrivilegedMove {
  std::filesystem::path exchange_helper;  // prints "swapped" or "failed"
  std::filesystem::path extraction;
  std::filesystem::path bundle;
  std::filesystem::path backup;
};

// The script: exchange; on "swapped" remove the extraction directory (now the old bundle); on
// "failed" move the bundle to the backup path and the new one into place, moving the backup
// back (status 1) if that fails, removing it after success; any other output: status 1.
std::string privileged_move_script(const PrivilegedMove& move);

// pkexec's command line for a script.
std::vector<std::string> privileged_command(const std::string& script);

// Runs the script with administrator rights and waits; a refusal, a cancelled authentication or
// a failing script is a permission_denied / io failure.
Result<void> run_privileged_move(const PrivilegedMove& move, CommandRunner& runner);

}  // namespace vantro::update
