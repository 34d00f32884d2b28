// An agent works on its own semantic memories through the memory_semantic_*
// tools (search, add, forget, stats, duplicates, consolidate), under the
// memory rules of the person behind the turn.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "kernel/kernel_fixture.h"
#include "memory/db/store_support.h"
#include "memory/knowledge/proactive_memory_store.h"
#include "runtime/tools/agents/semantic_memory_tools.h"
#include "runtime/tools/builtin/builtin_dispatch.h"

namespace corvexa::kernel {
namespace {

using testing::KernelTest;

// The end of the empty search answers expected below. It is kept once because the text before it
// changes with the query and, when min_similarity was given, more text follows it.
const std::string kNoMatchTail =
    "(Searched this agent's semantic memory; key/value entries are a separate store — use memory_list / "
    "memory_recall for those.)";

// Builds the answer for an id that is not one of the caller's memories. Another agent's memory and
// one already forgotten get the same words, so the caller cannot learn from the answer whether the
// id exists elsewhere.
std::string nothing_forgotten(const types::MemoryId& id) {
  return "No semantic memory '" + id.to_string() +
         "' belongs to this agent — nothing was deleted. Run memory_semantic_search first to get a current id.";
}

// One call and the text it must answer.
struct Case {
  std::string tool;
  // Passed on as it stands, so a case can also give an array or a number where the tool wants an
  // object or a string.
  Json input;
  // Compared as a whole, so for a refusal the "Error: " in front belongs to the expected text.
  std::string content;
};

// Seeds, acts and checks by separate routes: remember() writes straight to the store, call() goes
// through the tool dispatch, and live() reads the store back. A test can so tell what a tool said
// from what it really changed.
class SemanticMemoryToolsTest : public KernelTest {
 protected:
  // Stores the content word for word as a "user_memory" of category "fact", without the memory
  // extractor that memory_semantic_add uses and without a sender's rules. Only the text and the
  // confidence differ between seeded memories.
  types::MemoryId remember(const types::RadurId& radur, std::string_view content, double confidence) {
    auto id = kernel_->memory_substrate()->remember(radur, content, types::MemorySource::Conversation, "user_memory",
                                                    {{"confidence", confidence}, {"category", "fact"}}, std::nullopt);
    // EXPECT, since an ASSERT returns void and cannot stand in a function with a result. After a
    // failed write the test is marked failed and goes on with a random id instead of reading a
    // value that is not there.
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : types::MemoryId::random();
  }
  // The tool called directly through the agent's own kernel handle.
  types::ToolResult call(const types::RadurId& radur, std::string_view tool, const Json& input,
                         std::optional<std::string> sender = std::nullopt) {
    // The context below holds only a raw pointer to this handle, so the local must live until the
    // dispatch has returned.
    auto handle = kernel_->bound_handle(radur, std::nullopt);
    runtime::tools::ToolDispatchContext context;
    context.kernel = handle.get();
    context.caller_radur_id = radur.to_string();
    context.sender_id = sender;
    // A sender is looked up together with the channel: "tg-1" means alice only because the
    // configuration in the rules test binds that id under telegram. Without a sender the channel
    // stays unset too.
    if (sender) context.channel = "telegram";
    return runtime::tools::builtin::dispatch_tool_call("t1", tool, input, context);
  }
  // Looks the id up without naming an agent, so it works for either agent's memory. The outer
  // result tells whether the lookup worked and the inner one whether a memory was found; false
  // covers both a failed lookup and an absent memory.
  bool live(const types::MemoryId& id) {
    auto found = kernel_->memory_substrate()->semantic().get_by_id(id);
    return found && found->has_value();
  }
};

// The model searches its memory in a turn, then retracts what it found:
// the memory is gone from the store and only the agent's own was offered.
TEST_F(SemanticMemoryToolsTest, TheModelSearchesAndForgetsItsOwnMemoryInATurn) {
  auto m = manifest("alpha");
  // The tools are named before the spawn because the manifest is moved into the kernel there.
  m.capabilities.tools = {"memory_semantic_search", "memory_semantic_forget"};
  auto alpha = kernel_->spawn_radur(std::move(m));
  ASSERT_TRUE(alpha) << alpha.error().display();
  const auto beta = spawn("beta");
  const auto green = remember(*alpha, "The porch is painted green", 0.9);
  remember(*alpha, "The shed roof leaks", 0.4);
  // Beta's memory also matches "porch", while alpha's second one does not. A single search result
  // therefore shows both that the query selects and that the owner limits.
  const auto blue = remember(beta, "The porch is painted blue", 0.9);

  // The three replies are queued before the message is sent, since send_message runs the whole
  // turn: the first asks for the search, the second for the deletion, and the third ends the turn
  // with text.
  server_.enqueue_chat("", {{"call_1", "memory_semantic_search", R"({"query":"porch"})"}});
  server_.enqueue_chat("", {{"call_2", "memory_semantic_forget", Json{{"memory_id", green.to_string()}}.dump()}});
  server_.enqueue_chat("Forgotten.");
  auto sent = kernel_->send_message(*alpha, "Forget what you know about the porch.");
  ASSERT_TRUE(sent) << sent.error().display();

  const auto requests = server_.requests();
  ASSERT_GE(requests.size(), 3u);
  // Overwrites the text at each tool message and so keeps the last one. That matters because a
  // later request can repeat the earlier tool results of the same turn; a body without a tool
  // message gives an empty string.
  const auto last_tool_text = [](const Json& body) {
    std::string text;
    for (const auto& message : body["messages"]) {
      if (message["role"] == "tool") text = message["content"].get<std::string>();
    }
    return text;
  };
  // A tool's result travels in the request after the one that asked for it: requests[1] carries
  // what the search found and requests[2] what the deletion answered.
  const std::string found_text = last_tool_text(requests[1].json());
  // Checked before parsing, so that an error text is printed as the failure instead of ending the
  // test with a parse exception.
  ASSERT_TRUE(Json::accept(found_text)) << found_text;
  const Json items = Json::parse(found_text);
  ASSERT_EQ(items.size(), 1u) << found_text;
  EXPECT_EQ(items[0]["id"], green.to_string());
  EXPECT_EQ(items[0]["content"], "The porch is painted green");
  EXPECT_EQ(items[0]["level"], "user_memory");
  EXPECT_EQ(items[0]["category"], "fact");
  // Confidence is compared as a float elsewhere in these tests, and 0.9 as a float is off by about
  // 0.00000002, so an exact comparison with the double would be too strict.
  EXPECT_NEAR(items[0]["confidence"].get<double>(), 0.9, 1e-6);
  EXPECT_EQ(last_tool_text(requests[2].json()), "Forgot semantic memory '" + green.to_string() + "'.");
  EXPECT_FALSE(live(green));
  EXPECT_TRUE(live(blue));
}

// What each input gets: empty answers that say what was looked for, and
// refusals that name the field; another agent's memory is never the caller's.
TEST_F(SemanticMemoryToolsTest, InputsOutcomesAndRefusals) {
  const auto alpha = spawn("alpha");
  const auto beta = spawn("beta");
  const auto green = remember(alpha, "The porch is painted green", 0.9);
  remember(alpha, "The shed roof leaks", 0.4);
  const auto blue = remember(beta, "The porch is painted blue", 0.9);

  // The cases share one store and their order counts. Green is forgotten through an id padded with
  // spaces, then a second attempt finds nothing, and the last search for "porch" is empty because
  // green was alpha's only match. A value of the wrong type, such as 7 for memory_id or an array
  // for the whole input, is answered as a missing parameter, not as an invalid one.
  const Case cases[] = {
      // Below the confidence floor, the leaking roof is not an answer.
      {"memory_semantic_search", Json{{"query", "roof"}, {"min_confidence", 0.5}},
       "No semantic memories matched 'roof'. " + kNoMatchTail},
      {"memory_semantic_search", Json{{"query", "zebra"}, {"min_similarity", 0.8}},
       "No semantic memories matched 'zebra'. " + kNoMatchTail +
           " Nothing scored at or above min_similarity 0.8; retry with a lower floor, or omit it, to see what the "
           "closest matches actually were."},
      {"memory_semantic_search", Json{{"query", "   "}},
       "Error: Invalid parameter 'query': must not be empty or whitespace"},
      {"memory_semantic_search", Json{{"query", "x"}, {"min_confidence", 1.2}},
       "Error: Invalid parameter 'min_confidence': must be between 0.0 and 1.0, got 1.2"},
      {"memory_semantic_search", Json{{"query", "x"}, {"min_similarity", -1.5}},
       "Error: Invalid parameter 'min_similarity': must be between -1.0 and 1.0, got -1.5"},
      {"memory_semantic_search", Json::object(), "Error: Missing required parameter 'query'"},
      {"memory_semantic_search", Json::array(), "Error: Missing required parameter 'query'"},
      {"memory_semantic_forget", Json{{"memory_id", 7}}, "Error: Missing required parameter 'memory_id'"},
      {"memory_semantic_forget", Json{{"memory_id", "nope"}},
       "Error: Invalid parameter 'memory_id': must be a memory id (UUID) as returned by memory_semantic_search"},
      // Another agent's memory is not the caller's to forget.
      {"memory_semantic_forget", Json{{"memory_id", blue.to_string()}}, nothing_forgotten(blue)},
      {"memory_semantic_forget", Json{{"memory_id", " " + green.to_string() + " "}},
       "Forgot semantic memory '" + green.to_string() + "'."},
      // Forgotten already: nothing left to retract, and search no longer finds it.
      {"memory_semantic_forget", Json{{"memory_id", green.to_string()}}, nothing_forgotten(green)},
      {"memory_semantic_search", Json{{"query", "porch"}}, "No semantic memories matched 'porch'. " + kNoMatchTail},
  };
  for (const Case& c : cases) {
    // EXPECT lets the later cases run after a mismatch; the tool and its input are printed because
    // many cases share a tool.
    EXPECT_EQ(call(alpha, c.tool, c.input).content, c.content) << c.tool << " " << c.input.dump();
  }
  EXPECT_FALSE(live(green));
  // The refusal alone does not prove that beta's memory was left in place, so the store is asked
  // as well.
  EXPECT_TRUE(live(blue));
}

// A sender whose rules do not let them read or delete the store is refused
// and nothing changes; with proactive memory off there is no store at all.
TEST_F(SemanticMemoryToolsTest, TheSendersRulesAndTheSwitchesDecide) {
  // Alice may read only namespaces under "kv:" and write none, and the role of admin does not
  // widen that. The agent is spawned after this boot so that it lives in the kernel with these
  // rules.
  boot_kernel(
      "[[users]]\nname = \"alice\"\nrole = \"admin\"\n"
      "memory_access = { readable_namespaces = [\"kv:*\"], writable_namespaces = [] }\n"
      "[users.channel_bindings]\ntelegram = \"tg-1\"\n");
  const auto alpha = spawn("alpha");
  const auto kept = remember(alpha, "The porch is painted green", 0.9);
  // "proactive" does not match "kv:*", so the search is refused before it could answer with the
  // porch memory, which does exist.
  EXPECT_EQ(call(alpha, "memory_semantic_search", Json{{"query", "porch"}}, "tg-1").content,
            "Error: Permission denied: memory namespace 'proactive' is not readable for the current user");
  const auto refused = call(alpha, "memory_semantic_forget", Json{{"memory_id", kept.to_string()}}, "tg-1");
  // Only the start of the text is fixed here; that the memory survives is checked on the store
  // below.
  EXPECT_TRUE(refused.content.starts_with("Error: Permission denied: ")) << refused.content;
  EXPECT_TRUE(live(kept));

  // Both switches must be off: with auto_retrieve alone on, the semantic tools are still offered.
  // The call below goes straight to the dispatch, so the tool itself has to answer even though a
  // model would not be offered it.
  boot_kernel("[proactive_memory]\nauto_memorize = false\nauto_retrieve = false\n");
  const auto result = call(spawn("beta"), "memory_semantic_search", Json{{"query", "porch"}});
  EXPECT_TRUE(result.is_error);
  EXPECT_TRUE(result.content.starts_with("Error: Upstream error: ")) << result.content;
  // The answer must name the setting that brings the store back, so that whoever reads it knows
  // what to change.
  EXPECT_NE(result.content.find("enable [proactive_memory] in config.toml"), std::string::npos) << result.content;
}

// Adding goes through the memory extractor: a durable fact is stored (and
// found again), small talk is not, and the text is bounded.
TEST_F(SemanticMemoryToolsTest, AddStoresWhatTheExtractorFinds) {
  const auto alpha = spawn("alpha");
  const auto stored = call(alpha, "memory_semantic_add", Json{{"content", "  I prefer brooms with stiff bristles  "}});
  // Fatal, because the rest of the test cuts this text apart and parses it.
  ASSERT_FALSE(stored.is_error) << stored.content;
  // The answer is one line of prose followed by JSON. Cutting off exactly the length of the head
  // leaves text that parses.
  const std::string head = "Stored 1 semantic memory:\n";
  ASSERT_TRUE(stored.content.starts_with(head)) << stored.content;
  const Json items = Json::parse(stored.content.substr(head.size()));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["content"], "User i prefer brooms with stiff bristles");
  EXPECT_EQ(items[0]["category"], "preference");
  const auto found = call(alpha, "memory_semantic_search", Json{{"query", "brooms"}});
  EXPECT_NE(found.content.find("stiff bristles"), std::string::npos) << found.content;

  // Exactly the longest text allowed. With a space before and a newline after it is 8194 bytes,
  // yet it passes the length check and fails only for holding no fact; one more letter makes 8193
  // and is refused. The numbers are written out in the expected text, so a new limit must be
  // changed there too.
  const std::string at_limit(runtime::tools::agents::kSemanticAddMaxBytes, 'a');
  const Case cases[] = {
      {"memory_semantic_add", Json{{"content", "Hello there, how are you?"}},
       "Nothing was stored: the memory extractor found no durable fact in that content (it may already be "
       "recorded). Rephrase it as a standalone fact, or use memory_store for an exact key/value entry."},
      // The limit applies to the trimmed text.
      {"memory_semantic_add", Json{{"content", " " + at_limit + "\n"}},
       "Nothing was stored: the memory extractor found no durable fact in that content (it may already be "
       "recorded). Rephrase it as a standalone fact, or use memory_store for an exact key/value entry."},
      {"memory_semantic_add", Json{{"content", at_limit + "a"}},
       "Error: Invalid parameter 'content': too long: 8193 bytes (max 8192). Semantic memories hold distilled "
       "facts; store documents as files instead."},
      {"memory_semantic_add", Json{{"content", " \t "}},
       "Error: Invalid parameter 'content': must not be empty or whitespace"},
      {"memory_semantic_add", Json{{"content", 3}}, "Error: Missing required parameter 'content'"},
  };
  // None of these calls is expected to store anything, so their order is free, unlike that of the
  // refusal cases above.
  for (const Case& c : cases) EXPECT_EQ(call(alpha, c.tool, c.input).content, c.content) << c.input.dump();
}

// Counts, duplicate groups and their folding, each for the caller's own
// memories only; folding needs the agent's own yes.
TEST_F(SemanticMemoryToolsTest, StatsDuplicatesAndConsolidation) {
  auto m = manifest("alpha");
  // The permission is part of the manifest and is set before the spawn; beta is spawned without it
  // and is refused at the end of this test.
  m.proactive_memory.allow_self_consolidation = true;
  auto alpha = kernel_->spawn_radur(std::move(m));
  ASSERT_TRUE(alpha) << alpha.error().display();
  const auto beta = spawn("beta");
  const auto doubted = remember(*alpha, "The porch is painted green", 0.4);
  // Differs from the first copy in capitals and in a double space, which must not keep the two
  // from being grouped. It is both the newer and the more confident one, so either measure picks
  // it as the survivor.
  const auto trusted = remember(*alpha, "the porch is  painted GREEN", 0.9);
  remember(*alpha, "The shed roof leaks", 0.8);
  remember(beta, "The porch is painted green", 0.9);

  const Json stats = Json::parse(call(*alpha, "memory_semantic_stats", Json::object()).content);
  // The three memories are alpha's own, all seeded at user level with the category "fact"; beta's
  // copy would make it four. Comparing the dumped text fixes the order of the keys as well as the
  // values.
  EXPECT_EQ(stats.dump(),
            R"({"total":3,"user_count":3,"session_count":0,"radur_count":0,"categories":{"fact":3},"enabled":true,)"
            R"("auto_memorize_enabled":true,"auto_retrieve_enabled":true,"llm_extraction":false})");

  // Only reports: the group is still there for the consolidation below. One group of two keeps one
  // memory, which leaves 2 - 1 = 1 to retract.
  const std::string groups = call(*alpha, "memory_semantic_duplicates", Json::object()).content;
  const std::string head =
      "1 duplicate group covering 2 memories. Consolidation would keep the newest of each group and retract the "
      "other 1.\n";
  ASSERT_TRUE(groups.starts_with(head)) << groups;
  const Json rendered = Json::parse(groups.substr(head.size()));
  ASSERT_EQ(rendered.size(), 1u);
  EXPECT_EQ(rendered[0]["count"], 2);
  EXPECT_EQ(rendered[0]["memories"].size(), 2u);
  // Members of a group are listed without the level that a search result carries.
  EXPECT_FALSE(rendered[0]["memories"][0].contains("level"));

  // The more trusted copy stays; the other agent's copy is not touched.
  EXPECT_EQ(call(*alpha, "memory_semantic_consolidate", Json::object()).content,
            "Consolidated this agent's semantic memory: retracted 1 duplicate memory, keeping the newest of each "
            "group.");
  EXPECT_FALSE(live(doubted));
  EXPECT_TRUE(live(trusted));
  // A second run finds no group left and says so in plain words, not as an error.
  EXPECT_EQ(call(*alpha, "memory_semantic_consolidate", Json::object()).content,
            "Nothing to consolidate: no near-duplicate groups were found, so no memories were retracted.");
  EXPECT_EQ(call(*alpha, "memory_semantic_duplicates", Json::object()).content,
            "No near-duplicate memories found in this agent's semantic memory.");

  // Without the manifest's yes the kernel refuses and nothing changes.
  remember(beta, "The porch is painted green", 0.5);
  // Beta now holds two copies with the same text, at 0.9 and 0.5, so there is something to fold
  // and the refusal can only come from the missing permission.
  const auto refused = call(beta, "memory_semantic_consolidate", Json::object());
  EXPECT_EQ(refused.content,
            "Error: Permission denied: radur " + beta.to_string() +
                " may not consolidate its own semantic memory: set `[proactive_memory] allow_self_consolidation = "
                "true` in that agent's radur.toml (not config.toml) to allow it. Consolidation merges near-duplicate "
                "groups across the whole store and soft-deletes every member but the newest. "
                "`memory_semantic_duplicates` reports the same groups without changing anything.");
  // The group still counts two memories, which shows that the refused call retracted nothing.
  EXPECT_NE(call(beta, "memory_semantic_duplicates", Json::object()).content.find("1 duplicate group covering 2"),
            std::string::npos);
}


// A search that finds fewer memories than asked for carries what the
// agent's knowledge graph says about the names in the query, and only the
// asking agent's graph.
TEST_F(SemanticMemoryToolsTest, AShortSearchCarriesTheKnowledgeGraph) {
  const auto alpha = spawn("alpha");
  const auto beta = spawn("beta");
  remember(alpha, "Alice likes the harbour walk", 0.9);
  // Built over the kernel's own knowledge and semantic stores, so the relation written here is the
  // one the tool reads.
  const memory::ProactiveMemoryStore store(kernel_->memory_substrate()->knowledge(),
                                           kernel_->memory_substrate()->semantic(), {});
  const types::RelationTriple works{"Alice", "person", "works_at", "Acme", "organization"};
  // The relation is filed under alpha's id alone. The span only points at the triple, so that has
  // to be a named variable.
  store.store_relations(std::span(&works, 1), alpha.to_string(), std::nullopt);

  const Json items = Json::parse(call(alpha, "memory_semantic_search", Json{{"query", "Where does Alice work?"}}).content);
  // One stored memory and one entry made from the graph, with the memory first.
  ASSERT_EQ(items.size(), 2u) << items.dump();
  EXPECT_EQ(items[0]["content"], "Alice likes the harbour walk");
  // The stored lower-case names are rendered for reading: works_at becomes WorksAt and
  // organization becomes Organization.
  EXPECT_EQ(items[1]["content"], "## Knowledge Graph\n\n- Alice (Person) \u2192 WorksAt \u2192 Acme (Organization)\n");
  EXPECT_EQ(items[1]["category"], "knowledge_graph");
  EXPECT_EQ(items[1]["level"], "radur_memory");
  // Only the absence of alpha's fact is checked, whatever else beta is told.
  EXPECT_EQ(call(beta, "memory_semantic_search", Json{{"query", "Where does Alice work?"}}).content.find("Acme"),
            std::string::npos);
}

// A turn's recall runs the store's hourly upkeep: a session memory past its
// lifetime is gone afterwards and a memory unread for days lost confidence.
TEST_F(SemanticMemoryToolsTest, ATurnsRecallRunsTheUpkeep) {
  const auto alpha = spawn("alpha");
  // Written directly because remember() of this fixture fixes the level to "user_memory", and the
  // lifetime tested here is that of a session memory.
  auto session_fact = kernel_->memory_substrate()->remember(alpha, "The parcel arrives today",
                                                            types::MemorySource::Conversation, "session_memory", {},
                                                            std::nullopt);
  ASSERT_TRUE(session_fact);
  const auto idle = remember(alpha, "The shed roof leaks", 0.8);
  {
    // Borrowed in a block of its own, so that the connection is given up before the turn below
    // needs the store.
    auto c = memory::borrow(*kernel_->memory_substrate()->pool());
    ASSERT_TRUE(c);
    // Counts hours in spite of its name: 30 is a day and a quarter, 72 is three days.
    const auto days_ago = [](int hours) { return core::format_rfc3339_offset(core::now_utc() - std::chrono::hours(hours)); };
    ASSERT_TRUE((*c)->execute("UPDATE memories SET created_at = ?1 WHERE id = ?2", days_ago(30), session_fact->to_string()));
    // Each memory is aged by the column its rule reads: created_at for the session memory's
    // lifetime, accessed_at for the loss of confidence.
    ASSERT_TRUE((*c)->execute("UPDATE memories SET accessed_at = ?1 WHERE id = ?2", days_ago(72), idle.to_string()));
  }
  server_.enqueue_chat("Noted.");
  ASSERT_TRUE(kernel_->send_message(alpha, "Anything new?"));
  EXPECT_FALSE(live(*session_fact));
  auto decayed = kernel_->memory_substrate()->semantic().get_by_id(idle);
  // The idle memory must still exist: being unread lowers its confidence but does not remove it.
  ASSERT_TRUE(decayed && *decayed);
  // Only a drop below the seeded 0.8 is required, so the rate of decay can change without touching
  // this test.
  EXPECT_LT((*decayed)->confidence, 0.8f);
}

}  // namespace
}  // namespace corvexa::kernel
