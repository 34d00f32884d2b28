// Tool calls held for a person's decision in the built daemon: a chat
// sender whose user policy asks for an administrator's approval has its
// file_write parked; the decision comes over HTTP while the turn waits, and
// the live loop receives the result. The operators' rules ([tool_policy],
// a user's own policy, a channel rule) change both what the model is offered
// and what a call does.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/json.h"
#include "core/totp.h"
#include "kernel/vault/credential_vault.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

using namespace std::chrono_literals;

// alice (role "user") is the telegram sender "tg-1"; `approval` adds keys
// to the [approval] section.
std::string users_config(std::string_view approval = {}) {
  // The extra keys go in before [[users]], because a TOML key belongs to the last table header
  // above it: "second_factor = ..." placed at the end would land in the channel bindings. Each
  // added line must bring its own newline.
  return "[approval]\ntimeout_secs = 60\n" + std::string(approval) + R"(

[[users]]
name = "alice"
role = "user"

[users.channel_bindings]
telegram = "tg-1"
)";
}

// The message of the chat sender "tg-1" on "telegram" (bound to alice).
std::string chat_message(std::string_view text) {
  return Json{{"message", text}, {"sender_id", "tg-1"}, {"channel_type", "telegram"}}.dump();
}

// Walks the whole tree below `root`, so an empty answer means the file was written nowhere in it.
// The walk has no fixed order and the first match wins, so a test must use a file name that occurs
// once.
std::optional<std::filesystem::path> find_file(const std::filesystem::path& root, std::string_view name) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().filename() == name) return entry.path();
  }
  return std::nullopt;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The tool-result texts the provider was sent in its `index`th request.
std::vector<std::string> tool_results_sent(const FakeOpenAiServer& provider, std::size_t index) {
  std::vector<std::string> out;
  const auto requests = provider.requests();
  // `index` counts from 0 over the requests the provider recorded. A turn with one tool call makes
  // two: the first is answered with the call, the second carries its result. An index past the end
  // gives an empty list, so the caller's size check fails instead of the access.
  if (index >= requests.size()) return out;
  const Json body = requests[index].json();
  for (const auto& message : body["messages"]) {
    if (message.value("role", "") == "tool") out.push_back(message.value("content", ""));
  }
  return out;
}

// The names of the tools in the provider's `index`th request, in the order sent; a caller that
// compares them with a list sorts them first. A request without "tools" and an index past the end
// both give an empty list.
std::vector<std::string> offered_tools(const FakeOpenAiServer& provider, std::size_t index) {
  std::vector<std::string> out;
  const auto requests = provider.requests();
  if (index >= requests.size()) return out;
  const Json body = requests[index].json();
  if (!body.contains("tools")) return out;
  for (const auto& tool : body["tools"]) out.push_back(tool["function"]["name"].get<std::string>());
  return out;
}

// Drives one approval from both sides: send_async holds the chat turn open on a second thread
// while the test thread finds the request with wait_for_pending and decides it with post. The
// provider's scripted answers must be queued before the message goes out.
class DaemonApprovals : public AgentDaemonTest {
 protected:
  void start(std::string_view config, std::vector<std::string> tools) {
    // The config has to be on disk before start_with, which boots a kernel and then the daemon on
    // this home.
    write_file(home_.path() / "config.toml", std::string(config));
    auto manifest = agent_manifest("scribe");
    manifest.capabilities.tools = std::move(tools);
    start_with(std::move(manifest));
  }

  // Posts `body` as a blocking message on a thread of its own.
  std::future<std::vector<WireResponse>> send_async(std::string body) {
    // The async policy forces a thread. With the default policy the call could be deferred until
    // get(), and wait_for_pending would look for a request that had not been sent. The future's
    // destructor also waits for the exchange, so a test that stops early still joins the thread
    // before the fixture goes.
    return std::async(std::launch::async, [this, body = std::move(body)] {
      return http_exchange(port_, post_request("/api/agents/" + radur_ + "/message", "application/json", body));
    });
  }

  // Waits (up to a minute) until one request is pending; its id.
  std::string wait_for_pending() {
    // 600 looks with 100 ms between them make the minute. An answer other than 200 is just tried
    // again, requests already decided are passed over by their status, and running out of time
    // gives an empty id, which callers must check.
    for (int i = 0; i < 600; ++i) {
      const auto listed = http_get(port_, "/api/approvals");
      if (listed.status == 200) {
        const Json body = Json::parse(listed.body);
        for (const auto& item : body["approvals"]) {
          if (item["status"] == "pending") return item["id"].get<std::string>();
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }

  // Posts and gives the first answer. When the exchange brings none, a default WireResponse stands
  // in, so the caller's status check fails rather than front() being called on an empty vector.
  WireResponse post(const std::string& path, std::string_view body = "{}") {
    auto answers = http_exchange(port_, post_request(path, "application/json", body));
    return answers.empty() ? WireResponse{} : answers.front();
  }

  // Everything the daemon logged so far.
  std::string daemon_log() const {
    std::string out;
    // The files are joined in directory order, so the text is fit for searching but says nothing
    // about which entry came first.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path() / "logs")) {
      if (entry.is_regular_file()) out += read_all(entry.path());
    }
    return out;
  }

  // Queues the two model answers of one turn: the file_write call, then the closing "Done." once
  // the result is back. Both have to be queued before the message is sent, and each use moves the
  // provider's request count by two.
  void script_file_write(std::string_view file) {
    const std::string args = Json{{"path", file}, {"content", "parked words"}}.dump();
    provider_.enqueue_chat("", {FakeOpenAiServer::ToolCall{"call_w1", "file_write", args}});
    provider_.enqueue_chat("Done.");
  }
};

TEST_F(DaemonApprovals, AParkedFileWriteRunsOnceApprovedOverHttpAndTheLiveLoopGetsTheResult) {
  start(users_config(), {"file_write", "file_read"});
  script_file_write("note.txt");
  // Sent from another thread because the answer comes only after the decision, which this thread
  // has yet to make.
  auto reply = send_async(chat_message("Write the note."));
  const std::string id = wait_for_pending();
  ASSERT_FALSE(id.empty()) << daemon_->error_output();

  const auto pending = http_get(port_, "/api/approvals/" + id);
  ASSERT_EQ(pending.status, 200u);
  const Json view = Json::parse(pending.body);
  EXPECT_EQ(view["tool_name"], "file_write");
  EXPECT_EQ(view["risk_level"], "high");
  EXPECT_EQ(view["radur_name"], "scribe");
  // This has to be looked at before the approval is posted; afterwards the file is expected to
  // exist.
  EXPECT_FALSE(find_file(home_.path(), "note.txt")) << "nothing runs before the decision";

  const auto approved = post("/api/approvals/" + id + "/approve");
  ASSERT_EQ(approved.status, 200u) << approved.body;
  EXPECT_EQ(Json::parse(approved.body)["status"], "approved");
  EXPECT_TRUE(Json::parse(approved.body)["decided_at"].get<std::string>().ends_with("+00:00"));

  // The 90 seconds outlast the approval timeout of 60, so a ready reply alone doesn't prove the
  // approval worked; the file and the result text below do.
  ASSERT_EQ(reply.wait_for(90s), std::future_status::ready);
  const auto answers = reply.get();
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].status, 200u) << answers[0].body;
  EXPECT_EQ(Json::parse(answers[0].body)["response"], "Done.");
  const auto written = find_file(home_.path(), "note.txt");
  ASSERT_TRUE(written);
  EXPECT_EQ(read_all(*written), "parked words");
  // The model's second call carries the real result, not the placeholder.
  const auto results = tool_results_sent(provider_, 1);
  // Request 0 was answered with the tool call, so request 1 is the one that holds its result.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].find("requires human approval"), std::string::npos) << results[0];

  // Deciding again names the first decider.
  const auto twice = post("/api/approvals/" + id + "/reject");
  // A decided request is closed: the later reject is a conflict and leaves the first decision
  // standing.
  EXPECT_EQ(twice.status, 409u);
  EXPECT_NE(twice.body.find("Already approved by "), std::string::npos) << twice.body;
  const auto audit = http_get(port_, "/api/approvals/audit?radur_id=" + radur_);
  ASSERT_EQ(audit.status, 200u);
  const Json trail = Json::parse(audit.body);
  // The trail is newest first: the approval at 0, the submission at 1. The refused reject adds no
  // entry, or the total would be 3.
  EXPECT_EQ(trail["total"], 2);
  EXPECT_EQ(trail["items"][0]["decision"], "approved");
  EXPECT_EQ(trail["items"][1]["decision"], "pending");
}

// Runs both decisions against one daemon and one chat session. In either case the turn still ends
// with 200; what differs is the text the model gets in place of a file_write result.
TEST_F(DaemonApprovals, DenyAndModifyHandTheirResultsBackAndWriteNothing) {
  start(users_config(), {"file_write"});
  struct Case {
    std::string action;
    std::string body;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"reject", "{}", "Tool 'file_write' was denied by human operator."},
      {"modify", R"({"feedback":"write it to b.txt"})", "[MODIFY_AND_RETRY] Tool 'file_write': write it to b.txt"},
  };
  std::size_t calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // The file is named after the action, reject.txt or modify.txt, so each check for a missing
    // file concerns its own case alone.
    script_file_write(c.action + ".txt");
    auto reply = send_async(chat_message("Write it."));
    const std::string id = wait_for_pending();
    ASSERT_FALSE(id.empty());
    const auto decided = post("/api/approvals/" + id + "/" + c.action, c.body);
    ASSERT_EQ(decided.status, 200u) << decided.body;
    ASSERT_EQ(reply.wait_for(90s), std::future_status::ready);
    EXPECT_EQ(reply.get().at(0).status, 200u);
    // Two requests per turn: after the first case `calls` is 2 and the result is in request 1,
    // after the second it is 4 and the result is in request 3.
    calls += 2;
    // Both turns run in the sender's one chat session: this call's result is
    // the last one sent.
    const auto results = tool_results_sent(provider_, calls - 1);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), c.result);
    EXPECT_FALSE(find_file(home_.path(), c.action + ".txt"));
  }
}

// Each case checks a rule twice: the denied tool must be missing from what the model is offered,
// and a model that calls it anyway must get a refusal. The turn itself still answers 200.
TEST_F(DaemonApprovals, OperatorRulesChangeTheOfferAndTheCall) {
  struct Case {
    const char* name;
    std::string config;
    std::string message;
    std::vector<std::string> offered;  // of file_read, file_write, shell_exec, and read_artifact
                                       // unless an allow list leaves it out
    std::string call;                  // the tool the model then calls anyway
    std::string result_start;          // what that call answers
  };
  // The chat message names a sender and a channel, which the user policy and the channel rule need
  // in order to match. The local one has neither, so the cases using it rest on the global rules
  // alone.
  const std::string chat = chat_message("Go.");
  const std::string local = Json{{"message", "Go."}}.dump();
  const std::vector<Case> cases = {
      {"tool_policy deny", "[tool_policy]\nglobal_rules = [{pattern = \"shell_*\", effect = \"deny\"}]\n", local,
       {"file_read", "file_write", "read_artifact"}, "shell_exec", "Permission denied"},
      {"tool_policy allow", "[tool_policy]\nglobal_rules = [{pattern = \"file_read\", effect = \"allow\"}]\n", local,
       {"file_read"}, "file_write", "Permission denied"},
      {"user policy",
       "[[users]]\nname = \"alice\"\nrole = \"admin\"\ntool_policy = {denied_tools = [\"file_w*\"]}\n"
       "[users.channel_bindings]\ntelegram = \"tg-1\"\n",
       chat, {"file_read", "read_artifact", "shell_exec"}, "file_write", "Permission denied"},
      {"channel rule",
       "[approval]\nchannel_rules = [{channel = \"telegram\", denied_tools = [\"shell_exec\"]}]\n"
       "[[users]]\nname = \"alice\"\nrole = \"admin\"\n[users.channel_bindings]\ntelegram = \"tg-1\"\n",
       chat, {"file_read", "file_write", "read_artifact"}, "shell_exec", "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own home and daemon, since the config differs. `home` is declared before
    // `daemon`, so the process is destroyed before its directory.
    TempDir home;
    write_file(home.path() / "config.toml", c.config);
    auto manifest = agent_manifest("ruled");
    manifest.capabilities.tools = {"file_read", "file_write", "shell_exec"};
    {
      auto kernel = kernel::boot(home.path());
      ASSERT_TRUE(kernel) << kernel.error().display();
      // The kernel is shut down before the id is checked, because a failed ASSERT returns from the
      // test at once. The block then destroys the kernel before the daemon starts on the same
      // home.
      auto id = (*kernel)->spawn_radur(manifest);
      (*kernel)->shutdown();
      ASSERT_TRUE(id);
      radur_ = id->to_string();
    }
    DaemonProcess daemon(CORVEXA_DAEMON_PATH, home.path());
    const auto port = daemon.wait_until_serving();
    ASSERT_TRUE(port) << daemon.error_output();
    // The provider is shared by the cases and keeps its earlier requests, so this turn's are found
    // by offset: `before` holds the offer and `before + 1` the result of the call.
    const std::size_t before = provider_.requests().size();
    const std::string args = c.call == "shell_exec" ? R"({"command":"echo hi"})" : R"({"path":"x.txt","content":"x"})";
    provider_.enqueue_chat("", {FakeOpenAiServer::ToolCall{"call_1", c.call, args}});
    provider_.enqueue_chat("ok");
    const auto answers = http_exchange(*port, post_request("/api/agents/" + radur_ + "/message", "application/json", c.message));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 200u) << answers[0].body;
    auto offered = offered_tools(provider_, before);
    // The expected lists are written in alphabetical order, so the offer is sorted to make the
    // comparison independent of the order sent.
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, c.offered);
    const auto results = tool_results_sent(provider_, before + 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].starts_with(c.result_start)) << results[0];
  }
}

TEST_F(DaemonApprovals, AnApprovalThatNeedsTheSecondFactorTakesTheEnrolledCodeOnce) {
  // The secret where the login's second factor reads it: the vault.
  const std::vector<std::pair<std::string, std::string>> vault_env = {
      {"CORVEXA_VAULT_KEY", core::base64_encode(std::string(32, '\x07'))},
      {"RADUR_OSTREL_VAULT_KEY", ""},
      {"CORVEXA_VAULT_NO_KEYRING", "1"},
      {"XDG_DATA_HOME", (home_.path() / "xdg").string()},
  };
  // The vault holds this secret as base32 text while the generator below takes the raw bytes. The
  // two must be changed together: 22 bytes give 36 characters without padding.
  const std::string secret_bytes = "radur-ostrel-login-key";
  {
    // The variables last only for this block, which is enough for the vault to be created and
    // filled before the kernel boots.
    ScopedEnv env{{"CORVEXA_VAULT_KEY", vault_env[0].second},
                  {"RADUR_OSTREL_VAULT_KEY", std::nullopt},
                  {"CORVEXA_VAULT_NO_KEYRING", "1"},
                  {"XDG_DATA_HOME", vault_env[3].second}};
    kernel::CredentialVault vault(home_.path() / kernel::kVaultFileName);
    ASSERT_TRUE(vault.init());
    ASSERT_TRUE(vault.set("totp_secret", "OJLTU8ZLLQLEZ3MJQBKT43ZPA8JD2EQKCQ1S"));  // base32 of secret_bytes
  }
  write_file(home_.path() / "config.toml",
             users_config("second_factor = \"totp\"\ntotp_tools = [\"file_write\"]\n"));
  {
    // Set again for the kernel in this process; the settings passed to DaemonProcess reach the
    // daemon alone.
    ScopedEnv env{{"CORVEXA_VAULT_KEY", vault_env[0].second},
                  {"RADUR_OSTREL_VAULT_KEY", std::nullopt},
                  {"CORVEXA_VAULT_NO_KEYRING", "1"},
                  {"XDG_DATA_HOME", vault_env[3].second}};
    auto kernel = kernel::boot(home_.path());
    ASSERT_TRUE(kernel) << kernel.error().display();
    auto manifest = agent_manifest("scribe");
    manifest.capabilities.tools = {"file_write"};
    auto id = (*kernel)->spawn_radur(std::move(manifest));
    (*kernel)->shutdown();
    ASSERT_TRUE(id);
    radur_ = id->to_string();
  }
  // Started by hand because start() gives the daemon no extra environment. daemon_, radur_ and
  // port_ must be set here, since send_async, wait_for_pending and post work from them.
  daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path(), vault_env);
  const auto port = daemon_->wait_until_serving();
  ASSERT_TRUE(port) << daemon_->error_output();
  port_ = *port;

  script_file_write("signed.txt");
  auto reply = send_async(chat_message("Write it."));
  const std::string id = wait_for_pending();
  ASSERT_FALSE(id.empty());
  const auto generator = core::totp::Generator::create(secret_bytes, "Radur Ostrel");
  ASSERT_TRUE(generator);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string wrong;
  // Looks for a code that is surely wrong. Each candidate is compared with the codes from 60
  // seconds before `now` to 60 after, in 30-second steps. Those are at most five different codes,
  // so of 000000 to 000005 at least one is free and the loop ends by then.
  for (int n = 0; n < 100 && wrong.empty(); ++n) {
    const std::string candidate = fmt::format("{:06}", n);
    bool near = false;
    for (int step = -2; step <= 2; ++step) near |= generator->code_at(now + 30 * step) == candidate;
    if (!near) wrong = candidate;
  }
  const std::string path = "/api/approvals/" + id + "/approve";
  // The order matters: a missing code and a wrong one are each refused with 400 and leave the
  // request pending, so the right code can still approve it afterwards. Approving first would
  // close it.
  const auto without = post(path);
  EXPECT_EQ(without.status, 400u);
  EXPECT_NE(without.body.find("TOTP code required for approval (second_factor = totp)"), std::string::npos)
      << without.body;
  const auto bad = post(path, Json{{"totp_code", wrong}}.dump());
  EXPECT_EQ(bad.status, 400u);
  EXPECT_NE(bad.body.find("Invalid TOTP code"), std::string::npos) << bad.body;
  const auto good = post(path, Json{{"totp_code", generator->code_at(now)}}.dump());
  ASSERT_EQ(good.status, 200u) << good.body;
  ASSERT_EQ(reply.wait_for(90s), std::future_status::ready);
  EXPECT_TRUE(find_file(home_.path(), "signed.txt"));
  const Json trail = Json::parse(http_get(port_, "/api/approvals/audit").body);
  ASSERT_FALSE(trail["items"].empty());
  // Newest entry first, so item 0 is the approval, which also records that the second factor was
  // used.
  EXPECT_EQ(trail["items"][0]["decision"], "approved");
  EXPECT_EQ(trail["items"][0]["second_factor_used"], true);
}

// An incognito turn saves nothing a parked call could come back to: its call
// waits in the turn for the decision, runs once approved, and hands the
// decision's text back otherwise.
TEST_F(DaemonApprovals, AnIncognitoTurnWaitsInTheTurnForTheDecision) {
  // Both cases share one daemon, so request numbers run on from one to the next while each
  // incognito turn starts without the other's messages.
  start(users_config(), {"file_write"});
  struct Case {
    std::string action;
    std::string result_start;  // what the model is sent as the call's result
    bool written;
  };
  const std::vector<Case> cases = {
      {"approve", "", true},
      {"reject", "Tool 'file_write' was denied by human operator.", false},
  };
  std::size_t calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    const std::string file = "hush-" + c.action + ".txt";
    script_file_write(file);
    // The message is parsed back so that the incognito flag can be added to the same sender and
    // channel fields.
    Json body = Json::parse(chat_message("Write it quietly."));
    body["incognito"] = true;
    auto reply = send_async(body.dump());
    const std::string id = wait_for_pending();
    ASSERT_FALSE(id.empty()) << daemon_->error_output();
    // A wait of zero only polls: the reply must still be open although the request is already
    // listed. The log is read at this point too, before any decision could add to it.
    EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout) << "the turn waits for the person";
    EXPECT_NE(daemon_log().find("Approval request submitted, waiting for resolution"), std::string::npos)
        << "the call waits in the turn, it is not parked";
    const auto decided = post("/api/approvals/" + id + "/" + c.action);
    ASSERT_EQ(decided.status, 200u) << decided.body;
    ASSERT_EQ(reply.wait_for(90s), std::future_status::ready);
    const auto answers = reply.get();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].status, 200u) << answers[0].body;
    EXPECT_EQ(Json::parse(answers[0].body)["response"], "Done.");
    calls += 2;
    // The second case reads request 3, as in the session test above, but there it would hold the
    // first case's result as well; here exactly one is allowed.
    const auto results = tool_results_sent(provider_, calls - 1);
    ASSERT_EQ(results.size(), 1u) << "an incognito turn starts from no saved history";
    // The approved call's own output isn't pinned down, only that it is no text about an approval.
    // The denial is compared word for word.
    if (c.result_start.empty()) {
      EXPECT_EQ(results[0].find("approval"), std::string::npos) << results[0];
    } else {
      EXPECT_EQ(results[0], c.result_start);
    }
    EXPECT_EQ(find_file(home_.path(), file).has_value(), c.written);
    // Decided once, and nothing was left parked to resume later.
    EXPECT_EQ(post("/api/approvals/" + id + "/approve").status, 409u);
    EXPECT_EQ(Json::parse(http_get(port_, "/api/approvals/count").body)["pending"], 0);
  }
}

}  // namespace
}  // namespace corvexa::testing
