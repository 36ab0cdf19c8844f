#include "update/directory_names.hpp"

#include <dirent.h>
#include <unistd.h>

#include <string_view>

namespace vantro::update {

Result<std::vector<std::string>> directory_names(int fd, const std::string& where) {
  int copy = ::dup(fd);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!dir) {
    if (copy >= 0) ::close(copy);
    return std::unexpected(Error::from_errno(errno, "reading " + where));
  }
  // The copy shares the offset with fd, which an earlier listing may have moved.
  ::rewinddir(dir);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(dir);
  return names;
}

}  // namespace vantro::update
