// An agent whose model is a command-line coding agent: the daemon runs the
// tool named in config.toml (a fake that records what it got) for a
// blocking message and for a streamed chat turn, hands it the conversation
// as one prompt with its approvals limited to the daemon's own tools through
// the MCP bridge, and answers the tool's reply.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "e2e/agent_daemon.h"
#include "support/fake_cli_agent.h"
#include "support/write_file.h"
#include "support/ws_client.h"

namespace corvexa::testing {
namespace {

class CliAgentDaemon : public AgentDaemonTest {
 protected:
  void SetUp() override {
    write_file(home_.path() / "config.toml",
               "[default_model]\nprovider = \"fake-local\"\nmodel = \"gpt-4o\"\nbase_url = \"" + provider_.base_url() +
                   "\"\n\n[provider_urls]\n\"claude-code\" = \"" + claude_.program().string() + "\"\n");
    types::RadurManifest manifest = agent_manifest("coder");
    manifest.model.provider = "claude-code";
    manifest.model.model = "claude-code/sonnet";
    manifest.model.base_url.reset();
    start_with(std::move(manifest));
  }

  // One blocking message; the answer (a failed exchange gives status 0).
  WireResponse post_message(const std::string& text) const {
    auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/message", "application/json", Json{{"message", text}}.dump()));
    return answers.empty() ? WireResponse{} : answers.front();
  }

  static bool has_arg(const Json& record, std::string_view arg) {
    const auto& argv = record["argv"];
    return std::find(argv.begin(), argv.end(), Json(std::string(arg))) != argv.end();
  }

  TempDir tools_;
  FakeCliAgent claude_{tools_.path(), "claude"};
};

TEST_F(CliAgentDaemon, BlockingAndStreamedTurnsRunTheTool) {
  // The session title after the first exchange goes to the default model.
  provider_.enqueue_chat("Harbour chat");
  provider_.enqueue_chat("Harbour chat");
  claude_.play({{"stdout", R"({"type":"result","result":"Moored.","usage":{"input_tokens":9,"output_tokens":2}})"}});
  const WireResponse answered = post_message("Dock the boat");
  ASSERT_EQ(answered.status, 200u) << answered.body;
  EXPECT_EQ(Json::parse(answered.body).value("response", ""), "Moored.") << answered.body;

  auto records = claude_.records();
  ASSERT_EQ(records.size(), 1u);
  const Json& blocking = records.front();
  EXPECT_NE(blocking["stdin"].get<std::string>().find("[User]\nDock the boat"), std::string::npos) << blocking.dump();
  EXPECT_TRUE(has_arg(blocking, "--dangerously-skip-permissions"));
  EXPECT_TRUE(has_arg(blocking, "--allowedTools") && has_arg(blocking, "mcp__corvexa"));
  EXPECT_TRUE(has_arg(blocking, "sonnet"));
  EXPECT_EQ(blocking["env"].value("CORVEXA_RADUR_ID", ""), radur_);

  // The chat socket streams: the tool prints one event per line.
  claude_.play({{"lines", Json::array({R"({"type":"assistant","content":"Sails "})",
                                       R"({"type":"assistant","content":"up."})",
                                       R"({"type":"result","result":"Sails up.","usage":{"output_tokens":3}})"})}});
  WsClient client(port_, "/api/agents/" + radur_ + "/ws");
  ASSERT_TRUE(client.open()) << client.status();
  const Json streamed = chat_turn(client, "And now?");
  ASSERT_EQ(streamed["type"], "response") << streamed.dump();
  EXPECT_EQ(streamed.value("content", ""), "Sails up.") << streamed.dump();
  records = claude_.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(has_arg(records.back(), "stream-json"));
  // The second turn carries the first exchange in its one prompt.
  EXPECT_NE(records.back()["stdin"].get<std::string>().find("[Assistant]\nMoored."), std::string::npos)
      << records.back().dump();
}

TEST_F(CliAgentDaemon, AToolThatIsNotSignedInFailsTheTurnWithItsReason) {
  claude_.play({{"stderr", "Invalid API key. Please run /login. Not authenticated."}, {"exit", 1}});
  const WireResponse answered = post_message("Hello");
  EXPECT_EQ(answered.status, 500u) << answered.body;
  EXPECT_EQ(Json::parse(answered.body).value("code", ""), "message_delivery_failed") << answered.body;
  // The chat socket tells the user why.
  WsClient client(port_, "/api/agents/" + radur_ + "/ws");
  ASSERT_TRUE(client.open()) << client.status();
  const Json frame = chat_turn(client, "Hello again");
  ASSERT_EQ(frame.value("type", ""), "error") << frame.dump();
  EXPECT_NE(core::to_lower(frame.value("content", "")).find("auth"), std::string::npos) << frame.dump();
  EXPECT_FALSE(claude_.records().empty());
}

// The other command-line agents, one row each: the program named in
// config.toml answers a blocking message and a chat-socket turn in its own
// output form, gets the conversation as its prompt, and a tool that is not
// signed in fails the turn.
struct CliRow {
  std::string provider;
  std::string program;
  std::string model;
  Json reply;          // the scenario printing "Moored." in the tool's own form
  Json not_signed_in;  // the scenario of a tool without its sign-in
  Json streamed = {};  // what it prints when asked to stream; null: as `reply`
};

std::vector<CliRow> cli_rows() {
  return {
      {"qwen-code", "qwen", "qwen-code/qwen3-coder",
       {{"stdout", R"({"result":"Moored.","usage":{"input_tokens":9,"output_tokens":2}})"}},
       {{"stderr", "please login first"}, {"exit", 1}},
       {{"lines", Json::array({R"({"type":"text","content":"Moo"})", R"({"type":"text","content":"red."})",
                               R"({"type":"result","result":"Moored.","usage":{"output_tokens":2}})"})}}},
      {"codex-cli", "codex", "codex-cli/gpt-5-codex",
       {{"stdout", R"({"type":"item.completed","item":{"type":"radur_message","text":"Moored."}})"
                   "\n"
                   R"({"type":"turn.completed","usage":{"input_tokens":9,"output_tokens":2}})"
                   "\n"}},
       {{"stdout", "please login"}, {"exit", 2}}},
      {"gemini-cli", "gemini", "gemini-cli/flash",
       {{"stdout", R"({"response":"Moored.","stats":{"models":{"a":{"tokens":{"prompt":9,"candidates":2}}}}})"}},
       {{"stderr", "LOGIN REQUIRED"}, {"exit", 1}}},
      {"codewhale", "codewhale", "codewhale/deepseek-chat", {{"stdout", R"({"result":"Moored.","usage":{}})"}},
       {{"stderr", "missing API key"}, {"exit", 3}}},
  };
}

class EveryCliAgentDaemon : public AgentDaemonTest {
 protected:
  void SetUp() override {
    rows_ = cli_rows();
    std::string config = "[default_model]\nprovider = \"fake-local\"\nmodel = \"gpt-4o\"\nbase_url = \"" +
                         provider_.base_url() + "\"\n\n[provider_urls]\n";
    std::vector<types::RadurManifest> manifests;
    for (const CliRow& row : rows_) {
      fakes_.push_back(std::make_unique<FakeCliAgent>(tools_.path() / row.program, row.program));
      config += "\"" + row.provider + "\" = \"" + fakes_.back()->program().string() + "\"\n";
      types::RadurManifest manifest = agent_manifest(row.program + "-agent");
      manifest.model.provider = row.provider;
      manifest.model.model = row.model;
      manifest.model.base_url.reset();
      manifests.push_back(std::move(manifest));
    }
    write_file(home_.path() / "config.toml", config);
    start_with_agents(std::move(manifests));
  }

  WireResponse post_message(std::size_t row, const std::string& text) const {
    auto answers = http_exchange(port_, post_request("/api/agents/" + ids_[row] + "/message", "application/json",
                                                     Json{{"message", text}}.dump()));
    return answers.empty() ? WireResponse{} : answers.front();
  }

  TempDir tools_;
  std::vector<CliRow> rows_;
  std::vector<std::unique_ptr<FakeCliAgent>> fakes_;
};

TEST_F(EveryCliAgentDaemon, EachToolAnswersBothRoutesAndRefusesWithoutSignIn) {
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const CliRow& row = rows_[r];
    SCOPED_TRACE(row.provider);
    const FakeCliAgent& tool = *fakes_[r];
    // The session title after the first exchange goes to the default model.
    provider_.enqueue_chat("Harbour chat");
    tool.play(row.reply);
    const WireResponse answered = post_message(r, "Dock the boat");
    ASSERT_EQ(answered.status, 200u) << answered.body;
    EXPECT_EQ(Json::parse(answered.body).value("response", ""), "Moored.") << answered.body;
    auto records = tool.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records.front().dump().find("Dock the boat"), std::string::npos) << records.front().dump();
    EXPECT_EQ(records.front()["env"].value("CORVEXA_RADUR_ID", ""), ids_[r]);

    WsClient client(port_, "/api/agents/" + ids_[r] + "/ws");
    ASSERT_TRUE(client.open()) << client.status();
    tool.play(row.streamed.is_null() ? row.reply : row.streamed);
    const Json streamed = chat_turn(client, "And now?");
    ASSERT_EQ(streamed.value("type", ""), "response") << streamed.dump();
    EXPECT_EQ(streamed.value("content", ""), "Moored.") << streamed.dump();
    records = tool.records();
    ASSERT_EQ(records.size(), 2u);
    // The second turn carries the first exchange in its prompt.
    EXPECT_NE(records.back().dump().find("Moored."), std::string::npos) << records.back().dump();

    tool.play(row.not_signed_in);
    const WireResponse refused = post_message(r, "Hello");
    EXPECT_EQ(refused.status, 500u) << refused.body;
    EXPECT_EQ(Json::parse(refused.body).value("code", ""), "message_delivery_failed") << refused.body;
  }
}

}  // namespace
}  // namespace corvexa::testing
