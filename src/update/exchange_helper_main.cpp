// vantro-exchange TARGET < RELEASE: installs a signed release in place of TARGET, which must be
// the directory this helper is installed in. Run as root through pkexec by an update of an
// installation the user may not write. The release arrives on standard input (release_input.hpp:
// the feed's signature text, then the archive), never as a path, and is installed only when the
// update key built into this helper signed it for a version newer than this helper's own (see
// staged_exchange.hpp). Exit status 0 on success, 1 otherwise (never pkexec's own 126 and 127),
// with one line on standard error saying why.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "update/exchange_settings.hpp"
#include "update/staged_exchange.hpp"

namespace {

int refuse(const std::string& why) {
  std::fprintf(stderr, "vantro-exchange: %s\n", why.c_str());
  return 1;
}

// The caller's limits pass through pkexec: a small file-size limit would kill the helper with
// SIGXFSZ halfway through a copy. Every limit that can stop a copy is raised as far as root may.
void raise_limits() {
  for (int resource : {RLIMIT_FSIZE, RLIMIT_CPU, RLIMIT_AS, RLIMIT_DATA, RLIMIT_STACK}) {
    const struct rlimit unlimited { RLIM_INFINITY, RLIM_INFINITY };
    if (::setrlimit(resource, &unlimited) != 0) {
      struct rlimit current;
      if (::getrlimit(resource, &current) == 0) {
        current.rlim_cur = current.rlim_max;
        (void)::setrlimit(resource, &current);
      }
    }
  }
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 1024) {
    files.rlim_cur = files.rlim_max < 1024 ? files.rlim_max : 1024;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }
}

// The terminal and a closed pipe must not end a run halfway; what a kill still can, the exchange
// survives (the old tree or the new one, complete) and the next run's sweep clears.
void ignore_signals() {
  for (int s : {SIGXFSZ, SIGHUP, SIGINT, SIGTSTP, SIGPIPE}) ::signal(s, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  raise_limits();
  ignore_signals();
  ::umask(022);
  if (argc != 2) return refuse("usage: vantro-exchange TARGET < signed release");
  if (::geteuid() != 0) return refuse("runs as root only, through pkexec");
  auto installed = vantro::update::own_directory();
  if (!installed) return refuse(installed.error().message);
  auto done = vantro::update::stage_and_exchange(
      {argv[1], *installed, STDIN_FILENO, vantro::update::built_in_helper_settings()});
  if (!done) return refuse(done.error().message);
  return 0;
}
