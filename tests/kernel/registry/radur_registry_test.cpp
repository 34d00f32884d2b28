#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/registry/radur_registry.h"

namespace corvexa::kernel {
namespace {

types::RadurEntry entry_named(std::string name, std::vector<std::string> tags) {
  types::RadurEntry entry;
  entry.id = types::RadurId::random();
  entry.name = name;
  entry.manifest.name = std::move(name);
  entry.manifest.tags = tags;
  entry.tags = std::move(tags);
  return entry;
}

std::vector<std::string> names_tagged(const RadurRegistry& registry, std::string_view tag) {
  std::vector<std::string> names;
  for (const auto& entry : registry.find_by_tag(tag)) names.push_back(entry->name);
  return names;
}

// How many change signals are waiting.
int signals(core::BroadcastReceiver<RegistryChanged>& changes) {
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
  ASSERT_TRUE(registry.update(first.id, [](types::RadurEntry& e) { e.manifest.tags = {"b", "c"}; }));
  EXPECT_EQ(registry.get(first.id)->tags, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(before->tags, (std::vector<std::string>{"a", "b"})) << "an earlier snapshot keeps its values";
  EXPECT_EQ(names_tagged(registry, "a"), std::vector<std::string>{});
  EXPECT_EQ(names_tagged(registry, "b"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(names_tagged(registry, "c"), std::vector<std::string>{"first"});

  // An edit that sets the entry's own tags is taken as it stands.
  ASSERT_TRUE(registry.update(second.id, [](types::RadurEntry& e) {
    e.manifest.tags = {"x"};
    e.tags = {"x", "kept"};
  }));
  EXPECT_EQ(names_tagged(registry, "kept"), std::vector<std::string>{"second"});
  EXPECT_EQ(names_tagged(registry, "b"), std::vector<std::string>{"first"});

  ASSERT_TRUE(registry.remove(first.id));
  EXPECT_EQ(names_tagged(registry, "c"), std::vector<std::string>{});
  EXPECT_EQ(names_tagged(registry, "b"), std::vector<std::string>{});
}

TEST(RadurRegistry, EachChangeSignalsOnceAndAFailedOrQuietOneDoesNot) {
  RadurRegistry registry;
  auto changes = registry.subscribe_changes();
  const auto agent = entry_named("agent", {});
  ASSERT_TRUE(registry.register_entry(agent));
  EXPECT_EQ(signals(changes), 1);
  EXPECT_FALSE(registry.register_entry(entry_named("agent", {})));
  EXPECT_EQ(signals(changes), 0) << "a refused name changes nothing";

  EXPECT_TRUE(registry.set_state(agent.id, types::RadurState::Suspended));
  EXPECT_TRUE(registry.rename(agent.id, "renamed"));
  EXPECT_EQ(signals(changes), 2);
  EXPECT_TRUE(registry.update(agent.id, [](types::RadurEntry& e) { e.has_processed_message = true; },
                              ChangeSignal::Quiet));
  EXPECT_EQ(signals(changes), 0) << "a liveness stamp wakes nobody";
  EXPECT_FALSE(registry.update(types::RadurId::random(), [](types::RadurEntry&) {}));
  EXPECT_FALSE(registry.rename(types::RadurId::random(), "other"));
  EXPECT_EQ(signals(changes), 0);
  EXPECT_TRUE(registry.remove(agent.id));
  EXPECT_FALSE(registry.remove(agent.id));
  EXPECT_EQ(signals(changes), 1);
}

}  // namespace
}  // namespace corvexa::kernel
