// Clients built through the process's proxy configuration: the section is
// exported to the environment overlay (never the process environment), the
// resolved proxies carry requests through a real recording proxy, and the
// direct and override clients ignore it.

#include "core/http/proxied_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/env.h"
#include "support/fake_openai_server.h"
#include "support/log_capture.h"
#include "support/recording_proxy.h"
#include "support/scoped_env.h"

namespace corvexa::core::http {
namespace {

using testing::FakeOpenAiServer;
using testing::LogCapture;
using testing::RecordingProxy;
using testing::ScopedEnv;

constexpr std::string_view kProxyNames[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                            "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy",
                                            "REQUEST_METHOD"};

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ProxiedClient, TheSectionReachesClientsThroughTheOverlayOnly) {
  ScopedEnv env;
  std::vector<std::optional<std::string>> before;
  for (const auto name : kProxyNames) {
    env.set(name, std::nullopt);
    before.push_back(process_env(name));
  }
  RecordingProxy proxy;
  FakeOpenAiServer origin;
  origin.enqueue_chat("one");
  origin.enqueue_chat("two");
  origin.enqueue_chat("three");
  origin.enqueue_chat("four");
  const std::string url = origin.base_url() + "/models";

  {
    LogCapture log(log::Level::Warn);
    init_proxy({.http_proxy = proxy.url(), .https_proxy = "ftp://me:pw@nowhere", .no_proxy = "example.invalid"});
    EXPECT_EQ(log.count("https_proxy has invalid scheme (expected http://, https://, socks5://, or socks5h://): "
                        "ftp://***@nowhere"),
              1u);
  }
  EXPECT_EQ(env_get("HTTP_PROXY"), proxy.url());
  EXPECT_EQ(env_get("http_proxy"), proxy.url());
  EXPECT_EQ(env_get("NO_PROXY"), "example.invalid");
  EXPECT_FALSE(env_get("HTTPS_PROXY"));  // an unusable scheme is not exported
  for (std::size_t i = 0; i < std::size(kProxyNames); ++i) EXPECT_EQ(process_env(kProxyNames[i]), before[i]);

  ASSERT_TRUE(proxied_client()->send(Request{.url = url}));
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, url);
  EXPECT_EQ(origin.requests().size(), 1u);

  // The direct client takes no proxy, configured or inherited.
  ASSERT_TRUE(HttpClient(direct_client_builder()).send(Request{.url = url}));
  EXPECT_EQ(proxy.requests().size(), 1u);

  // A later section replaces the stored one but leaves the overlay alone; a
  // value the client cannot use is logged (credentials hidden) and dropped.
  {
    LogCapture log(log::Level::Warn);
    init_proxy({.http_proxy = "ftp://user:secret@elsewhere:21"});
    EXPECT_EQ(env_get("HTTP_PROXY"), proxy.url());
    ASSERT_TRUE(proxied_client()->send(Request{.url = url}));
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(log.count("invalid HTTP proxy URL: ftp://***@elsewhere:21"), 1u);
    EXPECT_EQ(log.text().find("secret"), std::string::npos);
  }

  // An empty section falls back to the environment, which still holds what
  // the first call exported.
  init_proxy({});
  EXPECT_EQ(stored_proxy_section(), ProxyConfig{});
  ASSERT_TRUE(proxied_client_fallback()->send(Request{.url = url}));
  EXPECT_EQ(proxy.requests().size(), 2u);
}

TEST(ProxiedClient, AnOverrideCarriesEverySchemeOrIsRefused) {
  auto refused = proxied_client_with_override("not a proxy");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::InvalidRequest);
  EXPECT_FALSE(proxied_client_with_override("HTTP://127.0.0.1:1"));

  RecordingProxy proxy;
  FakeOpenAiServer origin;
  origin.enqueue_chat("via override");
  auto client = proxied_client_with_override(proxy.url());
  ASSERT_TRUE(client) << client.error().display();
  auto response = (*client)->send(Request{.url = origin.base_url() + "/models"});
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 200);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(origin.requests().size(), 1u);
}

TEST(ProxiedClient, TheRecordingProxyNeverLeavesTheMachine) {
  RecordingProxy proxy;
  HttpClient client(ClientOptions{.proxy_override = proxy.url()});
  auto response = client.send(Request{.url = "http://example.com/"});
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 502);
  EXPECT_EQ(proxy.requests().at(0).target, "http://example.com/");
}

}  // namespace
}  // namespace corvexa::core::http
