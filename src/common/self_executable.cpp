#include "common/self_executable.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace vantro {

Result<std::filesystem::path> self_executable() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) return std::unexpected(Error::from_errno(errno, "cannot find the running executable"));
  // readlink truncates silently; a name that fills the buffer may have been cut short.
  if (n == 0 || static_cast<std::size_t>(n) >= sizeof buffer)
    return std::unexpected(Error::from_errno(ENAMETOOLONG, "cannot find the running executable"));
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
}

}  // namespace vantro
