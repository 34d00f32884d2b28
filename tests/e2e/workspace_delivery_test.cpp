// Files an agent of the built daemon hands over or looks at: "deliver_file"
// writes a file and answers a link the API serves, "image_analyze" reports on
// a picture of the workspace, and spilled tool results older than their age
// are gone once the daemon has started.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WorkspaceDeliveryTest : public AgentDaemonTest {
 protected:
  // An agent that may use every tool, with room for every tool's schema and
  // a long session: no compaction call takes a reply meant for a turn.
  types::RadurManifest agent(std::string name) const {
    auto manifest = agent_manifest(std::move(name));
    manifest.capabilities.tools = {"*"};
    manifest.model.context_window = 200'000;
    return manifest;
  }

  // One turn in which the model calls `tool` with `arguments`; answers the
  // tool's answer as the model's next request carried it.
  std::string call_tool(const std::string& tool, const std::string& arguments) {
    const std::size_t before = provider_.requests().size();
    provider_.enqueue_chat("", {{"call-" + tool, tool, arguments}});
    provider_.enqueue_chat("Done.");
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/message", "application/json",
                            Json{{"message", "use " + tool}}.dump()));
    EXPECT_EQ(answers.size(), 1u);
    const auto requests = provider_.requests();
    if (requests.size() < before + 2) {
      ADD_FAILURE() << "the turn made " << requests.size() - before << " model call(s): "
                    << (answers.empty() ? std::string() : answers[0].body);
      return {};
    }
    // The session's history holds earlier calls too: the last answer is this one's.
    const Json body = requests[before + 1].json();
    std::string answer;
    for (const auto& m : body["messages"]) {
      if (m["role"] == "tool") answer = m["content"].get<std::string>();
    }
    return answer;
  }
};

TEST_F(WorkspaceDeliveryTest, DeliveredFileIsServedAtItsLink) {
  start_with(agent("writer"));
  const std::string answer =
      call_tool("deliver_file", R"({"path":"notes/summary.md","content":"# Week\nAll done.","filename":"week.md"})");
  const std::string prefix = "Delivered 'week.md' (16 bytes). Download link: /api/uploads/";
  ASSERT_TRUE(answer.starts_with(prefix)) << answer;
  EXPECT_TRUE(fs::exists(workspace_ / "notes" / "summary.md")) << "the file is written in the workspace first";
  const auto served = http_get(port_, answer.substr(answer.find("/api/uploads/")));
  EXPECT_EQ(served.status, 200u);
  EXPECT_EQ(served.body, "# Week\nAll done.");

  const std::string missing = call_tool("deliver_file", R"({"path":"missing.pdf"})");
  EXPECT_TRUE(missing.starts_with("Error: Upstream error: Failed to read '")) << missing;
  EXPECT_EQ(call_tool("deliver_file", R"({"path":"x.txt","content":5})"),
            "Error: Missing required parameter 'content'");
}

TEST_F(WorkspaceDeliveryTest, PictureOfTheWorkspaceIsReported) {
  start_with(agent("viewer"));
  std::string gif = "GIF89a";
  gif += std::string("\x40\x01\xC8\x00", 4);
  write_file(workspace_ / "anim.gif", gif);
  const Json report = Json::parse(call_tool("image_analyze", R"({"path":"anim.gif"})"));
  EXPECT_EQ(report["format"], "gif");
  EXPECT_EQ(report["width"], 320);
  EXPECT_EQ(report["height"], 200);
}

// The configured canvas limits reach the tool of a running turn.
TEST_F(WorkspaceDeliveryTest, CanvasIsSavedUnderTheConfiguredLimits) {
  write_file(home_.path() / "config.toml", "[canvas]\nenabled = true\nmax_html_bytes = 200\nallowed_tags = [\"p\"]\n");
  start_with(agent("painter"));
  const Json report = Json::parse(call_tool("canvas_present", R"({"html":"<p><b>Hi</b></p>","title":"Hello"})"));
  ASSERT_TRUE(report.contains("saved_to")) << report;
  const fs::path saved = report["saved_to"].get<std::string>();
  EXPECT_TRUE(fs::equivalent(saved.parent_path(), workspace_ / "output")) << saved;
  std::ifstream in(saved);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("<body>\n<p>Hi</p>\n</body>"), std::string::npos) << text;
  EXPECT_EQ(call_tool("canvas_present", R"({"html":")" + std::string(201, 'a') + R"("})"),
            "Error: Invalid parameter 'html': HTML too large: 201 bytes (max 200)");
}

TEST_F(WorkspaceDeliveryTest, OldSpilledResultsGoAtStart) {
  const fs::path store = home_.path() / "data" / "artifacts";
  fs::create_directories(store);
  const std::string old_name = std::string(64, 'a') + ".bin";
  const std::string new_name = std::string(64, 'b') + ".bin";
  std::ofstream(store / old_name) << "old";
  std::ofstream(store / new_name) << "new";
  fs::last_write_time(store / old_name, fs::file_time_type::clock::now() - 24h * 8);
  write_file(home_.path() / "config.toml", "[tool_results]\nartifact_max_age_days = 7\n");
  start_with(agent("keeper"));
  for (int i = 0; i < 3000 && fs::exists(store / old_name); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(store / old_name)) << daemon_->error_output();
  EXPECT_TRUE(fs::exists(store / new_name));
}

}  // namespace
}  // namespace corvexa::testing
