#pragma once
// Starting helper processes ("touch", pkexec) behind an interface, so tests never run pkexec
// and can script its answers.
#include <string>
#include <vector>

#include "common/error.hpp"

namespace vantro::update {

struct CommandOutcome {
  int exit_status = -1;      // -1 when the process ended by a signal
  std::string output;        // standard output
  std::string error_output;  // standard error, kept for the one line a failure leaves
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs argv (argv[0] looked up in PATH), waits for it. Failure only when it cannot start.
  virtual Result<CommandOutcome> run(const std::vector<std::string>& argv);
};

CommandRunner& system_runner();

}  // namespace vantro::update
