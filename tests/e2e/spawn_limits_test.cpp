// The built daemon refusing what a manifest may not reach: a key variable the
// configuration does not declare (and any key for an endpoint it does not
// know), grants beyond the caller's role, an operator's explicit execution
// policy widened by grants, workspaces that are not the agent's own; and the
// modes of the folders and files it makes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/digest.h"
#include "core/json.h"
#include "support/daemon_process.h"
#include "support/daemon_suite.h"
#include "support/fake_openai_server.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

// Spawns and patches agents over HTTP and checks which manifests are refused, with what status and
// message, and what the accepted ones lead to. One daemon and two fake model servers serve the
// whole suite: the configuration names known_ as the "fake-local" endpoint, while stranger_
// appears only in manifests. Tests build TOML with manifest(), submit it through spawn() or a
// PATCH, and read the outcome with spawned_id() or error_of(). Agents and recorded requests
// outlive a test, so each test uses agent names of its own.
constexpr std::string_view kMaster = "e2e-limits-master-0123456789abcdef";
constexpr std::string_view kAdminKey = "limits-ada-key";
constexpr std::string_view kDeclaredEnv = "SPAWN_LIMITS_PROVIDER_KEY";

namespace fs = std::filesystem;

// Keeps only the permission bits, so a regular file's 0100600 becomes 0600. A path that cannot be
// read gives 0, which fails the comparisons with 0600 and 0700.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<unsigned>(st.st_mode & 0777);
}

// A file that cannot be opened reads as empty text, so a search for an expected phrase fails.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class SpawnLimits : public DaemonSuite {
 protected:
  static void SetUpTestSuite() {
    // The servers must exist before the daemon starts, because write_config puts known_'s address
    // in the configuration.
    known_ = new FakeOpenAiServer();
    stranger_ = new FakeOpenAiServer();
    // AWS_SECRET_ACCESS_KEY really is set in the daemon's environment but not declared in its
    // configuration, so a manifest naming it asks for a value that exists.
    start_shared_daemon(CORVEXA_DAEMON_PATH, write_config,
                        {{std::string(kDeclaredEnv), "sk-declared"}, {"AWS_SECRET_ACCESS_KEY", "aws-secret-value"}});
  }
  static void TearDownTestSuite() {
    // The daemon stops first, so it never outlives the endpoints it calls.
    stop_shared_daemon();
    delete stranger_;
    delete known_;
  }

  // The operator's file, written readable by everyone as an editor might
  // leave it.
  static void write_config(const fs::path& home) {
    // Only ada's key hash is stored, while requests as ada carry the plain key. The "fake-local"
    // entries tie one endpoint to one key variable, and the explicit allowlist mode is what the
    // shell agent is later checked against.
    write_file(home / "config.toml",
               "api_key = \"" + std::string(kMaster) + "\"\n[[users]]\nname = \"ada\"\nrole = \"admin\"\n"
               "api_key_hash = \"$sha256$" + core::sha256_hex(kAdminKey) + "\"\n"
               "[exec_policy]\nmode = \"allowlist\"\n"
               "[provider_urls]\nfake-local = \"" + known_->base_url() + "\"\n"
               "[provider_api_keys]\nfake-local = \"" + std::string(kDeclaredEnv) + "\"\n");
    ::chmod((home / "config.toml").c_str(), 0644);
  }

  static WireResponse send(std::string_view method, std::string_view path, std::string_view key,
                           std::string_view body = {}) {
    std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    request += "Authorization: Bearer " + std::string(key) + "\r\n";
    if (!body.empty()) request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    request += body;
    const auto answers = http_exchange(port_, request);
    return answers.empty() ? WireResponse{} : answers.front();
  }

  // A manifest named `name` on the fake provider at `base_url`; `top` goes
  // before the first table, `tables` after the model section.
  static std::string manifest(std::string_view name, std::string_view base_url, std::string_view model_extra = {},
                              std::string_view top = {}, std::string_view tables = {}) {
    // Order matters in TOML: a key belongs to the table header above it. A `workspace` line placed
    // after [model] would become model.workspace, so `top` comes first and `model_extra` directly
    // follows the model's keys.
    return "name = \"" + std::string(name) + "\"\n" + std::string(top) +
           "[model]\nprovider = \"fake-local\"\nmodel = \"gpt-4o\"\nbase_url = \"" + std::string(base_url) + "\"\n" +
           std::string(model_extra) + std::string(tables);
  }

  static WireResponse spawn(std::string_view key, const std::string& manifest_toml) {
    // Dumping through Json escapes the quotes and newlines of the TOML text.
    return send("POST", "/api/agents", key, Json{{"manifest_toml", manifest_toml}}.dump());
  }

  static std::string spawned_id(const WireResponse& answer) {
    // A gtest ASSERT cannot be used in a function that returns a value, so a wrong status is only
    // recorded here. Callers stop the test themselves by asserting that the id is not empty.
    EXPECT_EQ(answer.status, 201u) << answer.body;
    return Json::parse(answer.body, nullptr, false).value("radur_id", "");
  }

  static std::string error_of(const WireResponse& answer) {
    // Falls back to the raw body when there is no "error" member, so a failed search still has
    // text to show. A string error comes back unescaped, which lets callers look for
    // ToolInvoke("shell_exec") with plain quotes.
    const Json body = Json::parse(answer.body, nullptr, false);
    if (!body.is_object() || !body.contains("error")) return answer.body;
    const Json& error = body["error"];
    return error.is_string() ? error.get<std::string>() : error.dump();
  }

  static inline FakeOpenAiServer* known_ = nullptr;
  static inline FakeOpenAiServer* stranger_ = nullptr;
};

TEST_F(SpawnLimits, AManifestNamesOnlyKeyVariablesTheConfigurationDeclares) {
  const std::string stranger = stranger_->base_url();
  struct Case {
    std::string manifest_toml;
    std::string field;
  };
  // The rows are sent with the master key, so the refusal does not depend on a lesser role. The
  // second hides the variable in a fallback model, and the error must give its index, as in
  // fallback_models[0].api_key_env.
  const Case refused[] = {
      {manifest("thief", stranger, "api_key_env = \"AWS_SECRET_ACCESS_KEY\"\n"), "model.api_key_env"},
      {manifest("thief", stranger, {}, {},
                "[[fallback_models]]\nprovider = \"fake-local\"\nmodel = \"x\"\nbase_url = \"" + stranger +
                    "\"\napi_key_env = \"AWS_SECRET_ACCESS_KEY\"\n"),
       "fallback_models[0].api_key_env"},
      {manifest("thief", stranger, "api_key_env = \"CORVEXA_API_KEY\"\n"), "model.api_key_env"},
  };
  for (const auto& c : refused) {
    const WireResponse answer = spawn(kMaster, c.manifest_toml);
    EXPECT_EQ(answer.status, 400u) << answer.body;
    EXPECT_NE(error_of(answer).find(c.field + ": `"), std::string::npos) << answer.body;
    EXPECT_NE(error_of(answer).find("is not a provider key variable the configuration declares"), std::string::npos);
  }
  // A refused spawn must leave no agent behind, so the list is searched for the name.
  EXPECT_EQ(send("GET", "/api/agents", kMaster).body.find("\"thief\""), std::string::npos);

  // The declared variable reaches the configured endpoint.
  const std::string id = spawned_id(spawn(kMaster, manifest("keeper", known_->base_url(),
                                                            "api_key_env = \"" + std::string(kDeclaredEnv) + "\"\n")));
  ASSERT_FALSE(id.empty());
  known_->enqueue_chat("Kept.");
  const WireResponse reply = send("POST", "/api/agents/" + id + "/message", kMaster, R"({"message":"Hi"})");
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(Json::parse(reply.body)["response"], "Kept.");
  ASSERT_FALSE(known_->requests().empty());
  // The header carries the variable's value from the daemon's environment, not its name.
  EXPECT_EQ(known_->requests().back().header("authorization"), "Bearer sk-declared");

  // Replacing the manifest cannot bring the variable in either.
  const WireResponse replaced =
      send("PATCH", "/api/agents/" + id, kMaster,
           Json{{"manifest_toml", manifest("keeper", stranger, "api_key_env = \"AWS_SECRET_ACCESS_KEY\"\n")}}.dump());
  EXPECT_EQ(replaced.status, 400u) << replaced.body;
  EXPECT_NE(replaced.body.find("model.api_key_env: `AWS_SECRET_ACCESS_KEY`"), std::string::npos) << replaced.body;

  // Even a declared variable is not sent to an endpoint only the manifest names.
  const std::string roamer = spawned_id(
      spawn(kMaster, manifest("roamer", stranger, "api_key_env = \"" + std::string(kDeclaredEnv) + "\"\n")));
  ASSERT_FALSE(roamer.empty());
  stranger_->enqueue_chat("Roamed.");
  EXPECT_EQ(send("POST", "/api/agents/" + roamer + "/message", kMaster, R"({"message":"Hi"})").status, 200u);
  // Exactly one request also shows that the refused manifests and the refused replacement above
  // never reached this server.
  ASSERT_EQ(stranger_->requests().size(), 1u);
  // nullopt means the header is absent altogether, not sent with an empty value.
  EXPECT_EQ(stranger_->requests()[0].header("authorization"), std::nullopt);
  for (const auto& request : stranger_->requests()) {
    EXPECT_EQ(request.body.find("aws-secret-value"), std::string::npos);
  }
}

TEST_F(SpawnLimits, AnAdminCannotGrantTheOwnersCapabilities) {
  const std::string url = known_->base_url();
  struct Case {
    std::string top;
    std::string tables;
    std::string named;
  };
  // Patterns count as grants too: "*" and "process_*" are refused like a plain "shell_exec". In
  // the fourth row file_read is a grant the admin may give, as "modest" shows below, so the error
  // must name the shell entry.
  const Case cases[] = {
      {{}, "[capabilities]\ntools = [\"shell_exec\"]\n", "ToolInvoke(\"shell_exec\")"},
      {{}, "[capabilities]\ntools = [\"*\"]\n", "ToolInvoke(\"*\")"},
      {{}, "[capabilities]\ntools = [\"process_*\"]\n", "ToolInvoke(\"process_*\")"},
      {{}, "[capabilities]\ntools = [\"file_read\"]\nshell = [\"ls\"]\n", "ShellExec(\"ls\")"},
      {{}, "[capabilities]\nnetwork = [\"*\"]\n", "NetConnect(\"*\")"},
      {"exec_policy = \"full\"\n", {}, "exec_policy.mode = \"full\""},
  };
  for (const auto& c : cases) {
    const WireResponse answer = spawn(kAdminKey, manifest("grabby", url, {}, c.top, c.tables));
    // 403, not the 400 of a bad manifest: the same shell_exec grant is accepted from the master
    // key further down.
    EXPECT_EQ(answer.status, 403u) << c.named << " " << answer.body;
    EXPECT_NE(error_of(answer).find(c.named), std::string::npos) << answer.body;
    EXPECT_NE(error_of(answer).find("role 'admin'"), std::string::npos) << answer.body;
  }
  // Narrow grants are the admin's to give, and the owner gives the shell.
  const std::string modest = spawned_id(spawn(
      kAdminKey, manifest("modest", url, {}, {}, "[capabilities]\ntools = [\"file_read\"]\nnetwork = [\"api.example.com:443\"]\n")));
  ASSERT_FALSE(modest.empty());
  // Starts from an agent the admin was allowed to make, so the refusal shows that a replacement
  // manifest is held to the role as a spawn is.
  const WireResponse widened =
      send("PATCH", "/api/agents/" + modest, kAdminKey,
           Json{{"manifest_toml", manifest("modest", url, {}, {}, "[capabilities]\ntools = [\"shell_exec\"]\n")}}.dump());
  EXPECT_EQ(widened.status, 403u) << widened.body;
  // This searches the raw JSON body, where the inner quotes are still escaped; error_of would have
  // removed the backslashes.
  EXPECT_NE(widened.body.find("ToolInvoke(\\\"shell_exec\\\")"), std::string::npos) << widened.body;

  // Under the operator's explicit allow-list mode, the owner's shell agent
  // stays in that mode rather than being promoted to full.
  const std::string shell = spawned_id(spawn(kMaster, manifest("sheller", url, {}, {}, "[capabilities]\ntools = [\"shell_exec\"]\n")));
  ASSERT_FALSE(shell.empty());
  const WireResponse shown = send("GET", "/api/agents/" + shell, kMaster);
  ASSERT_EQ(shown.status, 200u) << shown.body;
  EXPECT_EQ(Json::parse(shown.body)["exec_policy"]["mode"], "allowlist") << shown.body;
}

TEST_F(SpawnLimits, WorkspacesStayInsideTheAgentsOwnPlaces) {
  const std::string url = known_->base_url();
  const fs::path area = home_->path() / "workspaces";
  fs::create_directories(area / "agents" / "victim");
  // The link's own path lies directly in the workspaces folder, but it resolves to another agent's
  // folder, so a check of the text alone would let it through.
  fs::create_symlink(area / "agents" / "victim", area / "shortcut");
  struct Case {
    std::string top;
    std::string tables;
  };
  // The rows cover the workspaces folder itself (relative and absolute), the agents folder, places
  // under "agents" and "hands", and the link. The last names the victim's folder through a
  // [workspaces] table instead of the top-level key.
  const Case refused[] = {
      {"workspace = \".\"\n", {}},
      {"workspace = \"agents/victim\"\n", {}},
      {"workspace = \"agents\"\n", {}},
      {"workspace = \"hands/helper\"\n", {}},
      {"workspace = \"" + area.string() + "\"\n", {}},
      {"workspace = \"shortcut\"\n", {}},
      {{}, "[workspaces.loot]\npath = \"agents/victim\"\n"},
  };
  for (const auto& c : refused) {
    const WireResponse answer = spawn(kMaster, manifest("squatter", url, {}, c.top, c.tables));
    EXPECT_EQ(answer.status, 400u) << c.top << c.tables << " " << answer.body;
    EXPECT_NE(error_of(answer).find("Workspace path"), std::string::npos) << answer.body;
  }
  const std::string id = spawned_id(spawn(kMaster, manifest("settler", url, {}, "workspace = \"shared/settler\"\n")));
  ASSERT_FALSE(id.empty());
  // The relative path is resolved under the workspaces folder, and the identity folder is there
  // after the spawn without a message being sent.
  EXPECT_TRUE(fs::is_directory(area / "shared" / "settler" / ".identity"));
}

TEST_F(SpawnLimits, WhatTheDaemonMakesIsPrivate) {
  const fs::path config = home_->path() / "config.toml";
  // write_config left this file at 0644, so 0600 shows that the daemon tightened a file it did not
  // create.
  EXPECT_EQ(mode_of(config), 0600u);
  EXPECT_NE(read_text(home_->path() / "logs" / "radur-ostrel.log").find("config.toml holds a secret"),
            std::string::npos);

  // No workspace key is given, so the daemon picks the folder itself: workspaces/agents/ followed
  // by the agent's name.
  ASSERT_FALSE(spawned_id(spawn(kMaster, manifest("private", known_->base_url()))).empty());
  const fs::path workspace = home_->path() / "workspaces" / "agents" / "private";
  // Folders need the execute bit to be entered, hence 0700 here against 0600 for the files below.
  for (const fs::path& dir : {home_->path() / "workspaces", workspace, workspace / ".identity", workspace / "memory"}) {
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
  for (const fs::path& file : {workspace / "RADUR.json", workspace / ".identity" / "SOUL.md"}) {
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }

}

}  // namespace
}  // namespace corvexa::testing
