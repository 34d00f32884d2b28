/*
 * Tests how a Tovrinet credential is found, checked and used. The command line program is asked
 * first and its JSON answer read strictly; when it is missing or too old to know the command, a
 * legacy cache on disk can answer instead. Most tests replace the program with a table of answers,
 * and one runs real shell scripts to check the limits on output and time. The last tests put a
 * credential source behind the driver, which asks it again when the server refuses a key and not
 * at all while the provider is suppressed. Environment variables point to temporary directories,
 * so the machine's own login plays no part.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "core/fs.h"
#include "kernel/tovrinet/tovrinet_credentials.h"
#include "kernel/tovrinet/tovrinet_driver.h"
#include "support/fake_openai_server.h"
#include "support/scoped_env.h"
#include "support/scoped_home.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::kernel::tovrinet {
namespace {

namespace fs = std::filesystem;
using Kind = CredentialError::Kind;
using testing::ScopedEnv;
using testing::TempDir;

// Answers each executable from a table; names not in it are not installed.
class FakeCommand : public CredentialCommand {
 public:
  // Keyed by the executable exactly as it is tried, so "tovrinet" and "/usr/local/bin/tovrinet"
  // are separate entries.
  std::map<std::string, std::expected<CredentialCommandOutput, CredentialError>> answers;
  // The arguments of each run in order, without the executable.
  std::vector<std::vector<std::string>> calls;
  std::expected<CredentialCommandOutput, CredentialError> run(const std::string& executable,
                                                              const std::vector<std::string>& args) override {
    // Recorded before the lookup, so attempts at a missing program count too; the run counts of
    // the model list test rely on that.
    calls.push_back(args);
    auto it = answers.find(executable);
    if (it == answers.end()) return std::unexpected(CredentialError(Kind::ExecutableNotFound));
    return it->second;
  }
};

// The arguments are ordered for short calls, with success before the error text, while the struct
// has the two texts first and the flag last.
CredentialCommandOutput printed(std::string out, bool success = true, std::string err = {}) {
  return {std::move(out), std::move(err), success};
}

class TovrinetTest : public ::testing::Test {
 protected:
  // Declared before env_, which reads its path while being built; the other order would use a
  // directory that does not exist yet.
  TempDir dir_;
  // The program's path is one that only the fake knows, and the API key is unset, so neither an
  // installed program nor the user's own key can change a result.
  ScopedEnv env_{{"XDG_CONFIG_HOME", dir_.path().string()}, {"TOVRINET_CLI_PATH", "/bin/tovrinet-test"},
                 {"TOVRINET_API_KEY", std::nullopt}};
  fs::path cache_dir() const { return dir_ / "tovrinet"; }
};

TEST_F(TovrinetTest, TheProgramsAnswerIsReadStrictly) {
  const struct {
    std::string out;
    bool success;
    std::string err;
    std::string expected;  // the credential's base URL, or the error's text
  } cases[] = {
      {R"({"version":1,"base_url":"  https://g.example/v1// ","api_key":" k "})", true, "", "https://g.example/v1"},
      {R"({"version":2,"base_url":"u","api_key":"k"})", true, "", "unsupported Tovrinet credential protocol version 2"},
      {R"({"version":-1,"base_url":"u","api_key":"k"})", true, "", "invalid Tovrinet credential response: "},
      {R"({"version":1,"base_url":"u","api_key":"k","api_key":"j"})", true, "", "invalid Tovrinet credential response: "},
      {R"({"version":1,"base_url":"/","api_key":"k"})", true, "",
       "invalid Tovrinet credential response: base_url and api_key must be non-empty"},
      {R"({"version":1,"base_url":"u","api_key":"k","expires_at":" 2026-01-01T00:00:00Z"})", true, "",
       "invalid Tovrinet credential response: "},
      {R"({"version":1,"base_url":"u","api_key":"k"})", false, "", "Tovrinet credential command is unavailable"},
      {"", false, "TOVRINET_CREDENTIAL_ERROR:no_relay_key TOVRINET_CREDENTIAL_ERROR:not_logged_in", "Tovrinet is not logged in"},
      {"", false, "TOVRINET_CREDENTIAL_ERROR:invalid_credentials",
       "Tovrinet credentials are invalid: the Tovrinet CLI rejected its credential file"},
      {"", false, "error: unknown command 'credential'", "Tovrinet is not logged in"},  // legacy cache, none there
  };
  // The first case is trimmed of spaces and closing slashes, which is why a base URL of "/" counts
  // as empty. A valid answer from a run that failed is not used. With two error markers
  // not_logged_in wins, although no_relay_key comes first. An unknown command means an older
  // program and leads to the legacy cache, which is empty here.
  for (const auto& c : cases) {
    FakeCommand command;
    command.answers.emplace("/bin/tovrinet-test", printed(c.out, c.success, c.err));
    auto got = resolve(false, command);
    const std::string text = got ? got->base_url : got.error().display();
    // Compares only the beginning, so that the parser's own wording after "response: " may vary.
    EXPECT_TRUE(text.starts_with(c.expected)) << c.out << " -> " << text;
  }
  FakeCommand command;
  command.answers.emplace("/bin/tovrinet-test", printed(R"({"version":1,"base_url":"u","api_key":" k ","expires_at":null})"));
  auto got = resolve(true, command);
  ASSERT_TRUE(got);
  // The key keeps its spaces, unlike the base URL, and an expiry of null is the same as none.
  EXPECT_EQ(got->api_key, " k ");
  EXPECT_FALSE(got->expires_at);
  EXPECT_EQ(command.calls.front().back(), "--invalidate");
}

TEST_F(TovrinetTest, WithoutAProgramTheLegacyCacheAnswersUnlessInvalidating) {
  FakeCommand none;
  // Nothing is cached yet, so a missing program is the whole answer.
  EXPECT_EQ(resolve(false, none).error().kind(), Kind::NotInstalled);
  testing::write_file(cache_dir() / "credentials.json", R"({"api_base":"","relay_key":"rk"})");
  testing::write_file(cache_dir() / "settings.json", R"({"gateway_region":"  CN "})");
  auto cached = resolve(false, none);
  ASSERT_TRUE(cached) << cached.error().display();
  // With no api_base the region in the settings picks the origin; "  CN " has to be trimmed and
  // matched without regard to case.
  EXPECT_EQ(cached->base_url, std::string(kChinaOrigin) + "/v1");
  // The cache written above still holds a key, but a request to invalidate must not be answered
  // from it.
  EXPECT_EQ(resolve(true, none).error().kind(), Kind::NotInstalled);

  FakeCommand broken;
  broken.answers.emplace("/bin/tovrinet-test", std::unexpected(CredentialError(Kind::Unavailable)));
  // Only a missing program opens the way to the cache. One that is there and fails ends the
  // search, even with a usable key on disk.
  EXPECT_EQ(resolve(false, broken).error().kind(), Kind::Unavailable);
}

// The account's models, asked of the program only with a credential present:
// a missing program passes to the next candidate, any other outcome ends the
// search; entries usable over the OpenAI-compatible endpoint type stay.
TEST_F(TovrinetTest, TheAccountModelListKeepsTheOpenAiCompatibleModels) {
  // Unsetting the explicit path makes the search walk its own list of places, four in all:
  // "tovrinet" comes first and "/usr/local/bin/tovrinet" third.
  ScopedEnv candidates{{"TOVRINET_CLI_PATH", std::nullopt}, {"HOME", dir_.path().string()}};
  // Four entries of which two stay: " gpt-x " is trimmed and its "OpenAI" matches in any case, and
  // "z" is plain. "claude-y" names no endpoint type and the blank id is no id.
  const std::string listed =
      R"({"version":1,"base_url":"u","api_key":"k","models":[)"
      R"({"id":" gpt-x ","supported_endpoint_types":["OpenAI","anthropic"]},{"id":"claude-y"},)"
      R"({"id":"  ","supported_endpoint_types":["openai"]},{"id":"z","supported_endpoint_types":["openai"]}]})";
  const struct {
    std::string label;
    std::map<std::string, std::expected<CredentialCommandOutput, CredentialError>> answers;
    // No value means that the list could not be learned; an empty list means that the program
    // answered and there are no models. Callers can tell the two apart.
    std::optional<std::vector<std::string>> expected;
    // Attempts including the missing programs: 3 when the third place answers, 4 when none does.
    std::size_t runs;
  } cases[] = {
      {"the first candidate missing", {{"/usr/local/bin/tovrinet", printed(listed)}}, std::vector<std::string>{"gpt-x", "z"}, 3},
      {"the first candidate failing",
       {{"tovrinet", printed("", false)}, {"/usr/local/bin/tovrinet", printed(listed)}}, std::nullopt, 1},
      {"a runner failure", {{"tovrinet", std::unexpected(CredentialError(Kind::Timeout))}}, std::nullopt, 1},
      {"no models listed", {{"tovrinet", printed(R"({"version":1,"base_url":"u","api_key":"k"})")}}, std::nullopt, 1},
      {"an empty list", {{"tovrinet", printed(R"({"version":1,"base_url":"u","api_key":"k","models":[]})")}},
       std::vector<std::string>{}, 1},
      {"output that does not read", {{"tovrinet", printed("{")}}, std::nullopt, 1},
      {"no program at all", {}, std::nullopt, 4},
  };
  for (const auto& c : cases) {
    FakeCommand command;
    command.answers = c.answers;
    EXPECT_EQ(account_model_ids(true, command), c.expected) << c.label;
    EXPECT_EQ(command.calls.size(), c.runs) << c.label;
    // Guarded because front() on an empty vector is undefined.
    if (!command.calls.empty()) EXPECT_EQ(command.calls.front().back(), "--include-models") << c.label;
  }
  FakeCommand unasked;
  unasked.answers.emplace("tovrinet", printed(listed));
  // The program would answer, yet without a credential it is not even started.
  EXPECT_EQ(account_model_ids(false, unasked), std::nullopt);
  EXPECT_TRUE(unasked.calls.empty());
}

TEST_F(TovrinetTest, LegacyCacheChecks) {
  // One second in the past, so the key has expired by the time its case runs. An expiry of 0 is
  // accepted as none, while null is refused.
  const auto expires = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                          core::now_utc().time_since_epoch()).count() - 1);
  // The base must be https without a user name or a query; another host and a port are accepted,
  // and the path becomes /v1. A key of spaces counts as no key.
  const struct {
    std::string credentials;
    std::string expected;
  } cases[] = {
      {R"({"api_base":"https://api.tovrinet.com/","relay_key":"k","relay_key_expires_at":0})",
       "https://api.tovrinet.com/v1"},
      {R"({"api_base":"https://relay.example:8443/","relay_key":"k"})", "https://relay.example:8443/v1"},
      {R"({"api_base":"http://relay.example","relay_key":"k"})", "Tovrinet credentials are invalid: legacy api_base must be"},
      {R"({"api_base":"https://u@relay.example","relay_key":"k"})", "Tovrinet credentials are invalid: legacy api_base must be"},
      {R"({"api_base":"https://relay.example/?q=1","relay_key":"k"})", "Tovrinet credentials are invalid: legacy api_base must be"},
      {R"({"api_base":"","relay_key":"  "})", "Tovrinet account has no enabled relay key"},
      {R"({"api_base":"","relay_key":"k","relay_key_expires_at":null})", "Tovrinet credentials are invalid: "},
      {R"({"api_base":"","relay_key":"k","relay_key_expires_at":)" + expires + "}",
       "Tovrinet credentials are invalid: the cached relay key has expired; log in again"},
  };
  // Settings that do not parse must not stop a cache whose credentials name their own api_base.
  testing::write_file(cache_dir() / "settings.json", "{ not json");
  for (const auto& c : cases) {
    testing::write_file(cache_dir() / "credentials.json", c.credentials);
    auto got = resolve_legacy_cache(cache_dir());
    const std::string text = got ? got->base_url : got.error().display();
    EXPECT_TRUE(text.starts_with(c.expected)) << c.credentials << " -> " << text;
  }
}

TEST_F(TovrinetTest, TheRealCommandIsBoundedInOutputAndTime) {
  // Writes a shell script and makes it executable, since the command starts the file itself and
  // not a shell with the file as argument.
  const auto script = [&](const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    testing::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0700);
    return path.string();
  };
  // Long enough for the short scripts, and far below the 30 seconds that slow.sh would sleep.
  SystemCredentialCommand command(std::chrono::milliseconds(1500));
  auto exact = command.run(script("exact.sh", "head -c 65536 /dev/zero"), {});
  ASSERT_TRUE(exact) << exact.error().display();
  // Exactly at the limit the output is kept whole, zero bytes included; one byte more below turns
  // the run into an error instead of a shortened answer.
  EXPECT_EQ(exact->stdout_bytes.size(), 65536u);
  EXPECT_TRUE(exact->success);
  EXPECT_EQ(command.run(script("big.sh", "head -c 65537 /dev/zero"), {}).error().display(),
            "Tovrinet credential command stdout exceeded the 65536-byte limit");
  EXPECT_EQ(command.run(script("slow.sh", "sleep 30"), {}).error().kind(), Kind::Timeout);
  auto failed = command.run(script("fail.sh", "echo oops >&2; exit 3"), {"a"});
  // A program that ran and exited with 3 is still a result, with success false and its error text
  // kept, because the error markers are read from there.
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(failed->stderr_bytes, "oops\n");
  EXPECT_EQ(command.run((dir_ / "missing").string(), {}).error().kind(), Kind::ExecutableNotFound);
  testing::write_file(dir_ / "plain", "not a program");
  // A file that is there but cannot be started is not reported as missing, so the search for a
  // program ends there instead of trying the next place.
  EXPECT_EQ(command.run((dir_ / "plain").string(), {}).error().kind(), Kind::Unavailable);
}

TEST_F(TovrinetTest, TheManagedDriverRefreshesOnceOnARefusedCredential) {
  testing::ScopedHome home;
  testing::FakeOpenAiServer server;
  // One entry for each time the driver asks for a credential; true means that the old one is to be
  // invalidated.
  std::vector<bool> asked;
  const auto source = [&](bool invalidate) -> std::expected<TovrinetCredential, CredentialError> {
    asked.push_back(invalidate);
    return TovrinetCredential{server.base_url(), invalidate ? "fresh" : "stale", std::nullopt};
  };
  llm::DriverConfig config;
  // The driver's own retries would use up the queued replies and blur how often the source is
  // asked.
  config.max_retries = 0;
  ManagedTovrinetDriver driver(config, std::make_shared<llm::openai::DriverCache>(), source);
  llm::CompletionRequest request;
  request.model = "m";
  request.messages = std::vector<types::Message>{types::Message::user("hi")};

  server.enqueue_provider_error(401, "bad key", "authentication_error");
  server.enqueue_chat("hello");
  auto answered = driver.complete(request);
  ASSERT_TRUE(answered) << answered.error().display();
  // The stale key is refused with 401, the source is asked again with invalidate set, and the
  // fresh key gets the answer, all within one complete().
  EXPECT_EQ(asked, (std::vector<bool>{false, true}));
  // One refresh so far, so the counter stands at 1.
  EXPECT_EQ(driver.generation(), 1u);

  // A second refusal after the refresh is the caller's.
  asked.clear();
  server.enqueue_provider_error(401, "bad key", "authentication_error");
  server.enqueue_provider_error(401, "still bad", "authentication_error");
  EXPECT_FALSE(driver.complete(request));
  // Each complete() starts with a plain request and may refresh once; the second 401 does not lead
  // to a third question.
  EXPECT_EQ(asked, (std::vector<bool>{false, true}));

  // A rate limit is never a reason to refresh.
  asked.clear();
  // The queued error has status 500; as it is not a 401, the source is asked just once, without
  // invalidating.
  server.enqueue_provider_error(500, "boom", "server_error");
  EXPECT_FALSE(driver.complete(request));
  EXPECT_EQ(asked, (std::vector<bool>{false}));
}

TEST_F(TovrinetTest, AGatedDriverStaysOffWhileTheUserConfiguredTheProvider) {
  TempDir gate;
  bool asked = false;
  const auto source = [&](bool) -> std::expected<TovrinetCredential, CredentialError> {
    asked = true;
    return std::unexpected(CredentialError(Kind::NotLoggedIn));
  };
  auto driver = ManagedTovrinetDriver::new_gated({}, std::make_shared<llm::openai::DriverCache>(), gate.path(), source);
  // Left empty, since no case here gets as far as a credential to send it with.
  llm::CompletionRequest request;
  auto refused = driver->complete(request);
  ASSERT_FALSE(refused);
  // A failure to get a credential reaches the caller as a missing API key that carries the
  // credential error's text.
  EXPECT_EQ(refused.error().display(), llm::LlmError(llm::LlmError::MissingApiKey{"Tovrinet is not logged in"}).display());

  asked = false;
  testing::write_file(gate / "data" / "suppressed_providers.json", R"(["tovrinet"])");
  EXPECT_NE(driver->complete(request).error().display().find("disabled or explicitly configured"), std::string::npos);
  // The gate is checked before the source, so a suppressed provider does not even start a
  // credential lookup.
  EXPECT_FALSE(asked);
  testing::write_file(gate / "data" / "suppressed_providers.json", "[broken");
  // The list on disk no longer reads and the user's own key is in the environment; the refusal is
  // the same and comes again without asking the source.
  ScopedEnv key{{"TOVRINET_API_KEY", "k"}};
  EXPECT_NE(driver->complete(request).error().display().find("disabled or explicitly configured"), std::string::npos);
  EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace corvexa::kernel::tovrinet
