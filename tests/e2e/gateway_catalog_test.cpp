// The live catalogues of OpenRouter and the two gateways through the built
// daemon: a model list (and a gateway's pricing feed), served by fakes,
// becomes the provider's catalogue entries, filled from what the catalogue
// already knows of each model, and a fresh list is not fetched again.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

// "peer-model" and "alpha-large" are the curated models the gateways'
// listings borrow from.
constexpr std::string_view kAlphaFile =
    "[provider]\nid = \"alpha\"\ndisplay_name = \"Alpha\"\napi_key_env = \"E2E_ALPHA_KEY\"\n"
    "base_url = \"http://127.0.0.1:9/v1\"\n\n"
    "[[models]]\nid = \"peer-model\"\ndisplay_name = \"Peer Model\"\ntier = \"frontier\"\n"
    "context_window = 200000\nmax_output_tokens = 16000\ninput_cost_per_m = 3.0\noutput_cost_per_m = 15.0\n"
    "supports_tools = true\nsupports_vision = true\n\n"
    "[[models]]\nid = \"alpha-large\"\ndisplay_name = \"Alpha Large\"\ntier = \"smart\"\n"
    "context_window = 100000\nmax_output_tokens = 8000\ninput_cost_per_m = 1.0\noutput_cost_per_m = 2.0\n"
    "supports_tools = true\n";

// A gateway answering its model list and its pricing feed. The daemon's key
// check at start asks for the list first; that one request is answered 503,
// which settles nothing, so the list is not yet recorded as fresh and the
// first catalogue request fetches it.
class FakeGateway {
 public:
  FakeGateway(Json listing, Json feed) {
    auto lists = std::make_shared<std::atomic<int>>(0);
    server_.serve_unscripted([listing = std::move(listing), feed = std::move(feed), lists](const RecordedRequest& request) {
      if (request.path == "/v1/models") {
        return lists->fetch_add(1) == 0 ? FakeOpenAiServer::json_reply(503, Json::object())
                                        : FakeOpenAiServer::json_reply(200, listing);
      }
      if (request.path == "/api/pricing") return FakeOpenAiServer::json_reply(200, feed);
      return FakeOpenAiServer::json_reply(404, Json::object());
    });
  }
  // Blocks until the start-up key check reached the gateway.
  bool key_checked() const { return server_.wait_for_requests(1, std::chrono::seconds(60)); }
  std::string base_url() const { return server_.base_url(); }
  std::vector<RecordedRequest> requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server_.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

 private:
  FakeOpenAiServer server_;
};

Json model(std::string id, std::vector<std::string> types, Json extra = Json::object()) {
  Json out{{"id", std::move(id)}};
  if (!types.empty()) out["supported_endpoint_types"] = std::move(types);
  out.update(extra);
  return out;
}

// A daemon on a temporary home, started once the test wrote its files.
class CatalogueDaemon : public ::testing::Test {
 protected:
  void start(std::vector<std::pair<std::string, std::string>> env) {
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path(), env);
    const auto port = daemon_->wait_until_serving();
    ASSERT_TRUE(port) << daemon_->error_output();
    port_ = *port;
  }
  Json get_json(const std::string& path) {
    const auto answer = http_get(port_, path);
    EXPECT_EQ(answer.status, 200u) << path << ": " << answer.body;
    return answer.status == 200 ? Json::parse(answer.body) : Json();
  }
  // The provider's model rows by id.
  std::map<std::string, Json> rows_of(const std::string& provider) {
    std::map<std::string, Json> out;
    const Json listed = get_json("/api/models?provider=" + provider);
    for (const auto& row : listed["models"]) out[row["id"]] = row;
    return out;
  }
  static std::vector<std::string> ids(const std::map<std::string, Json>& rows) {
    std::vector<std::string> out;
    for (const auto& [id, row] : rows) out.push_back(id);
    return out;
  }

  TempDir home_;
  ScopedEnv env_{{"E2E_ALPHA_KEY", std::nullopt}, {"CORVEXA_CONFIG_PATH", std::nullopt}};
  std::unique_ptr<DaemonProcess> daemon_;
  std::uint16_t port_ = 0;
};

class DaemonGatewayCatalogues : public CatalogueDaemon {
 protected:
  void SetUp() override {
    write_file(home_.path() / "providers" / "alpha.toml", std::string(kAlphaFile));
    write_file(home_.path() / "providers" / "ostrel.toml",
               "[provider]\nid = \"ostrel\"\ndisplay_name = \"Ostrel\"\napi_key_env = \"E2E_OSTREL_KEY\"\n"
               "base_url = \"" + ostrel_.base_url() + "/\"\n\n"
               "[[models]]\nid = \"eyes\"\ndisplay_name = \"eyes\"\ntier = \"local\"\ncontext_window = 8000\n"
               "max_output_tokens = 4000\ninput_cost_per_m = 1.0\noutput_cost_per_m = 1.0\ncurrency = \"usd\"\n\n"
               "[[models]]\nid = \"kept-rub\"\ndisplay_name = \"Kept\"\ntier = \"fast\"\ncontext_window = 1000\n"
               "max_output_tokens = 500\ninput_cost_per_m = 7.0\noutput_cost_per_m = 9.0\ncurrency = \" rub \"\n");
    write_file(home_.path() / "providers" / "tovrinet.toml",
               "[provider]\nid = \"tovrinet\"\ndisplay_name = \"Tovrinet\"\napi_key_env = \"E2E_TOVRINET_KEY\"\n"
               "base_url = \"" + tovrinet_.base_url() + "\"\n");
    start({{"E2E_OSTREL_KEY", "sk-ostrel"}, {"E2E_TOVRINET_KEY", "sk-relay"}});
    ASSERT_TRUE(ostrel_.key_checked());
    ASSERT_TRUE(tovrinet_.key_checked());
  }

  FakeGateway ostrel_{
      Json{{"data", Json::array({model("peer-model", {"openai"}), model("painter", {"image-generation"}),
                                 model("no-limits", {"openai"}),
                                 model("eyes", {"openai", " Image-Input "}, {{"context_window", 32000}}),
                                 model("kept-rub", {"openai"}), model("clip", {}), Json("not an object")})}},
      Json{{"data", Json::array({Json{{"model_name", "Painter "}, {"quota_type", 2}, {"model_price", 0.5}},
                                 Json{{"model_name", "eyes"}, {"model_ratio", 1}},
                                 Json{{"model_name", "peer-model"}, {"model_ratio", 1.5}, {"completion_ratio", 4}}})}}};
  FakeGateway tovrinet_{
      Json{{"data", Json::array({model("alpha-large", {"openai"}, {{"owned_by", "alpha"}}),
                                 model("claude-3-7-sonnet", {"openai"}, {{"owned_by", "anthropic"}}),
                                 model("lonely", {"openai"}, {{"context_window", 1000}, {"max_output", 100}}),
                                 model("chat-only", {"openai"})})}},
      Json{{"data", Json::array({Json{{"model_name", "alpha-large"}, {"model_ratio", 1.5}, {"completion_ratio", 4}},
                                 Json{{"model_name", "lonely"}, {"quota_type", 1}, {"model_ratio", 1},
                                      {"completion_ratio", 1}}})}}};
};

TEST_F(DaemonGatewayCatalogues, BrandGatewayListBecomesRoublePricedEntries) {
  EXPECT_EQ(get_json("/api/providers/ostrel")["id"], "ostrel");
  const auto rows = rows_of("ostrel");
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"clip", "eyes", "kept-rub", "painter", "peer-model"}))
      << "a text model with no known limits is dropped";

  const Json& peer = rows.at("peer-model");
  EXPECT_EQ(peer["display_name"], "Peer Model");
  EXPECT_EQ(peer["tier"], "frontier");
  EXPECT_EQ(peer["context_window"], 200000);
  EXPECT_EQ(peer["max_output_tokens"], 16000);
  EXPECT_EQ(peer["input_cost_per_m"], 3.0);
  EXPECT_EQ(peer["output_cost_per_m"], 12.0);
  EXPECT_EQ(peer["currency"], "RUB");
  EXPECT_EQ(peer["supports_tools"], true);
  EXPECT_EQ(peer["supports_vision"], true);

  const Json& painter = rows.at("painter");
  EXPECT_EQ(painter["modality"], "image");
  EXPECT_EQ(painter["model_price"], 0.5);
  EXPECT_EQ(painter["pricing_known"], false);

  const Json& eyes = rows.at("eyes");
  EXPECT_EQ(eyes["modality"], "text");
  EXPECT_EQ(eyes["supports_vision"], true) << "an image-input endpoint type reads images";
  EXPECT_EQ(eyes["tier"], "local") << "the tier the gateway's file gave stays through the snapshot";
  EXPECT_EQ(eyes["context_window"], 32000);
  EXPECT_EQ(eyes["max_output_tokens"], 4000);
  EXPECT_EQ(eyes["input_cost_per_m"], 2.0);
  EXPECT_EQ(eyes["output_cost_per_m"], 0.0);
  EXPECT_EQ(eyes["pricing_known"], true);

  const Json& kept = rows.at("kept-rub");
  EXPECT_EQ(kept["input_cost_per_m"], 7.0) << "prices in roubles (any spelling) are kept";
  EXPECT_EQ(kept["output_cost_per_m"], 9.0);
  EXPECT_EQ(kept["tier"], "fast");
  EXPECT_EQ(rows.at("clip")["modality"], "video");

  // The key check may list the models too; only a refresh reads the feed.
  for (const auto& r : ostrel_.requests_to("/v1/models")) EXPECT_EQ(r.header("authorization"), "Bearer sk-ostrel");
  const auto feeds = ostrel_.requests_to("/api/pricing");
  ASSERT_EQ(feeds.size(), 1u) << "a fresh list is not fetched again";
  EXPECT_FALSE(feeds[0].header("authorization")) << "the pricing feed is public";
}

TEST_F(DaemonGatewayCatalogues, RelayGatewayBorrowsKnownModelsAndPricesFromTheFeed) {
  EXPECT_EQ(get_json("/api/providers/tovrinet")["id"], "tovrinet");
  const auto rows = rows_of("tovrinet");
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"alpha-large", "claude-3-7-sonnet", "lonely"}));

  const Json& large = rows.at("alpha-large");
  EXPECT_EQ(large["display_name"], "Alpha Large");
  EXPECT_EQ(large["tier"], "smart");
  EXPECT_EQ(large["context_window"], 100000);
  EXPECT_EQ(large["max_output_tokens"], 8000);
  EXPECT_EQ(large["input_cost_per_m"], 3.0);
  EXPECT_EQ(large["output_cost_per_m"], 12.0);
  EXPECT_EQ(large["currency"], "USD");
  EXPECT_EQ(large["supports_tools"], true);

  // Known only from the OpenRouter listing the daemon carries, under the
  // vendor and the id read with "3-7" as "3.7".
  const Json& sonnet = rows.at("claude-3-7-sonnet");
  EXPECT_EQ(sonnet["display_name"], "Anthropic: Claude 3.7 Sonnet");
  EXPECT_EQ(sonnet["context_window"], 200000);
  EXPECT_EQ(sonnet["max_output_tokens"], 64000);
  EXPECT_EQ(sonnet["supports_tools"], true);
  EXPECT_EQ(sonnet["pricing_known"], false) << "a template's prices are not the gateway's";

  const Json& lonely = rows.at("lonely");
  EXPECT_EQ(lonely["display_name"], "lonely");
  EXPECT_EQ(lonely["tier"], "balanced");
  EXPECT_EQ(lonely["pricing_known"], false) << "a model billed per call has no token prices";

  const auto lists = tovrinet_.requests_to("/v1/models");
  ASSERT_FALSE(lists.empty());
  for (const auto& r : lists) EXPECT_EQ(r.header("authorization"), "Bearer sk-relay");
  EXPECT_EQ(tovrinet_.requests_to("/api/pricing").size(), 1u);
}

// OpenRouter's whole listing, as its public models endpoint gives it.
Json openrouter_listing() {
  return Json{{"data", Json::array({Json{{"id", "vendor/new-model"},
                                         {"name", "Vendor: New Model"},
                                         {"context_length", 64000},
                                         {"top_provider", {{"max_completion_tokens", 4000}}},
                                         {"pricing", {{"prompt", "0.000001"}, {"completion", "0.000002"}}},
                                         {"architecture", {{"input_modalities", {"text", "image"}}}},
                                         {"supported_parameters", {"tools"}}},
                                    Json{{"id", "vendor/new-model:free"}, {"pricing", {{"prompt", "-1"}}}},
                                    Json{{"id", "  "}}, Json("not an object")})}};
}

class DaemonOpenRouterCatalogue : public CatalogueDaemon {
 protected:
  void SetUp() override {
    openrouter_.serve_unscripted([](const RecordedRequest& request) {
      if (request.path == "/v1/models") return FakeOpenAiServer::json_reply(200, openrouter_listing());
      return FakeOpenAiServer::json_reply(404, Json::object());
    });
    write_file(home_.path() / "providers" / "openrouter.toml",
               "[provider]\nid = \"openrouter\"\ndisplay_name = \"OpenRouter\"\napi_key_env = \"E2E_OPENROUTER_KEY\"\n"
               "base_url = \"" + openrouter_.base_url() + "//\"\n");
    start({{"E2E_OPENROUTER_KEY", "sk-or"}});
  }
  // The list requests of the catalogue refresh (a key check would send the
  // key).
  std::size_t listing_fetches() const {
    std::size_t n = 0;
    for (const auto& r : openrouter_.requests()) n += r.path == "/v1/models" && !r.header("authorization") ? 1 : 0;
    return n;
  }

  FakeOpenAiServer openrouter_;
};

TEST_F(DaemonOpenRouterCatalogue, TheLiveListingReplacesTheCarriedCopy) {
  const auto rows = rows_of("openrouter");
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"openrouter/vendor/new-model", "openrouter/vendor/new-model:free"}))
      << "the carried models are gone and unreadable elements are skipped";
  const Json& paid = rows.at("openrouter/vendor/new-model");
  EXPECT_EQ(paid["display_name"], "Vendor: New Model");
  EXPECT_EQ(paid["context_window"], 64000);
  EXPECT_EQ(paid["max_output_tokens"], 4000);
  EXPECT_EQ(paid["input_cost_per_m"], 1.0);
  EXPECT_EQ(paid["output_cost_per_m"], 2.0);
  EXPECT_EQ(paid["vision_support"], "supported");
  EXPECT_EQ(paid["supports_tools"], true);
  const Json& free = rows.at("openrouter/vendor/new-model:free");
  EXPECT_EQ(free["pricing_known"], false);
  EXPECT_EQ(free["context_window"], 131072);
  EXPECT_EQ(free["max_output_tokens"], 16384);

  EXPECT_EQ(get_json("/api/providers/openrouter")["model_count"], 2);
  (void)rows_of("openrouter");
  EXPECT_EQ(listing_fetches(), 1u) << "a fresh list is not fetched again";
}

}  // namespace
}  // namespace corvexa::testing
