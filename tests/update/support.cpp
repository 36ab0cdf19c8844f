#include "support.hpp"

#include <sodium.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantro::update::testing {

int sh(const std::string& command) {
  int status = std::system(command.c_str());
  // A shell that did not exit by itself gives -1, which no exit status (0 to 255) can be.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quote(const fs::path& p) {
  std::string out = "'";
  // Inside single quotes only the quote itself needs care: it's becomes 'it'\''s'.
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  // A file that cannot be opened gives an empty string, the same as an empty file.
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string base64(std::string_view bytes) {
  if (sodium_init() < 0) throw std::runtime_error("sodium");
  // The macro counts the terminating NUL: 3 bytes need 5 characters, cut to 4 below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Keys make_keys(const fs::path& dir) {
  Keys keys{dir / "update.pub", dir / "update.key", {}};
  fs::create_directories(dir);
  if (sh("minisign -G -W -f -p " + quote(keys.public_file) + " -s " + quote(keys.secret_file) +
         " >/dev/null 2>&1") != 0)
    throw std::runtime_error("minisign -G failed");
  keys.public_text = base64(read_file(keys.public_file));
  return keys;
}

std::string sign_file(const Keys& keys, const fs::path& file, std::string_view trusted_comment,
                      bool legacy) {
  fs::path sig = file.string() + ".minisig";
  std::string cmd = "minisign -S -s " + quote(keys.secret_file) + " -m " + quote(file) + " -x " +
                    quote(sig) + " -t " + quote(std::string(trusted_comment)) +
                    (legacy ? " -l" : "") + " </dev/null >/dev/null 2>&1";
  if (sh(cmd) != 0) throw std::runtime_error("minisign -S failed");
  return base64(read_file(sig));
}

fs::path source_root() {
  return fs::path(VANTRO_TEST_SOURCE_ROOT);
}

}  // namespace vantro::update::testing
