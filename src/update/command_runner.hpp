#pragma once
// Starting helper processes ("touch", pkexec) behind an interface, so tests never run pkexec
// and can script its answers.
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace vantro::update {

struct CommandOutcome {
  int exit_status = -1;      // -1 when the process ended by a signal
  std::string output;        // standard output
  std::string error_output;  // standard error, kept for the one line a failure leaves
};

// What a command reads on standard input: head, then the first size bytes of the file fd (read
// with pread, its offset untouched). With neither, standard input is /dev/null.
struct CommandInput {
  std::string head;
  int fd = -1;
  std::uint64_t size = 0;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs argv (argv[0] looked up in PATH), feeds it input and waits for it. Failure only when it
  // cannot start; a command that stops reading early simply gets no more.
  [[nodiscard]] virtual Result<CommandOutcome> run(const std::vector<std::string>& argv,
                                                   const CommandInput& input = {});
};

CommandRunner& system_runner();

}  // namespace vantro::update
