/*
 * Exercises listing, reading, writing and deleting an agent's identity files by calling the
 * handlers directly on the fixture's state, then looking at the disk to see what really happened.
 * A name resolves to ".identity" first and to the workspace root second, and the tests hold list,
 * read, write and delete to that same order. Symbolic links into a separate temporary directory
 * check that no operation reaches outside the workspace. Refusals are checked for their order as
 * well as their status, since that order differs between routes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/routes/radur/radur_file_routes.h"
#include "api/routes/route_fixture.h"
#include "core/fs.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::radur;
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Helpers that build one request per operation and pass it to the handler without going through a
// route table, so the path parameters must be filled in by hand. An empty id argument stands for
// the fixture's own agent.
class RadurFileRoutesTest : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    const auto entry = state_.kernel->ports().agents->radur_entry(*types::RadurId::parse(radur_));
    ASSERT_TRUE(entry && entry->manifest.workspace);
    // Canonical, so that paths the tests build from it hold no links of their own. Fails the setup
    // by throwing if the directory does not exist.
    workspace_ = fs::canonical(*entry->manifest.workspace);
  }

  HttpResponse put(std::string name, std::string content, std::string id = {}) {
    HttpRequest req;
    req.method = "PUT";
    req.headers.set("content-type", "application/json");
    req.body = Json{{"content", std::move(content)}}.dump();
    req.params = {{"id", id.empty() ? radur_ : id}, {"filename", std::move(name)}};
    return set_radur_file(state_, req);
  }

  // Checks the status itself and returns the body either way, so a caller expecting a refusal can
  // compare the error object.
  Json list(std::optional<AuthenticatedApiUser> user = std::nullopt, unsigned status = 200) {
    HttpRequest req;
    req.method = "GET";
    req.params = {{"id", radur_}};
    req.user = std::move(user);
    const HttpResponse answer = list_radur_files(state_, req);
    EXPECT_EQ(answer.status, status) << answer.body;
    return Json::parse(answer.body);
  }

  // Gives null when the name is not listed, which then fails the caller's comparison with a full
  // row.
  Json row(const Json& listed, std::string_view name) {
    for (const Json& file : listed["files"]) {
      if (file["name"] == name) return file;
    }
    return Json();
  }

  // GET or DELETE of one file.
  HttpResponse at(HttpResponse (*route)(const AppState&, HttpRequest&), std::string name, std::string id = {},
                  std::optional<AuthenticatedApiUser> user = std::nullopt) {
    HttpRequest req;
    // The method follows from which handler was passed: get_radur_file is a GET, anything else is
    // sent as a DELETE.
    req.method = route == get_radur_file ? "GET" : "DELETE";
    req.params = {{"id", id.empty() ? radur_ : id}, {"filename", std::move(name)}};
    req.user = std::move(user);
    return route(state_, req);
  }

  // A file that cannot be read yields a marker text, so a comparison fails with a clear message
  // instead of throwing.
  static std::string read(const fs::path& path) { return core::read_file(path).value_or("<missing>"); }

  fs::path workspace_;
  // Stands for the world beyond the workspace; the links in the tests below lead here.
  testing::TempDir outside_;
};

TEST_F(RadurFileRoutesTest, ListsTheAllowListInOrderAndWritesWhereTheFileLives) {
  // Clears what the agent started with, so every allowed name has to be listed as absent and the
  // first new file has to create the folder again.
  fs::remove_all(workspace_ / ".identity");
  const Json empty = list();
  ASSERT_EQ(empty["files"].size(), kAllowedIdentityFiles.size());
  for (std::size_t i = 0; i < kAllowedIdentityFiles.size(); ++i) {
    EXPECT_EQ(empty["files"][i]["name"], kAllowedIdentityFiles[i]);
    EXPECT_EQ(empty["files"][i]["exists"], false);
    EXPECT_EQ(empty["files"][i]["size_bytes"], 0);
  }

  // A file of the earlier layout is rewritten where it is.
  write_file(workspace_ / "USER.md", "old");
  ASSERT_EQ(put("USER.md", "new user").status, 200u);
  EXPECT_EQ(read(workspace_ / "USER.md"), "new user");
  // Rewriting the root-level file must not create ".identity" as a side effect, or the next lookup
  // would begin in a new, empty place.
  EXPECT_FALSE(fs::exists(workspace_ / ".identity"));

  // A new file goes into ".identity", created on the way.
  const HttpResponse written = put("SOUL.md", "soul");
  ASSERT_EQ(written.status, 200u) << written.body;
  EXPECT_EQ(Json::parse(written.body), (Json{{"status", "ok"}, {"name", "SOUL.md"}, {"size_bytes", 4}}));
  EXPECT_EQ(read(workspace_ / ".identity" / "SOUL.md"), "soul");

  // Present in both places: ".identity" wins, for the list and the write.
  write_file(workspace_ / "SOUL.md", "root soul, longer");
  ASSERT_EQ(put("SOUL.md", "soul 2").status, 200u);
  EXPECT_EQ(read(workspace_ / ".identity" / "SOUL.md"), "soul 2");
  EXPECT_EQ(read(workspace_ / "SOUL.md"), "root soul, longer");
  const Json listed = list();
  // Six bytes is the length of "soul 2" in ".identity"; the copy in the root has 17, so the size
  // shows which of the two was measured.
  EXPECT_EQ(row(listed, "SOUL.md"), (Json{{"name", "SOUL.md"}, {"exists", true}, {"size_bytes", 6}}));
  EXPECT_EQ(row(listed, "USER.md")["size_bytes"], 8);
  // Empty content is a valid write: it leaves a file of zero bytes, which the list tells apart
  // from an absent one by exists, not by size.
  EXPECT_EQ(put("HEARTBEAT.md", "").status, 200u);
  EXPECT_EQ(row(list(), "HEARTBEAT.md")["exists"], true);
}

TEST_F(RadurFileRoutesTest, RefusesNamesSizesAndAgentsInOrder) {
  const std::string missing = types::RadurId::random().to_string();
  // Exactly the largest size allowed, so the last row of the table must succeed.
  const std::string at_cap(kMaxRadurFileBytes, 'x');
  // 32,767 bytes plus one two-byte character: one byte over.
  const std::string multibyte_over = std::string(kMaxRadurFileBytes - 1, 'x') + "\xC3\xA9";
  struct Case {
    std::string name, content, id;
    unsigned status;
    std::string error;
  };
  // Names match the allow-list exactly: another letter case, a path around an allowed name and a
  // file that is not listed are all refused alike. The oversized text has 32,768 characters but
  // 32,769 bytes, so only a count of bytes refuses it. Sent to an unknown agent it still answers
  // 413, while a small text answers 404: size is checked before the agent is looked up.
  const Case cases[] = {
      {"SOUL.md", "x", "not-a-uuid", 400, "Invalid agent ID"},
      {"soul.md", "x", "", 400, "File is not in the allowed list"},
      {"../SOUL.md", "x", "", 400, "File is not in the allowed list"},
      {".identity/SOUL.md", "x", "", 400, "File is not in the allowed list"},
      {"radur.toml", "x", "", 400, "File is not in the allowed list"},
      {"SOUL.md", multibyte_over, "", 413, "File too large (max 32 KiB)"},
      {"SOUL.md", multibyte_over, missing, 413, "File too large (max 32 KiB)"},
      {"SOUL.md", "x", missing, 404, "Radur not found"},
      {"SOUL.md", at_cap, "", 200, ""},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = put(c.name, c.content, c.id);
    EXPECT_EQ(answer.status, c.status) << c.name << " " << answer.body;
    if (!c.error.empty()) {
      EXPECT_EQ(Json::parse(answer.body), (Json{{"error", c.error}})) << c.name;
    }
  }
  // Only the final row was accepted, and its text arrived whole.
  EXPECT_EQ(fs::file_size(workspace_ / ".identity" / "SOUL.md"), kMaxRadurFileBytes);

  // Built by hand because put can send nothing but content. An extra key refuses the body with 422
  // instead of being ignored.
  HttpRequest unknown_key;
  unknown_key.method = "PUT";
  unknown_key.headers.set("content-type", "application/json");
  unknown_key.body = R"({"content": "x", "mode": "0777"})";
  unknown_key.params = {{"id", radur_}, {"filename", "SOUL.md"}};
  EXPECT_EQ(set_radur_file(state_, unknown_key).status, 422u);
}

// Each part swaps a file or folder for a link and writes through it. What decides is where the
// link ends, not that it is a link.
TEST_F(RadurFileRoutesTest, NeverWritesOutsideTheWorkspace) {
  const fs::path identity = workspace_ / ".identity";
  write_file(outside_ / "secret.md", "outside stays");

  // A leaf link that leads out: refused, both files untouched; the list
  // names it but measures nothing outside.
  fs::remove(identity / "SOUL.md");
  fs::create_symlink(outside_ / "secret.md", identity / "SOUL.md");
  const HttpResponse leaf = put("SOUL.md", "pwned");
  EXPECT_EQ(leaf.status, 403u) << leaf.body;
  EXPECT_EQ(Json::parse(leaf.body)["error"], "Path traversal is not allowed");
  EXPECT_EQ(read(outside_ / "secret.md"), "outside stays");
  // The refused write must not have replaced the link with a regular file either.
  EXPECT_TRUE(fs::is_symlink(identity / "SOUL.md"));
  // The target holds 13 bytes, yet the list reports zero.
  EXPECT_EQ(row(list(), "SOUL.md"), (Json{{"name", "SOUL.md"}, {"exists", true}, {"size_bytes", 0}}));

  // A dangling leaf link could later point anywhere: refused.
  fs::remove(identity / "USER.md");
  fs::create_symlink(outside_ / "not-yet.md", identity / "USER.md");
  EXPECT_EQ(put("USER.md", "pwned").status, 403u);
  // Writing through a dangling link would have created its target, so the absence of that file is
  // the real check here.
  EXPECT_FALSE(fs::exists(outside_ / "not-yet.md"));

  // A link that stays inside keeps pointing where it did; its destination
  // is replaced.
  write_file(workspace_ / "data" / "agents.md", "inside");
  fs::remove(identity / "AGENTS.md");
  fs::create_symlink(workspace_ / "data" / "agents.md", identity / "AGENTS.md");
  ASSERT_EQ(put("AGENTS.md", "replaced").status, 200u);
  // Had the write replaced the link itself, it would now be a regular file and the text in "data"
  // would still read "inside".
  EXPECT_TRUE(fs::is_symlink(identity / "AGENTS.md"));
  EXPECT_EQ(read(workspace_ / "data" / "agents.md"), "replaced");

  // ".identity" itself linked out: every name without a root-level file is
  // refused, whether or not it exists out there.
  fs::remove_all(identity);
  fs::create_directories(outside_ / "linked");
  write_file(outside_ / "linked" / "MEMORY.md", "outside memory");
  fs::create_symlink(outside_ / "linked", identity);
  // MEMORY.md exists behind the link and TOOLS.md does not; both get the same 403, so the answer
  // says nothing about what lies outside.
  EXPECT_EQ(put("MEMORY.md", "pwned").status, 403u);
  EXPECT_EQ(put("TOOLS.md", "pwned").status, 403u);
  EXPECT_EQ(read(outside_ / "linked" / "MEMORY.md"), "outside memory");
  EXPECT_FALSE(fs::exists(outside_ / "linked" / "TOOLS.md"));
  // A regular file in the workspace root is still written in place.
  write_file(workspace_ / "BOOTSTRAP.md", "root");
  // The root copy is found even though ".identity" leads out, so a bad folder link does not block
  // files that live elsewhere.
  EXPECT_EQ(put("BOOTSTRAP.md", "fine").status, 200u);
  EXPECT_EQ(read(workspace_ / "BOOTSTRAP.md"), "fine");
}

TEST_F(RadurFileRoutesTest, ReadAndDeleteTakeIdentityFirstThenTheRootAndStayInside) {
  const fs::path identity = workspace_ / ".identity";
  fs::create_directories(identity);
  write_file(identity / "SOUL.md", "\xC3\xA9x");  // one two-byte character and one byte
  write_file(workspace_ / "SOUL.md", "root soul");
  const HttpResponse got = at(get_radur_file, "SOUL.md");
  ASSERT_EQ(got.status, 200u) << got.body;
  // size_bytes counts three bytes, not the two characters the content shows.
  EXPECT_EQ(Json::parse(got.body), (Json{{"name", "SOUL.md"}, {"content", "\xC3\xA9x"}, {"size_bytes", 3}}));

  // Each delete removes the file a read would have found.
  struct Step {
    unsigned status;
    Json body;
  };
  // The file exists in both places, so the same request runs three times: the first removes the
  // copy in ".identity", the second the one in the root, and the third finds nothing.
  const Step steps[] = {
      {200, {{"status", "ok"}, {"name", "SOUL.md"}}},
      {200, {{"status", "ok"}, {"name", "SOUL.md"}}},
      {404, {{"error", "File not found"}}},
  };
  for (const auto& step : steps) {
    const HttpResponse answer = at(delete_radur_file, "SOUL.md");
    EXPECT_EQ(answer.status, step.status) << answer.body;
    EXPECT_EQ(Json::parse(answer.body), step.body);
  }
  EXPECT_FALSE(fs::exists(identity / "SOUL.md"));
  EXPECT_FALSE(fs::exists(workspace_ / "SOUL.md"));

  // A link out is refused both ways and its target stays; a file that is
  // not UTF-8 reads as absent.
  write_file(outside_ / "secret.md", "outside stays");
  fs::remove(identity / "USER.md");
  fs::create_symlink(outside_ / "secret.md", identity / "USER.md");
  // These two bytes can never begin valid UTF-8, so the text could not be returned as a JSON
  // string.
  write_file(identity / "TOOLS.md", "\xFF\xFE");
  const std::string missing = types::RadurId::random().to_string();
  const AuthenticatedApiUser stranger{"bob", types::UserId::random(), types::UserRole::User};
  struct Case {
    HttpResponse (*route)(const AppState&, HttpRequest&);
    std::string name, id;
    std::optional<AuthenticatedApiUser> user;
    unsigned status;
    std::string error;
  };
  // The two routes differ in order. With an unknown agent and a bad name, a read answers 404 for
  // the agent but a delete answers 400 for the name. The stranger asks for TOOLS.md, which would
  // be "File not found" to a permitted caller; getting "Radur not found" shows that access is
  // settled before the file is touched.
  const Case cases[] = {
      {get_radur_file, "USER.md", "", std::nullopt, 403, "Path traversal is not allowed"},
      {delete_radur_file, "USER.md", "", std::nullopt, 403, "Path traversal is not allowed"},
      {get_radur_file, "TOOLS.md", "", std::nullopt, 404, "File not found"},
      {get_radur_file, "soul.md", "", std::nullopt, 400, "File is not in the allowed list"},
      {get_radur_file, "../SOUL.md", "", std::nullopt, 400, "File is not in the allowed list"},
      // The caller's right to the agent is checked before the name.
      {get_radur_file, "soul.md", missing, std::nullopt, 404, "Radur not found"},
      {delete_radur_file, "soul.md", missing, std::nullopt, 400, "File is not in the allowed list"},
      {get_radur_file, "TOOLS.md", "", stranger, 404, "Radur not found"},
      {get_radur_file, "TOOLS.md", "nope", std::nullopt, 400, "Invalid agent ID"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = at(c.route, c.name, c.id, c.user);
    EXPECT_EQ(answer.status, c.status) << c.name << " " << answer.body;
    EXPECT_EQ(Json::parse(answer.body), (Json{{"error", c.error}})) << c.name;
  }
  // Neither reading nor deleting may follow the link: the target keeps its text and the link
  // itself is still there.
  EXPECT_EQ(read(outside_ / "secret.md"), "outside stays");
  EXPECT_TRUE(fs::is_symlink(identity / "USER.md"));
}

TEST_F(RadurFileRoutesTest, ListingHidesOtherUsersAgents) {
  // This caller has a random user id, so access cannot rest on the id; the name matches despite
  // its letter case. A viewer sees the full allow-list.
  EXPECT_EQ(list(AuthenticatedApiUser{"ALICE", types::UserId::random(), types::UserRole::Viewer})["files"].size(), 8u);
  // Same status and text as for an agent that does not exist.
  const Json hidden = list(AuthenticatedApiUser{"bob", types::UserId::random(), types::UserRole::User}, 404);
  EXPECT_EQ(hidden, (Json{{"error", "Radur not found"}}));
}

}  // namespace
}  // namespace corvexa::api::routes
