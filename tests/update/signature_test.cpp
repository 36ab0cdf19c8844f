/*
 * Checks signature verification against keys and signatures from the real minisign tool, both for
 * archives held in memory and for archives read through a file descriptor. The suite makes two key
 * pairs and one patterned archive once; the tests sign what they need and pass archive, public
 * key, signature text and expected version to the verifier. Two helpers take a signature or key
 * file apart, change one line and wrap it again, so that a refusal can be traced to one altered
 * part.
 */
#include "update/signature.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support.hpp"
#include "update/archive_file.hpp"

namespace vantro::update {
namespace {

using namespace vantro::update::testing;

// Keys and signatures from the real minisign, made once for the suite.
class UpdateSignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    keys_ = make_keys(dir_->path() / "keys");
    other_keys_ = make_keys(dir_->path() / "other");
    // Byte i is i * 131 % 251, so the bytes run 0, 131, 11 and so on and repeat after 251, a prime
    // that lines up with no power-of-two block size. Swapped or dropped blocks would therefore
    // change the content.
    archive_ = std::string(100000, '\0');
    for (std::size_t i = 0; i < archive_.size(); ++i)
      archive_[i] = static_cast<char>(i * 131 % 251);
    write_file(dir_->path() / "a.tar.gz", archive_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Each call overwrites the signature file beside the shared archive; the returned text was read
  // from it before that, so earlier results stay valid. With no keys given it signs with keys_.
  static std::string sign(std::string_view comment, bool legacy = false,
                          const Keys* keys = nullptr) {
    return sign_file(keys ? *keys : keys_, dir_->path() / "a.tar.gz", comment, legacy);
  }

  static ScratchDir* dir_;
  static Keys keys_;
  static Keys other_keys_;
  static std::string archive_;
};

ScratchDir* UpdateSignatureTest::dir_ = nullptr;
Keys UpdateSignatureTest::keys_;
Keys UpdateSignatureTest::other_keys_;
std::string UpdateSignatureTest::archive_;

// From a file, as a download is checked: the digest form read in pieces (the archive spans
// several), the legacy form mapped; one changed byte or a shorter file fails either.
TEST_F(UpdateSignatureTest, ArchiveFilesVerifyLikeBytes) {
  const std::string big(3 << 20, 'b');
  write_file(dir_->path() / "big.tar.gz", big);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = sign_file(keys_, dir_->path() / "big.tar.gz", "version:1.0.3", legacy);
    auto file = ArchiveFile::from_bytes(big, dir_->path());
    ASSERT_TRUE(file);
    EXPECT_TRUE(verify_archive_file(file->fd(), file->size(), keys_.public_text, sig, "1.0.3"));
    EXPECT_FALSE(
        verify_archive_file(file->fd(), file->size() - 1, keys_.public_text, sig, "1.0.3"));
    std::string changed = big;
    // Ten bytes from the end, so a reader that stopped after the first pieces would miss it; 'b'
    // (0x62) becomes 'c' (0x63) and the size stays the same.
    changed[changed.size() - 10] ^= 1;
    auto tampered = ArchiveFile::from_bytes(changed, dir_->path());
    ASSERT_TRUE(tampered);
    EXPECT_FALSE(
        verify_archive_file(tampered->fd(), tampered->size(), keys_.public_text, sig, "1.0.3"));
    auto empty = ArchiveFile::create_in(dir_->path());
    ASSERT_TRUE(empty);
    EXPECT_FALSE(verify_archive_file(empty->fd(), 0, keys_.public_text, sig, "1.0.3"));
  }
}

// Rewrites one line of a Base64-wrapped signature or key file.
std::string edit_line(const std::string& b64, std::size_t index,
                      const std::function<std::string(std::string)>& edit) {
  std::string text = *base64_decode(b64);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text after the last newline counts as a line even when empty: "a\nb\n" gives "a", "b" and "",
  // so joining restores the same text apart from the edit.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  lines.push_back(text.substr(start));
  lines[index] = edit(lines[index]);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
  return base64(joined);
}

// Changes the raw bytes under one Base64 line and encodes them again, so the line still decodes
// and the refusal has to come from a check on length, algorithm, key id or signature.
std::string edit_bytes(const std::string& line, const std::function<void(std::string&)>& edit) {
  std::string raw = *base64_decode(line);
  edit(raw);
  return base64(raw);
}

TEST_F(UpdateSignatureTest, PrehashedAndLegacySignaturesVerify) {
  EXPECT_TRUE(verify_archive(archive_, keys_.public_text, sign("version:1.0.3"), "1.0.3"));
  EXPECT_TRUE(verify_archive(archive_, keys_.public_text, sign("version:1.0.3", true), "1.0.3"));
  auto prehashed = decode_signature(sign("x"));
  auto legacy = decode_signature(sign("x", true));
  ASSERT_TRUE(prehashed && legacy);
  EXPECT_TRUE(prehashed->prehashed);
  EXPECT_FALSE(legacy->prehashed);
  auto key = decode_public_key(keys_.public_text);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->key_id, prehashed->key_id);
  // Base64 makes four characters of each started group of three bytes, so 152 characters are 38
  // groups, a key file of 112 to 114 bytes.
  EXPECT_EQ(keys_.public_text.size(), 152u);
}

// A release is accepted when the trusted comment names its exact version, a leading v aside, or
// names none. Fields are separated by tabs and matched from their start, so xversion: is no
// version field. Build metadata and pre-release tags count as part of the version.
TEST_F(UpdateSignatureTest, SignedVersionRule) {
  struct Case {
    const char* comment;
    const char* release;
    bool ok;
  } cases[] = {
      {"timestamp:1\tfile:a.tar.gz\tversion:1.0.3", "1.0.3", true},
      {"version:v1.0.3", "1.0.3", true},
      {"version:1.0.4", "1.0.3", false},
      {"version:1.0.3+b.1", "1.0.3", false},
      {"version:1.0.3-rc.1", "1.0.3", false},
      {"version:1.0", "1.0.3", false},
      {"version:1.0\tversion:1.0.3", "1.0.3", false},  // the first field decides
      {"timestamp:1\tfile:a.tar.gz", "1.0.3", true},   // no version named: accepted
      {"", "1.0.3", true},
      {"xversion:9.9.9", "1.0.3", true},
  };
  for (const auto& c : cases) {
    for (bool legacy : {false, true}) {
      auto r = verify_archive(archive_, keys_.public_text, sign(c.comment, legacy), c.release);
      EXPECT_EQ(r.has_value(), c.ok) << c.comment << " legacy=" << legacy;
    }
  }
}

// Each case spoils one of the three inputs, archive, key or signature, and leaves the other two
// intact. The release asked for is 1.0.3 throughout.
TEST_F(UpdateSignatureTest, TamperingAndMalformedInputsFail) {
  const std::string good = sign("version:1.0.3");
  const std::string good_legacy = sign("version:1.0.3", true);
  std::string flipped_archive = archive_;
  flipped_archive[5000] ^= 1;

  struct Case {
    const char* name;
    std::string archive;
    std::string key;
    std::string signature;
  };
  std::vector<Case> cases = {
      {"other key", archive_, keys_.public_text, sign("version:1.0.3", false, &other_keys_)},
      {"other public key", archive_, other_keys_.public_text, good},
      {"flipped archive byte", flipped_archive, keys_.public_text, good},
      {"flipped archive byte legacy", flipped_archive, keys_.public_text, good_legacy},
      {"flipped comment byte", archive_, keys_.public_text,
       edit_line(good, 2,
                 [](std::string l) {
                   // The comment ends in 1.0.3, so '3' (0x33) becomes '2' (0x32), while the global
                   // signature still covers the old text.
                   l.back() ^= 1;
                   return l;
                 })},
      {"missing trusted comment prefix", archive_, keys_.public_text,
       edit_line(good, 2, [](std::string l) { return l.substr(1); })},
      {"flipped global signature", archive_, keys_.public_text,
       edit_line(good, 3,
                 [](std::string l) { return edit_bytes(l, [](std::string& r) { r[0] ^= 1; }); })},
      {"bad base64 signature", archive_, keys_.public_text, "!!!" + good},
      {"truncated base64", archive_, keys_.public_text, good.substr(0, good.size() - 1)},
      {"bad base64 key", archive_, "*" + keys_.public_text, good},
      {"bad base64 signature line", archive_, keys_.public_text,
       edit_line(good, 1, [](std::string l) { return l + "#"; })},
      {"short signature line", archive_, keys_.public_text,
       edit_line(
           good, 1,
           [](std::string l) { return edit_bytes(l, [](std::string& r) { r.pop_back(); }); })},
      {"long global signature", archive_, keys_.public_text,
       edit_line(good, 3,
                 [](std::string l) { return edit_bytes(l, [](std::string& r) { r += 'x'; }); })},
      {"short key", archive_,
       edit_line(keys_.public_text, 1,
                 [](std::string l) { return edit_bytes(l, [](std::string& r) { r.pop_back(); }); }),
       good},
      {"wrong signature algorithm", archive_, keys_.public_text,
       edit_line(good, 1,
                 [](std::string l) { return edit_bytes(l, [](std::string& r) { r[1] = 'x'; }); })},
      {"wrong key algorithm", archive_,
       edit_line(keys_.public_text, 1,
                 [](std::string l) { return edit_bytes(l, [](std::string& r) { r[0] = 'R'; }); }),
       good},
      {"other key id", archive_, keys_.public_text,
       edit_line(good, 1,
                 [](std::string l) { return edit_bytes(l, [](std::string& r) { r[3] ^= 1; }); })},
      {"too few lines", archive_, keys_.public_text, base64("untrusted comment: x\nabc")},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(verify_archive(c.archive, c.key, c.signature, "1.0.3")) << c.name;
  // The harness can pass: the unmodified pair verifies.
  EXPECT_TRUE(verify_archive(archive_, keys_.public_text, good, "1.0.3"));
}

TEST_F(UpdateSignatureTest, CarriageReturnsBeforeNewlinesAreRemoved) {
  std::string text = *base64_decode(sign("version:1.0.3"));
  std::string crlf;
  // The global signature covers the trusted comment without a carriage return, so the verifier has
  // to drop the added one before it checks that line.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify_archive(archive_, keys_.public_text, base64(crlf), "1.0.3"));
}

}  // namespace
}  // namespace vantro::update
