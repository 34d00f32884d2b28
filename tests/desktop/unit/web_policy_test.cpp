/*
 * Checks the rules by which the window decides what it loads and which pages may run commands. The
 * address helpers come first: recognising loopback hosts, parsing, and turning https loopback
 * addresses into http. The navigation policy keeps state, since it remembers the daemon and the
 * sign-in provider that the daemon redirected to, so the order of calls matters in its tests.
 * Command access depends on the command, the page and the daemon address passed in.
 */
#include "desktop/web_policy.h"

#include <gtest/gtest.h>

namespace corvexa::desktop {
namespace {

TEST(WebUrl, LoopbackHosts) {
  // The name localhost counts alone or as the last label, so a.localhost passes while mylocalhost
  // and localhost.evil do not. Of the IPv6 addresses here only [::1] counts, not the mapped form
  // of 127.0.0.1.
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},  {"LOCALHOST", true},      {"a.localhost", true},    {"127.1.2.3", true},
      {"[::1]", true},      {"localhost.evil", false}, {"mylocalhost", false}, {"128.0.0.1", false},
      {"[::2]", false},     {"[::ffff:127.0.0.1]", false}, {"", false},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(is_loopback_host(host), want) << host;
}

TEST(WebUrl, ParsesPortsAndRefusesBadOnes) {
  auto url = parse_web_url("HTTP://LocalHost:80/x");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->host, "localhost");
  EXPECT_FALSE(url->port);  // the default port
  EXPECT_EQ(url->origin(), "http://localhost");
  EXPECT_FALSE(parse_web_url("https://"));
  EXPECT_FALSE(parse_web_url("https://h:65536"));
  EXPECT_FALSE(parse_web_url("no scheme"));
}

TEST(WebUrl, HttpsLoopbackBecomesHttp) {
  // The parse result is dereferenced unchecked, so the texts passed in must be ones that parse.
  const auto rewrite = [](const char* text) { return rewrite_https_loopback_to_http(*parse_web_url(text)); };
  EXPECT_EQ(rewrite("https://localhost:4545/cb?code=1#f"), "http://localhost:4545/cb?code=1#f");
  EXPECT_EQ(rewrite("https://[::1]/cb"), "http://[::1]/cb");
  // Port 80 is the default once the scheme is http, so it drops out of the text, while 4545 above
  // stays.
  EXPECT_EQ(rewrite("https://127.0.0.1:80/"), "http://127.0.0.1/");
  EXPECT_EQ(rewrite("https://example.com/"), std::nullopt);
  EXPECT_EQ(rewrite("http://localhost/"), std::nullopt);
}

TEST(NavigationPolicy, KeepsToTheDaemonAndHandsOtherLinksToTheSystem) {
  using A = NavigationAction;
  NavigationPolicy policy("http://127.0.0.1:4545");
  struct Case {
    const char* url;
    bool redirect;
    const char* from;
    bool gesture;
    NavigationDecision want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4545/agents", false, "", false, {A::Allow, ""}},
      {"http://localhost:4545/chat", false, "", false, {A::Allow, ""}},
      {"cvconnect://localhost/", false, "", false, {A::Allow, ""}},
      {"about:blank", false, "", false, {A::Allow, ""}},
      {"https://localhost:4545/cb?x=1", false, "", false, {A::LoadInstead, "http://localhost:4545/cb?x=1"}},
      {"http://127.0.0.1:9999/", false, "", true, {A::OpenExternally, "http://127.0.0.1:9999/"}},
      {"https://docs.example/page", false, "http://127.0.0.1:4545/", true,
       {A::OpenExternally, "https://docs.example/page"}},
      {"https://docs.example/page", false, "http://127.0.0.1:4545/", false, {A::Refuse, ""}},
      {"mailto:a@b.example", false, "", true, {A::OpenExternally, "mailto:a@b.example"}},
      {"file:///etc/passwd", false, "", true, {A::Refuse, ""}},
      {"ftp://x.example/", false, "", true, {A::Refuse, ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.navigation(c.url, c.redirect, c.from, c.gesture), c.want) << c.url;
  }
}

TEST(NavigationPolicy, SignInProviderReachedByTheDaemonsRedirectStaysInTheWindow) {
  using A = NavigationAction;
  NavigationPolicy policy("http://127.0.0.1:4545");
  // The provider is foreign until the daemon redirects there.
  EXPECT_EQ(policy.navigation("https://idp.example/login", false, "http://127.0.0.1:4545/", false).action, A::Refuse);
  // The redirect flag together with a source page on the daemon is what lets the provider in.
  EXPECT_EQ(policy.navigation("https://idp.example/authorize?x", true, "http://127.0.0.1:4545/api/auth/start", false)
                .action,
            A::Allow);
  // A gesture alone would send a foreign link to the system, so Allow shows that the provider was
  // remembered, and for another of its paths too.
  EXPECT_EQ(policy.navigation("https://idp.example/login/submit", false, "https://idp.example/authorize", true).action,
            A::Allow);
  // A redirect from a foreign page grants nothing.
  EXPECT_EQ(policy.navigation("https://other.example/", true, "https://evil.example/", false).action, A::Refuse);
  // A new daemon forgets the provider.
  policy.set_daemon("https://remote.example");
  EXPECT_EQ(policy.navigation("https://idp.example/login", false, "https://remote.example/", false).action,
            A::Refuse);
  EXPECT_EQ(policy.navigation("https://remote.example/x", false, "", false).action, A::Allow);
}

TEST(NavigationPolicy, NewWindowsAreNeverOpened) {
  using A = NavigationAction;
  NavigationPolicy policy("http://127.0.0.1:4545");
  // A new window at the daemon's address is loaded in the existing window instead, and https on
  // loopback becomes http on the way.
  EXPECT_EQ(policy.new_window("http://localhost:4545/cb", false), (NavigationDecision{A::LoadInstead,
                                                                                     "http://localhost:4545/cb"}));
  EXPECT_EQ(policy.new_window("https://[::1]:4545/cb", false), (NavigationDecision{A::LoadInstead,
                                                                                  "http://[::1]:4545/cb"}));
  EXPECT_EQ(policy.new_window("https://example.com/", true).action, A::OpenExternally);
  EXPECT_EQ(policy.new_window("https://example.com/", false).action, A::Refuse);
  EXPECT_EQ(policy.new_window("data:text/html,x", true).action, A::Refuse);
  // The connection page may be navigated to, but not opened as a new window.
  EXPECT_EQ(policy.new_window("cvconnect://localhost/", true).action, A::Refuse);
}

TEST(CommandAccess, OnlyTheLocalDashboardAndTheConnectionPageChangeThisMachine) {
  const char* local = "http://127.0.0.1:4545";
  struct Case {
    const char* command;
    const char* page;
    const char* daemon;
    bool want;
  };
  // The connection page may change this machine with or without a daemon. A dashboard may do so
  // only on the loopback daemon's own port, so the remote one is refused start_local although it
  // is the current daemon. The two get_ commands are answered for remote and foreign pages too.
  const Case cases[] = {
      {"start_local", "cvconnect://localhost/", "", true},
      {"connect_remote", "cvconnect://localhost/x", "https://remote.example", true},
      {"start_local", "http://127.0.0.1:4545/agents", local, true},
      {"set_autostart", "http://localhost:4545/", local, true},
      {"start_local", "http://127.0.0.1:9999/", local, false},
      {"start_local", "https://remote.example/", "https://remote.example", false},
      {"uninstall_app", "https://idp.example/", local, false},
      {"get_status", "https://remote.example/", "https://remote.example", true},
      {"get_port", "https://evil.example/", local, true},
      {"open_config_dir", "data:text/html,x", local, false},
      {"open_config_dir", "", local, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_may_call(c.command, c.page, c.daemon), c.want) << c.command << " from " << c.page;
  }
}

}  // namespace
}  // namespace corvexa::desktop
