// The command lanes of the built daemon: GET /api/queue/status shows each
// lane's capacity and the permits in use beside the `[queue]` limits, and a
// reload of config.toml (here through a budget change, which writes the file
// and reloads it) resizes the lanes at once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

class DaemonQueueLanes : public AgentDaemonTest {
 protected:
  void start(const std::string& config) {
    write_file(home_.path() / "config.toml", config);
    start_with(agent_manifest("laner"));
  }

  Json status() {
    const WireResponse answer = http_get(port_, "/api/queue/status");
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return Json::parse(answer.body, nullptr, false);
  }

  static std::vector<std::uint64_t> capacities(const Json& status) {
    std::vector<std::uint64_t> out;
    for (const auto& lane : status["lanes"]) out.push_back(lane.value("capacity", std::uint64_t{0}));
    return out;
  }
};

TEST_F(DaemonQueueLanes, StatusShowsTheLanesAndTheQueueLimits) {
  start("[queue]\nmax_depth_global = 40\ntask_ttl_secs = 90\n[queue.concurrency]\nmain_lane = 5\ncron_lane = 0\n");
  const Json answer = status();
  ASSERT_EQ(answer["lanes"].size(), 4u) << answer;
  std::vector<std::string> names;
  for (const auto& lane : answer["lanes"]) {
    names.push_back(lane.value("lane", ""));
    EXPECT_EQ(lane.value("active", std::uint64_t{99}), 0u) << lane;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"main", "cron", "subagent", "trigger"}));
  // A zero lane is raised to one when the configuration is read.
  EXPECT_EQ(capacities(answer), (std::vector<std::uint64_t>{5, 1, 3, 8}));
  const Json& config = answer["config"];
  EXPECT_EQ(config["max_depth_per_radur"], 0);
  EXPECT_EQ(config["max_depth_global"], 40);
  EXPECT_EQ(config["task_ttl_secs"], 90);
  EXPECT_EQ(config["concurrency"],
            Json::parse(R"({"main_lane":5,"cron_lane":1,"subagent_lane":3,"trigger_lane":8,"default_per_radur":1})"));
  EXPECT_FALSE(config.contains("task_queue_retention_days"));
}

TEST_F(DaemonQueueLanes, AReloadResizesTheLanes) {
  start("[queue.concurrency]\ntrigger_lane = 8\n");
  ASSERT_EQ(capacities(status()), (std::vector<std::uint64_t>{3, 2, 3, 8}));

  write_file(home_.path() / "config.toml", "[queue.concurrency]\ntrigger_lane = 2\nsubagent_lane = 6\n");
  const std::string body = R"({"max_daily_usd":5.0})";
  const auto put = http_exchange(port_, "PUT /api/budget HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                        "application/json\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  ASSERT_EQ(put.size(), 1u);
  ASSERT_EQ(put[0].status, 200u) << put[0].body;
  EXPECT_EQ(capacities(status()), (std::vector<std::uint64_t>{3, 2, 6, 2}));
}

}  // namespace
}  // namespace corvexa::testing
