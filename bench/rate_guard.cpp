// The shared rate-limit guard runs before every provider call: one lockout
// file look-up (absent in the common case, present while a key is locked
// out). Its bare cost is the same file system work without the guard: an
// open() of the missing file, and an open/read/close of a present one plus
// parsing its JSON. The quota snapshot of a reply is timed beside a bare
// pass that lower-cases the same header names.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/env.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "llm/rate_limit_snapshot.h"
#include "llm/shared_rate_guard.h"
#include "scratch_dir.h"

namespace {

using namespace corvexa;

struct GuardHome {
  GuardHome() {
    (void)core::log::init(dir.path() / "logs", core::log::Level::Off);
    core::env_set("RADUR_OSTREL_HOME", dir.path().string());
    std::filesystem::create_directories(dir.path() / llm::kLockoutFolder);
  }
  ~GuardHome() {
    core::env_forget("RADUR_OSTREL_HOME");
    core::log::shutdown();
  }
  bench::ScratchDir dir;
};

void BM_GuardCheckNoLockout(benchmark::State& state) {
  GuardHome home;
  const std::string key_id = llm::key_id_hash("sk-bench");
  for (auto _ : state) benchmark::DoNotOptimize(llm::pre_request_check("openai", key_id, "OpenAI"));
}
BENCHMARK(BM_GuardCheckNoLockout);

void BM_BareOpenMissing(benchmark::State& state) {
  GuardHome home;
  const auto path = llm::lockout_path(home.dir.path(), "openai", llm::key_id_hash("sk-bench"));
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(fd);
    if (fd >= 0) ::close(fd);
  }
}
BENCHMARK(BM_BareOpenMissing);

void BM_GuardCheckActiveLockout(benchmark::State& state) {
  GuardHome home;
  const std::string key_id = llm::key_id_hash("sk-bench");
  const auto until = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count() + 3600;
  (void)core::atomic_write(llm::lockout_path(home.dir.path(), "openai", key_id),
                           fmt::format(R"({{"provider": "openai", "until_unix": {}, "reason": "HTTP 429"}})", until));
  for (auto _ : state) benchmark::DoNotOptimize(llm::pre_request_check("openai", key_id, "OpenAI"));
}
BENCHMARK(BM_GuardCheckActiveLockout);

void BM_BareReadAndParseLockout(benchmark::State& state) {
  GuardHome home;
  const auto path = llm::lockout_path(home.dir.path(), "openai", llm::key_id_hash("sk-bench"));
  (void)core::atomic_write(path, R"({"provider": "openai", "until_unix": 4102444800, "reason": "HTTP 429"})");
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    benchmark::DoNotOptimize(Json::parse(std::string_view(buffer, static_cast<std::size_t>(n))));
  }
}
BENCHMARK(BM_BareReadAndParseLockout);

const core::http::Headers kReplyHeaders = {
    {"Content-Type", "application/json"},        {"x-ratelimit-limit-requests", "500"},
    {"x-ratelimit-remaining-requests", "499"},   {"x-ratelimit-reset-requests", "120ms"},
    {"x-ratelimit-limit-tokens", "200000"},      {"x-ratelimit-remaining-tokens", "199000"},
    {"x-ratelimit-reset-tokens", "PT1M30S"},     {"openai-processing-ms", "350"},
    {"x-request-id", "req_0123456789abcdef"},    {"Date", "Wed, 21 Oct 2026 07:28:00 GMT"},
};

void BM_SnapshotFromHeaders(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(llm::RateLimitSnapshot::from_headers(kReplyHeaders));
}
BENCHMARK(BM_SnapshotFromHeaders);

void BM_BareLowerCaseHeaderNames(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& [name, value] : kReplyHeaders) benchmark::DoNotOptimize(core::ascii_lower(name));
  }
}
BENCHMARK(BM_BareLowerCaseHeaderNames);

}  // namespace

BENCHMARK_MAIN();
