// The built-in engine variations, the stack of engines, the plug-in event
// bus, the hook helpers and the factory that chooses among them.

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include <fmt/format.h>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/context/builtin_engines.h"
#include "runtime/context/context_engine_factory.h"
#include "runtime/context/hook_ids.h"
#include "runtime/context/plugin_event_bus.h"
#include "runtime/context/stacked_context_engine.h"
#include "runtime/plugins/scriptable_context_engine.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::runtime::context {
namespace {

using types::CorvexaError;
using types::Message;
using types::RadurId;

// Gives a wrapping engine its inner engine, built from a default config with both pointers null.
// The unique_ptr passes ownership into the wrapper, so each test builds a new one and shares no
// state with the next.
std::unique_ptr<DefaultContextEngine> bare_default() {
  return std::make_unique<DefaultContextEngine>(ContextEngineConfig{}, nullptr, nullptr);
}

// The table puts the window before the tokens, while should_compress takes the tokens first. Keep
// that in mind when adding a row.
struct ThresholdCase {
  std::uint64_t window;
  std::uint64_t tokens;
  bool expected;
};

TEST(SummaryContextEngine, CompressesFromItsRatioOfTheWindow) {
  SummaryContextEngine engine(bare_default(), kSummaryCompressThresholdRatio);
  // The rows pin an inclusive threshold that is rounded down: a window of 10 starts at 8 tokens,
  // and a window of 9 starts at 7. A window of 1 rounds down to 0, so even zero tokens reach it. A
  // window of 0 is a special case that never compresses, whatever the count.
  const std::vector<ThresholdCase> cases = {
      {0, 1'000'000, false}, {10, 8, true}, {10, 7, false}, {9, 7, true}, {9, 6, false}, {1, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine.should_compress(c.tokens, c.window), c.expected) << c.window << " / " << c.tokens;
  }
  // Where the contract's integer rule overflows, the ratio still holds.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() / 2;
  // The token count is half the window, well under the threshold of 8 in 10 shown above, so the
  // answer must be false even with a window close to 2^63.
  EXPECT_FALSE(engine.should_compress(huge / 2, huge));
}

TEST(NoCompactContextEngine, NeverCompactsAndHandsTheHistoryBack) {
  NoCompactContextEngine engine(bare_default());
  EXPECT_FALSE(engine.should_compress(1'000'000, 10));
  const std::vector<Message> history = {Message::user("one"), Message::assistant("two"), Message::user("three")};
  CompactionConfig settings;
  // Keeping one recent message would normally allow two of the three to be dropped. Running with
  // and without this setting shows that it has no influence here.
  settings.keep_recent = 1;
  for (const auto& config : {std::optional<CompactionConfig>(), std::optional<CompactionConfig>(settings)}) {
    // The driver is null, so this engine has to answer without asking a model for a summary.
    auto result = engine.compact_with_config(RadurId::random(), history, nullptr, "m", 100, {}, config);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kept_messages, history);
    EXPECT_TRUE(result->summary.empty());
    EXPECT_EQ(result->compacted_count, 0u);
    EXPECT_FALSE(result->used_fallback);
  }
}

// A member that answers as it is told, for the stack's rules.
class ScriptedMember : public ContextEngine {
 public:
  std::optional<std::string> error;       // every fallible call fails with it
  std::vector<types::MemoryFragment> memories;
  // An empty list left by assemble makes this member unusable to the stack even though the call
  // itself succeeds, so a new member with no setup already plays that part.
  std::vector<Message> assembled;          // assemble leaves this (empty: the list emptied)
  std::optional<bool> compact_fallback;    // the used_fallback of a compaction
  std::optional<std::string> replacement;  // transform answer
  std::optional<HookMetrics> metrics;
  std::vector<HookTrace> traces;
  // A shared_future lets a test keep ingest blocked for as long as it likes and release it through
  // the matching promise, with no sleeping.
  std::shared_future<void> hold;           // ingest waits on it when set
  // Only bootstrap, ingest, assemble and compact count here. It is atomic because the stack can
  // return from ingest while a held member is still waiting, so that member runs on another
  // thread.
  std::atomic<int> calls{0};

  std::expected<void, CorvexaError> bootstrap(const ContextEngineConfig&) override {
    ++calls;
    return fail_or();
  }
  std::expected<IngestResult, CorvexaError> ingest(RadurId, std::string_view, std::optional<std::string_view>) override {
    ++calls;
    // The wait comes after the count and before the error check, so a held member is already
    // counted as called and can still fail once it is released.
    if (hold.valid()) hold.wait();
    if (error) return std::unexpected(CorvexaError::internal(*error));
    return IngestResult{memories};
  }
  std::expected<AssembleResult, CorvexaError> assemble(RadurId, std::vector<Message>& messages, std::string_view,
                                                       const std::vector<types::ToolDefinition>&,
                                                       std::uint64_t) override {
    ++calls;
    // A failing member returns before it touches the list, while a succeeding one overwrites it
    // completely, even with nothing.
    if (error) return std::unexpected(CorvexaError::internal(*error));
    messages = assembled;
    return AssembleResult{kRecoveryAutoCompaction};
  }
  std::expected<CompactionResult, CorvexaError> compact(RadurId, const std::vector<Message>&,
                                                        std::shared_ptr<llm::LlmDriver>, std::string_view,
                                                        std::uint64_t, types::ReasoningEchoPolicy) override {
    ++calls;
    if (error) return std::unexpected(CorvexaError::internal(*error));
    CompactionResult result;
    // An unset compact_fallback counts as a real summary, so a plain member wins over members that
    // report a fallback.
    result.used_fallback = compact_fallback.value_or(false);
    // The name in the summary lets a test tell which member's answer the stack returned.
    result.summary = "by " + name;
    return result;
  }
  std::expected<void, CorvexaError> after_turn(RadurId, const std::vector<Message>&) override { return fail_or(); }
  std::expected<std::optional<std::string>, CorvexaError> transform_tool_result(
      RadurId, std::string_view, std::string_view, const Json&, std::string_view, bool,
      types::ToolExecutionStatus) override {
    if (error) return std::unexpected(CorvexaError::internal(*error));
    // An empty optional means this member has no replacement to offer, which the stack treats
    // differently from an error only in how it is reported here: both let the next member try.
    return replacement;
  }
  std::string truncate_tool_result(std::string_view, std::uint64_t) override { return name; }
  std::optional<HookMetrics> hook_metrics() const override { return metrics; }
  std::vector<HookTrace> hook_traces() const override { return traces; }

  std::string name;

 private:
  // Shared by the two calls that return nothing on success. The others build the same internal
  // error themselves because their success types differ.
  std::expected<void, CorvexaError> fail_or() {
    if (error) return std::unexpected(CorvexaError::internal(*error));
    return {};
  }
};

// Returns shared ownership so that the test can still set up the member and read its call count
// after handing it to a stack.
std::shared_ptr<ScriptedMember> member(std::string name) {
  auto m = std::make_shared<ScriptedMember>();
  m->name = std::move(name);
  return m;
}

types::MemoryFragment fragment(std::string content) {
  types::MemoryFragment f;
  f.content = std::move(content);
  return f;
}

// Reduces a result to its texts in order, so one comparison checks both which memories survived
// and how they were ranked.
std::vector<std::string> contents(const IngestResult& result) {
  std::vector<std::string> out;
  for (const auto& f : result.recalled_memories) out.push_back(f.content);
  return out;
}

struct WeightCase {
  std::vector<float> weights;
  std::vector<std::string> expected;
};

TEST(StackedContextEngine, IngestMergesMembersByWeightInAStableOrder) {
  // Weights match members by position, and a higher weight comes first. In the second row b has
  // 2.0, c falls back to 1.0 and a has 0.5, giving b, c, a. In the third, b and c tie at 1.0 and
  // keep their member order.
  const std::vector<WeightCase> cases = {
      {{}, {"a", "b", "c"}},
      {{0.5F, 2.0F}, {"b", "c", "a"}},  // member 2 has no weight: 1.0
      {{3.0F}, {"a", "b", "c"}},
      {{1.0F, 1.0F, 5.0F, 9.0F}, {"c", "a", "b"}},  // a weight beyond the members is ignored
  };
  for (const auto& c : cases) {
    auto a = member("a");
    a->memories = {fragment("a")};
    auto b = member("b");
    b->memories = {fragment("b")};
    auto m2 = member("c");
    m2->memories = {fragment("c")};
    StackedContextEngine stack({a, b, m2});
    // The row without weights skips the call altogether, so it tests a stack that was never given
    // any.
    if (!c.weights.empty()) stack.set_weights(c.weights);
    auto result = stack.ingest(RadurId::random(), "hi", std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(contents(*result), c.expected);
  }
}

TEST(StackedContextEngine, IngestSkipsFailedAndLateMembersAndStillSucceeds) {
  testing::LogCapture log(core::log::Level::Warn);
  auto broken = member("broken");
  broken->error = "no recall";
  auto slow = member("slow");
  std::promise<void> release;
  slow->hold = release.get_future().share();
  auto good = member("good");
  good->memories = {fragment("kept")};
  StackedContextEngine stack({broken, slow, good});
  stack.set_member_time_limit(std::chrono::milliseconds(200));
  auto result = stack.ingest(RadurId::random(), "hi", std::nullopt);
  // Released only after ingest has returned, so the slow member cannot answer inside the 200 ms
  // limit. It also comes before the assertions, because a failed ASSERT_TRUE leaves the test at
  // once and would skip it.
  release.set_value();
  ASSERT_TRUE(result);
  EXPECT_EQ(contents(*result), std::vector<std::string>{"kept"});
  const std::string text = log.text();
  EXPECT_NE(text.find("StackedContextEngine: ingest engine failed (skipping)"), std::string::npos) << text;
  EXPECT_NE(text.find("StackedContextEngine: ingest engine timed out (skipping)"), std::string::npos) << text;
  EXPECT_NE(text.find("StackedContextEngine: ingest completed with some engine failures"), std::string::npos);
}

TEST(StackedContextEngine, AssembleAdoptsTheFirstUsableListAndLeavesFailedAttemptsUnseen) {
  auto broken = member("broken");
  broken->error = "bad";
  auto emptying = member("emptying");
  auto good = member("good");
  good->assembled = {Message::user("from good")};
  StackedContextEngine stack({broken, emptying, good});
  std::vector<Message> messages = {Message::user("original")};
  auto result = stack.assemble(RadurId::random(), messages, "", {}, 100);
  ASSERT_TRUE(result);
  // The failing member and the one that emptied the list both leave no mark: the caller sees only
  // the third member's list.
  EXPECT_EQ(messages, good->assembled);
  EXPECT_EQ(result->recovery, kRecoveryAutoCompaction);

  // Nobody usable: the last member runs once more on the caller's own list.
  auto last = member("last");
  StackedContextEngine unusable({member("x"), last});
  std::vector<Message> own = {Message::user("original")};
  ASSERT_TRUE(unusable.assemble(RadurId::random(), own, "", {}, 100));
  // The final run works directly on the caller's list, so this member's empty result reaches the
  // caller, where the earlier attempts were hidden.
  EXPECT_TRUE(own.empty());
  // One call comes from the ordinary round over the members and one from the final run.
  EXPECT_EQ(last->calls.load(), 2);
}

TEST(StackedContextEngine, CompactionPrefersARealSummaryThenTheLastFallback) {
  auto first = member("first");
  first->compact_fallback = true;
  auto broken = member("broken");
  broken->error = "down";
  auto third = member("third");
  third->compact_fallback = true;
  StackedContextEngine fallbacks({first, broken, third});
  auto result = fallbacks.compact(RadurId::random(), {}, nullptr, "m", 100, {});
  ASSERT_TRUE(result);
  // With no real summary, the later fallback replaces the earlier one, and the failing member
  // between them does not end the search.
  EXPECT_EQ(result->summary, "by third");

  auto real = member("real");
  StackedContextEngine with_real({first, real, third});
  // The real summary in second place beats the fallback before it and the one after it.
  EXPECT_EQ(with_real.compact(RadurId::random(), {}, nullptr, "m", 100, {})->summary, "by real");

  // Every member fails: the first is asked again and its error returned.
  auto a = member("a");
  a->error = "a failed";
  auto b = member("b");
  b->error = "b failed";
  StackedContextEngine failing({a, b});
  auto failed = failing.compact(RadurId::random(), {}, nullptr, "m", 100, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Internal error: a failed");
  // Called once in the round and once more to produce the returned error. A member whose compact
  // has side effects must therefore tolerate a second call.
  EXPECT_EQ(a->calls.load(), 2);
}

TEST(StackedContextEngine, TransformTakesTheFirstReplacementAndBootstrapStopsAtTheFirstError) {
  auto none = member("none");
  auto broken = member("broken");
  broken->error = "bad";
  auto replacing = member("replacing");
  replacing->replacement = "new text";
  StackedContextEngine stack({none, broken, replacing});
  // The first member offers nothing and the second fails. Neither stops the search, so the third
  // member's text is used.
  auto out = stack.transform_tool_result(RadurId::random(), "t", "id", Json::object(), "old", false, {});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, std::optional<std::string>("new text"));
  // Truncation is not searched for in the same way: the first member's answer stands, so the order
  // of members decides who cuts results.
  EXPECT_EQ(stack.truncate_tool_result("x", 10), "none");

  auto ok = member("ok");
  auto failing = member("failing");
  failing->error = "cannot start";
  auto never = member("never");
  StackedContextEngine boot({ok, failing, never});
  auto booted = boot.bootstrap({});
  ASSERT_FALSE(booted);
  EXPECT_EQ(booted.error().display(), "Internal error: cannot start");
  // Bootstrap runs in member order and ends at the failure, so the member after it is never
  // started.
  EXPECT_EQ(never->calls.load(), 0);
}

TEST(StackedContextEngine, ObservabilitySumsMetricsAndKeepsTheOldestHundredTraces) {
  auto quiet = member("quiet");
  StackedContextEngine none({quiet});
  EXPECT_FALSE(none.hook_metrics().has_value());

  auto a = member("a");
  auto b = member("b");
  HookMetrics m;
  // Two members with these figures add up field by field to 4, 2, 2 and 60. The member without
  // metrics adds nothing, and it does not make the sum empty.
  m.ingest = {2, 1, 1, 30};
  a->metrics = m;
  b->metrics = m;
  for (int i = 0; i < 100; ++i) {
    HookTrace t;
    t.started_at = fmt::format("2026-01-01T00:00:{:02}Z", i % 60);
    t.trace_id = fmt::format("a{}", i);
    a->traces.push_back(t);
    // All of b's traces share one time that is earlier than any of a's. The hundred kept must
    // therefore be b's, and b0 to b99 stay in order only if equal times keep their original
    // sequence.
    t.started_at = "2025-12-31T00:00:00Z";
    t.trace_id = fmt::format("b{}", i);
    b->traces.push_back(t);
  }
  StackedContextEngine stack({a, quiet, b});
  const auto sum = stack.hook_metrics();
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->ingest, (HookStats{4, 2, 2, 60}));
  const auto traces = stack.hook_traces();
  ASSERT_EQ(traces.size(), kStackMaxTraces);
  EXPECT_EQ(traces.front().trace_id, "b0");
  EXPECT_EQ(traces.back().trace_id, "b99");  // every older trace beats the newer ones
}

TEST(PluginEventBus, RepliesPublishOnlyNamedEvents) {
  // Only the first and last entries count. The others lack a name, are not objects, or have a name
  // that is not a string. A missing payload becomes null, and the source comes from the caller's
  // argument.
  const Json reply = Json::parse(R"({"events": [{"name": "x"}, {"payload": 1}, "bare", {"name": 5},
                                               {"name": "y", "payload": {"k": 1}}]})");
  const auto events = events_of_reply(reply, "A");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "x");
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_EQ(events[1].source_plugin, "A");
  EXPECT_EQ(events[1].payload, Json::parse(R"({"k": 1})"));
  EXPECT_TRUE(events_of_reply(Json::array(), "A").empty());
}

TEST(PluginEventBus, AStalledListenerLosesTheOldestEventsAndTheLossIsCounted) {
  testing::LogCapture log(core::log::Level::Error);
  PluginEventBus bus;
  auto receiver = bus.subscribe();
  // All 300 events are published before the listener starts reading. With 256 places, the first 44
  // are lost and e44 is the oldest one left.
  for (int i = 0; i < 300; ++i) bus.publish({fmt::format("e{}", i), "A", Json()});
  std::vector<std::string> seen;
  std::stop_source stop;
  run_event_listener(receiver, bus, "B",
                     [&](const PluginEvent& event) {
                       seen.push_back(event.name);
                       // The handler asks for the stop itself once it has seen a full queue's
                       // worth, since nothing else in this test ends the listener.
                       if (seen.size() == kPluginEventCapacity) stop.request_stop();
                     },
                     stop.get_token());
  EXPECT_EQ(bus.total_dropped(), 44u);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "e44");
  EXPECT_NE(log.text().find("consumer lagged behind broadcast queue"), std::string::npos);
}

TEST(PluginEventBus, AListenerNeverReceivesItsOwnEvents) {
  PluginEventBus bus;
  auto receiver = bus.subscribe();
  // The listener's own event goes first on purpose: if it were delivered, the handler would stop
  // there and the list would hold the wrong name.
  bus.publish({"mine", "A", Json()});
  bus.publish({"theirs", "B", Json()});
  std::vector<std::string> seen;
  std::stop_source stop;
  run_event_listener(receiver, bus, "A",
                     [&](const PluginEvent& event) {
                       seen.push_back(event.name);
                       stop.request_stop();
                     },
                     stop.get_token());
  EXPECT_EQ(seen, std::vector<std::string>{"theirs"});
}

TEST(HookIds, TraceIdsAreSixteenLowerCaseHexDigits) {
  // 175 is af in hexadecimal, padded with zeros on the left to sixteen digits.
  EXPECT_EQ(trace_id_text(175), "00000000000000af");
  EXPECT_EQ(trace_id_text(~std::uint64_t{0}), "ffffffffffffffff");
  const std::string id = generate_trace_id();
  EXPECT_TRUE(is_trace_id(id)) << id;
  // The rejected values cover upper case, one digit too few, one character too many, and the right
  // length with letters outside the hexadecimal range.
  for (const auto* bad : {"00000000000000AF", "00000000000000a", "00000000000000afg", "zzzzzzzzzzzzzzzz"}) {
    EXPECT_FALSE(is_trace_id(bad)) << bad;
  }
}

TEST(HookIds, StatePathsStayInsideTheAgentsFolder) {
  const std::filesystem::path base = "/data/plugins/notes/.state.json";
  // A missing or empty id keeps the base path. Otherwise each unsuitable character becomes an
  // underscore, so "../etc" turns into "___etc" and cannot climb out of the folder. Letters beyond
  // ASCII, digits, hyphens and underscores are kept. The file name also loses its leading dot.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "/data/plugins/notes/.state.json"},
      {"", "/data/plugins/notes/.state.json"},
      {"agent-7", "/data/plugins/notes/agents/agent-7/state.json"},
      {"../etc", "/data/plugins/notes/agents/___etc/state.json"},
      {"a b/c", "/data/plugins/notes/agents/a_b_c/state.json"},
      {"Zo\u00eb_9", "/data/plugins/notes/agents/Zo\u00eb_9/state.json"},
      {"3f2a0c1e-0000-4000-8000-000000000001", "/data/plugins/notes/agents/3f2a0c1e-0000-4000-8000-000000000001/state.json"},
  };
  for (const auto& [id, expected] : cases) {
    const auto given = id ? std::optional<std::string_view>(*id) : std::nullopt;
    EXPECT_EQ(radur_scoped_state_path(base, given).string(), expected) << id.value_or("<none>");
  }
}

// The factory's choices, seen in the type of engine it builds.
class ContextEngineFactory : public ::testing::Test {
 protected:
  ContextEngineInputs inputs() const {
    ContextEngineInputs in;
    in.plugins_dir = home_.path() / "plugins";
    in.vault_path = home_.path() / "vault.enc";
    // Stands in for the vault and ignores the path, so no vault file has to exist. It knows one
    // name and reports others as absent.
    in.vault_resolver = [](const std::filesystem::path&, std::string_view name) -> std::optional<std::string> {
      if (name == "api-token") return std::string("s3cret");
      return std::nullopt;
    };
    return in;
  }
  // Writes the manifest and, unless told otherwise, a small hook script beside it, in the layout
  // that inputs() points plugins_dir at.
  void install(const std::string& name, const std::string& manifest, bool with_script = true) {
    testing::write_file(home_.path() / "plugins" / name / "plugin.toml", manifest);
    if (with_script) testing::write_file(home_.path() / "plugins" / name / "hook.py", "print('{}')\n");
  }
  template <class T>
  static bool is(const std::shared_ptr<ContextEngine>& engine) {
    // The cast also accepts types derived from T, and a null engine gives false.
    return dynamic_cast<T*>(engine.get()) != nullptr;
  }

  // The test framework builds a new fixture for each test, so plugins installed by one are not
  // seen by another.
  testing::TempDir home_;
};

TEST_F(ContextEngineFactory, BuiltInNamesAreExactAndEverythingElseFallsBackToTheDefault) {
  testing::LogCapture log(core::log::Level::Warn);
  types::ContextEngineTomlConfig section;
  const std::vector<std::pair<std::string, bool (*)(const std::shared_ptr<ContextEngine>&)>> cases = {
      {"default", &is<DefaultContextEngine>},
      {"summary", &is<SummaryContextEngine>},
      {"no_compact", &is<NoCompactContextEngine>},
      {"Default", &is<DefaultContextEngine>},
      {"sidecar", &is<DefaultContextEngine>},  // no [context_engine.sidecar] block
  };
  for (const auto& [name, check] : cases) {
    section.engine = name;
    EXPECT_TRUE(check(build_context_engine(section, inputs()))) << name;
  }
  const std::string text = log.text();
  EXPECT_NE(text.find("Unknown context engine 'Default'"), std::string::npos) << text;
  EXPECT_NE(text.find("but no [context_engine.sidecar] block is configured"), std::string::npos);
}

TEST_F(ContextEngineFactory, ABuiltInEngineStacksBeforeTheSectionsOwnHooksAndIgnoresThePlugin) {
  testing::LogCapture log(core::log::Level::Warn);
  types::ContextEngineTomlConfig section;
  section.engine = "summary";
  // No plugin of this name is installed. The factory must pass over it because a built-in engine
  // other than the default was named.
  section.plugin = "never-loaded";
  section.hooks.on_event = (home_.path() / "hook.py").string();
  auto engine = build_context_engine(section, inputs());
  auto* stack = dynamic_cast<StackedContextEngine*>(engine.get());
  ASSERT_NE(stack, nullptr);
  ASSERT_EQ(stack->size(), 2u);
  // The position matters: the stack takes truncation from its first member, so the built-in engine
  // keeps that job and the section's hooks come second.
  EXPECT_NE(dynamic_cast<const SummaryContextEngine*>(&stack->member(0)), nullptr);
  EXPECT_NE(dynamic_cast<const plugins::ScriptableContextEngine*>(&stack->member(1)), nullptr);
  EXPECT_NE(log.text().find("`engine = \"summary\"` takes precedence, `plugin` config is ignored"), std::string::npos);
}

TEST_F(ContextEngineFactory, PluginsAndStacksFallBackPlaceByPlace) {
  install("recall", "name = \"recall\"\n[hooks]\ningest = \"hook.py\"\n");
  // A manifest with no hooks gives nothing to run, so this plugin loads as the default engine.
  install("hollow", "name = \"hollow\"\n", false);
  types::ContextEngineTomlConfig section;

  section.plugin = "recall";
  EXPECT_TRUE(is<plugins::ScriptableContextEngine>(build_context_engine(section, inputs())));
  section.plugin = "hollow";
  EXPECT_TRUE(is<DefaultContextEngine>(build_context_engine(section, inputs())));
  section.plugin = "missing";
  EXPECT_TRUE(is<DefaultContextEngine>(build_context_engine(section, inputs())));

  // A stack of one name is no stack: the plugin decides.
  section.plugin = "recall";
  // The two plugins give different engine types, so the scriptable result proves that the
  // single-name stack was ignored in favour of recall.
  section.plugin_stack = std::vector<std::string>{"hollow"};
  EXPECT_TRUE(is<plugins::ScriptableContextEngine>(build_context_engine(section, inputs())));

  // A name that cannot be used is replaced by a default engine in its own place, not removed. The
  // stack keeps three members, and weights given by position still line up with the configured
  // names.
  section.plugin_stack = std::vector<std::string>{"missing", "recall", "hollow"};
  auto engine = build_context_engine(section, inputs());
  auto* stack = dynamic_cast<StackedContextEngine*>(engine.get());
  ASSERT_NE(stack, nullptr);
  ASSERT_EQ(stack->size(), 3u);
  EXPECT_NE(dynamic_cast<const DefaultContextEngine*>(&stack->member(0)), nullptr);
  EXPECT_NE(dynamic_cast<const plugins::ScriptableContextEngine*>(&stack->member(1)), nullptr);
  EXPECT_NE(dynamic_cast<const DefaultContextEngine*>(&stack->member(2)), nullptr);
}

TEST_F(ContextEngineFactory, VaultSecretsBecomeUpperCasedVariablesAndMissingOnesAreSkipped) {
  testing::LogCapture log(core::log::Level::Warn);
  const auto in = inputs();
  const auto pairs = resolve_vault_env_vars({"api-token", "absent"}, in.vault_path, in.vault_resolver);
  ASSERT_EQ(pairs.size(), 1u);
  // Only the case changes: the hyphen stays in the variable name.
  EXPECT_EQ(pairs[0].first, "CORVEXA_SECRET_API-TOKEN");
  EXPECT_EQ(pairs[0].second, "s3cret");
  const std::string text = log.text();
  EXPECT_NE(text.find("Secret listed in allowed_secrets not found in vault"), std::string::npos);
  // The captured log may report a missing secret, but it must not contain the value of one that
  // was found.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace corvexa::runtime::context
