#include "shell/gtk/sandbox_layout.hpp"

#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace vantro::shell::sandbox_layout {
namespace {

// The engine puts its D-Bus proxies' sockets in <runtime dir>/webkitgtk/; the accessibility
// proxy's name is the longest. A socket address holds only so many bytes, and a longer path
// makes the engine abort.
constexpr std::string_view kLongestSocketSuffix = "/webkitgtk/a11y-proxy-XXXXXX";

constexpr const char* kSystemFolders[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64"};

bool under(std::string_view path, std::string_view folder) {
  return path == folder ||
         (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

}  // namespace

std::optional<std::string> resolved_runtime_dir(const char* given) {
  if (!given || !*given) return std::nullopt;
  char* real = realpath(given, nullptr);
  std::optional<std::string> out;
  if (real && std::strcmp(real, given) != 0) out = std::string(real);
  std::free(real);
  return out;
}

bool switched_off(const char* value) {
  return value && std::strcmp(value, "0") != 0;
}

std::optional<std::string> socket_path_problem(std::string_view runtime_dir) {
  if (runtime_dir.size() + kLongestSocketSuffix.size() < sizeof(sockaddr_un{}.sun_path)) {
    return std::nullopt;
  }
  return "the runtime directory's path (" + std::string(runtime_dir) + ", " +
         std::to_string(runtime_dir.size()) + " bytes) is too long for the sandbox's sockets";
}

std::vector<std::string> probe_arguments(
    std::string_view runtime_dir, const std::vector<std::pair<std::string, std::string>>& links) {
  // The namespaces the engine asks for (user where needed, pid, network, IPC, UTS, mount).
  std::vector<std::string> argv{
      std::string(kBubblewrap), "--unshare-all", "--die-with-parent", "--ro-bind", "/usr", "/usr"};
  for (const char* folder : kSystemFolders) {
    bool linked = false;
    for (const auto& [path, target] : links) {
      if (path != folder) continue;
      argv.insert(argv.end(), {"--symlink", target, path});
      linked = true;
    }
    if (!linked) argv.insert(argv.end(), {"--ro-bind-try", folder, folder});
  }
  // In the engine's order: the runtime folder exists in the new root before the two links do.
  argv.insert(argv.end(),
              {"--tmpfs", "/tmp", "--dir", "/run", "--dir", std::string(runtime_dir), "--symlink",
               "../run", "/var/run", "--symlink", "../tmp", "/var/tmp", "true"});
  return argv;
}

std::vector<std::pair<std::string, std::string>> host_system_links() {
  std::vector<std::pair<std::string, std::string>> links;
  for (const char* folder : kSystemFolders) {
    char target[PATH_MAX];
    const ssize_t n = readlink(folder, target, sizeof target - 1);
    if (n > 0) links.emplace_back(folder, std::string(target, static_cast<std::size_t>(n)));
  }
  return links;
}

std::string probe_failure(std::string_view runtime_dir, std::string_view bubblewrap_said) {
  const std::string because =
      bubblewrap_said.empty() ? std::string() : " (" + std::string(bubblewrap_said) + ")";
  for (std::string_view link : {"/var/run", "/var/tmp"}) {
    if (under(runtime_dir, link)) {
      return "the runtime directory (" + std::string(runtime_dir) + ") lies under " +
             std::string(link) + ", which the sandbox replaces by a link" + because;
    }
  }
  return "bubblewrap could not create the sandbox's namespaces" + because;
}

}  // namespace vantro::shell::sandbox_layout
