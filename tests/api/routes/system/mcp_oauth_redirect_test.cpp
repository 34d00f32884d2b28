// Where the sign-in sends the browser back: only trusted header values may
// name the host, and every answer is the daemon's own callback path.

#include <gtest/gtest.h>

#include "api/routes/system/mcp_oauth_routes.h"

namespace corvexa::api::routes::system {
namespace {

TEST(McpOAuthRedirect, HostValuesLoseOnlyARealPort) {
  struct Case {
    std::string value;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"[::1]:8080", "[::1]"}, {"dash-host:8080", "dash-host"}, {"host:1.2", "host:1.2"}, {"plain", "plain"}};
  for (const Case& c : cases) EXPECT_EQ(strip_port(c.value), c.host) << c.value;
  const std::vector<std::string> trusted = {"Dash-Host:9000"};
  EXPECT_TRUE(host_is_trusted("dash-host:8443", trusted));
  EXPECT_TRUE(host_is_trusted("LOCALHOST:1", {}));
  EXPECT_FALSE(host_is_trusted("evil.example:80", trusted));
  EXPECT_FALSE(host_is_trusted("", trusted));
}

TEST(McpOAuthRedirect, TheFirstTrustedSourceNamesTheCallbackHost) {
  const std::string path = "/api/mcp/servers/svc/auth/callback";
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> trusted;
    std::string listen;
    std::string uri;
  };
  const std::vector<Case> cases = {
      {{{"origin", "http://localhost:5173"}, {"host", "127.0.0.1:4545"}}, {}, "127.0.0.1:4545",
       "http://localhost:5173" + path},
      {{{"origin", "null"}, {"host", "127.0.0.1:4545"}}, {}, "127.0.0.1:4545", "http://127.0.0.1:4545" + path},
      {{{"origin", "https://evil.example"}, {"host", "localhost:4545"}}, {}, "127.0.0.1:4545",
       "http://localhost:4545" + path},
      {{{"x-forwarded-host", "dash-host:8443"}}, {"dash-host"}, "127.0.0.1:4545", "https://dash-host:8443" + path},
      {{{"x-forwarded-host", "dash-host:8443"}, {"x-forwarded-proto", "HTTP"}}, {"DASH-HOST"}, "127.0.0.1:4545",
       "https://dash-host:8443" + path},
      {{{"x-forwarded-host", "dash-host:8443"}, {"x-forwarded-proto", "http"}}, {"dash-host"}, "127.0.0.1:4545",
       "http://dash-host:8443" + path},
      {{{"x-forwarded-host", "dash-host:8443"}}, {}, "127.0.0.1:4545", "http://127.0.0.1:4545" + path},
      {{{"host", "attacker.example"}}, {}, "0.0.0.0:4545", "http://127.0.0.1:4545" + path},
      {{}, {}, "[::]:8080", "http://127.0.0.1:8080" + path},
      {{}, {}, "LOCALHOST:4545", "http://localhost:4545" + path},
      {{}, {}, "[::1]:4545", "http://[::1]:4545" + path},
      {{}, {}, "127.0.0.1", "http://127.0.0.1:4545" + path},
  };
  for (const Case& c : cases) {
    Headers headers;
    for (const auto& [name, value] : c.headers) headers.add(name, value);
    EXPECT_EQ(oauth_redirect_uri(headers, "svc", c.trusted, c.listen), c.uri) << c.listen;
  }
}

}  // namespace
}  // namespace corvexa::api::routes::system
