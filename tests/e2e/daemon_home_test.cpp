// What the built daemon makes of the home it starts on: agents stored there
// with schedules that no longer parse, an environment that leaks TLS keys,
// and image files an agent's session refers to. Each home is seeded through
// an in-process kernel first; the daemon then restores it at boot.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "core/base64.h"
#include "core/json.h"
#include "core/log.h"
#include "kernel/api/corvexa_kernel_api.h"
#include "kernel/boot/boot.h"
#include "kernel/corvexa_kernel.h"
#include "support/daemon_process.h"
#include "support/fake_agent_manifest.h"
#include "support/fake_openai_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kBrokenCron = "0 9 * * 5--1";
constexpr std::string_view kBrokenCronError =
    "Invalid cron schedule '0 9 * * 5--1': invalid days of week field '5--1': a value must not be negative";

std::string request(std::string_view method, std::string_view path, std::string_view body) {
  return std::string(method) + " " + std::string(path) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

types::ScheduleMode periodic(std::string_view cron) {
  return types::ScheduleMode{types::ScheduleMode::Periodic{std::string(cron)}};
}

class DaemonHome : public ::testing::Test {
 protected:
  // Boots a kernel on the home, lets `seed` spawn and fill agents, and shuts
  // it down.
  void seed(const std::function<void(const std::shared_ptr<kernel::CorvexaKernel>&)>& fill) {
    auto booted = kernel::boot(home_.path());
    ASSERT_TRUE(booted) << booted.error().display();
    fill(*booted);
    (*booted)->shutdown();
  }

  types::RadurId spawn(const std::shared_ptr<kernel::CorvexaKernel>& booted, std::string name,
                       types::ScheduleMode schedule = {}) {
    types::RadurManifest manifest = fake_agent_manifest(std::move(name), provider_);
    manifest.schedule = std::move(schedule);
    auto id = booted->spawn_radur(std::move(manifest));
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : types::RadurId::random();
  }

  // Stores `schedule` as the agent's own behind the checks that now refuse
  // it, as a home written by an earlier release holds it.
  static void store_schedule_unchecked(const std::shared_ptr<kernel::CorvexaKernel>& booted,
                                       const types::RadurId& id, types::ScheduleMode schedule) {
    ASSERT_TRUE(booted->radur_registry().update(id, [&](types::RadurEntry& e) { e.manifest.schedule = schedule; }));
    auto saved = kernel::CorvexaKernelApi(booted).save_radur_record(id);
    ASSERT_TRUE(saved) << saved.error().display();
  }

  void start(const std::vector<std::pair<std::string, std::string>>& env = {}) {
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path(), env);
    const auto port = daemon_->wait_until_serving();
    ASSERT_TRUE(port) << daemon_->error_output();
    port_ = *port;
  }

  std::string log_text() const {
    std::ifstream in(home_.path() / "logs" / std::string(core::log::kDefaultLogFile));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Waits, within a minute, for the daemon's log to hold `needle`; the log
  // as it then is.
  std::string wait_for_log(std::string_view needle) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::string text = log_text();
    while (text.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      text = log_text();
    }
    return text;
  }

  TempDir home_;
  ScopedEnv env_{{"CORVEXA_CONFIG_PATH", std::nullopt}};
  FakeOpenAiServer provider_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::uint16_t port_ = 0;
};

// A schedule stored before its expression was refused (a negative range end
// once looped without end at every boot) is skipped with a warning; the
// other agents' loops still start and the daemon serves.
TEST_F(DaemonHome, StoredScheduleThatNoLongerParsesIsSkippedAtBoot) {
  seed([&](const std::shared_ptr<kernel::CorvexaKernel>& booted) {
    store_schedule_unchecked(booted, spawn(booted, "nightly", periodic("0 9 * * 5")), periodic(kBrokenCron));
    spawn(booted, "weekdays", periodic("0 9 * * 1-5"));
  });
  start();
  const std::string log = wait_for_log("Started 2 background agent loop(s)");
  EXPECT_NE(log.find("Started 2 background agent loop(s)"), std::string::npos) << log;
  EXPECT_NE(log.find("Failed to parse cron expression '0 9 * * 5--1': invalid days of week field '5--1'"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Periodic schedule is a calendar cron expression that cannot be parsed"), std::string::npos);
  EXPECT_NE(log.find("Starting periodic background loop"), std::string::npos);
  EXPECT_EQ(log.find("panicked"), std::string::npos) << log;
  EXPECT_EQ(http_get(port_, "/api/health").status, 200u);
}

// A schedule that does not parse is refused before it is stored, whether it
// comes with a new agent's manifest or in a patch of a live agent.
TEST_F(DaemonHome, ScheduleThatDoesNotParseIsRefusedBeforeItIsStored) {
  types::RadurId id = types::RadurId::random();
  seed([&](const std::shared_ptr<kernel::CorvexaKernel>& booted) { id = spawn(booted, "planner"); });
  start();
  const std::string manifest = "name = \"sleeper\"\n[model]\nprovider = \"fake-local\"\nmodel = \"gpt-4o\"\n"
                               "base_url = \"" + provider_.base_url() + "\"\n[schedule.periodic]\ncron = \"" +
                               std::string(kBrokenCron) + "\"\n";
  const auto spawned = http_exchange(port_, request("POST", "/api/agents", Json{{"manifest_toml", manifest}}.dump()));
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].status, 400u) << spawned[0].body;
  EXPECT_NE(spawned[0].body.find(kBrokenCronError), std::string::npos) << spawned[0].body;
  const auto listed = http_get(port_, "/api/agents");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  EXPECT_EQ(listed.body.find("sleeper"), std::string::npos) << listed.body;

  const std::string path = "/api/agents/" + id.to_string();
  const auto refused = http_exchange(
      port_, request("PATCH", path, R"({"schedule":{"periodic":{"cron":")" + std::string(kBrokenCron) + R"("}}})"));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].status, 400u) << refused[0].body;
  EXPECT_NE(refused[0].body.find(kBrokenCronError), std::string::npos) << refused[0].body;

  const auto agent = http_get(port_, path);
  ASSERT_EQ(agent.status, 200u) << agent.body;
  EXPECT_EQ(agent.body.find("5--1"), std::string::npos) << "nothing was stored: " << agent.body;

  const auto accepted =
      http_exchange(port_, request("PATCH", path, R"({"schedule":{"periodic":{"cron":"0 9 * * 1-5"}}})"));
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].status, 200u) << accepted[0].body;
  EXPECT_EQ(daemon_->stop(SIGTERM), 0);
  EXPECT_EQ(log_text().find("panicked"), std::string::npos);
}

// libcurl writes every TLS session key to the file SSLKEYLOGFILE names.
TEST_F(DaemonHome, TlsKeyLogFileInTheEnvironmentIsWarnedAboutAtStartUp) {
  const std::string keys = (home_.path() / "tls-keys.log").string();
  start({{"SSLKEYLOGFILE", keys}});
  const std::string log = wait_for_log("SSLKEYLOGFILE is set");
  const auto at = log.find("SSLKEYLOGFILE is set");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find(keys, at), std::string::npos) << log;
}

// An image file in the upload store that an agent's session refers to
// reaches the model as an image, read from disk; one outside every root the
// turn allows does not.
TEST_F(DaemonHome, ImageFileInTheSessionReachesTheProviderAsAnImage) {
  const std::string photo = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels of a harbour at dawn";
  const auto uploads = home_.path() / "uploads";
  std::filesystem::create_directories(uploads);
  ::chmod(uploads.c_str(), 0700);
  std::ofstream(uploads / "harbour.png", std::ios::binary) << photo;
  const std::string elsewhere_photo = "pixels of a private letter";
  std::ofstream(home_.path() / "letter.png", std::ios::binary) << elsewhere_photo;

  types::RadurId id = types::RadurId::random();
  seed([&](const std::shared_ptr<kernel::CorvexaKernel>& booted) {
    id = spawn(booted, "viewer");
    const auto entry = booted->radur_registry().get(id);
    ASSERT_TRUE(entry);
    kernel::CorvexaKernelApi api(booted);
    api.inject_attachment_blocks(
        id, entry->session_id,
        {types::ContentBlock{types::ContentBlock::ImageFile{"image/png", (uploads / "harbour.png").string()}},
         types::ContentBlock{types::ContentBlock::ImageFile{"image/png", (home_.path() / "letter.png").string()}}});
  });
  start();

  provider_.enqueue_chat("A harbour at dawn.", {}, FakeOpenAiServer::Usage{40, 5});
  const auto answers = http_exchange(
      port_, request("POST", "/api/v1/agents/" + id.to_string() + "/message", R"({"message":"What is in it?"})"));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].status, 200u) << answers[0].body;
  ASSERT_EQ(provider_.requests().size(), 1u);
  const std::string sent = provider_.requests()[0].body;
  EXPECT_NE(sent.find("data:image/png;base64," + core::base64_encode(photo)), std::string::npos) << sent;
  EXPECT_EQ(sent.find(core::base64_encode(elsewhere_photo)), std::string::npos) << sent;
}

}  // namespace
}  // namespace corvexa::testing
