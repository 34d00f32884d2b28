// The routes that change a live agent's settings while it runs: suspend and
// resume, reload from disk, tools, channels, model routing, the manifest
// history with its restore, and a rename that carries the identity file
// and channel bindings along. Each goes through the kernel facade of a
// real kernel on a temporary home.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/routes/radur/radur_config_routes.h"
#include "api/routes/radur/radur_lifecycle_routes.h"
#include "api/routes/radur/radur_patch_routes.h"
#include "api/routes/route_fixture.h"
#include "core/fs.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::radur;
namespace {

namespace fs = std::filesystem;

// Runs each handler on the fixture's agent and compares three places a change can land: the live
// entry, the radur.toml in the agent's workspace and the manifest history.
class RadurSettingsRoutesTest : public RouteTest {
 protected:
  // Two configured MCP servers; the catalogue is written by the tests that
  // need it.
  std::string config_toml() const override {
    // The tests name these servers in other spellings as well, "FILES" and "Web-Tools", to show
    // that the lookup ignores case and treats a dash like an underscore.
    return "[[mcp_servers]]\nname = \"files\"\n"
           "[[mcp_servers]]\nname = \"web_tools\"\n";
  }

  void SetUp() override {
    RouteTest::SetUp();
    // The base SetUp has to run first, since radur_ is read here. The parsed form is kept because
    // the agent registry is asked by RadurId, while requests carry text.
    id_ = *types::RadurId::parse(radur_);
  }

  // Looks the agent up again on each call, so a check after a route reads the current entry and
  // not one fetched before the change.
  std::shared_ptr<const types::RadurEntry> entry() { return state_.kernel->ports().agents->radur_entry(id_); }

  using Handler = HttpResponse (*)(const AppState&, HttpRequest&);
  // A null body is sent as empty text, not as the word "null". An empty id leaves the choice to
  // request(), which then addresses the fixture's agent.
  HttpResponse call(Handler handler, std::string method, const Json& body = nullptr, std::string id = {}) {
    HttpRequest req = request(body.is_null() ? std::string() : body.dump(), std::move(id));
    req.method = std::move(method);
    return handler(state_, req);
  }

  fs::path manifest_file() {
    // The directory is built from the current name, so after a rename this gives a different path.
    return state_.kernel->config_ref()->effective_radur_workspaces_dir() / entry()->name / "radur.toml";
  }
  // The agent's manifest written by hand, with a comment of the user's.
  void write_manifest_by_hand(const types::RadurManifest& manifest) {
    // The workspace directory may not exist yet, and the write needs it. The leading comment line
    // is what later checks use to tell an edit in place from a file written anew.
    fs::create_directories(manifest_file().parent_path());
    ASSERT_TRUE(core::atomic_write(manifest_file(), "# kept by the user\n" + *types::manifest_to_toml_text(manifest)));
  }

  // The change sources of the agent's history, newest first.
  std::vector<std::string> history_sources() {
    HttpRequest req = request("");
    req.method = "GET";
    const HttpResponse answer = list_radur_manifest_history(state_, req);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    std::vector<std::string> out;
    // The parsed document needs a name of its own: looping straight over the "versions" of a
    // temporary would leave the loop with a dangling reference before C++23.
    const Json body = Json::parse(answer.body);
    for (const auto& version : body["versions"]) out.push_back(version["change_source"]);
    return out;
  }

  types::RadurId id_;
};

TEST_F(RadurSettingsRoutesTest, SuspendAndResumeEditTheFlagInPlaceAndAreRecorded) {
  write_manifest_by_hand(entry()->manifest);
  const std::string by_hand = core::read_file(manifest_file()).value_or("");
  // Builds the expected file from the original bytes. The text "\nenabled = " is 11 characters
  // long, so the 4 characters replaced from at + 11 are exactly "true".
  const auto with_flag = [&](std::string_view word) {
    std::string out = by_hand;
    const auto at = out.find("\nenabled = true\n");
    if (at != std::string::npos) out.replace(at + 11, 4, word);
    return out;
  };
  // Without this line in the file, with_flag would return the text unchanged and the comparison
  // below would mean nothing.
  ASSERT_NE(by_hand.find("\nenabled = true\n"), std::string::npos);
  const HttpResponse suspended = call(suspend_radur, "PUT");
  ASSERT_EQ(suspended.status, 200u) << suspended.body;
  EXPECT_EQ(Json::parse(suspended.body), (Json{{"status", "suspended"}, {"radur_id", radur_}}));
  EXPECT_EQ(entry()->state, types::RadurState::Suspended);
  EXPECT_EQ(core::read_file(manifest_file()).value_or(""), with_flag("false")) << "only the value changed";

  const HttpResponse resumed = call(resume_radur, "PUT");
  ASSERT_EQ(resumed.status, 200u) << resumed.body;
  EXPECT_EQ(Json::parse(resumed.body)["status"], "running");
  EXPECT_EQ(entry()->state, types::RadurState::Running);
  // Suspend followed by resume gives back the file byte for byte, with the user's comment in it.
  EXPECT_EQ(core::read_file(manifest_file()).value_or(""), by_hand);
  // Only the two routes leave a history entry; the file written by hand at the start does not.
  EXPECT_EQ(history_sources(), (std::vector<std::string>{"resume", "suspend"}));

  // A file the edit cannot keep intact is left alone; the state still moves.
  ASSERT_TRUE(core::atomic_write(manifest_file(), "enabled = \"yes\"\n"));
  ASSERT_EQ(call(suspend_radur, "PUT").status, 200u);
  EXPECT_EQ(entry()->state, types::RadurState::Suspended);
  EXPECT_EQ(core::read_file(manifest_file()).value_or(""), "enabled = \"yes\"\n");

  const std::string unknown = types::RadurId::random().to_string();
  const HttpResponse missing = call(suspend_radur, "PUT", nullptr, unknown);
  EXPECT_EQ(missing.status, 404u);
  EXPECT_NE(missing.body.find(unknown), std::string::npos) << missing.body;
  // The id is also set on the response object itself, even when no agent was found for it.
  EXPECT_EQ(missing.radur_id, unknown);
  // An id that cannot be parsed is a bad request, while a well-formed but unknown one is not
  // found.
  EXPECT_EQ(call(resume_radur, "PUT", nullptr, "not-an-id").status, 400u);
}

TEST_F(RadurSettingsRoutesTest, ReloadAppliesTheFileButKeepsTheLiveName) {
  types::RadurManifest edited = entry()->manifest;
  edited.description = "edited by hand";
  // The file now disagrees with the running agent about its name. Reload takes the description
  // from it but not the name, so manifest_file() still points at the same directory in the steps
  // below.
  edited.name = "not-my-name";
  write_manifest_by_hand(edited);
  const HttpResponse reloaded = call(reload_radur_manifest, "POST");
  ASSERT_EQ(reloaded.status, 200u) << reloaded.body;
  EXPECT_EQ(Json::parse(reloaded.body), (Json{{"status", "reloaded"}, {"radur_id", radur_}}));
  EXPECT_EQ(entry()->manifest.description, "edited by hand");
  EXPECT_EQ(entry()->name, "helper");

  // First a file that is not valid TOML, then no file at all. Both answer 500, and the description
  // from the earlier successful reload has to survive them.
  ASSERT_TRUE(core::atomic_write(manifest_file(), "name = [broken\n"));
  EXPECT_EQ(call(reload_radur_manifest, "POST").status, 500u);
  fs::remove(manifest_file());
  EXPECT_EQ(call(reload_radur_manifest, "POST").status, 500u);
  EXPECT_EQ(entry()->manifest.description, "edited by hand") << "a failed reload changes nothing";
  const HttpResponse bad = call(reload_radur_manifest, "POST", nullptr, "nope");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(Json::parse(bad.body).size(), 1u) << "only the key error";
}

TEST_F(RadurSettingsRoutesTest, ToolSettingsChangeOnlyWhatIsGivenAndNameInertEntries) {
  // Only the blocklist is sent. The answer leaves the "warnings" key out altogether when there is
  // nothing to warn about, instead of sending an empty list.
  const HttpResponse blocked = call(set_radur_tools, "PUT", {{"tool_blocklist", {"shell_exec"}}});
  ASSERT_EQ(blocked.status, 200u) << blocked.body;
  const Json view = Json::parse(blocked.body);
  EXPECT_EQ(view["tool_blocklist"], Json::array({"shell_exec"}));
  EXPECT_FALSE(view.contains("warnings"));
  EXPECT_EQ(entry()->manifest.tool_blocklist, std::vector<std::string>{"shell_exec"});

  // shell_exec is still on the blocklist from the call before and is not covered by the grant
  // file_*, so both warnings name it. file_read matches the grant, and web_* and mcp_search draw
  // no warning although file_* does not cover them.
  const HttpResponse granted =
      call(set_radur_tools, "PUT",
           {{"capabilities_tools", {"file_*"}},
            {"tool_allowlist", {"file_read", "shell_exec", "web_*", "mcp_search", "shell_exec"}}});
  ASSERT_EQ(granted.status, 200u) << granted.body;
  const Json warnings = Json::parse(granted.body)["warnings"];
  ASSERT_EQ(warnings.size(), 2u) << granted.body;
  for (const auto& warning : warnings) EXPECT_NE(warning.get<std::string>().find("'shell_exec'"), std::string::npos);
  EXPECT_EQ(entry()->manifest.tool_blocklist, std::vector<std::string>{"shell_exec"}) << "absent is kept";

  // An absent key and an empty list mean different things: the allowlist is sent empty and gets
  // cleared, while the capabilities are not sent and keep file_*.
  ASSERT_EQ(call(set_radur_tools, "PUT", {{"disabled", true}, {"tool_allowlist", Json::array()}}).status, 200u);
  EXPECT_TRUE(entry()->manifest.tools_disabled);
  EXPECT_TRUE(entry()->manifest.tool_allowlist.empty()) << "an empty list clears the filter";
  EXPECT_EQ(entry()->manifest.capabilities.tools, std::vector<std::string>{"file_*"});

  EXPECT_EQ(call(set_radur_tools, "PUT", {{"expected_version", ""}}).status, 400u);
  EXPECT_EQ(call(set_radur_tools, "PUT", {{"tools", Json::array()}}).status, 422u) << "an unknown key";
  // The expected version has to match the live manifest. When it does not, the change is refused
  // as a conflict instead of overwriting the newer state.
  EXPECT_EQ(call(set_radur_tools, "PUT", {{"disabled", false}, {"expected_version", std::string(64, '0')}}).status,
            409u);
  EXPECT_EQ(call(set_radur_tools, "PUT", {{"disabled", false}}, types::RadurId::random().to_string()).status, 404u);
  // The conflicting call asked for disabled = false, so the flag still being true shows that a
  // refused change stores nothing.
  EXPECT_TRUE(entry()->manifest.tools_disabled);

  const HttpResponse read = call(get_radur_tools, "GET");
  ASSERT_EQ(read.status, 200u);
  EXPECT_EQ(Json::parse(read.body)["disabled"], true);
  // Written where a restart reads it, and recorded.
  const auto on_disk = types::manifest_from_toml_text(core::read_file(manifest_file()).value_or(""));
  ASSERT_TRUE(on_disk);
  EXPECT_TRUE(on_disk->tools_disabled);
  EXPECT_EQ(history_sources().front(), "tool-filters");
}

TEST_F(RadurSettingsRoutesTest, ModelRoutingAndChannelsAreStoredAsSent) {
  // The profiles are cleaned before they are stored: the number 3 is dropped and the rest is
  // sorted, so b, a, 3 becomes a, b.
  const HttpResponse flexible = call(set_radur_model_routing, "PUT",
                                     {{"mode", "flexible"}, {"allowed_profiles", {"b", "a", 3}}, {"cost_budget", "cheap"}});
  ASSERT_EQ(flexible.status, 200u) << flexible.body;
  const Json view = Json::parse(flexible.body);
  EXPECT_EQ(view["status"], "ok");
  EXPECT_EQ(view["allowed_profiles"], Json::array({"a", "b"}));
  EXPECT_EQ(entry()->manifest.model.mode, types::ModelMode::Flexible);
  ASSERT_TRUE(entry()->manifest.model.router_override);
  EXPECT_EQ(entry()->manifest.model.router_override->cost_budget, types::CostTier::Cheap);

  // An unknown budget is refused even though the mode beside it is valid; the value is not
  // replaced by a default.
  EXPECT_EQ(call(set_radur_model_routing, "PUT", {{"mode", "flexible"}, {"cost_budget", "huge"}}).status, 400u);
  EXPECT_EQ(call(set_radur_model_routing, "PUT", {{"mode", "sideways"}}).status, 400u);
  ASSERT_EQ(call(set_radur_model_routing, "PUT", {{"mode", "fixed"}}).status, 200u);
  EXPECT_EQ(entry()->manifest.model.mode, types::ModelMode::Fixed);
  EXPECT_FALSE(entry()->manifest.model.router_override) << "fixed drops the override";

  const HttpResponse channels = call(set_radur_channels, "PUT", {{"channels", {"telegram", "telegram"}}});
  ASSERT_EQ(channels.status, 200u) << channels.body;
  // Channels are not cleaned the way profiles are: the duplicate stays in the list.
  EXPECT_EQ(entry()->manifest.channels, (std::vector<std::string>{"telegram", "telegram"}));
  EXPECT_EQ(call(set_radur_channels, "PUT", {{"channels", 5}}).status, 400u);
  // This route answers an unknown agent with 400, where the tools and model routes answer 404.
  EXPECT_EQ(call(set_radur_channels, "PUT", {{"channels", Json::array()}}, types::RadurId::random().to_string()).status,
            400u);
  // Three changes succeeded, flexible, fixed and channels, and there are three entries. The
  // refused calls left none.
  EXPECT_EQ(history_sources(), (std::vector<std::string>{"channels", "routing", "routing"}));
}

TEST_F(RadurSettingsRoutesTest, ModelAndMcpServerRoutesGoThroughTheKernelSetters) {
  // A provider that is not a string does not fail the request. It counts as not given, and the
  // agent's own provider is reported back.
  const HttpResponse model = call(set_model, "PUT", {{"model", "fake-model-2"}, {"provider", 7}});
  ASSERT_EQ(model.status, 200u) << model.body;
  EXPECT_EQ(Json::parse(model.body), (Json{{"status", "ok"}, {"model", "fake-model-2"}, {"provider", "fake-local"}}))
      << "an agent on its own endpoint keeps its provider";
  EXPECT_EQ(call(set_model, "PUT", {{"model", ""}}).status, 400u);
  EXPECT_EQ(call(set_model, "PUT", {{"model", "m"}}, types::RadurId::random().to_string()).status, 404u);
  EXPECT_EQ(history_sources().front(), "model");

  const HttpResponse servers = call(set_radur_mcp_servers, "PUT", {{"mcp_servers", {"*"}}});
  ASSERT_EQ(servers.status, 200u) << servers.body;
  EXPECT_EQ(Json::parse(servers.body), (Json{{"status", "ok"}, {"mcp_servers", Json::array({"*"})}}));
  // The wildcard is stored as it is, not expanded into the names of the configured servers.
  EXPECT_EQ(entry()->manifest.mcp_servers, std::vector<std::string>{"*"});
  EXPECT_EQ(call(set_radur_mcp_servers, "PUT", {{"servers", Json::array()}}, "not-an-id").status, 400u)
      << "the body is read before the id";
}

TEST_F(RadurSettingsRoutesTest, RestoreAppliesAStoredVersionUnderTheCurrentEnabledFlag) {
  // Builds a history of three versions: "first" while the agent is enabled, the suspend, then
  // "second". The version restored later is the oldest, so its stored flag differs from the
  // current one.
  HttpRequest patch_request = request(Json{{"description", "first"}}.dump());
  patch_request.method = "PATCH";
  ASSERT_EQ(patch_radur(state_, patch_request).status, 200u);
  ASSERT_EQ(call(suspend_radur, "PUT").status, 200u);
  patch_request = request(Json{{"description", "second"}}.dump());
  patch_request.method = "PATCH";
  ASSERT_EQ(patch_radur(state_, patch_request).status, 200u);

  HttpRequest list = request("");
  list.method = "GET";
  list.query = "limit=0";
  // The "versions" value is copied out of the temporary document, so it stays valid after this
  // statement.
  const Json newest = Json::parse(list_radur_manifest_history(state_, list).body)["versions"];
  ASSERT_EQ(newest.size(), 1u) << "a limit of 0 answers one";
  list.query = "limit=50";
  const Json versions = Json::parse(list_radur_manifest_history(state_, list).body)["versions"];
  ASSERT_EQ(versions.size(), 3u);
  const std::int64_t first = versions.back()["id"];
  EXPECT_EQ(versions.back()["change_source"], "api");
  // 0 is raised to 1, but a negative limit is refused rather than adjusted.
  list.query = "limit=-5";
  EXPECT_EQ(list_radur_manifest_history(state_, list).status, 400u);

  HttpRequest restore = request("");
  // version_id is added after the agent's id, so params.back() is the version in the later steps,
  // which overwrite only that value.
  restore.params.emplace_back("version_id", std::to_string(first));
  const HttpResponse restored = restore_radur_manifest_version(state_, restore);
  ASSERT_EQ(restored.status, 200u) << restored.body;
  EXPECT_EQ(Json::parse(restored.body),
            (Json{{"status", "ok"}, {"radur_id", radur_}, {"restored_version_id", first}}));
  EXPECT_EQ(entry()->manifest.description, "first");
  // The restored version was saved before the suspend. Its description comes back, but the flag
  // keeps its present value, so a suspended agent stays suspended.
  EXPECT_FALSE(entry()->manifest.enabled) << "a restore never enables the agent";
  EXPECT_EQ(history_sources().front(), "restore");

  // Far above the ids of the stored versions, so it is well formed but not found. "x1" below is no
  // number and fails earlier with 400.
  restore.params.back().second = std::to_string(first + 1000);
  const HttpResponse missing = restore_radur_manifest_version(state_, restore);
  EXPECT_EQ(missing.status, 404u);
  EXPECT_NE(missing.body.find("version_not_found"), std::string::npos) << missing.body;
  restore.params.back().second = "x1";
  EXPECT_EQ(restore_radur_manifest_version(state_, restore).status, 400u);
}

TEST_F(RadurSettingsRoutesTest, McpServerListIsWrittenIntoTheUsersFileInPlace) {
  write_manifest_by_hand(entry()->manifest);
  // Changes the list through the general patch route, which has to edit the existing file and not
  // replace it, or the comment on its first line would be lost.
  HttpRequest patch_request = request(Json{{"mcp_servers", {"files", "Web-Tools"}}}.dump());
  patch_request.method = "PATCH";
  ASSERT_EQ(patch_radur(state_, patch_request).status, 200u);
  const std::string after = core::read_file(manifest_file()).value_or("");
  EXPECT_TRUE(after.starts_with("# kept by the user\n")) << after;
  const auto on_disk = types::manifest_from_toml_text(after);
  ASSERT_TRUE(on_disk);
  // "Web-Tools" is accepted as the configured web_tools, but the caller's spelling is what gets
  // stored, in the file and on the live agent alike.
  EXPECT_EQ(on_disk->mcp_servers, (std::vector<std::string>{"files", "Web-Tools"})) << "stored as asked";
  EXPECT_EQ(entry()->manifest.mcp_servers, on_disk->mcp_servers);
  EXPECT_EQ(history_sources().front(), "mcp-servers");

  // A file that is no manifest is left alone; the agent still changes.
  ASSERT_TRUE(core::atomic_write(manifest_file(), "name = 5\n"));
  patch_request = request(Json{{"mcp_servers", Json::array()}}.dump());
  patch_request.method = "PATCH";
  ASSERT_EQ(patch_radur(state_, patch_request).status, 200u);
  EXPECT_EQ(core::read_file(manifest_file()).value_or(""), "name = 5\n");
  EXPECT_TRUE(entry()->manifest.mcp_servers.empty());
}

TEST_F(RadurSettingsRoutesTest, McpServerNamesMustBeKnown) {
  // The entry is written after SetUp and "gh" is still accepted below, so the catalogue is not
  // fixed by the time the fixture is ready.
  const fs::path catalog = home_.path() / "mcp" / "catalog";
  fs::create_directories(catalog);
  ASSERT_TRUE(core::atomic_write(catalog / "gh.toml", "id = \"gh\"\nname = \"GitHub\"\ndescription = \"d\"\n"
                                                      "category = \"devtools\"\n[transport]\ntype = \"stdio\"\n"
                                                      "command = \"npx\"\n"));
  // A braced list of strings such as {"gh", "files"} becomes a JSON array here. Json reads braces
  // as an object only when each element is a pair that starts with a string.
  const auto put = [&](const Json& servers) {
    return call(set_radur_mcp_servers, "PUT", {{"mcp_servers", servers}});
  };
  struct Case {
    Json servers;
    unsigned status;
  };
  // The cases share one agent, so each starts from the list the last accepted case left. The
  // refused third one starts from FILES and gh.
  const Case cases[] = {
      {{"*"}, 200},                      // every server, no lookup
      {{"FILES", "gh"}, 200},            // configured (any case) and catalogued
      {{"files", "nowhere"}, 400},       // the second is unknown
      {Json::array(), 200},
  };
  for (const auto& c : cases) {
    // Plain auto copies the vector, so the comparison after a refusal is with the old values and
    // not with whatever the entry holds by then.
    const auto before = entry()->manifest.mcp_servers;
    const HttpResponse answer = put(c.servers);
    EXPECT_EQ(answer.status, c.status) << c.servers.dump() << " " << answer.body;
    if (c.status != 200) {
      EXPECT_NE(answer.body.find("Unknown MCP server 'nowhere': not configured in config.toml"), std::string::npos)
          << answer.body;
      EXPECT_EQ(entry()->manifest.mcp_servers, before) << "a refused list changes nothing";
    } else {
      // Matching ignores case, but storing does not change it: the agent's list keeps "FILES".
      EXPECT_EQ(entry()->manifest.mcp_servers, c.servers.get<std::vector<std::string>>());
    }
  }

  // A name already on the agent's list stays acceptable after its server
  // is gone from the catalogue.
  ASSERT_EQ(put({"gh"}).status, 200u);
  fs::remove(catalog / "gh.toml");
  // The list held just "gh" before this call, which is why that name still passes, and "files" is
  // in the configuration. "gh-2" is neither listed nor known, and sharing a prefix with "gh" does
  // not help it.
  EXPECT_EQ(put({"gh", "files"}).status, 200u);
  EXPECT_EQ(put({"gh-2"}).status, 400u);
}

TEST_F(RadurSettingsRoutesTest, RenameCarriesTheIdentityNameAndChannelBindings) {
  const auto workspace = entry()->manifest.workspace;
  ASSERT_TRUE(workspace);
  const fs::path identity = fs::path(*workspace) / ".identity" / "IDENTITY.md";
  // The old name has to be in the identity file first, or finding the new one later would not
  // prove that the rename rewrote it.
  ASSERT_NE(core::read_file(identity).value_or("").find("name: helper\n"), std::string::npos);
  auto pool = state_.kernel->connection_pool();
  {
    // The block ends before the patch request, so the test holds no connection while the route
    // does its own work on the database.
    auto c = pool->get();
    ASSERT_TRUE(c);
    // The rows differ in who made them: user, config and api. The rename moves the first and the
    // last and leaves the config row, because the configuration file would still name the old
    // agent.
    ASSERT_TRUE((*c)->execute_batch(
        "INSERT INTO conversation_bindings (instance_name, conversation_id, radur_name, bound_by) "
        "VALUES ('tg', 'c1', 'helper', 'user');"
        "INSERT INTO channel_instance_defaults (instance_name, radur_name, bound_by) VALUES ('tg', 'helper', 'config');"
        "INSERT INTO channel_instance_defaults (instance_name, radur_name, bound_by) VALUES ('dc', 'helper', 'api');"));
  }
  HttpRequest patch_request = request(Json{{"name", "renamed"}}.dump());
  patch_request.method = "PATCH";
  ASSERT_EQ(patch_radur(state_, patch_request).status, 200u);
  EXPECT_NE(core::read_file(identity).value_or("").find("name: renamed\n"), std::string::npos);

  auto c = pool->get();
  ASSERT_TRUE(c);
  // A missing row or a failed query gives "?", which matches neither name, so the check fails with
  // a readable value.
  const auto bound = [&](std::string_view sql) { return (*c)->query_row<std::string>(sql).value_or("?"); };
  EXPECT_EQ(bound("SELECT radur_name FROM conversation_bindings WHERE conversation_id = 'c1'"), "renamed");
  EXPECT_EQ(bound("SELECT radur_name FROM channel_instance_defaults WHERE instance_name = 'dc'"), "renamed");
  EXPECT_EQ(bound("SELECT radur_name FROM channel_instance_defaults WHERE instance_name = 'tg'"), "helper")
      << "a binding from the configuration file keeps its name";
}

}  // namespace
}  // namespace corvexa::api::routes
