// A provider definition written through the daemon's registry content route
// is listed at once with its key detected, never echoes the key, refuses a
// second create, and is read again from its file after a restart.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/fs.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

// Takes one daemon through a create, a repeated create and a restart, with the home directory
// carrying the state across. restart() makes the first start as well as the later one and sets
// port_, so it must run before send() or provider_row(). The key must be missing from the answer
// and the provider file, yet be reported as present.
class DaemonRegistryContent : public ::testing::Test {
 protected:
  void restart() {
    // Ends the old process first; assignment alone would start the new one while the old still
    // used the same home.
    daemon_.reset();
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path());
    const auto port = daemon_->wait_until_serving();
    ASSERT_TRUE(port) << daemon_->error_output();
    port_ = *port;
  }
  WireResponse send(std::string_view method, const std::string& path, const std::string& body) {
    const auto answers = http_exchange(port_, body_request(method, path, "application/json", body));
    // No answer becomes a default response, so the caller's status check fails instead of an index
    // into an empty vector.
    return answers.empty() ? WireResponse{} : answers[0];
  }
  // Gives null both for a failed request and for an unlisted id, so callers check is_object()
  // before reading fields.
  Json provider_row(const std::string& id) {
    const auto answer = http_get(port_, "/api/providers");
    if (answer.status != 200) return Json();
    const Json listed = Json::parse(answer.body);
    for (const auto& row : listed["providers"]) {
      if (row["id"] == id) return row;
    }
    return Json();
  }

  // Members are destroyed in reverse order, so the daemon goes before the directory it runs in.
  TempDir home_;
  ScopedEnv env_{{"E2E_REGISTRY_ACME_KEY", std::nullopt}, {"CORVEXA_CONFIG_PATH", std::nullopt}};
  std::unique_ptr<DaemonProcess> daemon_;
  std::uint16_t port_ = 0;
};

TEST_F(DaemonRegistryContent, AProviderDefinitionIsListedKeyedAndReadAgainAfterARestart) {
  write_file(home_.path() / "config.toml", "");
  restart();
  const std::string body =
      R"({"id":"acme","display_name":"Acme","base_url":"http://127.0.0.1:9/v1",)"
      R"("api_key_env":"E2E_REGISTRY_ACME_KEY","api_key":"sk-registry-secret",)"
      R"("models":[{"id":"acme-one","display_name":"Acme One","tier":"fast","context_window":8000,)"
      R"("max_output_tokens":1000,"input_cost_per_m":1.0,"output_cost_per_m":2.0}]})";
  const WireResponse made = send("POST", "/api/registry/content/provider", body);
  ASSERT_EQ(made.status, 200u) << made.body;
  // Searching for the key's beginning also catches a shortened copy.
  EXPECT_EQ(made.body.find("sk-registry"), std::string::npos);
  auto stored = core::read_file(home_.path() / "providers" / "acme.toml");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find("sk-registry"), std::string::npos);

  Json row = provider_row("acme");
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(row.value("api_key_env", ""), "E2E_REGISTRY_ACME_KEY");
  EXPECT_EQ(row["key_present"], true) << row.dump();

  const WireResponse again = send("POST", "/api/registry/content/provider", body);
  EXPECT_EQ(again.status, 409u) << again.body;

  // The new process shares no memory with the old, so the row below has to come from what was
  // saved.
  restart();
  row = provider_row("acme");
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(row.value("display_name", ""), "Acme");
  EXPECT_EQ(row["key_present"], true) << "the key is read again from secrets.env";
}

}  // namespace
}  // namespace corvexa::testing
