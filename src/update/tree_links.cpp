/*
 * Walks a directory tree by descriptor and replays path resolution by hand for the symbolic links
 * it meets, one component at a time, to see whether they stay below the root. walk descends into
 * real directories and hands links to resolve, which looks paths up relative to the root's
 * descriptor. The first failure ends the whole walk.
 */
#include "update/tree_links.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "update/directory_names.hpp"
#include "update/os_seam.hpp"

namespace vantro::update {
namespace {

// O_NOFOLLOW makes the open fail if the final name is a link, so the walk descends only into real
// directories.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// As the kernel: more links than this on one path is a loop.
constexpr int kMaxHops = 40;
constexpr int kMaxDepth = 64;

using Parts = std::vector<std::string>;

// Keeps ".." for resolve to act on: "a//./../b" gives "a", "..", "b".
std::deque<std::string> split(std::string_view text) {
  std::deque<std::string> parts;
  while (!text.empty()) {
    auto slash = text.find('/');
    std::string_view part = text.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return parts;
}

std::string join(const Parts& parts, std::string_view last = {}) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  if (!last.empty()) {
    if (!out.empty()) out += '/';
    out += last;
  }
  return out.empty() ? "." : out;
}

[[nodiscard]] Result<std::string> read_link(int root, const std::string& path) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlinkat(root, path.c_str(), target.data(), target.size());
  if (n < 0) return std::unexpected(Error::from_errno(errno, "reading the link " + path));
  // readlinkat cuts a long target without an error, so a full buffer may hold only part of it.
  if (static_cast<std::size_t>(n) >= target.size())
    return fail(ErrorKind::verification, path + ": link too long");
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// Follows the link at dir/name through the tree.
[[nodiscard]] Result<void> resolve(int root, const Parts& dir, const std::string& name) {
  const std::string where = join(dir, name);
  auto outside = [&] {
    return fail(ErrorKind::verification, where + " links outside the release");
  };
  auto missing = [&] {
    return fail(ErrorKind::verification, where + " links to nothing in the release");
  };
  // at holds only directories already resolved, never a link, so removing its last name really
  // gives the parent.
  Parts at = dir;
  std::deque<std::string> pending{name};
  int hops = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") {
      if (at.empty()) return outside();
      at.pop_back();
      continue;
    }
    const std::string path = join(at, part);
    struct ::stat st;
    if (::fstatat(root, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return missing();
      return std::unexpected(Error::from_errno(errno, "reading " + path));
    }
    if (S_ISLNK(st.st_mode)) {
      if (++hops > kMaxHops) return fail(ErrorKind::verification, where + " runs through a loop");
      auto target = read_link(root, path);
      if (!target) return std::unexpected(target.error());
      if (target->empty()) return missing();
      if (target->starts_with('/')) return outside();
      auto parts = split(*target);
      // The target's parts go ahead of what was left, and at still names the link's own directory.
      // In d, with up -> "..", the target "up/../y" becomes "..", "..", "y": the first leaves d,
      // the second finds at empty and fails.
      pending.insert(pending.begin(), parts.begin(), parts.end());
      continue;
    }
    // Without this, "file/.." would pass, though the kernel refuses it.
    if (!S_ISDIR(st.st_mode) && !pending.empty()) return missing();
    at.push_back(part);
  }
  return {};
}

[[nodiscard]] Result<void> walk(int root, int dir, Parts& at, int depth) {
  if (depth > kMaxDepth) return fail(ErrorKind::verification, join(at) + ": nested too deeply");
  auto names = directory_names(dir, join(at));
  if (!names) return std::unexpected(names.error());
  for (const auto& name : *names) {
    struct ::stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(Error::from_errno(errno, "reading " + join(at, name)));
    if (S_ISLNK(st.st_mode)) {
      if (auto ok = resolve(root, at, name); !ok) return ok;
    } else if (S_ISDIR(st.st_mode)) {
      UniqueFd sub(::openat(dir, name.c_str(), kDirFlags), system_os());
      if (!sub) return std::unexpected(Error::from_errno(errno, "reading " + join(at, name)));
      at.push_back(name);
      auto ok = walk(root, sub.get(), at, depth + 1);
      // The recursion shares at, so the name comes off before either outcome is handled.
      at.pop_back();
      if (!ok) return ok;
    }
  }
  return {};
}

}  // namespace

Result<void> check_links_stay_inside(const std::filesystem::path& root) {
  UniqueFd top(::open(root.c_str(), kDirFlags), system_os());
  if (!top) return std::unexpected(Error::from_errno(errno, "reading " + root.string()));
  Parts at;
  return walk(top.get(), top.get(), at, 0);
}

}  // namespace vantro::update
