/*
 * Gives the window state tests whole-file reads and writes in binary mode, so that texts compare
 * byte for byte.
 */
#pragma once
// A scratch directory for one test and small file helpers.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "support/scratch_dir.hpp"

namespace vantro::platform::testing {

namespace fs = std::filesystem;

using Scratch = vantro::testing::ScratchDir;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the text can be read back at
  // once.
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace vantro::platform::testing
