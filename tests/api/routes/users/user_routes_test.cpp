// The user and group routes over a booted kernel: each change is written into
// config.toml's `[[users]]` and `[[groups]]` with the rest of the file kept,
// reloaded into the running kernel and answered from it; refusals and failed
// writes leave the file and the running users as they were.

#include <gtest/gtest.h>

#include <filesystem>

#include "api/routes/handler_table.h"
#include "api/routes/served_route_fixture.h"
#include "api/routes/users/user_avatar_routes.h"
#include "core/base64.h"
#include "core/fs.h"
#include "memory/audit/audit_log.h"
#include "memory/db/store_support.h"
#include "support/scoped_env.h"
#include "support/write_file.h"
#include "types/config/kernel_config.h"
#include "types/identity/ids.h"

namespace corvexa::api::routes {
namespace {

using users::kMaxUserAvatarBytes;

// The tests compare this text byte for byte with the file on disk. In TOML a [users.budget] table
// belongs to the [[users]] entry before it, so it has to stay above bob's header to remain
// alice's. Her emoji and budget are what a rename must carry along, the leading comment shows
// whether hand-written text survives a change, and bob starts with nothing but a name.
constexpr std::string_view kFile =
    "# my settings\nconfig_version = 2\nlog_level = \"info\"\n\n[[users]]\nname = \"alice\"\nrole = \"owner\"\nemoji = \"A\"\n"
    "[users.budget]\nmax_daily_usd = 5.0\n\n[[users]]\nname = \"bob\"\n\n[[groups]]\nname = \"ops\"\n"
    "members = [\"alice\", \"bob\"]\nroles = [\"deploy\"]\n";

// Routes are called by their pattern, and their effect is then checked on two sides: file() shows
// what is on disk and running_names() what the kernel works with. A change has to show in both, a
// refusal in neither.
class UserRoutes : public ServedRouteTest {
 protected:
  // The file is written before the base class sets up, because the kernel is expected to start
  // with alice and bob already in its configuration.
  void SetUp() override {
    testing::write_file(home_.path() / "config.toml", kFile);
    ServedRouteTest::SetUp();
  }

  // A file that cannot be read comes back as an empty string, which differs from kFile, so the
  // comparisons fail instead of passing by accident.
  std::string file() const { return core::read_file(home_.path() / "config.toml").value_or(""); }
  // Asks the kernel for its configuration on every call, so a reload between two calls is seen.
  // The names keep the order of the configuration, and the comparisons check that order too.
  std::vector<std::string> running_names() const {
    std::vector<std::string> names;
    for (const auto& user : state_.kernel->config_ref()->users) names.push_back(user.name);
    return names;
  }

  // As a member this is set when the fixture is constructed, which is before SetUp() runs, so the
  // variables are in place when the kernel starts. The key is 32 bytes long before it is encoded.
  testing::ScopedEnv vault_env_{{"CORVEXA_VAULT_KEY", core::base64_encode(std::string(32, '\x07'))},
                                {"RADUR_OSTREL_VAULT_KEY", std::nullopt}};
};

TEST_F(UserRoutes, CreateChecksEveryFieldBeforeAnythingIsWritten) {
  struct Case {
    std::string body;
    unsigned status;
    std::string error;  // the err_response message, when one is expected
  };
  // Status 400 is for a bad value, 409 for a name already taken and 422 for a body of the wrong
  // shape, such as an unknown field or a missing name. The 129-character name is one over the
  // limit. In the raw string the \n reaches the JSON parser as an escape, so the decoded name
  // holds a real newline.
  const Case cases[] = {
      {R"({"name":"   "})", 400, "name must not be empty"},
      {R"({"name":")" + std::string(129, 'n') + R"("})", 400, "name too long (max 128 chars)"},
      {R"({"name":"a\nb"})", 400, "name must not contain control characters"},
      {R"({"name":"carol","role":"guest"})", 400,
       "invalid role 'guest' \u2014 expected one of: owner, admin, user, viewer"},
      {R"({"name":"carol","api_key_hash":"abc"})", 400, {}},
      {R"({"name":"alice"})", 409, "user 'alice' already exists"},
      {R"({"name":"carol","member":1})", 422, {}},
      {R"({"role":"user"})", 422, {}},
  };
  for (const Case& c : cases) {
    const HttpResponse answer = call("/users", Method::Post, {}, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << ": " << answer.body;
    if (!c.error.empty()) {
      // The whole body is compared, so an added field would fail the check as well as a changed
      // message.
      EXPECT_EQ(answer.body, Json({{"status", "error"}, {"error", c.error}}).dump()) << c.body;
    }
  }
  EXPECT_EQ(file(), kFile);

  // Name and role are trimmed and the role is put in lower case, so " Viewer " becomes "viewer". A
  // blank key hash counts as none and gives has_api_key false, whereas "abc" in the table above is
  // refused.
  const HttpResponse made =
      call("/users", Method::Post, {}, R"({"name":"  carol  ","role":" Viewer ","api_key_hash":"   "})");
  ASSERT_EQ(made.status, 201u) << made.body;
  EXPECT_EQ(json(made),
            Json::parse(R"({"name":"carol","role":"viewer","channel_bindings":{},"has_api_key":false,)"
                        R"("has_policy":false,"has_memory_access":false,"has_budget":false,"emoji":null,)"
                        R"("has_avatar":false})"));
  // The new user is last in the list and already running when the answer arrives, so the reload is
  // part of the request.
  EXPECT_EQ(running_names(), (std::vector<std::string>{"alice", "bob", "carol"}));
  EXPECT_TRUE(file().starts_with("# my settings\nconfig_version = 2\nlog_level = \"info\"\n")) << file();
  // The backup holds the bytes from just before the write, which are still kFile because the
  // refusals above wrote nothing.
  EXPECT_EQ(core::read_file(home_.path() / "backups" / "config.toml.prev").value_or(""), kFile);
}

TEST_F(UserRoutes, AFailedWriteLeavesTheFileAndTheRunningUsersAlone) {
  // A file broken by hand after start is never replaced.
  const std::string broken = std::string(kFile) + "\n[oops\n";
  // The added line is an unclosed table header, so the file no longer parses as TOML. The kernel
  // started from the good text and keeps its users from there.
  testing::write_file(home_.path() / "config.toml", broken);
  const HttpResponse answer = call("/users", Method::Post, {}, R"({"name":"carol"})");
  EXPECT_EQ(answer.status, 500u) << answer.body;
  // The caller gets a general message; the parse error is not passed on in this field.
  EXPECT_EQ(json(answer)["message"], "Internal server error") << answer.body;
  EXPECT_EQ(file(), broken);
  EXPECT_EQ(running_names(), (std::vector<std::string>{"alice", "bob"}));
  // A successful create leaves a backup, so its absence shows that the request stopped before that
  // step.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "backups" / "config.toml.prev"));
  // Bob is still a running user, so a 404 would be wrong here: the delete fails on the broken file
  // just as the create did.
  EXPECT_EQ(call("/users/{name}", Method::Delete, {{"name", "bob"}}).status, 500u);
  EXPECT_EQ(running_names(), (std::vector<std::string>{"alice", "bob"}));
}

TEST_F(UserRoutes, ARenameCarriesTheRowItsGroupsAndItsAvatar) {
  const auto avatars = state_.kernel->config_ref()->effective_user_avatars_dir();
  std::filesystem::create_directories(avatars);
  // The file name is derived from the user's name, so a rename has to move the file or the avatar
  // would be lost. The content is not a real image; the test is only about the file following its
  // user.
  testing::write_file(avatars / (types::avatar_id("alice") + ".png"), "png");

  // The body names neither emoji nor budget, and both must survive the update. The role is
  // accepted in any case.
  const HttpResponse renamed =
      call("/users/{name}", Method::Put, {{"name", "alice"}}, R"({"name":"Zed","role":"OWNER"})");
  ASSERT_EQ(renamed.status, 200u) << renamed.body;
  EXPECT_EQ(json(renamed)["has_budget"], true);
  EXPECT_EQ(json(renamed)["emoji"], "A");
  EXPECT_EQ(json(renamed)["has_avatar"], true);
  EXPECT_TRUE(std::filesystem::exists(avatars / (types::avatar_id("Zed") + ".png")));
  EXPECT_FALSE(std::filesystem::exists(avatars / (types::avatar_id("alice") + ".png")));
  const auto config = state_.kernel->config_ref();
  ASSERT_EQ(config->groups.size(), 1u);
  // Zed takes alice's place in the member list, so the order of the others does not change.
  EXPECT_EQ(config->groups[0].members, (std::vector<std::string>{"Zed", "bob"}));
  EXPECT_EQ(running_names(), (std::vector<std::string>{"Zed", "bob"}));

  EXPECT_EQ(call("/users/{name}", Method::Put, {{"name", "Zed"}}, R"({"name":"bob"})").status, 409u);
  // A space in the path is not trimmed away as it is for a name in the body, so this request does
  // not reach bob.
  EXPECT_EQ(call("/users/{name}", Method::Put, {{"name", "%20bob"}}, R"({"name":"bob"})").status, 404u);
  // Deleting a user takes it out of every group; the group stays.
  EXPECT_EQ(call("/users/{name}", Method::Delete, {{"name", "bob"}}).status, 204u);
  EXPECT_EQ(state_.kernel->config_ref()->groups[0].members, (std::vector<std::string>{"Zed"}));
}

TEST_F(UserRoutes, PolicyKeysAreKeptClearedOrReplacedOneByOne) {
  const auto put = [&](std::string body) { return call("/users/{name}/policy", Method::Put, {{"name", "bob"}}, body); };
  struct Refusal {
    std::string body;
    std::string error;
  };
  // The first object is wrong in two ways, and the answer names the unknown field, so field names
  // are checked before values. Duplicates are found after trimming, which makes "a" and " a" the
  // same entry. The subset check compares entries as they are written: "kv:*" does not cover
  // "kv:x".
  const Refusal refusals[] = {
      {"[]", "request body must be a JSON object"},
      {R"({"tools":1,"tool_policy":5})",
       "unknown field 'tools' (expected one of: tool_policy, tool_categories, memory_access, channel_tool_rules)"},
      {R"({"tool_policy":{"allowed_tools":["a"," a"]}})", "tool_policy.allowed_tools contains duplicate entry 'a'"},
      {R"({"memory_access":{"readable_namespaces":["kv:*"],"writable_namespaces":["kv:x"]}})",
       "memory_access.writable_namespaces['kv:x'] is not in readable_namespaces (writable must be a subset of "
       "readable)"},
      {R"({"channel_tool_rules":{"tele gram":{}}})",
       "channel_tool_rules contains invalid channel name \"tele gram\": must match [a-zA-Z0-9_-]+"},
  };
  for (const Refusal& r : refusals) {
    const HttpResponse answer = put(r.body);
    EXPECT_EQ(answer.status, 400u) << r.body;
    EXPECT_EQ(json(answer)["error"], r.error) << r.body;
  }
  // None of the refused bodies left a partial policy behind.
  EXPECT_EQ(file(), kFile);

  HttpResponse set = put(R"({"tool_policy":{},"channel_tool_rules":{"telegram":{"denied_tools":["shell_*"]}}})");
  ASSERT_EQ(set.status, 200u) << set.body;
  // An empty object is a policy with two empty lists and not the same as no policy, which is
  // answered as null further down.
  EXPECT_EQ(json(set)["tool_policy"], Json::parse(R"({"allowed_tools":[],"denied_tools":[]})"));
  // Null clears the tool policy and keeps the channel rules.
  set = put(R"({"tool_policy":null,"channel_tool_rules":null})");
  ASSERT_EQ(set.status, 200u) << set.body;
  EXPECT_EQ(json(set)["tool_policy"], nullptr);
  EXPECT_EQ(json(set)["channel_tool_rules"]["telegram"]["denied_tools"], Json::parse(R"(["shell_*"])"));
  // Reading the policy back gives the same JSON as the last put, so the put answers with what was
  // stored.
  EXPECT_EQ(json(call("/users/{name}/policy", Method::Get, {{"name", "bob"}})), json(set));
  EXPECT_EQ(call("/users/{name}/policy", Method::Put, {{"name", "nobody"}}, "{}").status, 404u);
}

TEST_F(UserRoutes, IdentityGlyphIsCheckedAndStoredTrimmed) {
  const auto patch = [&](std::string body) {
    return call("/users/{name}/identity", Method::Patch, {{"name", "bob"}}, body);
  };
  // The two JSON escapes are a surrogate pair for the single character U+1F98A. The spaces around
  // it are dropped before it is stored.
  EXPECT_EQ(json(patch(R"({"emoji":" \ud83e\udd8a "})"))["emoji"], "\U0001F98A");
  // A body without the key leaves the glyph as it was, while the blank string further down clears
  // it to null.
  EXPECT_EQ(json(patch("{}"))["emoji"], "\U0001F98A");
  // U+202E reverses the direction of the text after it and is not visible itself, so it is refused
  // even between ordinary letters.
  const HttpResponse bidi = patch(R"({"emoji":"a\u202eb"})");
  EXPECT_EQ(bidi.status, 400u);
  EXPECT_EQ(json(bidi)["error"], "emoji must not contain control or invisible/bidi formatting characters");
  EXPECT_EQ(json(patch(R"({"emoji":")" + std::string(33, 'x') + R"("})"))["error"],
            "emoji must be at most 32 characters; this one is 33");
  EXPECT_EQ(json(patch(R"({"emoji":"  "})"))["emoji"], nullptr);
  // The emoji alone would be valid; the field this route does not know makes it refuse the whole
  // body.
  EXPECT_EQ(patch(R"({"emoji":"x","name":"y"})").status, 422u);
}

TEST_F(UserRoutes, AnAvatarIsOneRecognisedImageServedWithItsTag) {
  // Every upload claims to be a PNG. The JPEG is still stored as image/jpeg and the SVG text is
  // refused, so the type comes from the bytes and not from the header.
  const auto upload = [&](std::string bytes) {
    HttpRequest r = request(std::move(bytes));
    r.headers.set("content-type", "image/png");
    r.params = {{"name", "bob"}};
    return table_.find("/users/{name}/avatar", Method::Post)(r);
  };
  // Only the leading signature is genuine and the rest is filler, which is enough because the
  // images are recognised by their first bytes.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  const std::string jpeg = "\xFF\xD8\xFF" + std::string("jpeg");
  EXPECT_EQ(upload("<svg onload=alert(1)>").status, 415u);
  // One byte over the limit. The content is no image either, yet the answer is 413 and not 415, so
  // the size is checked before the type.
  EXPECT_EQ(upload(std::string(kMaxUserAvatarBytes + 1, 'x')).status, 413u);
  // The PNG has to be stored first, so that the JPEG has a file with another extension to replace.
  // Without it the check that the .png is gone would prove nothing.
  ASSERT_EQ(upload(png).status, 200u);
  const HttpResponse stored = upload(jpeg);
  ASSERT_EQ(stored.status, 200u) << stored.body;
  EXPECT_EQ(json(stored)["content_type"], "image/jpeg");
  const auto dir = state_.kernel->config_ref()->effective_user_avatars_dir();
  EXPECT_FALSE(std::filesystem::exists(dir / (types::avatar_id("bob") + ".png"))) << "one file per user";

  HttpResponse served = call("/users/{name}/avatar", Method::Get, {{"name", "bob"}});
  ASSERT_EQ(served.status, 200u);
  EXPECT_EQ(served.body, jpeg);
  const std::string etag(served.headers.get("etag").value_or(""));
  HttpRequest again = request({});
  again.method = "GET";
  again.params = {{"name", "bob"}};
  // The header may list several tags, and a match in any place is enough for a 304.
  again.headers.set("if-none-match", "\"other\", " + etag);
  EXPECT_EQ(table_.find("/users/{name}/avatar", Method::Get)(again).status, 304u);
  again.headers.set("if-none-match", "W/" + etag);
  EXPECT_EQ(table_.find("/users/{name}/avatar", Method::Get)(again).status, 200u);
  EXPECT_EQ(json(call("/users/{name}", Method::Get, {{"name", "bob"}}))["has_avatar"], true);

  // The count is 1 although two images were uploaded, because the second had replaced the first.
  EXPECT_EQ(json(call("/users/{name}/avatar", Method::Delete, {{"name", "bob"}}))["removed"], 1);
  EXPECT_EQ(json(call("/users/{name}/avatar", Method::Get, {{"name", "bob"}}))["error"], "This user has no avatar.");
  EXPECT_EQ(call("/users/{name}/avatar", Method::Get, {{"name", "nobody"}}).status, 404u);
}

TEST_F(UserRoutes, ProviderKeysAreStoredListedAndRemovedButNeverShown) {
  const auto key_call = [&](Method method, std::string provider, std::string body = {}) {
    return call("/users/{name}/provider-keys/{provider}", method, {{"name", "bob"}, {"provider", std::move(provider)}},
                std::move(body));
  };
  struct Refusal {
    std::string provider;
    std::string error;
  };
  // Each refusal is sent with a usable key, so the provider name is the only cause. The slash
  // arrives encoded and is found after decoding.
  const Refusal refusals[] = {
      {"  ", "provider must not be empty"},
      {"open%2Fai", "provider must not contain '/'"},
      {"Anthropic", "unknown provider 'Anthropic' \u2014 expected one of the registered LLM providers"},
      {"lemonade", "unknown provider 'lemonade' \u2014 expected one of the registered LLM providers"},
  };
  for (const Refusal& r : refusals) {
    const HttpResponse answer = key_call(Method::Put, r.provider, R"({"api_key":"sk-secret"})");
    EXPECT_EQ(answer.status, 400u) << r.provider;
    EXPECT_EQ(json(answer)["error"], r.error) << r.provider;
  }
  EXPECT_EQ(json(key_call(Method::Put, "openai", R"({"api_key":"  "})"))["error"], "api_key must not be empty");

  // The provider is trimmed before it is looked up and stored. The unknown "note" is ignored here,
  // whereas creating a user with an unknown field gives 422.
  const HttpResponse stored = key_call(Method::Put, " openai ", R"({"api_key":"sk-secret","note":1})");
  ASSERT_EQ(stored.status, 200u) << stored.body;
  // Comparing the full body shows that the key is not echoed to the caller; the list below
  // likewise holds only provider names.
  EXPECT_EQ(stored.body, R"({"status":"ok","provider":"openai"})");
  const HttpResponse listed = call("/users/{name}/provider-keys", Method::Get, {{"name", "bob"}});
  EXPECT_EQ(listed.body, R"({"providers":["openai"]})");
  EXPECT_EQ(call("/users/{name}/provider-keys", Method::Get, {{"name", "Bob"}}).status, 404u);
  EXPECT_EQ(json(key_call(Method::Delete, "openai"))["removed"], true);
  // Removing a key that is no longer there is not an error: the answer only says that nothing was
  // removed.
  EXPECT_EQ(json(key_call(Method::Delete, "openai"))["removed"], false);
  EXPECT_EQ(call("/users/{name}/provider-keys", Method::Get, {{"name", "bob"}}).body, R"({"providers":[]})");
  // The key reached no trace the daemon keeps.
  for (const auto& entry : shared_->kernel->audit_log()->recent(20)) {
    EXPECT_EQ(entry.detail.find("sk-secret"), std::string::npos) << entry.detail;
  }
}

TEST_F(UserRoutes, APendingIdentityIsBoundToAUserOrBlocked) {
  {
    // The row is inserted directly so that the test controls its values; the attempt count of 3 is
    // looked for again in the approval. The block ends the life of the borrowed connection before
    // the first route is called.
    auto c = memory::borrow(*state_.kernel->connection_pool());
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute("INSERT INTO channel_identities (channel_type, platform_id, status, first_seen, last_seen, "
                              "attempt_count) VALUES ('telegram', '42', 'pending', 't1', 't2', 3)"));
  }
  const auto post = [&](std::string_view route, std::string body) { return call(route, Method::Post, {}, std::move(body)); };
  const Json listed = json(call("/users/pending-identities", Method::Get, {}));
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["status"], "pending");

  struct Refusal {
    std::string body;
    unsigned status;
    std::string error;
  };
  // The second body also has an empty name and a bad role, but is refused for giving both choices,
  // so that check comes before the new user is looked at. The last one names a real user with an
  // identity that was never seen, hence the 404. The identity "42" must still be pending after all
  // of them.
  const Refusal refusals[] = {
      {R"({"channel_type":"telegram","platform_id":"   ","user_name":"bob"})", 400,
       "channel_type and platform_id must not be empty"},
      {R"({"channel_type":"telegram","platform_id":"42","user_name":"x","new_user":{"name":"","role":"x"}})", 400,
       "provide either user_name or new_user, not both"},
      {R"({"channel_type":"telegram","platform_id":"42"})", 400, "provide either user_name or new_user"},
      {R"({"channel_type":"telegram","platform_id":"42","user_name":"Bob"})", 400, "user 'Bob' not found"},
      {R"({"channel_type":"telegram","platform_id":"42","new_user":{"name":"bob","role":"user"}})", 409,
       "user 'bob' already exists"},
      {R"({"channel_type":"telegram","platform_id":"7","user_name":"bob"})", 404, "channel identity not found"},
  };
  for (const Refusal& r : refusals) {
    const HttpResponse answer = post("/users/pending-identities/approve", r.body);
    EXPECT_EQ(answer.status, r.status) << r.body;
    EXPECT_EQ(json(answer)["error"], r.error) << r.body;
  }
  EXPECT_EQ(post("/users/pending-identities/approve", R"({"channel_type":"t","platform_id":"1","comment":1})").status,
            422u);

  // One call creates the user and binds the identity to it. Channel and name are trimmed and the
  // role put in lower case, so the user id below is that of "cy".
  const HttpResponse created = post("/users/pending-identities/approve",
                                    R"({"channel_type":" telegram ","platform_id":"42","new_user":{"name":" cy ","role":"ADMIN"}})");
  ASSERT_EQ(created.status, 200u) << created.body;
  EXPECT_EQ(json(created)["status"], "approved");
  EXPECT_EQ(json(created)["user_id"], types::UserId::from_name("cy").to_string());
  EXPECT_EQ(json(created)["bound_by"], "admin");
  EXPECT_EQ(json(created)["attempt_count"], 3);
  EXPECT_EQ(running_names(), (std::vector<std::string>{"alice", "bob", "cy"}));
  EXPECT_EQ(state_.kernel->config_ref()->users[2].role, "admin");

  // An identity that is already approved can still be denied. This has to come before the user is
  // deleted, since the sweep would otherwise find an approved binding.
  const HttpResponse denied = post("/users/pending-identities/deny", R"({"channel_type":"telegram","platform_id":"42"})");
  ASSERT_EQ(denied.status, 200u) << denied.body;
  EXPECT_EQ(json(denied)["status"], "denied");
  EXPECT_EQ(json(denied)["user_id"], types::UserId::from_name("cy").to_string()) << "the binding fields stay";
  // Deleting the user sweeps only approved bindings: the denied row stays.
  EXPECT_EQ(call("/users/{name}", Method::Delete, {{"name", "cy"}}).status, 204u);
  EXPECT_EQ(json(call("/users/pending-identities", Method::Get, {})).size(), 1u);
}

TEST_F(UserRoutes, ImportClassifiesEveryRowAndWritesOnce) {
  // Bob exists and is updated, the empty name fails, the first "dan" is created and the second
  // updates the one just created. That makes 1 created, 2 updated and 1 failed: later rows see the
  // effect of earlier ones, and a failed row does not stop the rest.
  const std::string body =
      R"({"rows":[{"name":"bob","role":"Admin"},{"name":""},{"name":"dan"},{"name":"dan","role":"viewer"}]})";
  // substr(1) drops the opening brace, since the text put in front brings its own along with the
  // dry_run flag.
  const Json dry = json(call("/users/import", Method::Post, {}, R"({"dry_run":true,)" + body.substr(1)));
  EXPECT_EQ(dry["created"], 1);
  EXPECT_EQ(dry["updated"], 2);
  EXPECT_EQ(dry["failed"], 1);
  EXPECT_EQ(dry["rows"][1], Json::parse(R"({"index":1,"name":"","status":"failed","error":"name must not be empty"})"));
  EXPECT_EQ(file(), kFile);

  const Json real = json(call("/users/import", Method::Post, {}, body));
  // The dry run changed nothing, so the real import starts from the same users and must classify
  // each row the same way.
  EXPECT_EQ(real["rows"], dry["rows"]);
  const auto config = state_.kernel->config_ref();
  ASSERT_EQ(config->users.size(), 3u);
  EXPECT_EQ(config->users[1].role, "admin");
  EXPECT_EQ(config->users[2].name, "dan");
  // The two rows for "dan" end as one user, and the later row decides the role.
  EXPECT_EQ(config->users[2].role, "viewer");
  // A body without rows is treated like one with an empty list.
  EXPECT_EQ(json(call("/users/import", Method::Post, {}, "{}"))["error"], "bulk array is empty");
}

TEST_F(UserRoutes, GroupsAreNormalisedAndTheirMembersViewed) {
  // Members are trimmed, blanks and repeats dropped and the rest sorted, which leaves "Alice" and
  // "bob". No user is called "Alice", because names are case-sensitive, so she is reported as
  // unknown but still kept as a member.
  HttpResponse made =
      call("/groups", Method::Post, {}, R"({"name":" dev ","members":[" bob","Alice","bob","","  "],"roles":["b","a"]})");
  ASSERT_EQ(made.status, 201u) << made.body;
  EXPECT_EQ(json(made),
            Json::parse(R"({"name":"dev","description":"","members":["Alice","bob"],"roles":["a","b"],)"
                        R"("member_count":2,"unknown_members":["Alice"]})"));
  EXPECT_EQ(call("/groups", Method::Post, {}, R"({"name":"dev"})").status, 409u);
  // The roles are the sorted union of each group's own name and its roles: "a", "b" and "dev" from
  // one group, "deploy" and "ops" from the other.
  EXPECT_EQ(json(call("/users/{name}/groups", Method::Get, {{"name", "bob"}})),
            Json::parse(R"({"name":"bob","groups":["dev","ops"],"roles":["a","b","deploy","dev","ops"]})"));
  // A replace that names only the group clears everything else.
  const HttpResponse replaced = call("/groups/{name}", Method::Put, {{"name", "dev"}}, R"({"name":"sre"})");
  ASSERT_EQ(replaced.status, 200u) << replaced.body;
  EXPECT_EQ(json(replaced)["members"], Json::array());
  EXPECT_EQ(call("/groups/{name}/members/{user}", Method::Put, {{"name", "sre"}, {"user", "%20%20"}}).status, 400u);
  // The user name in this path is decoded and trimmed, and it need not belong to an existing user;
  // a name that is blank after trimming is refused just above.
  EXPECT_EQ(json(call("/groups/{name}/members/{user}", Method::Put, {{"name", "sre"}, {"user", "%20carol%20"}}))["members"],
            Json::parse(R"(["carol"])"));
  EXPECT_EQ(call("/groups/{name}", Method::Delete, {{"name", "sre"}}).status, 204u);
  EXPECT_EQ(call("/groups/{name}", Method::Delete, {{"name", "sre"}}).status, 404u);
  const std::string text = file();
  // The other group has been created, renamed and deleted by now, and the hand-written entry for
  // "ops" must still stand in the file in its original form.
  EXPECT_NE(text.find("[[groups]]\nname = \"ops\""), std::string::npos) << text;
}

}  // namespace
}  // namespace corvexa::api::routes
