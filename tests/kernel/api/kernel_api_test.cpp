/*
 * Drives the kernel's facade in process and checks what it answers and what it leaves behind. The
 * fixture tests build a facade over the fixture's kernel_, call it, then read the effect back
 * through the registry, memory substrate, audit log or the facade itself. State lives in the
 * kernel, not in the facade, so a configuration replaced on the kernel shows in the next call of a
 * facade made earlier. Failures come back as values: a test asserts the outcome before it reads
 * the value or the error.
 */
#include <gtest/gtest.h>

#include "kernel/api/corvexa_kernel_api.h"
#include "kernel/kernel_fixture.h"
#include "core/base64.h"
#include "kernel/vault/totp_keys.h"
#include "support/ed25519_signer.h"
#include "support/scoped_env.h"

namespace corvexa::kernel {
namespace {

using testing::KernelTest;

class KernelApiTest : public KernelTest {
 protected:
  // Returns a new facade by value, built from kernel_ as it is at the call, so a test that boots a
  // kernel itself must do so before calling this.
  CorvexaKernelApi api() { return CorvexaKernelApi(kernel_); }
};

TEST_F(KernelApiTest, SpawnWithABadParentIdIsRefusedAndSpawnsNothing) {
  auto facade = api();
  auto refused = facade.spawn_radur(manifest("child"), "not-a-uuid");
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().corvexa(), nullptr);
  EXPECT_EQ(refused.error().corvexa()->kind(), types::CorvexaError::Kind::InvalidInput);
  EXPECT_TRUE(refused.error().display().find("bad parent_radur_id: ") != std::string::npos)
      << refused.error().display();
  EXPECT_EQ(kernel_->radur_registry().count(), 1u);  // only the default assistant

  const auto parent = spawn("parent");
  // The name of the refused manifest is used again and accepted, so the refusal does not hold on
  // to the name.
  auto child = facade.spawn_radur(manifest("child"), parent.to_string());
  ASSERT_TRUE(child) << child.error().display();
  EXPECT_EQ(kernel_->radur_registry().get(*child)->parent, parent);
}

TEST_F(KernelApiTest, LaterOperationsAnswerNotAvailableOrAnUnknownAgent) {
  auto facade = api();
  const auto id = spawn();
  const auto session = types::SessionId::random();
  auto missing = facade.reset_session(types::RadurId::random(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().corvexa()->kind(), types::CorvexaError::Kind::RadurNotFound);

  // Injection reaches only a running turn of that session: none runs, so
  // nothing is delivered or queued; an unknown agent is an error.
  auto idle = facade.inject_message_for_session(id, "x", session);
  ASSERT_TRUE(idle) << idle.error().display();
  // Two layers: the result itself is truthy because the call succeeded, and the bool inside is
  // false because no turn took the message.
  EXPECT_FALSE(*idle);
  auto stranger = facade.inject_message_for_session(types::RadurId::random(), "x", session);
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().corvexa()->kind(), types::CorvexaError::Kind::RadurNotFound);
  EXPECT_TRUE(facade.pause_radur_background(id));
  EXPECT_TRUE(facade.start_background_for_radur(id, "helper", types::ScheduleMode{}));
}

TEST_F(KernelApiTest, SessionTodosCheckOwnershipBeforeAnythingElse) {
  using Kind = types::CorvexaError::Kind;
  auto facade = api();
  const auto id = spawn("owner");
  const auto other = spawn("other");
  const auto own = kernel_->radur_registry().get(id)->session_id;
  const auto foreign = kernel_->radur_registry().get(other)->session_id;
  // Generic because the calls return different result types. On an unexpected success it records a
  // failure and returns Internal, a kind no check here expects, instead of reading an error that
  // is not there.
  const auto kind = [](const auto& result) {
    EXPECT_FALSE(result);
    return result ? Kind::Internal : result.error().corvexa()->kind();
  };
  // Both arguments are wrong here, a session of another agent and a blank text, so the kind
  // returned shows which check runs first. The blank text with the agent's own session gives
  // InvalidInput further down.
  EXPECT_EQ(kind(facade.create_session_todo(id, foreign, "  ")), Kind::SessionNotFound) << "before the text check";
  EXPECT_EQ(kind(facade.create_session_todo(types::RadurId::random(), own, "x")), Kind::RadurNotFound);
  EXPECT_EQ(kind(facade.list_session_todos(id, types::SessionId::random())), Kind::SessionNotFound);
  EXPECT_EQ(kind(facade.create_session_todo(id, own, " \n ")), Kind::InvalidInput);

  auto first = facade.create_session_todo(id, own, " first ");
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(facade.create_session_todo(id, own, "second"));
  auto listed = facade.list_session_todos(id, own);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // The text is stored with its surrounding spaces: blankness decides only whether it is accepted,
  // not what is kept.
  EXPECT_EQ((*listed)[0].text, " first ");
  EXPECT_EQ(kind(facade.set_session_todo_status(other, own, first->id, types::TodoStatus::Done)),
            Kind::SessionNotFound);
  auto done = facade.set_session_todo_status(id, own, first->id, types::TodoStatus::Done);
  // The outer result says whether the call was allowed, the inner optional whether the item
  // exists; both must hold before the item is read. An unknown item id is therefore an empty
  // optional, not an error.
  ASSERT_TRUE(done && *done);
  EXPECT_EQ((*done)->status, types::TodoStatus::Done);
  EXPECT_EQ(facade.set_session_todo_status(id, own, "no-such-item", types::TodoStatus::Done), std::nullopt);
  EXPECT_EQ(kind(facade.delete_session_todo(other, own, first->id)), Kind::SessionNotFound);
  EXPECT_EQ(facade.delete_session_todo(id, own, first->id), true);
  EXPECT_EQ(facade.delete_session_todo(id, own, first->id), false);

  // The agent's current session is its own before it is first stored, and
  // nobody else's.
  ASSERT_TRUE(kernel_->memory_substrate()->sessions().delete_radur_sessions(id));
  // The registry still names this session for the agent although its stored row is gone, and that
  // is enough for ownership. Of the two items created, "first" was deleted above, so one is left.
  auto unsaved = facade.list_session_todos(id, own);
  ASSERT_TRUE(unsaved) << unsaved.error().display();
  EXPECT_EQ(unsaved->size(), 1u) << "items outlive their session row";
  EXPECT_EQ(kind(facade.list_session_todos(other, own)), Kind::SessionNotFound);

  // Running sessions are the agent's turns in flight, and only its own.
  EXPECT_EQ(facade.running_session_ids(id).value(), std::vector<types::SessionId>{});
  const auto key = RunningTurns::key_of(id, own);
  // A hand-made entry stands in for a real turn, so no model call is needed. It is taken out again
  // below under the same key and turn id.
  kernel_->running_turns().insert(key, RunningTurn{"turn-1", {}, {}, {}});
  EXPECT_EQ(facade.running_session_ids(id).value(), std::vector<types::SessionId>{own});
  EXPECT_EQ(facade.running_session_ids(other).value(), std::vector<types::SessionId>{});
  kernel_->running_turns().remove_own(key, "turn-1");
}

// A model switch without a provider: an agent on its own endpoint keeps its
// provider and endpoint; one without takes the catalogue's provider, else the
// one the model id names, and loses the old provider's settings.
TEST_F(KernelApiTest, ModelSwitchResolvesTheProvider) {
  // A fatal assertion inside a helper only leaves the helper; this wrapper stops the test too,
  // before kernel_ is used.
  ASSERT_NO_FATAL_FAILURE(boot_kernel());
  const struct {
    std::string model;
    bool own_endpoint;
    std::string provider;  // expected afterwards
  } cases[] = {
      {"claude-made-up-1", true, "fake-local"},
      {"claude-made-up-1", false, "anthropic"},
      {"unplaceable-model", false, "fake-local"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The agents of all three cases live in the same kernel, so the counter gives them distinct
    // names: switch-0, switch-1, switch-2.
    auto m = manifest("switch-" + std::to_string(n++));
    if (!c.own_endpoint) m.model.base_url.reset();
    // A marker for the old provider's settings: whether it is still set after the switch tells if
    // they were dropped.
    m.model.context_window = 9000;
    auto id = kernel_->spawn_radur(m);
    ASSERT_TRUE(id) << id.error().display();
    ASSERT_TRUE(api().set_radur_model(*id, c.model, std::nullopt));
    const auto entry = kernel_->radur_registry().get(*id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->manifest.model.model, c.model);
    EXPECT_EQ(entry->manifest.model.provider, c.provider) << c.model;
    const bool moved = c.provider != "fake-local";
    // Only the second case moves, from fake-local to anthropic, and loses the 9000. The third
    // model fits no provider, so the agent stays on fake-local and keeps it.
    EXPECT_EQ(entry->manifest.model.context_window.has_value(), !moved) << c.model;
    EXPECT_EQ(entry->manifest.model.base_url.has_value(), c.own_endpoint) << c.model;
  }
}

TEST_F(KernelApiTest, KillThroughTheFacadeRemovesTheAgent) {
  auto facade = api();
  const auto id = spawn("doomed");
  // The agent is addressed by name here and by id string below; the second kill fails because the
  // agent is already gone.
  ASSERT_TRUE(facade.kill_radur("doomed"));
  EXPECT_FALSE(kernel_->radur_registry().get(id));
  EXPECT_FALSE(facade.kill_radur(id.to_string()));
}

TEST_F(KernelApiTest, BindingsListMostSpecificFirstAndKeepInsertionOrderOnTies) {
  auto facade = api();
  // Added first and with three fields set, yet listed second: the single peer_id of the next
  // binding outranks channel, account and roles together.
  RadurBinding broad{"a", {}};
  broad.match_rule.channel = "telegram";
  broad.match_rule.account_id = "acc";
  broad.match_rule.roles = {"admin"};
  RadurBinding peer{"b", {}};
  peer.match_rule.peer_id = "p1";
  RadurBinding first_tie{"c", {}};
  first_tie.match_rule.channel = "slack";
  RadurBinding second_tie{"d", {}};
  second_tie.match_rule.channel = "discord";
  for (auto* b : {&broad, &peer, &first_tie, &second_tie}) ASSERT_TRUE(facade.add_binding(*b));
  auto listed = facade.list_bindings();
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0], peer);
  EXPECT_EQ(listed[1], broad);
  EXPECT_EQ(listed[2], first_tie);
  EXPECT_EQ(listed[3], second_tie);

  // Four bindings have the indexes 0 to 3, so 4 is just past the end and removes nothing.
  EXPECT_FALSE(facade.remove_binding(4));
  // The index counts in the listed order, not the order of adding: 0 is the peer binding, though
  // it was added second.
  EXPECT_EQ(facade.remove_binding(0), peer);
  EXPECT_EQ(facade.list_bindings().size(), 3u);
}

TEST(KernelApiThinking, FlagBecomesAnOverride) {
  // An absent flag gives no override at all, which differs from false, which forces thinking off.
  EXPECT_FALSE(thinking_override_from_flag(std::nullopt));
  EXPECT_EQ(thinking_override_from_flag(true)->kind, ThinkingOverride::Kind::ForcedOn);
  EXPECT_EQ(thinking_override_from_flag(false)->kind, ThinkingOverride::Kind::ForcedOff);
}

TEST_F(KernelApiTest, SignedManifestsAreCheckedAgainstTheLiveTrustedSigners) {
  const testing::Ed25519Signer signer;
  const std::string text = "name = \"signed\"\n";
  const std::string envelope = signer.envelope(text).dump();
  auto facade = api();

  // The booted configuration trusts nobody: refused with the kernel's
  // configuration error, not the manifest.
  auto untrusted = facade.verify_signed_manifest(envelope);
  ASSERT_FALSE(untrusted);
  ASSERT_NE(untrusted.error().corvexa(), nullptr);
  EXPECT_EQ(untrusted.error().corvexa()->kind(), types::CorvexaError::Kind::Config);
  EXPECT_TRUE(untrusted.error().display().starts_with(
      "Configuration error: Manifest signature verification failed: manifest signature rejected: no "
      "trusted_manifest_signers configured"))
      << untrusted.error().display();

  // A reload that trusts the key is seen by the next call.
  auto config = *kernel_->config_snapshot();
  // The snapshot was copied, so this edit reaches the kernel only through replace_config.
  config.trusted_manifest_signers = {signer.public_hex()};
  kernel_->replace_config(config);
  auto vouched = facade.verify_signed_manifest(envelope);
  ASSERT_TRUE(vouched) << vouched.error().display();
  EXPECT_EQ(*vouched, text);
  Json changed = signer.envelope(text);
  // Only the text changes; the rest of the envelope still belongs to the original and the signer
  // is trusted by now, so the refusal comes from the content.
  changed["manifest"] = "name = \"changed\"\n";
  auto refused = facade.verify_signed_manifest(changed.dump());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("content hash mismatch"), std::string::npos);
}

TEST_F(KernelApiTest, ProactiveMemoryStoreFollowsTheSwitchAndKeepsTriplesOnce) {
  auto facade = api();
  const auto store = facade.proactive_memory_store();
  ASSERT_NE(store, nullptr);
  const auto id = spawn().to_string();
  // The first two triples are identical and must end as one edge, hence two results from three
  // inputs. "works_at" maps to a built-in relation kind, while "sponsors" has none and is kept as
  // a custom one.
  const std::vector<types::RelationTriple> triples{{"User", "person", "works_at", "Acme", "organization"},
                                                   {"User", "person", "works_at", "Acme", "organization"},
                                                   {"Acme", "organization", "sponsors", "Ada", "person"}};
  store->store_relations(triples, id, std::nullopt);
  auto graph = kernel_->memory_substrate()->knowledge().query_graph_scoped({}, id, std::nullopt);
  ASSERT_TRUE(graph) << graph.error().display();
  ASSERT_EQ(graph->size(), 2u);
  EXPECT_EQ((*graph)[0].source.name, "User");
  EXPECT_EQ((*graph)[0].source.entity_type, types::EntityType(types::EntityKind::Person));
  EXPECT_EQ((*graph)[0].relation.relation, types::RelationType(types::RelationKind::WorksAt));
  EXPECT_FLOAT_EQ((*graph)[0].relation.confidence, memory::kStoredTripleConfidence);
  EXPECT_EQ((*graph)[1].relation.relation, types::RelationType::custom("sponsors"));

  auto config = *kernel_->config_snapshot();
  config.proactive_memory.enabled = false;
  kernel_->replace_config(config);
  // The switch is read at each call, so the facade that gave out a store above now gives null;
  // callers have to check for it.
  EXPECT_EQ(facade.proactive_memory_store(), nullptr);
}

TEST_F(KernelApiTest, AuditEntriesLandInTheKernelsTrail) {
  auto facade = api();
  const auto user = core::Uuid::new_v4();
  facade.record_audit("system", memory::AuditAction::PermissionDenied, "memory denied for anonymous caller: x",
                      "denied", user, "api");
  // Asks for the newest entry alone, so the check does not depend on what the trail already held.
  const auto recent = kernel_->audit_log().recent(1);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].action, memory::AuditAction::PermissionDenied);
  EXPECT_EQ(recent[0].detail, "memory denied for anonymous caller: x");
  EXPECT_EQ(recent[0].user_id, user);
  EXPECT_EQ(recent[0].channel, "api");
}

TEST_F(KernelApiTest, RecoveryCodesAreSingleUseAndMatchTheirTypedForm) {
  // The vault takes its key from the environment, so this object has to live until the last vault
  // call of the test.
  testing::ScopedEnv key{{"CORVEXA_VAULT_KEY", core::base64_encode(std::string(32, '\x07'))}};
  auto facade = api();
  auto none = facade.vault_redeem_recovery_code("abcd-efgh");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Internal error: No recovery codes configured");

  // Valid JSON of the wrong shape: an object in place of a list is an error, like a missing entry,
  // whereas a code that is simply not in the list answers false.
  ASSERT_TRUE(facade.vault_set(kTotpRecoveryCodesKey, "{\"not\": \"a list\"}"));
  auto malformed = facade.vault_redeem_recovery_code("abcd-efgh");
  ASSERT_FALSE(malformed);
  EXPECT_NE(malformed.error().display().find("Invalid recovery codes JSON: "), std::string::npos)
      << malformed.error().display();

  ASSERT_TRUE(facade.vault_set(kTotpRecoveryCodesKey, R"(["abcd-efgh","IJKL-MNOP"])"));
  // Surrounding whitespace and letter case are ignored when matching, but the codes that remain
  // are written back as they were: "IJKL-MNOP" stays in capitals and is later redeemed in lower
  // case.
  EXPECT_EQ(facade.vault_redeem_recovery_code("  ABCD-EFGH \n").value(), true);
  EXPECT_EQ(facade.vault_redeem_recovery_code("abcd-efgh").value(), false) << "a code is consumed";
  EXPECT_EQ(facade.vault_redeem_recovery_code("abcd-efg").value(), false);
  EXPECT_EQ(facade.vault_get(kTotpRecoveryCodesKey), R"(["IJKL-MNOP"])");
  EXPECT_EQ(facade.vault_redeem_recovery_code("ijkl-mnop").value(), true);
  // Using the last code leaves an empty list stored rather than removing the key, which is why the
  // first removal below still answers true.
  EXPECT_EQ(facade.vault_get(kTotpRecoveryCodesKey), "[]");

  // A removal answers whether the key was there.
  EXPECT_EQ(facade.vault_remove(kTotpRecoveryCodesKey).value(), true);
  EXPECT_EQ(facade.vault_remove(kTotpRecoveryCodesKey).value(), false);
}

}  // namespace
}  // namespace corvexa::kernel
