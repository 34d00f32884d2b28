/*
 * Checks what an agent's turn can do to the kernel through its handle: messaging, spawning,
 * killing, memory, the task board, delegation and agent types. The tests contrast a handle bound
 * to an agent, with or without a session, with the kernel's own handle, which has no caller. Model
 * replies come from a fake server: a test queues them before the action that uses them, and the
 * requests the server recorded then show which turns ran and what they were told. Delegations
 * finish in the background, so those tests poll the task registry and then wait for the turn that
 * the completion wakes. The tests of the registry itself need no kernel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "kernel/handle/async_tasks.h"
#include "kernel/handle/kernel_handle.h"
#include "kernel/kernel_fixture.h"
#include "core/fs.h"
#include "memory/knowledge/kv_store.h"
#include "runtime/tools/builtin/builtin_dispatch.h"

namespace corvexa::kernel {
namespace {

using namespace std::chrono_literals;
using testing::KernelTest;

// Narrows the general handle to the concrete turn handle. The check is EXPECT because gtest's
// fatal assertions work only in functions returning void, so a failed cast is reported here and
// the null still goes back to the caller.
std::shared_ptr<KernelTurnHandle> bound(CorvexaKernel& kernel, const types::RadurId& radur,
                                        std::optional<types::SessionId> session) {
  auto handle = std::dynamic_pointer_cast<KernelTurnHandle>(kernel.bound_handle(radur, std::move(session)));
  EXPECT_NE(handle, nullptr);
  return handle;
}

// Polls up to 1000 times with a 10 ms pause, so it gives up after about ten seconds. An empty
// result means the task did not finish in that time; callers assert on it before reading the
// status.
std::optional<runtime::handle::AsyncTaskStatus> wait_finished(CorvexaKernel& kernel, const std::string& task_id) {
  for (int i = 0; i < 1000; ++i) {
    if (auto status = kernel.async_tasks().finished_status(task_id)) return status;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST_F(KernelTest, HandleNarrowsToItsRolesAndSharesOneKernel) {
  const auto a = spawn("alpha");
  auto first = kernel_->bound_handle(a, std::nullopt);
  auto second = kernel_->kernel_handle();
  // Each role is a plain narrowing of the one handle, answered by the same
  // kernel.
  std::shared_ptr<runtime::handle::RadurControl> control = first;
  // One handle is bound to alpha and the other to nobody. Equal counts show that the binding does
  // not filter the listing and that both look at the same registry.
  std::shared_ptr<runtime::handle::RadurControl> other = second;
  std::shared_ptr<runtime::handle::ToolPolicy> policy = second;
  const auto listed = control->list_agents();
  ASSERT_EQ(listed.size(), 2u);  // with the default assistant
  EXPECT_EQ(other->list_agents().size(), 2u);
  EXPECT_TRUE(std::ranges::any_of(listed, [&](const auto& agent) { return agent.id == a.to_string(); }));
  EXPECT_EQ(policy->tool_timeout_secs_for("shell_exec"), first->tool_timeout_secs_for("shell_exec"));
}

TEST_F(KernelTest, AgentSendsToAnotherAgentThroughItsBoundHandle) {
  const auto alpha = spawn("alpha");
  const auto beta = spawn("beta");
  // The send below blocks until beta's turn has answered, so the reply has to be waiting before
  // the call is made.
  server_.enqueue_chat("beta says hi");
  auto handle = bound(*kernel_, alpha, types::SessionId::random());
  auto reply = handle->send_to_radur_as("beta", "hello beta");
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(*reply, "beta says hi");
  // One request means that only beta's turn reached the model: handing over the reply costs the
  // sender no turn of its own.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_NE(server_.requests()[0].body.find("hello beta"), std::string::npos);
  (void)beta;

  // The sender is the binding: a send back to the bound agent is refused
  // by the send path (its own turn holds that lock) instead of deadlocking.
  auto self = handle->send_to_radur_as(alpha.to_string(), "loop");
  ASSERT_FALSE(self);
  EXPECT_TRUE(self.error().display().starts_with("Internal error: Send failed: ")) << self.error().display();
  // The count has not moved, so the refusal came before any model call was made.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(KernelTest, UnknownTargetFailsWithTheRegisteredAgentsListed) {
  const auto alpha = spawn("alpha");
  auto handle = bound(*kernel_, alpha, std::nullopt);
  auto reply = handle->send_to_radur("nobody", "hi");
  ASSERT_FALSE(reply);
  // The full text is compared, so the order of the listed agents and the form of each entry, name
  // and then id in brackets, are part of what is expected.
  EXPECT_EQ(reply.error().display(), "Internal error: Radur not found: 'nobody'. Call radur_list to see valid "
                                     "agents. Currently registered: [alpha (" +
                                         alpha.to_string() + "), assistant (" + assistant_id().to_string() + ")]");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(KernelTest, SpawnThroughABoundHandleRecordsTheBoundAgentAsParent) {
  const auto alpha = spawn("alpha");
  // The parent is not an argument: it comes from the binding. The temporary handle lives until the
  // end of this full expression, which is long enough for the call.
  auto child = bound(*kernel_, alpha, std::nullopt)->spawn_radur(manifest("child"));
  ASSERT_TRUE(child) << child.error().display();
  auto entry = kernel_->radur_registry().get(*child);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->parent, alpha);

  // The kernel's own handle has no caller: no parent.
  auto orphan = kernel_->kernel_handle()->spawn_radur(
      manifest("orphan"));
  ASSERT_TRUE(orphan);
  EXPECT_FALSE(kernel_->radur_registry().get(*orphan)->parent);
}

TEST_F(KernelTest, CheckedSpawnGrantsAChildNoMoreThanItsParentHolds) {
  auto parent_manifest = manifest("alpha");
  // The grant is a pattern, so coverage is decided by matching: it covers file_read and does not
  // cover shell_exec.
  parent_manifest.capabilities.tools = {"file_*"};
  auto alpha = kernel_->spawn_radur(std::move(parent_manifest));
  ASSERT_TRUE(alpha) << alpha.error().display();
  const auto asking = [&](std::string name, std::vector<std::string> tools) {
    auto child = manifest(std::move(name));
    child.capabilities.tools = std::move(tools);
    return child;
  };
  auto handle = bound(*kernel_, *alpha, std::nullopt);
  auto covered = handle->spawn_radur_checked(asking("reader", {"file_read"}));
  ASSERT_TRUE(covered) << covered.error().display();
  EXPECT_EQ(kernel_->radur_registry().get(*covered)->parent, *alpha);

  // Two ways to be refused. In the first row file_read is covered but shell_exec is not, and one
  // uncovered tool refuses the whole spawn. In the second the handle has no parent, so there is no
  // grant that could cover even file_read.
  const struct {
    std::shared_ptr<runtime::handle::RadurControl> handle;
    std::vector<std::string> tools;
  } refusals[] = {{handle, {"file_read", "shell_exec"}}, {kernel_->kernel_handle(), {"file_read"}}};
  for (const auto& r : refusals) {
    auto refused = r.handle->spawn_radur_checked(asking("greedy", r.tools));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), types::CorvexaError::Kind::Internal);
    EXPECT_NE(refused.error().display().find("Privilege escalation denied: child requests"), std::string::npos)
        << refused.error().display();
    // Both rows use the same name, so a lookup by name after each one would catch an agent left
    // behind by either refusal.
    EXPECT_FALSE(kernel_->radur_registry().find_by_name("greedy")) << "nothing is spawned";
  }
  // A child that asks for nothing passes even without a parent.
  EXPECT_TRUE(kernel_->kernel_handle()->spawn_radur_checked(asking("humble", {})));
}

// Stores one key in several scopes and reads it back from each. A scope is an agent, or the shared
// namespace when no agent is given, combined with an optional peer.
TEST_F(KernelTest, KeyValueMemoryKeepsAgentsAndPeersApart) {
  const auto alpha = spawn("alpha").to_string();
  const auto beta = spawn("beta").to_string();
  auto handle = kernel_->kernel_handle();
  const std::optional<std::string> no_peer;
  ASSERT_TRUE(handle->memory_store("colour", Json("blue"), alpha, no_peer));
  // The peer name holds both ':' and '%' on purpose, as these are the characters the stored key
  // has to escape.
  ASSERT_TRUE(handle->memory_store("colour", Json("red"), alpha, std::string("a:b%c")));
  ASSERT_TRUE(handle->memory_store("legacy", Json("old"), std::nullopt, no_peer));

  EXPECT_EQ(handle->memory_recall("colour", alpha, no_peer).value(), Json("blue"));
  EXPECT_EQ(handle->memory_recall("colour", alpha, std::string("a:b%c")).value(), Json("red"));
  // The call succeeds and holds an empty optional: a miss is an answer, not an error.
  EXPECT_FALSE(handle->memory_recall("colour", beta, no_peer).value());
  // The agent's own miss falls back to the shared namespace.
  EXPECT_EQ(handle->memory_recall("legacy", beta, no_peer).value(), Json("old"));
  // The two lists look the same but name different entries. Each scope shows its own key only, and
  // the peer's key is listed without its stored prefix.
  EXPECT_EQ(handle->memory_list(alpha, no_peer).value(), std::vector<std::string>{"colour"});
  EXPECT_EQ(handle->memory_list(alpha, std::string("a:b%c")).value(), std::vector<std::string>{"colour"});
  // Reading the store directly shows how peers are kept apart: a peer's entry sits under the same
  // agent as "peer:", the escaped peer, ':' and the key. ':' becomes %3A and '%' becomes %25, so
  // a:b%c turns into a%3Ab%25c, and the ':' after the peer stays unambiguous.
  const memory::KvStore store(kernel_->memory_substrate()->pool());
  EXPECT_EQ(store.keys(*types::RadurId::parse(alpha)).value(),
            (std::vector<std::string>{"colour", "peer:a%3Ab%25c:colour"}));
  EXPECT_EQ(handle->memory_keys_with_prefix("col", alpha, no_peer, 5).value(), std::vector<std::string>{"colour"});

  // A value of exactly the limit is kept; one byte more is refused.
  const std::string at_limit(262'144 - 2, 'x');  // the JSON text adds two quotes
  EXPECT_TRUE(handle->memory_store("big", Json(at_limit), alpha, no_peer));
  auto over = handle->memory_store("big", Json(at_limit + "x"), alpha, no_peer);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(),
            "Invalid input: memory value for key 'big' is 262145 bytes, exceeds the 262144-byte limit");
  // Keys beginning with "peer:" are refused even for reading, because that prefix belongs to the
  // encoded peer entries and a plain key using it could name one of them.
  auto reserved = handle->memory_recall("peer:x", alpha, no_peer);
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error().kind(), types::CorvexaError::Kind::InvalidInput);
}

// The near-key lookup of a miss reads only keys its caller may see: a
// peer's keys, sorting among the agent's own, take no place in the limit,
// and a peer sees only its own scope.
TEST_F(KernelTest, KeyLookupByPrefixCountsOnlyTheCallersKeys) {
  const auto alpha = spawn("alpha").to_string();
  auto handle = kernel_->kernel_handle();
  const std::optional<std::string> no_peer;
  // In the store these keys begin with "peer:tg-1:", which itself starts with "pe" and sorts
  // before "pet". A lookup that applied its limit to the raw keys would fill it with these twenty
  // entries and never reach the agent's own two.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(handle->memory_store("pet" + std::to_string(i), Json(i), alpha, std::string("tg-1")));
  }
  ASSERT_TRUE(handle->memory_store("pet", Json("cat"), alpha, no_peer));
  ASSERT_TRUE(handle->memory_store("pets", Json("cats"), alpha, no_peer));
  EXPECT_EQ(handle->memory_keys_with_prefix("pe", alpha, no_peer, 2).value(), (std::vector<std::string>{"pet", "pets"}));
  // A limit of five leaves room to spare, so getting exactly two shows that the peer's keys are
  // left out altogether and not just sorted behind.
  EXPECT_EQ(handle->memory_keys_with_prefix("p", alpha, no_peer, 5).value(), (std::vector<std::string>{"pet", "pets"}));
  // Eleven of the peer's keys match, pet1 and pet10 to pet19. The order is that of text, not
  // numbers, so the first three are pet1, pet10 and pet11.
  EXPECT_EQ(handle->memory_keys_with_prefix("pet1", alpha, std::string("tg-1"), 3).value(),
            (std::vector<std::string>{"pet1", "pet10", "pet11"}));
  EXPECT_EQ(handle->memory_keys_with_prefix("pet", alpha, std::string("tg-2"), 3).value(), std::vector<std::string>{});
}

TEST_F(KernelTest, TaskBoardResolvesAgentsAndKeepsTheStoresRefusals) {
  const auto alpha = spawn("alpha");
  auto board = kernel_->kernel_handle();
  // The task is addressed by name. The claim further down is made by id, so it can find the task
  // only if the name and the id resolve to the same agent.
  auto id = board->task_post("Sweep", "The porch.", std::string("alpha"), std::nullopt, {});
  ASSERT_TRUE(id) << id.error().display();
  // A claim by an id that is not live still finds what is open to anyone;
  // the task addressed to alpha by name waits for alpha.
  EXPECT_FALSE(board->task_claim(types::RadurId::random().to_string()).value());
  auto claimed = board->task_claim(alpha.to_string());
  // There are two layers to check: the outer result says whether the claim could be carried out,
  // the inner optional whether there was a task to take. The message tells the two failures apart.
  ASSERT_TRUE(claimed && *claimed) << (claimed ? "none" : claimed.error().display());
  EXPECT_EQ((**claimed)["assigned_to"], alpha.to_string());
  ASSERT_TRUE(board->task_complete("alpha", *id, "Swept."));

  // Turns results of different types into one comparable text, with "ok" for success, so an
  // unexpected success shows up as a plain mismatch.
  const auto refusal = [](const auto& result) { return result ? std::string("ok") : result.error().display(); };
  EXPECT_EQ(refusal(board->task_post("t", "d", std::string("nobody"), std::nullopt, {})), "Radur not found: nobody");
  // Unlike the random but well-formed id claimed with above, which merely found nothing, a name
  // that resolves to no agent is an error.
  EXPECT_EQ(refusal(board->task_claim("nobody")), "Radur not found: nobody");
  EXPECT_EQ(refusal(board->task_complete("alpha", *id, "again")), "Task not active: completed");
  EXPECT_EQ(refusal(board->task_update_status(*id, "done")),
            "Internal error: Task update status failed: Invalid input: Invalid status 'done': only 'pending' and "
            "'cancelled' are allowed");
  // The second completion and the status change were both refused, and neither has disturbed the
  // state the first completion set.
  EXPECT_EQ(board->task_get(*id).value().value()["status"], "completed");
}

TEST_F(KernelTest, ToolIdentityIsTheBindingAndCarriesNoOperatorSecret) {
  // Boots with this configuration before the agent is spawned, so that the agent belongs to the
  // kernel being tested.
  boot_kernel("api_key = \"operator-secret-key\"\n");
  const auto alpha = spawn("alpha");
  const auto session = types::SessionId::random();
  auto identity = bound(*kernel_, alpha, session)->auth_snapshot();
  EXPECT_EQ(identity.radur_id, alpha.to_string());
  EXPECT_EQ(identity.session_id, session.to_string());
  EXPECT_EQ(identity.scope, "tool");
}

TEST_F(KernelTest, TrackedDelegationCompletesWithTheReply) {
  const auto alpha = spawn("alpha");
  const auto beta = spawn("beta");
  // Replies are handed out in the order they were queued, so beta's has to come before the one for
  // alpha's wake-up turn. Both are queued in advance because the delegation runs on its own once
  // started.
  server_.enqueue_chat("done by beta");
  server_.enqueue_chat("alpha read the result");  // the turn the completion wakes
  auto started = bound(*kernel_, alpha, types::SessionId::random())
                     ->send_to_radur_async_tracked("beta", "do it", std::nullopt, std::nullopt);
  ASSERT_TRUE(started) << started.error().display();
  // The flag decides what the text means: when registered it is a task id, which the polling below
  // relies on; otherwise it is the reply itself.
  ASSERT_TRUE(started->registered);
  auto status = wait_finished(*kernel_, started->text);
  ASSERT_TRUE(status);
  ASSERT_EQ(status->kind, runtime::handle::AsyncTaskStatus::Kind::Completed) << status->error;
  EXPECT_EQ(status->result["radur_id"], beta.to_string());
  EXPECT_EQ(status->result["response"], "done by beta");
  EXPECT_EQ(kernel_->async_tasks().pending_count(), 0u);
  // The idle caller is woken with the result.
  ASSERT_TRUE(server_.wait_for_requests(2, 30s));
  EXPECT_NE(server_.requests()[1].body.find("[ASYNC_RESULT] task " + started->text), std::string::npos);
}

TEST_F(KernelTest, TrackedDelegationRunsOneLevelDeeperThanItsCaller) {
  boot_kernel("max_radur_call_depth = 2\n");
  const auto alpha = spawn("alpha");
  auto beta_manifest = manifest("beta");
  // Beta is given the sending tool so that its attempt gets as far as the depth check.
  beta_manifest.capabilities.tools = {"radur_send"};
  ASSERT_TRUE(kernel_->spawn_radur(beta_manifest));
  // alpha's turn runs at depth 1, so beta's runs at 2 and may send no
  // further: its call back to alpha is refused.
  server_.enqueue_chat("", {{"call-back", "radur_send", R"({"radur_id":"alpha","message":"back to you"})"}});
  server_.enqueue_chat("beta gave up");
  server_.enqueue_chat("alpha read the result");  // the turn the completion wakes
  // The last argument is the depth the caller's turn runs at. The helper above has no parameter
  // for it, so the cast is done here.
  auto handle = std::dynamic_pointer_cast<KernelTurnHandle>(kernel_->bound_handle(alpha, types::SessionId::random(), 1));
  ASSERT_NE(handle, nullptr);
  auto started = handle->send_to_radur_async_tracked("beta", "hop", std::nullopt, std::nullopt);
  ASSERT_TRUE(started) << started.error().display();
  auto status = wait_finished(*kernel_, started->text);
  ASSERT_TRUE(status);
  ASSERT_EQ(status->kind, runtime::handle::AsyncTaskStatus::Kind::Completed) << status->error;
  EXPECT_EQ(status->result["response"], "beta gave up");
  // Beta has made two requests by the time the task is finished. Alpha's wake-up turn may or may
  // not have added a third by now, so the count is a lower bound.
  ASSERT_GE(server_.requests().size(), 2u);
  EXPECT_NE(server_.requests()[1].body.find("Inter-agent call depth exceeded (max 2)"), std::string::npos)
      << server_.requests()[1].body;
}

TEST_F(KernelTest, TrackedDelegationSpillsOnlyRepliesOverFiveHundredBytes) {
  const auto alpha = spawn("alpha");
  spawn("beta");
  std::size_t requests = 0;
  // The two sizes lie on either side of the threshold: 500 bytes stay inline, 501 are spilled as
  // well.
  for (const std::size_t size : {500u, 501u}) {
    server_.enqueue_chat(std::string(size, 'r'));
    server_.enqueue_chat("noted");  // the turn the completion wakes
    auto started = bound(*kernel_, alpha, types::SessionId::random())
                       ->send_to_radur_async_tracked("beta", "size " + std::to_string(size), std::nullopt,
                                                     std::nullopt);
    ASSERT_TRUE(started) << started.error().display();
    auto status = wait_finished(*kernel_, started->text);
    ASSERT_TRUE(status);
    ASSERT_EQ(status->kind, runtime::handle::AsyncTaskStatus::Kind::Completed) << status->error;
    // The whole reply is in the result for both sizes; spilling adds a handle and does not shorten
    // the text.
    EXPECT_EQ(status->result["response"].get<std::string>().size(), size);
    EXPECT_EQ(status->result.contains("artifact_handle"), size == 501) << size;
    // Each round makes two requests, beta's turn and alpha's wake-up, for totals of 2 and then 4.
    // Waiting for the wake-up before the next round keeps it from taking a reply queued for the
    // following delegation.
    requests += 2;
    ASSERT_TRUE(server_.wait_for_requests(requests, 30s));
  }
}

TEST_F(KernelTest, TrackedDelegationThatCannotRunIsCompletedAsFailed) {
  const auto alpha = spawn("alpha");
  const auto beta = spawn("beta");
  // Beta remains registered, so the name still resolves and the delegation is accepted; the
  // failure arises only when its turn is to run.
  ASSERT_TRUE(kernel_->radur_registry().set_state(beta, types::RadurState::Suspended));
  server_.enqueue_chat("noted");  // the turn the failed completion wakes
  auto started = bound(*kernel_, alpha, types::SessionId::random())
                     ->send_to_radur_async_tracked("beta", "do it", std::nullopt, std::nullopt);
  // Starting succeeds even so. The failure reaches the caller through the task's status and the
  // wake-up message, not through this result.
  ASSERT_TRUE(started) << started.error().display();
  auto status = wait_finished(*kernel_, started->text);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, runtime::handle::AsyncTaskStatus::Kind::Failed);
  EXPECT_TRUE(status->error.starts_with("radur_send delegation failed: ")) << status->error;
  EXPECT_EQ(kernel_->async_tasks().pending_count(), 0u);
  // Beta's turn never reached the server, so the first request recorded is already alpha's wake-up
  // turn, and one queued reply was enough.
  ASSERT_TRUE(server_.wait_for_requests(1, 30s));
  EXPECT_NE(server_.requests()[0].body.find("failed: radur_send delegation failed: "), std::string::npos);
}

TEST_F(KernelTest, TrackedDelegationWithoutASessionRunsAtOnceAndRegistersNothing) {
  const auto alpha = spawn("alpha");
  spawn("beta");
  server_.enqueue_chat("inline");
  // With no session there is nowhere to deliver a later result, so the call waits for beta's turn
  // and returns its answer directly.
  auto started =
      bound(*kernel_, alpha, std::nullopt)->send_to_radur_async_tracked("beta", "do it", std::nullopt, std::nullopt);
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_FALSE(started->registered);
  EXPECT_EQ(started->text, "inline");
  // Without a calling agent nothing can own the task.
  auto unowned = kernel_->kernel_handle()
                     ->send_to_radur_async_tracked("beta", "x", std::nullopt, std::nullopt);
  ASSERT_FALSE(unowned);
  EXPECT_EQ(unowned.error().kind(), types::CorvexaError::Kind::InvalidInput);
}

TEST_F(KernelTest, FindAgentsMatchesNameTagToolAndDescription) {
  // Three of these agents match "coder" in one way each: by name, by a tag in different case, and
  // by description. The upper-case query below therefore also shows that case is ignored on both
  // sides.
  auto coder = manifest("coder-1");
  auto tagged = manifest("tagged");
  tagged.tags = {"Coder"};
  auto described = manifest("described");
  described.description = "a careful coder";
  auto fetcher = manifest("fetcher");
  fetcher.tools["web_fetch"] = {};
  for (auto* m : {&coder, &tagged, &described, &fetcher}) ASSERT_TRUE(kernel_->spawn_radur(*m));
  spawn("other");
  auto handle = kernel_->kernel_handle();
  EXPECT_EQ(handle->find_agents("CODER").size(), 3u);
  auto fetch = handle->find_agents("fetch");
  // The fetcher matches twice, by its name and by its web_fetch tool, yet it is listed once.
  ASSERT_EQ(fetch.size(), 1u);
  EXPECT_EQ(fetch[0].name, "fetcher");
  // An empty query matches everyone: the four manifests above, "other" and the default assistant
  // make six.
  EXPECT_EQ(handle->find_agents("").size(), 6u);  // with the default assistant
}

TEST_F(KernelTest, CallDepthFollowsTheLiveConfiguration) {
  auto handle = kernel_->kernel_handle();
  EXPECT_EQ(handle->max_radur_call_depth(), 5u);
  // Takes a copy of the current configuration, changes one value and puts the whole back. The
  // handle was obtained before this, so seeing 8 afterwards means that it reads the limit at each
  // call instead of keeping the one it started with.
  auto config = *kernel_->config_snapshot();
  config.max_radur_call_depth = 8;
  kernel_->replace_config(std::move(config));
  EXPECT_EQ(handle->max_radur_call_depth(), 8u);
}

TEST_F(KernelTest, KillByNameTearsTheAgentDownAndKeepsItsFiles) {
  const auto alpha = spawn("alpha");
  const auto victim = spawn("victim");
  // Subscribed after the spawns and before the kill, so that the first event received is the
  // termination and not something from the setup.
  auto listener = kernel_->lifecycle_bus().subscribe();
  auto handle = bound(*kernel_, alpha, types::SessionId::random());
  ASSERT_TRUE(handle->kill_radur("victim"));
  EXPECT_FALSE(kernel_->radur_registry().get(victim));
  // The registry lives in memory, so the persistent store is checked separately: an agent left
  // there would be loaded again.
  auto stored = kernel_->radur_store().load_all_agents();
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_EQ(stored->size(), 2u);  // alpha and the default assistant
  EXPECT_TRUE(stored_agent(alpha));
  EXPECT_FALSE(stored_agent(victim));
  // This receive does not wait, so the event has to be published before the kill returns.
  auto event = listener.try_receive();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (sessions::SessionLifecycleEvent{
                        sessions::SessionLifecycleEvent::RadurTerminated{victim, sessions::termination_reason("victim")}}));

  // Gone: a second kill, like one of a name nobody bears, is the resolver's
  // not-found answer.
  auto again = handle->kill_radur("victim");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Internal error: Radur not found: 'victim'. Call radur_list to see valid "
                                     "agents. Currently registered: [alpha (" +
                                         alpha.to_string() + "), assistant (" + assistant_id().to_string() + ")]");
}

TEST_F(KernelTest, LineageIsASessionOfTheBoundAgentUnderTheBoundSession) {
  const auto alpha = spawn("alpha");
  const auto session = types::SessionId::random();
  // Two identical calls must give two sessions: the label describes a lineage and does not
  // identify it, so nothing is reused.
  auto first = bound(*kernel_, alpha, session)->record_subagent_lineage("worker");
  auto second = bound(*kernel_, alpha, session)->record_subagent_lineage("worker");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // Read back from storage rather than from the handle, which shows that the session was saved
  // with its parent link and not merely given an id.
  auto stored = kernel_->memory_substrate()->get_session(*first);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->radur_id, alpha);
  EXPECT_EQ((*stored)->label, "worker");
  EXPECT_EQ((*stored)->parent_session_id, session);
  EXPECT_TRUE((*stored)->messages.empty());

  // No bound session (or no bound agent): nothing to hang the lineage on.
  auto loose = bound(*kernel_, alpha, std::nullopt)->record_subagent_lineage("worker");
  ASSERT_FALSE(loose);
  EXPECT_EQ(loose.error().kind(), types::CorvexaError::Kind::InvalidInput);
  EXPECT_FALSE(kernel_->kernel_handle()->record_subagent_lineage("worker"));
}

TEST_F(KernelTest, AgentTypesAreCreatedOnceUnderAValidFreeName) {
  auto handle = kernel_->kernel_handle();
  types::RadurTypeSpec spec;
  spec.description = "reviews code";
  spec.provider = "fake-local";
  spec.model = "gpt-4o";
  spec.tools = std::vector<std::string>{"file_read"};
  spec.skills = std::vector<std::string>{"review"};
  auto created = handle->create_radur_type("reviewer", spec);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(*created, (runtime::handle::RadurTypeSummary{"reviewer", "reviews code", "fake-local", "gpt-4o", {"file_read"},
                                                 {"review"}}));
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "radur-types" / "reviewer.toml"));

  // The specification is the same as before, so the conflict rests on the name alone; creating a
  // type is not idempotent.
  auto twice = handle->create_radur_type("reviewer", spec);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), types::CorvexaError::Kind::Conflict);
  EXPECT_EQ(twice.error().display(), "an agent type with that name already exists");
  // An empty name, one character over the 64 allowed, a character outside the permitted set, and a
  // path. The name becomes a file name, so the last would otherwise lead out of the types
  // directory.
  for (const std::string& name : std::vector<std::string>{"", std::string(65, 'a'), "has space", "../up"}) {
    auto refused = handle->create_radur_type(name, spec);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().kind(), types::CorvexaError::Kind::InvalidInput) << name;
  }
}

TEST_F(KernelTest, AgentAuthorsATypeThroughTheTool) {
  // The context below holds a plain pointer to this handle, so the shared pointer must stay alive
  // for all the calls. The agent spawned here is also the live one that the "helper" case runs
  // into.
  auto handle = kernel_->bound_handle(spawn(), std::nullopt);
  runtime::tools::ToolDispatchContext context;
  context.kernel = handle.get();
  const auto call = [&](Json input) { return runtime::tools::builtin::dispatch_tool_call("t1", "radur_type_create", input, context); };

  const auto made = call(Json{{"name", "triage-bot"}, {"description", "sorts issues"}, {"tools", {"file_read"}}});
  ASSERT_FALSE(made.is_error) << made.content;
  // Fields left out of the input are filled in: provider and model become "default", and skills an
  // empty list.
  EXPECT_EQ(made.content,
            R"({"name":"triage-bot","description":"sorts issues","provider":"default","model":"default",)"
            R"("tools":["file_read"],"skills":[]})");
  const auto stored = core::read_file(home_.path() / "radur-types" / "triage-bot.toml");
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->find("name = \"triage-bot\""), std::string::npos) << *stored;
  // The written text is the type's first recorded version.
  auto db = kernel_->memory_substrate()->pool()->get();
  ASSERT_TRUE(db);
  // Joins the source and the recorded text with ':' so that a single comparison checks both
  // against the file just read.
  auto version = (*db)->query_row<std::string>(
      "SELECT change_source || ':' || manifest_toml FROM template_versions WHERE template_name = 'triage-bot'");
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, "radur-tool:" + *stored);

  struct Case {
    Json input;
    std::string content;
  };
  // The rows cover a name taken by a type, a name taken by a live agent, a malformed name, and a
  // name of the wrong JSON type, which is reported as missing. In each case the tool answers with
  // an error result that the model can read.
  const Case cases[] = {
      {Json{{"name", "triage-bot"}}, "Error: Invalid parameter 'name': an agent type with that name already exists"},
      {Json{{"name", "helper"}},
       "Error: Invalid parameter 'name': that name belongs to a live agent, which is managed through /api/agents "
       "rather than the agent-type catalog"},
      {Json{{"name", "../x"}},
       "Error: Invalid parameter 'name': an agent type name must be 1-64 characters of letters, digits, '_' or '-'"},
      {Json{{"name", 7}}, "Error: Missing required parameter 'name'"},
  };
  for (const auto& c : cases) {
    const auto result = call(c.input);
    EXPECT_TRUE(result.is_error) << c.input.dump();
    EXPECT_EQ(result.content, c.content) << c.input.dump();
  }
  // From the types directory "../x" would lead one level up, so this is where the file would have
  // appeared had the name been used before it was checked.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "x.toml"));
}

// Tests the registry's deduplication: while a task is pending, registering the same delegation
// again returns that task, which keeps a repeated request from starting the work twice.
TEST(AsyncTaskRegistry, IdenticalDelegationsShareATaskUntilItCompletes) {
  AsyncTaskRegistry tasks;
  const auto caller = types::RadurId::random();
  const auto target = types::RadurId::random();
  const auto s1 = types::SessionId::random();
  const auto s2 = types::SessionId::random();
  // The caller's session is part of the key as well as of the owner, which is why the same message
  // from s2 below counts as a different delegation.
  const AsyncTaskKind kind{delegation_key(caller, s1, std::nullopt, "m"), target, std::nullopt};
  auto first = tasks.register_task({caller, s1, std::nullopt}, kind);
  auto again = tasks.register_task({caller, s1, std::nullopt}, kind);
  ASSERT_TRUE(first && again);
  EXPECT_TRUE(first->is_new);
  EXPECT_FALSE(again->is_new);
  EXPECT_EQ(again->task_id, first->task_id);
  // Another caller session is another task.
  auto other = tasks.register_task({caller, s2, std::nullopt}, {delegation_key(caller, s2, std::nullopt, "m"), target, std::nullopt});
  ASSERT_TRUE(other && other->is_new);

  // Only the first completion is accepted. A repeat and an unknown id both return false without an
  // error, so a caller can tell whether its call was the one that settled the task.
  EXPECT_TRUE(tasks.complete(first->task_id, runtime::handle::AsyncTaskStatus::failed("x")));
  EXPECT_FALSE(tasks.complete(first->task_id, runtime::handle::AsyncTaskStatus::failed("x")));
  EXPECT_FALSE(tasks.complete("unknown", runtime::handle::AsyncTaskStatus::failed("x")));
  // Completion releases the key, so the same delegation can be started again, and it gets a new id
  // rather than the finished task's.
  auto renewed = tasks.register_task({caller, s1, std::nullopt}, kind);
  ASSERT_TRUE(renewed && renewed->is_new);
  EXPECT_NE(renewed->task_id, first->task_id);
}

TEST(AsyncTaskRegistry, DelegationKeyIsSixteenHexDigitsAndSeparatesFields) {
  const auto caller = types::RadurId::random();
  const auto session = types::SessionId::random();
  const auto key = delegation_key(caller, session, std::nullopt, "m");
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(key, delegation_key(caller, session, std::nullopt, "m"));
  // An absent field and an empty one are different inputs and must not share a key.
  EXPECT_NE(key, delegation_key(caller, session, std::string(), "m"));
  // Both sides would read "abc" if the fields were simply joined, so the key has to mark where one
  // field ends and the next begins.
  EXPECT_NE(delegation_key(caller, session, std::string("a"), "bc"),
            delegation_key(caller, session, std::string("ab"), "c"));
}

// A tool's time-out: its exact key, else the longest matching pattern (of
// two as long, the later in key order: "file_*" after "*_read"), else the
// global one.
TEST_F(KernelTest, ToolTimeoutsTakeTheExactKeyThenTheLongestPattern) {
  // The global value comes before the table header, since in TOML any key after the header would
  // belong to the table.
  boot_kernel("tool_timeout_secs = 77\n[tool_timeouts]\n\"shell_*\" = 30\nshell_exec = 600\n\"web_*\" = 5\n"
              "\"*_run\" = 9\n\"file_*\" = 11\n\"*_read\" = 12\n");
  auto policy = kernel_->kernel_handle();
  // shell_exec has its own key, so 600 beats the pattern's 30. shell_run matches "shell_*" with 7
  // characters and "*_run" with 5, so the longer gives 30. file_read matches two patterns of 6
  // characters; '*' sorts before 'f', so "file_*" is the later and gives 11. radur_send matches
  // nothing and falls to 77.
  const struct {
    std::string_view tool;
    std::uint64_t secs;
  } cases[] = {{"shell_exec", 600}, {"shell_run", 30}, {"web_fetch", 5}, {"memory_run", 9}, {"file_read", 11},
               {"radur_send", 77}};
  for (const auto& c : cases) EXPECT_EQ(policy->tool_timeout_secs_for(c.tool), c.secs) << c.tool;
}

}  // namespace
}  // namespace corvexa::kernel
