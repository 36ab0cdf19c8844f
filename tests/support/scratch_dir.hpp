#pragma once
// A scratch folder for one test, under the suite's temporary directory ($TMPDIR, which the
// suite points at a folder of the build tree that must be empty after the run), removed with
// everything in it.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace vantro::testing {

class ScratchDir {
 public:
  // A folder that will hold Unix sockets, whose paths have at most 107 bytes: `room` is what the
  // test puts below the folder.
  struct ForSockets {
    std::size_t room = 56;
  };

  explicit ScratchDir(std::string_view prefix = "vantro-test")
      : ScratchDir(std::filesystem::temp_directory_path(), prefix) {}
  // Under the suite's temporary directory when that leaves the room, else under /tmp (a build
  // tree deep in the file system), which the suite's hygiene check watches instead.
  ScratchDir(std::string_view prefix, ForSockets sockets)
      : ScratchDir(fits(std::filesystem::temp_directory_path(), prefix, sockets.room)
                       ? std::filesystem::temp_directory_path()
                       : std::filesystem::path("/tmp"),
                   prefix) {}

  ScratchDir(const std::filesystem::path& parent, std::string_view prefix) {
    std::string tmpl = (parent / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
    }
    path_ = tmpl;
    text_ = tmpl;
  }
  ~ScratchDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A test may leave folders it made read-only; give them back to the owner first.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path as text, for the APIs and string joins that take one.
  const std::string& str() const { return text_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  static bool fits(const std::filesystem::path& parent, std::string_view prefix, std::size_t room) {
    constexpr std::size_t kSocketPathMax = 107;
    return parent.string().size() + 1 + prefix.size() + 7 + room <= kSocketPathMax;
  }

  std::filesystem::path path_;
  std::string text_;
};

}  // namespace vantro::testing
