// The handoff probe alone, as the program runs it, without the rest of the program: separates
// the cost of the probe from the cost of starting the program's executable.
#include "platform/single_instance.hpp"

int main(int argc, char** argv) {
  auto options = vantro::platform::launch_probe_options(
      "com.pelmora.desktop", std::vector<std::string>(argv, argv + argc));
  auto result = vantro::platform::probe_single_instance(options);
  return result.outcome == vantro::platform::ProbeOutcome::handed_off ? 0 : 1;
}
