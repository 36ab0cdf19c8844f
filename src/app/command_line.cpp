#include "app/command_line.hpp"

namespace vantro::app {

std::optional<std::string> informational_output(int argc, const char* const* argv,
                                                std::string_view product,
                                                std::string_view version) {
  if (argc < 2 || argv[1] == nullptr) return std::nullopt;
  const std::string_view first = argv[1];
  const std::string name(product);
  if (first == "--version") return name + " " + std::string(version) + "\n";
  if (first == "--help") {
    return "Usage: vantro [--hidden] [URL...]\n"
           "       vantro --version | --help\n"
           "\n" +
           name +
           " opens the Pelmora personal-finance service in one window and keeps the net worth\n"
           "in the tray. A launch while it runs brings its window forward. pelmora: URLs on the\n"
           "command line (pelmora://auth/callback, the return of a sign-in in the browser) go\n"
           "to the running window.\n"
           "\n"
           "  --hidden   start with the window hidden: the page loads out of sight and sets\n"
           "             the tray text (how \"Open at Login\" starts it)\n"
           "  --version  print the version and exit\n"
           "  --help     print this text and exit\n";
  }
  return std::nullopt;
}

bool starts_hidden(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--hidden") return true;
  }
  return false;
}

}  // namespace vantro::app
