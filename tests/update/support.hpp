#pragma once
// Shared fixtures of the update tests: scratch directories, shell commands, minisign keys.
#include <filesystem>
#include <string>
#include <string_view>

#include "support/scratch_dir.hpp"

namespace vantro::update::testing {

namespace fs = std::filesystem;

using ScratchDir = vantro::testing::ScratchDir;

// Runs a command with /bin/sh; returns its exit status.
int sh(const std::string& command);
std::string quote(const fs::path& p);

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, std::string_view data);

std::string base64(std::string_view bytes);

// A minisign key pair made without a password.
struct Keys {
  fs::path public_file;
  fs::path secret_file;
  std::string public_text;  // Base64 of the public-key file, as the program carries it
};
Keys make_keys(const fs::path& dir);
// Signs a file with minisign and returns the feed's signature text (Base64 of the .minisig).
std::string sign_file(const Keys& keys, const fs::path& file, std::string_view trusted_comment,
                      bool legacy = false);

// The repository root, for the release tool.
fs::path source_root();

}  // namespace vantro::update::testing
