#include "update/release_input.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <charconv>
#include <vector>

namespace vantro::update {
namespace {

constexpr std::string_view kMagic = "vantro-release 1";
// A minisign signature file in Base64 is about 400 characters; its trusted comment may be long.
constexpr std::size_t kMaxHeadLine = 16 * 1024;

std::unexpected<Error> bad_input(std::string why) {
  return fail(ErrorKind::parse, std::move(why));
}

// One line of the head, read a byte at a time so nothing of the archive is consumed. nullopt-like
// failure when the input ends first.
[[nodiscard]] Result<std::string> read_line(int fd, const char* what) {
  std::string line;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Error::from_errno(errno, "reading the release"));
    if (n == 0) return bad_input(std::string("the input ends before ") + what);
    if (c == '\n') return line;
    if (line.size() >= kMaxHeadLine) return bad_input(std::string(what) + " is too long");
    line += c;
  }
}

}  // namespace

std::string release_input_head(std::string_view signature_text, std::uint64_t archive_size) {
  std::string head(kMagic);
  head += '\n';
  head += signature_text;
  head += '\n';
  head += std::to_string(archive_size);
  head += '\n';
  return head;
}

Result<ReleaseInput> read_release_input(int fd, const std::filesystem::path& dir,
                                        std::uint64_t max_archive_bytes,
                                        std::uint64_t reserve_bytes) {
  auto magic = read_line(fd, "the release");
  if (!magic) return std::unexpected(magic.error());
  if (*magic != kMagic) return bad_input("the input is not a signed release");
  auto signature = read_line(fd, "the release's signature");
  if (!signature) return std::unexpected(signature.error());
  if (signature->empty()) return bad_input("the release has no signature");
  auto size_text = read_line(fd, "the archive's size");
  if (!size_text) return std::unexpected(size_text.error());
  std::uint64_t size = 0;
  auto [end, ec] = std::from_chars(size_text->data(), size_text->data() + size_text->size(), size);
  if (ec != std::errc() || end != size_text->data() + size_text->size() || size_text->empty())
    return bad_input("the archive's size is not a number");
  if (size > max_archive_bytes)
    return fail(ErrorKind::io, "the release's archive is larger than " +
                                   std::to_string(max_archive_bytes) + " bytes");
  struct ::statvfs vfs;
  if (::statvfs(dir.c_str(), &vfs) != 0)
    return std::unexpected(Error::from_errno(errno, "reading the free space"));
  // f_bavail: what is free for everyone, so root's reserve is never eaten into.
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (free_bytes < reserve_bytes || free_bytes - reserve_bytes < size)
    return fail(ErrorKind::io, "not enough free space for the release beside the installation");

  auto file = ArchiveFile::create_in(dir);
  if (!file) return std::unexpected(file.error());
  std::vector<char> buffer(64 * 1024);
  std::uint64_t got = 0;
  while (got < size) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - got));
    ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Error::from_errno(errno, "reading the release"));
    if (n == 0)
      return bad_input("the input ended after " + std::to_string(got) + " of " +
                       std::to_string(size) + " archive bytes");
    if (auto ok = file->append(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !ok)
      return std::unexpected(ok.error());
    got += static_cast<std::uint64_t>(n);
  }
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Error::from_errno(errno, "reading the release"));
    if (n > 0) return bad_input("the input goes on past the archive");
    break;
  }
  return ReleaseInput{std::move(*signature), std::move(*file)};
}

}  // namespace vantro::update
