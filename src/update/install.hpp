#pragma once
// Replacing the installed bundle with the contents of a verified release archive.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "update/archive_file.hpp"
#include "update/command_runner.hpp"
#include "update/os_seam.hpp"

namespace vantro::update {

struct InstallOptions {
  std::string bundle_identifier;          // the marker both bundles must carry
  std::string os = "linux";               // which marker rule applies
  std::filesystem::path temp_dir;         // empty: the system's temporary directory
  std::filesystem::path home_dir;         // empty: $HOME
  std::filesystem::path exchange_helper;  // the privileged exchange; empty: none installed
  std::string signature;                  // the archive's signature text, for the helper
  OsOps* os_ops = nullptr;                // null: the real calls
  CommandRunner* runner = nullptr;        // null: real processes
  bool may_ask_administrator = true;      // false: never run the privileged helper
};

// Unpacks the archive next to the bundle's volume and moves it into place: one-step exchange,
// else two moves, else the administrator-authorised exchange; on a failed move the previous
// bundle is put back or kept under "(previous version)". A bundle the user may not replace goes
// to the privileged helper at once, which is handed the signed archive and unpacks it itself.
// One install at a time in this process.
[[nodiscard]] Result<void> install_bundle(std::string_view archive,
                                          const std::filesystem::path& bundle,
                                          const InstallOptions& options);
// The same from a downloaded archive file.
[[nodiscard]] Result<void> install_bundle(const ArchiveFile& archive,
                                          const std::filesystem::path& bundle,
                                          const InstallOptions& options);

// The user may replace the bundle in place (write access to it and to its parent); otherwise
// only the privileged helper can, with an administrator's approval.
bool user_may_replace(OsOps& os, const std::filesystem::path& bundle);

// temp_dir, or the system's temporary directory when it is empty.
std::filesystem::path resolve_temp_dir(const std::filesystem::path& temp_dir);
// Where the install's temporary directories go: temp_dir when it is on the bundle's volume,
// else the bundle's parent when that is; otherwise a failure.
[[nodiscard]] Result<std::filesystem::path> choose_temp_base(OsOps& os,
                                                             const std::filesystem::path& bundle,
                                                             const std::filesystem::path& temp_dir);

}  // namespace vantro::update
