// The terminal's own admission rules and the working directory of an
// agent's terminal.

#include <gtest/gtest.h>

#include <filesystem>

#include "api/auth/credential_tables.h"
#include "api/terminal/terminal_session.h"
#include "api/terminal/terminal_socket.h"
#include "support/temp_dir.h"

namespace corvexa::api::terminal {
namespace {

namespace fs = std::filesystem;

HttpRequest loopback_request(std::string query = {}) {
  HttpRequest request;
  request.method = "GET";
  request.path = "/api/terminal/ws";
  request.query = std::move(query);
  request.peer_address = "127.0.0.1";
  return request;
}

TEST(TerminalAdmission, TheSectionsOwnRefusals) {
  const CredentialTables none = make_credential_tables(ApiAuthSnapshot{}, std::string(32, 's'));
  ApiAuthSnapshot keyed_snapshot;
  keyed_snapshot.api_key = "sk-master";
  const CredentialTables keyed = make_credential_tables(keyed_snapshot, std::string(32, 's'));

  types::KernelConfig config;
  EXPECT_EQ(terminal_refusal(none, config, loopback_request()), std::nullopt);
  // The query token is refused whatever else is sent, credentials or not.
  EXPECT_EQ(terminal_refusal(keyed, config, loopback_request("cols=80&token=sk-master")), 401u);
  EXPECT_EQ(terminal_refusal(none, config, loopback_request("token=")), 401u);

  config.terminal.require_proxy_headers = true;
  EXPECT_EQ(terminal_refusal(none, config, loopback_request()), 403u);
  EXPECT_EQ(terminal_refusal(keyed, config, loopback_request()), std::nullopt) << "a credential decides then";

  config.terminal.enabled = false;
  EXPECT_EQ(terminal_refusal(keyed, config, loopback_request()), 403u);
}

TEST(TerminalAdmission, InitialSize) {
  const struct {
    std::string_view query;
    std::optional<std::uint16_t> cols;
  } cases[] = {{"cols=80", 80}, {"cols=%2B80", 80}, {"cols=1000", 1000}, {"cols=1001", std::nullopt},
               {"cols=0", std::nullopt}, {"cols=-5", std::nullopt}, {"cols=abc", std::nullopt},
               {"cols=", std::nullopt}, {"cols=70000", std::nullopt}, {"rows=80", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(initial_terminal_dimension(c.query, "cols", 1000), c.cols) << c.query;
  EXPECT_EQ(initial_terminal_dimension("rows=500", "rows", 500), 500);
  EXPECT_EQ(initial_terminal_dimension("rows=501", "rows", 500), std::nullopt);
}

TEST(TerminalAdmission, SocketPaths) {
  EXPECT_TRUE(is_terminal_socket_path("/api/terminal/ws"));
  EXPECT_TRUE(is_terminal_socket_path("/api/v1/terminal/ws"));
  EXPECT_FALSE(is_terminal_socket_path("/api/terminal/ws/x"));
  EXPECT_FALSE(is_terminal_socket_path("/terminal/ws"));
}

TEST(RadurTerminalDir, StaysInsideItsRoot) {
  testing::TempDir home;
  types::KernelConfig config;
  config.home_dir = home.path();
  const fs::path workspaces = fs::canonical(home.path()) / "workspaces";
  const fs::path agents = workspaces / "agents";
  fs::create_directories(agents);
  fs::create_directories(home / "outside");
  fs::create_directory_symlink(home / "outside", agents / "escape");

  types::RadurEntry entry;
  entry.name = "Ops Bot #1";
  EXPECT_EQ(radur_terminal_dir(config, entry), agents / "OpsBot1");
  entry.name = "###";
  EXPECT_EQ(radur_terminal_dir(config, entry), agents / entry.id.to_string());

  const struct {
    std::string workspace;
    std::optional<fs::path> dir;
  } cases[] = {
      {"mine", agents / "mine"},
      {(workspaces / "shared" / "x").string(), workspaces / "shared" / "x"},  // absolute: the workspaces root
      {"../shared", std::nullopt},
      {"mine/../../x", std::nullopt},
      {"/etc", std::nullopt},
      {"escape/deeper", std::nullopt},  // out through a link
  };
  for (const auto& c : cases) {
    entry.manifest.workspace = c.workspace;
    EXPECT_EQ(radur_terminal_dir(config, entry), c.dir) << c.workspace;
  }
}

}  // namespace
}  // namespace corvexa::api::terminal
