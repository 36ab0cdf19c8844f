#pragma once
// What the program hands the privileged helper on its standard input: a signed release, framed
// so that the helper learns the archive's size (and can refuse it) before reading it.
//
//   "vantro-release 1\n"
//   <the feed's signature text, Base64 of the minisign file> "\n"
//   <the archive's size in bytes, decimal> "\n"
//   <the archive, exactly that many bytes>, then the end of the input.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "update/archive_file.hpp"

namespace vantro::update {

// Everything before the archive's bytes.
std::string release_input_head(std::string_view signature_text, std::uint64_t archive_size);

struct ReleaseInput {
  std::string signature;  // as the feed gave it, not yet checked
  ArchiveFile archive;    // an unnamed file holding the archive, not yet checked
};

// Reads a release from fd into an unnamed file in dir. An archive larger than max_archive_bytes is
// refused before any of it is read, and so is one larger than the space that would be left free
// in dir beyond reserve_bytes; input that ends early or goes on past the archive is refused.
[[nodiscard]] Result<ReleaseInput> read_release_input(int fd, const std::filesystem::path& dir,
                                                      std::uint64_t max_archive_bytes,
                                                      std::uint64_t reserve_bytes);

}  // namespace vantro::update
