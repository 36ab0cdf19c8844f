// The application module's entry, called by the launcher once it has made the single-instance
// probe and this launch goes on.
#include "app/run_application.hpp"
#include "app/shell_loader.hpp"
#include "update_routine/client_factory.hpp"
#include "update/restart.hpp"

extern "C" __attribute__((visibility("default"))) int vantro_app_main(
    int argc, char** argv, std::shared_ptr<vantro::platform::ProbeResult>* probe) {
  // Remembered before anything can replace the application directory, for a relaunch.
  vantro::update::set_launch_arguments(argc, argv);
  vantro::update_routine::reserve_update_client(vantro::update::launch_executable());
  vantro::app::Launch launch;
  launch.args.assign(argv, argv + argc);
  launch.make_shell = vantro::app::load_desktop_shell;
  if (probe) launch.probe = *probe;
  const int status = vantro::app::run_application(launch);
  // A loop ended for a restart starts the newly installed version and does not return.
  vantro::update::relaunch_if_marked();
  return status;
}
