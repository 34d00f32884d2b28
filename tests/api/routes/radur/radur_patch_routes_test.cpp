/*
 * Checks the two forms of an agent patch: a whole manifest as TOML, guarded by an optional
 * version, or single fields applied one after another. Tests take the version from the entity tag
 * of the manifest route, send the patch, then compare the registry entry with the radur.toml a
 * restart would read. A whole manifest is accepted or refused as one piece, and takes precedence
 * over fields sent beside it. Fields are different: they stop at the first failure and keep what
 * was already applied, except that the schedule is read before any of them.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "api/routes/radur/radur_helpers.h"
#include "api/routes/radur/radur_lifecycle_routes.h"
#include "api/routes/radur/radur_patch_routes.h"
#include "api/routes/route_fixture.h"
#include "core/fs.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::radur;
namespace {

namespace fs = std::filesystem;

// Boots the kernel with MCP servers configured, then patches through the handler directly. The
// helpers read the result from both places it must reach, the live entry and the file on disk.
class RadurPatchRoutesTest : public RouteTest {
 protected:
  // The MCP servers the lists below name: configured under the names the
  // MCP layer compares ("server-0" is configured as "server_0").
  std::string config_toml() const override {
    // Adds "x" and then server_0 to server_49, enough for the longest list a patch may carry.
    std::string config = "[[mcp_servers]]\nname = \"x\"\n";
    for (int i = 0; i < 50; ++i) {
      config += "[[mcp_servers]]\nname = \"server_" + std::to_string(i) + "\"\n";
    }
    return config;
  }

 protected:
  void SetUp() override {
    RouteTest::SetUp();
    id_ = *types::RadurId::parse(radur_);
  }

  std::shared_ptr<const types::RadurEntry> entry() { return state_.kernel->ports().agents->radur_entry(id_); }

  HttpResponse patch(const Json& body, std::string id = {}) {
    HttpRequest req = request(body.dump(), std::move(id));
    req.method = "PATCH";
    return patch_radur(state_, req);
  }

  // The entity tag of the manifest read, without its quotes.
  std::string version() {
    HttpRequest req;
    req.method = "GET";
    req.params = {{"id", radur_}};
    const HttpResponse answer = get_radur_manifest_toml(state_, req);
    // Without the header the tag is an empty text, which is then returned as it is.
    const std::string tag(answer.headers.get("etag").value_or(""));
    // Drops the first and last character: a tag of 66 characters with quotes gives a version of
    // 64. Anything of two characters or fewer holds no version between quotes and is returned
    // unchanged.
    return tag.size() > 2 ? tag.substr(1, tag.size() - 2) : tag;
  }

  std::string manifest_toml() { return *types::manifest_to_toml_text(entry()->manifest); }

  // The folder carries the agent's name, so after a rename the file has to be looked for under the
  // new one.
  fs::path manifest_file(std::string_view folder) {
    return state_.kernel->config_ref()->effective_radur_workspaces_dir() / folder / "radur.toml";
  }

  // Starts a second agent only to occupy a name. The assertion ends this helper alone, so the
  // calling test would go on after a failed spawn.
  void spawn_other(std::string name) {
    types::RadurManifest manifest;
    manifest.name = std::move(name);
    ASSERT_TRUE(state_.kernel->ports().lifecycle->spawn_radur(std::move(manifest), std::nullopt));
  }

  types::RadurId id_;
};

TEST_F(RadurPatchRoutesTest, ReplacesTheWholeManifestWhenTheVersionMatches) {
  const std::string before = version();
  types::RadurManifest changed = entry()->manifest;
  changed.description = "replaced whole";
  const std::string text = *types::manifest_to_toml_text(changed);

  // Both parts are wrong: the version cannot match and the text is not TOML. A 400 here would mean
  // the text had been parsed first.
  const HttpResponse stale = patch({{"expected_version", std::string(64, '0')}, {"manifest_toml", "not = [toml"}});
  EXPECT_EQ(stale.status, 409u) << "the version is checked before the text is read";
  // The first 15 characters are exactly "Stale manifest:"; the rest of the message is left open.
  EXPECT_EQ(Json::parse(stale.body)["error"].get<std::string>().substr(0, 15), "Stale manifest:");

  std::string upper = radur_;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The name sent beside the manifest is not applied, as the entry below still shows "helper". The
  // id comes back in the letter case it was sent in.
  const HttpResponse replaced = patch({{"expected_version", before}, {"manifest_toml", text}, {"name", "ignored"}}, upper);
  ASSERT_EQ(replaced.status, 200u) << replaced.body;
  const Json body = Json::parse(replaced.body);
  EXPECT_EQ(body["radur_id"], upper);
  EXPECT_EQ(body["status"], "ok");
  EXPECT_TRUE(body.contains("note"));
  EXPECT_EQ(entry()->manifest.description, "replaced whole");
  EXPECT_EQ(entry()->name, "helper");
  // A successful replacement must change the version, or a second writer holding the old one would
  // not be noticed.
  EXPECT_NE(version(), before);
  // Written atomically where a restart reads it, and it reads back.
  const auto on_disk = types::manifest_from_toml_text(core::read_file(manifest_file("helper")).value_or(""));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->description, "replaced whole");

  // An empty version counts as none given: the request gets as far as the text and fails there
  // with 400, not 409.
  EXPECT_EQ(patch({{"expected_version", ""}, {"manifest_toml", "name = [oops"}}).status, 400u);
  // Without a version the manifest is applied unconditionally. The malformed mcp_servers beside it
  // would be a 400 in a field patch, but is not looked at here.
  EXPECT_EQ(patch({{"manifest_toml", text}, {"mcp_servers", "not a list"}}).status, 200u);
}

TEST_F(RadurPatchRoutesTest, ReplacedManifestsAddTagsButNeverDropOrClaimThem) {
  // Starts from the live manifest each time, so that the tags, and the workspace it leaves out,
  // are the only differences.
  const auto replace_with_tags = [&](std::vector<std::string> tags) {
    types::RadurManifest manifest = entry()->manifest;
    manifest.tags = std::move(tags);
    manifest.workspace.reset();  // the live workspace stays
    const HttpResponse answer = patch({{"manifest_toml", *types::manifest_to_toml_text(manifest)}});
    EXPECT_EQ(answer.status, 200u) << answer.body;
  };
  const auto workspace = entry()->manifest.workspace;
  replace_with_tags({"b"});
  // "b" is already there and keeps its place, "a" is appended, and "hand:x" is left out, giving b,
  // a and not the order sent.
  replace_with_tags({"a", "hand:x", "b"});
  EXPECT_EQ(entry()->tags, (std::vector<std::string>{"b", "a"})) << "a hand's tag is not claimed";
  replace_with_tags({});
  EXPECT_EQ(entry()->tags, (std::vector<std::string>{"b", "a"})) << "omitted tags are kept";
  // The entry holds the tags twice, on itself and in its manifest, and the two have to stay in
  // step.
  EXPECT_EQ(entry()->manifest.tags, entry()->tags);
  EXPECT_EQ(entry()->manifest.workspace, workspace);
  const auto on_disk = types::manifest_from_toml_text(core::read_file(manifest_file("helper")).value_or(""));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->tags, (std::vector<std::string>{"b", "a"}));
}

TEST_F(RadurPatchRoutesTest, RefusedManifestsChangeNothing) {
  const types::RadurManifest original = entry()->manifest;
  types::RadurManifest renamed = entry()->manifest;
  renamed.name = "someone-else";
  // One workspace is an absolute path elsewhere, the other climbs out by relative steps; both
  // would move the agent outside its folder.
  types::RadurManifest escaping = entry()->manifest;
  escaping.workspace = "/etc";
  types::RadurManifest climbing = entry()->manifest;
  climbing.workspace = "../../outside";
  types::RadurManifest module = entry()->manifest;
  module.module = "/usr/bin/evil";
  for (const auto& manifest : {escaping, climbing}) {
    // Each refusal is the caller's to mend, and says why.
    const HttpResponse answer = patch({{"manifest_toml", *types::manifest_to_toml_text(manifest)}});
    EXPECT_EQ(answer.status, 400u) << answer.body;
    EXPECT_NE(Json::parse(answer.body)["error"].get<std::string>().find("Invalid input: "), std::string::npos)
        << answer.body;
  }
  // A module path the kernel refuses is its internal error, answered without detail.
  const HttpResponse refused_module = patch({{"manifest_toml", *types::manifest_to_toml_text(module)}});
  EXPECT_EQ(refused_module.status, 500u) << refused_module.body;
  EXPECT_EQ(Json::parse(refused_module.body), (Json{{"error", "Internal server error"}}));
  // Compares the whole manifest after all three refusals, so a partial change to any field would
  // show.
  EXPECT_EQ(entry()->manifest, original);

  // Another name is no refusal: renaming is its own operation, so the
  // manifest is applied under the live name.
  renamed.description = "taken whole";
  const HttpResponse kept = patch({{"manifest_toml", *types::manifest_to_toml_text(renamed)}});
  ASSERT_EQ(kept.status, 200u) << kept.body;
  EXPECT_EQ(entry()->manifest.name, original.name);
  EXPECT_EQ(entry()->manifest.description, "taken whole");
}

TEST_F(RadurPatchRoutesTest, FieldsApplyInOrderAndStopAtTheFirstFailure) {
  // Five fields of different kinds in one body; the model comes without a provider and so stays on
  // the current one.
  const HttpResponse patched = patch({{"name", "renamed"},
                                      {"description", "new words"},
                                      {"model", "gpt-4.1"},
                                      {"system_prompt", "Be kind."},
                                      {"auto_evolve", false}});
  ASSERT_EQ(patched.status, 200u) << patched.body;
  EXPECT_EQ(Json::parse(patched.body), (Json{{"status", "ok"}, {"radur_id", radur_}, {"name", "renamed"}}));
  auto after = entry();
  EXPECT_EQ(after->manifest.name, "renamed");
  EXPECT_EQ(after->manifest.description, "new words");
  EXPECT_EQ(after->manifest.model.model, "gpt-4.1");
  EXPECT_EQ(after->manifest.model.provider, "fake-local") << "provider unchanged without one";
  EXPECT_EQ(after->manifest.model.system_prompt, "Be kind.");
  EXPECT_FALSE(after->manifest.auto_evolve);
  // The rename must change the existing entry, not add one beside it.
  EXPECT_EQ(state_.kernel->ports().agents->radur_entries().size(), 2u);  // with the default assistant
  EXPECT_TRUE(fs::exists(manifest_file("renamed")));

  // Wrong types are ignored; a provider alone changes nothing.
  ASSERT_EQ(patch({{"name", 5}, {"provider", "other"}, {"auto_evolve", "yes"}}).status, 200u);
  // Shows that a provider is only used together with a model.
  EXPECT_EQ(entry()->manifest.model.provider, "fake-local");

  // The rename lands, the failing model does not, later fields do not run.
  const HttpResponse failed = patch({{"name", "third"}, {"model", " "}, {"system_prompt", "never"}});
  EXPECT_EQ(failed.status, 400u) << failed.body;
  // There is no rollback: the answer is 400, yet the new name stays. A caller who gets an error
  // has to read the agent again to learn what was applied.
  EXPECT_EQ(entry()->name, "third");
  EXPECT_EQ(entry()->manifest.model.system_prompt, "Be kind.");

  spawn_other("taken");
  // A name held by another agent is refused.
  EXPECT_EQ(patch({{"name", "taken"}}).status, 400u);
  // 40,000 characters is over what a system prompt may hold.
  EXPECT_EQ(patch({{"system_prompt", std::string(40000, 'x')}}).status, 400u);
  EXPECT_EQ(patch({{"name", "x"}}, types::RadurId::random().to_string()).status, 404u);
  EXPECT_EQ(Json::parse(patch({{"name", "x"}}, "nope").body), (Json{{"error", "Invalid agent ID"}}));
}

TEST_F(RadurPatchRoutesTest, McpServerListsAreBoundedAndTyped) {
  Json fifty = Json::array();
  for (int i = 0; i < 50; ++i) fifty.push_back("server-" + std::to_string(i));
  Json fifty_one = fifty;
  // One entry above the limit, whereas fifty must pass.
  fifty_one.push_back("one-more");
  struct Case {
    Json body;
    unsigned status;
    std::string error;
  };
  // The list may stand at the top level or inside capabilities, and a fault gives the same message
  // in both places. One number among the strings refuses the whole list. The fifty names are
  // written with a hyphen and configured with an underscore, so they pass only if names are
  // normalised before they are compared.
  const Case cases[] = {
      {{{"mcp_servers", fifty_one}}, 400, "mcp_servers exceeds maximum allowed entries"},
      {{{"mcp_servers", {"a", 1}}}, 400, "mcp_servers must be an array of strings"},
      {{{"mcp_servers", "a"}}, 400, "mcp_servers must be an array of strings"},
      {{{"capabilities", {{"mcp_servers", 3}}}}, 400, "mcp_servers must be an array of strings"},
      {{{"mcp_servers", fifty}}, 200, ""},
      {{{"capabilities", {{"mcp_servers", {"x"}}, {"tools", Json::array()}}}}, 200, ""},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = patch(c.body);
    EXPECT_EQ(answer.status, c.status) << c.body.dump() << " " << answer.body;
    if (!c.error.empty()) {
      EXPECT_EQ(Json::parse(answer.body), (Json{{"error", c.error}}));
    }
  }
  // The last row replaced the fifty names set by the row before it; lists are not merged.
  EXPECT_EQ(entry()->manifest.mcp_servers, std::vector<std::string>{"x"});
  // An empty list is a value of its own and clears the servers, unlike an absent key.
  ASSERT_EQ(patch({{"mcp_servers", Json::array()}}).status, 200u);
  EXPECT_TRUE(entry()->manifest.mcp_servers.empty());
  const auto on_disk = types::manifest_from_toml_text(core::read_file(manifest_file("helper")).value_or(""));
  ASSERT_TRUE(on_disk);
  EXPECT_TRUE(on_disk->mcp_servers.empty()) << "the kernel's setter wrote the list";
}

TEST_F(RadurPatchRoutesTest, ScheduleIsReadBeforeAnythingChanges) {
  // The name is valid and would normally be applied first. That it stays "helper" shows the
  // schedule is parsed ahead of the other fields.
  const HttpResponse bad = patch({{"name", "not-applied"}, {"schedule", {{"hourly", 1}}}});
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(entry()->name, "helper");
  ASSERT_EQ(patch({{"schedule", {{"continuous", {{"check_interval_secs", 3600}}}}}}).status, 200u);
  // get_if gives null if the schedule holds another mode, so the pointer is asserted before it is
  // read.
  const auto* continuous = entry()->manifest.schedule.get_if<types::ScheduleMode::Continuous>();
  ASSERT_NE(continuous, nullptr);
  EXPECT_EQ(continuous->check_interval_secs, 3600u);
  // A mode without settings is written as a plain string, one with settings as an object keyed by
  // its name.
  ASSERT_EQ(patch({{"schedule", "reactive"}}).status, 200u);
}

}  // namespace
}  // namespace corvexa::api::routes
