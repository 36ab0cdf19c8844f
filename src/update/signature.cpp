/*
 * Checks that an archive carries a valid minisign signature by a given key and that the signed
 * version fits the release. Key and signature texts are first decoded into a pair with matching
 * key ids, then the archive or its digest is verified, then the trusted comment, then the version
 * named in it. The archive may be in memory, in a finished file, or in a file still being written;
 * all three end in the same final check. For a growing file a worker thread shares a mutex-guarded
 * byte count with the writer, and is joined before its digest is used.
 */
#include "update/signature.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/utf8.hpp"
#include "update/semver.hpp"

namespace vantro::update {
namespace {

// The static runs sodium_init once per process, even with several threads arriving together, and a
// failure is remembered for later calls. libsodium returns 1 when it was already initialised, so
// only a negative value counts as failure.
[[nodiscard]] Result<void> ensure_sodium() {
  static const int rc = sodium_init();
  if (rc < 0) return fail(ErrorKind::verification, "crypto library did not initialise");
  return {};
}

// Lines separated by "\n", a "\r" before the "\n" removed.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into text, which must outlive them. A final "\n" yields one more, empty line:
  // "a\nb\n" gives "a", "b" and "". Empty text gives one empty line.
  std::vector<std::string_view> lines;
  for (;;) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The returned views point into storage, so the caller keeps that string alive and unchanged while
// it uses the lines. needed is a minimum, because a closing newline adds an empty line.
[[nodiscard]] Result<std::vector<std::string_view>> decode_lines(std::string_view configured,
                                                                 std::string& storage,
                                                                 std::size_t needed,
                                                                 const char* what) {
  auto decoded = base64_decode(configured);
  if (!decoded) return std::unexpected(decoded.error());
  storage = std::move(*decoded);
  if (!utf8::is_valid(storage))
    return fail(ErrorKind::parse, std::string(what) + " is not UTF-8 text");
  auto lines = split_lines(storage);
  if (lines.size() < needed)
    return fail(ErrorKind::parse, std::string(what) + " has too few lines");
  return lines;
}

// Reads exactly N bytes without looking at the length of bytes, so callers check the decoded size
// first.
template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (auto ok = ensure_sodium(); !ok) return std::unexpected(ok.error());
  // Room for the longest possible result: 56 characters give 56 / 4 * 3 + 3 = 45 bytes, enough for
  // the 42 of a public key. The resize below cuts it to the real length.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character outside the alphabet and still
  // returns 0. Comparing end with the end of the text is what refuses trailing characters, a
  // newline included.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail(ErrorKind::parse, "invalid Base64");
  out.resize(len);
  return out;
}

Result<PublicKey> decode_public_key(std::string_view configured) {
  std::string text;
  auto lines = decode_lines(configured, text, 2, "public key");
  if (!lines) return std::unexpected(lines.error());
  auto raw = base64_decode((*lines)[1]);
  if (!raw) return std::unexpected(raw.error());
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42; the substr offsets below rely on this
  // check.
  if (raw->size() != 42) return fail(ErrorKind::parse, "public key has the wrong length");
  // A key may carry either mark; which form was signed is decided by the signature's own algorithm
  // bytes.
  if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D'))
    return fail(ErrorKind::verification, "public key has an unknown algorithm");
  PublicKey key;
  copy_to(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<Signature> decode_signature(std::string_view feed_text) {
  std::string text;
  auto lines = decode_lines(feed_text, text, 4, "signature");
  if (!lines) return std::unexpected(lines.error());
  auto raw = base64_decode((*lines)[1]);
  if (!raw) return std::unexpected(raw.error());
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (raw->size() != 74) return fail(ErrorKind::parse, "signature has the wrong length");
  Signature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
    sig.prehashed = false;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
    sig.prehashed = true;
  else
    return fail(ErrorKind::verification, "signature has an unknown algorithm");
  copy_to(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(sig.signature, std::string_view(*raw).substr(10, 64));

  constexpr std::string_view prefix = "trusted comment: ";
  std::string_view comment = (*lines)[2];
  if (!comment.starts_with(prefix)) return fail(ErrorKind::parse, "trusted comment line missing");
  // Kept byte for byte, since the global signature covers exactly this text; trimming or
  // normalising it would make verification fail.
  sig.trusted_comment = std::string(comment.substr(prefix.size()));

  auto global = base64_decode((*lines)[3]);
  if (!global) return std::unexpected(global.error());
  if (global->size() != 64) return fail(ErrorKind::parse, "global signature has the wrong length");
  copy_to(sig.global_signature, *global);
  return sig;
}

namespace {

// The result is a view into comment. It is empty both for a missing field and for a bare
// "version:", so found tells the two apart. In "a:1\tversion:1.0.3" the first field is skipped and
// "1.0.3" returned.
std::string_view version_field(std::string_view comment, bool& found) {
  constexpr std::string_view key = "version:";
  found = false;
  for (;;) {
    auto tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    if (field.starts_with(key)) {
      found = true;
      return field.substr(key.size());
    }
    if (tab == std::string_view::npos) return {};
    comment.remove_prefix(tab + 1);
  }
}

[[nodiscard]] Result<void> check_signed_version(std::string_view comment,
                                                std::string_view release_version) {
  bool found = false;
  std::string_view signed_text = version_field(comment, found);
  if (!found) return {};  // no version named: accepted
  auto a = Version::parse(strip_v_prefix(signed_text));
  auto b = Version::parse(strip_v_prefix(release_version));
  // Parsed versions must be equal in every part: "v1.0.3" matches "1.0.3", but "1.0.3+2" does not.
  // If either text does not parse, the unstripped texts must be identical.
  bool same = (a && b) ? *a == *b : signed_text == release_version;
  if (!same) return fail(ErrorKind::verification, "archive was signed for another version");
  return {};
}

}  // namespace

// Decodes only; no key takes part, so the value is still unverified here. A missing field and an
// empty one both give an empty string, which a caller needing a version has to refuse itself.
Result<std::string> signed_version_of(std::string_view signature_text) {
  auto sig = decode_signature(signature_text);
  if (!sig) return std::unexpected(sig.error());
  bool found = false;
  return std::string(version_field(sig->trusted_comment, found));
}

namespace {

// Built by decode_pair, so the two key ids are equal.
struct Decoded {
  PublicKey key;
  Signature sig;
};

[[nodiscard]] Result<Decoded> decode_pair(std::string_view public_key_text,
                                          std::string_view signature_text) {
  if (auto ok = ensure_sodium(); !ok) return std::unexpected(ok.error());
  auto key = decode_public_key(public_key_text);
  if (!key) return std::unexpected(key.error());
  auto sig = decode_signature(signature_text);
  if (!sig) return std::unexpected(sig.error());
  // The id only tells which key was used and proves nothing by itself; comparing it first gives a
  // clearer error than a failed signature check.
  if (sig->key_id != key->key_id)
    return fail(ErrorKind::verification, "signature was made with another key");
  return Decoded{*key, std::move(*sig)};
}

[[nodiscard]] Result<void> verify_global(const Decoded& d) {
  // The signed message is the 64 raw signature bytes followed directly by the comment. This ties
  // the comment to this one signature, so a comment taken from another release does not verify.
  std::string global_message(reinterpret_cast<const char*>(d.sig.signature.data()),
                             d.sig.signature.size());
  global_message += d.sig.trusted_comment;
  if (crypto_sign_verify_detached(d.sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), d.key.key.data()) != 0)
    return fail(ErrorKind::verification, "trusted comment signature does not verify");
  return {};
}

// The rest of the check once the signed message is known: the archive itself ("Ed") or its
// digest ("ED").
[[nodiscard]] Result<void> verify_message(const Decoded& d, const unsigned char* message,
                                          unsigned long long message_len,
                                          std::string_view release_version) {
  if (crypto_sign_verify_detached(d.sig.signature.data(), message, message_len, d.key.key.data()) !=
      0)
    return fail(ErrorKind::verification, "archive signature does not verify");
  // The comment is verified before its version is read, so the version decision rests on signed
  // text.
  if (auto ok = verify_global(d); !ok) return std::unexpected(ok.error());
  return check_signed_version(d.sig.trusted_comment, release_version);
}

using Digest = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

// Feeds the file's first size bytes to a BLAKE2b state, in pieces so memory does not grow with
// the archive.
[[nodiscard]] Result<void> hash_file(crypto_generichash_state& state, int fd, std::uint64_t size) {
  std::vector<unsigned char> buffer(1 << 20);
  std::uint64_t offset = 0;
  while (offset < size) {
    // The last piece is cut to what remains: 2.5 MiB is read as 1, 1 and 0.5 MiB. pread may return
    // less than asked, so offset advances by n and not by want.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
    ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Error::from_errno(errno, "reading the archive"));
    if (n == 0) return fail(ErrorKind::io, "the archive file is shorter than downloaded");
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// A read-only mapping of a whole file, unmapped on every way out.
class Mapping {
 public:
  explicit Mapping(int fd, std::uint64_t size) : size_(static_cast<std::size_t>(size)) {
    // mmap refuses a length of zero, so an empty file stays unmapped with no error, and data()
    // then supplies a valid pointer for the zero-length message.
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      // Saved at once, as later calls may change errno before the caller asks.
      error_ = errno;
      return;
    }
    data_ = p;
    ::madvise(data_, size_, MADV_SEQUENTIAL);
  }
  ~Mapping() {
    if (data_) ::munmap(data_, size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  int error() const { return error_; }
  const unsigned char* data() const {
    static const unsigned char empty = 0;
    return data_ ? static_cast<const unsigned char*>(data_) : &empty;
  }

 private:
  void* data_ = nullptr;
  std::size_t size_;
  int error_ = 0;
};

}  // namespace

Result<void> verify_archive(std::string_view archive, std::string_view public_key_text,
                            std::string_view signature_text, std::string_view release_version) {
  auto d = decode_pair(public_key_text, signature_text);
  if (!d) return std::unexpected(d.error());
  const auto* bytes = reinterpret_cast<const unsigned char*>(archive.data());
  // The signature chooses the form: the digest is the message for "ED", the archive's own bytes
  // for "Ed".
  if (d->sig.prehashed) {
    Digest digest{};
    crypto_generichash(digest.data(), digest.size(), bytes, archive.size(), nullptr, 0);
    return verify_message(*d, digest.data(), digest.size(), release_version);
  }
  return verify_message(*d, bytes, archive.size(), release_version);
}

// Lives on the heap so that its address stays the same when the ArchiveVerifier is moved; the
// worker holds a plain pointer to it.
struct ArchiveVerifier::State {
  Decoded decoded;
  std::string release_version;
  // Used by the worker alone while it runs, and by finish only after the join, so it needs no
  // lock.
  crypto_generichash_state hash;

  // The background digest of a growing file.
  std::thread worker;
  std::mutex mutex;
  std::condition_variable grown;
  std::uint64_t available = 0;  // bytes of the file complete so far
  bool complete = false;        // no more will come
  // Written by the worker without the lock; like failure, it is read by finish only after the
  // join.
  std::uint64_t hashed = 0;
  std::optional<Error> failure;

  void hash_as_it_grows(int fd) {
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
      std::uint64_t until;
      {
        std::unique_lock lock(mutex);
        // Wakes for new bytes or for the end. With 1 MiB hashed and 3 MiB available, until becomes
        // 3 MiB and is worked off outside the lock, so advance does not wait for disk reads.
        grown.wait(lock, [&] { return available > hashed || complete; });
        until = available;
        if (hashed >= until) return;  // complete, and all of it hashed
      }
      while (hashed < until) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), until - hashed));
        ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(hashed));
        if (n < 0 && errno == EINTR) continue;
        // Bytes below until were announced as written, so an end of file here is an error. The
        // worker exits and finish reports the failure.
        if (n <= 0) {
          failure = n < 0 ? Error::from_errno(errno, "reading the archive")
                          : Error::of(ErrorKind::io, "the archive file is shorter than written");
          return;
        }
        crypto_generichash_update(&hash, buffer.data(), static_cast<std::size_t>(n));
        hashed += static_cast<std::uint64_t>(n);
      }
    }
  }

  // Ends the worker without cancelling it: bytes already announced are still hashed before the
  // join returns. A second call does nothing, as the thread is no longer joinable.
  void stop() {
    if (!worker.joinable()) return;
    {
      std::lock_guard lock(mutex);
      complete = true;
    }
    grown.notify_one();
    worker.join();
  }
  // Joins before the members are destroyed; destroying a joinable std::thread would terminate the
  // program.
  ~State() { stop(); }
};

// These are defined here because unique_ptr needs the complete State to destroy it.
ArchiveVerifier::ArchiveVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
ArchiveVerifier::ArchiveVerifier(ArchiveVerifier&&) noexcept = default;
ArchiveVerifier& ArchiveVerifier::operator=(ArchiveVerifier&&) noexcept = default;
ArchiveVerifier::~ArchiveVerifier() = default;

Result<ArchiveVerifier> ArchiveVerifier::begin(std::string_view public_key_text,
                                               std::string_view signature_text,
                                               std::string_view release_version) {
  auto d = decode_pair(public_key_text, signature_text);
  if (!d) return std::unexpected(d.error());
  auto state = std::make_unique<State>();
  state->decoded = std::move(*d);
  state->release_version = std::string(release_version);
  // The digest length is an input to BLAKE2b, so it must equal the length given to
  // crypto_generichash_final.
  crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return ArchiveVerifier(std::move(state));
}

void ArchiveVerifier::follow(int fd) {
  // Nothing to hash early when the archive itself is signed, and a second call keeps the first
  // descriptor.
  if (!state_->decoded.sig.prehashed || state_->worker.joinable()) return;
  State* s = state_.get();
  s->worker = std::thread([s, fd] { s->hash_as_it_grows(fd); });
}

void ArchiveVerifier::advance(std::uint64_t size) {
  if (!state_->worker.joinable()) return;
  {
    std::lock_guard lock(state_->mutex);
    // size is the total so far, not an increment.
    state_->available = size;
  }
  state_->grown.notify_one();
}

Result<void> ArchiveVerifier::finish(int fd, std::uint64_t size) {
  State& s = *state_;
  if (s.decoded.sig.prehashed) {
    if (s.worker.joinable()) {
      // The final size must be set before stop marks the end; otherwise the worker could see
      // complete with an older size and leave the tail unhashed.
      advance(size);
      s.stop();
    } else if (auto ok = hash_file(s.hash, fd, size); !ok) {
      return ok;
    } else {
      s.hashed = size;
    }
    if (s.failure) return std::unexpected(*s.failure);
    // Also catches a size below one announced earlier: after advance(100) has been hashed, finish
    // with 90 fails here.
    if (s.hashed != size) return fail(ErrorKind::io, "the archive was not read in full");
    Digest digest{};
    crypto_generichash_final(&s.hash, digest.data(), digest.size());
    return verify_message(s.decoded, digest.data(), digest.size(), s.release_version);
  }
  // The legacy form signs the archive itself in one piece: mapped, not read into memory.
  if (size > std::numeric_limits<std::size_t>::max())
    return fail(ErrorKind::io, "the archive is too large to map");
  Mapping mapping(fd, size);
  if (mapping.error() != 0)
    return std::unexpected(Error::from_errno(mapping.error(), "mapping the archive"));
  return verify_message(s.decoded, mapping.data(), size, s.release_version);
}

Result<void> verify_archive_file(int fd, std::uint64_t size, std::string_view public_key_text,
                                 std::string_view signature_text,
                                 std::string_view release_version) {
  auto verifier = ArchiveVerifier::begin(public_key_text, signature_text, release_version);
  if (!verifier) return std::unexpected(verifier.error());
  // With no follow before it, finish hashes the file on the calling thread.
  return verifier->finish(fd, size);
}

}  // namespace vantro::update

namespace vantro::update {

// Vouches for the comment alone; no archive is looked at, so the result says nothing about a
// particular file's bytes.
Result<std::string> verified_trusted_comment(std::string_view public_key_text,
                                             std::string_view signature_text) {
  auto d = decode_pair(public_key_text, signature_text);
  if (!d) return std::unexpected(d.error());
  if (auto ok = verify_global(*d); !ok) return std::unexpected(ok.error());
  return d->sig.trusted_comment;
}

std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name) {
  for (;;) {
    const auto tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    // A plain prefix match, so name should include its colon: "roll" would match "rollout:50" and
    // return "out:50". A field with nothing after name gives an empty string, a missing one
    // nullopt.
    if (field.starts_with(name)) return std::string(field.substr(name.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace vantro::update
