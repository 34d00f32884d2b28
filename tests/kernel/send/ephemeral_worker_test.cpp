// Ephemeral workers on a booted kernel with the fake provider: a worker runs
// its task in its own folder and reports, its run is recorded under the
// parent, its folder is gone afterwards, refusals change nothing, and no
// worker outlives the kernel's shutdown.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "kernel/api/corvexa_kernel_api.h"
#include "kernel/kernel_fixture.h"
#include "runtime/handle/kernel_handle.h"
#include "kernel/send/ephemeral_worker.h"
#include "kernel/send/usage_meter.h"
#include "memory/ephemeral_run_store.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeOpenAiServer;
using types::CorvexaError;
using types::EphemeralSpawnRequest;

// Drives ephemeral workers through the kernel against replies queued on the fake server, which are
// used up in order, one per model call. Each test scripts those replies, spawns a worker for a
// parent agent and then compares several traces of the run: the returned result, the requests the
// server saw, the rows stored under the parent, and the folder below `transient`. Tests that need
// a special limit boot the kernel again before they spawn the parent. The helpers supply the
// parent and read these traces back.
class EphemeralWorkerTest : public testing::KernelTest {
 protected:
  // A parent that may read, write and list files.
  types::RadurId spawn_parent(std::string name = "lead") {
    auto m = manifest(std::move(name));
    m.capabilities.tools = {"file_read", "file_write", "file_list"};
    auto id = kernel_->spawn_radur(std::move(m));
    EXPECT_TRUE(id) << id.error().display();
    return *id;
  }

  // Reads through a store built on the kernel's own pool, so the rows are those the kernel wrote.
  // A failed query marks the test as failed and yields an empty list, so a caller expecting no
  // rows cannot pass by accident. At most 50 rows come back.
  std::vector<memory::EphemeralRunRow> runs_of(const types::RadurId& parent) {
    auto rows = memory::EphemeralRunStore(kernel_->memory_substrate()->pool()).list_for_parent(parent.to_string(), 50);
    EXPECT_TRUE(rows) << rows.error().display();
    return rows ? *rows : std::vector<memory::EphemeralRunRow>{};
  }

  // A missing root and an empty one both count as clean, so the check holds before the first
  // worker as well as after one. Anything left below the root, even a stray file, makes it false.
  bool no_mission_left() const {
    const auto root = home_ / "transient";
    return !fs::exists(root) || fs::is_empty(root);
  }

  static std::vector<std::string> tool_names_sent(const testing::RecordedRequest& request) {
    std::vector<std::string> names;
    const auto body = request.json();
    // A request that offers no tools may lack the key altogether, which reads as an empty list.
    if (!body.contains("tools")) return names;
    for (const auto& tool : body["tools"]) names.push_back(tool["function"]["name"].get<std::string>());
    return names;
  }
};

TEST_F(EphemeralWorkerTest, WorkerRunsInItsOwnFolderReportsAndIsRecorded) {
  const auto parent = spawn_parent();
  // One reply carries two tool calls, so the worker needs a second model call to answer. The first
  // path stays in the worker's folder, the second climbs out of it.
  server_.enqueue_chat("", {{"c1", "file_write", R"({"path":"notes.txt","content":"kept inside"})"},
                            {"c2", "file_write", R"({"path":"../outside.txt","content":"escaped"})"}},
                       FakeOpenAiServer::Usage{20, 4});
  server_.enqueue_chat("All done.", {}, FakeOpenAiServer::Usage{30, 6});

  const auto sessions_before = kernel_->memory_substrate()->count_sessions();
  // The padded label shows two treatments: the stored row keeps "deep research" with only the
  // outer blanks trimmed, while the worker name drops the inner blank too and gets a suffix after
  // "deepresearch-".
  auto request = EphemeralSpawnRequest::create(parent, "  deep research  ", "Write the notes.");
  // Narrower than the parent's three tools, so the offered list proves that the request's choice
  // is applied and not the parent's whole grant.
  request.tools = std::vector<std::string>{"file_write"};
  auto result = spawn_ephemeral_worker(*kernel_, request);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(result->name.starts_with("deepresearch-")) << result->name;
  EXPECT_EQ(result->response, "All done.");
  EXPECT_EQ(result->tools, std::vector<std::string>{"file_write"});
  EXPECT_GE(result->iterations, 1U);

  // Only the granted tool was offered; the write outside the folder failed
  // and the folder with what was written inside is gone.
  ASSERT_EQ(server_.requests().size(), 2U);
  EXPECT_EQ(tool_names_sent(server_.requests()[0]), std::vector<std::string>{"file_write"});
  // Seen from a folder directly under `transient`, "../outside.txt" would land in `transient`
  // itself; the next check covers one level higher.
  EXPECT_FALSE(fs::exists(home_ / "transient" / "outside.txt"));
  EXPECT_FALSE(fs::exists(home_ / "outside.txt"));
  EXPECT_TRUE(no_mission_left());

  const auto rows = runs_of(parent);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].status, "completed");
  EXPECT_EQ(rows[0].label, "deep research");
  EXPECT_EQ(rows[0].worker_name, result->name);
  EXPECT_EQ(rows[0].task, "Write the notes.");
  EXPECT_EQ(rows[0].response, "All done.");
  // Usage is summed over both model calls: 20 + 30 input tokens and 4 + 6 output tokens.
  EXPECT_EQ(rows[0].input_tokens, 50);
  EXPECT_EQ(rows[0].output_tokens, 10);
  // Counts the calls the model made, so the failed write is included.
  EXPECT_EQ(rows[0].tool_calls, 2);
  EXPECT_FALSE(rows[0].truncated);

  // Billed to the parent; its transient session was never stored.
  auto usage = recorded_usage(*kernel_->memory_substrate()->pool(), parent);
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->input_tokens, 50U);
  ASSERT_TRUE(sessions_before);
  EXPECT_EQ(kernel_->memory_substrate()->count_sessions().value_or(0), *sessions_before);
}

TEST_F(EphemeralWorkerTest, RefusalsChangeNothing) {
  const auto parent = spawn_parent();
  const auto suspended = spawn_parent("sleeper");
  ASSERT_TRUE(kernel_->radur_registry().set_state(suspended, types::RadurState::Suspended));
  // A template whose only tool is one the parent does not hold; the last case of the table asks
  // for it.
  testing::write_file(home_ / "radur-types" / "shell.toml", "[capabilities]\ntools = [\"shell_exec\"]\n");

  using Kind = CorvexaError::Kind;
  struct Case {
    std::string what;
    EphemeralSpawnRequest request;
    Kind kind;
    // Matched as a part of the displayed error. An empty text matches everything, so such a case
    // checks the kind alone.
    std::string text;
  };
  // Takes the request by value and returns the changed copy, which lets a table entry set optional
  // fields inline.
  auto with = [](EphemeralSpawnRequest r, auto change) {
    change(r);
    return r;
  };
  // Two entries break two rules at once to pin the order of the checks; swapping those checks
  // changes the reported error. The long label has 65 characters, one over the limit, and the
  // unknown tools go in as b, a but are reported sorted.
  const std::vector<Case> cases = {
      {"unknown parent", EphemeralSpawnRequest::create(types::RadurId::random(), "a", "t"), Kind::RadurNotFound, ""},
      // The checks run in order: suspension before the label.
      {"suspended", EphemeralSpawnRequest::create(suspended, " ", "t"), Kind::CapabilityDenied,
       "Radur 'sleeper' is suspended and cannot spawn an ephemeral worker"},
      {"blank label", EphemeralSpawnRequest::create(parent, " \t ", "t"), Kind::InvalidInput,
       "An ephemeral worker needs a non-empty label — it names the mission workspace and the worker itself"},
      {"long label", EphemeralSpawnRequest::create(parent, std::string(65, 'x'), "t"), Kind::InvalidInput,
       "Ephemeral worker label is longer than 64 characters"},
      // The tools before the label.
      {"unknown tools",
       with(EphemeralSpawnRequest::create(parent, "", "t"),
            [](auto& r) { r.tools = std::vector<std::string>{"b", "a"}; }),
       Kind::InvalidInput, "Unknown or unavailable tools for an ephemeral worker: a, b."},
      {"unknown type",
       with(EphemeralSpawnRequest::create(parent, "a", "t"), [](auto& r) { r.radur_type = "nope"; }),
       Kind::InvalidInput, "no template named 'nope'"},
      {"type beyond the parent",
       with(EphemeralSpawnRequest::create(parent, "a", "t"), [](auto& r) { r.radur_type = "shell"; }),
       Kind::CapabilityDenied, "The agent type declares tools its spawning agent may not call: shell_exec."},
  };
  for (const auto& c : cases) {
    auto result = spawn_ephemeral_worker(*kernel_, c.request);
    ASSERT_FALSE(result) << c.what;
    const auto* error = result.error().corvexa();
    ASSERT_NE(error, nullptr) << c.what;
    EXPECT_EQ(error->kind(), c.kind) << c.what << ": " << error->display();
    EXPECT_NE(error->display().find(c.text), std::string::npos) << c.what << ": " << error->display();
    // Looks under the parent of the case itself, so the unknown id must not have gained a row
    // either.
    EXPECT_TRUE(runs_of(c.request.parent).empty()) << c.what;
  }
  // Nothing was queued for the server here: each refusal has to come before the first model call.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(no_mission_left());
  auto usage = recorded_usage(*kernel_->memory_substrate()->pool(), parent);
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->input_tokens, 0U);
}

TEST_F(EphemeralWorkerTest, CallDepthAtTheLimitIsRefused) {
  boot_kernel("max_radur_call_depth = 1\n");
  const auto parent = spawn_parent();
  server_.enqueue_chat("from the worker");
  const auto request = EphemeralSpawnRequest::create(parent, "probe", "t");

  runtime::turn::TurnContext top;  // a turn no other agent started
  auto result = spawn_ephemeral_worker(*kernel_, request, &top);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, "from the worker");

  runtime::turn::TurnContext nested;  // a worker's own turn
  // With a maximum of 1, a depth of 1 is already refused while the default context above passes,
  // so the limit is the first depth not allowed.
  nested.call_depth = 1;
  auto refused = spawn_ephemeral_worker(*kernel_, request, &nested);
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().corvexa(), nullptr);
  EXPECT_EQ(refused.error().corvexa()->kind(), CorvexaError::Kind::CapabilityDenied);
  EXPECT_NE(refused.error().display().find("Ephemeral worker spawn depth exceeded (max 1)."), std::string::npos);
  // The one row and the one request belong to the accepted spawn; the refused one added neither.
  EXPECT_EQ(runs_of(parent).size(), 1U);
  EXPECT_EQ(server_.requests().size(), 1U);
}

TEST_F(EphemeralWorkerTest, HandleSpawnsForItsBoundAgentAndCountsItsDepth) {
  boot_kernel("max_radur_call_depth = 1\n");
  const auto parent = spawn_parent();
  server_.enqueue_chat("from the worker");

  // The request's parent is a claim the handle ignores.
  const auto request = EphemeralSpawnRequest::create(types::RadurId::random(), "probe", "t");
  // The random parent would fail as not found if it were used, so success and a row under the
  // bound agent show which id counts.
  auto result = kernel_->bound_handle(parent, std::nullopt)->spawn_ephemeral(request);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, "from the worker");
  EXPECT_EQ(runs_of(parent).size(), 1U);

  // A turn one call deep, such as a worker's own, is at the limit.
  auto nested = kernel_->bound_handle(parent, std::nullopt, 1)->spawn_ephemeral(request);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().kind(), CorvexaError::Kind::CapabilityDenied);

  // A handle that serves no agent has no parent to spawn for.
  auto unbound = kernel_->kernel_handle()->spawn_ephemeral(request);
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().kind(), CorvexaError::Kind::InvalidInput);
  EXPECT_EQ(runs_of(parent).size(), 1U);
  EXPECT_EQ(server_.requests().size(), 1U);
}

TEST_F(EphemeralWorkerTest, TemplateWorkerTakesTheTypesToolsAndModelOverride) {
  const auto parent = spawn_parent();
  // The type brings its own model; the fake provider serves it.
  testing::write_file(home_ / "radur-types" / "reader.toml",
                      "description = \"reads\"\n[model]\nprovider = \"fake-local\"\nmodel = \"gpt-4o\"\n"
                      "base_url = \"" + server_.base_url() + "\"\napi_key_env = \"" + std::string(kAgentKeyEnv) +
                          "\"\n[capabilities]\ntools = [\"file_read\", \"file_list\"]\n");
  server_.enqueue_chat("read it");
  auto request = EphemeralSpawnRequest::create(parent, "r", "t");
  request.radur_type = "reader";
  // Picks one of the type's two tools. Both lie within the parent's grant, so the type itself is
  // not refused.
  request.tools = std::vector<std::string>{"file_list"};
  // Same provider, other model: the parent's endpoint and key stay.
  request.model_override = types::EphemeralModelOverride{std::nullopt, "gpt-4o-mini"};
  auto result = spawn_ephemeral_worker(*kernel_, request);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->tools, std::vector<std::string>{"file_list"});
  ASSERT_EQ(server_.requests().size(), 1U);
  // The override wins over the template's "gpt-4o", both in the request sent and in the stored
  // row.
  EXPECT_EQ(server_.requests()[0].json()["model"], "gpt-4o-mini");
  const auto rows = runs_of(parent);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].radur_type, "reader");
  EXPECT_EQ(rows[0].model, "gpt-4o-mini");
}

TEST_F(EphemeralWorkerTest, FailedLoopLeavesAFailedRowAndNoUsage) {
  const auto parent = spawn_parent();
  server_.enqueue_provider_error(400, "bad request shape", "invalid_request_error");
  auto result = spawn_ephemeral_worker(*kernel_, EphemeralSpawnRequest::create(parent, "f", "t"));
  ASSERT_FALSE(result);
  const auto rows = runs_of(parent);
  // Unlike a refusal, a run that fails once the model was called keeps its row, with the same
  // error text the caller gets.
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].status, "failed");
  ASSERT_TRUE(rows[0].error);
  EXPECT_EQ(*rows[0].error, result.error().display());
  EXPECT_TRUE(no_mission_left());
  auto usage = recorded_usage(*kernel_->memory_substrate()->pool(), parent);
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->input_tokens, 0U);
}

TEST_F(EphemeralWorkerTest, RequestedIterationsAreCappedByTheRequest) {
  const auto parent = spawn_parent();
  // Every queued reply asks for another tool call, so the loop would not end by itself after the
  // first one. Reaching the cap counts as success, not as an error.
  for (int i = 0; i < 3; ++i) {
    server_.enqueue_chat("", {{"c" + std::to_string(i), "file_list", "{}"}});
  }
  auto request = EphemeralSpawnRequest::create(parent, "loop", "t");
  request.max_iterations = 1;
  auto result = spawn_ephemeral_worker(*kernel_, request);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->iterations, 1U);
  EXPECT_EQ(runs_of(parent).size(), 1U);
  EXPECT_TRUE(no_mission_left());
}

TEST_F(EphemeralWorkerTest, NoWorkerOutlivesShutdown) {
  const auto parent = spawn_parent();
  FakeOpenAiServer::Reply slow = FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("late"));
  // Far longer than the 30 s wait below, so the reply is still pending when the shutdown begins.
  slow.delay_before_head = 60s;
  server_.enqueue(slow);
  CorvexaKernelApi api(kernel_);
  std::optional<std::expected<types::EphemeralSpawnResult, KernelError>> outcome;
  // The spawn blocks until the worker ends, hence the thread. It writes `outcome` by reference,
  // which is read only after the join and so needs no lock.
  std::thread worker([&] { outcome = api.spawn_ephemeral(EphemeralSpawnRequest::create(parent, "slow", "t")); });
  // Waits until the model call has arrived; an earlier shutdown could refuse the spawn instead of
  // interrupting a running worker.
  ASSERT_TRUE(server_.wait_for_requests(1, 30s));
  EXPECT_FALSE(no_mission_left());
  kernel_->shutdown();
  worker.join();
  ASSERT_TRUE(outcome);
  // Either an error or a cut-short result is accepted; only the delayed answer must not appear.
  if (*outcome) {
    EXPECT_NE((*outcome)->response, "late");
  }
  EXPECT_TRUE(no_mission_left());

  // The API object still answers after the shutdown, but refuses new workers before a folder is
  // left behind.
  auto after = api.spawn_ephemeral(EphemeralSpawnRequest::create(parent, "again", "t"));
  ASSERT_FALSE(after);
  ASSERT_NE(after.error().corvexa(), nullptr);
  EXPECT_EQ(after.error().corvexa()->kind(), CorvexaError::Kind::ShuttingDown);
  EXPECT_TRUE(no_mission_left());
}

}  // namespace
}  // namespace corvexa::kernel
