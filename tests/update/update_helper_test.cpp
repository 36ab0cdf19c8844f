// The messages a run goes to the update helper and back with, and the helper itself.
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.hpp"
#include "update/run_messages.hpp"

namespace vantro::update {
namespace {

using testing::quote;
using testing::ScratchDir;

// The values are chosen to strain the encoding: quotes, a backslash, a newline and a tab in the
// key, line breaks in the certificate, a space and non-ASCII bytes in the path. The refusal test
// below edits the encoded text by searching for some of these values, so a change here must be
// carried over there.
RunOrder sample_order() {
  RunOrder order;
  order.request.settings.endpoints = {"https://127.0.0.1:9/downloads/linux/latest.json",
                                      "https://updates.example/{{target}}/{{current_version}}"};
  order.request.settings.public_key = "RWQ\"key\\with\nodd\tbytes";
  order.request.current_version = "1.0.2";
  order.request.bundle_identifier = "com.pelmora.desktop";
  order.request.extra_ca_pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  order.request.may_ask_administrator = false;
  order.interactive = false;
  order.executable = "/opt/Vantro \xc3\xa9/vantro";
  return order;
}

TEST(UpdateHelperMessages, OrdersAndResultsComeBackAsTheyWent) {
  const RunOrder order = sample_order();
  auto back = decode_run_order(encode_run_order(order));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->request.settings.endpoints, order.request.settings.endpoints);
  EXPECT_EQ(back->request.settings.public_key, order.request.settings.public_key);
  EXPECT_EQ(back->request.current_version, order.request.current_version);
  EXPECT_EQ(back->request.bundle_identifier, order.request.bundle_identifier);
  EXPECT_EQ(back->request.extra_ca_pem, order.request.extra_ca_pem);
  EXPECT_EQ(back->request.may_ask_administrator, false);
  EXPECT_EQ(back->interactive, false);
  EXPECT_EQ(back->executable, order.executable);

  // Each outcome has to survive the trip under its own name, along with a failure text that needs
  // escaping.
  for (RunOutcome outcome : {RunOutcome::check_failed, RunOutcome::up_to_date,
                             RunOutcome::install_failed, RunOutcome::update_ready,
                             RunOutcome::approval_missing, RunOutcome::awaiting_approval}) {
    const RunResult result{outcome, "1.0.3", "the check failed: \"quoted\"\n"};
    auto got = decode_run_result(encode_run_result(result));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->outcome, outcome);
    EXPECT_EQ(got->new_version, "1.0.3");
    EXPECT_EQ(got->failure, result.failure);
  }
}

TEST(UpdateHelperMessages, AnythingElseIsRefusedNamingWhat) {
  const std::string good = encode_run_order(sample_order());
  // Replaces the first match in a good order, so each case differs from it in one place. The
  // search text must match the encoder's output to the letter, without added spaces. If it is not
  // found, replace throws std::out_of_range, so a stale case cannot pass unnoticed.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string text;
    // Text the error message has to contain. The case that opens an object after endpoints never
    // closes it, so the message as a whole is no JSON and the field is not named.
    const char* named;
  } orders[] = {
      {"", "not a JSON object"},
      {good.substr(0, good.size() - 1), "not a JSON object"},
      {"[1,2]", "not a JSON object"},
      {with("\"interactive\":false", "\"interactive\":\"no\""), "interactive"},
      {with("\"current_version\":\"1.0.2\",", ""), "current_version"},
      {with("\"endpoints\":[", "\"endpoints\":[7,"), "endpoints"},
      {with("\"endpoints\":[", "\"endpoints\":{\"a\":["), "not a JSON object"},
      {with("\"/opt/", "\"opt/"), "not an absolute path"},
  };
  for (const auto& c : orders) {
    auto got = decode_run_order(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_NE(got.error().message.find(c.named), std::string::npos) << got.error().message;
  }
  // An outcome name that does not exist, a missing new_version, a number for the outcome, and JSON
  // that is no object.
  for (const char* text : {"{\"outcome\":\"installed\",\"new_version\":\"\",\"failure\":\"\"}",
                           "{\"outcome\":\"up_to_date\",\"failure\":\"\"}",
                           "{\"outcome\":3,\"new_version\":\"\",\"failure\":\"\"}", "null"}) {
    EXPECT_FALSE(decode_run_result(text)) << text;
  }
}

// The helper as the program runs it: the order on standard input, the result on standard output.
struct HelperRun {
  int status;
  std::string out;
  std::string err;
};

// With exec the helper takes over the shell's process, so no shell stands between it and the test,
// whose process id is the default after --for. Passing another id plays a stranger. Both outputs
// go to files, which are read before the scratch folder goes away.
HelperRun run_helper(const std::string& order, pid_t parent = ::getpid()) {
  ScratchDir dir;
  testing::write_file(dir / "order", order);
  // The runs' state goes to a cache folder of the test's own.
  const int status = testing::sh("XDG_CACHE_HOME=" + quote(dir / "cache") + " exec " +
                                 quote(VANTRO_UPDATE_HELPER) + " --for " +
                                 std::to_string(parent) + " <" + quote(dir / "order") + " >" +
                                 quote(dir / "out") + " 2>" + quote(dir / "err"));
  return {status, testing::read_file(dir / "out"), testing::read_file(dir / "err")};
}

TEST(UpdateHelperProcess, RunsTheOrderAndAnswersWithItsOutcome) {
  // Nothing listens on port 9: the check fails, and the helper says so as a result.
  RunOrder order = sample_order();
  // Keeps only the local endpoint and drops the templated one, so that no request leaves the
  // machine.
  order.request.settings.endpoints.resize(1);
  // The sample's certificate is only a placeholder text; left in, it could be the reason for the
  // failure instead of the refused connection.
  order.request.extra_ca_pem.clear();
  auto run = run_helper(encode_run_order(order));
  // A failed check is still an answered order, so the status is 0 and the failure is in the
  // result. Status 2 is for an order that was not run.
  ASSERT_EQ(run.status, 0) << run.err;
  auto result = decode_run_result(run.out);
  ASSERT_TRUE(result) << run.out;
  EXPECT_EQ(result->outcome, RunOutcome::check_failed);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(result->failure.rfind("the check failed: ", 0), 0u) << result->failure;
}

TEST(UpdateHelperProcess, RefusesAnUnreadableOrderOrAStranger) {
  // Valid JSON, but none of the fields an order needs. Standard output stays empty, so the caller
  // has no half-written result to decode, and the reason goes to standard error.
  auto unreadable = run_helper("{}");
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_EQ(unreadable.out, "");
  EXPECT_NE(unreadable.err.find("vantro-update: the update helper's message is malformed"),
            std::string::npos) << unreadable.err;

  // Started for another process than its parent: that program has ended, nobody reads a result.
  auto stranger = run_helper(encode_run_order(sample_order()), 1);
  EXPECT_EQ(stranger.status, 2);
  EXPECT_EQ(stranger.out, "");
  EXPECT_NE(stranger.err.find("has ended"), std::string::npos) << stranger.err;
}

}  // namespace
}  // namespace vantro::update
