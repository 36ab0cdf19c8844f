/*
 * Checks that the path reported for the running program is absolute, names this test binary and
 * leads to a regular file.
 */
#include "common/self_executable.hpp"

#include <gtest/gtest.h>

namespace vantro {
namespace {

TEST(SelfExecutable, NamesThisTestProgram) {
  auto path = self_executable();
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "common_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

}  // namespace
}  // namespace vantro
