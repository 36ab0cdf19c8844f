// vantro-exchange SOURCE TARGET: puts the unpacked release SOURCE in place of TARGET, which must
// be the directory this helper is installed in. Run through pkexec by an update of an
// installation the user may not write; it copies and checks the release itself (see
// staged_exchange.hpp), so nothing the user can still change reaches the installed directory.
// Exit status 0 on success, 1 otherwise (never pkexec's own 126 and 127), with one line on
// standard error saying why.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "update/staged_exchange.hpp"

namespace {

// Who asked: pkexec names the user it ran the helper for; run directly, the helper's own user.
uid_t caller_uid() {
  if (::geteuid() == 0) {
    if (const char* text = std::getenv("PKEXEC_UID")) {
      unsigned long value = 0;
      auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
      if (ec == std::errc() && *end == '\0') return static_cast<uid_t>(value);
    }
  }
  return ::getuid();
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "vantro-exchange: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return refuse("usage: vantro-exchange SOURCE TARGET");
  auto installed = vantro::update::own_directory();
  if (!installed) return refuse(installed.error().message);
  auto done = vantro::update::stage_and_exchange({argv[1], argv[2], *installed, caller_uid()});
  if (!done) return refuse(done.error().message);
  return 0;
}
