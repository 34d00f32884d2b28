// The agent-type catalogue over a booted kernel's home and database: which
// files the listing keeps and in what order, the detail of either source,
// the flat editor's create, patch-style update and delete with their
// refusals, the version history with its limit, restores of a version, the
// tool profiles, and which roles the pipeline lets write.

#include "api/routes/radur/radur_template_routes.h"

#include <gtest/gtest.h>

#include "api/auth/auth_middleware.h"
#include "api/routes/radur/radur_template_history_routes.h"
#include "api/routes/route_fixture.h"
#include "memory/db/store_support.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::radur;
namespace {

using Handler = HttpResponse (*)(const AppState&, const HttpRequest&);

// Each test lays files into the home folder and then calls the handler functions directly with a
// hand-built request. No router runs, so path parameters have to be supplied by the test. The
// helpers fold the answers into short lists of names or change sources that can be compared whole.
class TemplateRoutes : public RouteTest {
 protected:
  // The base setup has to come first because write() needs its home folder. Every test then starts
  // with one live agent, live-one, and no agent type of that name, which the name-clash cases
  // build on.
  void SetUp() override {
    RouteTest::SetUp();
    write("workspaces/agents/live-one/radur.toml", "name = \"live-one\"\ndescription = \"runs\"\n");
  }

  void write(const std::string& relative, std::string_view text) {
    // Parent folders are made on demand, so a test can name any path in one call. A failed ASSERT
    // here leaves only this helper and marks the test failed; the test body itself carries on.
    std::filesystem::create_directories((home_.path() / relative).parent_path());
    ASSERT_TRUE(core::atomic_write(home_.path() / relative, text));
  }
  bool exists(const std::string& relative) const { return std::filesystem::exists(home_.path() / relative); }
  // The query is handed over raw and still percent-encoded, so decoding it is part of what the
  // handler is tested for.
  HttpResponse call(Handler route, std::vector<std::pair<std::string, std::string>> params, std::string body = "{}",
                    std::string query = {}) {
    HttpRequest r = request(std::move(body));
    r.params = std::move(params);
    r.query = std::move(query);
    return route(state_, r);
  }
  // Creation takes its name from the JSON body, so the create cases pass an empty path name here.
  HttpResponse named(Handler route, const std::string& name, std::string body = "{}") {
    return call(route, {{"name", name}}, std::move(body));
  }
  // With exceptions switched off, a body that is not JSON parses to a discarded value instead of
  // throwing out of the parse.
  static Json body_of(const HttpResponse& answer) { return Json::parse(answer.body, nullptr, false); }
  // The entries the listing answers, in order, without the fixture's own
  // agent ("helper", whose workspace the kernel keeps).
  Json entries() {
    const HttpResponse answer = call(list_radur_templates, {});
    EXPECT_EQ(answer.status, 200u) << answer.body;
    const Json body = body_of(answer);
    // The total is compared before the fixture's agent is filtered out, so it has to count that
    // entry as well.
    EXPECT_EQ(body["total"], body["templates"].size());
    Json out = Json::array();
    for (const auto& entry : body["templates"]) {
      if (entry["name"] != "helper") out.push_back(entry);
    }
    return out;
  }
  std::vector<std::string> listed() {
    std::vector<std::string> names;
    for (const auto& entry : entries()) names.push_back(entry["name"]);
    return names;
  }
  // The history of `name` as "source" entries, newest first.
  std::vector<std::string> history(const std::string& name, std::string query = {}) {
    // The status check makes an empty result mean a known name without versions. Where a 404 is
    // expected, the tests call the route directly instead of using this helper.
    const HttpResponse answer = call(list_template_history, {{"name", name}}, "", std::move(query));
    EXPECT_EQ(answer.status, 200u) << answer.body;
    std::vector<std::string> sources;
    const Json body = body_of(answer);
    for (const auto& v : body.value("versions", Json::array())) sources.push_back(v["change_source"]);
    return sources;
  }
  std::int64_t newest_version_id(const std::string& name) {
    // Versions are answered newest first, so index 0 is the latest. Call this only once a version
    // has been recorded, since an empty list has no id to convert.
    return body_of(call(list_template_history, {{"name", name}}, ""))["versions"][0]["id"];
  }
  void run_sql(const std::string& sql) {
    // The connection comes from the kernel's own pool, so rows and triggers made here are seen by
    // the routes under test.
    auto c = memory::borrow(*state_.kernel->connection_pool());
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute_batch(sql));
  }
};

TEST_F(TemplateRoutes, ListingKeepsOneEntryPerNameInByteOrder) {
  EXPECT_EQ(listed(), (std::vector<std::string>{"live-one"}));
  write("radur-types/a.toml", "description = \"lower\"\n");
  write("radur-types/B.toml", "description = \"upper\"\n");
  // From here to the 65-character name, each file must drop out without failing the listing: a
  // wrong extension, an upper-case extension, a space in the name, broken TOML, a description of
  // the wrong type and a name that is too long.
  write("radur-types/notes.txt", "x");
  write("radur-types/x.TOML", "description = \"x\"\n");
  write("radur-types/bad name.toml", "description = \"x\"\n");
  write("radur-types/broken.toml", "name = [\n");
  write("radur-types/typed.toml", "description = 5\n");
  write("radur-types/" + std::string(65, 'n') + ".toml", "description = \"x\"\n");
  // 64 characters is the longest name accepted. This file stays in the listing while the one with
  // 65 is skipped.
  write("radur-types/" + std::string(64, 'm') + ".toml", "description = \"x\"\n");
  write("radur-types/live-one.toml", "description = \"the type\"\n");
  // Of these workspace entries only c counts. The folder without a manifest, the plain file and
  // the symlink must not be listed; following the link would show c's manifest a second time under
  // the name linked.
  write("workspaces/agents/c/radur.toml", "description = \"c\"\n");
  write("workspaces/agents/empty/notes.md", "x");
  write("workspaces/agents/plain-file", "x");
  std::filesystem::create_directory_symlink(home_.path() / "workspaces" / "agents" / "c",
                                            home_.path() / "workspaces" / "agents" / "linked");
  // Both a and c get a registry copy, so the different from_registry values below can only come
  // from one being an agent type and the other a live agent.
  write("registry/agents/a/radur.toml", "description = \"shared\"\n");
  write("registry/agents/c/radur.toml", "description = \"shared\"\n");

  // Byte order puts upper case first: B is 0x42 and a is 0x61. Agent types and live agents are
  // merged into one sequence, which is why c and live-one stand between a and the m name.
  EXPECT_EQ(listed(), (std::vector<std::string>{"B", "a", "c", "live-one", std::string(64, 'm')}));
  const Json found = entries();
  // Provider and model are copied from the answer because their defaults are not the subject here.
  // Comparing the whole object still fails on a missing or extra key.
  EXPECT_EQ(found[1], (Json{{"name", "a"}, {"description", "lower"}, {"provider", found[1]["provider"]},
                            {"model", found[1]["model"]}, {"source", "radur-type"}, {"editable", true},
                            {"from_registry", true}}));
  EXPECT_EQ(found[2]["source"], "radur");
  EXPECT_EQ(found[2]["from_registry"], false) << "a live agent never counts as from the registry";
  EXPECT_EQ(found[3]["source"], "radur-type") << "the agent type hides the live agent of its name";
  EXPECT_EQ(found[3]["description"], "the type");

  // The newer registry layout is chosen on the folder alone.
  write("registry/radur-types/other/radur.toml", "description = \"x\"\n");
  // Entry 1 is a, whose registry copy lies only under registry/agents. Once registry/radur-types
  // exists the older folder is no longer consulted, so the flag turns from true to false although
  // a's copy is still there.
  EXPECT_EQ(entries()[1]["from_registry"], false);

  // A folder or file that exists but cannot be read fails the whole listing.
  std::filesystem::create_directories(home_.path() / "radur-types" / "dir.toml");
  const HttpResponse failed = call(list_radur_templates, {});
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(body_of(failed)["message"], "Internal server error");
  // Removing the folder makes sure the second 500 can only come from the damaged manifest.
  std::filesystem::remove(home_.path() / "radur-types" / "dir.toml");
  // The byte 0xFF never occurs in valid UTF-8, so this manifest fails while being read, before any
  // TOML parsing.
  write("workspaces/agents/c/radur.toml", "description = \"\xFF\"\n");
  EXPECT_EQ(call(list_radur_templates, {}).status, 500u) << "a manifest that is not UTF-8 is unreadable";
}

TEST_F(TemplateRoutes, DetailServesEitherSourceAndRefusesUnusableNames) {
  // The name inside the file differs from the file name on purpose, so the checks below can tell
  // which of the two each field carries.
  write("radur-types/coder.toml", "# kept\nname = \"other\"\ndescription = \"codes\"\n");
  write("radur-types/broken.toml", "name = [\n");
  // A healthy live agent shares the name broken. The detail still answers 500, so a type that does
  // not parse is not replaced by the agent behind it.
  write("workspaces/agents/broken/radur.toml", "name = \"broken\"\n");
  write("radur-types/binary.toml", "name = \"\xFF\"\n");
  struct Case {
    std::string name;
    unsigned status;
    std::string error;  // the message of a refusal
  };
  // Reading treats an unusable name like a missing one: a.b and "bad name" get the same 404 text
  // as "nothing". The two 500s keep apart a file that was read but did not parse and one that
  // could not be read as text.
  const Case cases[] = {
      {"coder", 200, ""},
      {"live-one", 200, ""},
      {"a.b", 404, "Template 'a.b' not found"},
      {"bad name", 404, "Template 'bad name' not found"},
      {"nothing", 404, "Template 'nothing' not found"},
      {"broken", 500, "Invalid template manifest"},
      {"binary", 500, "Failed to read template"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = named(get_radur_template, c.name);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    if (!c.error.empty()) {
      EXPECT_EQ(body_of(answer)["message"], c.error) << c.name;
      EXPECT_FALSE(body_of(answer).contains("code")) << c.name;
    }
  }
  const Json own = body_of(named(get_radur_template, "coder"));
  // The outer name follows the path, coder, while spec and manifest repeat the file's own name,
  // other.
  EXPECT_EQ(own["name"], "coder");
  EXPECT_EQ(own["spec"]["name"], "other") << "the projection is the manifest's own";
  EXPECT_EQ(own["manifest"]["name"], "other");
  // The leading comment line would be lost if the parsed manifest were written out again, so this
  // shows that the stored text is answered as it stands.
  EXPECT_EQ(own["manifest_toml"], "# kept\nname = \"other\"\ndescription = \"codes\"\n");
  const Json live = body_of(named(get_radur_template, "live-one"));
  EXPECT_EQ(live["source"], "radur");
  EXPECT_EQ(live["editable"], false);
  EXPECT_TRUE(live["promotion_preview"].contains("findings"));
}

TEST_F(TemplateRoutes, FlatWritesAreRefusedInOrderAndLeaveNothingBehind) {
  write("radur-types/coder.toml", "name = \"coder\"\n");
  write("radur-types/broken.toml", "name = [\n");
  struct Case {
    Handler route;
    std::string name, body;
    unsigned status;
    std::string code, message;
  };
  // The rows run one after another on the same home and rely on each being refused, so that coder,
  // broken and live-one stay as they were. A body without a name is refused just like a/b, and the
  // 65 x characters are one over the limit. A clash with a live agent and a clash with an existing
  // type have separate codes.
  const Case cases[] = {
      {create_radur_type, "", "{}", 400, "template_invalid_name", "Invalid template name"},
      {create_radur_type, "", R"({"name":"a/b"})", 400, "template_invalid_name", "Invalid template name"},
      {create_radur_type, "", R"({"name":")" + std::string(65, 'x') + "\"}", 400, "template_invalid_name", ""},
      {create_radur_type, "", R"({"name":"live-one"})", 409, "template_name_taken",
       "'live-one' is the name of a live agent; pick another name for the agent type"},
      {create_radur_type, "", R"({"name":"coder"})", 409, "template_exists",
       "An agent type named 'coder' already exists"},
      {create_radur_type, "", R"({"name":"fresh","temperature":1})", 422, "invalid_input", ""},
      {create_radur_type, "", R"({"name":"fresh","tools":"x"})", 422, "invalid_input", ""},
      {create_radur_type, "", "{", 400, "invalid_json", ""},
      {update_radur_type, "../x", "{}", 400, "template_invalid_name", ""},
      {update_radur_type, "live-one", "{}", 409, "template_not_editable",
       "Radur type 'live-one' comes from a live agent workspace and is managed through /api/agents"},
      {update_radur_type, "nothing", "{}", 404, "template_not_found", "Template 'nothing' not found"},
      {update_radur_type, "broken", "{}", 500, "", "Invalid template manifest"},
      {update_radur_type, "coder", R"({"temperature":1})", 422, "invalid_input", ""},
      {delete_radur_type, "a.b", "", 400, "template_invalid_name", ""},
      {delete_radur_type, "live-one", "", 409, "template_not_editable", ""},
      {delete_radur_type, "nothing", "", 404, "template_not_found", ""},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = named(c.route, c.name, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << " " << c.body.substr(0, 30) << ": " << answer.body;
    const Json body = body_of(answer);
    // A missing code reads as the empty string, so an empty expected code means that the answer
    // carries none. An empty expected message is simply not compared.
    EXPECT_EQ(body.value("code", ""), c.code) << c.name << " " << c.body.substr(0, 30);
    if (!c.message.empty()) {
      EXPECT_EQ(body.value("message", ""), c.message) << c.name;
    }
  }
  // Several refusals come only after the name fresh was accepted, for example the unknown
  // temperature field, so a file written too early would show up here.
  EXPECT_FALSE(exists("radur-types/fresh.toml"));
  EXPECT_FALSE(exists("radur-types/live-one.toml"));
  EXPECT_TRUE(exists("workspaces/agents/live-one/radur.toml"));
  // The refused update of coder must not record a version either. The name fresh belongs to
  // neither a type nor an agent, so its history is a 404 and not an empty list.
  EXPECT_EQ(history("coder"), std::vector<std::string>{});
  EXPECT_EQ(call(list_template_history, {{"name", "fresh"}}, "").status, 404u);

  // A stored file that no longer reads is still removed.
  EXPECT_EQ(named(delete_radur_type, "broken", "").status, 200u);
}

TEST_F(TemplateRoutes, CreateUpdateDeleteKeepTheRestOfTheManifestAndItsHistory) {
  const HttpResponse created =
      named(create_radur_type, "", R"({"name":"writer","description":"drafts","tools":["file_read"]})");
  ASSERT_EQ(created.status, 201u) << created.body;
  // Braces around a single string build a one-element JSON array here, not a plain string.
  EXPECT_EQ(body_of(created)["spec"]["tools"], (Json{"file_read"}));
  EXPECT_EQ(body_of(created)["source"], "radur-type");
  EXPECT_EQ(history("writer"), (std::vector<std::string>{"create"}));

  // Fields outside the flat shape survive an update.
  write("radur-types/writer.toml",
        "name = \"writer\"\ndescription = \"drafts\"\nmax_history_messages = 7\n"
        "[[fallback_models]]\nprovider = \"p\"\nmodel = \"m\"\n");
  // The body asks for a new name and a new model. Only the model may change, and neither a rename
  // nor a second file may result.
  const HttpResponse updated = named(update_radur_type, "writer", R"({"name":"other","model":"big"})");
  ASSERT_EQ(updated.status, 200u) << updated.body;
  const Json detail = body_of(updated);
  EXPECT_EQ(detail["name"], "writer");
  EXPECT_EQ(detail["spec"]["name"], "writer") << "the path pins the identity";
  EXPECT_EQ(detail["spec"]["model"], "big");
  EXPECT_EQ(detail["spec"]["description"], "drafts") << "an absent member changes nothing";
  const std::string stored = detail["manifest_toml"];
  EXPECT_NE(stored.find("max_history_messages = 7"), std::string::npos) << stored;
  EXPECT_NE(stored.find("fallback_models"), std::string::npos) << stored;
  EXPECT_FALSE(exists("radur-types/other.toml"));
  // The update adds one entry above the creation. The text written by hand in between was never
  // recorded and does not appear.
  EXPECT_EQ(history("writer"), (std::vector<std::string>{"dashboard", "create"}));

  // An empty description is an instruction, not an omission.
  ASSERT_EQ(named(update_radur_type, "writer", R"({"description":""})").status, 200u);
  EXPECT_EQ(body_of(named(get_radur_template, "writer"))["spec"]["description"], "");
  // The same text again records nothing.
  ASSERT_EQ(named(update_radur_type, "writer", "{}").status, 200u);
  // The creation, the model change and the emptied description make three versions. The empty
  // patch produced the same text and added no fourth.
  EXPECT_EQ(history("writer").size(), 3u);

  const HttpResponse deleted = named(delete_radur_type, "writer", "");
  ASSERT_EQ(deleted.status, 200u);
  EXPECT_EQ(body_of(deleted), (Json{{"deleted", true}, {"name", "writer"}}));
  EXPECT_EQ(named(delete_radur_type, "writer", "").status, 404u);
  // The history goes with the type: once the file is deleted and no live agent has the name, the
  // route answers 404.
  EXPECT_EQ(call(list_template_history, {{"name", "writer"}}, "").status, 404u);
  ASSERT_EQ(named(create_radur_type, "", R"({"name":"writer"})").status, 201u);
  // Three versions existed before the delete, so a single entry shows that none of them comes back
  // when the name is used again.
  EXPECT_EQ(history("writer"), (std::vector<std::string>{"create"})) << "a new type starts a fresh history";
}

TEST_F(TemplateRoutes, HistoryLimitAndRestoreOfAVersion) {
  ASSERT_EQ(named(create_radur_type, "", R"({"name":"writer","description":"v0"})").status, 201u);
  const std::int64_t first = newest_version_id("writer");
  for (int i = 1; i <= 5; ++i) {
    // The pieces join to bodies such as {"description":"v1"}. Each text differs from the one
    // before, which matters because unchanged text records nothing; v0 to v5 therefore give six
    // versions.
    ASSERT_EQ(named(update_radur_type, "writer", R"({"description":"v)" + std::to_string(i) + "\"}").status, 200u);
  }
  struct Limit {
    std::string query;
    std::size_t entries;
  };
  // An absent, empty, non-numeric or negative limit still shows all six versions, and so does
  // 4294967296, one more than 32 unsigned bits can hold. The encoded %2B5 decodes to +5 and is
  // taken as five, while zero is a real limit and gives an empty list.
  const Limit limits[] = {{"", 6},          {"limit=", 6},  {"limit=abc", 6}, {"limit=-5", 6},
                          {"limit=4294967296", 6}, {"limit=%2B5", 5}, {"limit=2", 2}, {"limit=0", 0},
                          {"limit=4294967295", 6}};
  for (const auto& l : limits) EXPECT_EQ(history("writer", l.query).size(), l.entries) << l.query;
  const Json entry = body_of(call(list_template_history, {{"name", "writer"}}, "", "limit=1"))["versions"][0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : entry.items()) keys.push_back(key);
  // The keys are gathered in the order they stand in the answer, so this fixes their sequence as
  // well as their set.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "template_name", "timestamp", "manifest_toml", "change_source"}));
  // The history refuses an unusable name with 400, whereas the detail route answers 404 for the
  // same a.b.
  EXPECT_EQ(call(list_template_history, {{"name", "a.b"}}, "").status, 400u);
  EXPECT_EQ(history("live-one"), std::vector<std::string>{}) << "a live agent has a history, usually empty";

  ASSERT_EQ(named(create_radur_type, "", R"({"name":"reader"})").status, 201u);
  const std::int64_t readers = newest_version_id("reader");
  write("radur-types/corrupt.toml", "description = \"c\"\n");
  // The type file itself is valid and only the recorded text is cut short. It is planted by SQL
  // because the write routes refuse text that does not parse.
  run_sql("INSERT INTO template_versions (template_name, manifest_toml, change_source) VALUES ('corrupt', "
          "'name = [', 'toml')");
  const std::int64_t corrupt = newest_version_id("corrupt");
  const auto restore = [&](const std::string& name, const std::string& id) {
    return call(restore_template_version, {{"name", name}, {"version_id", id}}, "");
  };
  struct Case {
    std::string name, id;
    unsigned status;
    std::string code, message;
  };
  // The rows for a bad name, a live agent and an unknown type use an id that exists, so the
  // refusal must come from the name. The reader's id exists too but belongs to another type. The
  // corrupt row passes both the name and the owner checks and fails only when the stored text is
  // parsed.
  const Case cases[] = {
      {"writer", "x1", 400, "", ""},
      {"bad name", std::to_string(first), 400, "template_invalid_name", "invalid template name"},
      {"live-one", std::to_string(first), 409, "template_not_editable",
       "that name belongs to a live agent; restore it through /api/agents"},
      {"nothing", std::to_string(first), 404, "template_not_found", "Template 'nothing' not found"},
      {"writer", "999999", 404, "version_not_found", "version not found"},
      {"writer", std::to_string(readers), 400, "version_mismatch", "version does not belong to this template"},
      {"corrupt", std::to_string(corrupt), 500, "", "stored version is corrupt and cannot be restored"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = restore(c.name, c.id);
    EXPECT_EQ(answer.status, c.status) << c.name << " " << c.id << ": " << answer.body;
    // Here an empty expected code or message means that it is not checked.
    if (!c.code.empty()) {
      EXPECT_EQ(body_of(answer).value("code", ""), c.code) << c.name;
    }
    if (!c.message.empty()) {
      EXPECT_EQ(body_of(answer).value("message", ""), c.message) << c.name;
    }
  }
  EXPECT_EQ(named(get_radur_template, "corrupt").status, 200u) << "a refused restore leaves the file as it was";
  // None of the refused restores may add a version, so writer still has its creation and five
  // updates.
  EXPECT_EQ(history("writer").size(), 6u);

  // The type stands at v5 when its first version is brought back, so the restore has to jump over
  // all the later ones.
  const HttpResponse restored = restore("writer", std::to_string(first));
  ASSERT_EQ(restored.status, 200u) << restored.body;
  EXPECT_EQ(body_of(restored)["spec"]["description"], "v0");
  EXPECT_EQ(body_of(named(get_radur_template, "writer"))["spec"]["description"], "v0");
  const auto sources = history("writer");
  ASSERT_EQ(sources.size(), 7u) << "older versions stay; the restore lands on top";
  EXPECT_EQ(sources.front(), "restore");
}

TEST_F(TemplateRoutes, VersionsAreTrimmedToTheNewestFifty) {
  ASSERT_EQ(named(create_radur_type, "", R"({"name":"busy"})").status, 201u);
  const std::int64_t first = newest_version_id("busy");
  // The creation and the fifty updates d0 to d49 make 51 versions, one over the cap, so exactly
  // the first one has to go.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(named(update_radur_type, "busy", R"({"description":"d)" + std::to_string(i) + "\"}").status, 200u);
  }
  // A limit of 1000 is far above the cap, so the count of 50 comes from trimming the stored
  // versions. The type still exists, so the 404 below concerns the version that was dropped.
  EXPECT_EQ(history("busy", "limit=1000").size(), 50u);
  EXPECT_EQ(call(restore_template_version, {{"name", "busy"}, {"version_id", std::to_string(first)}}, "").status,
            404u);
}

TEST_F(TemplateRoutes, RegistryDiffNamesTheListedFieldsAndCountsTheRest) {
  // Both copies are overwritten on each call, so no case sees text left over from the one before.
  const auto diff = [&](const std::string& local, const std::string& registry) {
    write("radur-types/t.toml", local);
    write("registry/radur-types/t/radur.toml", registry);
    const HttpResponse answer = named(get_registry_diff, "t", "");
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return body_of(answer);
  };
  struct Case {
    std::string local, registry;
    bool identical;
    std::size_t unlisted;
    std::vector<std::string> fields;
  };
  // Comments and blank lines do not count as a difference, but the order of a list does. A changed
  // field outside the listed ones gives no entry, only a count: max_history_messages against an
  // empty registry copy yields identical false, one unlisted and no fields. In the last case
  // model.model is reported before module although the text has them the other way round.
  const Case cases[] = {
      {"description = \"d\"\n", "# shared copy\n\ndescription = \"d\"\n", true, 0, {}},
      {"description = \"a\"\n", "description = \"b\"\n", false, 0, {"description"}},
      {"tags = [\"a\", \"b\"]\n", "tags = [\"b\", \"a\"]\n", false, 0, {"tags"}},
      {"max_history_messages = 9\n", "", false, 1, {}},
      {"module = \"m\"\n[model]\nmodel = \"x\"\n", "", false, 0, {"model.model", "module"}},
  };
  for (const auto& c : cases) {
    const Json answer = diff(c.local, c.registry);
    EXPECT_EQ(answer["identical"], c.identical) << c.local;
    EXPECT_EQ(answer["unlisted_diffs"], c.unlisted) << c.local << answer.dump();
    std::vector<std::string> fields;
    for (const auto& f : answer["diff"]) fields.push_back(f["field"]);
    EXPECT_EQ(fields, c.fields) << c.local;
    // Both texts come back as stored, including the registry's comment line and a completely empty
    // copy.
    EXPECT_EQ(answer["local_toml"], c.local);
    EXPECT_EQ(answer["registry_toml"], c.registry);
  }
  EXPECT_EQ(diff("description = \"a\"\n", "description = \"b\"\n")["diff"][0],
            (Json{{"field", "description"}, {"local", "a"}, {"registry", "b"}}));

  write("radur-types/alone.toml", "description = \"x\"\n");
  // live-one gets a registry copy so that its 409 can only be due to the live agent and not to a
  // missing copy.
  write("registry/radur-types/live-one/radur.toml", "description = \"x\"\n");
  write("radur-types/broken.toml", "name = [\n");
  struct Refusal {
    Handler route;
    std::string name;
    unsigned status;
    std::string code;
  };
  // The local type is read before the registry is searched: broken has no registry copy either,
  // yet it answers 500, while alone parses and gets the registry's 404.
  const Refusal refusals[] = {
      {get_registry_diff, "a.b", 404, ""},           {restore_from_registry, "a.b", 404, ""},
      {get_registry_diff, "nothing", 404, ""},       {restore_from_registry, "nothing", 404, "template_not_found"},
      {get_registry_diff, "live-one", 409, "template_not_editable"},
      {restore_from_registry, "live-one", 409, "template_not_editable"},
      {get_registry_diff, "alone", 404, "registry_type_not_found"},
      {restore_from_registry, "alone", 404, "registry_type_not_found"},
      {get_registry_diff, "broken", 500, ""},
  };
  for (const auto& r : refusals) {
    const HttpResponse answer = named(r.route, r.name, "");
    EXPECT_EQ(answer.status, r.status) << r.name << ": " << answer.body;
    EXPECT_EQ(body_of(answer).value("code", ""), r.code) << r.name;
  }
  EXPECT_EQ(body_of(named(get_registry_diff, "alone", ""))["message"], "Radur type 'alone' not found in the registry");
  EXPECT_EQ(history("alone"), std::vector<std::string>{}) << "a refused restore records nothing";
}

TEST_F(TemplateRoutes, RestoreFromTheRegistryKeepsTheHandEditedTextFirst) {
  write("radur-types/t.toml", "# edited by hand\ndescription = \"mine\"\n");
  // This copy lies in the older registry layout, which serves the restore as long as
  // registry/radur-types does not exist.
  write("registry/agents/t/radur.toml", "description = \"shared\"\n");
  const HttpResponse restored = named(restore_from_registry, "t", "");
  ASSERT_EQ(restored.status, 200u) << restored.body;
  EXPECT_EQ(body_of(restored)["spec"]["description"], "shared");
  const Json versions = body_of(call(list_template_history, {{"name", "t"}}, ""))["versions"];
  // The hand-edited text was never recorded, so the restore first saves it as a version of its own
  // and then records the registry's text on top. The edit, with its comment line, can therefore be
  // brought back.
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0]["change_source"], "registry-restore");
  EXPECT_EQ(versions[1]["change_source"], "pre-registry-restore");
  EXPECT_EQ(versions[1]["manifest_toml"], "# edited by hand\ndescription = \"mine\"\n");
  EXPECT_EQ(body_of(named(get_registry_diff, "t", ""))["identical"], true);
  // At once again: the same content, no new version.
  EXPECT_EQ(named(restore_from_registry, "t", "").status, 200u);
  EXPECT_EQ(history("t").size(), 2u);

  // Without a place to keep the current text, nothing is overwritten.
  write("radur-types/t.toml", "description = \"edited again\"\n");
  // The trigger aborts every insert into the version table while the home folder stays writable.
  // The unchanged file at the end thus shows that the snapshot comes before the overwrite.
  run_sql("CREATE TRIGGER refuse_versions BEFORE INSERT ON template_versions BEGIN SELECT RAISE(ABORT, 'full'); END;");
  const HttpResponse refused = named(restore_from_registry, "t", "");
  EXPECT_EQ(refused.status, 500u);
  EXPECT_EQ(body_of(refused)["message"],
            "Could not save a snapshot of the current agent type, so the restore was cancelled and nothing was "
            "overwritten. Try again.");
  EXPECT_EQ(body_of(named(get_radur_template, "t"))["manifest_toml"], "description = \"edited again\"\n");
}

TEST_F(TemplateRoutes, ProfilesAreTheSixListedSets) {
  const Json all = body_of(call(list_profiles, {}));
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0], (Json{{"name", "minimal"}, {"tools", {"file_read", "file_list"}}}));
  EXPECT_EQ(all[5], (Json{{"name", "full"}, {"tools", {"*"}}}));
  // Index 3 makes the order of the tools part of the check, not only their presence.
  EXPECT_EQ(body_of(call(get_profile, {{"name", "coding"}}))["tools"][3], "shell_exec");
  // Profile names match exactly: a capital letter or a trailing space is neither folded nor
  // trimmed, and the message repeats the name as it was asked for.
  for (const std::string name : {"Coding", "custom", "coding "}) {
    const HttpResponse missing = call(get_profile, {{"name", name}});
    EXPECT_EQ(missing.status, 404u) << name;
    EXPECT_EQ(body_of(missing)["message"], "Profile '" + name + "' not found");
  }
  // The request is built by hand because call() offers no way to set a language. The message is
  // translated, but the name inside it stays as given.
  HttpRequest russian = request("");
  russian.params = {{"name", "nope"}};
  russian.language = "ru";
  EXPECT_EQ(body_of(get_profile(state_, russian))["message"], "Профиль 'nope' не найден");
}

// The tests above call the handlers directly, so the role check is asked here on its own. It needs
// only a role, a method and a path, hence no fixture and no kernel.
TEST(TemplateRouteRoles, OnlyAdminsAndOwnersWriteAgentTypes) {
  using types::UserRole;
  struct Case {
    UserRole role;
    std::string method, path;
    bool allowed;
  };
  // Reading is open even to Viewer, while User is turned away from creating, updating, deleting
  // and both kinds of restore. Admin and Owner are each tried with one write.
  const Case cases[] = {
      {UserRole::Viewer, "GET", "/api/templates", true},
      {UserRole::Viewer, "GET", "/api/templates/coder/history", true},
      {UserRole::Viewer, "POST", "/api/templates", false},
      {UserRole::User, "POST", "/api/templates", false},
      {UserRole::User, "PUT", "/api/templates/coder", false},
      {UserRole::User, "DELETE", "/api/templates/coder", false},
      {UserRole::User, "POST", "/api/templates/coder/history/1/restore", false},
      {UserRole::User, "POST", "/api/templates/coder/restore", false},
      {UserRole::Admin, "PUT", "/api/templates/coder", true},
      {UserRole::Owner, "DELETE", "/api/templates/coder", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user_role_allows_request(c.role, c.method, c.path), c.allowed)
        << types::role_name(c.role) << " " << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace corvexa::api::routes
