// What an agent is offered: the catalogue through the configuration's
// switches, the manifest, the grants and the mode, and only tools that run
// in this build; and the per-agent cache that hands one list out while its
// inputs stay the same.

#include "kernel/tools/tool_offer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/tools/builtin/builtin_catalog.h"
#include "runtime/tools/builtin/builtin_dispatch.h"

namespace corvexa::kernel {
namespace {

using types::Capability;
using Names = std::vector<std::string>;

Names names_of(const std::vector<types::ToolDefinition>& tools) {
  Names out;
  for (const auto& t : tools) out.push_back(t.name);
  return out;
}

struct OfferFixture {
  std::shared_ptr<types::KernelConfig> config = std::make_shared<types::KernelConfig>();
  types::RadurManifest manifest;
  std::vector<Capability> grants;
  types::RadurMode mode = types::RadurMode::Full;
  runtime::tools::DispatchServices services{.kernel = true, .process_manager = true};
  bool registered = true;

  ToolOfferInputs inputs() const {
    ToolOfferInputs in;
    in.config = config;
    in.manifest = registered ? &manifest : nullptr;
    in.mode = mode;
    in.grants = grants;
    in.services = services;
    return in;
  }
  Names offer() const { return names_of(assemble_tool_offer(inputs())); }
};

bool offers(const Names& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Every name of a full offer dispatches; the rest of the catalogue is not
// offered, so a model never sees a tool that would only answer "not found"
// or "unavailable".
TEST(ToolOffer, EverythingGrantedIsExactlyWhatRunsInThisBuild) {
  OfferFixture f;
  f.manifest.capabilities.tools = {"*"};
  // The canvas tool is offered only while `[canvas]` switches it on.
  EXPECT_FALSE(offers(f.offer(), "canvas_present"));
  f.config->canvas.enabled = true;
  // So are the wiki tools while `[memory_wiki]` is on.
  EXPECT_FALSE(offers(f.offer(), "wiki_get"));
  f.config->memory_wiki.enabled = true;
  // And speech while `[tts]` is on.
  EXPECT_FALSE(offers(f.offer(), "text_to_speech"));
  f.config->tts.enabled = true;
  const Names offered = f.offer();
  ASSERT_FALSE(offered.empty());
  for (const auto& tool : runtime::tools::builtin::builtin_tool_definitions()) {
    // Memory reasoning is never granted through "*", nor consolidation
    // without the manifest's yes (both checked below).
    if (tool.name == "memory_reason" || tool.name == "memory_semantic_consolidate") continue;
    EXPECT_EQ(offers(offered, tool.name), runtime::tools::builtin::builtin_tool_dispatches(tool.name, f.services)) << tool.name;
  }
  for (std::string_view absent : {"memory_semantic_consolidate", "browser_navigate",
                                  "memory_reason", "skill_evolve_create", "channel_send"}) {
    EXPECT_FALSE(offers(offered, absent)) << absent;
  }
  for (std::string_view present :
       {"file_read", "shell_exec", "process_start", "radur_list", "radur_kill", "radur_send", "task_post", "task_claim",
        "memory_store", "memory_list", "knowledge_query", "tool_load", "tool_search", "notify_owner",
        "read_artifact", "web_fetch", "web_search", "web_fetch_to_file", "wiki_get", "wiki_search", "wiki_write",
        "memory_semantic_search", "memory_semantic_add", "memory_semantic_forget", "memory_semantic_stats",
        "memory_semantic_duplicates", "image_generate", "text_to_speech", "video_generate", "video_status",
        "music_generate"}) {
    EXPECT_TRUE(offers(offered, present)) << present;
  }
  // Consolidation only for an agent whose manifest says yes; no semantic
  // memory tool at all while proactive memory neither recalls nor memorizes
  // (its store does not run then).
  f.manifest.proactive_memory.allow_self_consolidation = true;
  EXPECT_TRUE(offers(f.offer(), "memory_semantic_consolidate"));
  f.config->proactive_memory.auto_memorize = false;
  f.config->proactive_memory.auto_retrieve = false;
  for (const std::string& name : f.offer()) EXPECT_FALSE(name.starts_with("memory_semantic_")) << name;
  f.config->proactive_memory.auto_retrieve = true;
  EXPECT_TRUE(offers(f.offer(), "memory_semantic_search"));
  f.manifest.proactive_memory.allow_self_consolidation.reset();
  // An agent naming the reasoning tool gets it only while `[reasoning]` is
  // on.
  f.manifest.capabilities.tools = {"memory_reason"};
  EXPECT_FALSE(offers(f.offer(), "memory_reason"));
  f.config->reasoning.enabled = true;
  EXPECT_TRUE(offers(f.offer(), "memory_reason"));
  f.config->reasoning.enabled = false;
  f.manifest.capabilities.tools = {"*"};

  // Without a process manager the process tools go; without a kernel the
  // tools that act through it.
  f.services = {.kernel = false, .process_manager = false};
  const Names bare = f.offer();
  EXPECT_FALSE(offers(bare, "process_start"));
  EXPECT_FALSE(offers(bare, "radur_list"));
  EXPECT_FALSE(offers(bare, "task_post"));
  EXPECT_FALSE(offers(bare, "memory_store"));
  EXPECT_TRUE(offers(bare, "file_read"));
}

// The manifest's settings, each changing the offer of one agent that asks
// for files and the shell.
TEST(ToolOffer, ManifestSettingsNarrowTheOffer) {
  struct Case {
    std::string what;
    std::function<void(OfferFixture&)> edit;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"the capability list, then the reader of spilled results", [](OfferFixture&) {},
       {"file_read", "file_write", "shell_exec", "read_artifact"}},
      {"a glob pattern", [](OfferFixture& f) { f.manifest.capabilities.tools = {"file_*"}; },
       {"file_read", "file_write", "file_list", "read_artifact"}},
      {"tools disabled", [](OfferFixture& f) { f.manifest.tools_disabled = true; }, {}},
      {"no grants at all", [](OfferFixture& f) { f.manifest.capabilities.tools.clear(); }, {}},
      {"a profile without a tool list",
       [](OfferFixture& f) {
         f.manifest.capabilities.tools.clear();
         f.manifest.profile = types::ToolProfile::Minimal;
       },
       {"file_read", "file_list", "read_artifact"}},
      {"\"*\" narrowed by a profile",
       [](OfferFixture& f) {
         f.manifest.capabilities.tools = {"*"};
         f.manifest.profile = types::ToolProfile::Coding;
       },
       {"file_read", "file_write", "file_list", "web_fetch", "shell_exec", "read_artifact"}},
      {"the allow-list", [](OfferFixture& f) { f.manifest.tool_allowlist = {"file_read", "read_artifact"}; },
       {"file_read", "read_artifact"}},
      {"the block-list", [](OfferFixture& f) { f.manifest.tool_blocklist = {"shell_*"}; },
       {"file_read", "file_write", "read_artifact"}},
      {"commands denied",
       [](OfferFixture& f) {
         types::ExecPolicy policy;
         policy.mode = types::ExecSecurityMode::Deny;
         f.manifest.exec_policy = policy;
       },
       {"file_read", "file_write", "read_artifact"}},
      {"assist mode keeps the read-only tools", [](OfferFixture& f) { f.mode = types::RadurMode::Assist; },
       {"file_read"}},
      {"observe mode keeps nothing", [](OfferFixture& f) { f.mode = types::RadurMode::Observe; }, {}},
  };
  for (const Case& c : cases) {
    OfferFixture f;
    f.manifest.capabilities.tools = {"file_read", "file_write", "shell_exec"};
    c.edit(f);
    EXPECT_EQ(f.offer(), c.expected) << c.what;
  }
}

TEST(ToolOffer, NameSetsOfTheAssembly) {
  EXPECT_TRUE(is_evolve_tool("skill_read_file"));
  EXPECT_TRUE(is_evolve_tool("skill_evolve_remove_file"));
  EXPECT_FALSE(is_evolve_tool("skill_evolve"));
  EXPECT_EQ(semantic_memory_tool_access("memory_semantic_search"), false);
  EXPECT_EQ(semantic_memory_tool_access("memory_semantic_forget"), true);
  EXPECT_EQ(semantic_memory_tool_access("memory_store"), std::nullopt);
}

TEST(ToolOfferCache, OneListWhileTheInputsStayAndNoLongerThanItsLifetime) {
  OfferFixture f;
  f.manifest.capabilities.tools = {"file_read"};
  ToolOfferCache cache;
  const auto radur = types::RadurId::random();
  const auto t0 = ToolOfferCache::Clock::now();
  const ToolOffer first = cache.get(radur, f.inputs(), t0);
  EXPECT_EQ(cache.get(radur, f.inputs(), t0 + kToolOfferCacheLifetime).get(), first.get());  // exactly 30 s: kept
  EXPECT_NE(cache.get(radur, f.inputs(), t0 + kToolOfferCacheLifetime + std::chrono::milliseconds(1)).get(),
            first.get());

  const auto t1 = t0 + std::chrono::minutes(5);
  const ToolOffer before = cache.get(radur, f.inputs(), t1);
  f.manifest.capabilities.tools = {"file_read", "file_write"};  // an edit shows at once
  const ToolOffer edited = cache.get(radur, f.inputs(), t1);
  EXPECT_NE(edited.get(), before.get());
  EXPECT_TRUE(offers(names_of(*edited), "file_write"));
  f.config = std::make_shared<types::KernelConfig>(*f.config);  // so does a reload
  EXPECT_NE(cache.get(radur, f.inputs(), t1).get(), edited.get());

  f.manifest.tools_disabled = true;
  EXPECT_TRUE(cache.get(radur, f.inputs(), t1)->empty());
  EXPECT_EQ(cache.sweep(t1 + kToolOfferCacheLifetime + std::chrono::seconds(1)), 1u);
}

}  // namespace
}  // namespace corvexa::kernel
