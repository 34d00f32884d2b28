// The command-line coding-agent drivers against fake tools (Python scripts
// that record what they got and print the tools' documented output forms):
// what each tool is handed (arguments, environment, prompt, MCP file,
// staged images), how its output becomes a reply or a stream, and how its
// failures are classed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "llm/cli/claude_code.h"
#include "llm/cli/cli_drivers.h"
#include "llm/cli/codewhale.h"
#include "llm/cli/codex_cli.h"
#include "llm/cli/gemini_cli.h"
#include "llm/cli/qwen_code.h"
#include "support/fake_cli_agent.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvexa::llm::cli {
namespace {

namespace fs = std::filesystem;
using testing::FakeCliAgent;
using testing::ScopedEnv;
using testing::TempDir;

CompletionRequest request_with(std::vector<types::Message> messages, std::optional<std::string> system = {}) {
  CompletionRequest request;
  request.model = "default";
  request.system = std::move(system);
  request.messages = SharedList<types::Message>(std::move(messages));
  return request;
}

CompletionRequest hello() { return request_with({types::Message::user("Hello")}); }

CliSettings settings_for(const FakeCliAgent& agent, bool skip = true) {
  return CliSettings{agent.program().string(), 30, skip, true};
}

std::vector<StreamEvent> drain(StreamReceiver& receiver) {
  std::vector<StreamEvent> events;
  while (auto event = receiver.try_receive()) events.push_back(std::move(*event));
  return events;
}

std::string texts_of(const std::vector<StreamEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    if (const auto* t = e.get_if<StreamEvent::TextDelta>()) out += "[" + t->text + "]";
  }
  return out;
}

bool completed(const std::vector<StreamEvent>& events) {
  return !events.empty() && events.back().get_if<StreamEvent::ContentComplete>() != nullptr;
}

// What a finished call answers, as one comparable text: the reply text and
// usage, or the error's display.
std::string outcome(const CompletionResult& result) {
  if (!result) return "error: " + result.error().display();
  const auto& u = result->usage;
  return result->text() + " | " + std::to_string(u.input_tokens) + "/" + std::to_string(u.output_tokens) + "/" +
         std::to_string(u.cache_creation_input_tokens) + "/" + std::to_string(u.cache_read_input_tokens);
}

// One scenario of a fake tool and the outcome a blocking call gives for it
// (a prefix of it when `prefix_only`: the parser's own words follow).
struct OutcomeCase {
  const char* name;
  Json scenario;
  std::string expected;
  bool prefix_only = false;
};

void expect_outcomes(LlmDriver& driver, const FakeCliAgent& agent, std::initializer_list<OutcomeCase> cases) {
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    agent.play(c.scenario);
    const std::string got = outcome(driver.complete(hello()));
    if (c.prefix_only) {
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

class CliDrivers : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(CliDrivers, ClaudeCodeRepliesAndFailuresByOutput) {
  FakeCliAgent agent(dir_.path(), "claude");
  ClaudeCodeDriver driver(settings_for(agent));
  expect_outcomes(driver, agent, {
      {"result document",
       {{"stdout", R"({"type":"result","is_error":false,"result":"Hi there","usage":{"input_tokens":10,)"
                   R"("cache_read_input_tokens":5,"output_tokens":3}})"}},
       "Hi there | 15/3/0/5"},
      {"content before text", {{"stdout", R"({"content":"A","text":"B"})"}}, "A | 0/0/0/0"},
      {"wrong cost type is plain text", {{"stdout", R"({"result":"x","cost_usd":"free"})"}},
       R"({"result":"x","cost_usd":"free"} | 0/0/0/0)"},
      {"is_error with usage limit", {{"stdout", R"J({"is_error":true,"result":"You've hit your limit, resets 5pm (UTC)"})J"}},
       "error: Rate limited, retry after 300000ms: You've hit your limit, resets 5pm (UTC)"},
      {"is_error otherwise", {{"stdout", R"({"is_error":true,"result":"Credit balance is too low"})"}},
       "error: API error (1): Credit balance is too low"},
      {"plain text", {{"stdout", "two words\n"}}, "two words | 0/0/0/0"},
      {"plain text that failed to authenticate", {{"stdout", "Failed to authenticate. API Error: 401"}},
       "error: API error (401): Failed to authenticate. API Error: 401"},
      {"usage line on exit 2", {{"stdout", "Usage: claude [options]\n"}, {"exit", 2}},
       "error: API error (2): Claude Code CLI exited with code 2: Usage: claude [options]"},
      {"permission text", {{"stderr", "needs permission to continue"}, {"exit", 1}},
       "error: API error (1): Claude Code CLI requires permissions acceptance. Run: claude "
       "--dangerously-skip-permissions (once to accept)\nDetail: needs permission to continue"},
  });
}

TEST_F(CliDrivers, ClaudeCodeIsHeldToTheBridgeToolsWheneverApprovalsAreSkipped) {
  FakeCliAgent agent(dir_.path(), "claude", {{"stdout", R"({"result":"ok"})"}});
  const McpBridgeConfig bridge{"http://127.0.0.1:4545//", std::string("   ")};
  struct Case {
    const char* name;
    bool skip;
    bool with_tools;
    bool restricted;
    bool mcp_file;
  };
  const Case cases[] = {
      {"skipped, no tools", true, false, true, false},
      {"skipped, tools", true, true, true, true},
      {"prompts on, no tools", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClaudeCodeDriver driver(settings_for(agent, c.skip), std::nullopt, bridge);
    CompletionRequest request = hello();
    request.radur_id = "agent-7";
    if (c.with_tools) request.tools = SharedList<types::ToolDefinition>({types::ToolDefinition{"file_read", "Read", {}}});
    ASSERT_TRUE(driver.complete(request));
    const Json record = agent.records().back();
    const auto& argv = record["argv"];
    const auto has = [&](std::string_view arg) {
      return std::find(argv.begin(), argv.end(), Json(std::string(arg))) != argv.end();
    };
    EXPECT_EQ(has("--dangerously-skip-permissions"), c.skip);
    EXPECT_EQ(has("--allowedTools") && has("mcp__corvexa") && has("--strict-mcp-config"), c.restricted);
    EXPECT_EQ(record.contains("mcp"), c.mcp_file);
    if (c.mcp_file) {
      // A blank key is left out; the URL loses its trailing slashes.
      EXPECT_EQ(record["mcp"].dump(),
                R"({"mcpServers":{"corvexa":{"type":"http","url":"http://127.0.0.1:4545/mcp",)"
                R"("headers":{"X-Corvexa-Radur-Id":"agent-7"}}}})");
      EXPECT_EQ(record["mcp_mode"], "0o600");
      const auto at = std::find(argv.begin(), argv.end(), Json("--mcp-config"));
      ASSERT_NE(at, argv.end());
      EXPECT_FALSE(fs::exists(std::next(at)->get<std::string>())) << "the bridge file outlives the call";
    }
  }
}

TEST_F(CliDrivers, ToolsGetTheirOwnSecretsButNotOthersOrTheDaemons) {
  ScopedEnv env{{"GITHUB_TOKEN", "gh"},           {"db_password", "pw"},       {"ANTHROPIC_AUTH_TOKEN", "at"},
                {"SLACK_SIGNING_SECRET", "sl"},  {"OPENAI_API_KEY", "oa"},    {"CODEX_HOME", "/nowhere"},
                {"GEMINI_API_KEY", "ge"},         {"QWEN_API_TOKEN", "qw"},    {"DB_KEY", "dk"},
                {"RADUR_OSTREL_VAULT_KEY", "vk"}, {"HOME", dir_.path().string()}};
  struct Case {
    const char* name;
    std::string tool;
    std::vector<std::string> kept;
    std::vector<std::string> dropped;
  };
  const Case cases[] = {
      {"claude", "claude", {"ANTHROPIC_AUTH_TOKEN", "DB_KEY"},
       {"GITHUB_TOKEN", "db_password", "SLACK_SIGNING_SECRET", "OPENAI_API_KEY", "RADUR_OSTREL_VAULT_KEY"}},
      {"codex", "codex", {"OPENAI_API_KEY", "CODEX_HOME"},
       {"GITHUB_TOKEN", "GEMINI_API_KEY", "db_password", "RADUR_OSTREL_VAULT_KEY"}},
      {"gemini", "gemini", {"GEMINI_API_KEY"}, {"OPENAI_API_KEY", "GITHUB_TOKEN", "RADUR_OSTREL_VAULT_KEY"}},
      {"qwen", "qwen", {"QWEN_API_TOKEN", "DB_KEY"}, {"GITHUB_TOKEN", "my_password", "GEMINI_API_KEY"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCliAgent agent(dir_.path() / c.tool, c.tool,
                       {{"stdout", c.tool == "codex" ? R"({"type":"item.completed","item":{"type":"radur_message","text":"ok"}})"
                                   : c.tool == "gemini" ? R"({"response":"ok"})"
                                                        : R"({"result":"ok"})"}});
    std::shared_ptr<LlmDriver> driver;
    if (c.tool == "claude") driver = std::make_shared<ClaudeCodeDriver>(settings_for(agent));
    if (c.tool == "codex") driver = std::make_shared<CodexCliDriver>(settings_for(agent));
    if (c.tool == "gemini") driver = std::make_shared<GeminiCliDriver>(settings_for(agent));
    if (c.tool == "qwen") driver = std::make_shared<QwenCodeDriver>(settings_for(agent));
    CompletionRequest request = hello();
    request.radur_id = "r1";
    request.session_id = "s1";
    ASSERT_TRUE(driver->complete(request)) << outcome(driver->complete(request));
    const Json env_seen = agent.records().back()["env"];
    for (const auto& name : c.kept) EXPECT_TRUE(env_seen.contains(name)) << name;
    for (const auto& name : c.dropped) EXPECT_FALSE(env_seen.contains(name)) << name;
    EXPECT_EQ(env_seen.value("CORVEXA_RADUR_ID", ""), "r1");
    EXPECT_EQ(env_seen.value("CORVEXA_SESSION_ID", ""), "s1");
    EXPECT_FALSE(env_seen.contains("CORVEXA_STEP_ID"));
  }
}

TEST_F(CliDrivers, ClaudeCodeSubscriptionLoginDropsTheApiKey) {
  fs::create_directories(dir_.path() / ".claude");
  ScopedEnv env{{"HOME", dir_.path().string()}, {"ANTHROPIC_API_KEY", "sk-ant"}, {"CLAUDE_CODE_HOME", std::nullopt}};
  FakeCliAgent agent(dir_.path() / "bin", "claude", {{"stdout", R"({"result":"ok"})"}});
  ClaudeCodeDriver driver(settings_for(agent));
  ASSERT_TRUE(driver.complete(hello()));
  EXPECT_TRUE(agent.records().back()["env"].contains("ANTHROPIC_API_KEY"));
  testing::write_file(dir_.path() / ".claude" / ".credentials.json", "{}");
  ASSERT_TRUE(driver.complete(hello()));
  EXPECT_FALSE(agent.records().back()["env"].contains("ANTHROPIC_API_KEY"));
}

TEST_F(CliDrivers, ClaudeCodePromptStagesImagesForTheCallOnly) {
  FakeCliAgent agent(dir_.path(), "claude", {{"stdout", R"({"result":"seen"})"}});
  ClaudeCodeDriver driver(settings_for(agent));
  types::MessageContent::Blocks blocks;
  blocks.push_back(types::ContentBlock{types::ContentBlock::Text{"Look", std::nullopt}});
  blocks.push_back(types::ContentBlock{types::ContentBlock::Image{"image/jpeg", "not base64!"}});
  blocks.push_back(types::ContentBlock{types::ContentBlock::Image{"image/png", core::base64_encode("PNGDATA")}});
  CompletionRequest request = request_with({types::Message::user_with_blocks(std::move(blocks)),
                                            types::Message::assistant("Sure")},
                                           "Be brief.");
  ASSERT_TRUE(driver.complete(request));
  const Json record = agent.records().back();
  const std::string prompt = record["stdin"];
  ASSERT_EQ(record["dirs"].size(), 1u) << record.dump();
  const std::string image_dir = record["dirs"].begin().key();
  // The undecodable image used up number 1; only the second is referenced.
  EXPECT_EQ(record["dirs"][image_dir], Json::array({"image-2.png"}));
  EXPECT_EQ(prompt, "[System]\nBe brief.\n\n[User]\nLook\n@" + image_dir + "/image-2.png\n\n[Assistant]\nSure");
  EXPECT_FALSE(fs::exists(image_dir)) << "the staged images outlive the call";
}

TEST_F(CliDrivers, ClaudeCodeStreamsTextButKeepsNoticesOutOfTheStream) {
  FakeCliAgent agent(dir_.path(), "claude");
  ClaudeCodeDriver driver(settings_for(agent));
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string streamed;
    std::string reply;
  };
  const Case cases[] = {
      {"only a result", {R"({"type":"result","result":"Done","usage":{"input_tokens":2,"output_tokens":1}})"},
       "[Done]", "Done | 2/1/0/0"},
      {"pieces then result",
       {R"({"type":"assistant","content":"He","usage":{"output_tokens":99}})", R"({"type":"assistant","content":"llo"})",
        R"({"type":"result","result":"Hello","usage":{"input_tokens":10,"cache_read_input_tokens":5,"output_tokens":3}})"},
       "[He][llo]", "Hello | 15/3/0/5"},
      {"error result is not streamed", {R"({"type":"result","result":"bad","is_error":true})"}, "", "bad | 0/0/0/0"},
      {"notices stay out",
       {R"({"type":"text","content":"NO_REPLY"})", R"J({"type":"text","content":"(reading files)"})J",
        R"({"type":"text","content":"[plain]"})", "not json at all", R"({"no_type":1})"},
       "[[plain]][not json at all][{\"no_type\":1}]", "NO_REPLY(reading files)[plain]not json at all{\"no_type\":1} | 0/0/0/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json lines = Json::array();
    for (const auto& line : c.lines) lines.push_back(line);
    agent.play({{"lines", lines}});
    auto [sender, receiver] = core::bounded_channel<StreamEvent>(64);
    auto result = driver.stream(hello(), std::move(sender));
    const auto events = drain(receiver);
    EXPECT_EQ(outcome(result), c.reply);
    EXPECT_EQ(texts_of(events), c.streamed);
    EXPECT_TRUE(completed(events));
  }
}

TEST_F(CliDrivers, ClaudeCodeStreamFailuresSendNoCompletion) {
  FakeCliAgent agent(dir_.path(), "claude");
  ClaudeCodeDriver driver(settings_for(agent));
  struct Case {
    const char* name;
    Json scenario;
    std::string expected;
  };
  const Case cases[] = {
      {"not authenticated", {{"stderr", "Error: not authenticated"}, {"exit", 2}},
       "error: API error (401): Error: not authenticated"},
      {"silent failure", {{"lines", Json::array({R"({"type":"text","content":"partial"})"})}, {"exit", 2}},
       "error: API error (2): Claude Code CLI streaming exited with code 2: no stderr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent.play(c.scenario);
    auto [sender, receiver] = core::bounded_channel<StreamEvent>(64);
    auto result = driver.stream(hello(), std::move(sender));
    EXPECT_EQ(outcome(result), c.expected);
    EXPECT_FALSE(completed(drain(receiver)));
  }
}

TEST_F(CliDrivers, ClaudeCodeSilenceEndsInATimeoutWithThePartialText) {
  FakeCliAgent agent(dir_.path(), "claude",
                     {{"lines", Json::array({R"({"type":"tool_use","content":"short"})"})}, {"hang", true}});
  CliSettings settings = settings_for(agent);
  settings.timeout_secs = 3;
  ClaudeCodeDriver driver(settings);
  auto [sender, receiver] = core::bounded_channel<StreamEvent>(64);
  auto result = driver.stream(hello(), std::move(sender));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Timed out after 3s of inactivity (last: event: tool_use, 5 chars partial output)");
  const auto events = drain(receiver);
  EXPECT_EQ(texts_of(events), "[short]");
  EXPECT_FALSE(completed(events));
}

TEST_F(CliDrivers, QwenCodeReadsEveryOutputShape) {
  FakeCliAgent agent(dir_.path(), "qwen");
  QwenCodeDriver driver(settings_for(agent));
  expect_outcomes(driver, agent, {
      {"document", {{"stdout", R"({"result":"Hi","usage":{"input_tokens":12,"output_tokens":3},"model":"qwen3-coder"})"}},
       "Hi | 12/3/0/0"},
      {"content over text", {{"stdout", R"({"content":"C","text":"T"})"}}, "C | 0/0/0/0"},
      {"event lines", {{"stdout", "{\"type\":\"text\",\"content\":\"A\"}\n{\"type\":\"text\",\"content\":\"B\"}\n"
                                  "{\"type\":\"result\",\"result\":\"AB\",\"usage\":{\"output_tokens\":2}}\n"}},
       "AB | 0/2/0/0"},
      {"plain text", {{"stdout", "\n\n  plain answer \n\n"}}, "plain answer | 0/0/0/0"},
      {"unknown JSON never leaks", {{"stdout", "[1, 2, 3]"}}, " | 0/0/0/0"},
      {"login detail", {{"stderr", "please login first"}, {"exit", 1}},
       "error: API error (1): Qwen Code CLI is not authenticated. Run: qwen auth\nDetail: please login first"},
      {"exit code detail", {{"stdout", "boom"}, {"exit", 2}}, "error: API error (2): Qwen Code CLI exited with code 2: boom"},
  });
  EXPECT_EQ(agent.records().back()["argv"], Json::array({"--output-format", "json", "--yolo"}));
}

TEST_F(CliDrivers, QwenCodeStreamsEventsAndNamesDroppedImages) {
  FakeCliAgent agent(dir_.path(), "qwen");
  QwenCodeDriver driver(settings_for(agent, false));
  agent.play({{"lines", Json::array({R"({"type":"text","content":"He"})", "noise line",
                                     R"({"type":"text","content":"llo"})",
                                     R"({"type":"result","result":"Hello","usage":{"input_tokens":4,"output_tokens":2}})"})}});
  types::MessageContent::Blocks blocks;
  blocks.push_back(types::ContentBlock{types::ContentBlock::Image{"image/png", "%%%"}});
  blocks.push_back(types::ContentBlock{types::ContentBlock::Image{"IMAGE/PNG", core::base64_encode("x")}});
  CompletionRequest request = request_with({types::Message::user_with_blocks(std::move(blocks))});
  request.model = "qwen-code/coder";
  auto [sender, receiver] = core::bounded_channel<StreamEvent>(64);
  auto result = driver.stream(request, std::move(sender));
  const auto events = drain(receiver);
  EXPECT_EQ(outcome(result), "Hello | 4/2/0/0");
  EXPECT_EQ(texts_of(events), "[He][llo]");
  EXPECT_TRUE(completed(events));
  const Json record = agent.records().back();
  const std::string prompt = record["stdin"];
  EXPECT_TRUE(prompt.starts_with("[User]\n[image omitted: base64 decode failed")) << prompt;
  EXPECT_NE(prompt.find("/image-1.jpg"), std::string::npos) << prompt;
  const auto& argv = record["argv"];
  EXPECT_EQ(Json(std::vector<Json>(argv.begin(), argv.begin() + 5)),
            Json::array({"--output-format", "stream-json", "--include-partial-messages", "--model", "qwen3-coder"}));
}

TEST_F(CliDrivers, CodexCliTakesTheLastAgentMessage) {
  FakeCliAgent agent(dir_.path(), "codex");
  CodexCliDriver driver(settings_for(agent, false));
  const std::string a = R"({"type":"item.completed","item":{"type":"radur_message","text":"a"}})";
  const std::string b = R"({"type":"item.completed","item":{"type":"radur_message","text":"b"}})";
  const std::string usage =
      R"({"type":"turn.completed","usage":{"input_tokens":7,"output_tokens":2,"cached_input_tokens":1}})";
  expect_outcomes(driver, agent, {
      {"last message wins", {{"stdout", a + "\n" + b + "\n" + usage + "\n"}}, "b | 7/2/0/1"},
      {"bad line is named", {{"stdout", "\nnot json\n"}}, "error: API error (502): invalid Codex CLI JSON event on line 2: ", true},
      {"no message", {{"stdout", usage}},
       "error: API error (502): Codex CLI JSON event stream did not include a completed agent message"},
      {"login on stdout", {{"stdout", "please login"}, {"exit", 2}},
       "error: API error (2): Codex CLI is not authenticated. Check your OpenAI credentials.\nDetail: please login"},
  });
  EXPECT_EQ(agent.records().back()["argv"], Json::array({"exec", "--json", "--skip-git-repo-check"}));
  EXPECT_EQ(agent.records().back()["stdin"], "[User]\nHello");
  EXPECT_EQ(CodexCliDriver::resolved_model("\x1b[1mmodel\x1b[0m: gpt-5-codex\n"), "gpt-5-codex");
  EXPECT_EQ(CodexCliDriver::resolved_model("Model : o3\n"), "o3");
  EXPECT_EQ(CodexCliDriver::resolved_model("modelname: x\n"), std::nullopt);
}

TEST_F(CliDrivers, GeminiCliCountsEveryModelAndClassesQuota) {
  FakeCliAgent agent(dir_.path(), "gemini");
  GeminiCliDriver driver(settings_for(agent));
  expect_outcomes(driver, agent, {
      {"two models",
       {{"stdout", R"({"response":"R","stats":{"models":{"a":{"tokens":{"prompt":10,"candidates":5,"thoughts":2,)"
                   R"("cached":1}},"b":{"tokens":{"prompt":3,"candidates":1}}}}})"}},
       "R | 13/8/0/1"},
      {"no stats", {{"stdout", R"({"response":""})"}}, " | 0/0/0/0"},
      {"number response", {{"stdout", R"({"response":5})"}},
       "error: API error (502): Gemini CLI JSON output did not include a response"},
      {"quota", {{"stderr", "You have Exhausted Your Capacity on this model"}, {"exit", 1}},
       "error: Rate limited, retry after 60000ms: Gemini quota exhausted: You have Exhausted Your Capacity on this model"},
      {"429", {{"stderr", "status 429"}, {"exit", 1}}, "error: Rate limited, retry after 60000ms: Gemini quota exhausted: status 429"},
      {"login", {{"stderr", "LOGIN REQUIRED"}, {"exit", 1}},
       "error: API error (1): Gemini CLI is not authenticated. Run: gemini auth\nDetail: LOGIN REQUIRED"},
  });
  EXPECT_EQ(GeminiCliDriver::model_flag("gemini-cli/flash"), "gemini-2.5-flash");
  EXPECT_EQ(GeminiCliDriver::model_flag("  pro "), "gemini-2.5-pro");
  EXPECT_EQ(GeminiCliDriver::model_flag("Flash"), "Flash");
  EXPECT_EQ(GeminiCliDriver::model_flag("gemini-cli/"), std::nullopt);
}

TEST_F(CliDrivers, CodeWhaleReadsItsSummaryOrPlainOutput) {
  FakeCliAgent agent(dir_.path(), "codewhale");
  CodeWhaleDriver driver(settings_for(agent));
  expect_outcomes(driver, agent, {
      {"result over text", {{"stdout", R"({"result":"R","text":"T","usage":{}})"}}, "R | 0/0/0/0"},
      {"empty output wins", {{"stdout", R"({"output":"","result":"R"})"}}, " | 0/0/0/0"},
      {"failure without detail", {{"stdout", R"({"success":false})"}},
       "error: API error (1): CodeWhale run failed: CodeWhale reported failure"},
      {"failure with empty error", {{"stdout", R"({"success":false,"error":"","output":"o"})"}},
       "error: API error (1): CodeWhale run failed: "},
      {"plain text", {{"stdout", "\n plain \n"}}, "plain | 0/0/0/0"},
      {"API key words", {{"stderr", "missing API key"}, {"exit", 3}},
       "error: API error (3): CodeWhale CLI is not authenticated. Run: codewhale auth set --provider deepseek\n"
       "Detail: missing API key"},
      {"other letter case", {{"stderr", "missing Api Key"}, {"exit", 3}},
       "error: API error (3): CodeWhale CLI exited with code 3: missing Api Key"},
  });
  // The prompt is the last argument; standard input is not the daemon's.
  const Json record = agent.records().back();
  EXPECT_EQ(record["argv"].back(), "[User]\nHello");
  EXPECT_EQ(record["stdin"], "");
}

TEST_F(CliDrivers, MissingProgramsAndHangsAreErrors) {
  struct Case {
    const char* name;
    std::shared_ptr<LlmDriver> driver;
    std::string prefix;
  };
  const CliSettings missing{(dir_.path() / "absent").string(), 1, true, true};
  const Case cases[] = {
      {"claude", std::make_shared<ClaudeCodeDriver>(missing), "HTTP error: Claude Code CLI not found or failed to start"},
      {"codex", std::make_shared<CodexCliDriver>(missing), "HTTP error: Codex CLI not found or failed to start"},
      {"gemini", std::make_shared<GeminiCliDriver>(missing), "HTTP error: Gemini CLI not found or failed to start"},
      {"qwen", std::make_shared<QwenCodeDriver>(missing), "HTTP error: Qwen Code CLI not found or failed to start"},
      {"codewhale", std::make_shared<CodeWhaleDriver>(missing), "HTTP error: CodeWhale CLI not found or failed to start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = outcome(c.driver->complete(hello()));
    EXPECT_TRUE(got.starts_with("error: " + c.prefix)) << got;
  }
  FakeCliAgent agent(dir_.path() / "hang", "codex", {{"hang", true}});
  CodexCliDriver driver(CliSettings{agent.program().string(), 1, true, true});
  EXPECT_EQ(outcome(driver.complete(hello())),
            "error: Timed out after 1s of inactivity (last: waiting for Codex CLI subprocess, 0 chars partial output)");
}

TEST_F(CliDrivers, AvailabilityProbeByProgramOrSignIn) {
  TempDir bin;
  TempDir home;
  ScopedEnv env{{"PATH", bin.path().string()},   {"HOME", home.path().string()},  {"ANTHROPIC_BASE_URL", std::nullopt},
                {"ANTHROPIC_API_URL", std::nullopt}, {"CODEX_HOME", std::nullopt}, {"OPENAI_BASE_URL", std::nullopt},
                {"OPENAI_API_BASE", std::nullopt}};
  EXPECT_FALSE(cli_provider_available("claude-code"));
  EXPECT_FALSE(cli_provider_available("not-a-cli"));
  FakeCliAgent claude(bin.path(), "claude");
  EXPECT_TRUE(cli_provider_available("claude-code"));
  env.set("ANTHROPIC_BASE_URL", "http://proxy.local:8080");
  EXPECT_FALSE(cli_provider_available("claude-code"));
  env.set("ANTHROPIC_BASE_URL", "HTTPS://API.ANTHROPIC.COM/");
  EXPECT_TRUE(cli_provider_available("claude-code"));
  // A version run that fails does not count as installed.
  FakeCliAgent codex(bin.path() / "x", "codex", {{"version_exit", 1}});
  env.set("PATH", (bin.path() / "x").string());
  EXPECT_FALSE(cli_provider_available("codex-cli"));
  const TempDir codex_home;
  testing::write_file(codex_home.path() / "auth.json", "{}");
  env.set("CODEX_HOME", codex_home.path().string());
  EXPECT_TRUE(cli_provider_available("codex-cli"));
  fs::create_directories(home.path() / ".codewhale");
  testing::write_file(home.path() / ".codewhale" / "config.toml", "");
  EXPECT_TRUE(cli_provider_available("codewhale"));
  FakeCliAgent qwen(home.path() / ".local" / "bin", "qwen");
  EXPECT_TRUE(cli_provider_available("qwen-code"));
}

}  // namespace
}  // namespace corvexa::llm::cli
