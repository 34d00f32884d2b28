// The check of provider API keys against scripted providers: where each
// provider expects its key, what each answer says of the key, which models a
// listing names, and what the kernel's catalogue holds afterwards.

#include "kernel/background/key_validation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/serde/json_text.h"
#include "kernel/background/key_probe.h"
#include "kernel/background/provider_probe.h"
#include "kernel/kernel_fixture.h"
#include "support/fake_openai_server.h"
#include "support/scoped_env.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

using kernel::background::KeyProbeCandidate;

// One row of the table. An unset valid means that the answer settles nothing about the key, which
// is different from false. An empty headers list only skips the header comparison, it does not
// claim that no header was sent.
struct ProbeCase {
  const char* name;
  std::string provider;
  std::function<void(FakeOpenAiServer&)> script;
  std::string path;                                          // asked
  std::vector<std::pair<std::string, std::string>> headers;  // sent, lower-case names
  std::optional<bool> valid;
  bool listed = false;
  std::vector<std::string> models;
};

TEST(KeyProbe, EachProviderIsAskedWithItsKeyWhereItExpectsItAndTheAnswerJudgesTheKey) {
  const Json listing{{"data", Json::array({Json{{"id", "m-1"}}, Json{{"id", "m-2"}}})}};
  // The verdict on the key and the reading of the listing are separate: a rate limit or an HTML
  // body with status 200 accepts the key yet lists nothing. In the last row OpenRouter gets a
  // well-formed listing, but since only the key was asked about, no models are taken from it. Its
  // mixed-case name also shows that the provider is matched without regard to case.
  const ProbeCase cases[] = {
      {"a listing accepts the key", "openai", [&](auto& s) { s.enqueue_json(listing); }, "/v1/models",
       {{"authorization", "Bearer sk-key"}}, true, true, {"m-1", "m-2"}},
      {"an empty listing is still a listing", "groq", [](auto& s) { s.enqueue_json(Json{{"data", Json::array()}}); },
       "/v1/models", {}, true, true, {}},
      {"a 2xx body that is no listing keeps the verdict", "groq", [](auto& s) { s.enqueue_status(200, "<html>"); },
       "/v1/models", {}, true, false, {}},
      {"a rate-limited key is a known key", "mistral", [](auto& s) { s.enqueue_rate_limited("1"); }, "/v1/models",
       {}, true, false, {}},
      {"401 refuses the key", "openai", [](auto& s) { s.enqueue_status(401); }, "/v1/models", {}, false, false, {}},
      {"403 refuses the key", "openai", [](auto& s) { s.enqueue_status(403); }, "/v1/models", {}, false, false, {}},
      {"a server error settles nothing", "openai", [](auto& s) { s.enqueue_status(503); }, "/v1/models", {},
       std::nullopt, false, {}},
      {"Anthropic's headers", "anthropic", [&](auto& s) { s.enqueue_json(listing); }, "/v1/models",
       {{"x-api-key", "sk-key"}, {"anthropic-version", "2023-06-01"}}, true, true, {"m-1", "m-2"}},
      {"Gemini's header", "gemini", [](auto& s) { s.enqueue_json(Json{{"models", Json::array({Json{{"name", "models/g-1"}}})}}); },
       "/v1/models", {{"x-goog-api-key", "sk-key"}}, true, true, {"g-1"}},
      {"OpenRouter is asked about the key only", "OpenRouter", [&](auto& s) { s.enqueue_json(listing); }, "/v1/key",
       {{"authorization", "Bearer sk-key"}}, true, false, {}},
  };
  const core::http::HttpClient client(kernel::background::probe_client_options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each row keeps the request count and the scripted answers of one row out
    // of the next.
    FakeOpenAiServer server;
    c.script(server);
    // The extra slash after the base URL must not reach the request: the path is compared exactly,
    // so a doubled slash would fail every row.
    const auto outcome = kernel::background::probe_api_key(client, c.provider, server.base_url() + "/", "sk-key");
    // This has to stop the test on failure, since the next line reads the first request. It also
    // proves that a refusal or a server error is not retried.
    ASSERT_EQ(server.requests().size(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, c.path);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(request.header(name), value) << name;
    // These two carry the key in a header of their own, so a bearer header beside it would send
    // the key twice.
    if (c.provider == "anthropic" || c.provider == "gemini") {
      EXPECT_EQ(request.header("authorization"), std::nullopt);
    }
    EXPECT_EQ(outcome.valid, c.valid);
    EXPECT_EQ(outcome.models_listed, c.listed);
    EXPECT_EQ(outcome.model_ids, c.models);
  }
}

TEST(KeyProbe, AnUnreachableProviderSettlesNothing) {
  // The server lives only inside the inner block. When the block ends its URL is still well formed
  // but nothing answers there, which makes the request fail without any HTTP status. Such a
  // failure must leave the verdict unset, or a network outage would mark good keys as invalid.
  std::string dead;
  {
    FakeOpenAiServer gone;
    dead = gone.base_url();
  }
  const core::http::HttpClient client(kernel::background::probe_client_options());
  const auto outcome = kernel::background::probe_api_key(client, "openai", dead, "sk-key");
  EXPECT_EQ(outcome.valid, std::nullopt);
  EXPECT_FALSE(outcome.models_listed);
}

TEST(KeyProbe, ModelIdsAreReadFromEitherListShape) {
  // An unset ids means that the body is no listing at all, while an empty vector means a listing
  // that names no model.
  struct Case {
    const char* body;
    std::optional<std::vector<std::string>> ids;
  };
  // In the first body only the object with a string id counts, so the name, the bare string and
  // the number 3 are skipped. A data array wins over models even when it is empty. Under models
  // the name is read before the id and a leading "models/" is cut off, so "models/w" gives "w". A
  // name that is not a string drops its entry instead of falling back to the id, which is why "z"
  // is absent.
  const Case cases[] = {
      {R"({"data":[{"id":"a"},{"name":"b"},"c",{"id":3}]})", std::vector<std::string>{"a"}},
      {R"({"data":[],"models":[{"name":"x"}]})", std::vector<std::string>{}},
      {R"({"models":[{"name":"models/gemini-x"},{"id":"y"},{"name":5,"id":"z"},{"id":"models/w"}]})",
       std::vector<std::string>{"gemini-x", "y", "w"}},
      {R"({"data":{"id":"a"}})", std::nullopt},
      {R"({"object":"list"})", std::nullopt},
      {R"(["a"])", std::nullopt},
  };
  for (const auto& c : cases) {
    // Parsing is asserted separately, so that an unset result below can only come from the shape
    // of the body and not from broken JSON.
    auto body = core::serde::parse_json(c.body);
    ASSERT_TRUE(body) << c.body;
    EXPECT_EQ(kernel::background::extract_available_model_ids(*body), c.ids) << c.body;
  }
}

TEST(KeyProbe, TheKeyIsTheFirstNonBlankOfTheProvidersVariables) {
  // The three variables stand in the order in which they are consulted. An unset one is removed
  // from the environment for the row, and an unset key means that no usable key was found.
  struct Case {
    const char* name;
    std::optional<std::string_view> primary, fallback, own;
    std::optional<std::string> key;
  };
  // "gemini" keeps its key in GEMINI_API_KEY, else GOOGLE_API_KEY.
  const Case cases[] = {
      {"the table's variable first", "g-1", "g-2", "g-3", "g-1"},
      {"a blank one is passed over", "  ", "g-2", "g-3", "g-2"},
      {"the catalogue's own variable last", std::nullopt, "\t", "g-3", "g-3"},
      {"none set", std::nullopt, std::nullopt, " ", std::nullopt},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so that all three variables are replaced or removed together and no
    // value from the row before can answer for this one.
    ScopedEnv env{{"GEMINI_API_KEY", c.primary}, {"GOOGLE_API_KEY", c.fallback}, {"KEY_TEST_OWN", c.own}};
    EXPECT_EQ(kernel::background::candidate_key({"gemini", "http://127.0.0.1:1", "KEY_TEST_OWN"}), c.key) << c.name;
  }
  // A provider outside the table has no variables of its own there, so the one named by the
  // catalogue is the only source left.
  ScopedEnv env{{"KEY_TEST_OWN", "own-1"}};
  EXPECT_EQ(kernel::background::candidate_key({"not-in-the-table", "http://127.0.0.1:1", "KEY_TEST_OWN"}), "own-1");
}

// Boots a kernel on provider files that point at scripted servers, so that a verdict can be
// followed from the HTTP answer into the catalogue.
class KeyValidationTest : public KernelTest {
 protected:
  // Deliberately replaces the base class's setup with nothing. Each test first writes its provider
  // files and sets its variables, then calls boot_kernel itself, because the catalogue must find
  // both at boot.
  void SetUp() override {}

  static std::string provider_file(std::string_view id, const FakeOpenAiServer& server) {
    return "[provider]\nid = \"" + std::string(id) + "\"\nbase_url = \"" + server.base_url() +
           "\"\napi_key_env = \"" + key_env(id) + "\"\n";
  }
  // Dashes become underscores to give a usable variable name: "kc-listed" gives
  // KEYCHECK_kc_listed_KEY. The provider file and the environment both take the name from here, so
  // they cannot drift apart.
  static std::string key_env(std::string_view id) {
    std::string name = "KEYCHECK_" + std::string(id) + "_KEY";
    std::ranges::replace(name, '-', '_');
    return name;
  }
  // Reads the snapshot in catalog_, which must have been assigned first. The pointer is good only
  // as long as that snapshot is held.
  const types::ProviderInfo* provider(std::string_view id) const { return catalog_->get_provider(id); }

  // Taken again after the validation has run, since the checks read this snapshot and not the
  // kernel's current catalogue.
  std::shared_ptr<const runtime::catalog::ModelCatalog> catalog_;
};

TEST_F(KeyValidationTest, EachConfiguredProviderEndsWithTheStateItsAnswerGives) {
  struct Case {
    std::string id;
    std::function<void(FakeOpenAiServer&)> script;
    types::AuthStatus status;
    std::vector<std::string> available;
  };
  // A 502 settles nothing, so that provider stays at Configured, the state of a key that is
  // present but untested. A rate limit validates the key but leaves the model list empty.
  std::vector<Case> cases;
  cases.push_back({"kc-listed", [](auto& s) { s.enqueue_json(Json{{"data", Json::array({Json{{"id", "kc-m"}}})}}); },
                   types::AuthStatus::ValidatedKey, {"kc-m"}});
  cases.push_back({"kc-refused", [](auto& s) { s.enqueue_status(401); }, types::AuthStatus::InvalidKey, {}});
  cases.push_back({"kc-limited", [](auto& s) { s.enqueue_rate_limited(std::nullopt); }, types::AuthStatus::ValidatedKey,
                   {}});
  cases.push_back({"kc-failing", [](auto& s) { s.enqueue_status(502); }, types::AuthStatus::Configured, {}});
  // Kept in the same order as cases, so one index serves both. Holding pointers lets the vector
  // grow without moving a running server.
  std::vector<std::unique_ptr<FakeOpenAiServer>> servers;
  ScopedEnv env;
  for (const auto& c : cases) {
    auto& server = *servers.emplace_back(std::make_unique<FakeOpenAiServer>());
    c.script(server);
    write_file(home_ / "providers" / (c.id + ".toml"), provider_file(c.id, server));
    env.set(key_env(c.id), "sk-" + c.id);
  }
  // Set to blanks only: never configured, never asked.
  FakeOpenAiServer blank_server;
  write_file(home_ / "providers" / "kc-blank.toml", provider_file("kc-blank", blank_server));
  env.set(key_env("kc-blank"), "   ");
  boot_kernel();

  // The list may also hold other providers whose keys happen to be set on this machine. The checks
  // therefore look for single names and do not compare the whole list.
  const auto candidates = kernel::background::key_probe_candidates(*kernel_->model_catalog());
  std::vector<std::string> asked;
  for (const auto& candidate : candidates) asked.push_back(candidate.provider);
  for (const auto& c : cases) EXPECT_NE(std::ranges::find(asked, c.id), asked.end()) << c.id;
  EXPECT_EQ(std::ranges::find(asked, "kc-blank"), asked.end());

  const core::http::HttpClient client(kernel::background::probe_client_options());
  for (const auto& candidate : candidates) {
    // The prefix keeps the test from sending a real key to a real provider that is among the
    // candidates.
    if (candidate.provider.starts_with("kc-")) kernel::background::validate_provider_key(*kernel_, client, candidate);
  }
  catalog_ = kernel_->model_catalog();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    ASSERT_EQ(servers[i]->requests().size(), 1u);
    EXPECT_EQ(servers[i]->requests()[0].header("authorization"), "Bearer sk-" + cases[i].id);
    ASSERT_NE(provider(cases[i].id), nullptr);
    EXPECT_EQ(provider(cases[i].id)->auth_status, cases[i].status);
    EXPECT_EQ(provider(cases[i].id)->available_models, cases[i].available);
  }
  EXPECT_TRUE(blank_server.requests().empty());
}

TEST_F(KeyValidationTest, AProviderSuppressedBeforeTheAnswerKeepsItsState) {
  FakeOpenAiServer server;
  server.enqueue_status(401);
  write_file(home_ / "providers" / "kc-muted.toml", provider_file("kc-muted", server));
  ScopedEnv env{{key_env("kc-muted"), "sk-muted"}};
  boot_kernel();
  // The candidate is gathered while the provider is still active and is used after the
  // suppression, as happens when a user mutes a provider while its probe is under way.
  const auto candidates = kernel::background::key_probe_candidates(*kernel_->model_catalog());
  const auto it = std::ranges::find(candidates, std::string("kc-muted"), &KeyProbeCandidate::provider);
  ASSERT_NE(it, candidates.end());

  // Suppression also takes the provider out of any later candidate list, so the old list must be
  // kept to reach the case under test.
  kernel_->update_model_catalog([](runtime::catalog::ModelCatalog& catalog) { catalog.suppress_provider("kc-muted"); });
  const auto after = kernel::background::key_probe_candidates(*kernel_->model_catalog());
  EXPECT_EQ(std::ranges::find(after, std::string("kc-muted"), &KeyProbeCandidate::provider), after.end());
  const core::http::HttpClient client(kernel::background::probe_client_options());
  // The scripted 401 would otherwise turn the state into InvalidKey. That it stays at Configured
  // shows that the answer was dropped.
  kernel::background::validate_provider_key(*kernel_, client, *it);
  catalog_ = kernel_->model_catalog();
  ASSERT_NE(provider("kc-muted"), nullptr);
  EXPECT_EQ(provider("kc-muted")->auth_status, types::AuthStatus::Configured);
}

// A free OpenRouter default that OpenRouter takes the key for but no longer
// lists moves, with the agent that follows it, to the closest free model it
// does list; one it still lists stays.
TEST_F(KeyValidationTest, ADelistedFreeOpenRouterDefaultMovesToTheClosestFreeModel) {
  constexpr std::string_view kOld = "vendor/old-model:free";
  for (const bool still_listed : {false, true}) {
    SCOPED_TRACE(still_listed ? "still listed" : "delisted");
    FakeOpenAiServer server;
    server.enqueue_json(Json{{"data", Json::object()}});  // the key answer
    // Both models are free, and the one that shares the vendor of the old default stands second,
    // so simply taking the first free model would fail.
    Json models = Json::array({Json{{"id", "other/chat:free"}, {"pricing", {{"prompt", "0"}, {"completion", "0"}}}},
                               Json{{"id", "vendor/new-model:free"}, {"pricing", {{"prompt", "0"}, {"completion", "0"}}}}});
    if (still_listed) {
      models.push_back(Json{{"id", std::string(kOld)}, {"pricing", {{"prompt", "0"}, {"completion", "0"}}}});
    }
    server.enqueue_json(Json{{"data", models}});
    // The standard variable is removed so that a real key in the environment cannot be used in
    // place of "sk-or".
    ScopedEnv env{{key_env("openrouter"), "sk-or"}, {"OPENROUTER_API_KEY", std::nullopt}};
    write_file(home_ / "providers" / "openrouter.toml", provider_file("openrouter", server));
    boot_kernel("[default_model]\nprovider = \"openrouter\"\nmodel = \"" + std::string(kOld) +
                "\"\napi_key_env = \"" + key_env("openrouter") + "\"\n");
    auto follower = manifest(still_listed ? "follower-kept" : "follower");
    // The agent names the same provider and model as the default and has no URL or key variable of
    // its own. That leaves it tied to the default, so it has to move along with it.
    follower.model.provider = "openrouter";
    follower.model.model = std::string(kOld);
    follower.model.base_url.reset();
    follower.model.api_key_env.reset();
    const auto id = kernel_->spawn_radur(std::move(follower));
    ASSERT_TRUE(id) << id.error().display();

    const core::http::HttpClient client(kernel::background::probe_client_options());
    const auto candidates = kernel::background::key_probe_candidates(*kernel_->model_catalog());
    const auto openrouter = std::ranges::find(candidates, std::string("openrouter"), &KeyProbeCandidate::provider);
    ASSERT_NE(openrouter, candidates.end());
    kernel::background::validate_provider_key(*kernel_, client, *openrouter);
    const auto requests = server.requests();
    // The key answer names no models, so a second request fetches the list. The queued answers are
    // used in this order.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v1/key");
    EXPECT_EQ(requests[1].path, "/v1/models");
    // A replacement is stored with the "openrouter/" prefix, while a default that stays keeps its
    // configured spelling, without it.
    const std::string expected = still_listed ? std::string(kOld) : "openrouter/vendor/new-model:free";
    EXPECT_EQ(kernel_->config_snapshot()->default_model.model, expected);
    // Read back from the registry, because changing the configuration alone would leave the
    // running agent on the delisted model.
    const auto entry = kernel_->radur_registry().get(*id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->manifest.model.model, expected);
    (void)kernel_->kill_radur(*id);
  }
}

}  // namespace
}  // namespace corvexa::testing
