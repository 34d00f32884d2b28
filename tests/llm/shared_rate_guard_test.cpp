// Rate-limit lockouts shared through files: key ids and paths, the check
// before a call, the choice of the lockout's length from a 429's headers,
// the file form, and a lockout written by one process refusing calls of
// another.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <limits>

#include "core/env.h"
#include "core/fs.h"
#include "core/metrics.h"
#include "core/serde/serde.h"
#include "llm/openai/openai_driver.h"
#include "llm/retry_after.h"
#include "llm/shared_rate_guard.h"
#include "support/fake_openai_server.h"
#include "support/log_capture.h"
#include "support/scoped_home.h"

extern char** environ;

namespace corvexa::llm {
namespace {

using testing::FakeOpenAiServer;
using testing::LogCapture;
using testing::ScopedHome;

constexpr std::string_view kProvider = "openai-compat";

std::uint64_t now_secs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::filesystem::path path_in(const ScopedHome& home, std::string_view key) {
  return lockout_path(home.path(), kProvider, key_id_hash(key));
}

// Where a driver on `base_url` files its lockouts for `key`.
std::filesystem::path driver_lockout(const ScopedHome& home, std::string_view base_url, std::string_view key) {
  return lockout_path(home.path(), kProvider, endpoint_key_id(base_url, key));
}

void store(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(core::atomic_write(path, bytes));
}

StoredLockout stored(const std::filesystem::path& path) {
  auto bytes = core::read_file(path);
  EXPECT_TRUE(bytes);
  auto lockout = serde::from_json<StoredLockout>(bytes.value_or(""));
  EXPECT_TRUE(lockout) << bytes.value_or("");
  return lockout.value_or(StoredLockout{});
}

TEST(SharedRateGuard, KeyIdsAndFileNames) {
  EXPECT_EQ(key_id_hash("sk-test"), "f3abf2a6cc4f0098");
  EXPECT_EQ(key_id_hash(""), "e3b0c44298fc1c14");
  const std::filesystem::path home = "/h";
  EXPECT_EQ(lockout_path(home, "groq", "0123456789abcdef"), "/h/rate_limits/groq__0123456789abcdef.json");
  EXPECT_EQ(lockout_path(home, "my prov/x", "k"), "/h/rate_limits/my_prov_x__k.json");
  EXPECT_EQ(lockout_path(home, "\xC3\xA9t\xC3\xA9-9", "k"), "/h/rate_limits/_t_-9__k.json");
}

TEST(SharedRateGuard, CheckBeforeACall) {
  ScopedHome home;
  const auto path = path_in(home, "sk-a");
  const std::string key_id = key_id_hash("sk-a");
  {
    LogCapture log(core::log::Level::Debug);
    EXPECT_TRUE(pre_request_check(kProvider, key_id, "OpenAI"));
    EXPECT_EQ(log.text(), "");  // no file: nothing to say
  }

  store(path, fmt::format(R"({{"provider":"openai-compat","until_unix":{}}})", now_secs() + 2));
  auto locked = pre_request_check(kProvider, key_id, "OpenAI");
  ASSERT_FALSE(locked);
  const auto* limited = locked.error().get_if<LlmError::RateLimited>();
  ASSERT_TRUE(limited);
  EXPECT_GE(limited->retry_after_ms, 1000u);
  EXPECT_LE(limited->retry_after_ms, 2000u);
  EXPECT_EQ(limited->message, std::string(kLockoutMessage));

  // A lockout that ends this very second has ended: its file goes.
  store(path, fmt::format(R"({{"provider":"openai-compat","until_unix":{},"reason":"r"}})", now_secs()));
  EXPECT_TRUE(pre_request_check(kProvider, key_id, "OpenAI"));
  EXPECT_FALSE(std::filesystem::exists(path));

  // A lockout longer than any provider wait the guard takes was never
  // written by it: it goes, with a warning, instead of holding calls for good.
  const auto ceiling = static_cast<std::uint64_t>(kMaxProviderWait.count());
  for (const std::uint64_t until : {now_secs() + ceiling + 5, std::numeric_limits<std::uint64_t>::max()}) {
    store(path, fmt::format(R"({{"provider":"openai-compat","until_unix":{}}})", until));
    LogCapture log(core::log::Level::Warn);
    EXPECT_TRUE(pre_request_check(kProvider, key_id, "OpenAI")) << until;
    EXPECT_EQ(log.count("rate-limit lockout file ends beyond the longest provider wait; removing it"), 1u);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  store(path, fmt::format(R"({{"provider":"openai-compat","until_unix":{}}})", now_secs() + ceiling - 5));
  EXPECT_FALSE(pre_request_check(kProvider, key_id, "OpenAI"));

  for (const std::string_view corrupt : {"{}", "not json", R"({"provider":"p","until_unix":1,"until_unix":2})"}) {
    store(path, corrupt);
    LogCapture log(core::log::Level::Warn);
    EXPECT_TRUE(pre_request_check(kProvider, key_id, "OpenAI")) << corrupt;
    EXPECT_EQ(log.count("rate-limit lockout file is corrupt; ignoring"), 1u) << corrupt;
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  // Neither a FIFO planted under the name nor an oversized file holds a call up.
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  {
    LogCapture log(core::log::Level::Warn);
    EXPECT_TRUE(pre_request_check(kProvider, key_id, "OpenAI"));
    EXPECT_EQ(log.count("failed to read rate-limit lockout file"), 1u);
  }
  std::filesystem::remove(path);
  store(path, std::string(kMaxLockoutFileBytes + 1, ' '));
  EXPECT_TRUE(pre_request_check(kProvider, key_id, "OpenAI"));
  // The next record replaces a corrupt file.
  record_429_from_headers(kProvider, key_id, {}, "HTTP 429 from here");
  EXPECT_FALSE(pre_request_check(kProvider, key_id, "OpenAI"));
}

TEST(SharedRateGuard, TheLockoutLengthComesFromTheHeaders) {
  using Headers = core::http::Headers;
  const auto bucket = [](std::string_view name, std::string remaining, std::string reset) {
    return FakeOpenAiServer::rate_limit_headers(name, 60, std::stoull(remaining), std::move(reset));
  };
  const auto join = [](Headers a, const Headers& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    std::string name;
    Headers headers;
    std::uint64_t lockout_secs;
    std::uint64_t retry_secs;
  };
  constexpr auto kCeiling = static_cast<std::uint64_t>(kMaxProviderWait.count());
  const Case cases[] = {
      {"exhausted minute bucket beats Retry-After", join(bucket("requests", "0", "20"), {{"retry-after", "5"}}), 20, 5},
      {"a bucket with quota left does not count", join(bucket("requests", "1", "20"), {{"retry-after", "5"}}), 5, 5},
      {"the hour bucket beats the minute bucket", join(bucket("requests", "0", "20"), bucket("requests-1h", "0", "900")),
       900, 0},
      {"a reset of 0 does not qualify", join(bucket("requests", "0", "0"), {{"retry-after", "7"}}), 7, 7},
      {"token buckets never count", bucket("tokens", "0", "40"), 300, 0},
      {"nothing usable", {}, 300, 0},
      {"Retry-After as an HTTP date far out is held to the ceiling",
       {{"retry-after", "Fri, 01 Jan 2100 00:00:00 GMT"}}, kCeiling, kCeiling},
  };
  for (const auto& c : cases) {
    ScopedHome home;
    const auto before = now_secs();
    const auto retry = record_429_from_headers(kProvider, key_id_hash("sk-b"), c.headers, "HTTP 429 from test");
    EXPECT_NEAR(std::chrono::duration<double>(retry).count(), static_cast<double>(c.retry_secs), 2.0) << c.name;
    const auto lockout = stored(path_in(home, "sk-b"));
    EXPECT_NEAR(static_cast<double>(lockout.until_unix), static_cast<double>(before + c.lockout_secs), 2.0) << c.name;
    EXPECT_EQ(lockout.provider, kProvider);
    EXPECT_EQ(lockout.reason, "HTTP 429 from test");
  }
}

TEST(SharedRateGuard, ALongerStoredLockoutIsKeptAndTheFileFormIsFixed) {
  ScopedHome home;
  const auto path = path_in(home, "sk-c");
  const std::string key_id = key_id_hash("sk-c");
  record_429_from_headers(kProvider, key_id, {{"retry-after", "600"}}, "first \"quoted\"");
  const auto first = stored(path);
  record_429_from_headers(kProvider, key_id, {{"retry-after", "60"}}, "second");
  EXPECT_EQ(stored(path), first);
  EXPECT_EQ(core::read_file(path).value(),
            fmt::format("{{\n  \"provider\": \"openai-compat\",\n  \"until_unix\": {},\n  \"reason\": \"first "
                        "\\\"quoted\\\"\"\n}}",
                        first.until_unix));
  // The same end is rewritten.
  store(path, fmt::format(R"({{"provider":"x","until_unix":{}}})", now_secs() + 60));
  record_429_from_headers(kProvider, key_id, {{"retry-after", "60"}}, "third");
  EXPECT_EQ(stored(path).reason, "third");
}

TEST(SharedRateGuard, AnUnwritableHomeStillCountsAndAnswers) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  testing::ScopedEnv env{{"RADUR_OSTREL_HOME", (dir / "file").string()}};
  const core::metrics::Labels labels = {{"provider", "unwritable"}, {"status", "429"}};
  const auto before = core::metrics::counter_value(kProviderErrorsMetric, labels);
  LogCapture log(core::log::Level::Warn);
  const auto retry = record_429_from_headers("unwritable", key_id_hash("sk-d"), {{"Retry-After", "9"}}, "r");
  EXPECT_EQ(retry, std::chrono::seconds(9));
  EXPECT_EQ(core::metrics::counter_value(kProviderErrorsMetric, labels), before + 1);
  EXPECT_EQ(log.count("failed to persist rate-limit lockout (continuing \u2014 in-process tracker still active)"), 1u);
  EXPECT_EQ(log.text().find("sk-d"), std::string::npos);
}

// Runs this test program again, as a second process sharing `home`, with
// only the cases of SharedRateGuardChild; answers its exit status.
int run_child(const std::filesystem::path& home, std::string_view mode, const std::string& url) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--gtest_filter=SharedRateGuardChild.*"};
  std::vector<std::string> env = {"RADUR_OSTREL_HOME=" + home.string(), fmt::format("LOCKOUT_PROBE_MODE={}", mode),
                                  "LOCKOUT_PROBE_URL=" + url};
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "PATH"}) {
    if (const char* value = std::getenv(pass)) env.push_back(fmt::format("{}={}", pass, value));
  }
  const auto pointers = [](std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  auto argv = pointers(args);
  auto envp = pointers(env);
  pid_t pid = 0;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::shared_ptr<openai::OpenAIDriver> driver_on(const std::string& base_url, std::string key) {
  auto options = openai::OpenAIDriverOptions::with_proxy_and_timeout(base_url, std::nullopt, 10);
  options.max_retries = 0;
  options.retry_base_delay = std::chrono::milliseconds(1);
  return openai::OpenAIDriver::create(std::move(key), std::move(options));
}

CompletionRequest hello() {
  CompletionRequest r;
  r.model = "gpt-4o";
  r.messages = std::vector<types::Message>{types::Message::user("hello")};
  return r;
}

TEST(SharedRateGuard, ALockoutIsSeenByASecondProcess) {
  ScopedHome home;
  FakeOpenAiServer server;
  server.enqueue_rate_limited_run(1, std::nullopt, FakeOpenAiServer::rate_limit_headers("requests", 60, 0, "30"));
  server.enqueue_chat("never sent");
  const core::metrics::Labels labels = {{"provider", std::string(kProvider)}, {"status", "429"}};
  const auto counted = core::metrics::counter_value(kProviderErrorsMetric, labels);

  auto first = driver_on(server.base_url(), "sk-shared")->complete(hello());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), (LlmError{LlmError::RateLimited{0, std::nullopt}}));
  EXPECT_EQ(core::metrics::counter_value(kProviderErrorsMetric, labels), counted + 1);
  const auto lockout = stored(driver_lockout(home, server.base_url(), "sk-shared"));
  EXPECT_EQ(lockout.reason, "HTTP 429 from " + server.base_url());

  // The same process, through the streamed path, is refused without a request.
  auto [tx, rx] = core::bounded_channel<StreamEvent>(8);
  auto again = driver_on(server.base_url(), "sk-shared")->stream(hello(), std::move(tx));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().get_if<LlmError::RateLimited>()->message, std::string(kLockoutMessage));
  // So is another process sharing the home directory.
  EXPECT_EQ(run_child(home.path(), "driver", server.base_url()), 0);
  EXPECT_EQ(server.requests().size(), 1u);
  // Another key of the provider is not locked out.
  EXPECT_TRUE(driver_on(server.base_url(), "sk-other")->complete(hello()));
  // Nor is another endpoint that shares the provider's name and the key.
  FakeOpenAiServer elsewhere;
  elsewhere.enqueue_chat("from another endpoint");
  EXPECT_TRUE(driver_on(elsewhere.base_url(), "sk-shared")->complete(hello()));

  // And a lockout the other process records refuses calls here.
  EXPECT_EQ(run_child(home.path(), "record", server.base_url()), 0);
  auto refused = pre_request_check(kProvider, key_id_hash("sk-child"), "OpenAI");
  ASSERT_FALSE(refused);
  EXPECT_GE(refused.error().get_if<LlmError::RateLimited>()->retry_after_ms, 100'000u);
}

TEST(SharedRateGuard, RetriedRateLimitsAreCountedAndOnlyTheLastLocksOut) {
  ScopedHome home;
  FakeOpenAiServer server;
  server.enqueue_rate_limited_run(2, "0");
  server.enqueue_chat("third time lucky");
  auto options = openai::OpenAIDriverOptions::with_proxy_and_timeout(server.base_url(), std::nullopt, 10);
  options.max_retries = 2;
  options.retry_base_delay = std::chrono::milliseconds(1);
  auto result = openai::OpenAIDriver::create("sk-retry", std::move(options))->complete(hello());
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_FALSE(std::filesystem::exists(driver_lockout(home, server.base_url(), "sk-retry")));
}

TEST(SharedRateGuard, ADriverHonoursRetryAfterGivenAsAnHttpDate) {
  ScopedHome home;
  FakeOpenAiServer server;
  const std::time_t at = std::time(nullptr) + 120;
  std::tm tm{};
  ::gmtime_r(&at, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  server.enqueue_rate_limited(date);
  auto result = driver_on(server.base_url(), "sk-dated")->complete(hello());
  ASSERT_FALSE(result);
  const auto* limited = result.error().get_if<LlmError::RateLimited>();
  ASSERT_TRUE(limited);
  EXPECT_NEAR(static_cast<double>(limited->retry_after_ms), 120'000.0, 2'000.0) << date;
  EXPECT_NEAR(static_cast<double>(stored(driver_lockout(home, server.base_url(), "sk-dated")).until_unix), static_cast<double>(at), 2.0);
}

// The second process of ALockoutIsSeenByASecondProcess; does nothing when
// run on its own.
TEST(SharedRateGuardChild, ActsInASecondProcess) {
  const auto mode = core::env_get("LOCKOUT_PROBE_MODE");
  if (!mode) GTEST_SKIP() << "run only as the second process";
  if (*mode == "driver") {
    auto result = driver_on(core::env_get("LOCKOUT_PROBE_URL").value_or(""), "sk-shared")->complete(hello());
    ASSERT_FALSE(result);
    const auto* limited = result.error().get_if<LlmError::RateLimited>();
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->message, std::string(kLockoutMessage));
    EXPECT_GT(limited->retry_after_ms, 0u);
  } else {
    record_429_from_headers(kProvider, key_id_hash("sk-child"), {{"retry-after", "120"}}, "from the child");
  }
}

}  // namespace
}  // namespace corvexa::llm
