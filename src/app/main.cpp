#include "app/run_application.hpp"
#include "app/shell_loader.hpp"

int main(int argc, char** argv) {
  vantro::app::Launch launch;
  launch.args.assign(argv, argv + argc);
  launch.make_shell = vantro::app::load_desktop_shell;
  return vantro::app::run_application(launch);
}
