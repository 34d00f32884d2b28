// The built daemon killed with SIGKILL at random moments while eight clients
// send turns: after every restart each turn the daemon answered (its user
// message and its reply) is in the agent's history exactly once, the database
// passes its integrity check, and the restarted daemon answers /api/health.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/sqlite/connection.h"
#include "e2e/agent_daemon.h"
#include "memory/db/database.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

constexpr int kClients = 8;
constexpr int kCycles = 20;
// Turns a client sends in one life of the daemon at most, so the histories
// (and what the fake provider records) stay small.
constexpr int kTurnsPerCycle = 6;
// How long a restarted daemon may take to answer /api/health before the test
// fails: generous, since the machine may be loaded; the times are reported.
constexpr std::chrono::seconds kStartBound{30};
// Each turn's message is "turn-c<client>-k<kill>-n<turn>".
constexpr std::string_view kMarkerPrefix = "turn-c";
constexpr std::string_view kMarkerChars = "turnck-0123456789";

// One turn the daemon answered: the text sent and the reply it gave.
struct AckedTurn {
  std::string message;
  std::string reply;
};

class DaemonCrashSafety : public AgentDaemonTest {
 protected:
  void SetUp() override {
    // No trimming and no compaction: every stored message stays visible.
    write_file(home_.path() / "config.toml",
               "max_history_messages = 1000000\n[compaction]\nthreshold_messages = 1000000\n");
    {
      auto kernel = kernel::boot(home_.path());
      ASSERT_TRUE(kernel) << kernel.error().display();
      for (int i = 0; i < kClients; ++i) {
        auto id = (*kernel)->spawn_radur(agent_manifest("keeper-" + std::to_string(i)));
        ASSERT_TRUE(id) << id.error().display();
        agents_.push_back(id->to_string());
      }
      db_path_ = (*kernel)->data_dir() / memory::kDatabaseFileName;
      (*kernel)->shutdown();
    }
    // Each reply names the newest turn marker of its request; a few spare
    // answers wait so that concurrent turns never find the script empty.
    for (int i = 0; i < 4 * kClients; ++i) keep_answering();
  }

  void keep_answering() {
    provider_.enqueue_responder([this](const RecordedRequest& request) {
      keep_answering();
      // The newest marker in the request is the turn's own message.
      std::string last = "none";
      if (const auto at = request.body.rfind(kMarkerPrefix); at != std::string::npos) {
        const auto end = request.body.find_first_not_of(kMarkerChars, at);
        last = request.body.substr(at, end == std::string::npos ? std::string::npos : end - at);
      }
      return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("ack " + last));
    });
  }

  // Starts the daemon and answers how long it took to serve; fails the test
  // when it does not serve within kStartBound.
  std::optional<std::chrono::milliseconds> restart(int cycle) {
    const auto begun = std::chrono::steady_clock::now();
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path());
    const auto port = daemon_->wait_until_serving(kStartBound);
    if (!port) {
      ADD_FAILURE() << "the daemon did not answer /api/health within " << kStartBound.count()
                    << " s of its start after kill " << cycle << "\n"
                    << daemon_->error_output();
      return std::nullopt;
    }
    port_ = *port;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
  }

  // Client `client` sends turns to its agent until it has sent
  // kTurnsPerCycle or a turn fails (the daemon went away).
  void run_client(int client, int cycle, std::uint16_t port) {
    for (int n = 0; n < kTurnsPerCycle; ++n) {
      const std::string text = "turn-c" + std::to_string(client) + "-k" + std::to_string(cycle) + "-n" +
                               std::to_string(n);
      const auto answers = http_exchange(port, post_request("/api/agents/" + agents_[client] + "/message",
                                                            "application/json", Json{{"message", text}}.dump()));
      if (answers.size() != 1 || answers[0].status != 200) return;
      const Json body = Json::parse(answers[0].body, nullptr, false);
      if (!body.is_object() || !body.contains("response")) return;
      std::lock_guard lock(acked_mutex_);
      acked_[client].push_back(AckedTurn{text, body["response"].get<std::string>()});
    }
  }

  // Every acknowledged turn of every agent is in its history once, its reply
  // right after it.
  void expect_histories_hold_every_acked_turn(int cycle) {
    std::lock_guard lock(acked_mutex_);
    for (int client = 0; client < kClients; ++client) {
      const auto answer = http_get(port_, "/api/agents/" + agents_[client] + "/session");
      ASSERT_EQ(answer.status, 200u) << answer.body;
      const Json session = Json::parse(answer.body);
      std::map<std::string, int> seen;
      std::map<std::string, std::string> reply_after;
      const Json& messages = session["messages"];
      for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!messages[i]["content"].is_string()) continue;
        const std::string content = messages[i]["content"];
        ++seen[content];
        if (messages[i]["role"] == "User" && i + 1 < messages.size() && messages[i + 1]["content"].is_string()) {
          reply_after[content] = messages[i + 1]["content"];
        }
      }
      for (const AckedTurn& turn : acked_[client]) {
        EXPECT_EQ(seen[turn.message], 1) << "after kill " << cycle << ": " << turn.message;
        EXPECT_EQ(seen[turn.reply], 1) << "after kill " << cycle << ": " << turn.reply;
        EXPECT_EQ(reply_after[turn.message], turn.reply) << "after kill " << cycle << ": " << turn.message;
      }
    }
  }

  void expect_database_intact(int cycle) {
    auto db = core::sqlite::Connection::open(db_path_, {.read_only = true});
    ASSERT_TRUE(db) << db.error().display();
    EXPECT_EQ(db->query_row<std::string>("PRAGMA integrity_check"), "ok") << "after kill " << cycle;
  }

  std::vector<std::string> agents_;
  std::filesystem::path db_path_;
  std::mutex acked_mutex_;
  std::map<int, std::vector<AckedTurn>> acked_;  // guarded by acked_mutex_
};

TEST_F(DaemonCrashSafety, KilledMidTurnLosesNoAcknowledgedTurn) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> kill_after_ms(50, 1500);
  std::size_t total_acked = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const auto started = restart(cycle);
    ASSERT_TRUE(started);
    std::printf("[ crash-safety ] start %d served after %lld ms\n", cycle, static_cast<long long>(started->count()));
    expect_histories_hold_every_acked_turn(cycle);
    if (HasFailure()) return;

    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
      clients.emplace_back([this, client, cycle, port = port_] { run_client(client, cycle, port); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms(random)));
    ASSERT_TRUE(daemon_->stop(SIGKILL));
    for (auto& t : clients) t.join();
    expect_database_intact(cycle);
    if (HasFailure()) return;
  }
  const auto last = restart(kCycles);
  ASSERT_TRUE(last);
  expect_histories_hold_every_acked_turn(kCycles);
  {
    std::lock_guard lock(acked_mutex_);
    for (const auto& [client, turns] : acked_) total_acked += turns.size();
  }
  std::printf("[ crash-safety ] %zu acknowledged turns over %d kills\n", total_acked, kCycles);
  EXPECT_GT(total_acked, 0u) << "no turn was ever answered: the test checked nothing";
}

}  // namespace
}  // namespace corvexa::testing
