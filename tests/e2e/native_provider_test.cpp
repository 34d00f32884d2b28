// Agents of the built daemon on the native provider protocols: each provider
// serves a whole turn of the agent loop (a tool call, its result, the
// closing text), the blocking and the streamed route save the same session,
// a rate limit is waited out, and a terminal provider error ends the turn
// with that error.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "kernel/boot/boot.h"
#include "support/fake_anthropic_server.h"
#include "support/fake_gemini_server.h"
#include "support/fake_native_wire.h"
#include "support/fake_ollama_server.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kLogText = "harbour log";

// One provider: how to start its fake, script it and name it to an agent.
struct ProviderRow {
  std::string label;
  std::string provider;
  std::string model;
  std::function<std::unique_ptr<FakeOpenAiServer>()> make;
  std::function<std::string(const FakeOpenAiServer&)> root;
  std::function<void(FakeOpenAiServer&, std::string)> answer;
  std::function<void(FakeOpenAiServer&)> read_file;  // a file_read call of "present.txt"
  std::function<void(FakeOpenAiServer&)> rate_limit;  // none: the provider has no retry of its own
  std::function<void(FakeOpenAiServer&)> terminal_error;
};

FakeAnthropicServer& anthropic(FakeOpenAiServer& s) { return static_cast<FakeAnthropicServer&>(s); }
FakeOllamaServer& ollama(FakeOpenAiServer& s) { return static_cast<FakeOllamaServer&>(s); }
FakeGeminiServer& gemini(FakeOpenAiServer& s) { return static_cast<FakeGeminiServer&>(s); }

std::vector<ProviderRow> provider_rows() {
  return {
      {"anthropic", "anthropic", "claude-sonnet-4-5", [] { return std::make_unique<FakeAnthropicServer>(); },
       [](const FakeOpenAiServer& s) { return static_cast<const FakeAnthropicServer&>(s).root_url(); },
       [](FakeOpenAiServer& s, std::string text) { anthropic(s).enqueue_reply(FakeAnthropicReply{std::move(text)}); },
       [](FakeOpenAiServer& s) {
         anthropic(s).enqueue_reply(FakeAnthropicReply{"Reading.", {{"toolu_1", "file_read", R"({"path":"present.txt"})"}}});
       },
       [](FakeOpenAiServer& s) { anthropic(s).enqueue_limited(429, "1"); },
       [](FakeOpenAiServer& s) {
         for (int i = 0; i < 4; ++i) anthropic(s).enqueue_error(400, "invalid_request_error", "prompt is too long");
       }},
      {"gemini", "gemini", "gemini-2.5-flash", [] { return std::make_unique<FakeGeminiServer>(); },
       [](const FakeOpenAiServer& s) { return static_cast<const FakeGeminiServer&>(s).root_url(); },
       [](FakeOpenAiServer& s, std::string text) { gemini(s).enqueue_reply(FakeGeminiReply{std::move(text)}); },
       [](FakeOpenAiServer& s) {
         gemini(s).enqueue_reply(FakeGeminiReply{"Reading.", {{"file_read", Json{{"path", "present.txt"}}}}});
       },
       [](FakeOpenAiServer& s) { s.enqueue_rate_limited(std::string("1")); },
       [](FakeOpenAiServer& s) {
         for (int i = 0; i < 4; ++i) gemini(s).enqueue_error(400, "bad request", "INVALID_ARGUMENT");
       }},
      {"ollama", "ollama", "llama3", [] { return std::make_unique<FakeOllamaServer>(); },
       [](const FakeOpenAiServer& s) { return static_cast<const FakeOllamaServer&>(s).root_url(); },
       [](FakeOpenAiServer& s, std::string text) { ollama(s).enqueue_reply(FakeOllamaReply{std::move(text)}); },
       [](FakeOpenAiServer& s) {
         ollama(s).enqueue_reply(FakeOllamaReply{"Reading.", {{"file_read", Json{{"path", "present.txt"}}}}});
       },
       nullptr,
       [](FakeOpenAiServer& s) {
         for (int i = 0; i < 4; ++i) s.enqueue_json(Json{{"error", "model 'llama3' not found"}}, 404);
       }},
  };
}

enum class Entry { Blocking, Streamed };

// Per provider row one fake and two agents on it: one answered through the
// blocking route, one through the streamed route.
class NativeProviders : public ::testing::Test {
 protected:
  void SetUp() override {
    rows_ = provider_rows();
    // The agents' endpoints are configured ones, so their keys are sent there.
    std::string config = "[provider_urls]\n";
    for (const ProviderRow& row : rows_) {
      servers_.push_back(row.make());
      config += row.provider + " = \"" + row.root(*servers_.back()) + "\"\n";
    }
    write_file(home_.path() / "config.toml", config);
    auto kernel = kernel::boot(home_.path());
    ASSERT_TRUE(kernel) << kernel.error().display();
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      const ProviderRow& row = rows_[r];
      for (Entry entry : {Entry::Blocking, Entry::Streamed}) {
        types::RadurManifest manifest;
        manifest.name = row.label + (entry == Entry::Blocking ? "-blocking" : "-streamed");
        manifest.model.provider = row.provider;
        manifest.model.model = row.model;
        manifest.model.base_url = row.root(*servers_[r]);
        manifest.model.system_prompt = "Be brief.";
        manifest.capabilities.tools = {"file_read"};
        auto id = (*kernel)->spawn_radur(std::move(manifest));
        ASSERT_TRUE(id) << id.error().display();
        ids_.push_back(id->to_string());
        const auto live = (*kernel)->radur_registry().get(*id);
        ASSERT_TRUE(live && live->manifest.workspace);
        write_file(std::filesystem::path(*live->manifest.workspace) / "present.txt", std::string(kLogText));
      }
    }
    (*kernel)->shutdown();
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path(),
                                              std::vector<std::pair<std::string, std::string>>{
                                                  {"ANTHROPIC_API_KEY", "sk-ant-e2e"}, {"GEMINI_API_KEY", "gm-e2e"}});
    port_ = daemon_->wait_until_serving().value_or(0);
    ASSERT_NE(port_, 0) << daemon_->error_output();
  }

  void TearDown() override {
    if (HasFailure() && daemon_) std::cerr << daemon_->error_output();
  }

  std::size_t agent(std::size_t row, Entry entry) const { return row * 2 + (entry == Entry::Blocking ? 0 : 1); }

  std::string path(std::size_t agent, std::string_view tail) const {
    return "/api/agents/" + ids_[agent] + std::string(tail);
  }

  // The turn's answer: the blocking route's body with its status, or the
  // names of the streamed route's events and the data of its "error" event.
  Json turn(std::size_t agent, Entry entry, const std::string& text) {
    const std::string body = Json{{"message", text}}.dump();
    if (entry == Entry::Blocking) {
      const auto answers = http_exchange(port_, post_request(path(agent, "/message"), "application/json", body));
      if (answers.size() != 1) return {};
      Json out = Json::parse(answers[0].body, nullptr, false);
      out["http_status"] = answers[0].status;
      return out;
    }
    const std::string wire = raw_http_exchange(port_, post_request(path(agent, "/message/stream"), "application/json", body));
    Json out{{"events", Json::array()}};
    for (std::size_t at = wire.find("event: "); at != std::string::npos; at = wire.find("event: ", at + 1)) {
      const auto name_end = wire.find('\n', at);
      const std::string name = wire.substr(at + 7, name_end - at - 7);
      out["events"].push_back(name);
      if (name != "error") continue;
      const auto data = wire.find("data: ", name_end);
      out["error"] = Json::parse(wire.substr(data + 6, wire.find('\n', data) - data - 6), nullptr, false);
    }
    return out;
  }

  static bool has_event(const Json& answer, std::string_view name) {
    for (const auto& e : answer.value("events", Json::array())) {
      if (e == name) return true;
    }
    return false;
  }

  // The saved conversation, reduced to what both routes must agree on: the
  // roles and the content, provider-issued call ids left out.
  Json saved_messages(std::size_t agent) {
    Json messages = Json::parse(http_get(port_, path(agent, "/session")).body)["messages"];
    Json out = Json::array();
    for (Json& m : messages) {
      Json content = m["content"];
      if (content.is_array()) {
        for (Json& block : content) {
          block.erase("id");
          block.erase("tool_use_id");
        }
      }
      out.push_back({{"role", m["role"]}, {"content", content}});
    }
    return out;
  }

  TempDir home_;
  ScopedEnv env_{{"CORVEXA_CONFIG_PATH", std::nullopt}, {"ANTHROPIC_API_KEY", "sk-ant-e2e"}, {"GEMINI_API_KEY", "gm-e2e"}};
  std::vector<ProviderRow> rows_;
  std::vector<std::unique_ptr<FakeOpenAiServer>> servers_;
  std::vector<std::string> ids_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::uint16_t port_ = 0;
};

TEST_F(NativeProviders, EachProviderServesWholeTurnsOnBothRoutes) {
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const ProviderRow& row = rows_[r];
    SCOPED_TRACE(row.label);
    FakeOpenAiServer& server = *servers_[r];
    for (Entry entry : {Entry::Blocking, Entry::Streamed}) {
      const std::size_t before = server.requests().size();
      row.read_file(server);
      row.answer(server, "The log says harbour.");
      const Json answer = turn(agent(r, entry), entry, "What does present.txt say?");
      if (entry == Entry::Blocking) {
        EXPECT_EQ(answer.value("http_status", 0u), 200u) << answer.dump();
        EXPECT_EQ(answer.value("response", ""), "The log says harbour.") << answer.dump();
      } else {
        EXPECT_TRUE(has_event(answer, "done")) << answer.dump();
        EXPECT_FALSE(has_event(answer, "error")) << answer.dump();
      }
      // The second request carried the tool's result back to the model.
      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), before + 2);
      EXPECT_NE(requests[before + 1].body.find(kLogText), std::string::npos) << requests[before + 1].body;
      EXPECT_EQ(wants_stream(requests[before]), entry == Entry::Streamed);
    }
    const Json blocking = saved_messages(agent(r, Entry::Blocking));
    EXPECT_EQ(blocking, saved_messages(agent(r, Entry::Streamed)));
    EXPECT_EQ(blocking.size(), 3u) << blocking.dump();
  }
}

TEST_F(NativeProviders, RateLimitsAreWaitedOutAndTerminalErrorsEndTheTurn) {
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const ProviderRow& row = rows_[r];
    SCOPED_TRACE(row.label);
    const std::size_t blocking = agent(r, Entry::Blocking);
    FakeOpenAiServer& server = *servers_[r];
    if (row.rate_limit) {
      row.rate_limit(server);
      row.answer(server, "After the wait.");
      const Json answer = turn(blocking, Entry::Blocking, "Hello");
      EXPECT_EQ(answer.value("http_status", 0u), 200u) << answer.dump();
      EXPECT_EQ(answer.value("response", ""), "After the wait.") << answer.dump();
    }
    for (Entry entry : {Entry::Blocking, Entry::Streamed}) {
      row.terminal_error(server);
      const Json answer = turn(agent(r, entry), entry, "Hello again");
      // The provider's own words stay in the daemon's log; the caller hears
      // that the turn failed, never that it finished.
      if (entry == Entry::Blocking) {
        EXPECT_EQ(answer.value("http_status", 0u), 500u) << answer.dump();
        EXPECT_EQ(answer.value("code", ""), "message_delivery_failed") << answer.dump();
      } else {
        EXPECT_FALSE(has_event(answer, "done")) << answer.dump();
        ASSERT_TRUE(answer.contains("error")) << answer.dump();
        EXPECT_EQ(answer["error"].value("code", ""), "streaming_failed") << answer.dump();
      }
    }
  }
}

}  // namespace
}  // namespace corvexa::testing
