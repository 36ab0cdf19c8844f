#pragma once
// Builds gzip + tar archives entry by entry with libarchive's writer, including entries no
// honest tool would write (".." paths, devices, links to outside).
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace vantro::update::testing {

struct CraftEntry {
  std::string path;
  mode_t type = S_IFREG;  // S_IFREG, S_IFDIR, S_IFLNK, S_IFCHR, S_IFIFO
  std::string data;       // file contents
  std::string link;       // symbolic link target
  std::string hardlink;   // hard link target (an archive path)
  mode_t perm = 0644;
  long mtime = 1700000000;
  std::vector<std::pair<std::string, std::string>> xattrs;  // name, value
};

std::string craft_archive(const std::vector<CraftEntry>& entries);

// A small, honest bundle: the marker, an executable and a nested file.
std::vector<CraftEntry> honest_bundle(const std::string& version);

}  // namespace vantro::update::testing
