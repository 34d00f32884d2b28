/*
 * Pins down the rules for a single trigger, apart from the engine that runs it. A pattern is read
 * from JSON and written back, an event is turned into descriptive text, and the two are matched
 * with the owner's identity at hand. The text matters beyond display, since it is handed to the
 * matcher together with the event. The last test covers the two JSON forms of a whole trigger, one
 * for viewing and one for the store.
 */
#include "kernel/events/trigger.h"

#include <gtest/gtest.h>

namespace corvexa::kernel {
namespace {

using types::Event;
using types::EventTarget;

Event system_event(types::SystemPayload payload) {
  return Event::make(types::RadurId::random(), EventTarget::system(), std::move(payload));
}

types::SystemPayload task_posted(std::optional<std::string> assignee) {
  types::SystemPayload p;
  p.kind = types::SystemPayload::Kind::TaskPosted;
  p.task_id = "t-1";
  // The inner quotes show that a description copies the title without escaping it.
  p.title = "Fix \"it\"";
  p.assigned_to = std::move(assignee);
  return p;
}

TEST(TriggerPatternTest, WrittenFormsReadOrAreRefused) {
  struct Case {
    const char* json;
    bool reads;
    const char* debug;  // the readable form when it reads
  };
  // A kind without fields reads from its bare name or from null, but not from an empty object. A
  // kind with fields takes an object or a positional array and ignores unknown keys. A required
  // field such as name_pattern must be present, while a task filter may be left out, though the
  // bare task name is still refused. An object with two kinds is refused as well.
  const Case cases[] = {
      {R"("lifecycle")", true, "Lifecycle"},
      {R"({"lifecycle": null})", true, "Lifecycle"},
      {R"({"lifecycle": {}})", false, ""},
      {R"({"radur_spawned": {"name_pattern": "ops", "extra": 1}})", true, R"(RadurSpawned { name_pattern: "ops" })"},
      {R"({"radur_spawned": {}})", false, ""},
      {R"({"radur_spawned": ["ops"]})", true, R"(RadurSpawned { name_pattern: "ops" })"},
      {R"("task_posted")", false, ""},
      {R"({"task_posted": {}})", true, "TaskPosted { assignee_match: None }"},
      {R"({"task_claimed": {"creator_match": "self"}})", true, R"(TaskClaimed { creator_match: Some("self") })"},
      {R"({"nope": {}})", false, ""},
      {R"({"all": null, "system": null})", false, ""},
      {R"(5)", false, ""},
  };
  for (const Case& c : cases) {
    const auto read = pattern_from_json(Json::parse(c.json));
    EXPECT_EQ(read.has_value(), c.reads) << c.json;
    // Guards the dereference: a failed read has no pattern to print, and the check above has
    // already reported the mismatch.
    if (read && c.reads) {
      EXPECT_EQ(pattern_debug_text(*read), c.debug) << c.json;
      // The written form reads back to the same pattern.
      EXPECT_EQ(pattern_from_json(pattern_to_json(*read)), read) << c.json;
    }
  }
  // The error for an unknown kind lists the accepted names.
  EXPECT_NE(pattern_from_json(Json::parse(R"({"nope": {}})")).error().find("task_completed"), std::string::npos);
  // An unset filter is written out as null, although reading also accepts its absence.
  EXPECT_EQ(pattern_to_json({TriggerPattern::Kind::TaskPosted, {}, {}}).dump(), R"({"task_posted":{"assignee_match":null}})");
}

TEST(TriggerPatternTest, ManifestTaskNamesBecomeFilterlessObjects) {
  // Turns the short manifest spelling into the object form that pattern_from_json requires. Only
  // the exact lower-case name is rewritten; "Task_Posted" passes through unchanged and stays
  // unreadable.
  EXPECT_EQ(normalize_manifest_pattern_json(Json("task_posted")).dump(), R"({"task_posted":{}})");
  EXPECT_EQ(normalize_manifest_pattern_json(Json("Task_Posted")).dump(), R"("Task_Posted")");
  EXPECT_EQ(normalize_manifest_pattern_json(Json("lifecycle")).dump(), R"("lifecycle")");
}

TEST(TriggerPatternTest, MatchingFollowsEachKind) {
  const types::RadurId owner = types::RadurId::random();
  // The owner can be recognised by id or by the name "boss", which is what lets "self" match a
  // task assigned to "boss".
  const OwnerIdentity identity{owner, std::string("boss")};
  const Event spawned = Event::make(owner, EventTarget::system(),
                                    types::LifecyclePayload{types::LifecyclePayload::Kind::Spawned, owner, "ops-bot", {}, {}});
  const Event started = system_event(types::SystemPayload{});
  types::SystemPayload quota;
  quota.kind = types::SystemPayload::Kind::QuotaEnforced;
  quota.spent = 5.0;
  quota.limit = 4.0;
  const Event enforced = system_event(quota);
  const Event memory = Event::make(owner, EventTarget::system(),
                                   types::MemoryUpdatePayload{types::MemoryOperation::Updated, "notes*x", owner});
  const Event unassigned = system_event(task_posted(std::nullopt));
  const Event empty_assignee = system_event(task_posted(std::string()));
  const Event to_boss = system_event(task_posted(std::string("boss")));

  struct Case {
    TriggerPattern pattern;
    const Event* event;
    bool matches;
  };
  using K = TriggerPattern::Kind;
  // Each pattern is kind, text, then identity filter. Name patterns respect case, so "Ops" misses
  // "ops-bot", and an empty one matches any name. ContentMatch ignores case: "KERNEL" finds
  // "Kernel started". The filter "unassigned" accepts both a missing and an empty assignee, and no
  // filter accepts any assignee.
  const Case cases[] = {
      {{K::RadurSpawned, "ops", {}}, &spawned, true},
      {{K::RadurSpawned, "Ops", {}}, &spawned, false},
      {{K::RadurSpawned, "", {}}, &spawned, true},
      {{K::Lifecycle, {}, {}}, &spawned, true},
      {{K::Lifecycle, {}, {}}, &started, false},
      {{K::ContentMatch, "KERNEL", {}}, &started, true},
      {{K::SystemKeyword, "quota", {}}, &enforced, true},
      {{K::SystemKeyword, "quota", {}}, &started, false},
      {{K::MemoryKeyPattern, "*", {}}, &memory, true},
      {{K::MemoryKeyPattern, "other", {}}, &memory, false},
      {{K::TaskPosted, {}, std::string("unassigned")}, &unassigned, true},
      {{K::TaskPosted, {}, std::string("unassigned")}, &empty_assignee, true},
      {{K::TaskPosted, {}, std::string("unassigned")}, &to_boss, false},
      {{K::TaskPosted, {}, std::string("self")}, &to_boss, true},
      {{K::TaskPosted, {}, std::nullopt}, &to_boss, true},
      {{K::All, {}, {}}, &memory, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches_pattern(c.pattern, *c.event, describe_event(*c.event), identity), c.matches)
        << pattern_debug_text(c.pattern) << " / " << describe_event(*c.event);
  }
  // "self" needs an owner identity.
  EXPECT_FALSE(radur_identity_filter_matches(std::string("self"), std::string("boss"), std::nullopt));
  // An identity without a name still matches through the id in text form.
  EXPECT_TRUE(radur_identity_filter_matches(std::string("self"), owner.to_string(), OwnerIdentity{owner, {}}));
}

TEST(TriggerPatternTest, DescriptionsAndSubjects) {
  const types::RadurId a = types::RadurId::random();
  EXPECT_EQ(describe_event(system_event(task_posted(std::nullopt))), "Task posted: t-1 \"Fix \"it\"\"");
  types::ToolResultPayload tool;
  tool.tool_id = "shell";
  tool.success = true;
  tool.execution_time_ms = 7;
  // The two bytes of the accented letter follow 199 single-byte characters, so a cut at 200 bytes
  // would split it. The description drops the whole letter and keeps 199, leaving valid UTF-8.
  tool.content = std::string(199, 'x') + "\xc3\xa9" + std::string(300, 'y');  // é straddles byte 200
  const std::string described = describe_event(Event::make(a, EventTarget::broadcast(), tool));
  EXPECT_EQ(described, "Tool 'shell' succeeded (7ms): " + std::string(199, 'x'));
  // A type that is not a string counts as unknown, and the payload is printed in compact form.
  // Bytes that are not JSON, as in the next check, are reported only by their size.
  EXPECT_EQ(describe_event(Event::make(a, EventTarget::broadcast(), types::CustomPayload{R"({"type": 5})"})),
            R"(Custom event: type=unknown, payload={"type":5})");
  EXPECT_EQ(describe_event(Event::make(a, EventTarget::broadcast(), types::CustomPayload{"abc"})), "Custom event (3 bytes)");

  const Event spawned = Event::make(a, EventTarget::system(),
                                    types::LifecyclePayload{types::LifecyclePayload::Kind::Spawned, a, "x", {}, {}});
  // A spawn pattern cools down per spawned agent, so its subject is that agent's id. Lifecycle has
  // no subject, which means one cooldown for the whole trigger.
  EXPECT_EQ(cooldown_subject({TriggerPattern::Kind::RadurSpawned, "", {}}, spawned), a.to_string());
  EXPECT_EQ(cooldown_subject({TriggerPattern::Kind::Lifecycle, {}, {}}, spawned), std::nullopt);
}

TEST(TriggerPatternTest, TriggerViewAndStoreForm) {
  Trigger t;
  t.id = TriggerId::random();
  t.radur_id = types::RadurId::random();
  t.pattern = {TriggerPattern::Kind::All, {}, {}};
  t.prompt_template = "go";
  const Json view = trigger_to_json(t);
  // The view leaves out last_fired_at until the trigger has fired, so this count holds only for a
  // fresh trigger.
  EXPECT_EQ(view.size(), 10u);
  EXPECT_FALSE(view.contains("last_fired_at"));
  const Json stored = trigger_to_store_json(t);
  // Unset fields are not treated alike in the store: workflow_id is left out, while target_radur
  // is written as null.
  EXPECT_FALSE(stored.contains("workflow_id"));
  EXPECT_TRUE(stored["target_radur"].is_null());
  auto back = trigger_from_store_json(stored);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->id, t.id);
  EXPECT_EQ(back->pattern, t.pattern);
  // Removing one key from a form that has just loaded ties the error to that key alone.
  Json missing = stored;
  missing.erase("prompt_template");
  EXPECT_EQ(trigger_from_store_json(missing).error(), "missing field `prompt_template`");
}

}  // namespace
}  // namespace corvexa::kernel
