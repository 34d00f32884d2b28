// The provider and model routes of the built daemon: keys saved over HTTP
// land in secrets.env (0600) and survive a restart without ever being
// echoed, a removed key suppresses its provider until it is re-enabled, the
// default provider is chosen and persisted without losing the section's
// other keys, models are listed, filtered, aliased and added, and a
// discovering provider's live model list reaches the provider and model
// lists.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

namespace fs = std::filesystem;

// Alpha lists its large model first. The tests expect the model list to keep that order, and
// expect alpha-large wherever a request chooses this provider without naming a model. The base URL
// is a loopback address, so a request to it never leaves the machine.
constexpr std::string_view kAlphaFile =
    "[provider]\nid = \"alpha\"\ndisplay_name = \"Alpha\"\napi_key_env = \"E2E_ALPHA_KEY\"\n"
    "base_url = \"http://127.0.0.1:9/v1\"\n\n"
    "[[models]]\nid = \"alpha-large\"\ndisplay_name = \"Alpha Large\"\ntier = \"frontier\"\n"
    "context_window = 200000\nmax_output_tokens = 16000\ninput_cost_per_m = 3.0\noutput_cost_per_m = 15.0\n"
    "supports_tools = true\n\n"
    "[[models]]\nid = \"alpha-small\"\ndisplay_name = \"Alpha Small\"\ntier = \"fast\"\n"
    "context_window = 100000\nmax_output_tokens = 4000\ninput_cost_per_m = 0.1\noutput_cost_per_m = 0.5\n";
// Beta is the default provider in the config that start() writes when given none. Its key has no
// value, so saving alpha's key finds a default that cannot be used. The discovery test also
// compares the provider file on disk with this text byte for byte.
constexpr std::string_view kBetaFile =
    "[provider]\nid = \"beta\"\ndisplay_name = \"Beta\"\napi_key_env = \"E2E_BETA_KEY\"\n"
    "base_url = \"http://127.0.0.1:9/v1\"\n\n"
    "[[models]]\nid = \"beta-one\"\ndisplay_name = \"Beta One\"\ntier = \"smart\"\n"
    "context_window = 64000\nmax_output_tokens = 8000\ninput_cost_per_m = 1.0\noutput_cost_per_m = 2.0\n";

// Each test gets a fresh fixture, and so its own home directory. start() puts files into that home
// and ends in restart(), which launches the daemon and records its port; the request helpers then
// read port_. Anything the daemon must see at boot, such as further provider files or entries in
// extra_env_, has to be in place before start() or followed by restart().
class DaemonProviderRoutes : public ::testing::Test {
 protected:
  // The home's provider files and a config.toml whose default provider is
  // beta (whose key is unset), then the daemon.
  void start(std::string config = {}) {
    // These two files are written at each start(), so a test may put other provider files beside
    // them beforehand, but its own alpha.toml or beta.toml would be overwritten here.
    write_file(home_.path() / "providers" / "alpha.toml", std::string(kAlphaFile));
    write_file(home_.path() / "providers" / "beta.toml", std::string(kBetaFile));
    // Text passed by a test replaces this config whole, so such a test runs without a
    // [default_model] section. The value 77 serves as a marker: tests that make the daemon rewrite
    // the section look for it afterwards to see that unrelated keys were kept.
    if (config.empty()) {
      config =
          "[default_model]\nprovider = \"beta\"\nmodel = \"beta-one\"\n"
          "api_key_env = \"E2E_BETA_KEY\"\nbase_url = \"http://127.0.0.1:9/v1\"\nmessage_timeout_secs = 77\n";
    }
    write_file(home_.path() / "config.toml", config);
    restart();
  }

  void restart() {
    // The old process object is destroyed before the new one is built. A plain assignment would
    // construct the new one first, so two would exist over the same home for a moment.
    daemon_.reset();
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path(), extra_env_);
    const auto port = daemon_->wait_until_serving();
    // ASSERT_TRUE needs a function returning void, which is why the port goes into a member and is
    // not returned. It is taken afresh at each launch, so a test should not hold a copy across
    // restart().
    ASSERT_TRUE(port) << daemon_->error_output();
    port_ = *port;
  }

  // Leaving the body out sends an empty JSON object, while passing "" sends no content at all;
  // several routes are tested with the latter. When no answer comes back, a default response is
  // returned in place of reading the first element of an empty list.
  WireResponse send(std::string_view method, const std::string& path, const std::string& body = "{}") {
    const auto answers = http_exchange(port_, body_request(method, path, "application/json", body));
    return answers.empty() ? WireResponse{} : answers[0];
  }
  // A status other than 200 is recorded as a failure and gives a null Json, so an error body is
  // not parsed as if it were the expected document. EXPECT is used because ASSERT cannot return
  // from a function that has a result.
  Json get_json(const std::string& path) {
    const auto answer = http_get(port_, path);
    EXPECT_EQ(answer.status, 200u) << path << ": " << answer.body;
    return answer.status == 200 ? Json::parse(answer.body) : Json();
  }
  // The list is fetched again on each call, so the row shows the daemon's state at that moment,
  // and a test must call again after a change. A null result means that no row has the id, which
  // some tests check for on purpose.
  Json provider_row(const std::string& id) {
    const Json listed = get_json("/api/providers");
    for (const auto& row : listed["providers"]) {
      if (row["id"] == id) return row;
    }
    return Json();
  }
  // A read that yields nothing gives an empty string, so a search for unwanted text also finds
  // nothing when the file does not exist. A test that depends on the file being there must check
  // that separately.
  std::string file_text(const fs::path& relative) {
    auto text = core::read_file(home_.path() / relative);
    return text ? *text : std::string();
  }

  // Members are destroyed in reverse order, so the daemon declared below goes before the
  // environment and the home directory it works in. Keep this order when adding members.
  TempDir home_;
  // The names are listed without a value so that the shell running the tests cannot lend the
  // daemon a key or another config path. Without this, a provider expected to start with no key
  // could already look configured.
  ScopedEnv env_{{"E2E_ALPHA_KEY", std::nullopt},
                 {"E2E_BETA_KEY", std::nullopt},
                 {"E2E_OPENROUTER_KEY", std::nullopt},
                 {"CORVEXA_CONFIG_PATH", std::nullopt},
                 {"GITHUB_TOKEN", std::nullopt}};
  // Handed to the daemon at each launch, so entries must be added before start() and stay in force
  // across restart().
  std::vector<std::pair<std::string, std::string>> extra_env_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::uint16_t port_ = 0;
};

TEST_F(DaemonProviderRoutes, KeyRouteRefusesBadNamesAndBodiesWithoutWritingAnything) {
  start();
  struct Case {
    std::string name;
    std::string body;
    std::string message;
  };
  // This name is one character over the 64 cap and fails on its own length. The 60-character name
  // below passes that check, but the variable name derived from it is 8 characters longer, and 68
  // exceeds the same cap.
  const std::string long_name(65, 'a');
  const std::string long_derived(60, 'a');
  // A key of blanks, an empty key, a number, an absent field and a body that is no object share
  // one message. The names "9lives" and the long one have no provider file to give a variable
  // name, so one is derived from the name and then checked by itself: a leading digit is refused
  // there although the provider name allows digits.
  const Case cases[] = {
      {"Alpha", R"({"key":"sk"})", "provider name contains invalid characters (allowed: [a-z0-9-])"},
      {"al_pha", R"({"key":"sk"})", "provider name contains invalid characters (allowed: [a-z0-9-])"},
      {long_name, R"({"key":"sk"})", "provider name too long: 65 chars exceeds 64-char cap"},
      {"alpha", R"({"key":"   "})", "Missing or empty 'key' field"},
      {"alpha", R"({"key":""})", "Missing or empty 'key' field"},
      {"alpha", R"({"key":5})", "Missing or empty 'key' field"},
      {"alpha", R"({})", "Missing or empty 'key' field"},
      {"alpha", R"(["sk"])", "Missing or empty 'key' field"},
      {"9lives", R"({"key":"sk"})", "derived env var name must start with an uppercase ASCII letter"},
      {long_derived, R"({"key":"sk"})", "derived env var name too long: 68 chars exceeds 64-char cap"},
  };
  for (const auto& c : cases) {
    const auto answer = send("POST", "/api/providers/" + c.name + "/key", c.body);
    EXPECT_EQ(answer.status, 400u) << c.name << " " << c.body << ": " << answer.body;
    EXPECT_NE(answer.body.find(c.message), std::string::npos) << c.name << ": " << answer.body;
  }
  // Since no case above was accepted, the file must not have been created at all; even an empty
  // one would fail here.
  EXPECT_FALSE(fs::exists(home_.path() / "secrets.env"));
}

TEST_F(DaemonProviderRoutes, SavedKeyGoesToAPrivateSecretsFileSurvivesARestartAndIsNeverEchoed) {
  start();
  EXPECT_EQ(provider_row("alpha")["key_present"], false);
  const auto saved = send("POST", "/api/providers/alpha/key", R"({"key":"  sk-alpha-first  "})");
  ASSERT_EQ(saved.status, 200u) << saved.body;
  const auto again = send("POST", "/api/providers/alpha/key", R"({"key":"sk-alpha-second"})");
  ASSERT_EQ(again.status, 200u) << again.body;
  // Both keys begin with "sk-alpha", so one search covers either key in either answer.
  for (const auto* body : {&saved.body, &again.body}) {
    EXPECT_EQ(body->find("sk-alpha"), std::string::npos) << *body;
  }
  // One line for the variable, the last key, trimmed; mode 0600.
  EXPECT_EQ(file_text("secrets.env"), "E2E_ALPHA_KEY=sk-alpha-second\n");
  struct stat info {};
  ASSERT_EQ(::stat((home_.path() / "secrets.env").c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: 0600 lets the owner
  // read and write and gives the group and others nothing.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Saving this key also moves the default provider from beta to alpha, which rewrites
  // config.toml. The config should then name the variable but not hold its value.
  EXPECT_EQ(file_text("config.toml").find("sk-alpha"), std::string::npos);

  const Json row = provider_row("alpha");
  EXPECT_EQ(row["key_present"], true);
  EXPECT_EQ(row["auth_status"], "configured");
  EXPECT_EQ(get_json("/api/providers").dump().find("sk-alpha"), std::string::npos);

  // The environment gives E2E_ALPHA_KEY no value, so after this the new process can only know the
  // key from what the old one left in the home.
  restart();
  EXPECT_EQ(provider_row("alpha")["key_present"], true) << "the saved key is read again at start";
}

TEST_F(DaemonProviderRoutes, SavingAKeyMovesAnUnusableDefaultToThatProviderKeepingTheSectionsOtherKeys) {
  start();
  const auto saved = send("POST", "/api/providers/alpha/key", R"({"key":"sk-alpha"})");
  ASSERT_EQ(saved.status, 200u) << saved.body;
  const Json answer = Json::parse(saved.body);
  EXPECT_EQ(answer["switched_default"], true);
  EXPECT_EQ(answer["message"], "API key saved and default provider switched to 'alpha'.");
  const std::string config = file_text("config.toml");
  EXPECT_NE(config.find("provider = \"alpha\""), std::string::npos) << config;
  // The request carried only a key, so the daemon picked the model itself from alpha's two.
  EXPECT_NE(config.find("model = \"alpha-large\""), std::string::npos) << config;
  EXPECT_NE(config.find("api_key_env = \"E2E_ALPHA_KEY\""), std::string::npos) << config;
  // The section's other keys stay; the base URL of the old provider goes
  // with it.
  EXPECT_NE(config.find("message_timeout_secs = 77"), std::string::npos) << config;
  // The base URL is looked for inside this one table, as other tables may hold such a key. The
  // slice runs from the header to the next line that starts with a bracket. If no table follows,
  // find() gives npos, the length comes out larger than what is left, and substr() stops at the
  // end of the text.
  const auto section = config.find("[default_model]");
  ASSERT_NE(section, std::string::npos) << config;
  const std::string default_model = config.substr(section, config.find("\n[", section + 1) - section);
  EXPECT_EQ(default_model.find("base_url"), std::string::npos) << default_model;

  // The default now has a usable key: a key for another provider leaves it.
  const auto other = send("POST", "/api/providers/beta/key", R"({"key":"sk-beta"})");
  ASSERT_EQ(other.status, 200u) << other.body;
  // Comparing the whole object shows that the fields about a switched default are absent, not
  // merely false.
  EXPECT_EQ(Json::parse(other.body), (Json{{"status", "saved"}, {"provider", "beta"}}));
}

TEST_F(DaemonProviderRoutes, RemovedKeySuppressesTheProviderUntilItIsEnabledAgain) {
  start();
  // The daemon is already running, so restart() must follow for these lines to be read. The second
  // name begins with the first, which shows that removal matches the whole variable name and not a
  // prefix. The file has CRLF line ends here and plain newlines after the daemon has rewritten it.
  write_file(home_.path() / "secrets.env", "E2E_ALPHA_KEY=sk-a\r\nE2E_ALPHA_KEY_OLD=keep\r\nOTHER=1\r\n");
  restart();
  EXPECT_EQ(provider_row("alpha")["key_present"], true);

  const auto removed = send("DELETE", "/api/providers/alpha/key", "");
  ASSERT_EQ(removed.status, 204u) << removed.body;
  EXPECT_EQ(file_text("secrets.env"), "E2E_ALPHA_KEY_OLD=keep\nOTHER=1\n");
  EXPECT_NE(file_text("data/suppressed_providers.json").find("alpha"), std::string::npos);
  const Json row = provider_row("alpha");
  EXPECT_EQ(row["suppressed"], true);
  EXPECT_EQ(row["key_present"], false);
  // Removal applies the same name rule as saving: a capital letter is refused before the question
  // of whether a key exists.
  EXPECT_EQ(send("DELETE", "/api/providers/Alpha/key", "").status, 400u);

  const auto enabled = send("POST", "/api/providers/alpha/enable");
  ASSERT_EQ(enabled.status, 200u) << enabled.body;
  EXPECT_EQ(Json::parse(enabled.body), (Json{{"status", "enabled"}, {"provider", "alpha"}}));
  EXPECT_EQ(file_text("data/suppressed_providers.json").find("alpha"), std::string::npos);
  EXPECT_EQ(provider_row("alpha")["suppressed"], false);
  // A name the catalogue lacks is enabled all the same.
  EXPECT_EQ(send("POST", "/api/providers/Nobody/enable").status, 200u);
}

TEST_F(DaemonProviderRoutes, DefaultProviderRouteChoosesAndPersistsTheModel) {
  start();
  struct Case {
    std::string provider;
    std::string body;
    unsigned status;
    std::string model;  // chosen, or part of the refusal
  };
  // The cases run in order against one daemon, each changing the default left by the one before.
  // The 129-character model name is not refused but treated as if none had been given: the answer
  // is alpha-large, although alpha-small was chosen just before, so the fallback is the provider's
  // own default and not the current model. Alpha has no key in this test, and the route accepts it
  // all the same.
  const Case cases[] = {
      {"alpha", "", 200, "alpha-large"},
      {"alpha", R"({"model":""})", 200, "alpha-large"},
      {"alpha", R"({"model":"alpha-small"})", 200, "alpha-small"},
      {"alpha", R"({"model":")" + std::string(129, 'm') + R"("})", 200, "alpha-large"},
      {"nobody", "", 404, "Provider 'nobody' not found"},
  };
  for (const auto& c : cases) {
    const auto answer = send("POST", "/api/providers/" + c.provider + "/default", c.body);
    EXPECT_EQ(answer.status, c.status) << c.provider << " " << c.body << ": " << answer.body;
    if (c.status == 200) {
      const Json body = Json::parse(answer.body);
      EXPECT_EQ(body["model"], c.model);
      EXPECT_EQ(body["persisted"], true);
      EXPECT_EQ(body["api_key_env"], "E2E_ALPHA_KEY");
      EXPECT_NE(file_text("config.toml").find("model = \"" + c.model + "\""), std::string::npos);
    } else {
      EXPECT_NE(answer.body.find(c.model), std::string::npos) << answer.body;
    }
  }
  // The section has been rewritten by four accepted requests by now, and the marker from start()
  // must have outlived all of them.
  EXPECT_NE(file_text("config.toml").find("message_timeout_secs = 77"), std::string::npos);
}

TEST_F(DaemonProviderRoutes, ModelListFiltersAndDetailFindsByAliasOrLetterCase) {
  start();
  // This gives alpha a key while beta stays without one, so the availability filter below has one
  // provider on each side.
  ASSERT_EQ(send("POST", "/api/providers/alpha/key", R"({"key":"sk-alpha"})").status, 200u);
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  // Provider and tier values match in any letter case, but the availability value does not: beta
  // has no key, so "1" leaves beta-one out, while "True" with a capital lets it through. The ids
  // are compared as vectors, so their order counts too.
  const Case cases[] = {
      {"?provider=ALPHA", {"alpha-large", "alpha-small"}},
      {"?tier=Fast", {"Qwen3.8-Flash", "GLM-5.3-Flash", "alpha-small"}},  // with the seeded gateway's models
      {"?provider=beta&available=1", {}},
      {"?provider=beta&available=True", {"beta-one"}},
      {"?provider=alpha&available=true", {"alpha-large", "alpha-small"}},
  };
  for (const auto& c : cases) {
    const Json listed = get_json("/api/models" + c.query);
    std::vector<std::string> ids;
    for (const auto& row : listed["models"]) ids.push_back(row["id"]);
    EXPECT_EQ(ids, c.ids) << c.query;
    // The total is not the number of rows returned: it must be at least 3 even for the query whose
    // list is empty.
    EXPECT_GE(listed["total"].get<std::size_t>(), 3u) << c.query;
  }
  const Json all = get_json("/api/models?provider=alpha");
  const Json& large = all["models"][0];
  EXPECT_EQ(large["context_window"], 200000);
  EXPECT_EQ(large["available"], true);
  EXPECT_EQ(large["tier"], "frontier");
  // The provider file says nothing about vision, and that reads as "unsupported". A custom model
  // added over HTTP without the field reads as "unknown" instead.
  EXPECT_EQ(large["vision_support"], "unsupported");

  const auto alias = send("POST", "/api/models/aliases", R"({"alias":"Big","model_id":"alpha-large"})");
  ASSERT_EQ(alias.status, 201u) << alias.body;
  // Three ways to the same model: the alias, which was sent as "Big", the id in other letters, and
  // the display name with its blank percent-encoded in the path.
  for (const std::string name : {"big", "ALPHA-LARGE", "Alpha%20Large"}) {
    const auto found = http_get(port_, "/api/models/" + name);
    ASSERT_EQ(found.status, 200u) << name << ": " << found.body;
    const Json body = Json::parse(found.body);
    EXPECT_EQ(body["id"], "alpha-large") << name;
    EXPECT_TRUE(body["overrides"].is_null()) << name;
  }
  const auto missing = http_get(port_, "/api/models/no-such-model");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_NE(missing.body.find("Model 'no-such-model' not found"), std::string::npos) << missing.body;
}

TEST_F(DaemonProviderRoutes, AliasesAreCreatedListedRefusedAndRemovedAndKeptInTheirFile) {
  start();
  struct Step {
    std::string method;
    std::string path;
    std::string body;
    unsigned status;
    std::string expected;  // part of the answer
  };
  // The steps depend on their order. The first stores the alias in lower case, so "FAST" clashes
  // with it, and the refusal repeats the spelling that was sent. The model id keeps its capitals
  // and need not exist in the catalogue. Deleting by "FAST" removes "fast", the second deletion
  // finds nothing, and the last listing is empty.
  const Step steps[] = {
      {"POST", "/api/models/aliases", R"({"alias":"Fast","model_id":"Vendor-Model"})", 201, "\"alias\":\"fast\""},
      {"POST", "/api/models/aliases", R"({"alias":"FAST","model_id":"other"})", 409, "Alias 'FAST' already exists"},
      {"POST", "/api/models/aliases", R"({"alias":"","model_id":"m"})", 400, "Missing required field: alias"},
      {"POST", "/api/models/aliases", R"([1])", 400, "Missing required field: alias"},
      {"POST", "/api/models/aliases", R"({"alias":"x"})", 400, "Missing required field: model_id"},
      {"GET", "/api/models/aliases", "", 200, R"({"alias":"fast","model_id":"Vendor-Model"})"},
      {"DELETE", "/api/models/aliases/FAST", "", 204, ""},
      {"DELETE", "/api/models/aliases/FAST", "", 404, "Alias 'FAST' not found"},
      {"GET", "/api/models/aliases", "", 200, R"({"aliases":[],"total":0})"},
  };
  for (const auto& step : steps) {
    const auto answer = step.method == "GET" ? http_get(port_, step.path) : send(step.method, step.path, step.body);
    EXPECT_EQ(answer.status, step.status) << step.method << " " << step.path << " " << step.body << ": " << answer.body;
    // An empty expected text is found at the start of any body, so the 204 step is checked by its
    // status alone.
    EXPECT_NE(answer.body.find(step.expected), std::string::npos) << step.method << " " << step.body << ": "
                                                                  << answer.body;
  }
  ASSERT_EQ(send("POST", "/api/models/aliases", R"({"alias":"Keep","model_id":"beta-one"})").status, 201u);
  // The whole file is compared: the alias removed earlier has left no line behind, and the new
  // name is stored in lower case.
  EXPECT_EQ(file_text("aliases.toml"), "[aliases]\nkeep = \"beta-one\"\n");
  restart();
  EXPECT_EQ(Json::parse(http_get(port_, "/api/models/keep").body)["id"], "beta-one");
}

TEST_F(DaemonProviderRoutes, CustomModelsTakeTheirDefaultsRefuseDuplicatesAndSurviveARestart) {
  start();
  struct Case {
    std::string body;
    unsigned status;
    std::string expected;
  };
  // Without a provider the model goes to beta, the configured default. Uniqueness is judged by id
  // and provider together, ignoring letter case, so M1 at BETA clashes while m1 at alpha is
  // accepted. A context window of 0 is refused for a text model but allowed for an image model,
  // and -1 is accepted and replaced by a default.
  const Case cases[] = {
      {R"({"id":"m1"})", 201, R"({"id":"m1","provider":"beta","status":"added"})"},
      {R"({"id":"M1","provider":"BETA"})", 409, "Model 'M1' already exists for provider 'BETA'"},
      {R"({"id":"m1","provider":"alpha","currency":" eur "})", 201, "added"},
      {R"({"id":"m3","provider":"p","context_window":0})", 400, "text model p/m3 is missing context_window"},
      {R"({"id":"m3","provider":"p","max_output_tokens":0})", 400, "text model p/m3 is missing max_output_tokens"},
      {R"({"id":"pic","provider":"p","modality":"image","context_window":0})", 201, "added"},
      {R"({"id":""})", 400, "Missing required field: id"},
      {R"(["m9"])", 400, "Missing required field: id"},
      {R"({"id":"vendor/org/model","provider":"ostrel","context_window":-1})", 201, "added"},
  };
  for (const auto& c : cases) {
    const auto answer = send("POST", "/api/models/custom", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << ": " << answer.body;
    EXPECT_NE(answer.body.find(c.expected), std::string::npos) << c.body << ": " << answer.body;
  }
  // Two models named m1 exist now, under beta and under alpha. Neither request gave the fields
  // checked here, so the defaults hold whichever of the two the lookup returns.
  const Json m1 = get_json("/api/models/m1");
  EXPECT_EQ(m1["tier"], "custom");
  EXPECT_EQ(m1["context_window"], 128000);
  EXPECT_EQ(m1["max_output_tokens"], 8192);
  EXPECT_EQ(m1["supports_tools"], true);
  EXPECT_EQ(m1["vision_support"], "unknown");
  // The id contains slashes, so the route has to take the rest of the path as one id. This request
  // named no currency and sent a window of -1; RUB and 128000 are what the daemon filled in.
  const Json slashed = get_json("/api/models/vendor/org/model");
  EXPECT_EQ(slashed["currency"], "RUB");
  EXPECT_EQ(slashed["context_window"], 128000);

  restart();
  EXPECT_EQ(get_json("/api/models/m1")["tier"], "custom") << "custom models are read again at start";
  EXPECT_EQ(send("DELETE", "/api/models/custom/vendor/org/model", "").status, 204u);
  EXPECT_EQ(http_get(port_, "/api/models/vendor/org/model").status, 404u);
  // One removal takes the id from every provider; a built-in id is no
  // custom model.
  EXPECT_EQ(send("DELETE", "/api/models/custom/m1", "").status, 204u);
  // The search includes the quotation marks, so a longer id that contains m1 would not be mistaken
  // for it.
  EXPECT_EQ(file_text("data/custom_models.json").find("\"m1\""), std::string::npos);
  const auto builtin = send("DELETE", "/api/models/custom/alpha-large", "");
  EXPECT_EQ(builtin.status, 404u);
  EXPECT_NE(builtin.body.find("Custom model 'alpha-large' not found"), std::string::npos) << builtin.body;
}

TEST_F(DaemonProviderRoutes, ADiscoveringProvidersLiveListReachesTheProviderAndModelLists) {
  FakeOpenAiServer models;
  // The test does not fix how often the daemon asks for the list, at boot or later, so the same
  // answer is queued many more times than the single one it needs.
  for (int i = 0; i < 20; ++i) {
    models.enqueue_json(Json{{"data", Json::array({Json{{"id", "live-model"}, {"context_length", 32000}},
                                                   Json{{"id", "second-live"}}})}});
  }
  // The file lists no models of its own, so the ids found below can only come from the live list.
  // It must be on disk before start(), since provider files are read at boot.
  write_file(home_.path() / "providers" / "finder.toml",
             "[provider]\nid = \"finder\"\nkey_required = false\ndiscover_models = true\nbase_url = \"" +
                 models.base_url() + "\"\n");
  start();
  const Json row = provider_row("finder");
  ASSERT_FALSE(row.is_null());
  EXPECT_EQ(row["reachable"], true) << row.dump();
  EXPECT_EQ(row["discovered_models"], (Json::array({"live-model", "second-live"})));
  // The server's context_length comes back as context_window. The second model reported none, so
  // its entry holds the name alone and no zero or null that could be read as a real limit.
  EXPECT_EQ(row["discovered_model_info"],
            (Json::array({Json{{"name", "live-model"}, {"context_window", 32000}}, Json{{"name", "second-live"}}})));
  // A loopback address does not mark the provider as local; the field is missing altogether rather
  // than false.
  EXPECT_FALSE(row.contains("is_local"));

  const Json listed = get_json("/api/models?provider=finder");
  std::vector<std::string> ids;
  for (const auto& model : listed["models"]) ids.push_back(model["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"live-model", "second-live"}));
  const Json detail = get_json("/api/providers/finder");
  EXPECT_EQ(detail["reachable"], true);
  EXPECT_EQ(detail["models"].size(), 2u);
  EXPECT_EQ(http_get(port_, "/api/providers/nobody").status, 404u);
}

TEST_F(DaemonProviderRoutes, OpenRouterLiveListDecidesTheFreeDefaultAndRefusesAModelItLacks) {
  FakeOpenAiServer openrouter;
  const Json listing = Json{{"data", Json::array({Json{{"id", "paid/big"}}, Json{{"id", "meta/small:free"}}})}};
  // The daemon asks this server for two things, a key check and a model list, in an order the test
  // does not fix. Each queued responder therefore decides by path and can serve either, and each
  // holds its own copy of the listing.
  for (int i = 0; i < 20; ++i) {
    openrouter.enqueue_responder([listing](const RecordedRequest& request) {
      // The key check answers for the key; the model list needs none.
      if (request.path.ends_with("/key")) return FakeOpenAiServer::json_reply(200, Json{{"data", Json::object()}});
      return FakeOpenAiServer::json_reply(200, listing);
    });
  }
  write_file(home_.path() / "providers" / "openrouter.toml",
             "[provider]\nid = \"openrouter\"\napi_key_env = \"E2E_OPENROUTER_KEY\"\nbase_url = \"" +
                 openrouter.base_url() + "\"\n");
  extra_env_ = {{"E2E_OPENROUTER_KEY", "sk-or"}};
  start();

  const Json models = get_json("/api/models?provider=openrouter");
  std::vector<std::string> ids;
  for (const auto& row : models["models"]) ids.push_back(row["id"]);
  // The server lists paid/big first. The daemon puts the provider's name in front of each id and
  // sorts, so meta comes before paid.
  EXPECT_EQ(ids, (std::vector<std::string>{"openrouter/meta/small:free", "openrouter/paid/big"}))
      << "the live listing replaces the carried one, sorted by id";
  for (const auto& request : openrouter.requests()) {
    if (request.path.ends_with("/models")) EXPECT_FALSE(request.header("authorization")) << "the list is public";
  }

  // No model is named, and the daemon settles on the one whose id ends in ":free".
  const auto chosen = send("POST", "/api/providers/openrouter/default", "");
  ASSERT_EQ(chosen.status, 200u) << chosen.body;
  EXPECT_EQ(Json::parse(chosen.body)["model"], "openrouter/meta/small:free");
  // Here an unknown model is refused, because a live list exists to check it against. The message
  // repeats the name as sent, without the provider prefix.
  const auto refused = send("POST", "/api/providers/openrouter/default", R"({"model":"gone/model"})");
  EXPECT_EQ(refused.status, 400u) << refused.body;
  EXPECT_NE(refused.body.find("Model 'gone/model' is not available from provider 'openrouter'"), std::string::npos)
      << refused.body;
}

TEST_F(DaemonProviderRoutes, UrlRouteNormalisesPersistsProbesAndRefusesBadSchemes) {
  FakeOpenAiServer endpoint;
  for (int i = 0; i < 10; ++i) endpoint.enqueue_json(Json{{"data", Json::array({Json{{"id", "moved-model"}}})}});
  start();
  struct Case {
    std::string body;
    unsigned status;
    std::string expected;
  };
  // The address has no path, so the /v1 expected below must be added by the route. In the first
  // case the blanks around the address go, then the closing slash, and then /v1 is appended.
  const std::string host = "http://127.0.0.1:" + std::to_string(endpoint.port());
  const Case cases[] = {
      {R"({"base_url":"  )" + host + R"(/  "})", 200, "\"base_url\":\"" + host + "/v1\""},
      {R"({"base_url":"HTTP://example.invalid"})", 400, "base_url must start with http:// or https://"},
      {R"({"base_url":"   "})", 400, "Missing or empty 'base_url' field"},
      {R"({"base_url":"http://127.0.0.1:9/v1","proxy_url":"ftp://proxy"})", 400,
       "proxy_url must start with http://, https://, socks5://, or socks5h://"},
  };
  for (const auto& c : cases) {
    const auto answer = send("PUT", "/api/providers/alpha/url", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << ": " << answer.body;
    EXPECT_NE(answer.body.find(c.expected), std::string::npos) << c.body << ": " << answer.body;
  }
  // A proxy of blanks counts as clearing it and not as a bad scheme. The address arrives without a
  // closing slash this time and must end in the same stored form, /v1 included.
  const auto saved = send("PUT", "/api/providers/alpha/url", R"({"base_url":")" + host + R"(","proxy_url":"  "})");
  ASSERT_EQ(saved.status, 200u) << saved.body;
  const Json body = Json::parse(saved.body);
  EXPECT_EQ(body["reachable"], true);
  EXPECT_EQ(body["discovered_models"], Json::array({"moved-model"}));
  const std::string config = file_text("config.toml");
  EXPECT_NE(config.find("alpha = \"" + host + "/v1\""), std::string::npos) << config;
  EXPECT_NE(config.find("provider_proxy_urls"), std::string::npos) << "a cleared proxy leaves its table: " << config;
  EXPECT_EQ(provider_row("alpha")["base_url"], host + "/v1");
  restart();
  EXPECT_EQ(provider_row("alpha")["base_url"], host + "/v1") << "the URL is read again at start";
}

TEST_F(DaemonProviderRoutes, DiscoverySwitchIsKeptApartFromTheProviderFile) {
  start();
  struct Case {
    std::string name;
    std::string body;
    unsigned status;
    std::string expected;
  };
  // The text "true" is refused: the field must be a JSON boolean and is not converted.
  const Case cases[] = {
      {"Alpha", R"({"discover_models":"x"})", 400, "provider name contains invalid characters"},
      {"alpha", R"({"discover_models":"true"})", 400, "Missing or non-boolean 'discover_models' field"},
      {"nobody", R"({"discover_models":true})", 404, "Provider 'nobody' not found"},
      {"alpha", R"({"discover_models":false})", 200, R"({"status":"ok","provider":"alpha","discover_models":false})"},
      {"beta", R"({"discover_models":true})", 200, R"("discover_models":true)"},
  };
  for (const auto& c : cases) {
    const auto answer = send("PUT", "/api/providers/" + c.name + "/discovery", c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << " " << c.body << ": " << answer.body;
    EXPECT_NE(answer.body.find(c.expected), std::string::npos) << c.name << ": " << answer.body;
  }
  // The file is compared whole, which also shows that the refused request for "nobody" left no
  // entry.
  const Json prefs = Json::parse(file_text("data/provider_discovery.json"));
  // The seeded gateway file turns its discovery on; boot stored that once.
  EXPECT_EQ(prefs, (Json{{"alpha", false}, {"beta", true}, {"ostrel", true}}));
  // The file on disk still lacks the switch, so the value seen after the restart can only come
  // from the preference stored under data.
  EXPECT_EQ(file_text("providers/beta.toml"), std::string(kBetaFile));
  restart();
  EXPECT_EQ(provider_row("beta")["discover_models"], true) << "the preference applies at start";
}

TEST_F(DaemonProviderRoutes, ConnectivityTestReportsEachOutcomeAndTheListShowsIt) {
  FakeOpenAiServer cloud;
  cloud.enqueue_status(401);
  cloud.enqueue_status(500);
  write_file(home_.path() / "providers" / "cloudy.toml",
             "[provider]\nid = \"cloudy\"\napi_key_env = \"E2E_CLOUDY_KEY\"\nbase_url = \"" + cloud.base_url() +
                 "\"\n");
  write_file(home_.path() / "providers" / "codex-cli.toml",
             "[provider]\nid = \"codex-cli\"\nkey_required = false\n");
  // PATH is cut down to the system directories, so a codex program installed elsewhere on the
  // machine is not found.
  extra_env_ = {{"E2E_CLOUDY_KEY", "sk-cloudy"}, {"PATH", "/usr/bin:/bin"}};
  start();
  // The key validation at start may take a scripted answer; script it again.
  cloud.enqueue_status(401);
  cloud.enqueue_status(500);
  struct Case {
    std::string provider;
    unsigned status;
    std::string expected;
  };
  // An unknown provider and a missing key are faults of the request and get an error status. A
  // test that ran and failed answers 200, with the outcome in the body.
  const Case cases[] = {
      {"nobody", 404, "Unknown provider 'nobody'"},
      {"alpha", 400, "Provider API key not configured"},
      {"codex-cli", 200, R"({"status":"error","provider":"codex-cli","error":"CLI not found in PATH"})"},
  };
  for (const auto& c : cases) {
    const auto answer = send("POST", "/api/providers/" + c.provider + "/test");
    EXPECT_EQ(answer.status, c.status) << c.provider << ": " << answer.body;
    EXPECT_NE(answer.body.find(c.expected), std::string::npos) << c.provider << ": " << answer.body;
  }
  // A refusal and a server error both reach the provider; only the refusal
  // is an error.
  std::vector<std::string> verdicts;
  // The loop waits for a refusal and then a success, and skips a success that comes first. If boot
  // took one 401, the remaining answers are 500, 401, 500: the first round counts for nothing, the
  // second is the refusal, the third the success. If boot took nothing, two rounds are enough.
  for (int i = 0; i < 4 && verdicts.size() < 2; ++i) {
    const Json answer = Json::parse(send("POST", "/api/providers/cloudy/test").body);
    if (answer.value("error", "") == "Authentication failed (HTTP 401)") verdicts.push_back("refused");
    if (answer["status"] == "ok" && verdicts.size() == 1) verdicts.push_back("reached");
  }
  EXPECT_EQ(verdicts, (std::vector<std::string>{"refused", "reached"}));
  // This covers the requests made at boot as well: each one to this server must carry the key from
  // the environment.
  for (const auto& request : cloud.requests()) {
    EXPECT_EQ(request.header("authorization").value_or(""), "Bearer sk-cloudy");
  }
  const Json row = provider_row("cloudy");
  // The last counted answer was a 500, and the provider still shows as reachable, because the
  // server did answer.
  EXPECT_EQ(row["reachable"], true) << row.dump();
  EXPECT_TRUE(row.contains("last_tested"));
}

TEST_F(DaemonProviderRoutes, CommandLineProviderCountsOnlyWhileItsProgramIsOnPath) {
  TempDir bin;
  write_file(bin.path() / "codex", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(bin.path() / "codex", std::filesystem::perms::owner_all);
  write_file(home_.path() / "providers" / "codex-cli.toml", "[provider]\nid = \"codex-cli\"\nkey_required = false\n");
  // The temporary directory comes first on PATH, so this script is found ahead of any real program
  // of that name.
  extra_env_ = {{"PATH", bin.path().string() + ":/usr/bin:/bin"}};
  start();
  EXPECT_EQ(provider_row("codex-cli")["auth_status"], "configured");
  const auto tested = send("POST", "/api/providers/codex-cli/test");
  EXPECT_NE(tested.body.find(R"("status":"ok")"), std::string::npos) << tested.body;
}

// The registry's cached community catalogue is part of the catalogue from
// boot: its models are listed, and its aliases find them.
TEST_F(DaemonProviderRoutes, TheCachedCommunityCatalogueIsReadAtBoot) {
  write_file(home_.path() / "registry" / "providers" / "gamma.toml",
             "[provider]\nid = \"gamma\"\ndisplay_name = \"Gamma\"\napi_key_env = \"E2E_GAMMA_KEY\"\n\n"
             "[[models]]\nid = \"gamma-one\"\ndisplay_name = \"Gamma One\"\ntier = \"smart\"\n"
             "context_window = 32000\nmax_output_tokens = 4000\ninput_cost_per_m = 1.0\noutput_cost_per_m = 2.0\n");
  write_file(home_.path() / "registry" / "providers" / "aliases.toml", "[aliases]\nGammy = \"gamma-one\"\n");
  // The text given here replaces the default config, so this daemon starts without a
  // [default_model] section. The alias was written as "Gammy" and is looked up below in lower
  // case.
  start("[registry]\nauto_sync = false\n");
  const Json listed = get_json("/api/models?provider=gamma");
  ASSERT_EQ(listed["models"].size(), 1u) << listed.dump();
  // Nothing sets gamma's key, so a provider's models are listed whether or not it can be used.
  EXPECT_EQ(listed["models"][0]["id"], "gamma-one");
  EXPECT_EQ(get_json("/api/models/gammy").value("id", ""), "gamma-one");
  EXPECT_FALSE(provider_row("gamma").is_null());
}

// A region chosen in config.toml gives its provider that region's address
// and key variable; an explicit URL beats it; an unknown region changes
// nothing; a URL for a provider no file names adds no provider.
TEST_F(DaemonProviderRoutes, RegionsAndUrlOverridesShapeTheProvidersAtBoot) {
  // The eu region brings both an address and a key variable, while us brings only an address. With
  // eu chosen, delta must change both: the address to the eu host and the variable from
  // E2E_DELTA_KEY to E2E_DELTA_EU_KEY.
  write_file(home_.path() / "providers" / "delta.toml",
             "[provider]\nid = \"delta\"\napi_key_env = \"E2E_DELTA_KEY\"\nbase_url = \"https://delta.invalid/v1\"\n"
             "[provider.regions.eu]\nbase_url = \"https://eu.delta.invalid/v1\"\napi_key_env = \"E2E_DELTA_EU_KEY\"\n"
             "[provider.regions.us]\nbase_url = \"https://us.delta.invalid/v1\"\n");
  start("[registry]\nauto_sync = false\n"
        "[provider_regions]\ndelta = \"eu\"\nalpha = \"moon\"\nbeta = \"us\"\n"
        "[provider_urls]\nbeta = \"http://127.0.0.1:9/explicit\"\nmy-proxy = \"http://127.0.0.1:9/proxy\"\n");
  const Json delta = provider_row("delta");
  EXPECT_EQ(delta["base_url"], "https://eu.delta.invalid/v1") << delta.dump();
  EXPECT_EQ(delta["active_region"], "eu");
  EXPECT_EQ(delta["auth_status"], "configured") << "an operator-chosen endpoint counts as configured";
  EXPECT_EQ(provider_row("alpha")["base_url"], "http://127.0.0.1:9/v1") << "an unknown region changes nothing";
  // Neither alpha nor delta has a key here. Alpha is reported as missing because its region was
  // not applied and it keeps the address from its own file.
  EXPECT_EQ(provider_row("alpha")["auth_status"], "missing");
  EXPECT_EQ(provider_row("beta")["base_url"], "http://127.0.0.1:9/explicit");
  EXPECT_TRUE(provider_row("my-proxy").is_null()) << "a URL alone makes no provider";
  const Json config = get_json("/api/config");
  EXPECT_EQ(config["provider_api_keys"].value("delta", ""), "E2E_DELTA_EU_KEY") << config["provider_api_keys"].dump();
  EXPECT_FALSE(config["provider_api_keys"].contains("beta")) << "a region without a key variable names none";
}

TEST_F(DaemonProviderRoutes, PendingGatewayKeysAreAnEmptyListThatClears) {
  start();
  EXPECT_EQ(get_json("/api/providers/ostrel/pending-keys"), Json::parse(R"({"keys":[]})"));
  // Clearing succeeds even though the list is already empty, and again when repeated, so a client
  // need not look first.
  EXPECT_EQ(send("DELETE", "/api/providers/ostrel/pending-keys", "").status, 204u);
  EXPECT_EQ(send("DELETE", "/api/providers/ostrel/pending-keys", "").status, 204u);
  // The same route also answers under the /api/v1 prefix.
  EXPECT_EQ(get_json("/api/v1/providers/ostrel/pending-keys"), Json::parse(R"({"keys":[]})"));
}

// The code-assistant sign-in against a scripted GitHub: the start answers
// the user's code and a poll id, each poll reports GitHub's verdict, and an
// approval keeps the token in secrets.env without it showing in any answer.
TEST_F(DaemonProviderRoutes, CopilotDeviceSignInStoresTheTokenOnlyInTheSecretsFile) {
  FakeOpenAiServer github;
  const Json device{{"device_code", "dev-123"}, {"user_code", "ABCD-1234"},
                    {"verification_uri", "https://github.com/login/device"}, {"expires_in", 900}, {"interval", 5}};
  // The answers are queued in the order the daemon will ask for them: one for the start, then one
  // for each of five polls. Adding or dropping a poll below means changing this list and the
  // request count at the end.
  github.enqueue_json(device);
  github.enqueue_json(Json{{"error", "authorization_pending"}});
  github.enqueue_json(Json{{"error", "slow_down"}});
  github.enqueue_json(Json{{"error", "bad_verification_code"}, {"error_description", "The code is bad"}});
  // Valid JSON that is not an object must lead to an error verdict and not to a failed request.
  github.enqueue_json(Json::array({1}));
  // The token arrives with status 400 and is still accepted: the verdict follows the body and not
  // the status.
  github.enqueue_json(Json{{"access_token", "gho_secret_token"}, {"token_type", "bearer"}}, 400);
  // The address ends in a slash here and has none in the next test; the request paths checked at
  // the end must not begin with two slashes.
  extra_env_.emplace_back("RADUR_OSTREL_COPILOT_OAUTH_URL", "http://127.0.0.1:" + std::to_string(github.port()) + "/");
  start();

  const auto started = send("POST", "/api/providers/github-copilot/oauth/start", "");
  ASSERT_EQ(started.status, 200u) << started.body;
  const Json flow = Json::parse(started.body);
  // The keys are compared in the order they were sent, which also shows that no further field,
  // such as the device code, is part of the answer.
  std::vector<std::string> keys;
  for (const auto& [key, value] : flow.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"user_code", "verification_uri", "poll_id", "expires_in", "interval"}));
  EXPECT_EQ(flow["user_code"], "ABCD-1234");
  EXPECT_EQ(started.body.find("dev-123"), std::string::npos) << "the device code stays on the server";
  const std::string poll = "/api/providers/github-copilot/oauth/poll/" + flow["poll_id"].get<std::string>();
  // The slow_down answer keeps the flow pending and raises the interval from 5 to 10 seconds. For
  // an error the description is shown in place of the bare code. The two errors do not end the
  // flow: the same poll id goes on to complete.
  const Json expected[] = {Json{{"status", "pending"}}, Json{{"status", "pending"}, {"interval", 10}},
                           Json{{"status", "error"}, {"error", "The code is bad"}},
                           Json{{"status", "error"}, {"error", "No access_token in response"}},
                           Json{{"status", "complete"}}};
  for (const auto& answer : expected) {
    const auto polled = http_get(port_, poll);
    EXPECT_EQ(polled.status, 200u) << polled.body;
    EXPECT_EQ(Json::parse(polled.body), answer);
  }
  // Completion ends the flow, so its id is unknown from now on. This poll is answered without
  // asking the server again, which is why the count below stays at six: one start and five polls.
  const auto gone = http_get(port_, poll);
  EXPECT_EQ(gone.status, 404u);
  const Json unknown = Json::parse(gone.body);
  EXPECT_EQ(unknown["status"], "not_found");
  EXPECT_EQ(unknown["error"], "Unknown poll_id");

  EXPECT_NE(file_text("secrets.env").find("GITHUB_TOKEN=gho_secret_token"), std::string::npos);
  struct stat info{};
  ASSERT_EQ(::stat((home_.path() / "secrets.env").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto requests = github.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].path, "/login/device/code");
  // The body is form-encoded, so the colon in the scope appears as %3A.
  EXPECT_NE(requests[0].body.find("scope=read%3Auser"), std::string::npos) << requests[0].body;
  EXPECT_EQ(requests[1].path, "/login/oauth/access_token");
  EXPECT_NE(requests[1].body.find("device_code=dev-123"), std::string::npos) << requests[1].body;
}

TEST_F(DaemonProviderRoutes, CopilotSignInRefusesAnIncompleteStartAndAnUnstorableToken) {
  FakeOpenAiServer github;
  // This first answer lacks the interval, so the start must fail as a whole. The second has every
  // field and opens the flow used below.
  github.enqueue_json(Json{{"device_code", "d"}, {"user_code", "U"}, {"verification_uri", "v"}, {"expires_in", 900}});
  github.enqueue_json(Json{{"device_code", "d2"}, {"user_code", "U2"}, {"verification_uri", "v"},
                           {"expires_in", 900}, {"interval", 5}});
  // The secrets file holds one variable per line, so a token with a line break would be read back
  // as two entries. It must be refused and nothing stored.
  github.enqueue_json(Json{{"access_token", "gho_bad\nINJECTED=1"}});
  github.enqueue_json(Json{{"error", "access_denied"}});
  extra_env_.emplace_back("RADUR_OSTREL_COPILOT_OAUTH_URL", "http://127.0.0.1:" + std::to_string(github.port()));
  start();
  const auto incomplete = send("POST", "/api/providers/github-copilot/oauth/start", "");
  EXPECT_EQ(incomplete.status, 500u);
  EXPECT_EQ(Json::parse(incomplete.body)["error"], "Internal server error") << "no detail reaches the browser";
  EXPECT_EQ(incomplete.body.find("interval"), std::string::npos) << incomplete.body;

  const auto started = send("POST", "/api/providers/github-copilot/oauth/start", "");
  ASSERT_EQ(started.status, 200u) << started.body;
  const std::string poll =
      "/api/providers/github-copilot/oauth/poll/" + Json::parse(started.body)["poll_id"].get<std::string>();
  const auto refused = http_get(port_, poll);
  EXPECT_EQ(refused.status, 500u);
  const Json refusal = Json::parse(refused.body);
  EXPECT_EQ(refusal["error"], "Internal server error");
  EXPECT_EQ(refusal["status"], "error");
  EXPECT_EQ(refused.body.find("gho_bad"), std::string::npos) << refused.body;
  EXPECT_EQ(file_text("secrets.env").find("GITHUB_TOKEN"), std::string::npos);
  // The failed store did not use up the poll id, so this poll reaches the last queued answer. A
  // denial is final: the next poll no longer knows the id.
  EXPECT_EQ(Json::parse(http_get(port_, poll).body), (Json{{"status", "denied"}})) << "the flow outlived the refusal";
  EXPECT_EQ(http_get(port_, poll).status, 404u);
}

// A model picked in a coding-agent tool's settings shows in the model list
// and detail as a custom row, though the catalogue does not know it.
TEST_F(DaemonProviderRoutes, AModelChosenInAToolsSettingsIsListedAndFound) {
  TempDir user_home;
  write_file(user_home.path() / ".qwen" / "settings.json", R"({"model":{"name":" qwen3-coder "}})");
  // The daemon gets the temporary home as its own, and the other tools' directories point to
  // places that are not created, so the settings of whoever runs the tests add no rows to the
  // list.
  extra_env_.emplace_back("HOME", user_home.path().string());
  extra_env_.emplace_back("CODEX_HOME", (user_home.path() / "no-codex").string());
  extra_env_.emplace_back("CLAUDE_CONFIG_DIR", (user_home.path() / "no-claude").string());
  extra_env_.emplace_back("ANTHROPIC_MODEL", "");
  extra_env_.emplace_back("GEMINI_MODEL", "");
  start();
  // The list also holds the models of alpha, beta and the seeded gateway, so the rows are narrowed
  // to those whose source is a tool's settings.
  const auto cli_rows = [&](const std::string& query) {
    std::vector<std::string> found;
    const Json listed = get_json("/api/models" + query);
    for (const auto& row : listed["models"]) {
      if (row.value("source", "") == "cli_config") found.push_back(row["id"]);
    }
    return found;
  };
  EXPECT_EQ(cli_rows(""), std::vector<std::string>{"qwen-code/qwen3-coder"});
  EXPECT_EQ(cli_rows("?tier=custom"), std::vector<std::string>{"qwen-code/qwen3-coder"});
  EXPECT_TRUE(cli_rows("?tier=fast").empty());
  EXPECT_TRUE(cli_rows("?provider=alpha").empty());
  EXPECT_TRUE(cli_rows("?available=true").empty()) << "the catalogue does not know the tool, so it is unavailable";
  // The id is found in other letter case, and the blanks around the name in the settings file are
  // gone from it.
  const Json detail = get_json("/api/models/QWEN-CODE/qwen3-coder");
  EXPECT_EQ(detail["id"], "qwen-code/qwen3-coder");
  EXPECT_EQ(detail["display_name"], "qwen3-coder (Qwen Code)");
  EXPECT_EQ(detail["available"], false);
  // This row carries an empty object, whereas a catalogue model without overrides answers null, so
  // a reader of the field must accept both.
  EXPECT_EQ(detail["overrides"], Json::object());
  // The tool's name is part of the id: the same model under another tool is not found.
  EXPECT_EQ(http_get(port_, "/api/models/gemini-cli/qwen3-coder").status, 404u);
}

// A new home gets the brand gateway's provider file at the first start; the
// operator's edits to it survive every later start.
TEST_F(DaemonProviderRoutes, TheGatewaysProviderFileIsSeededOnceAndThenLeftToTheOperator) {
  // The test writes no ostrel.toml, so the row below can only come from the file the daemon
  // creates itself.
  start();
  const Json gateway = provider_row("ostrel");
  ASSERT_FALSE(gateway.is_null());
  EXPECT_EQ(gateway["display_name"], "Ostrel AI");
  EXPECT_EQ(gateway["api_key_env"], "OSTREL_API_KEY");
  std::vector<std::string> ids;
  const Json listed = get_json("/api/models?provider=ostrel");
  for (const auto& model : listed["models"]) ids.push_back(model["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"Qwen3.8-Flash", "GLM-5.3-Flash"}));

  // The file is replaced while the daemon runs, so the change shows only after restart(). The row
  // then tells that the edit was read, and the file text that the second boot did not write over
  // it.
  write_file(home_.path() / "providers" / "ostrel.toml",
             "[provider]\nid = \"ostrel\"\ndisplay_name = \"My Gateway\"\nbase_url = \"http://127.0.0.1:9/v1\"\n");
  restart();
  EXPECT_EQ(provider_row("ostrel")["display_name"], "My Gateway");
  EXPECT_NE(file_text("providers/ostrel.toml").find("My Gateway"), std::string::npos);
}

}  // namespace
}  // namespace corvexa::testing
