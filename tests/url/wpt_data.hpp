#pragma once
// Access to the web-platform-tests data folder (VANTRO_WPT_DIR) and a per-file tally that the
// conformance tests print: passed / failed / not applicable, with a reason per group.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vantro::url::test {

inline std::filesystem::path wpt_dir() {
  return std::filesystem::path(VANTRO_WPT_DIR);
}

// The tests are written for script APIs that take UTF-16 and turn a lone surrogate into U+FFFD
// before parsing; the same replacement here keeps those cases meaningful for UTF-8 input.
inline std::string replace_lone_surrogates(const std::string& text) {
  auto surrogate_at = [&](std::size_t i, char lo, char hi) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    const char a = static_cast<char>(text[i + 2] | 0x20), b = static_cast<char>(text[i + 3] | 0x20);
    return a == 'd' && b >= lo && b <= hi;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (surrogate_at(i, '8', 'b') && surrogate_at(i + 6, 'c', 'f')) {
      out.append(text, i, 12);
      i += 11;
    } else if (surrogate_at(i, '8', 'f')) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The parsed file, or nullopt with the reason when it cannot be read.
inline std::optional<nlohmann::json> load_wpt(const std::string& name, std::string& why) {
  const auto path = wpt_dir() / name;
  std::ifstream in(path);
  if (!in) {
    why = "web-platform-tests data not found at " + path.string() +
          " (set VANTRO_WPT_DIR to the folder holding " + name + ")";
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return nlohmann::json::parse(replace_lone_surrogates(text));
}

#define VANTRO_LOAD_WPT_OR_SKIP(var, name)    \
  std::string var##_why;                      \
  auto var##_opt = load_wpt(name, var##_why); \
  if (!var##_opt) {                           \
    std::cout << var##_why << "\n";           \
    GTEST_SKIP() << var##_why;                \
  }                                           \
  const nlohmann::json& var = *var##_opt

class Tally {
 public:
  explicit Tally(std::string file) : file_(std::move(file)) {}
  void pass() { ++passed_; }
  void fail() { ++failed_; }
  // Reasons are grouped by their text up to " e.g. "; the first example of a group is kept.
  void not_applicable(const std::string& reason) {
    const std::size_t eg = reason.find(" e.g. ");
    std::string key = eg == std::string::npos ? reason : reason.substr(0, eg);
    auto [it, inserted] = reasons_.try_emplace(key, 0);
    if (inserted) examples_[key] = reason;
    ++it->second;
    ++na_;
  }
  int failed() const { return failed_; }
  int passed() const { return passed_; }
  void print() const {
    std::cout << file_ << ": " << passed_ << " passed, " << failed_ << " failed, " << na_
              << " not applicable\n";
    for (const auto& [reason, count] : reasons_) {
      std::cout << "  not applicable (" << count << "): " << examples_.at(reason) << "\n";
    }
  }
  ~Tally() { print(); }

 private:
  std::string file_;
  int passed_ = 0, failed_ = 0, na_ = 0;
  std::map<std::string, int> reasons_;
  std::map<std::string, std::string> examples_;
};

}  // namespace vantro::url::test
