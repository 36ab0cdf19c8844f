#include "app/run_application.hpp"
#include "app/shell_loader.hpp"
#include "update/restart.hpp"

int main(int argc, char** argv) {
  // Remembered before anything can replace the application directory, for a relaunch.
  vantro::update::set_launch_arguments(argc, argv);
  vantro::app::Launch launch;
  launch.args.assign(argv, argv + argc);
  launch.make_shell = vantro::app::load_desktop_shell;
  const int status = vantro::app::run_application(launch);
  // A loop ended for a restart starts the newly installed version and does not return.
  vantro::update::relaunch_if_marked();
  return status;
}
