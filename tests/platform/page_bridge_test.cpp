// The page bridge's native end: the invoke key, the call check over contexts, windows and
// commands, the argument refusals, dropped calls and transport faults.
#include "platform/bridge/page_bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "platform/bridge/json_description.hpp"
#include "platform/bridge/scripts.hpp"
#include "platform/bridge/z85.hpp"

namespace vantro::platform::bridge {
namespace {

using shell::BridgeOutcome;
using shell::BridgeRequest;
using shell::BridgeResponse;
using shell::BridgeTransport;

// Pins down what callers of the page bridge see, by building complete calls and comparing the
// flattened response text. The first tests take the building blocks alone: Z85 text, the invoke
// key made from it, and the wording used for a JSON value of the wrong type. The fixture then
// wires a bridge to two vectors, one filled by the tray command and one by the bridge's reports,
// so a test can tell an answered refusal from a dropped call and prove that the command did not
// run. Calls arrive through two transports, a request with URL and headers or a page call with
// separate fields, and both go through the same handle(). The final test looks only at the
// generated page scripts.
constexpr std::array<std::uint8_t, 16> kKeyBytes{1, 2,  3,  4,  5,  6,  7,  8,
                                                 9, 10, 11, 12, 13, 14, 15, 16};

// ---- Z85 and the key -------------------------------------------------------------------------

TEST(Z85, EncodesTheReferenceVector) {
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  // Each frame of 4 bytes becomes 5 characters, so these 8 bytes give 10.
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
}

TEST(Z85, EdgesOfTheAlphabetAndLengthsThatAreNotWholeFrames) {
  const std::uint8_t zeros[4] = {0, 0, 0, 0};
  const std::uint8_t ones[4] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(z85_encode(zeros), "00000");
  // The largest frame, 4294967295, has the base-85 digits 82, 23, 54, 12 and 0, which the alphabet
  // writes as %, n, S, c and 0. Together with the all-zero frame this covers both ends of the
  // value range.
  EXPECT_EQ(z85_encode(ones), "%nSc0");
  const std::uint8_t three[3] = {1, 2, 3};
  // A partial frame is refused, not padded. Empty input is different: zero is a multiple of 4, so
  // it encodes to an empty string and is not a failure.
  EXPECT_EQ(z85_encode(three), std::nullopt);
  EXPECT_EQ(z85_encode(std::span<const std::uint8_t>{}), "");
}

TEST(InvokeKey, DrawsSixteenBytesOnceAsTwentyCharacters) {
  int draws = 0;
  // The byte source is passed in, which makes the key predictable here. The source must fill the
  // whole span it is handed; 16 bytes are 4 frames, hence 4 * 5 = 20 characters.
  auto key = InvokeKey::draw([&](std::span<std::uint8_t> out) -> Result<void> {
    ++draws;
    EXPECT_EQ(out.size(), 16u);
    std::copy(kKeyBytes.begin(), kKeyBytes.end(), out.begin());
    return {};
  });
  ASSERT_TRUE(key);
  EXPECT_EQ(draws, 1);
  // Dereferencing the optional is fine because 16 is a multiple of 4, so the encoder has a value
  // to return.
  EXPECT_EQ(key->text(), *z85_encode(kKeyBytes));
  EXPECT_EQ(key->text().size(), InvokeKey::kTextLength);
}

TEST(InvokeKey, SystemKeysDifferAndAFailingSourceIsAnError) {
  auto a = InvokeKey::draw(), b = InvokeKey::draw();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->text().size(), 20u);
  // Two independent draws of 128 random bits are equal with a chance of 1 in 2^128, so a failure
  // here means the source repeats itself, not bad luck.
  EXPECT_NE(a->text(), b->text());
  auto failed = InvokeKey::draw(
      [](std::span<std::uint8_t>) -> Result<void> { return fail(ErrorKind::io, "no entropy"); });
  // Must stop the test on failure, since error() below is only meaningful when the draw failed.
  // The source's own message has to survive inside the key's error.
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("no entropy"), std::string::npos);
}

TEST(InvokeKey, MatchesOnlyItself) {
  const InvokeKey key = InvokeKey::from_bytes(kKeyBytes);
  const std::string text = key.text();
  EXPECT_TRUE(key.matches(text));
  std::string flipped = text;
  // Picks a replacement that is sure to differ: a final 'a' becomes 'b', and anything else becomes
  // 'a'. The length stays at 20, so only the content can give the mismatch away.
  flipped.back() = flipped.back() == 'a' ? 'b' : 'a';
  // Covers each way a comparison could stop too early: nothing at all, one wrong last character, a
  // 19-character prefix, the key with a tail, the key twice, and a wrong text of the right length.
  for (const std::string& wrong : {std::string(), flipped, text.substr(0, 19), text + "x",
                                   text + text, std::string(20, '0')}) {
    EXPECT_FALSE(key.matches(wrong)) << wrong;
  }
}

// ---- JSON value descriptions -----------------------------------------------------------------

TEST(JsonDescription, Table) {
  // The number's JSON type decides the wording, not its value: 5 is an integer while 5.0 stays
  // floating point. 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value, and must
  // not turn into a float or a negative number. Floats are written out without an exponent, so
  // 1e21 appears with all its digits. Sequences and maps are named without their contents.
  const std::pair<const char*, const char*> cases[] = {
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"5.0", "floating point `5.0`"},
      {"-0.25", "floating point `-0.25`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"null", "null"},
      {"[1,2]", "sequence"},
      {"{\"a\":1}", "map"},
      {"\"x\"", "string \"x\""},
  };
  for (auto [json, description] : cases) {
    EXPECT_EQ(describe_json_value(nlohmann::json::parse(json)), description) << json;
  }
}

// ---- the call check --------------------------------------------------------------------------

class PageBridgeTest : public ::testing::Test {
 protected:
  PageBridgeTest()
      : config_(*config::AppConfig::create(config::product_settings())),
        key_(InvokeKey::from_bytes(kKeyBytes)),
        bridge_(key_, config_.permissions, registry(),
                [this](std::string_view line) { reports_.emplace_back(line); }) {}

  // Registers a single command that records its title. The other command names used in the tests
  // are absent from this registry, yet their expected answer is the ACL refusal, so a caller
  // cannot learn from the text whether a command exists.
  CommandRegistry registry() {
    CommandRegistry commands;
    commands.add("set_tray_title",
                 tray_title_command([this](std::string_view t) { titles_.emplace_back(t); }));
    return commands;
  }

  BridgeRequest request(std::string command, std::string body = R"({"title":"$482,310.55"})",
                        std::string origin = "https://app.pelmora.com",
                        std::string window = "main") {
    // The defaults form a call that succeeds, so a test changes just the part it is about and can
    // blame the outcome on that change.
    BridgeRequest r;
    r.transport = BridgeTransport::request;
    r.window_label = window;
    r.webview_label = window;
    r.caller = std::move(origin);
    // The name goes into the path exactly as given. That lets a test pass a percent-encoded name,
    // and an empty name yields a URL with nothing after the slash.
    r.url = "ipc://localhost/" + command;
    r.body = std::move(body);
    r.content_type = "application/json";
    // Header names are lower case here, and tests that erase or overwrite a header must use the
    // same spelling to hit these entries.
    r.headers = {{"vantro-callback", "11"},
                 {"vantro-error", "22"},
                 {"vantro-invoke-key", key_.text()},
                 {"content-type", "application/json"}};
    return r;
  }

  // A call as the page-side native bridge sends it: its frame's URL, the key it added, the
  // arguments as JSON text or bytes.
  BridgeRequest page_call(std::string command, std::string args, std::string frame_url,
                          bool raw = false, std::optional<std::string> key = {}) {
    // This transport carries the command and key in their own fields; there is no ipc URL and
    // there are no callback headers to fill in.
    BridgeRequest r;
    r.transport = BridgeTransport::page;
    r.window_label = r.webview_label = "main";
    r.caller = std::move(frame_url);
    r.command = std::move(command);
    // Leaving the argument out sends the right key. An explicit value, even an empty string, is
    // sent as it is.
    r.key = key.value_or(key_.text());
    r.body = std::move(args);
    r.raw = raw;
    return r;
  }

  // "ok null", "error <text>" or "dropped".
  static std::string answer(const BridgeResponse& r) {
    // The body is ignored for a dropped call, so comparing with "dropped" checks the outcome
    // alone. There is no default label; the return after the switch covers a value outside the
    // enumerators.
    switch (r.outcome) {
      case BridgeOutcome::ok:
        return "ok " + r.body;
      case BridgeOutcome::error:
        return "error " + r.body;
      case BridgeOutcome::dropped:
        return "dropped";
    }
    return "?";
  }

  config::AppConfig config_;
  InvokeKey key_;
  std::vector<std::string> titles_;
  std::vector<std::string> reports_;
  // Members are initialised in declaration order, and the bridge's initialiser reads config_ and
  // key_, so it has to stay below them. Being last, it is also destroyed before the vectors its
  // callbacks append to.
  PageBridge bridge_;
};

TEST_F(PageBridgeTest, ContextsWindowsAndCommands) {
  struct Case {
    const char* origin;
    const char* window;
    const char* command;
    const char* expected;
  };
  const Case cases[] = {
      {"https://app.pelmora.com", "main", "set_tray_title", "ok null"},
      {"vantro://localhost", "main", "set_tray_title", "ok null"},
      {"https://www.app.pelmora.com", "main", "set_tray_title",
       "error Command set_tray_title not allowed by ACL"},
      {"https://checkout.stripe.com", "main", "set_tray_title",
       "error Command set_tray_title not allowed by ACL"},
      {"https://billing.stripe.com", "main", "set_tray_title",
       "error Command set_tray_title not allowed by ACL"},
      {"https://demo.supabase.co", "main", "set_tray_title",
       "error Command set_tray_title not allowed by ACL"},
      {"https://cdn.plaid.com", "main", "set_tray_title",
       "error Command set_tray_title not allowed by ACL"},
      {"http://app.pelmora.com", "main", "set_tray_title",
       "error Command set_tray_title not allowed by ACL"},
      {"https://app.pelmora.com:8443", "main", "set_tray_title",
       "error Command set_tray_title not allowed by ACL"},
      {"vantro://localhost:8080", "main", "set_tray_title",
       "error Command set_tray_title not allowed by ACL"},
      {"https://app.pelmora.com", "settings", "set_tray_title",
       "error Command set_tray_title not allowed by ACL"},
      {"vantro://localhost", "main2", "set_tray_title",
       "error Command set_tray_title not allowed by ACL"},
      // The commands of the shell's own page scripts and services: in no grant.
      {"https://app.pelmora.com", "main", "dialog_message",
       "error Command dialog_message not allowed by ACL"},
      {"https://app.pelmora.com", "main", "opener_open_url",
       "error Command opener_open_url not allowed by ACL"},
      {"https://app.pelmora.com", "main", "webview_print",
       "error Command webview_print not allowed by ACL"},
      {"https://app.pelmora.com", "main", "event_listen",
       "error Command event_listen not allowed by ACL"},
      {"https://app.pelmora.com", "main", "window_start_dragging",
       "error Command window_start_dragging not allowed by ACL"},
      {"vantro://localhost", "main", "set_tray_titles",
       "error Command set_tray_titles not allowed by ACL"},
      // The command name is percent-decoded from the path.
      {"https://app.pelmora.com", "main", "set%5Ftray%5Ftitle", "ok null"},
      {"https://app.pelmora.com", "main", "a%20b", "error Command a b not allowed by ACL"},
  };
  int allowed = 0;
  for (const Case& c : cases) {
    // The body is valid for the tray command in every row, so a refusal can only come from the
    // call check and not from the arguments.
    EXPECT_EQ(answer(bridge_.handle(request(c.command, R"({"title":"t"})", c.origin, c.window))),
              c.expected)
        << c.origin << " " << c.window << " " << c.command;
    // Counting from the table keeps the check below right when rows are added. At present three
    // rows are allowed.
    if (std::string_view(c.expected) == "ok null") ++allowed;
  }
  // Only the allowed calls reached the command.
  EXPECT_EQ(titles_.size(), static_cast<std::size_t>(allowed));
  // An ACL refusal is answered to the caller and leaves no report.
  EXPECT_TRUE(reports_.empty());
}

TEST_F(PageBridgeTest, ArgumentRefusals) {
  const std::string prefix = "error invalid args `title` for command `set_tray_title`: ";
  // Two kinds of refusal are kept apart. Without a title, which includes bodies that are not
  // objects such as null or [1,2], the key is missing; with a title of another type, an explicit
  // null included, the type is invalid and the value is described.
  const std::pair<const char*, std::string> cases[] = {
      {"{}", "error command set_tray_title missing required key title"},
      {R"({"name":"x"})", "error command set_tray_title missing required key title"},
      {"null", "error command set_tray_title missing required key title"},
      {"[1,2]", "error command set_tray_title missing required key title"},
      {R"({"title":5})", prefix + "invalid type: integer `5`, expected a string"},
      {R"({"title":-5})", prefix + "invalid type: integer `-5`, expected a string"},
      {R"({"title":1.5})", prefix + "invalid type: floating point `1.5`, expected a string"},
      {R"({"title":true})", prefix + "invalid type: boolean `true`, expected a string"},
      {R"({"title":null})", prefix + "invalid type: null, expected a string"},
      {R"({"title":["a"]})", prefix + "invalid type: sequence, expected a string"},
      {R"({"title":{"a":1}})", prefix + "invalid type: map, expected a string"},
      {R"({"title":"Net worth $1"})", "ok null"},
      {R"({"title":""})", "ok null"},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(answer(bridge_.handle(request("set_tray_title", body))), expected) << body;
  }
  // Only the last two rows got through. An empty title is a valid string and must reach the
  // command.
  EXPECT_EQ(titles_, (std::vector<std::string>{"Net worth $1", ""}));
}

TEST_F(PageBridgeTest, RawBytesHaveNoTitle) {
  BridgeRequest r = request("set_tray_title", std::string("\x01\x02\x03", 3));
  // Only the field changes; the content-type header built by request() still says JSON. The
  // expected answer therefore shows that the field decides, since parsing these bytes as JSON
  // would give a different error.
  r.content_type = "application/octet-stream";
  EXPECT_EQ(answer(bridge_.handle(r)), "error command set_tray_title missing required key title");
  EXPECT_TRUE(titles_.empty());
}

TEST_F(PageBridgeTest, WrongMissingEmptyAndOverlongKeysAreDroppedUnanswered) {
  std::vector<BridgeRequest> calls;
  for (const std::string& key : {std::string("0000000000000000000a"), std::string(),
                                 key_.text() + "x", key_.text().substr(0, 19)}) {
    calls.push_back(request("set_tray_title"));
    calls.back().headers["vantro-invoke-key"] = key;
  }
  calls.push_back(request("set_tray_title"));
  // An absent header is a separate case from the empty value above.
  calls.back().headers.erase("vantro-invoke-key");
  // The key is checked before the permission: a refused command with a wrong key is dropped too.
  calls.push_back(request("dialog_message", "{}", "https://checkout.stripe.com"));
  calls.back().headers["vantro-invoke-key"] = "guess";
  calls.push_back(page_call("set_tray_title", R"({"title":"x"})", "https://app.pelmora.com/",
                            false, std::string("0000000000000000000a")));
  for (const auto& call : calls) {
    EXPECT_EQ(answer(bridge_.handle(call)), "dropped") << call.body;
  }
  EXPECT_TRUE(titles_.empty());
  // One report for each dropped call, which is the only trace such a call leaves because the page
  // gets no answer.
  ASSERT_EQ(reports_.size(), calls.size());
  for (const auto& line : reports_) {
    // One of the calls sends the real key with an "x" appended, so a report that quoted the
    // received value would be caught here too.
    EXPECT_EQ(line.find(key_.text()), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

TEST_F(PageBridgeTest, TransportFaultsNameTheFault) {
  // Both helpers start from a fresh valid request, so each case carries exactly one fault.
  auto without = [this](const char* name) {
    BridgeRequest r = request("set_tray_title");
    r.headers.erase(name);
    return r;
  };
  auto with = [this](const char* name, const char* value) {
    BridgeRequest r = request("set_tray_title");
    r.headers[name] = value;
    return r;
  };
  // An empty caller counts as a missing Origin, whereas "null", which browsers send for an opaque
  // origin, is present but does not parse as a URL.
  BridgeRequest no_origin = request("set_tray_title", R"({"title":"x"})", "");
  BridgeRequest bad_origin = request("set_tray_title", R"({"title":"x"})", "null");
  BridgeRequest bad_body = request("set_tray_title", "{title:");
  BridgeRequest bad_url = request("set_tray_title");
  bad_url.url = "ipc://elsewhere/set_tray_title";
  BridgeRequest no_command = request("");
  // The key is right in every case, so the caller gets a message instead of silence. Callback ids
  // must be plain decimal numbers that fit in 32 bits: 4294967296 is 2^32, one too many.
  const std::pair<BridgeRequest, const char*> cases[] = {
      {without("vantro-callback"), "error missing header Vantro-Callback"},
      {without("vantro-error"), "error missing header Vantro-Error"},
      {with("vantro-callback", "-1"), "error malformed header Vantro-Callback"},
      {with("vantro-callback", "4294967296"), "error malformed header Vantro-Callback"},
      {with("vantro-error", "12a"), "error malformed header Vantro-Error"},
      {no_origin, "error missing header Origin"},
      {bad_origin, "error the Origin header is not a URL"},
      {bad_body, "error the request body is not JSON"},
      {bad_url, "error the request is not for ipc://localhost/<command>"},
      {no_command, "error the request is not for ipc://localhost/<command>"},
  };
  for (const auto& [r, expected] : cases)
    EXPECT_EQ(answer(bridge_.handle(r)), expected) << expected;
  // The largest id that still fits, 2^32 - 1, is accepted, which fixes the limit from the other
  // side.
  EXPECT_EQ(answer(bridge_.handle(with("vantro-callback", "4294967295"))), "ok null");
  EXPECT_EQ(titles_.size(), 1u);
}

TEST_F(PageBridgeTest, PageCallsAreJudgedByTheirFrameAndAnswered) {
  struct Case {
    std::string frame;
    std::string args;
    bool raw;
    const char* expected;
  };
  // The frame is given by its full address, and path, query and fragment must not affect the
  // decision. Each title is different, so the recorded list shows which calls ran.
  const Case cases[] = {
      {"https://app.pelmora.com/portfolio?tab=1#top", R"({"title":"$1"})", false, "ok null"},
      {"vantro://localhost/index.html", R"({"title":"$2"})", false, "ok null"},
      // A frame of another origin inside the service's page, by its own URL.
      {"https://checkout.stripe.com/c/pay", R"({"title":"$3"})", false,
       "error Command set_tray_title not allowed by ACL"},
      {"about:blank", R"({"title":"$4"})", false, "error Command set_tray_title not allowed by ACL"},
      {"https://app.pelmora.com/", R"({"title":5})", false,
       "error invalid args `title` for command `set_tray_title`: invalid type: integer `5`, "
       "expected a string"},
      {"https://app.pelmora.com/", "\x01\x02", true,
       "error command set_tray_title missing required key title"},
      {"https://app.pelmora.com/", "{title:", false, "error the call's arguments are not JSON"},
      {"", R"({"title":"$5"})", false, "error the calling frame's address is not a URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(bridge_.handle(page_call("set_tray_title", c.args, c.frame, c.raw))),
              c.expected)
        << c.frame << " " << c.args;
  }
  EXPECT_EQ(titles_, (std::vector<std::string>{"$1", "$2"}));
  EXPECT_EQ(answer(bridge_.handle(page_call("", "{}", "https://app.pelmora.com/"))),
            "error the call has no command");
  // The command comes back in the refusal as the page wrote it.
  EXPECT_EQ(answer(bridge_.handle(page_call("</script>\u2028", "{}", "https://app.pelmora.com/"))),
            "error Command </script>\u2028 not allowed by ACL");
  // Neither of the last two calls reached the command.
  EXPECT_EQ(titles_.size(), 2u);
}

// ---- the page scripts ------------------------------------------------------------------------

TEST(BridgeScripts, OrderLabelsAndNoKey) {
  const InvokeKey key = InvokeKey::from_bytes(kKeyBytes);
  auto set = bridge_scripts("main", "main");
  // Has to stop the test on a mismatch, because the loop below uses the page index to read the six
  // markers.
  ASSERT_EQ(set.page.size(), 6u);
  // Position matters: script i must contain marker i, so reordering the scripts means reordering
  // this list.
  const char* markers[] = {"not allowed by ACL",      "event_listen",    "data-vantro-drag-region",
                           "window.confirm",          "opener_open_url", "window.print"};
  for (std::size_t i = 0; i < set.page.size(); ++i) {
    EXPECT_NE(set.page[i].find(markers[i]), std::string::npos) << "script " << i;
    // A leftover placeholder would mean that the label was never filled in.
    EXPECT_EQ(set.page[i].find("__WINDOW_LABEL__"), std::string::npos) << "script " << i;
    EXPECT_EQ(set.page[i].find(key.text()), std::string::npos) << "script " << i;
  }
  EXPECT_NE(set.page[0].find(R"(currentWindow: Object.freeze({label: "main"}))"),
            std::string::npos);
  // A label cannot end its literal.
  auto odd = bridge_scripts("a\"b", "main");
  // The quote inside the label must come out escaped, with a backslash before it; otherwise it
  // would close the string and the rest of the label would run as script.
  EXPECT_NE(odd.page[0].find(R"(label: "a\"b")"), std::string::npos);
}

}  // namespace
}  // namespace vantro::platform::bridge
