/*
 * Checks how the desktop program picks its startup mode and which server addresses it accepts.
 * Both halves are tables: a row holds the input and the wanted result, and a loop runs the
 * function under test on it and names the row when it fails. Several rows of the mode table set
 * two sources at once to show which one wins.
 */
#include "desktop/startup_decision.h"

#include <gtest/gtest.h>

namespace corvexa::desktop {
namespace {

// The wanted value is either a mode or the refusal text, so one table covers both outcomes.
struct DecisionCase {
  const char* name;
  StartupInputs in;
  std::expected<StartupMode, std::string> want;
};

ConnectionPreference remote_pref(std::optional<std::string> url) { return {"remote", std::move(url)}; }

// The inputs in decision order: --server-url, --local, the environment URL,
// the running daemon, the saved preference.
StartupInputs in(std::optional<std::string> server_url, bool local, std::optional<std::string> env_url,
                 std::optional<std::string> running, std::optional<ConnectionPreference> preference = {}) {
  return StartupInputs{std::move(server_url), local, std::move(env_url), std::move(running), std::move(preference)};
}

// Addresses lose their trailing slashes before they count: three slashes alone become nothing, so
// --local decides that row. The running daemon's address is the exception and comes back with its
// slash. A running daemon makes --local fail, but a server URL is looked at first and wins even
// then.
TEST(StartupDecision, FirstMatchingRuleWins) {
  const std::string daemon = "http://127.0.0.1:4545";
  const std::vector<DecisionCase> cases = {
      {"nothing at all", in({}, false, {}, {}), StartupMode::local()},
      {"server url trimmed", in("https://a.example///", false, {}, {}), StartupMode::remote_at("https://a.example")},
      {"slashes only count as absent", in("///", true, {}, {}), StartupMode::local()},
      {"server url beats a refusal", in("https://a.example", true, {}, daemon),
       StartupMode::remote_at("https://a.example")},
      {"local refused while a daemon owns the home", in({}, true, {}, daemon),
       std::unexpected(home_owned_message(daemon))},
      {"local beats the environment", in({}, true, "https://env.example", {}), StartupMode::local()},
      {"environment url", in({}, false, "https://env.example/", {}), StartupMode::remote_at("https://env.example")},
      {"environment beats a running daemon", in({}, false, "https://env.example", daemon),
       StartupMode::remote_at("https://env.example")},
      {"attach keeps the probe's url unchanged", in({}, false, {}, daemon + "/", remote_pref("https://saved.example")),
       StartupMode::remote_at(daemon + "/")},
      {"saved remote", in({}, false, {}, {}, remote_pref("https://saved.example//")),
       StartupMode::remote_at("https://saved.example")},
      {"saved remote without url", in({}, false, {}, {}, remote_pref(std::nullopt)), StartupMode::local()},
      {"saved remote with empty url", in({}, false, {}, {}, remote_pref("/")), StartupMode::local()},
      {"mode compared exactly", in({}, false, {}, {}, ConnectionPreference{"Remote", "https://x.example"}),
       StartupMode::local()},
      {"saved local", in({}, false, {}, {}, ConnectionPreference{"local", std::nullopt}), StartupMode::local()},
  };
  for (const auto& c : cases) {
    // Two expected values are equal only when both hold equal modes or both hold equal errors, so
    // a refusal can't pass for a mode.
    EXPECT_EQ(resolve_startup_mode(c.in), c.want) << c.name;
  }
}

TEST(StartupDecision, DebugTextAndOwnershipMessage) {
  EXPECT_EQ(StartupMode::local().debug_text(), "Local");
  EXPECT_EQ(StartupMode::remote_at("https://x").debug_text(), "Remote(\"https://x\")");
  EXPECT_EQ(home_owned_message("http://h:1"),
            "This home is already owned by a running Radur Ostrel daemon at http://h:1.\n"
            "Connect to that dashboard instead of starting a second local server.");
}

TEST(ValidateServerUrl, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* url;
    const char* error_prefix;  // nullptr: accepted
  };
  const Case cases[] = {
      {"HTTPS://anything at all", nullptr},
      {"http://LOCALHOST:4545", nullptr},
      {"http://[::1]:4545/x", nullptr},
      {"http://127.9.8.7", nullptr},
      {"http://192.168.1.100:4545", "Refusing to load plaintext http:// from non-loopback host 192.168.1.100: "},
      {"http://localhost.evil.example", "Refusing to load plaintext http:// from non-loopback host "},
      {"http://[::ffff:127.0.0.1]/", "Refusing to load plaintext http:// from non-loopback host "},
      {"http://user@127.0.0.1/", "Refusing URL with userinfo (would bypass loopback check): "},
      {"http://[::1", "Malformed IPv6 host in URL: "},
      {"http://:4545", "Missing host in URL: "},
      {"ftp://127.0.0.1", "Server URL must start with http:// or https://, got: ftp://127.0.0.1"},
      {"", "Server URL must start with http:// or https://, got: "},
  };
  for (const auto& c : cases) {
    const auto result = validate_server_url(c.url);
    if (c.error_prefix == nullptr) {
      // The message is streamed only when the check fails, so error() is not called on a result
      // that holds a value.
      EXPECT_TRUE(result) << c.url << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.url;
      EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << c.url << ": " << result.error();
    }
  }
}

}  // namespace
}  // namespace corvexa::desktop
