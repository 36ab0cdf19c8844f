#pragma once
// The minisign public-key and signature formats and the check of a downloaded archive.
// "Ed" signs the archive itself, "ED" its BLAKE2b-512 digest; a global signature covers the
// signature bytes and the trusted comment, whose "version:" field must name the release.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantro::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the BLAKE2b-512 digest of the archive was signed
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard Base64 with padding (RFC 4648), nothing else accepted.
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

// The configured key text: Base64 of the two-line public-key file.
[[nodiscard]] Result<PublicKey> decode_public_key(std::string_view configured);
// The feed's signature text: Base64 of the four-line signature file.
[[nodiscard]] Result<Signature> decode_signature(std::string_view feed_text);

// The trusted comment of a signature text, once its global signature verifies under the key:
// what the release process signed about the release besides its bytes (version, rollout).
[[nodiscard]] Result<std::string> verified_trusted_comment(std::string_view public_key_text,
                                                           std::string_view signature_text);
// The text after name (e.g. "rollout:") in the first tab-separated field that begins with it.
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name);
// The "version:" field of the signature's trusted comment (the first tab-separated field that
// begins with it), without the key; empty when the comment names no version. The comment is only
// to be believed once the whole check below has passed with this version.
[[nodiscard]] Result<std::string> signed_version_of(std::string_view signature_text);

// The whole check; release_version is the release's version as the feed gave it (canonical).
[[nodiscard]] Result<void> verify_archive(std::string_view archive,
                                          std::string_view public_key_text,
                                          std::string_view signature_text,
                                          std::string_view release_version);
// The same check of an archive in a file of size bytes, read with pread (the descriptor's
// offset is not used): the digest form streams through a small buffer, the legacy form maps the
// file.
[[nodiscard]] Result<void> verify_archive_file(int fd, std::uint64_t size,
                                               std::string_view public_key_text,
                                               std::string_view signature_text,
                                               std::string_view release_version);

// The same check of an archive while it streams into a file: for the digest form a thread of its
// own hashes the file as it grows, so the digest is ready soon after the last byte arrived; the
// legacy form maps the complete file at the end. The key and signature are decoded (and
// refused) before anything arrives.
class ArchiveVerifier {
 public:
  [[nodiscard]] static Result<ArchiveVerifier> begin(std::string_view public_key_text,
                                                     std::string_view signature_text,
                                                     std::string_view release_version);
  ArchiveVerifier(ArchiveVerifier&&) noexcept;
  ArchiveVerifier& operator=(ArchiveVerifier&&) noexcept;
  ~ArchiveVerifier();

  // Starts hashing fd, which is being written from its start; fd must stay open until finish
  // or destruction.
  void follow(int fd);
  // The first size bytes of the followed file are written.
  void advance(std::uint64_t size);
  // fd holds the whole archive, size bytes. Once only.
  [[nodiscard]] Result<void> finish(int fd, std::uint64_t size);

 private:
  struct State;
  explicit ArchiveVerifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vantro::update
