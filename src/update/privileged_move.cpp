#include "update/privileged_move.hpp"

namespace vantro::update {

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string privileged_move_script(const PrivilegedMove& m) {
  const std::string helper = shell_quote(m.exchange_helper.string());
  const std::string extraction = shell_quote(m.extraction.string());
  const std::string bundle = shell_quote(m.bundle.string());
  const std::string backup = shell_quote(m.backup.string());
  // mv -T never moves a path into an existing directory of the target's name.
  std::string s;
  // The new tree was unpacked by the user who asked for the update; left as it is, an install
  // owned by root would afterwards be that user's to change under everyone else. It takes the
  // installed bundle's owner and group first (links themselves, never what they point to), and
  // nothing is replaced when that fails.
  s += "chown -R -h --reference=" + bundle + " -- " + extraction + " 2>/dev/null || exit 1\n";
  s += "out=$( { if [ -x " + helper + " ]; then " + helper + " " + extraction + " " + bundle +
       "; else echo failed; fi; } 2>/dev/null )\n";
  s += "case \"$out\" in\n";
  s += "swapped)\n  rm -rf -- " + extraction + "\n  ;;\n";
  s += "failed)\n";
  s += "  mv -T -- " + bundle + " " + backup + " || exit 1\n";
  s += "  if ! mv -T -- " + extraction + " " + bundle + "; then\n";
  s += "    mv -T -- " + backup + " " + bundle + "\n    exit 1\n  fi\n";
  s += "  rm -rf -- " + backup + "\n  ;;\n";
  s += "*)\n  exit 1\n  ;;\nesac\n";
  return s;
}

std::vector<std::string> privileged_command(const std::string& script) {
  return {"pkexec", "/bin/sh", "-c", script};
}

Result<void> run_privileged_move(const PrivilegedMove& move, CommandRunner& runner) {
  auto outcome = runner.run(privileged_command(privileged_move_script(move)));
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->exit_status == 0) return {};
  // pkexec: 126 the authentication was dismissed, 127 not authorised.
  if (outcome->exit_status == 126 || outcome->exit_status == 127)
    return fail(ErrorKind::permission_denied, "administrator authorisation refused");
  return fail(ErrorKind::io, "privileged move failed");
}

}  // namespace vantro::update
