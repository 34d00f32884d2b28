// The agent of a workflow step: by id, by name, or by agent type, reused by
// name or spawned from its template; the dry-run preview that never spawns.

#include "kernel/registry/step_radur.h"

#include <gtest/gtest.h>

#include <thread>

#include "kernel/kernel_fixture.h"
#include "support/log_capture.h"
#include "support/write_file.h"

namespace corvexa::kernel {
namespace {

using Kind = StepRadur::Kind;

class StepRadurResolution : public testing::KernelTest {
 protected:
  // A template of type `name` in the home's type folder, on the fake provider.
  void write_type(const std::string& name, const std::string& extra = {}) {
    // `extra` goes in front because its keys belong to the top level; after the `[model]` header
    // TOML would read them as part of that table.
    testing::write_file(home_ / "radur-types" / (name + ".toml"),
                        extra + "description = \"A " + name + "\"\n\n[model]\nprovider = \"fake-local\"\nmodel = "
                                "\"gpt-4o\"\nbase_url = \"" + server_.base_url() + "\"\n");
  }
};

TEST_F(StepRadurResolution, IdsAndNamesAreLookedUpOnly) {
  const auto helper = spawn("helper");
  // Compared again after the loop, to show that neither the resolving nor the preview of an id or
  // name spawned anything.
  const std::size_t agents = kernel_->radur_registry().count();
  struct Case {
    StepRadur step;
    bool found;
  } cases[] = {
      {{Kind::Id, helper.to_string()}, true},
      {{Kind::Id, "not-a-uuid"}, false},
      {{Kind::Id, types::RadurId::random().to_string()}, false},
      {{Kind::Name, "helper"}, true},
      {{Kind::Name, "Helper"}, false},
  };
  // Debug level catches even the quietest message, and one capture spans the whole table, so a
  // single check at the end covers each case.
  testing::LogCapture log(core::log::Level::Debug);
  for (const Case& c : cases) {
    const auto resolved = kernel_->resolve_step_radur(c.step);
    EXPECT_EQ(resolved.has_value(), c.found) << c.step.value;
    if (resolved) {
      EXPECT_EQ(resolved->id, helper);
      EXPECT_EQ(resolved->name, "helper");
    }
    // For ids and names the preview has to agree with the real lookup, found or not.
    EXPECT_EQ(kernel_->preview_step_radur(c.step).has_value(), c.found) << c.step.value;
  }
  EXPECT_EQ(kernel_->radur_registry().count(), agents);
  EXPECT_EQ(log.text().find("Workflow"), std::string::npos) << "lookups fail silently";
}

TEST_F(StepRadurResolution, ATypeReusesARunningAgentOfItsName) {
  const auto helper = spawn("helper");  // inherits its parent's context, the default
  // The template says false while the running agent has true, so the answer shows which of the two
  // was read.
  write_type("helper", "inherit_parent_context = false\n");
  const std::size_t agents = kernel_->radur_registry().count();
  const auto resolved = kernel_->resolve_step_radur({Kind::Type, "helper"});
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->id, helper);
  EXPECT_TRUE(resolved->inherit_parent_context) << "the running agent's own manifest counts";
  EXPECT_EQ(kernel_->radur_registry().count(), agents);
}

TEST_F(StepRadurResolution, APreviewPredictsTheIdTheSpawnGets) {
  write_type("analyst", "inherit_parent_context = false\n");
  const std::size_t agents = kernel_->radur_registry().count();
  const auto preview = kernel_->preview_step_radur({Kind::Type, "analyst"});
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->name, "analyst");
  // No agent of this name exists yet, so the value can come only from the template.
  EXPECT_FALSE(preview->inherit_parent_context);
  EXPECT_EQ(kernel_->radur_registry().count(), agents) << "a preview spawned";

  const auto resolved = kernel_->resolve_step_radur({Kind::Type, "analyst"});
  ASSERT_TRUE(resolved);
  // The preview worked out this id without recording or spawning anything; the spawn must arrive
  // at the same one.
  EXPECT_EQ(resolved->id, preview->id);
  EXPECT_FALSE(resolved->inherit_parent_context);
  const auto entry = kernel_->radur_registry().get(resolved->id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->manifest.source_template, "analyst");

  // Killed, the name keeps its recorded id: the preview gives it again.
  ASSERT_TRUE(kernel_->kill_radur(resolved->id));
  // The agent is gone from the registry, so the preview works from the template again, this time
  // with the id on record for the name.
  const auto again = kernel_->preview_step_radur({Kind::Type, "analyst"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, resolved->id);
}

TEST_F(StepRadurResolution, TwoStepsResolvingOneNewTypeShareOneAgent) {
  write_type("scout");
  const std::size_t agents = kernel_->radur_registry().count();
  std::optional<ResolvedStepRadur> first;
  std::optional<ResolvedStepRadur> second;
  {
    // Each thread writes its own optional, and the block's end joins both, so the reads below need
    // no lock. Whichever thread comes second must get the agent the first one spawned, not fail on
    // the taken name.
    std::jthread a([&] { first = kernel_->resolve_step_radur({Kind::Type, "scout"}); });
    std::jthread b([&] { second = kernel_->resolve_step_radur({Kind::Type, "scout"}); });
  }
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, second->id);
  EXPECT_EQ(kernel_->radur_registry().count(), agents + 1);
}

TEST_F(StepRadurResolution, ATypeThatCannotBeResolvedIsLoggedByKind) {
  // This template loads without trouble; it is the spawn that refuses the reserved name. That is
  // why its row is the one with a preview, which stops short of spawning.
  write_type("_operator:x");
  // The file is called `twisted` but declares another name, which gives the mismatch. The types
  // `a/b` and `absent` get no file.
  write_type("twisted", "name = \"other\"\n");
  struct Case {
    std::string type;
    std::string kind;
    std::string error_part;
    bool previewable;
  } cases[] = {
      {"a/b", "invalid_name", "path separator", false},
      {"absent", "missing", "no template named 'absent'", false},
      {"twisted", "name_mismatch", "declares name 'other'", false},
      {"_operator:x", "spawn_failed", "failed to spawn agent type '_operator:x': ", true},
  };
  for (const Case& c : cases) {
    // A new capture per case keeps one type's messages from satisfying the checks of the next.
    testing::LogCapture log(core::log::Level::Info);
    EXPECT_FALSE(kernel_->resolve_step_radur({Kind::Type, c.type})) << c.type;
    const std::string text = log.text();
    EXPECT_NE(text.find("Workflow step agent type could not be resolved"), std::string::npos) << text;
    EXPECT_NE(text.find("kind=" + c.kind), std::string::npos) << text;
    EXPECT_NE(text.find(c.error_part), std::string::npos) << text;
    EXPECT_EQ(kernel_->preview_step_radur({Kind::Type, c.type}).has_value(), c.previewable) << c.type;
    if (!c.previewable) {
      // The log is read afresh here, since `text` was copied before the preview ran and cannot
      // contain its message.
      EXPECT_NE(log.text().find("Workflow dry run could not preview step agent type"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace corvexa::kernel
