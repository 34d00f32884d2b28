// Promoting an agent type to the registry through the built daemon, against
// a fake GitHub REST API: the requests of a fork promotion and of a direct
// push, what the pull request carries, and each refusal with the status it
// is answered with.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <regex>

#include "core/base64.h"
#include "core/fs.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

// Runs the built daemon against a local HTTP server that answers like GitHub, and checks both ends
// of a promotion: what the promote route answers and which requests reached the server. FakeGithub
// keeps its answers in a map that a test may change. The fixture writes the settings and the
// manifest into a temporary home and starts the daemon on demand. promote() starts a daemon only
// when none is running, so a test that changes settings or token after that must call serve()
// first.
constexpr std::string_view kToken = "ghp-promote-secret";

// A registry repository "acme/registry" whose default branch is "trunk",
// reached by the token of the login "octo". Each answer is keyed by
// "<METHOD> <target>"; an unscripted request answers 404.
class FakeGithub {
 public:
  FakeGithub() {
    reset();
    server_.serve_unscripted([this](const RecordedRequest& request) {
      // Guards the map against set() and reset(), which a test may call while the server is
      // answering.
      std::lock_guard lock(mutex_);
      // The full target with its query is tried first, then the path alone. The second lookup lets
      // a test script the contents request without knowing its ?ref= value, which holds a branch
      // name made at run time.
      auto it = answers_.find(request.method + " " + request.target);
      if (it == answers_.end()) it = answers_.find(request.method + " " + request.path);
      // Tests rely on this default: a contents GET that nobody scripted reads as a file that does
      // not exist yet.
      if (it == answers_.end()) return FakeOpenAiServer::json_reply(404, {{"message", "Not Found"}});
      return FakeOpenAiServer::json_reply(it->second.first, it->second.second);
    });
  }
  // The registry's answers as they are before any row changes them.
  void reset() {
    {
      // The lock ends with this block because set() takes the same mutex, and one thread must not
      // lock a std::mutex twice.
      std::lock_guard lock(mutex_);
      answers_.clear();
    }
    set("GET /repos/acme/registry", 200, {{"full_name", "acme/registry"}, {"default_branch", "trunk"}});
    set("GET /user", 200, {{"login", "octo"}});
    set("POST /repos/acme/registry/forks", 202, {{"full_name", "octo/registry"}});
    set("GET /repos/octo/registry", 200, {{"fork", true}, {"parent", {{"full_name", "acme/registry"}}}});
    set("GET /repos/acme/registry/git/ref/heads/trunk", 200, {{"object", {{"sha", "base-sha-1"}}}});
    set("POST /repos/octo/registry/git/refs", 201, Json::object());
    set("POST /repos/acme/registry/git/refs", 201, Json::object());
    set("PUT /repos/octo/registry/contents/radur-types/writer/radur.toml", 201, Json::object());
    set("POST /repos/acme/registry/pulls", 201, {{"html_url", "https://github.example/acme/registry/pull/7"}});
  }
  void set(const std::string& key, int status, Json body) {
    std::lock_guard lock(mutex_);
    // Replaces an answer already held under the key, which is how a refusal row overrides a single
    // step of the standard set.
    answers_[key] = {status, std::move(body)};
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // Uses the path without the query, since the query may hold the branch name, which differs
    // from run to run.
    for (const auto& r : requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // The last request of `method` whose path starts with `path_start`.
  RecordedRequest last(std::string_view method, std::string_view path_start) const {
    // One copy is kept for the loop: requests() returns by value, so rbegin() and rend() of two
    // separate calls would belong to different vectors.
    const auto held = requests();
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      if (it->method == method && it->path.starts_with(path_start)) return *it;
    }
    // The function returns a value and so cannot use a fatal assertion; it records the failure and
    // hands back an empty request.
    ADD_FAILURE() << "no " << method << " " << path_start;
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<int, Json>> answers_;
  // Declared last and so destroyed first, before the mutex and the map that its handler uses.
  FakeOpenAiServer server_;
};

class TemplatePromotion : public ::testing::Test {
 protected:
  // promotion_ comes at the end, so its lines fall inside the [skills.promotion] table. Without an
  // explicit api_base_url_ the daemon is pointed at the fake server.
  std::string config_toml() const {
    return "[skills]\nregistry_repo = \"" + registry_repo_ + "\"\n\n[skills.promotion]\napi_base_url = \"" +
           api_base_url_.value_or(github_.url()) + "\"\n" + promotion_;
  }
  // Only writes the manifest and starts no daemon, so a derived fixture or a test can still change
  // the settings. The description and tags return in the pull request text; api_key_env is there
  // to be stripped.
  void SetUp() override {
    write("radur-types/writer.toml",
          "name = \"writer\"\ndescription = \"writes reports\"\ntags = [\"docs\", \"reports\"]\n\n[model]\n"
          "provider = \"openai\"\nmodel = \"gpt-x\"\napi_key_env = \"MY_PRIVATE_KEY\"\n");
  }
  void write(const std::string& relative, std::string_view text) {
    write_file(home_.path() / relative, std::string(text));
  }
  // Starts the daemon again when its settings or token changed.
  void serve(const std::optional<std::string>& token = std::string(kToken)) {
    const std::string config = config_toml();
    // Only the config text and the token are compared. A changed manifest does not restart the
    // daemon, so the refusal rows that replace writer.toml depend on it being read at promotion
    // time.
    if (daemon_ && config == served_config_ && token == served_token_) return;
    // Lets go of the old process before the config it was started with is overwritten and a new
    // one takes over the same home.
    daemon_.reset();
    write("config.toml", config);
    std::vector<std::pair<std::string, std::string>> env;
    // Without a token the variable is left out altogether, which is a different case from a blank
    // one; the refusals test both.
    if (token) env.emplace_back("GITHUB_TOKEN", *token);
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path(), env);
    const auto port = daemon_->wait_until_serving();
    ASSERT_TRUE(port) << daemon_->error_output();
    port_ = *port;
    // Recorded only once the daemon serves, so that a second try with the same settings after a
    // failed start does not take the early return.
    served_config_ = config;
    served_token_ = token;
  }
  WireResponse promote(const std::string& name) {
    // Starts with the default token. A running daemon is used as it is, even if the fixture's
    // settings have changed since.
    if (!daemon_) serve();
    const auto answers =
        http_exchange(port_, body_request("POST", "/api/templates/" + name + "/promote", "application/json", ""));
    // Indexing an empty list would be undefined, so a missing answer becomes a default response.
    return answers.empty() ? WireResponse{} : answers[0];
  }
  static Json body_of(const WireResponse& answer) { return Json::parse(answer.body, nullptr, false); }

  std::string registry_repo_ = "acme/registry";
  std::optional<std::string> api_base_url_;
  std::string promotion_;
  FakeGithub github_;
  TempDir home_;
  // Clears both variables for the length of a test, so that a token or config path set in the
  // developer's shell does not decide the outcome.
  ScopedEnv env_{{"GITHUB_TOKEN", std::nullopt}, {"CORVEXA_CONFIG_PATH", std::nullopt}};
  // Declared after github_, home_ and env_, so it is destroyed before the server, directory and
  // environment it depends on.
  std::unique_ptr<DaemonProcess> daemon_;
  std::uint16_t port_ = 0;
  std::string served_config_;
  std::optional<std::string> served_token_;
};

TEST_F(TemplatePromotion, ForkPromotionOpensACrossRepositoryPullRequestWithTheSanitisedManifest) {
  const WireResponse answer = promote("writer");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json body = body_of(answer);
  EXPECT_EQ(body["pr_url"], "https://github.example/acme/registry/pull/7");
  EXPECT_EQ(body["repo"], "acme/registry");
  const std::string branch = body["branch"];
  // The 14 digits cannot be known beforehand, so the name is matched by pattern and then taken
  // from the answer for the comparisons below.
  EXPECT_TRUE(std::regex_match(branch, std::regex("radur-types/writer-[0-9]{14}"))) << branch;

  // The order matters because later steps use earlier answers: the repository gives the base
  // branch trunk, the user gives the login octo, and the ref gives the sha for the new branch. The
  // contents GET is unscripted and gets 404, so the PUT creates a file.
  EXPECT_EQ(github_.lines(), (std::vector<std::string>{
                                 "GET /repos/acme/registry", "GET /user", "POST /repos/acme/registry/forks",
                                 "GET /repos/octo/registry", "GET /repos/acme/registry/git/ref/heads/trunk",
                                 "POST /repos/octo/registry/git/refs",
                                 "GET /repos/octo/registry/contents/radur-types/writer/radur.toml",
                                 "PUT /repos/octo/registry/contents/radur-types/writer/radur.toml",
                                 "POST /repos/acme/registry/pulls"}));
  for (const auto& r : github_.requests()) {
    EXPECT_EQ(r.header("authorization"), "Bearer " + std::string(kToken)) << r.path;
    EXPECT_EQ(r.header("user-agent"), "corvexa-skills/registry-pr");
    EXPECT_EQ(r.header("accept"), "application/json");
  }
  EXPECT_EQ(github_.last("POST", "/repos/acme/registry/forks").json(), Json::object())
      << "the token's own login forks without an organisation";
  EXPECT_EQ(github_.last("POST", "/repos/octo/registry/git/refs").json(),
            (Json{{"ref", "refs/heads/" + branch}, {"sha", "base-sha-1"}}));
  // The branch name contains a slash, which must arrive escaped in the query:
  // radur-types/writer-... becomes radur-types%2Fwriter-....
  EXPECT_EQ(github_.last("GET", "/repos/octo/registry/contents/").target,
            "/repos/octo/registry/contents/radur-types/writer/radur.toml?ref=" +
                std::regex_replace(branch, std::regex("/"), "%2F"));

  const Json put = github_.last("PUT", "/repos/octo/registry/contents/").json();
  EXPECT_EQ(put["message"], "Add radur-types/writer/radur.toml");
  EXPECT_EQ(put["branch"], branch);
  EXPECT_FALSE(put.contains("sha")) << "a new file has no old sha";
  EXPECT_FALSE(put.contains("author")) << "no commit author is configured";
  // The content travels as base64. Searching it undecoded would never find the key name, and the
  // check for its absence would pass without proving anything.
  const auto toml = core::base64_decode(put["content"].get<std::string>());
  ASSERT_TRUE(toml);
  const std::string& published = *toml;
  // Shows that the decoded text really is the manifest, which gives the absence check after it its
  // meaning.
  EXPECT_NE(published.find("writes reports"), std::string::npos);
  EXPECT_EQ(published.find("MY_PRIVATE_KEY"), std::string::npos) << "the sanitiser strips the key binding";

  const Json pull = github_.last("POST", "/repos/acme/registry/pulls").json();
  EXPECT_EQ(pull["title"], "radur-type: contribute `writer`");
  // The branch lives in the fork, so the pull request has to name its owner as well:
  // octo:radur-types/writer-....
  EXPECT_EQ(pull["head"], "octo:" + branch);
  EXPECT_EQ(pull["base"], "trunk");
  EXPECT_EQ(pull["maintainer_can_modify"], true);
  EXPECT_EQ(pull["body"],
            "Contributes the `writer` agent type to the registry.\n\n- **Description**: writes reports\n"
            "- **Provider**: openai\n- **Model**: gpt-x\n- **Tags**: docs, reports\n");
}

class TemplateDirectPush : public TemplatePromotion {
 protected:
  // Sets promotion_ while no daemon runs yet; the first promote() then starts one that already has
  // these settings.
  void SetUp() override {
    promotion_ =
        "mode = \"direct_push\"\nhead_branch_prefix = \"bots/agents\"\nbase_branch = \"release/1.0\"\n"
        "commit_author_name = \"Bot\"\ncommit_author_email = \"bot@example.org\"\n";
    TemplatePromotion::SetUp();
    // The hyphens at both ends show where the name is tidied and where it is kept: the branch
    // drops them, the file path does not.
    write("radur-types/-beta-.toml", "name = \"-beta-\"\n[model]\nprovider = \"p\"\nmodel = \"m\"\n");
    github_.set("GET /repos/acme/registry/git/ref/heads/release/1.0", 200, {{"object", {{"sha", "rel-sha"}}}});
    // A 200 with a sha makes the file count as existing, in contrast to the 404 of the fork test.
    github_.set("GET /repos/acme/registry/contents/radur-types/-beta-/radur.toml", 200, {{"sha", "old-sha"}});
    github_.set("PUT /repos/acme/registry/contents/radur-types/-beta-/radur.toml", 200, Json::object());
  }
};

TEST_F(TemplateDirectPush, PushesToTheRegistryItselfAndUpdatesAnExistingFile) {
  const WireResponse answer = promote("-beta-");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const std::string branch = body_of(answer)["branch"];
  // The slash in the prefix bots/agents becomes a hyphen and the outer hyphens of -beta- go, which
  // gives bots-agents/beta- and 14 digits.
  EXPECT_TRUE(std::regex_match(branch, std::regex("bots-agents/beta-[0-9]{14}"))) << branch;
  EXPECT_EQ(github_.lines(), (std::vector<std::string>{
                                 "GET /repos/acme/registry", "GET /repos/acme/registry/git/ref/heads/release/1.0",
                                 "POST /repos/acme/registry/git/refs",
                                 "GET /repos/acme/registry/contents/radur-types/-beta-/radur.toml",
                                 "PUT /repos/acme/registry/contents/radur-types/-beta-/radur.toml",
                                 "POST /repos/acme/registry/pulls"}))
      << "no login and no fork in direct-push mode";
  const Json put = github_.last("PUT", "/repos/acme/registry/contents/").json();
  // GitHub replaces an existing file only when the request names the sha of the version it
  // replaces.
  EXPECT_EQ(put["sha"], "old-sha");
  EXPECT_EQ(put["author"], (Json{{"name", "Bot"}, {"email", "bot@example.org"}}));
  EXPECT_EQ(put["committer"], put["author"]);
  const Json pull = github_.last("POST", "/repos/acme/registry/pulls").json();
  // No owner in front, because the branch is in the registry repository itself.
  EXPECT_EQ(pull["head"], branch);
  EXPECT_EQ(pull["base"], "release/1.0");
  EXPECT_EQ(pull["body"],
            "Contributes the `-beta-` agent type to the registry.\n\n- **Provider**: p\n- **Model**: m\n")
      << "no description and no tags: four lines";
}

// One refusal: what the row changes, then the status and the text or error
// object the route answers.
struct Refusal {
  // The rows use designated initializers, which must follow the order of declaration, so moving a
  // member here breaks each row that names it out of turn.
  std::string label;
  std::string name = "writer";
  std::string registry_repo = "acme/registry";
  std::string promotion;                     // extra [skills.promotion] lines
  // Three cases: a value is passed on, a blank string is set as blank, and nullopt leaves the
  // variable unset.
  std::optional<std::string> token = std::string(kToken);
  std::vector<std::pair<std::string, std::pair<int, Json>>> github;  // answers replaced
  std::string manifest;                      // replaces writer.toml when set
  std::string message;  // the error body's "message"
  std::string error;    // the "error" text of a hosting-service failure
  // Compared only when a row sets it.
  std::optional<std::string> code;
  unsigned status = 0;  // last, as every row names it
};

// The rows run one after the other in one fixture, so that rows with the
// same settings share one daemon.
class TemplatePromotionRefusals : public TemplatePromotion {
 protected:
  void check(const Refusal& row) {
    SCOPED_TRACE(row.label);
    registry_repo_ = row.registry_repo;
    promotion_ = row.promotion;
    // Restores the standard answers first, so that an answer replaced by the previous row does not
    // leak into this one.
    github_.reset();
    for (const auto& [key, answer] : row.github) github_.set(key, answer.first, answer.second);
    // Writes the standard writer.toml back, because an earlier row may have replaced it. It has to
    // come before the row's own manifest, which it would otherwise overwrite.
    TemplatePromotion::SetUp();
    if (!row.manifest.empty()) write("radur-types/writer.toml", row.manifest);
    // Needed ahead of promote(), which would go on using a daemon started with the previous row's
    // settings.
    serve(row.token);
    const WireResponse answer = promote(row.name);
    EXPECT_EQ(answer.status, row.status) << answer.body;
    EXPECT_EQ(answer.body.find(kToken), std::string::npos) << "the token never reaches an answer";
    const Json body = body_of(answer);
    // The pipeline adds its request id and status code to every error body.
    if (!row.error.empty()) {
      // BASE in an expected text stands for the fake server's URL, whose port is known only at run
      // time.
      EXPECT_EQ(body["error"], std::regex_replace(row.error, std::regex("BASE"), github_.url()));
      // A failure of the hosting service carries its text under error, so the message and code
      // checks do not apply.
      return;
    }
    EXPECT_EQ(body["message"], std::regex_replace(row.message, std::regex("BASE"), github_.url()));
    if (row.code) {
      EXPECT_EQ(body["code"], *row.code);
    }
  }
};

const std::string kNoToken = "No GitHub token configured. Connect GitHub in Settings or set GITHUB_TOKEN.";

TEST_F(TemplatePromotionRefusals, EachFailedStepIsAnsweredWithItsStatus) {
  // Built with the same 65 letters as the name in its row, since the answer repeats the refused
  // name in full.
  const std::string not_found = "Template '" + std::string(65, 'n') + "' not found";
// Each row names only what it changes; the rest keep their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
  const Refusal rows[] = {
      {.label = "name_with_a_dot", .name = "bad.name", .message = "Template 'bad.name' not found", .status = 404},
      {.label = "name_too_long", .name = std::string(65, 'n'), .message = not_found, .status = 404},
      {.label = "absent", .name = "nobody", .message = "Template 'nobody' not found", .status = 404},
      {.label = "not_a_manifest", .manifest = "name = [\n", .message = "Invalid template manifest", .status = 500},
      {.label = "private_detail_in_kept_field_even_without_token",
       .token = std::nullopt,
       .manifest = "name = \"writer\"\ndescription = \"notes in /home/alice/private/notes.md\"\n",
       .message = "This template still contains private details that must be removed before publishing. "
                  "Review the findings and edit the manifest.",
       .code = "review_required",
       .status = 409},
      {.label = "no_token", .token = std::nullopt, .message = kNoToken, .status = 401},
      {.label = "blank_token", .token = "   ", .message = kNoToken, .status = 401},
      {.label = "slug_with_three_parts",
       .registry_repo = "acme/registry/extra",
       .message = "Invalid registry repo slug 'acme/registry/extra' (expected owner/name)",
       .status = 400},
      {.label = "slug_with_space",
       .registry_repo = "acme/reg istry",
       .message = "Invalid registry repo slug 'acme/reg istry' (expected owner/name)",
       .status = 400},
      {.label = "bad_base_branch",
       .promotion = "base_branch = \"bad..ref\"\n",
       .message = "Invalid skills.promotion.base_branch 'bad..ref' (expected a git ref name such as 'main' or "
                  "'release/1.0')",
       .status = 500},
      {.label = "bad_fork_owner",
       .promotion = "fork_owner = \"two words\"\n",
       .message = "Invalid skills.promotion.fork_owner 'two words' (expected a GitHub login or org name)",
       .status = 500},
      {.label = "token_refused",
       .github = {{"GET /repos/acme/registry", {403, {{"message", "Bad credentials"}}}}},
       .message = "GitHub rejected the token (403) for BASE/repos/acme/registry",
       .status = 401},
      {.label = "branch_refused",
       .github = {{"POST /repos/octo/registry/git/refs", {422, {{"message", "Reference already exists"}}}}},
       .error = "Network error: GitHub request to BASE/repos/octo/registry/git/refs returned 422: "
                "{\"message\":\"Reference already exists\"}",
       .status = 502},
      {.label = "base_ref_without_sha",
       .github = {{"GET /repos/acme/registry/git/ref/heads/trunk", {200, {{"object", Json::object()}}}}},
       .error = "Network error: ref heads/trunk on acme/registry missing sha",
       .status = 502},
      {.label = "pull_request_without_url",
       .github = {{"POST /repos/acme/registry/pulls", {201, Json::object()}}},
       .error = "Network error: parse GitHub response: the pull request has no html_url",
       .status = 502}};
#pragma GCC diagnostic pop
  // A failed expectation does not stop the loop, and the trace names the row. The rows also fix
  // which check wins: a private path without a token expects 409, not the 401 of a missing token.
  for (const Refusal& row : rows) check(row);
}

TEST_F(TemplatePromotion, PlainHttpOutsideLoopbackIsAConfigurationErrorEvenWithABlankRepo) {
  // Two settings are bad at once, so the test also shows that the URL is judged before the blank
  // repository name.
  registry_repo_ = "  ";
  api_base_url_ = "http://github.example";
  const WireResponse answer = promote("writer");
  EXPECT_EQ(answer.status, 500u) << answer.body;
  // A 500 alone could have another cause; the URL in the message ties the refusal to the setting.
  EXPECT_NE(body_of(answer)["message"].get<std::string>().find("http://github.example"), std::string::npos);
  EXPECT_TRUE(github_.requests().empty());
}


// Plain http carries the token in the clear, so only a loopback host takes
// it: a name that merely begins with "127." is a host anywhere, and a URL
// with white space inside is no URL. The loopback name itself is any case.
TEST_F(TemplatePromotion, PlainHttpIsTakenOnlyForARealLoopbackHost) {
  // Keeps the colon, giving a piece such as :4711 that can be put behind another host name.
  const std::string port = github_.url().substr(github_.url().rfind(':'));
  // The second URL carries the fake server's own port, so a match on the leading address or the
  // port is not enough. The third is https, which shows that white space is refused whatever the
  // scheme.
  for (const std::string& refused : std::vector<std::string>{"http://127.attacker.example",
                                                              "http://127.0.0.1.attacker.example" + port,
                                                              "https://api.github.com/x y"}) {
    api_base_url_ = refused;
    // Each URL needs a daemon started with it. The start itself must succeed, so a bad URL is
    // reported by the promotion and not at startup.
    serve();
    const WireResponse answer = promote("writer");
    EXPECT_EQ(answer.status, 500u) << refused << " " << answer.body;
    EXPECT_NE(answer.body.find("api_base_url"), std::string::npos) << answer.body;
  }
  EXPECT_TRUE(github_.requests().empty());
  // The outer spaces and both trailing slashes must be dropped: the scripted keys begin with a
  // single slash, so a path such as //repos/acme/registry would get 404.
  api_base_url_ = "  http://LOCALHOST" + port + "//  ";
  serve();
  const WireResponse answer = promote("writer");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // Proves that the accepted URL led to the fake server, against the empty list the refused ones
  // left.
  EXPECT_FALSE(github_.requests().empty());
}

}  // namespace
}  // namespace corvexa::testing
