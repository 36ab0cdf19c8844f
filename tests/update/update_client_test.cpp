/*
 * Drives the update client over real HTTPS against a local server, from the feed check through
 * download and signature verification to the installed bundle. A test puts its answers on the
 * server, builds a client from the shared identity and options, and then judges three things: the
 * result, the requests the server saw, and what is left on disk. Certificates and signing keys
 * last for the whole suite, while server, folders and state file are new for each test. Within one
 * test the state file carries ETags, retry times and the rollout draw from one client to the next.
 * The last tests run the release tool through the shell, two of them feeding its output back to
 * the client.
 */
#include "update/update_client.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "craft.hpp"
#include "https_server.hpp"
#include "support.hpp"
#include "update/feed.hpp"

namespace vantro::update {
namespace {

using namespace vantro::update::testing;
using nlohmann::json;

// The client options point back into the fixture: a raw pointer to the command runner and a clock
// that captures this. Copies of options_ made in a test share both, so a client built from them
// must not outlive the fixture.
class UpdateClientTest : public ::testing::Test {
 protected:
  // Must run before the first SetUp, which reads the certificates from here. One set for the suite
  // means that the server certificate, the CA given to the client and the signing keys match in
  // every test.
  static void SetUpTestSuite() { trust_ = std::make_unique<SuiteTrust>(); }
  static void TearDownTestSuite() { trust_.reset(); }

  void SetUp() override {
    server_ = std::make_unique<HttpsServer>(trust_->certs);
    bundle_ = scratch_ / "apps" / "Vantro";
    // The marker holds the same identifier as the identity below. FullRoundWithTheReleaseTool
    // expects it to read the same after an install.
    write_file(bundle_ / ".vantro-bundle", "com.pelmora.desktop\n");
    write_file(bundle_ / "vantro", "old");
    // Created up front because the download tests list this directory, and listing a missing one
    // would throw.
    fs::create_directories(scratch_ / "tmp");
    // 1.0.2 is the running version that feed versions are compared with, and the system and
    // architecture give the keys linux-x86_64-app and linux-x86_64. The identity is fixed here, so
    // it still says 1.0.2 after a test has installed 1.0.3.
    identity_ =
        make_identity("1.0.2", "linux", "x86_64", "com.pelmora.desktop", bundle_ / "vantro");
    options_.extra_ca_pem = trust_->certs.ca_pem;
    options_.temp_dir = scratch_ / "tmp";
    options_.runner = &runner_;
    // Lies inside the scratch folder, so neither the user's own state nor that of another test can
    // sway a check.
    options_.state_file = scratch_ / "cache" / "update-state.json";
    // Reads now_ at each call, so a test moves the client's time by assigning now_, even after the
    // options have been copied.
    options_.wall_clock = [this] { return now_; };
  }

  std::string url(const std::string& path) const { return server_->origin() + path; }

  // Builds a new client for each call, so only the state file and the server link one check to the
  // next. A failed creation comes back as the error of the check, so a test that expects failure
  // here does not tell the two apart.
  Result<std::optional<AvailableUpdate>> check(std::vector<std::string> endpoints) {
    auto client =
        UpdateClient::create({std::move(endpoints), trust_->keys.public_text}, identity_, options_);
    if (!client) return std::unexpected(client.error());
    return client->check();
  }

  // Takes the version as it is, so that a case can publish a malformed one such as "1.0" or
  // "vv1.0.3".
  static json release(const std::string& version, json platforms) {
    return json{{"version", version},
                {"notes", "n"},
                {"pub_date", "2026-01-02T03:04:05Z"},
                {"platforms", std::move(platforms)}};
  }
  // entry("app") gives the path /dl/app and the signature text "sig-app". That is enough for a
  // check; a test that goes on to download needs a real signature from sign_file.
  json entry(const std::string& name) const {
    return json{{"url", url("/dl/" + name)}, {"signature", "sig-" + name}};
  }

  // Answers every command with zero and no output, and starts no process.
  struct NoProcesses : CommandRunner {
    Result<CommandOutcome> run(const std::vector<std::string>&, const CommandInput& = {}) override {
      return CommandOutcome{0, ""};
    }
  } runner_;

  static inline std::unique_ptr<SuiteTrust> trust_;
  ScratchDir scratch_;
  std::unique_ptr<HttpsServer> server_;
  fs::path bundle_;
  Identity identity_;
  ClientOptions options_;
  // The same instant as the rollout start in PhasedRollout. The HTTP date in the Retry-After test
  // lies twelve hours after it, so changing this value shifts the expectations there.
  WallTime now_ = *rfc3339_time("2026-03-02T08:00:00Z");
};

// Pins down when the client goes on to the next endpoint. A 404, a failed request or JSON that is
// not a release passes the question on; a 204 ends it with no update; a body that does not parse
// as JSON ends it with an error, even if the next endpoint has a good release.
TEST_F(UpdateClientTest, FeedAnswersTable) {
  // Holds both keys that fit this machine, with different URLs, so the download path in the result
  // shows which one was chosen: the one ending in -app.
  const json both = {{"linux-x86_64-app", entry("app")}, {"linux-x86_64", entry("plain")}};
  const std::string good = release("1.0.3", both).dump();
  const std::string refused = "https://localhost:1/feed";  // nothing listens there

  // kNone is a successful check with an empty optional, kFail an error in place of a result.
  enum Outcome { kFail, kNone, kUpdate };
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // one per endpoint "/e0", "/e1", ...
    Outcome outcome;
    std::string version = "";
    std::string download = "";
    // Puts an endpoint that refuses connections ahead of the answers, so answers[0] belongs to the
    // second endpoint asked.
    bool first_refused = false;
  };
  // Some rows fix less obvious rules. A malformed entry for another platform fails the whole
  // release, although the entry for this machine is good. A missing entry for this machine is an
  // error for a newer release, but no update for an older one. Build metadata counts as newer
  // here, 1.0.2+build.1 over 1.0.2, although Semantic Versioning gives it no weight in precedence.
  // Pre-releases follow the usual order: 1.0.2-beta is below 1.0.2, and 1.0.3-beta.1 above it.
  const std::vector<Case> cases = {
      {"204 ends with no update", {{204, ""}}, kNone},
      {"204 after a failed request", {{204, ""}}, kNone, "", "", true},
      {"404 only", {{404, "nope"}}, kFail},
      {"404 then good", {{404, "nope"}, {200, good}}, kUpdate, "1.0.3", "/dl/app"},
      {"failed request then good", {{200, good}}, kUpdate, "1.0.3", "/dl/app", true},
      {"not JSON stops at once", {{200, "<html>"}, {200, good}}, kFail},
      {"cut-off body stops at once", {{200, good, "application/json", true}, {200, good}}, kFail},
      {"JSON not a release is passed over",
       {{200, "[1,2]"}, {200, good}},
       kUpdate,
       "1.0.3",
       "/dl/app"},
      {"invalid release only", {{200, R"({"version":"1.0.3"})"}}, kFail},
      {"version and name",
       {{200, json{{"version", "1.0.3"}, {"name", "1.0.3"}, {"platforms", both}}.dump()}},
       kFail},
      {"name instead of version",
       {{200, json{{"name", "v1.0.4"}, {"platforms", both}}.dump()}},
       kUpdate,
       "1.0.4",
       "/dl/app"},
      {"v prefix removed", {{200, release("vv1.0.3", both).dump()}}, kUpdate, "1.0.3", "/dl/app"},
      {"short version", {{200, release("1.0", both).dump()}}, kFail},
      {"bad pub_date",
       {{200, json{{"version", "1.0.3"}, {"pub_date", "yesterday"}, {"platforms", both}}.dump()}},
       kFail},
      {"malformed platform entry",
       {{200, release("1.0.3", json{{"linux-x86_64-app", entry("app")},
                                    {"darwin-x86_64", json{{"url", url("/x")}}}})
                  .dump()}},
       kFail},
      {"only os-arch key",
       {{200, release("1.0.3", json{{"linux-x86_64", entry("plain")}}).dump()}},
       kUpdate,
       "1.0.3",
       "/dl/plain"},
      {"no key for this machine",
       {{200, release("1.0.3", json{{"darwin-x86_64-app", entry("mac")}}).dump()}},
       kFail},
      {"top-level only",
       {{200, json{{"version", "1.0.3"}, {"url", url("/dl/top")}, {"signature", "s"}}.dump()}},
       kUpdate,
       "1.0.3",
       "/dl/top"},
      {"platforms win over top-level",
       {{200,
         json{
             {"version", "1.0.3"}, {"url", url("/dl/top")}, {"signature", "s"}, {"platforms", both}}
             .dump()}},
       kUpdate,
       "1.0.3",
       "/dl/app"},
      {"neither platforms nor signature",
       {{200, json{{"version", "1.0.3"}, {"url", url("/dl/top")}}.dump()}},
       kFail},
      {"same version", {{200, release("1.0.2", both).dump()}}, kNone},
      {"older version", {{200, release("0.9.0", both).dump()}}, kNone},
      {"older version without entry for us",
       {{200, release("1.0.1", json{{"darwin-x86_64", entry("mac")}}).dump()}},
       kNone},
      {"build metadata is newer",
       {{200, release("1.0.2+build.1", both).dump()}},
       kUpdate,
       "1.0.2+build.1",
       "/dl/app"},
      {"pre-release of next is newer",
       {{200, release("1.0.3-beta.1", both).dump()}},
       kUpdate,
       "1.0.3-beta.1",
       "/dl/app"},
      {"pre-release of same is older", {{200, release("1.0.2-beta", both).dump()}}, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> endpoints;
    if (c.first_refused) endpoints.push_back("https://localhost:1/feed");
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      // Each case gets URLs of its own, since all cases share one state file and that file keeps
      // its feed records by URL. Spaces become dashes to make a valid path: "404 then good" is
      // asked at /case/404-then-good/e0 and then e1.
      std::string path = "/case/" + std::string(c.name) + "/e" + std::to_string(i);
      for (auto& ch : path)
        if (ch == ' ') ch = '-';
      server_->answer(path, c.answers[i]);
      endpoints.push_back(url(path));
    }
    auto r = check(endpoints);
    switch (c.outcome) {
      case kFail:
        EXPECT_FALSE(r);
        break;
      case kNone:
        // ASSERT rather than EXPECT, because the next line dereferences r. The message is
        // evaluated only when the assertion fails, so error() is not called on a good result.
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_FALSE(r->has_value());
        break;
      case kUpdate:
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_TRUE(r->has_value());
        EXPECT_EQ((*r)->version, c.version);
        EXPECT_EQ((*r)->current_version, "1.0.2");
        EXPECT_EQ((*r)->download_url, url(c.download));
        // The target is the directory around the executable, not the executable named in the
        // identity.
        EXPECT_EQ((*r)->install_target, bundle_);
        break;
    }
  }
  (void)refused;
}

TEST_F(UpdateClientTest, RequestHeadersAndRecordFields) {
  server_->answer("/feed",
                  {200, release("v1.0.3", json{{"linux-x86_64-app", entry("app")}}).dump()});
  auto r = check({url("/feed")});
  ASSERT_TRUE(r && r->has_value());
  // The first star opens the result, the second the optional inside it; the assertion above covers
  // both.
  const AvailableUpdate& u = **r;
  EXPECT_EQ(u.platform_key, "linux-x86_64-app");
  EXPECT_EQ(u.signature, "sig-app");
  EXPECT_EQ(u.notes, "n");
  EXPECT_EQ(u.pub_date, "2026-01-02T03:04:05Z");
  // The raw record keeps the feed's own spelling with the v, while the version field has it
  // removed, as the table test shows.
  EXPECT_EQ(u.raw.at("version"), "v1.0.3");
  EXPECT_TRUE(u.headers.empty());
  auto seen = server_->requests();
  // Exactly one request: a check reads the feed and does not touch the archive.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers["Accept"], "application/json");
  // Names the running version, not the 1.0.3 on offer.
  EXPECT_EQ(seen[0].headers["User-Agent"], "vantro-updater/1.0.2");
}

TEST_F(UpdateClientTest, TlsIsAlwaysVerified) {
  // A 204 is a success for the client, so with this answer in place the failures below come from
  // the connection and not from the feed.
  server_->answer("/feed", {204, ""});
  // Control: trusted CA, right name.
  EXPECT_TRUE(check({url("/feed")}));
  // The certificate names localhost only.
  EXPECT_FALSE(check({"https://127.0.0.1:" + std::to_string(server_->port()) + "/feed"}));
  // Without the extra CA the system store alone does not trust the test CA.
  options_.extra_ca_pem.clear();
  EXPECT_FALSE(check({url("/feed")}));
  options_.extra_ca_pem = "not a certificate";
  // Text that is no certificate makes the check fail; it is not skipped in favour of the system
  // store.
  EXPECT_FALSE(check({url("/feed")}));
}

TEST_F(UpdateClientTest, SettingsAndCreation) {
  EXPECT_TRUE(
      validate_update_settings({{"https://app.pelmora.com/downloads/linux/latest.json"}, ""}));
  EXPECT_FALSE(
      validate_update_settings({{"http://app.pelmora.com/downloads/linux/latest.json"}, ""}));
  // One unacceptable URL spoils the whole list, even behind a good https one.
  EXPECT_FALSE(validate_update_settings({{"https://a/x", "file:///etc/passwd"}, ""}));
  EXPECT_FALSE(validate_update_settings({{"not a url"}, ""}));

  auto linux_settings = default_update_settings("https://app.pelmora.com", "KEY");
  EXPECT_EQ(linux_settings.endpoints,
            std::vector<std::string>{"https://app.pelmora.com/downloads/linux/latest.json"});
  EXPECT_EQ(linux_settings.public_key, "KEY");
  // The platform name is mapped to a folder: darwin becomes mac in the path. Without the third
  // argument the result above is the linux folder.
  EXPECT_EQ(default_update_settings("https://a.b", "K", "darwin").endpoints[0],
            "https://a.b/downloads/mac/latest.json");

  EXPECT_FALSE(UpdateClient::create({{}, "K"}, identity_));
  Identity nowhere = identity_;
  nowhere.executable.clear();
  EXPECT_FALSE(UpdateClient::create({{url("/feed")}, "K"}, nowhere));
}

// Reads through the descriptor because the downloaded file has no name to open. pread leaves the
// file offset where it was, so the check does not disturb a later reader of the same descriptor.
std::string contents(const ArchiveFile& file) {
  std::string out(file.size(), '\0');
  EXPECT_EQ(::pread(file.fd(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

TEST_F(UpdateClientTest, DownloadVerifiesAndFails) {
  const std::string archive = craft_archive(honest_bundle("1.0.3"));
  write_file(scratch_ / "a.tar.gz", archive);
  // The signed comment ties the archive to its version, so a valid signature for 1.0.3 cannot
  // carry a record that claims 1.0.4.
  const std::string sig = sign_file(trust_->keys, scratch_ / "a.tar.gz", "version:1.0.3");
  server_->answer("/dl/a", {200, archive, "application/octet-stream"});
  server_->answer("/dl/cut", {200, archive, "application/octet-stream", true});
  std::string tampered = archive;
  // Flips a single bit in the middle and keeps the length, so the transfer itself looks complete
  // and only verification can notice.
  tampered[tampered.size() / 2] ^= 0x40;
  server_->answer("/dl/tampered", {200, tampered, "application/octet-stream"});

  auto client =
      UpdateClient::create({{url("/feed")}, trust_->keys.public_text}, identity_, options_);
  ASSERT_TRUE(client);
  // Filled by hand instead of by a check, so each field can be made wrong on its own. The feed URL
  // given to the client is never asked here.
  AvailableUpdate u;
  u.version = "1.0.3";
  u.signature = sig;
  u.install_target = bundle_;

  u.download_url = url("/dl/a");
  auto ok = client->download(u);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(contents(*ok), archive);
  // The archive is in an unnamed file: nothing in the temporary directory, even while it is open.
  EXPECT_TRUE(fs::is_empty(scratch_ / "tmp"));
  auto seen = server_->requests();
  EXPECT_EQ(seen.back().headers["Accept"], "application/octet-stream");
  EXPECT_EQ(seen.back().headers["User-Agent"], "vantro-updater/1.0.2");

  // Signature and version stay right in this loop, so each failure comes from what the server
  // sends: no answer set for the path, a body cut short, or altered bytes.
  for (const char* path : {"/dl/missing", "/dl/cut", "/dl/tampered"}) {
    u.download_url = url(path);
    EXPECT_FALSE(client->download(u)) << path;
  }
  // Back to the good archive, which leaves the version as the only thing wrong.
  u.download_url = url("/dl/a");
  u.version = "1.0.4";  // signed for 1.0.3
  EXPECT_FALSE(client->download(u));

  // A disk that fills up while the archive streams in fails the download.
  struct FullDisk : OsOps {
    // Fails as the system call does, with errno set and -1 returned, so that the test can follow
    // the code up to the client's error.
    ssize_t write(int, const void*, std::size_t) override {
      errno = ENOSPC;
      return -1;
    }
  } full;
  ClientOptions on_full_disk = options_;
  // A raw pointer: full has to live as long as the client that uses it.
  on_full_disk.os_ops = &full;
  auto full_client =
      UpdateClient::create({{url("/feed")}, trust_->keys.public_text}, identity_, on_full_disk);
  ASSERT_TRUE(full_client);
  // Undoes the wrong version from above, so that the full disk is the only reason left to fail.
  u.version = "1.0.3";
  auto refused = full_client->download(u);
  ASSERT_FALSE(refused);
  // The system's error number must survive to the caller, not just the fact that the download
  // failed.
  EXPECT_EQ(refused.error().sys_errno, ENOSPC);
}

// Loads the file anew at each call, and so sees what a client has written since the last look.
UpdateState state_of(const ClientOptions& options) {
  return UpdateStateFile(options.state_file).load();
}

// The schedule's checks ask whether the feed changed; a 304 stands for the last full answer,
// which brings down nothing once this user's run has put its release on disk. A check the user
// asked for gets a full answer. A 304 nobody asked for is a failure that says so.
TEST_F(UpdateClientTest, ConditionalFeedRequests) {
  const std::string archive = craft_archive(honest_bundle("1.0.3"));
  write_file(scratch_ / "a.tar.gz", archive);
  const std::string sig = sign_file(trust_->keys, scratch_ / "a.tar.gz", "version:1.0.3");
  server_->answer("/dl/a", {200, archive, "application/octet-stream"});
  const std::string body =
      release("1.0.3", json{{"linux-x86_64-app", {{"url", url("/dl/a")}, {"signature", sig}}}})
          .dump();
  // The quotes belong to an HTTP entity tag. They are stored and sent back with it, as the
  // expectations below show.
  server_->answer("/feed", {.status = 200, .body = body, .etag = "\"r1\""});
  auto client =
      UpdateClient::create({{url("/feed")}, trust_->keys.public_text}, identity_, options_);
  ASSERT_TRUE(client);

  auto first = client->check();
  ASSERT_TRUE(first && first->has_value());
  // Uses count because operator[] would insert an empty header and hide the difference between
  // absent and empty.
  EXPECT_EQ(server_->requests().back().headers.count("If-None-Match"), 0u);
  EXPECT_EQ(state_of(options_).feeds.at(url("/feed")).etag, "\"r1\"");

  // Unchanged, not yet installed: the last answer's release, from the 304.
  auto again = client->check();
  ASSERT_TRUE(again && again->has_value()) << (again ? "" : again.error().message);
  EXPECT_EQ((*again)->version, "1.0.3");
  EXPECT_EQ(server_->requests().back().headers["If-None-Match"], "\"r1\"");

  auto file = client->download(**again);
  ASSERT_TRUE(file);
  // Changes the bundle on disk while identity_ goes on saying 1.0.2. The empty verdict that
  // follows therefore comes from looking at the installed bundle, not from comparing the running
  // version.
  ASSERT_TRUE(client->install(**again, *file));
  // Taken after the download and the install, so that only the requests of the next check are
  // counted.
  const auto asked = server_->requests().size();
  auto installed = client->check();
  ASSERT_TRUE(installed);
  EXPECT_FALSE(installed->has_value()) << "the bundle on disk holds it already";
  EXPECT_EQ(server_->requests().size(), asked + 1) << "one feed request, nothing downloaded";

  // The user asks: a full answer, today's verdict.
  ClientOptions asking = options_;
  asking.user_asked = true;
  auto menu =
      UpdateClient::create({{url("/feed")}, trust_->keys.public_text}, identity_, asking)->check();
  // Still offers 1.0.3, although the bundle holds it: a full answer is judged against the running
  // version, 1.0.2.
  ASSERT_TRUE(menu && menu->has_value());
  EXPECT_EQ(server_->requests().back().headers.count("If-None-Match"), 0u);

  // A 304 to a request without validators.
  server_->answer("/unasked", {304, ""});
  // Needs a URL of its own, because the state file already holds an ETag for /feed and the client
  // would send it.
  auto unasked =
      UpdateClient::create({{url("/unasked")}, trust_->keys.public_text}, identity_, options_)
          ->check();
  ASSERT_FALSE(unasked);
  EXPECT_EQ(
      unasked.error().message,
      "the feed answered HTTP 304 to a request that asked for no such answer: " + url("/unasked"));
}

// A feed that answers 503 or 429 with Retry-After keeps the schedule away until then; any answer
// that gives a verdict clears it. The failure line names the status and the URL.
TEST_F(UpdateClientTest, RetryAfterIsKeptForTheSchedule) {
  // The kept times count from now_, 08:00. 600 seconds gives 08:10, the HTTP date at 20:00 gives
  // twelve hours, and 172800 seconds, which is 48 hours, is cut to 24. A 404 keeps nothing, even
  // with the same header. An empty failure text means that the result is not looked at, not that
  // the check succeeds.
  struct Case {
    Answer answer;
    std::optional<WallTime> kept;
    std::string failure;
  } cases[] = {
      {{.status = 503, .body = "", .headers = {{"Retry-After", "600"}}},
       now_ + std::chrono::seconds(600),
       "the feed answered HTTP 503: " + url("/feed")},
      {{.status = 429, .body = "", .headers = {{"Retry-After", "Mon, 02 Mar 2026 20:00:00 GMT"}}},
       now_ + std::chrono::hours(12),
       "the feed answered HTTP 429: " + url("/feed")},
      {{.status = 503, .body = "", .headers = {{"Retry-After", "172800"}}},
       now_ + std::chrono::hours(24),
       ""},
      {{.status = 404, .body = "", .headers = {{"Retry-After", "600"}}},
       std::nullopt,
       "the feed answered HTTP 404: " + url("/feed")},
      {{204, ""}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    // Cleared before each case, or a time kept by the case before could pass for this one's.
    UpdateStateFile(options_.state_file).update([](UpdateState& s) { s.retry_not_before.reset(); });
    server_->answer("/feed", c.answer);
    // The query goes to the server, but the expected failure texts end at /feed: a key in the
    // query must not show up in the message.
    auto r = check({url("/feed") + "?key=secret"});
    EXPECT_EQ(state_of(options_).retry_not_before, c.kept);
    if (!c.failure.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.failure);
    }
  }
  // A later answer with a verdict forgets the wish.
  UpdateStateFile(options_.state_file).update([&](UpdateState& s) { s.retry_not_before = now_; });
  server_->answer("/feed", {204, ""});
  ASSERT_TRUE(check({url("/feed")}));
  EXPECT_FALSE(state_of(options_).retry_not_before);
}

// A phased release reaches this installation once the rollout's elapsed share reaches its draw;
// the user's own check takes it at once; the rollout must be the one the signature names.
TEST_F(UpdateClientTest, PhasedRollout) {
  const std::string archive = craft_archive(honest_bundle("1.0.3"));
  write_file(scratch_ / "a.tar.gz", archive);
  const std::string start = "2026-03-02T08:00:00Z";
  // The signed comment holds two fields with a tab between them, and the rollout is written as
  // start and hours, joined by a comma.
  const std::string signed_rollout =
      sign_file(trust_->keys, scratch_ / "a.tar.gz", "version:1.0.3\trollout:" + start + ",72");
  const std::string signed_plain = sign_file(trust_->keys, scratch_ / "a.tar.gz", "version:1.0.3");
  // Publishes a real signature, since the check compares the feed's rollout with the one named in
  // it. No archive is served at /dl/a, so the verdicts below are reached without a download. With
  // nullopt the rollout field is left out altogether.
  auto feed = [&](const std::string& signature, std::optional<json> rollout) {
    json j = release("1.0.3",
                     json{{"linux-x86_64-app", {{"url", url("/dl/a")}, {"signature", signature}}}});
    if (rollout) j["rollout"] = *rollout;
    return j.dump();
  };
  const json field = {{"start", start}, {"hours", 72}};
  // Fixes the draw, which decides when this installation's turn comes. At 0.5 of 72 hours the turn
  // is 36 hours after the start: 3 March, 20:00. The cases stand on that second and one second
  // before it.
  UpdateStateFile(options_.state_file).update([](UpdateState& s) { s.rollout_draw = 0.5; });
  enum Outcome { kHeld, kOffered, kFailed };
  // A check by the user skips the wait but not the comparison with the signature: the last case
  // fails although the user asked and the time is long past the end.
  struct Case {
    const char* name;
    std::string body;
    const char* now;
    bool user_asked;
    Outcome outcome;
  } cases[] = {
      {"before the start", feed(signed_rollout, field), "2026-03-02T07:00:00Z", false, kHeld},
      {"inside, share below the draw", feed(signed_rollout, field), "2026-03-03T19:59:59Z", false,
       kHeld},
      {"inside, share reached the draw", feed(signed_rollout, field), "2026-03-03T20:00:00Z", false,
       kOffered},
      {"after the end", feed(signed_rollout, field), "2026-03-09T00:00:00Z", false, kOffered},
      {"a menu check before the start", feed(signed_rollout, field), "2026-03-01T00:00:00Z", true,
       kOffered},
      {"no field, no signed rollout", feed(signed_plain, std::nullopt), "2026-03-01T00:00:00Z",
       false, kOffered},
      {"field stripped from the feed", feed(signed_rollout, std::nullopt), "2026-03-01T00:00:00Z",
       false, kFailed},
      {"field the signature does not name", feed(signed_plain, field), "2026-03-01T00:00:00Z",
       false, kFailed},
      {"field changed", feed(signed_rollout, json{{"start", start}, {"hours", 1}}),
       "2026-03-09T00:00:00Z", true, kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->answer("/feed", {200, c.body});
    now_ = *rfc3339_time(c.now);
    ClientOptions options = options_;
    options.user_asked = c.user_asked;
    auto r = UpdateClient::create({{url("/feed")}, trust_->keys.public_text}, identity_, options)
                 ->check();
    switch (c.outcome) {
      case kHeld:
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_FALSE(r->has_value());
        break;
      case kOffered:
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(r->has_value());
        break;
      case kFailed:
        EXPECT_FALSE(r);
        break;
    }
  }
}

// The whole round, as the demo does it: a 1.0.2 bundle, the release tool makes 1.0.3, the
// client checks, downloads, verifies and installs it.
TEST_F(UpdateClientTest, FullRoundWithTheReleaseTool) {
  // The second pass finds 1.0.3 again, although the first has already installed it, because
  // identity_ stays at 1.0.2.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    ScratchDir work;
    const fs::path next = work / "Vantro";
    write_file(next / "vantro", "#!/bin/sh\necho 1.0.3\n");
    write_file(next / "lib" / "data.bin", std::string(300000, 'd'));
    // The link's target is relative, so it still leads to its neighbour once the tree has been
    // packed and unpacked elsewhere.
    fs::create_symlink("data.bin", next / "lib" / "data.link");
    const fs::path out = work / "downloads";
    std::string cmd = quote(source_root() / "tools" / "release" / "make-release") + " --bundle " +
                      quote(next) + " --version 1.0.3 --secret-key " +
                      quote(trust_->keys.secret_file) + " --base-url " + server_->origin() +
                      "/downloads --out " + quote(out) + (legacy ? " --legacy" : "") +
                      " >/dev/null";
    ASSERT_EQ(sh(cmd), 0);
    // Serves the output under the path given as --base-url, so the URLs in the feed resolve. The
    // default settings look for /downloads/linux/latest.json, which is where the tool puts the
    // feed below its output folder.
    server_->serve_directory("/downloads", out);

    auto settings = default_update_settings(server_->origin(), trust_->keys.public_text);
    ASSERT_TRUE(validate_update_settings(settings));
    auto client = UpdateClient::create(settings, identity_, options_);
    ASSERT_TRUE(client);
    auto found = client->check();
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "1.0.3");
    EXPECT_EQ((*found)->platform_key, "linux-x86_64-app");
    auto archive = client->download(**found);
    ASSERT_TRUE(archive) << archive.error().message;
    auto installed = client->install(**found, *archive);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(read_file(bundle_ / "vantro"), "#!/bin/sh\necho 1.0.3\n");
    EXPECT_EQ(read_file(bundle_ / "lib" / "data.bin"), std::string(300000, 'd'));
    EXPECT_EQ(fs::read_symlink(bundle_ / "lib" / "data.link"), "data.bin");
    // The new bundle was built above without this file, yet the marker has to be there after the
    // install.
    EXPECT_EQ(read_file(bundle_ / ".vantro-bundle"), "com.pelmora.desktop\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_ / "tmp"), fs::directory_iterator()), 0);
  }
}

// A phased release from the release tool: the feed's field and the signed comment agree, so the
// client holds it back until this installation's turn and a user's check takes it at once.
TEST_F(UpdateClientTest, ReleaseToolPhasesARelease) {
  ScratchDir work;
  write_file(work / "Vantro" / "vantro", "new");
  // The redirections stand before the options that are added later. The shell accepts them
  // anywhere in a command, so the added words still reach the tool.
  const std::string tool = quote(source_root() / "tools" / "release" / "make-release") +
                           " --bundle " + quote(work / "Vantro") +
                           " --version 1.0.3 --secret-key " + quote(trust_->keys.secret_file) +
                           " --base-url " + server_->origin() + "/downloads --out " +
                           quote(work / "out") + " >/dev/null 2>&1";
  // Zero, a leading zero, a word, a start without hours and a start without a time of day each
  // have to end in a non-zero status.
  for (const char* bad :
       {" --rollout-hours 0", " --rollout-hours 072", " --rollout-hours soon",
        " --rollout-start 2026-03-02T08:00:00Z", " --rollout-hours 72 --rollout-start 2026-03-02"})
    EXPECT_NE(sh(tool + bad), 0) << bad;
  ASSERT_EQ(sh(tool + " --rollout-hours 72 --rollout-start 2026-03-02T08:00:00Z"), 0);
  auto feed = json::parse(read_file(work / "out" / "linux" / "latest.json"));
  EXPECT_EQ(feed.at("rollout"), (json{{"start", "2026-03-02T08:00:00Z"}, {"hours", 72}}));
  server_->serve_directory("/downloads", work / "out");
  UpdateStateFile(options_.state_file).update([](UpdateState& s) { s.rollout_draw = 0.5; });
  const auto settings = default_update_settings(server_->origin(), trust_->keys.public_text);
  // With the draw at 0.5 the turn comes at 20:00 on 3 March. The first two times lie an hour to
  // either side of it; the third is far too early and passes only because the user asked.
  for (const auto& [now, user_asked, offered] : {std::tuple{"2026-03-03T19:00:00Z", false, false},
                                                 {"2026-03-03T21:00:00Z", false, true},
                                                 {"2026-03-02T09:00:00Z", true, true}}) {
    SCOPED_TRACE(now);
    now_ = *rfc3339_time(now);
    ClientOptions options = options_;
    options.user_asked = user_asked;
    auto found = UpdateClient::create(settings, identity_, options)->check();
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->has_value(), offered);
  }
}

// Regression: a text the feed cannot carry was reported on standard error, yet the tool wrote a
// feed with an empty value (not JSON) and exited with status 0.
TEST(UpdateReleaseTool, RefusesNotesItCannotWrite) {
  ScratchDir work;
  const Keys keys = make_keys(work / "keys");
  write_file(work / "Vantro" / "vantro", "new");
  // Ends with --notes and a space, so that each call below adds the text as one shell word.
  const std::string cmd = quote(source_root() / "tools" / "release" / "make-release") +
                          " --bundle " + quote(work / "Vantro") + " --version 1.0.3 --secret-key " +
                          quote(keys.secret_file) + " --base-url https://h/downloads --out " +
                          quote(work / "out") + " >/dev/null 2>&1 --notes ";
  // The shell's printf turns \001 into a control byte, which JSON does not allow unescaped in a
  // string.
  EXPECT_NE(sh(cmd + "\"$(printf 'a\\001b')\""), 0);
  EXPECT_FALSE(fs::exists(work / "out" / "linux" / "latest.json"));
  // Control: the escapes the tool knows are written.
  ASSERT_EQ(sh(cmd + "\"$(printf 'line\\n\\ttab')\"' \"q\" \\'"), 0);
  auto feed = json::parse(read_file(work / "out" / "linux" / "latest.json"));
  // The shell joined two quoted pieces: the printf output with a real newline and tab, and a
  // single-quoted part in which the backslash stands for itself. Parsing the feed must give back
  // exactly that text.
  EXPECT_EQ(feed.at("notes"), "line\n\ttab \"q\" \\");
}

}  // namespace
}  // namespace vantro::update
