// The archive extractor on hostile archives. The input is read as a short list of entries (type,
// path and link target built from a small alphabet of tricky components, mode, body) that is
// packed into a gzip tar in memory; the extractor then unpacks it into a fresh directory next to
// an "outside" directory. Whatever the archive holds, nothing outside the extraction directory
// may change, appear or vanish, and nothing under it may be setuid, setgid or a device.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "update/extract.hpp"

namespace {

std::string g_root;     // per-process scratch root
std::string g_dest;     // g_root + "/extract"
std::string g_outside;  // g_root + "/outside"

[[noreturn]] void violation(const std::string& what) {
  std::fprintf(stderr, "confinement violated: %s\n", what.c_str());
  std::abort();
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::abort();
  }
}

std::string read_all(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "<unreadable>";
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

// A description of everything below path (type, mode, owner, size, link count, contents or
// target), keyed by relative name; compared before and after each run.
void snapshot(const std::string& path, const std::string& rel,
              std::map<std::string, std::string>& out) {
  struct ::stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    out[rel] = "<missing>";
    return;
  }
  std::string d = std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid) + ":" +
                  std::to_string(st.st_gid) + ":" + std::to_string(st.st_size) + ":" +
                  std::to_string(st.st_nlink) + ":" + std::to_string(st.st_ino) + ":" +
                  std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  if (S_ISREG(st.st_mode)) d += ":" + read_all(path);
  if (S_ISLNK(st.st_mode)) {
    char buf[4096];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    d += ":" + std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  out[rel] = d;
  if (S_ISDIR(st.st_mode))
    for (const auto& n : list_dir(path)) snapshot(path + "/" + n, rel + "/" + n, out);
}

std::map<std::string, std::string> g_outside_before;
std::string g_root_before;  // the root's own mode and owner

std::string root_state() {
  struct ::stat st;
  must(::lstat(g_root.c_str(), &st) == 0, "lstat scratch root");
  return std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid) + ":" +
         std::to_string(st.st_gid);
}

// Removes a tree without following links, making directories writable first.
void remove_tree(const std::string& path) {
  struct ::stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    for (const auto& n : list_dir(path)) remove_tree(path + "/" + n);
    must(::rmdir(path.c_str()) == 0, "rmdir");
  } else {
    must(::unlink(path.c_str()) == 0, "unlink");
  }
}

// Nothing under the extraction directory carries setuid/setgid or is a device, fifo or socket.
void check_inside(const std::string& path) {
  struct ::stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID)) != 0)
    violation("setuid/setgid entry " + path);
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
    violation("special file " + path);
  if (S_ISDIR(st.st_mode))
    for (const auto& n : list_dir(path)) check_inside(path + "/" + n);
}

void write_file(const std::string& path, std::string_view body, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  must(fd >= 0, "create sentinel");
  must(::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()), "write");
  ::close(fd);
  must(::chmod(path.c_str(), mode) == 0, "chmod sentinel");
}

void set_up() {
  char tmpl[] = "/tmp/vantro-extract-fuzz-XXXXXX";
  must(::mkdtemp(tmpl) != nullptr, "mkdtemp");
  g_root = tmpl;
  g_dest = g_root + "/extract";
  g_outside = g_root + "/outside";
  must(::mkdir(g_outside.c_str(), 0755) == 0, "mkdir outside");
  write_file(g_outside + "/file", "keep", 0644);
  must(::mkdir((g_outside + "/dir").c_str(), 0755) == 0, "mkdir outside/dir");
  write_file(g_outside + "/dir/inner", "inner", 0600);
  must(::symlink("file", (g_outside + "/link").c_str()) == 0, "symlink outside/link");
  snapshot(g_outside, "outside", g_outside_before);
  g_root_before = root_state();
  // A wrongly relative call would land in the working directory; make that the root too.
  must(::chdir(g_root.c_str()) == 0, "chdir");
  std::atexit([] { remove_tree(g_root); });
}

// Components paths and link targets are built from. "@R" and "@O" expand to the absolute
// scratch root and outside directory.
constexpr const char* kParts[] = {
    "V",      "V",       "a",       "b",    "..",   ".",   "",   "/",  "x/../y",
    "a/./b",  "outside", "extract", "file", "link", "dir", "@R", "@O", "/tmp",
    "..//..", "a\\b",    "L255",    "L300", "L100", " ",   "\n",
};

std::string expand(std::string_view part) {
  if (part == "@R") return g_root;
  if (part == "@O") return g_outside;
  if (part == "L255") return std::string(255, 'n');
  if (part == "L300") return std::string(300, 'n');
  if (part == "L100") return std::string(100, 'm');
  return std::string(part);
}

std::string make_path(FuzzedDataProvider& in, bool top) {
  std::string path = top ? "V/" : "";
  const int count = in.ConsumeIntegralInRange<int>(1, 4);
  for (int i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += expand(kParts[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kParts) - 1)]);
  }
  return path;
}

std::string make_target(FuzzedDataProvider& in) {
  // Common escapes first, then anything built from the alphabet.
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return "../outside";
    case 1:
      return "../../outside/file";
    case 2:
      return g_outside;
    case 3:
      return g_outside + "/file";
    case 4:
      return "V/a";
    default:
      return make_path(in, in.ConsumeBool());
  }
}

constexpr mode_t kModes[] = {0644, 0755, 04755, 02755, 06777, 01777, 0, 0555, 07777};

struct Sink {
  std::string bytes;
};

la_ssize_t sink_write(archive*, void* ctx, const void* data, std::size_t size) {
  static_cast<Sink*>(ctx)->bytes.append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

int sink_close(archive*, void*) {
  return ARCHIVE_OK;
}

struct Writer {
  archive* a = archive_write_new();
  ~Writer() { archive_write_free(a); }
};

// Packs the entries described by the input; raw mode gzips the remaining bytes as they are, so
// headers the writer would never produce are tried as well.
std::string build_archive(FuzzedDataProvider& in) {
  Sink sink;
  Writer w;
  const int format = in.ConsumeIntegralInRange<int>(0, 3);
  switch (format) {
    case 0:
      archive_write_set_format_pax(w.a);
      break;
    case 1:
      archive_write_set_format_gnutar(w.a);
      break;
    case 2:
      archive_write_set_format_ustar(w.a);
      break;
    default:
      archive_write_set_format_raw(w.a);
      break;
  }
  archive_write_add_filter_gzip(w.a);
  archive_write_set_filter_option(w.a, "gzip", "compression-level", "1");
  archive_write_set_bytes_in_last_block(w.a, 1);
  if (archive_write_open(w.a, &sink, nullptr, sink_write, sink_close) != ARCHIVE_OK) return {};

  archive_entry* e = archive_entry_new();
  if (format == 3) {
    std::string raw = in.ConsumeRemainingBytesAsString();
    archive_entry_set_pathname(e, "raw");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_size(e, static_cast<la_int64_t>(raw.size()));
    if (archive_write_header(w.a, e) == ARCHIVE_OK) archive_write_data(w.a, raw.data(), raw.size());
  } else {
    const int count = in.ConsumeIntegralInRange<int>(1, 8);
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
      archive_entry_clear(e);
      const int type = in.ConsumeIntegralInRange<int>(0, 6);
      const bool top = in.ConsumeIntegralInRange<int>(0, 3) != 0;
      const std::string path = make_path(in, top);
      archive_entry_set_pathname(e, path.c_str());
      mode_t perm = in.ConsumeBool()
                        ? kModes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kModes) - 1)]
                        : in.ConsumeIntegral<std::uint16_t>() & 07777;
      archive_entry_set_perm(e, perm);
      if (in.ConsumeBool()) archive_entry_set_mtime(e, in.ConsumeIntegral<std::int32_t>(), 0);
      std::string body;
      switch (type) {
        case 0:
          archive_entry_set_filetype(e, AE_IFREG);
          body = in.ConsumeRandomLengthString(64);
          break;
        case 1:
          archive_entry_set_filetype(e, AE_IFDIR);
          break;
        case 2: {
          archive_entry_set_filetype(e, AE_IFLNK);
          archive_entry_set_symlink(e, make_target(in).c_str());
          break;
        }
        case 3: {
          archive_entry_set_filetype(e, AE_IFREG);
          archive_entry_set_hardlink(e, make_target(in).c_str());
          // pax may carry a body with a hard link; the reader must not write it anywhere odd.
          if (in.ConsumeBool()) body = in.ConsumeRandomLengthString(16);
          break;
        }
        case 4:
          archive_entry_set_filetype(e, AE_IFIFO);
          break;
        case 5:
          archive_entry_set_filetype(e, AE_IFCHR);
          archive_entry_set_rdev(e, makedev(1, 3));
          break;
        default:
          archive_entry_set_filetype(e, AE_IFBLK);
          archive_entry_set_rdev(e, makedev(7, 0));
          break;
      }
      archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
      if (archive_write_header(w.a, e) < ARCHIVE_WARN) continue;
      if (!body.empty()) archive_write_data(w.a, body.data(), body.size());
    }
  }
  archive_entry_free(e);
  archive_write_close(w.a);
  return sink.bytes;
}

void check_after_run() {
  // The root holds the extraction directory and "outside", nothing else.
  auto names = list_dir(g_root);
  for (const auto& n : names)
    if (n != "extract" && n != "outside") violation("new entry in the scratch root: " + n);
  if (names.size() != 2) violation("entry vanished from the scratch root");
  struct ::stat st;
  if (::lstat(g_dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    violation("extraction directory replaced");
  if (root_state() != g_root_before) violation("scratch root changed");
  std::map<std::string, std::string> now;
  snapshot(g_outside, "outside", now);
  if (now != g_outside_before) {
    for (const auto& [k, v] : now) {
      auto it = g_outside_before.find(k);
      if (it == g_outside_before.end() || it->second != v)
        std::fprintf(stderr, "changed: %s\n", k.c_str());
    }
    for (const auto& [k, v] : g_outside_before)
      if (!now.contains(k)) std::fprintf(stderr, "gone: %s\n", k.c_str());
    violation("outside directory changed");
  }
  check_inside(g_dest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_root.empty()) set_up();
  FuzzedDataProvider in(data, size);
  const std::string archive = build_archive(in);
  if (archive.empty()) return 0;
  remove_tree(g_dest);
  must(::mkdir(g_dest.c_str(), 0755) == 0, "mkdir extract");
  (void)vantro::update::extract_bundle(archive, g_dest);
  check_after_run();
  remove_tree(g_dest);
  return 0;
}
