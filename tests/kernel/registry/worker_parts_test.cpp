// What a worker is assembled from: its tools (never more than the parent's),
// its model override, its mission folder and the templates it may start from.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "kernel/registry/mission_workspace.h"
#include "kernel/registry/radur_template.h"
#include "kernel/registry/worker_manifest.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;
using types::CorvexaError;

// Exercises the parts of a worker as plain calls on hand-built manifests and temporary folders,
// without booting a kernel. Most tests run a table of cases through one function and compare the
// outcome field by field; refusals are pinned by error kind, by wording or by both. The tool tests
// turn names into definitions and back, so a granted set is compared as an ordered list. Folder
// tests build their own home directory and look at the disk before and after an object dies. The
// template tests write candidate files step by step, each step building on the files already
// there.
std::vector<types::ToolDefinition> tools_named(std::initializer_list<std::string_view> names) {
  std::vector<types::ToolDefinition> out;
  for (auto name : names) {
    types::ToolDefinition tool;
    tool.name = std::string(name);
    out.push_back(tool);
  }
  return out;
}

// Order is preserved, so comparing the result with a list checks the order of the tools as well as
// which ones were granted.
std::vector<std::string> names_of(const std::vector<types::ToolDefinition>& tools) {
  std::vector<std::string> out;
  for (const auto& tool : tools) out.push_back(tool.name);
  return out;
}

using Names = std::optional<std::vector<std::string>>;

TEST(EphemeralToolSet, NarrowsByTemplateThenRequestNeverWidening) {
  const auto parent = tools_named({"file_read", "file_write", "shell_exec"});
  struct Case {
    Names template_tools;
    Names requested;
    std::vector<std::string> granted;
  };
  // An absent request, an empty one and "*" all mean no narrowing. An empty list therefore does
  // not produce a worker without tools. With the template "file_*" and the request "*", the
  // parent's three tools shrink to the two file tools.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {"file_read", "file_write", "shell_exec"}},
      {std::nullopt, std::vector<std::string>{}, {"file_read", "file_write", "shell_exec"}},
      {std::nullopt, std::vector<std::string>{"*"}, {"file_read", "file_write", "shell_exec"}},
      {std::vector<std::string>{"file_*"}, std::vector<std::string>{"*"}, {"file_read", "file_write"}},
      // The parent's order is kept, whatever the request's.
      {std::nullopt, std::vector<std::string>{"shell_exec", "file_read"}, {"file_read", "shell_exec"}},
      {std::vector<std::string>{"file_*"}, std::vector<std::string>{"file_write"}, {"file_write"}},
  };
  for (const auto& c : cases) {
    auto granted = ephemeral_tool_set(parent, c.template_tools, c.requested);
    ASSERT_TRUE(granted) << granted.error().display();
    EXPECT_EQ(names_of(*granted), c.granted);
  }
}

TEST(EphemeralToolSet, NamesWhatTheParentCannotCall) {
  const auto parent = tools_named({"file_read", "file_write"});
  // Sorted and without duplicates; only the missing names.
  auto requested = ephemeral_tool_set(parent, std::nullopt, std::vector<std::string>{"b", "file_read", "a", "b"});
  // Of the four names asked for, file_read is the parent's and drops out; b, a, b then becomes "a,
  // b" in the message.
  ASSERT_FALSE(requested);
  EXPECT_EQ(requested.error().kind(), CorvexaError::Kind::InvalidInput);
  EXPECT_NE(requested.error().display().find(
                "Unknown or unavailable tools for an ephemeral worker: a, b. A worker may only be given tools its "
                "spawning agent can itself call."),
            std::string::npos);

  // A template beyond the parent is refused even when the request is within.
  auto templated = ephemeral_tool_set(parent, std::vector<std::string>{"shell_exec", "file_read"},
                                      std::vector<std::string>{"file_read"});
  ASSERT_FALSE(templated);
  // The kind differs from that of a bad request: a template reaching past the parent is a denied
  // capability, while a request naming an unavailable tool is invalid input.
  EXPECT_EQ(templated.error().kind(), CorvexaError::Kind::CapabilityDenied);
  EXPECT_NE(templated.error().display().find("The agent type declares tools its spawning agent may not call: "
                                             "shell_exec. A worker cannot exceed the tools of the agent that "
                                             "spawned it."),
            std::string::npos);
  // A request cannot bring back what the template took away.
  auto widened = ephemeral_tool_set(parent, std::vector<std::string>{"file_read"},
                                    std::vector<std::string>{"file_write"});
  // The parent does have file_write, so this refusal shows that the request is checked against the
  // set the template left, not against the parent's.
  ASSERT_FALSE(widened);
  EXPECT_EQ(widened.error().kind(), CorvexaError::Kind::InvalidInput);
}

TEST(ApplyModelOverride, ClearsOnlyWhatARealChangeInvalidates) {
  // Every field an override may clear is filled in first; otherwise an empty field afterwards
  // would not show that it had been cleared.
  types::RadurManifest base;
  base.model.provider = "openai";
  base.model.model = "gpt-4o";
  base.model.api_key_env = "OPENAI_KEY";
  base.model.base_url = "https://example.test/v1";
  base.model.context_window = 128000;
  base.model.sampling.max_tokens = 4096;
  base.model.extra_params["seed"] = 7;
  // Makes the optional present while its list stays empty, which is enough because the check below
  // looks only at has_value().
  base.fallback_models.emplace();

  struct Case {
    types::EphemeralModelOverride override_;
    std::string provider;
    std::string model;
    // Covers the context window, max_tokens, the extra parameters and the fallback models, which
    // stand or fall together. The next flag covers the key variable and base URL, which depend on
    // the provider alone.
    bool limits_kept;
    bool endpoint_kept;
  };
  // A new model on the same provider loses its limits but keeps key and URL. A new provider loses
  // both groups, even though the model name stays gpt-4o.
  const std::vector<Case> cases = {
      {{std::nullopt, "gpt-4o-mini"}, "openai", "gpt-4o-mini", false, true},
      {{"groq", std::nullopt}, "groq", "gpt-4o", false, false},
      // Another letter case is the same provider: written, nothing cleared.
      {{"OpenAI", std::nullopt}, "OpenAI", "gpt-4o", true, true},
      {{"openai", "gpt-4o"}, "openai", "gpt-4o", true, true},
  };
  for (const auto& c : cases) {
    // The override edits the manifest in place, so each case needs its own copy of the base.
    auto manifest = base;
    apply_model_override(manifest, c.override_);
    EXPECT_EQ(manifest.model.provider, c.provider);
    EXPECT_EQ(manifest.model.model, c.model);
    EXPECT_EQ(manifest.model.context_window.has_value(), c.limits_kept) << c.provider << " " << c.model;
    EXPECT_EQ(manifest.model.sampling.max_tokens.has_value(), c.limits_kept);
    EXPECT_EQ(manifest.model.extra_params.empty(), !c.limits_kept);
    EXPECT_EQ(manifest.fallback_models.has_value(), c.limits_kept);
    EXPECT_EQ(manifest.model.api_key_env.has_value(), c.endpoint_kept);
    EXPECT_EQ(manifest.model.base_url.has_value(), c.endpoint_kept);
  }
}

TEST(WorkerManifest, DropsTheReservedSenderKeys) {
  types::RadurManifest parent;
  parent.metadata["sender_channel"] = "telegram";
  parent.metadata["sender_user_id"] = "u1";
  parent.metadata["team"] = "blue";
  const auto worker = worker_manifest_from_parent(parent);
  EXPECT_FALSE(worker.metadata.contains("sender_channel"));
  EXPECT_FALSE(worker.metadata.contains("sender_user_id"));
  EXPECT_TRUE(worker.metadata.contains("team"));
  // The same manifest read as a template also goes from three metadata entries to one.
  EXPECT_EQ(worker_manifest_from_template(parent).metadata.size(), 1U);
}

TEST(MissionWorkspace, NamesTheFolderFromTheLabelAndDeletesItWhenDropped) {
  testing::TempDir home;
  struct Case {
    std::string label;
    std::string pattern;
  };
  // Characters such as spaces, "!", dots and slashes are dropped, so "../../etc" becomes "etc-"
  // plus eight hex digits and stays under the root. When nothing of the label is left, the
  // back-reference requires the same eight digits on both sides of the dash. A label of 64
  // characters is kept whole.
  const std::vector<Case> cases = {
      {"deep research!", "deepresearch-[0-9a-f]{8}"},
      {"日本語", "([0-9a-f]{8})-\\1"},
      {std::string(64, 'x'), std::string(64, 'x') + "-[0-9a-f]{8}"},
      {"../../etc", "etc-[0-9a-f]{8}"},
  };
  for (const auto& c : cases) {
    fs::path path;
    {
      // The mission lives only in this inner block, so its destructor has run by the time the
      // path, copied to the outer variable, is checked again.
      auto mission = MissionWorkspace::create(home.path(), c.label);
      ASSERT_TRUE(mission) << mission.error().display();
      EXPECT_TRUE(std::regex_match(mission->name(), std::regex(c.pattern))) << mission->name();
      path = mission->path();
      // The root is canonicalised because a temporary directory may be reached through a symbolic
      // link, while the mission reports the resolved path.
      EXPECT_EQ(path, fs::canonical(home.path() / "transient") / mission->name());
      EXPECT_TRUE(fs::is_directory(path / "data"));  // the workspace layout
      // With a file inside, the folder can only disappear if its contents are removed with it.
      testing::write_file(path / "output" / "report.md", "x");
    }
    EXPECT_FALSE(fs::exists(path)) << c.label;
  }
  // The shared root outlives its missions; is_empty would throw if the root itself had been
  // deleted.
  EXPECT_TRUE(fs::is_empty(home.path() / "transient"));
}

TEST(MissionWorkspace, MovingHandsTheFolderOverOnce) {
  testing::TempDir home;
  auto first = MissionWorkspace::create(home.path(), "a");
  ASSERT_TRUE(first);
  const auto path = first->path();
  {
    // The moved-to object owns the folder from here and deletes it at the end of the block. The
    // source is still alive at the last check, so the deletion cannot have come from its
    // destructor.
    MissionWorkspace moved = std::move(*first);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(MissionWorkspace, AnUnusableRootFailsWithoutRetry) {
  testing::TempDir home;
  // A regular file holds the path where the root directory must go, so creating the directory
  // cannot succeed.
  testing::write_file(home / "transient", "a file where the root belongs");
  auto mission = MissionWorkspace::create(home.path(), "a");
  ASSERT_FALSE(mission);
  EXPECT_NE(mission.error().display().find("Failed to create transient root "), std::string::npos);
}

TEST(RadurTemplate, RefusesNamesThatCouldLeaveTheFolders) {
  testing::TempDir home;
  // The NUL case passes an explicit length of 3, because a string built from the bare literal
  // would end after "a" and be an ordinary name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "must not be empty"},
      {"a/b", "must not contain a path separator"},
      {"a\\b", "must not contain a path separator"},
      {".", "must not be a relative path component"},
      {"..", "must not be a relative path component"},
      {std::string("a\0b", 3), "must not contain a NUL byte"},
  };
  for (const auto& [name, reason] : cases) {
    auto loaded = load_radur_template(home.path(), name);
    ASSERT_FALSE(loaded);
    // No template exists in this home, so a plain lookup would fail too; the kind proves that the
    // name itself was refused.
    EXPECT_EQ(loaded.error().kind, TemplateLoadError::Kind::InvalidName);
    EXPECT_NE(loaded.error().display().find(reason), std::string::npos) << loaded.error().display();
  }
}

TEST(RadurTemplate, FirstPlaceWinsAndABrokenOneIsReported) {
  testing::TempDir home;
  auto missing = load_radur_template(home.path(), "coder");
  ASSERT_FALSE(missing);
  const auto paths = radur_template_candidates(home.path(), "coder");
  EXPECT_EQ(missing.error().display(), "no template named 'coder' (searched " + paths[0].string() + ", " +
                                           paths[1].string() + ", " + paths[2].string() + ")");

  // Files are written from the last candidate towards the first, so each later load shows an
  // earlier place taking precedence.
  testing::write_file(paths[2], "description = \"from the registry\"\n");
  testing::write_file(paths[1], "description = \"from a workspace\"\n");
  auto loaded = load_radur_template(home.path(), "coder");
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->path, paths[1]);
  // The file declares no name, so the manifest takes the one it was asked for.
  EXPECT_EQ(loaded->manifest.name, "coder");
  EXPECT_EQ(loaded->manifest.description, "from a workspace");

  // The valid file at the second place is still there, yet the load fails: a broken first
  // candidate is not skipped in favour of the next.
  testing::write_file(paths[0], "name = [unclosed\n");
  auto broken = load_radur_template(home.path(), "coder");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, TemplateLoadError::Kind::Malformed);

  // This one parses, so the refusal comes from comparing the declared name with the requested one.
  testing::write_file(paths[0], "name = \"writer\"\n");
  auto mismatch = load_radur_template(home.path(), "coder");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().display(), "template manifest " + paths[0].string() +
                                            " declares name 'writer' but was loaded as agent type 'coder'; rename the "
                                            "directory or the manifest so they agree");
}

}  // namespace
}  // namespace corvexa::kernel
