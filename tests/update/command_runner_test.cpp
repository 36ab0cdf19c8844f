// Processes the update starts, fed on standard input as the privileged helper is: the whole
// input arrives while the command's output is read, and a command that stops reading early
// neither hangs the caller nor ends it with SIGPIPE.
#include "update/command_runner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support.hpp"
#include "update/archive_file.hpp"

namespace vantro::update {
namespace {

using namespace vantro::update::testing;

TEST(CommandRunnerInput, FeedsTheHeadAndTheFileAndSurvivesAReaderThatStops) {
  ScratchDir dir;
  // Larger than a pipe holds, so writing and reading must take turns.
  const std::string body(3 << 20, 'a');
  auto file = ArchiveFile::from_bytes(body, dir.path());
  ASSERT_TRUE(file);
  CommandRunner runner;
  const CommandInput input{"head\n", file->fd(), file->size()};

  auto counted = runner.run({"sh", "-c", "wc -c; echo said >&2"}, input);
  ASSERT_TRUE(counted) << counted.error().message;
  EXPECT_EQ(counted->exit_status, 0);
  EXPECT_EQ(std::stoul(counted->output), 5 + body.size());
  EXPECT_EQ(counted->error_output, "said\n");

  auto stopped = runner.run({"head", "-c", "3"}, input);
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(stopped->output, "hea");
  // The file is read with pread: its offset stays where it was, for whoever reads it next.
  EXPECT_EQ(::lseek(file->fd(), 0, SEEK_CUR), static_cast<off_t>(body.size()));

  // Without input the command reads an empty standard input.
  auto empty = runner.run({"wc", "-c"});
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::stoul(empty->output), 0u);
}

}  // namespace
}  // namespace vantro::update
