// The raw TOML routes of agent types over a booted kernel's home and
// database: which copy GET serves and its plain-text misses, the order of
// the write routes' refusals with their codes, the one-write create, the
// replacement of an operator's type only, and one recorded version per
// successful write.

#include "api/routes/radur/radur_template_toml_routes.h"

#include <gtest/gtest.h>

#include "api/routes/route_fixture.h"
#include "memory/db/store_support.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::radur;
namespace {

using Handler = HttpResponse (*)(const AppState&, const HttpRequest&);

// The raw text routes are called directly, with the name as a path parameter and the TOML as the
// body. Results are checked through the answer, the files in the home folder and the version table
// itself.
class TemplateTomlRoute : public RouteTest {
 protected:
  // live-one exists only as a live agent and is the name that both write routes must refuse.
  void SetUp() override {
    RouteTest::SetUp();
    write("workspaces/agents/live-one/radur.toml", "name = \"live-one\"\n");
  }

  void write(const std::string& relative, std::string_view text) {
    std::filesystem::create_directories((home_.path() / relative).parent_path());
    // A failed write ends only this helper; the test is marked failed but goes on.
    ASSERT_TRUE(core::atomic_write(home_.path() / relative, text));
  }
  // The TOML content type is set on each request, including reads, where the body is empty.
  HttpResponse call(Handler route, const std::string& name, std::string body = {}) {
    HttpRequest r = request(std::move(body));
    r.headers.set("content-type", "application/toml");
    r.params = {{"name", name}};
    return route(state_, r);
  }
  // The change sources recorded for `name`, oldest first.
  std::string versions_of(const std::string& name) {
    // The table is read directly so that names without a type, such as fresh, can be asked about
    // too. With no rows group_concat gives NULL, which COALESCE turns into an empty string; a
    // question mark means that the query itself failed.
    auto c = memory::borrow(*state_.kernel->connection_pool());
    EXPECT_TRUE(c);
    return (*c)
        ->query_row<std::string>("SELECT COALESCE(group_concat(change_source, ','), '') FROM (SELECT change_source "
                                 "FROM template_versions WHERE template_name = ?1 ORDER BY rowid)",
                                 name)
        .value_or("?");
  }
  static Json body_of(const HttpResponse& answer) { return Json::parse(answer.body, nullptr, false); }
};

TEST_F(TemplateTomlRoute, GetServesTheStoredTextOrAPlainTextMiss) {
  write("radur-types/coder.toml", "# kept as written\nname = \"coder\"\n");
  // broken has no live agent to fall back on and ends in a 500, while shadow below has the same
  // kind of damage but is answered from its workspace.
  write("radur-types/broken.toml", "name = \"\xFF\xFE\"\n");
  // An unreadable agent-type file gives way to a live agent's manifest.
  write("radur-types/shadow.toml", "name = \"\xFF\"\n");
  write("workspaces/agents/shadow/radur.toml", "name = \"shadow\"\n");
  struct Case {
    std::string name;
    unsigned status;
    std::string body;
  };
  const Case cases[] = {
      {"coder", 200, "# kept as written\nname = \"coder\"\n"},
      {"live-one", 200, "name = \"live-one\"\n"},
      {"bad name", 404, "Template 'bad name' not found"},
      {"a.b", 404, "Template 'a.b' not found"},
      {"nothing", 404, "Template 'nothing' not found"},
      {"broken", 500, "Failed to read template"},
      {"shadow", 200, "name = \"shadow\"\n"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = call(get_radur_template_toml, c.name);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.body, c.body) << c.name;
    // Refusals are plain text as well, not JSON. Only the start is compared, so a charset may
    // follow.
    EXPECT_TRUE(answer.headers.get("content-type").value_or("").starts_with("text/plain")) << c.name;
  }
  // Both copies: the agent type's file is the one served.
  write("workspaces/agents/coder/radur.toml", "name = \"live coder\"\n");
  EXPECT_EQ(call(get_radur_template_toml, "coder").body, "# kept as written\nname = \"coder\"\n");
}

TEST_F(TemplateTomlRoute, WritesAreRefusedInOrderAndLeaveNothingBehind) {
  write("radur-types/coder.toml", "name = \"coder\"\n");
  // One byte over the limit. The filler makes the whole text a single TOML comment, which would
  // parse, so only its size can be the reason for a refusal.
  const std::string too_large(kMaxTemplateTomlBytes + 1, '#');
  struct Case {
    Handler route;
    std::string name, body;
    unsigned status;
    std::string code;
  };
  // The rows also pin the order of the checks. Replacing the missing type "nothing" with an
  // oversized body answers 404, so the target is looked up before the size is judged, while coder
  // with the same body gets the size refusal. The text model = 5 is valid TOML but has the wrong
  // type for a manifest, and it shares the code of text that does not parse.
  const Case cases[] = {
      {post_radur_template_toml, "bad name", "", 400, "template_invalid_name"},
      {put_radur_template_toml, "../x", "", 400, "template_invalid_name"},
      {post_radur_template_toml, "fresh", too_large, 400, "template_manifest_too_large"},
      {put_radur_template_toml, "nothing", too_large, 404, "template_not_found"},
      {put_radur_template_toml, "live-one", "", 409, "template_not_editable"},
      {put_radur_template_toml, "coder", too_large, 400, "template_manifest_too_large"},
      {post_radur_template_toml, "fresh", "name = [", 400, "template_invalid_toml"},
      {put_radur_template_toml, "coder", "model = 5", 400, "template_invalid_toml"},
      {post_radur_template_toml, "live-one", "description = \"d\"", 409, "template_name_taken"},
      {post_radur_template_toml, "coder", "description = \"d\"", 409, "template_exists"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = call(c.route, c.name, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << " " << c.body.substr(0, 20);
    EXPECT_EQ(body_of(answer).value("code", ""), c.code) << answer.body.substr(0, 200);
  }
  const Json unreadable = body_of(call(post_radur_template_toml, "fresh", "name = ["));
  EXPECT_EQ(unreadable["message"], "Invalid template manifest");
  // The parser's complaint travels in the details, apart from the general message.
  EXPECT_TRUE(unreadable["details"].contains("toml_error"));
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "radur-types" / "fresh.toml"));
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "radur-types" / "live-one.toml"));
  EXPECT_EQ(call(get_radur_template_toml, "coder").body, "name = \"coder\"\n");
  // coder was written straight to disk, so an empty list means that none of the refused
  // replacements recorded a version.
  EXPECT_EQ(versions_of("coder"), "");
  EXPECT_EQ(versions_of("fresh"), "");

  // A body that is not UTF-8 text is refused before anything is read.
  EXPECT_EQ(call(post_radur_template_toml, "bad name", "description = \"\xFF\"").status, 400u);
}

TEST_F(TemplateTomlRoute, CreateInOneWriteThenReplaceWithTheIdentityPinnedToThePath) {
  // The document carries a foreign name and a key the manifest does not know. Neither stops the
  // creation: the name gives way to the path, and the unknown key is reported and left out of the
  // stored text.
  const HttpResponse created =
      call(post_radur_template_toml, "writer", "name = \"other\"\ndescription = \"drafts\"\nsesion_mode = \"x\"\n");
  ASSERT_EQ(created.status, 201u) << created.body;
  const Json detail = body_of(created);
  std::vector<std::string> keys;
  for (const auto& [key, value] : detail.items()) keys.push_back(key);
  // The sequence of the keys is checked too. unknown_keys comes last and is present only when
  // there is something to report.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "source", "editable", "spec", "promotion_preview", "manifest",
                                            "manifest_toml", "unknown_keys"}));
  EXPECT_EQ(detail["source"], "radur-type");
  EXPECT_EQ(detail["editable"], true);
  EXPECT_EQ(detail["spec"]["name"], "writer") << "the path's name wins over the document's";
  EXPECT_EQ(detail["manifest"]["description"], "drafts");
  EXPECT_EQ(detail["unknown_keys"], (Json{"sesion_mode"}));
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "radur-types" / "other.toml"));
  const std::string stored = call(get_radur_template_toml, "writer").body;
  EXPECT_EQ(stored, detail["manifest_toml"]) << "the answer carries the text as written";
  EXPECT_EQ(stored.find("sesion_mode"), std::string::npos);
  EXPECT_EQ(versions_of("writer"), "create");
  // The refused repeat must leave the recorded versions alone, so the list still holds the single
  // creation.
  EXPECT_EQ(call(post_radur_template_toml, "writer", "description = \"drafts\"").status, 409u)
      << "a repeated create is refused";
  EXPECT_EQ(versions_of("writer"), "create");

  // This body has no name at all, and the path supplies it again. The key extra is unknown too,
  // but its table is empty.
  const HttpResponse replaced = call(put_radur_template_toml, "writer", "description = \"edits\"\nextra = {}\n");
  ASSERT_EQ(replaced.status, 200u) << replaced.body;
  EXPECT_FALSE(body_of(replaced).contains("unknown_keys")) << "an empty table is not reported";
  EXPECT_EQ(body_of(replaced)["spec"]["name"], "writer");
  EXPECT_NE(call(get_radur_template_toml, "writer").body.find("edits"), std::string::npos);
  // A replacement is recorded as toml, which sets it apart from the flat editor's dashboard
  // entries.
  EXPECT_EQ(versions_of("writer"), "create,toml");

  // A name with both an agent-type file and a live agent is the file's.
  write("workspaces/agents/writer/radur.toml", "name = \"writer\"\n");
  // live-one was refused with 409 because it has no type file. Here the file exists, so the live
  // agent of the same name does not block the replacement.
  EXPECT_EQ(call(put_radur_template_toml, "writer", "description = \"again\"").status, 200u);
}

}  // namespace
}  // namespace corvexa::api::routes
