// The clone route on a kernel booted through the server's own boot: its
// refusals before the spawn, what the clone is given, and the warnings of
// what could not be carried over.

#include <gtest/gtest.h>

#include <filesystem>

#include "api/routes/radur/clone_routes.h"
#include "api/routes/route_fixture.h"
#include "core/fs.h"
#include "support/write_file.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::radur;
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class CloneRoutesTest : public RouteTest {
 protected:
  // An empty id addresses the fixture's own agent, and without a user the request carries no
  // signed-in caller.
  HttpResponse clone(const Json& body, std::string id = {}, std::optional<AuthenticatedApiUser> user = std::nullopt) {
    HttpRequest req = request(body.dump(), std::move(id));
    req.user = std::move(user);
    return clone_radur(state_, req);
  }
  // The id is dereferenced without a check, so it must be valid. An unknown agent gives null,
  // which workspace() below would dereference; call that only for existing agents that have a
  // workspace.
  std::shared_ptr<const types::RadurEntry> entry(const std::string& id) {
    return ports().agents->radur_entry(*types::RadurId::parse(id));
  }
  fs::path workspace(const std::string& id) { return fs::path(*entry(id)->manifest.workspace); }
};

TEST_F(CloneRoutesTest, RefusalsComeInOrderAndSpawnNothing) {
  const std::size_t before = ports().agents->radur_entries().size();
  // Trimmed, this name would be 57 bytes, so the 413 below shows that the length is measured with
  // the spaces included.
  const std::string long_name = std::string(200, ' ') + std::string(57, 'n');  // 257 bytes
  const AuthenticatedApiUser stranger{"bob", types::UserId::random(), types::UserRole::Viewer};
  struct Case {
    Json body;
    std::string id;
    std::optional<AuthenticatedApiUser> user;
    unsigned status;
  };
  // The rows fix the order of the checks. A bad id wins over a long name (400, not 413), and a
  // blank name wins over an unknown agent (400, not 404). A stranger gets the same 404 as for an
  // agent that does not exist, so the answer does not reveal it. "helper" is the name already held
  // by the fixture's agent, hence 409.
  const Case cases[] = {
      {{{"new_name", long_name}}, "nope", std::nullopt, 400},
      {{{"new_name", long_name}}, "", std::nullopt, 413},
      {{{"new_name", "   "}}, types::RadurId::random().to_string(), std::nullopt, 400},
      {{{"new_name", "copy"}}, types::RadurId::random().to_string(), std::nullopt, 404},
      {{{"new_name", "copy"}}, "", stranger, 404},
      {{{"new_name", "helper"}}, "", std::nullopt, 409},
      {{{"name", "copy"}}, "", std::nullopt, 422},
      {{{"new_name", "copy"}, {"extra", true}}, "", std::nullopt, 422},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = clone(c.body, c.id, c.user);
    EXPECT_EQ(answer.status, c.status) << c.body.dump() << " " << answer.body;
  }
  EXPECT_EQ(ports().agents->radur_entries().size(), before);
}

TEST_F(CloneRoutesTest, TheCloneGetsTheManifestTheIdentityFilesAndTheAppearance) {
  const fs::path source = workspace(radur_);
  // SOUL.md sits in the identity folder while USER.md is left only at the workspace root. Both
  // must end up in the clone's .identity folder, so the copy has to look in the root as well.
  fs::create_directories(source / ".identity");
  write_file(source / ".identity" / "SOUL.md", "a calm soul");
  fs::remove(source / ".identity" / "USER.md");
  write_file(source / "USER.md", "kept in the older layout");
  types::RadurIdentity look;
  look.emoji = "🦉";
  look.color = "#123456";
  ASSERT_TRUE(ports().identity->set_radur_identity(*types::RadurId::parse(radur_), look));

  // The padding around the name is kept as sent, although a name made only of spaces is refused.
  const HttpResponse answer = clone({{"new_name", " Bob "}, {"include_tools", false}});
  ASSERT_EQ(answer.status, 201u) << answer.body;
  const Json body = Json::parse(answer.body);
  EXPECT_EQ(body["name"], " Bob ");
  EXPECT_EQ(body["partial"], false);
  EXPECT_EQ(body["warnings"], Json::array());
  const std::string id = body["radur_id"];
  const auto made = entry(id);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->manifest.name, " Bob ");
  // Leaving out the tools disables them and empties the allowlist; the skill setting and the model
  // still match the source.
  EXPECT_TRUE(made->manifest.tools_disabled);
  EXPECT_TRUE(made->manifest.tool_allowlist.empty());
  EXPECT_EQ(made->manifest.skills_disabled, entry(radur_)->manifest.skills_disabled);
  EXPECT_EQ(made->manifest.model, entry(radur_)->manifest.model);
  EXPECT_EQ(made->identity, look);
  const fs::path copy = workspace(id);
  EXPECT_NE(fs::canonical(copy), fs::canonical(source)) << "a workspace of its own";
  EXPECT_EQ(core::read_file(copy / ".identity" / "SOUL.md").value_or(""), "a calm soul");
  EXPECT_EQ(core::read_file(copy / ".identity" / "USER.md").value_or(""), "kept in the older layout");
}

TEST_F(CloneRoutesTest, WhatCannotBeCarriedOverIsNamedAndTheCloneStays) {
  const fs::path source = workspace(radur_);
  // A plain file in place of the folder makes the identity copy fail without touching the rest of
  // the source.
  fs::remove_all(source / ".identity");
  write_file(source / ".identity", "a file where the folder should be");
  types::RadurIdentity look;
  // The record points at the source's avatar route, but no image was uploaded, so there is nothing
  // to copy.
  look.avatar_url = "/api/agents/" + radur_ + "/avatar";
  ASSERT_TRUE(ports().identity->set_radur_identity(*types::RadurId::parse(radur_), look));

  const HttpResponse answer = clone({{"new_name", "twin"}});
  ASSERT_EQ(answer.status, 201u) << answer.body;
  const Json body = Json::parse(answer.body);
  EXPECT_EQ(body["partial"], true);
  // Failures after the spawn do not undo it: the status is still 201, with one warning per step,
  // identity files before avatar.
  EXPECT_EQ(body["warnings"], (Json{"identity_files_copy_failed", "avatar_source_missing"}));
  const auto made = entry(body["radur_id"]);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->identity.avatar_url, std::nullopt) << "never the source's avatar";
}

TEST(CloneIdentityFiles, ALinkOutOfTheSourceWorkspaceIsNotCopied) {
  testing::TempDir from, to, outside;
  fs::create_directories(from.path() / ".identity");
  write_file(outside.path() / "secret.md", "outside");
  // The link lies inside the identity folder but its target lies outside the workspace, so
  // checking the link's own path would not be enough.
  fs::create_symlink(outside.path() / "secret.md", from.path() / ".identity" / "SOUL.md");
  write_file(from.path() / ".identity" / "TOOLS.md", "tools");
  // The call reports an error and still copies the rest, so a failed result does not mean that
  // nothing was written.
  const auto copied = copy_identity_files(from.path(), to.path());
  ASSERT_FALSE(copied);
  EXPECT_NE(copied.error().find("failed to copy identity file SOUL.md"), std::string::npos) << copied.error();
  EXPECT_FALSE(fs::exists(to.path() / ".identity" / "SOUL.md"));
  EXPECT_EQ(core::read_file(to.path() / ".identity" / "TOOLS.md").value_or(""), "tools") << "the others still go";
}

}  // namespace
}  // namespace corvexa::api::routes
