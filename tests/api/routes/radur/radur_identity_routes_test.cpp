/*
 * Checks how an agent's appearance and personality are patched, and how the identity recorded for
 * its name is reset. Appearance (emoji, color, avatar) is read back from the registry entry,
 * personality (archetype, vibe, greeting style) from the front matter of IDENTITY.md on disk. A
 * patch may carry both; everything is validated first, then the file is written, then the
 * appearance, so a failure at one stage leaves the later ones untouched. Another test runs two
 * chat turns against a fake model server to see that a rewritten file reaches the next prompt.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "api/routes/radur/radur_identity_routes.h"
#include "api/routes/session/message_routes.h"
#include "api/routes/route_fixture.h"
#include "core/fs.h"
#include "support/write_file.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::radur;
namespace {

namespace fs = std::filesystem;

// Holds the agent's parsed id and the path of its IDENTITY.md, so each test can compare both
// places a patch may change.
class RadurIdentityRoutesTest : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    id_ = *types::RadurId::parse(radur_);
    // Built from the workspace in the live manifest, so the agent must already be running with
    // one; both dereferences rely on that.
    identity_md_ = fs::path(*entry()->manifest.workspace) / ".identity" / "IDENTITY.md";
  }

  std::shared_ptr<const types::RadurEntry> entry() { return state_.kernel->ports().agents->radur_entry(id_); }

  HttpResponse patch(Json body, std::string id = {}) {
    HttpRequest req;
    req.method = "PATCH";
    req.headers.set("content-type", "application/json");
    req.body = body.dump();
    req.params = {{"id", id.empty() ? radur_ : id}};
    return update_radur_identity(state_, req);
  }

  // Addresses the agent by name, not by id, and passes the confirmation in the query instead of a
  // body.
  HttpResponse reset(std::string name, std::string query) {
    HttpRequest req;
    req.method = "POST";
    req.params = {{"name", std::move(name)}};
    req.query = std::move(query);
    return reset_radur_identity(state_, req);
  }

  std::string identity_text() { return core::read_file(identity_md_).value_or("<missing>"); }

  types::RadurId id_;
  fs::path identity_md_;
};

TEST_F(RadurIdentityRoutesTest, AppearanceMergesAndPersonalityLandsInTheFrontMatter) {
  // An id is accepted in upper case and echoed as it was sent, not in the form the kernel prints.
  std::string upper = radur_;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const HttpResponse first = patch({{"emoji", "🦊"}, {"color", "#ff8800"}, {"vibe", "calm"}}, upper);
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(Json::parse(first.body), (Json{{"status", "ok"}, {"radur_id", upper}}));
  ASSERT_EQ(patch({{"avatar_url", "/api/agents/" + radur_ + "/avatar"}, {"archetype", ""}}).status, 200u);

  const auto after = entry();
  EXPECT_EQ(after->identity.emoji, "🦊") << "a later partial patch keeps what it does not name";
  EXPECT_EQ(after->identity.color, "#ff8800");
  EXPECT_EQ(after->identity.avatar_url, "/api/agents/" + radur_ + "/avatar");
  // Only vibe was given a value; name and greeting_style keep what the file had. The empty
  // archetype leaves its key with nothing after the colon instead of removing the line.
  EXPECT_EQ(identity_text(),
            "---\nname: helper\narchetype:\nvibe: calm\ngreeting_style: warm\n---\n# Identity\n"
            "<!-- Personality at a glance. Edit these fields freely. -->\n");

  // Empty texts are stored; {} re-applies the appearance unchanged.
  ASSERT_EQ(patch({{"color", ""}}).status, 200u);
  // An empty color is a stored value, different from no color at all.
  EXPECT_EQ(entry()->identity.color, "");
  EXPECT_EQ(patch(Json::object()).status, 200u);
  // Even a patch that asks for nothing has to find its agent.
  EXPECT_EQ(patch(Json::object(), types::RadurId::random().to_string()).status, 404u);
}

TEST_F(RadurIdentityRoutesTest, NextTurnSeesTheNewPersonality) {
  // The first turn leaves the workspace's prompt texts in the kernel's cache.
  const auto turn = [&](std::string_view reply) {
    // The reply must be queued before the message is sent, because sending it calls the fake
    // server within the same request.
    server_.enqueue_chat(std::string(reply), {}, FakeOpenAiServer::Usage{5, 1});
    HttpRequest message = request(R"({"message":"hi"})");
    return session::send_message(state_, message).status;
  };
  ASSERT_EQ(turn("one"), 200u);
  ASSERT_EQ(patch({{"vibe", "serene-otter"}}).status, 200u);
  ASSERT_EQ(turn("two"), 200u);
  const auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The first request is the control: without the word there, its presence in the second can only
  // come from the patch. A prompt still served from the cache would lack it.
  EXPECT_EQ(sent[0].body.find("serene-otter"), std::string::npos);
  EXPECT_NE(sent[1].body.find("serene-otter"), std::string::npos) << "the prompt read the rewritten IDENTITY.md";
}

TEST_F(RadurIdentityRoutesTest, RefusalsComeBeforeAnyWriteAndBeforeTheAgentLookup) {
  const std::string before = identity_text();
  const std::string missing = types::RadurId::random().to_string();
  std::string upper_avatar = "/api/agents/" + radur_ + "/avatar";
  for (auto& c : upper_avatar) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    Json body;
    std::string id;
    unsigned status;
    std::string error;
  };
  // The second row names an unknown agent yet answers 400, so the color is judged before the
  // lookup. An avatar path must match the agent's own exactly: another host, upper case or another
  // agent's id is refused. When vibe and archetype both span lines, archetype is the one reported.
  const Case cases[] = {
      {{{"color", "red"}, {"vibe", "calm"}}, "", 400, "Invalid color"},
      {{{"color", "red"}}, missing, 400, "Invalid color"},
      {{{"avatar_url", "https://example.com/a.png"}}, "", 400, ""},
      {{{"avatar_url", upper_avatar}}, "", 400, ""},
      {{{"avatar_url", "/api/agents/" + missing + "/avatar"}}, "", 400, ""},
      {{{"vibe", "a\nb"}, {"archetype", "c\rd"}}, "", 400, "An error occurred: `archetype` must be a single line"},
      {{{"vibe", "x"}}, "nope", 400, "Invalid agent ID"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = patch(c.body, c.id);
    EXPECT_EQ(answer.status, c.status) << c.body.dump() << " " << answer.body;
    if (!c.error.empty()) {
      EXPECT_EQ(Json::parse(answer.body), (Json{{"error", c.error}})) << c.body.dump();
    }
  }
  // The first row carried a valid vibe beside its bad color, and that vibe must not have reached
  // the file.
  EXPECT_EQ(identity_text(), before);
  EXPECT_FALSE(entry()->identity.color.has_value());

  HttpRequest seventh;
  seventh.method = "PATCH";
  seventh.headers.set("content-type", "application/json");
  // Keys are matched by case, so "Emoji" is unknown and the body is refused.
  seventh.body = R"({"Emoji": "x"})";
  seventh.params = {{"id", radur_}};
  EXPECT_EQ(update_radur_identity(state_, seventh).status, 422u);
}

TEST_F(RadurIdentityRoutesTest, PersonalityNeedsARegularIdentityFileButAppearanceDoesNot) {
  fs::remove(identity_md_);
  const HttpResponse refused = patch({{"vibe", "calm"}, {"emoji", "x"}});
  EXPECT_EQ(refused.status, 409u) << refused.body;
  // The refusal tells the caller how to get past it, by creating the file through the files route.
  EXPECT_NE(Json::parse(refused.body)["error"].get<std::string>().find("PUT /api/agents/{id}/files/IDENTITY.md"),
            std::string::npos);
  EXPECT_FALSE(entry()->identity.emoji.has_value()) << "a failed personality write leaves the appearance alone";
  EXPECT_EQ(patch({{"emoji", "x"}}).status, 200u);

  // A link is never followed, even to a file inside the workspace.
  testing::write_file(identity_md_.parent_path() / "real.md", "---\nvibe: x\n---\n");
  // The target is a well-formed file in the same folder, so the 409 is due to the link and nothing
  // else.
  fs::create_symlink(identity_md_.parent_path() / "real.md", identity_md_);
  EXPECT_EQ(patch({{"vibe", "calm"}}).status, 409u);
  // The link has to go first, so that the next step tests a regular file.
  fs::remove(identity_md_);

  // A block that never closes is left for the user to fix.
  testing::write_file(identity_md_, "---\nvibe: x\n# no end\n");
  EXPECT_EQ(patch({{"vibe", "calm"}}).status, 409u);

  // No block: one is added on top, in the file's own line endings.
  testing::write_file(identity_md_, "\xEF\xBB\xBF# Me\r\n");
  ASSERT_EQ(patch({{"greeting_style", "formal"}, {"archetype", "sage"}}).status, 200u);
  // The byte order mark stays at the very front with the block after it, since text before the
  // opening dashes would not be front matter. archetype comes before greeting_style although the
  // patch named them the other way round.
  EXPECT_EQ(identity_text(), "\xEF\xBB\xBF---\r\narchetype: sage\r\ngreeting_style: formal\r\n---\r\n# Me\r\n");

  // Growing past the identity-file cap is refused.
  testing::write_file(identity_md_, "---\n---\n" + std::string(32760, 'x'));
  // The file already holds 8 + 32,760 = 32,768 bytes, so the added vibe line takes it over the
  // cap.
  const HttpResponse big = patch({{"vibe", "much too long for the cap"}});
  EXPECT_EQ(big.status, 400u) << big.body;
}

TEST_F(RadurIdentityRoutesTest, ResetDropsTheBindingOnlyWhenConfirmed) {
  struct Case {
    std::string name, query;
    unsigned status;
    std::string code;
  };
  // The rows share one kernel and depend on their order. The refusals must leave the binding in
  // place for the fifth row, which drops it; the sixth repeats that request and finds nothing.
  // "HELPER" fails while the binding still exists, so names are matched by case.
  const Case cases[] = {
      {"helper", "", 409, "reset_identity_unconfirmed"},
      {"helper", "confirm=false", 409, "reset_identity_unconfirmed"},
      {"helper", "confirm=yes", 400, "invalid_query"},
      {"HELPER", "confirm=true", 404, "identity_not_found"},
      {"helper", "confirm=true", 200, ""},
      {"helper", "confirm=true", 404, "identity_not_found"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = reset(c.name, c.query);
    EXPECT_EQ(answer.status, c.status) << c.name << "?" << c.query << " " << answer.body;
    const Json body = Json::parse(answer.body);
    if (c.status == 200) {
      EXPECT_EQ(body, (Json{{"status", "reset"}, {"name", "helper"}, {"previous_canonical_uuid", radur_}}));
    } else {
      EXPECT_EQ(body["code"], c.code);
    }
  }
  EXPECT_EQ(Json::parse(reset("ghost", "confirm=true").body)["message"],
            "no canonical UUID recorded for agent name 'ghost'");
  // Reset forgets which id belongs to the name; it does not stop or remove the agent that carries
  // it.
  EXPECT_TRUE(entry()) << "the running agent stays";
}

}  // namespace
}  // namespace corvexa::api::routes
