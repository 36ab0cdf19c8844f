/*
 * Formats one desktop entry and finds, writes or removes its file. Values are checked before they
 * enter the text, and the command goes through two layers of escaping: quote_exec_argument for the
 * Exec line, then escape_string for the file's string values. The file functions keep no state and
 * take the directory and file name from the caller. They open, close and unlink through
 * StateFileOps, so a caller can put its own operations in place of the system's.
 */
#include "platform/autostart/autostart.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "common/utf8.hpp"

namespace vantro::platform {
namespace {

// A desktop entry's values are UTF-8 text without control characters; tab and line feed have
// escapes of their own.
[[nodiscard]] Result<void> check_value(std::string_view text, bool tab_and_newline,
                                       std::string_view what) {
  if (!utf8::is_valid(text))
    return fail(ErrorKind::invalid_argument, std::string(what) + " is not UTF-8");
  // Read as unsigned, the bytes of a non-ASCII letter are 0x80 or more and pass. Where char is
  // signed they would be negative, less than 0x20, and refused as control characters.
  for (unsigned char c : text) {
    // Command arguments may hold a tab or line feed; the name, comment and icon are checked with
    // false, so there both are refused.
    if (tab_and_newline && (c == '\t' || c == '\n')) continue;
    if (c < 0x20 || c == 0x7f) {
      return fail(ErrorKind::invalid_argument, std::string(what) + " holds a control character");
    }
  }
  return {};
}

// The escapes of a string value: a backslash doubled, tab and line feed by name.
std::string escape_string(std::string_view text) {
  // One pass over the input, so the backslashes added here are not doubled again.
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::string> autostart_directory(const EnvLookup& env) {
  return config_directory("autostart", env);
}

Result<std::string> autostart_directory() {
  return config_directory("autostart");
}

Result<std::string> quote_exec_argument(std::string_view argument) {
  if (auto checked = check_value(argument, true, "the argument"); !checked) {
    return std::unexpected(checked.error());
  }
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

Result<std::string> format_autostart_entry(const AutostartEntry& entry) {
  if (entry.command.empty()) return fail(ErrorKind::invalid_argument, "no command");
  // The program's path is always quoted; an option made only of plain characters reads
  // better as it is.
  const auto plain = [](std::string_view argument) {
    // An empty argument is not plain: unquoted it would vanish between two spaces, so it is
    // written as "". '%' and '$' are not in the set either, which sends them through the quoting.
    return !argument.empty() && argument.find_first_not_of(
                                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789-_=./,:+@") == std::string_view::npos;
  };
  std::string exec;
  for (const std::string& argument : entry.command) {
    // exec is empty only before the first argument, since even an empty argument adds its two
    // quotes. That keeps the program's path out of the plain branch.
    if (!exec.empty()) {
      exec += ' ';
      if (plain(argument)) {
        exec += argument;
        continue;
      }
    }
    auto quoted = quote_exec_argument(argument);
    if (!quoted) return std::unexpected(quoted.error());
    exec += *quoted;
  }
  for (const auto& [value, what] :
       {std::pair{&entry.name, "the name"}, std::pair{&entry.comment, "the comment"},
        std::pair{&entry.icon, "the icon"}}) {
    if (auto checked = check_value(*value, false, what); !checked) {
      return std::unexpected(checked.error());
    }
  }
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + escape_string(entry.name) + "\n";
  // An empty comment or icon leaves its line out, while Name is written even when empty.
  if (!entry.comment.empty()) text += "Comment=" + escape_string(entry.comment) + "\n";
  if (!entry.icon.empty()) text += "Icon=" + escape_string(entry.icon) + "\n";
  // The second layer of escaping: the path /opt/a$b is "/opt/a\$b" in exec, quotes included, and
  // "/opt/a\\$b" in the file. A reader undoes the string escapes first, then the quoting.
  text += "Exec=" + escape_string(exec) + "\n";
  text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

bool autostart_present(const std::string& directory, std::string_view file_name, StateFileOps& os) {
  // Opened, not stat'ed, so the seam sees it; a directory of that name is no entry.
  const std::string path = directory + "/" + std::string(file_name);
  // Without O_NONBLOCK, opening a FIFO of that name would wait for a writer and hold up the
  // calling thread.
  const int fd = os.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  // A file that cannot be opened, for lack of read permission for instance, counts as absent.
  if (fd < 0) return false;
  struct stat st {};
  const bool entry = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  os.close(fd);
  return entry;
}

Result<void> write_autostart(const std::string& directory, std::string_view file_name,
                             std::string_view text, StateFileOps& os) {
  // The directory has to exist before a file can be put in it; if it cannot be made, nothing is
  // written.
  if (auto made = create_directories(directory, os); !made) return made;
  return replace_file_atomically(directory, file_name, text, os);
}

Result<void> remove_autostart(const std::string& directory, std::string_view file_name,
                              StateFileOps& os) {
  const std::string path = directory + "/" + std::string(file_name);
  if (os.unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(Error::from_errno(errno, "cannot remove " + path));
  }
  return {};
}

}  // namespace vantro::platform
