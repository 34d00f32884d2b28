/*
 * Checks how the hook registry runs the handlers registered for an event and combines their
 * answers. Handlers are asked in registration order: an error before a tool call stops the chain,
 * for the after-call event it is only logged, and for transforms the first replacement is used.
 * Prompt sections are collected from the handlers, limited one by one and in total, and sorted by
 * provider. The tests keep shared pointers to scripted handlers, so they can change an answer or
 * read the counter after registration.
 */
#include "runtime/turn/hook_registry.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::turn;
namespace {

using types::HookEvent;

// A handler scripted per operation; counts how often it was asked.
class ScriptedHandler : public HookHandler {
 public:
  // Only this operation raises the counter; transforms and prompt sections leave it alone.
  std::expected<void, std::string> on_event(const HookContext&) override {
    ++events;
    if (event_error) return std::unexpected(*event_error);
    return {};
  }
  // A set error takes precedence over a replacement. An empty replacement means the handler has
  // nothing to change, and the registry moves on to the next one.
  std::expected<std::optional<std::string>, std::string> transform(const HookContext&) override {
    if (transform_error) return std::unexpected(*transform_error);
    return replacement;
  }
  std::expected<std::optional<DynamicSection>, std::string> provide_prompt_section(const HookContext&) override {
    return section;
  }
  int events = 0;
  std::optional<std::string> event_error, transform_error, replacement;
  std::optional<DynamicSection> section;
};

std::shared_ptr<ScriptedHandler> handler() { return std::make_shared<ScriptedHandler>(); }

HookContext context(HookEvent event) { return {"helper", "id-1", event, Json::object()}; }

TEST(HookRegistryTest, BeforeToolCallVetoStopsOtherEventsOnlyLog) {
  RuntimeHookRegistry registry;
  auto first = handler(), second = handler();
  first->event_error = "no shell today";
  registry.register_handler(HookEvent::BeforeToolCall, first);
  registry.register_handler(HookEvent::BeforeToolCall, second);
  auto fired = registry.fire(context(HookEvent::BeforeToolCall));
  // A failed fire is the veto, and its error is the handler's own text, unchanged.
  ASSERT_FALSE(fired);
  EXPECT_EQ(fired.error(), "no shell today");
  EXPECT_EQ(second->events, 0);

  // The same failing handler is now registered for an event that can't be vetoed, so the second
  // one is reached and its counter goes from 0 to 1.
  registry.register_handler(HookEvent::AfterToolCall, first);
  registry.register_handler(HookEvent::AfterToolCall, second);
  testing::LogCapture logs;
  EXPECT_TRUE(registry.fire(context(HookEvent::AfterToolCall)));
  EXPECT_EQ(second->events, 1);
  EXPECT_EQ(logs.count("Hook handler returned error (non-blocking)"), 1u);
  EXPECT_TRUE(registry.fire(context(HookEvent::RadurLoopEnd)));  // no handlers
}

TEST(HookRegistryTest, FirstTransformWinsErrorsAreSkipped) {
  RuntimeHookRegistry registry;
  auto broken = handler(), none = handler(), a = handler(), b = handler();
  broken->transform_error = "bad";
  a->replacement = "from a";
  b->replacement = "from b";
  // The order of this list matters: the error of the first is skipped, the second offers nothing,
  // the third supplies the result and the fourth is not used.
  for (const auto& h : {broken, none, a, b}) registry.register_handler(HookEvent::TransformToolResult, h);
  EXPECT_EQ(registry.fire_transform(context(HookEvent::TransformToolResult)), "from a");
  EXPECT_EQ(RuntimeHookRegistry().fire_transform(context(HookEvent::TransformToolResult)), std::nullopt);
}

TEST(HookRegistryTest, PromptSectionsCappedBudgetedAndOrdered) {
  RuntimeHookRegistry registry;
  // Returns the handler so a test can still alter it once it is registered.
  auto add = [&](std::string provider, std::string content) {
    auto h = handler();
    h->section = DynamicSection{std::move(provider), "h", std::move(content)};
    registry.register_handler(HookEvent::BeforePromptBuild, h);
    return h;
  };
  // Four sections of 8,000 make 32,000. A fifth would reach 40,000 and is dropped, but the 500 of
  // the last one still fit (32,500), so one drop doesn't end the collection. The first two are
  // registered out of order to show the sorting.
  add("b", std::string(8'000, 'x'));
  add("a", std::string(8'000, 'x'));
  add("c", std::string(8'000, 'x'));
  add("d", std::string(8'000, 'x'));
  add("e", std::string(8'000, 'x'));  // would pass 32768: dropped
  auto failing = add("f", std::string(500, 'y'));
  failing->event_error = "observer failed";  // still contributes
  testing::LogCapture logs;
  const auto sections = registry.collect_prompt_sections(context(HookEvent::BeforePromptBuild));
  ASSERT_EQ(sections.size(), 5u);
  EXPECT_EQ(sections[0].provider, "a");
  EXPECT_EQ(sections[1].provider, "b");
  EXPECT_EQ(sections[4].provider, "f");
  EXPECT_EQ(logs.count("Dropping prompt section: total dynamic-section budget exceeded"), 1u);

  RuntimeHookRegistry caps;
  // Exactly 8,192 passes untouched; one more is cut to 8,152, which leaves 40 characters of the
  // cap for the marker. All three together stay below the total budget.
  for (const std::size_t size : {8'192UL, 8'193UL, 40'000UL}) {
    auto h = handler();
    h->section = DynamicSection{std::to_string(size), "", std::string(size, 'z')};
    caps.register_handler(HookEvent::BeforePromptBuild, h);
  }
  const auto capped = caps.collect_prompt_sections(context(HookEvent::BeforePromptBuild));
  ASSERT_EQ(capped.size(), 3u);  // ordered by provider text: "40000", "8192", "8193"
  // The marker names 32768, not 40000: this content had already been cut to that size before the
  // cap per section was applied.
  EXPECT_TRUE(capped[0].content.ends_with("\n[truncated: 32768 → 8152 chars]"));
  EXPECT_EQ(capped[1].content, std::string(8'192, 'z'));
  EXPECT_EQ(capped[2].content, std::string(8'152, 'z') + "\n[truncated: 8193 → 8152 chars]");
}

}  // namespace
}  // namespace corvexa::runtime
