#pragma once
// Semantic Versioning 2.0.0: strict parsing, the canonical text form, and the order the update
// check uses (precedence, then build metadata as a tie-breaker so a rebuilt release counts as
// newer than the same version without metadata).
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vantro::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // identifiers between "-" and "+"
  std::vector<std::string> build;        // identifiers after "+"

  // A full "major.minor.patch[-pre][+build]" text and nothing else.
  [[nodiscard]] static Result<Version> parse(std::string_view text);

  // major.minor.patch, then "-" and the pre-release part, then "+" and the build part.
  std::string to_string() const;

  // Equal in every part, build metadata compared as written.
  friend bool operator==(const Version&, const Version&) = default;
};

// Precedence of Semantic Versioning 2.0.0 (build metadata ignored).
std::strong_ordering compare_precedence(const Version& a, const Version& b);
// Precedence, then build metadata: none is lowest, identifiers one by one (numeric by value and
// below alphanumeric, more leading zeros higher on equal value, alphanumeric in byte order),
// a shorter list lower when all its identifiers are equal.
std::strong_ordering compare_versions(const Version& a, const Version& b);

// Removes every leading lower-case "v", as feeds and signed comments may write "v1.0.3".
std::string_view strip_v_prefix(std::string_view text);

}  // namespace vantro::update
