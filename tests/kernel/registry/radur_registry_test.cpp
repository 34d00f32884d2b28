/*
 * Checks what each write to the agent registry does to the entry, to the tag index, to snapshots
 * taken earlier and to subscribers of change signals. Entries are built by a helper, registered
 * and then edited, after which the tag lookup and the waiting signals are read back. A snapshot
 * from `get` keeps its values, so a test can hold one across a write and compare it with a later
 * one. Every test makes its own registry, so tags and signals from one never reach another.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/time.h"
#include "kernel/registry/radur_registry.h"
#include "support/log_capture.h"

namespace corvexa::kernel {
namespace {

// The entry and its manifest start with equal tags, as the retagging checks need. Both arguments
// are copied on first use and moved on the second, so the order of these lines matters. The id is
// random, so two entries of one name clash by name alone.
types::RadurEntry entry_named(std::string name, std::vector<std::string> tags) {
  types::RadurEntry entry;
  entry.id = types::RadurId::random();
  entry.name = name;
  entry.manifest.name = std::move(name);
  entry.manifest.tags = tags;
  entry.tags = std::move(tags);
  return entry;
}

// The result keeps the order in which the registry lists the entries, and the callers compare that
// order too.
std::vector<std::string> names_tagged(const RadurRegistry& registry, std::string_view tag) {
  std::vector<std::string> names;
  for (const auto& entry : registry.find_by_tag(tag)) names.push_back(entry->name);
  return names;
}

// How many change signals are waiting.
int signals(core::BroadcastReceiver<RegistryChanged>& changes) {
  // Counting takes the signals out of the receiver, so each call reports what arrived since the
  // previous one and a second call in a row gives 0.
  int n = 0;
  while (changes.try_receive()) ++n;
  return n;
}

TEST(RadurRegistry, TheTagIndexFollowsRegistrationRetaggingAndRemoval) {
  RadurRegistry registry;
  const auto first = entry_named("first", {"a", "b"});
  const auto second = entry_named("second", {"b"});
  ASSERT_TRUE(registry.register_entry(first));
  ASSERT_TRUE(registry.register_entry(second));
  EXPECT_EQ(names_tagged(registry, "b"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(names_tagged(registry, "B"), std::vector<std::string>{}) << "tags compare exactly";

  // A new manifest with tags b, c: the entry moves from a to c and stays once under b.
  const auto before = registry.get(first.id);
  // The edit touches the manifest's tags alone; the entry's own list, left as it was, then follows
  // the manifest.
  ASSERT_TRUE(registry.update(first.id, [](types::RadurEntry& e) { e.manifest.tags = {"b", "c"}; }));
  EXPECT_EQ(registry.get(first.id)->tags, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(before->tags, (std::vector<std::string>{"a", "b"})) << "an earlier snapshot keeps its values";
  EXPECT_EQ(names_tagged(registry, "a"), std::vector<std::string>{});
  EXPECT_EQ(names_tagged(registry, "b"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(names_tagged(registry, "c"), std::vector<std::string>{"first"});

  // An edit that sets the entry's own tags is taken as it stands.
  ASSERT_TRUE(registry.update(second.id, [](types::RadurEntry& e) {
    // Here both lists change and differ. The entry's list is the one indexed, so `kept` is found
    // although the manifest lacks it, and `b` is gone from this entry.
    e.manifest.tags = {"x"};
    e.tags = {"x", "kept"};
  }));
  EXPECT_EQ(names_tagged(registry, "kept"), std::vector<std::string>{"second"});
  EXPECT_EQ(names_tagged(registry, "b"), std::vector<std::string>{"first"});

  // A whole new manifest retags the same way; a new concurrency cap is taken
  // but only warned about.
  auto manifest = registry.get(second.id)->manifest;
  // The entry stood at x, kept. Against the new list x leaves the index, y joins it and kept
  // stays.
  manifest.tags = {"kept", "y"};
  manifest.max_concurrent_invocations = 2;
  // The capture has to be open before the first replacement, since the count below covers both
  // calls: one warning when the cap becomes 2, none when 2 replaces 2.
  testing::LogCapture log;
  ASSERT_TRUE(registry.replace_manifest_and_retag(second.id, manifest));
  EXPECT_EQ(registry.get(second.id)->tags, (std::vector<std::string>{"kept", "y"}));
  EXPECT_EQ(names_tagged(registry, "x"), std::vector<std::string>{});
  EXPECT_EQ(names_tagged(registry, "y"), std::vector<std::string>{"second"});
  ASSERT_TRUE(registry.replace_manifest_and_retag(second.id, manifest));
  EXPECT_EQ(log.count("cached per-agent semaphore is retained"), 1u) << "an unchanged cap warns no more";
  EXPECT_FALSE(registry.replace_manifest_and_retag(types::RadurId::random(), manifest));

  ASSERT_TRUE(registry.remove(first.id));
  EXPECT_EQ(names_tagged(registry, "c"), std::vector<std::string>{});
  // `second` lost this tag in its own edit above, so removing `first` leaves nothing under it.
  EXPECT_EQ(names_tagged(registry, "b"), std::vector<std::string>{});
}

TEST(RadurRegistry, EachChangeSignalsOnceAndAFailedOrQuietOneDoesNot) {
  RadurRegistry registry;
  // Subscribing comes before the first registration so that its signal is counted as well.
  auto changes = registry.subscribe_changes();
  const auto agent = entry_named("agent", {});
  ASSERT_TRUE(registry.register_entry(agent));
  EXPECT_EQ(signals(changes), 1);
  // This entry has a fresh random id, so it is the name already in use that gets it refused.
  EXPECT_FALSE(registry.register_entry(entry_named("agent", {})));
  EXPECT_EQ(signals(changes), 0) << "a refused name changes nothing";

  EXPECT_TRUE(registry.set_state(agent.id, types::RadurState::Suspended));
  EXPECT_TRUE(registry.rename(agent.id, "renamed"));
  // One signal for the state and one for the name; neither call is merged with the other.
  EXPECT_EQ(signals(changes), 2);
  // The quiet flag affects the signal, not the outcome: the update still reports success.
  EXPECT_TRUE(registry.update(agent.id, [](types::RadurEntry& e) { e.has_processed_message = true; },
                              ChangeSignal::Quiet));
  EXPECT_EQ(signals(changes), 0) << "a liveness stamp wakes nobody";
  EXPECT_FALSE(registry.update(types::RadurId::random(), [](types::RadurEntry&) {}));
  EXPECT_FALSE(registry.rename(types::RadurId::random(), "other"));
  EXPECT_EQ(signals(changes), 0);
  EXPECT_TRUE(registry.remove(agent.id));
  EXPECT_FALSE(registry.remove(agent.id));
  // Of the two removals the first succeeds and signals; the second finds no entry and adds
  // nothing.
  EXPECT_EQ(signals(changes), 1);
}

// Every named setter: an unknown id is refused with the id in the text and
// sends nothing; a known one writes its field, stamps the entry active and
// signals once, while a snapshot taken before keeps what it saw.
TEST(RadurRegistry, NamedSettersStampTheEntryAndSignalOnceOrRefuseAnUnknownId) {
  using Setter = std::function<RegistryResult(RadurRegistry&, const types::RadurId&)>;
  using Check = std::function<bool(const types::RadurEntry&)>;
  // Each check must be false on the entry the loop builds and true after the setter has run, so a
  // new case needs a value that differs from the starting one.
  const struct {
    const char* name;
    Setter set;
    Check applied;
  } cases[] = {
      {"set_state", [](auto& r, auto& id) { return r.set_state(id, types::RadurState::Suspended); },
       [](auto& e) { return e.state == types::RadurState::Suspended; }},
      {"set_mode", [](auto& r, auto& id) { return r.set_mode(id, types::RadurMode::Observe); },
       [](auto& e) { return e.mode == types::RadurMode::Observe; }},
      {"update_description", [](auto& r, auto& id) { return r.update_description(id, "new words"); },
       [](auto& e) { return e.manifest.description == "new words"; }},
      {"update_channels", [](auto& r, auto& id) { return r.update_channels(id, {"telegram"}); },
       [](auto& e) { return e.manifest.channels == std::vector<std::string>{"telegram"}; }},
      {"update_skills", [](auto& r, auto& id) { return r.update_skills(id, {"web"}, false); },
       [](auto& e) { return e.manifest.skills == std::vector<std::string>{"web"} && !e.manifest.skills_disabled; }},
      {"update_tool_config",
       [](auto& r, auto& id) {
         // Just the allowlist is given. The blocklist `kept`, set by the loop, has to survive an
         // update that leaves it out.
         return r.update_tool_config(id, ToolConfigUpdate{std::nullopt, std::vector<std::string>{"file_*"}, {}, {}});
       },
       [](auto& e) {
         return e.manifest.tool_allowlist == std::vector<std::string>{"file_*"} &&
                e.manifest.tool_blocklist == std::vector<std::string>{"kept"};
       }},
      {"switch_model_provider", [](auto& r, auto& id) { return r.switch_model_provider(id, "m2", "openai"); },
       [](auto& e) {
         // Switching provider also clears the base URL and the context window, which belong to the
         // former model. The next case is the counterpart: `update_model_and_provider` leaves the
         // base URL in place. The loop sets both fields so the difference shows.
         return e.manifest.model.provider == "openai" && e.manifest.model.model == "m2" &&
                !e.manifest.model.base_url && !e.manifest.model.context_window;
       }},
      {"update_model_and_provider", [](auto& r, auto& id) { return r.update_model_and_provider(id, "m2", "openai"); },
       [](auto& e) { return e.manifest.model.provider == "openai" && e.manifest.model.base_url.has_value(); }},
  };
  for (const auto& c : cases) {
    RadurRegistry registry;
    auto agent = entry_named("agent", {});
    agent.manifest.tool_blocklist = {"kept"};
    agent.manifest.model.base_url = "http://127.0.0.1:1";
    agent.manifest.model.context_window = 9000;
    // An hour in the past makes the strict comparison of `last_active` below hold however coarse
    // the clock is.
    agent.last_active = core::now_utc() - std::chrono::hours(1);
    ASSERT_TRUE(registry.register_entry(agent));
    // Subscribed after the registration, so its signal does not count towards the setter's.
    auto changes = registry.subscribe_changes();

    const auto unknown = types::RadurId::random();
    // The refusal is tried first, on the same registry, so the later count of one belongs to the
    // successful call alone.
    const auto refused = c.set(registry, unknown);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().display(), "Radur not found: " + unknown.to_string()) << c.name;
    EXPECT_EQ(signals(changes), 0) << c.name;

    // Held across the setter: it must still fail the check afterwards, which shows that the write
    // did not change the entry readers already hold.
    const auto before = registry.get(agent.id);
    ASSERT_TRUE(c.set(registry, agent.id)) << c.name;
    const auto after = registry.get(agent.id);
    EXPECT_TRUE(c.applied(*after)) << c.name;
    EXPECT_FALSE(c.applied(*before)) << c.name << ": an earlier snapshot keeps its values";
    EXPECT_GT(after->last_active, before->last_active) << c.name;
    EXPECT_EQ(signals(changes), 1) << c.name;
  }
}

TEST(RadurRegistry, LivenessAndLineageWritesFollowTheirOwnRules) {
  RadurRegistry registry;
  auto parent = entry_named("parent", {});
  parent.last_active = core::now_utc() - std::chrono::hours(1);
  ASSERT_TRUE(registry.register_entry(parent));
  auto changes = registry.subscribe_changes();

  registry.touch_heartbeat(parent.id.to_string());
  EXPECT_GT(registry.get(parent.id)->last_active, parent.last_active);
  // The heartbeat takes the id as text and gives no result, so an unreadable id and an unknown one
  // are both passed over silently.
  registry.touch_heartbeat("not an id");
  registry.touch_heartbeat(types::RadurId::random().to_string());
  EXPECT_EQ(signals(changes), 0) << "a heartbeat wakes nobody";

  // Read after the heartbeat, so the comparison below sees the effect of the two `add_child` calls
  // alone.
  const auto stamped = registry.get(parent.id)->last_active;
  const auto child = types::RadurId::random();
  registry.add_child(parent.id, child);
  registry.add_child(parent.id, child);
  // The list is not deduplicated: the same child added twice stands there twice, and each addition
  // sends its own signal.
  EXPECT_EQ(registry.get(parent.id)->children, (std::vector<types::RadurId>{child, child}));
  EXPECT_EQ(registry.get(parent.id)->last_active, stamped) << "lineage is no activity";
  EXPECT_EQ(signals(changes), 2);
  registry.add_child(types::RadurId::random(), child);
  EXPECT_EQ(signals(changes), 0) << "an unknown parent changes nothing";
}

}  // namespace
}  // namespace corvexa::kernel
