/*
 * Checks request limiting from its parts up to the whole router. The first tests settle which
 * address a request counts against, since a forwarding header is believed only when it comes
 * through a trusted proxy. The next ones drive the cost table, the refilling budget and the login
 * counter with time points passed in, so they need no sleeping. The RateLimitStack tests then send
 * requests through a built router, where the login limits and the cost budget act together, and
 * read the outcome from the status and headers. There the real clock runs, and the budget test
 * allows for it.
 */
#include "api/middleware/rate_limit.h"

#include <gtest/gtest.h>

#include <chrono>

#include "api/server/build_router.h"
#include "fake_server_kernel.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvexa::api {
namespace {

using namespace std::chrono_literals;

// value() throws on text that does not parse, so a mistyped address in a test cannot pass
// unnoticed.
IpAddress ip(std::string_view text) { return IpAddress::parse(text).value(); }

TEST(ClientIp, TrustedProxyEntries) {
  // Good and malformed entries are mixed on purpose: /33 exceeds IPv4's 32 bits, one prefix length
  // is missing, and one octet has a leading zero. They must not spoil the good entries beside
  // them.
  const TrustedProxies proxies({" 10.0.0.0/8 ", "10.0.0.0 / 8", "10.0.0.0/33", "10.0.0.0/", "010.0.0.1", "::1",
                                "10.1.2.3/8", "::ffff:10.0.0.0/104"});
  EXPECT_TRUE(proxies.contains(ip("10.200.3.4")));
  EXPECT_TRUE(proxies.contains(ip("::1")));
  // Would be true if a malformed prefix length were read as 0, which matches any address.
  EXPECT_FALSE(proxies.contains(ip("11.0.0.1")));
  // In the mapped entry, /104 is the 96 bits of the ::ffff: prefix plus the 8 bits of the IPv4
  // network.
  EXPECT_TRUE(proxies.contains(ip("::ffff:10.0.0.5")));  // only through the mapped entry
  EXPECT_FALSE(TrustedProxies({"10.0.0.0/8"}).contains(ip("::ffff:10.0.0.5")));
}

TEST(ClientIp, ResolutionFollowsOnlyTrustedHops) {
  struct Case {
    std::vector<std::string> proxies;
    bool trust;
    std::string peer;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string expected;
  };
  const Case cases[] = {
      {{}, true, "127.0.0.1", {{"x-forwarded-for", "203.0.113.9"}}, "127.0.0.1"},
      {{"127.0.0.1"}, false, "127.0.0.1", {{"x-forwarded-for", "203.0.113.9"}}, "127.0.0.1"},
      {{"127.0.0.1"}, true, "127.0.0.1", {{"x-forwarded-for", "203.0.113.9"}}, "203.0.113.9"},
      {{"10.0.0.0/8"}, true, "10.9.9.9", {{"x-forwarded-for", "198.51.100.7, 10.1.1.1"}}, "198.51.100.7"},
      {{"10.0.0.0/8"}, true, "10.9.9.9", {{"x-forwarded-for", "198.51.100.7, 192.0.2.5"}}, "192.0.2.5"},
      {{"10.0.0.0/8"}, true, "10.9.9.9", {{"cf-connecting-ip", "0.0.0.0"}, {"x-real-ip", "192.0.2.8"}}, "192.0.2.8"},
      {{"10.0.0.0/8"}, true, "10.9.9.9", {{"x-real-ip", "192.0.2.8:443"}, {"x-forwarded-for", "192.0.2.9"}},
       "192.0.2.9"},
      {{"10.0.0.0/8"}, true, "10.9.9.9", {{"forwarded", "for=_hidden, for=192.0.2.60"}}, "192.0.2.60"},
      {{"10.0.0.0/8"}, true, "10.9.9.9", {{"forwarded", "for=192.0.2.60, for=unknown"}, {"x-forwarded-for", "192.0.2.7"}},
       "192.0.2.7"},
      {{"10.0.0.0/8"}, true, "10.9.9.9", {{"forwarded", R"(For="[2001:db8::1]:4711")"}}, "2001:db8::1"},
      {{"10.0.0.0/8"}, true, "10.9.9.9", {{"forwarded", "for=192.0.2.43:47011"}}, "192.0.2.43"},
      {{"10.0.0.0/8"}, true, "10.9.9.9", {{"x-forwarded-for", "[2001:db8::2]:8080, 192.0.2.1:80"}}, "192.0.2.1"},
      {{"10.0.0.0/8"}, true, "10.9.9.9", {{"x-forwarded-for", "2001:db8::3, fe80::1:2:3:4:5:6:7:8:9"}}, "2001:db8::3"},
  };
  for (const Case& c : cases) {
    Headers headers;
    for (const auto& [name, value] : c.headers) headers.add(name, value);
    // The failure message shows the first header's value, so each case needs at least one header.
    EXPECT_EQ(resolve_real_client_ip(ip(c.peer), headers, TrustedProxies(c.proxies), c.trust).text(), c.expected)
        << c.headers.front().second;
  }
}

TEST(RateLimit, Costs) {
  // The cost follows from the method and the path text alone, so invented paths such as
  // /api/x/runtime do without a route. The ending can change the price: PATCH on an agent costs
  // 10, on its config 5.
  const std::tuple<std::string_view, std::string_view, std::uint32_t> cases[] = {
      {"POST", "/api/v1/agents", 50},        {"GET", "/api/v1/health", 1},      {"PATCH", "/api/agents/abc", 10},
      {"PATCH", "/api/agents/abc/config", 5}, {"POST", "/api/x/runtime", 100},  {"POST", "/a/message/stream", 30},
      {"GET", "/api/audit/recent", 5},       {"GET", "/api/marketplace/x", 10}, {"GET", "/api/usage", 3},
      {"DELETE", "/api/agents/x", 5},
  };
  for (const auto& [method, path, cost] : cases) EXPECT_EQ(request_cost(method, path), cost) << method << path;
}

TEST(RateLimit, GcraBurstThenRefill) {
  const auto t0 = GcraLimiter::Clock::now();
  // 500 units a minute, all available at once: 100 checks of cost 5 use them up at t0 and the next
  // one is refused.
  GcraLimiter limiter(500, t0);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(limiter.check("a", 5, t0)) << i;
  EXPECT_FALSE(limiter.check("a", 5, t0));
  EXPECT_TRUE(limiter.check("b", 5, t0));  // another address has its own budget
  // 500 units a minute is 5 units per 600 ms, just enough for one more check.
  EXPECT_TRUE(limiter.check("a", 5, t0 + 600ms));
  GcraLimiter one(30, t0);
  EXPECT_FALSE(one.check("a", 100, t0));  // can never fit the burst
  // After two idle minutes both addresses have their full budget back, so dropping their entries
  // loses nothing.
  limiter.prune(t0 + 120s);
  EXPECT_EQ(limiter.size(), 0u);
}

TEST(RateLimit, LoginWindow) {
  const auto t0 = LoginAttempts::Clock::now();
  LoginAttempts attempts;
  // count returns the number of attempts including this one and goes on past the limit; refusing
  // is up to the caller.
  for (std::uint32_t i = 1; i <= 11; ++i) EXPECT_EQ(attempts.count("x", t0 + 1s), i);
  // Exactly one window after the first attempt the count starts again at 1.
  EXPECT_EQ(attempts.count("x", t0 + 1s + kLoginWindow), 1u);
  // The second window began at t0 + 1s + kLoginWindow, so this is one second after its end.
  attempts.prune(t0 + 2 * kLoginWindow + 2s);
  EXPECT_EQ(attempts.size(), 0u);
}

class RateLimitStack : public ::testing::Test {
 protected:
  // Callers from anywhere are admitted without credentials, so these tests
  // see the limits and not the authentication layer.
  RateLimitStack() {
    router_ = build_router(std::make_shared<testing::FakeServerKernel>(home_.path()),
                           *parse_listen_address("0.0.0.0:4545"));
  }
  // Passes one request through the complete router. `peer` stands for the socket's address, and
  // path and target are set alike, as for a request without a query.
  HttpResponse send(std::string method, std::string path, std::string peer,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest request;
    request.method = std::move(method);
    request.path = request.target = std::move(path);
    request.peer_address = std::move(peer);
    request.headers.add("host", "127.0.0.1");
    for (const auto& [name, value] : headers) request.headers.add(name, value);
    return router_->handle(request);
  }
  // Declared before router_, so the variable is set when the constructor body builds the router,
  // and the router is destroyed before the variable and the directory go.
  testing::ScopedEnv open_{{"CORVEXA_ALLOW_NO_AUTH", "1"}};
  testing::TempDir home_;
  std::shared_ptr<ApiRouter> router_;
};

TEST_F(RateLimitStack, EleventhLoginFromOneAddressIsRefusedWhateverThePathSpelling) {
  for (int i = 0; i < 10; ++i) {
    // The spellings alternate, five attempts each, so the refusal below comes only if both feed
    // the same counter.
    const char* path = i % 2 == 0 ? "/api/auth/dashboard-login" : "/api/v1/auth/dashboard-login";
    ASSERT_EQ(send("POST", path, "203.0.113.9").status, 200u) << i;  // reaches the handler
  }
  const HttpResponse refused = send("POST", "/api/auth/dashboard-login", "203.0.113.9");
  EXPECT_EQ(refused.status, 429u);
  EXPECT_EQ(refused.headers.get("retry-after"), "900");
  EXPECT_NE(refused.body.find("Too many login attempts"), std::string::npos);
  EXPECT_TRUE(refused.headers.contains("x-request-id"));
  // Spellings that the router does not route never reach a handler either.
  EXPECT_EQ(send("POST", "/api/auth/dashboard-login/", "203.0.113.9").status, 404u);
  EXPECT_EQ(send("POST", "/api//auth/dashboard-login", "203.0.113.9").status, 404u);
  // A different login route, refused on its first request because the address has already used up
  // its attempts.
  EXPECT_EQ(send("GET", "/api/auth/login/github", "203.0.113.9").status, 429u);  // same table
  // Other addresses are not limited, nor are routes that check nothing.
  EXPECT_EQ(send("POST", "/api/auth/dashboard-login", "203.0.113.10").status, 200u);
  EXPECT_EQ(send("POST", "/api/auth/logout", "203.0.113.9").status, 200u);
}

TEST_F(RateLimitStack, LoopbackIsOneClientForLogins) {
  // Cycling through 127.x addresses, with or without forwarding headers
  // (no proxy is trusted), buys no extra attempts.
  for (int i = 0; i < 10; ++i) {
    const std::string peer = "127.0.0." + std::to_string(1 + i);
    std::vector<std::pair<std::string, std::string>> headers;
    // Four of the ten attempts (i = 0, 3, 6, 9) carry a forged address. If it were believed, they
    // would not count against loopback and the next attempt would pass.
    if (i % 3 == 0) headers.emplace_back("x-forwarded-for", "1.2.3." + std::to_string(i));
    ASSERT_EQ(send("POST", "/api/auth/dashboard-login", peer, headers).status, 200u) << i;
  }
  EXPECT_EQ(send("POST", "/api/auth/dashboard-login", "127.0.0.99").status, 429u);
  // IPv6 loopback shares the counter with 127.x.
  EXPECT_EQ(send("POST", "/api/auth/dashboard-login", "::1").status, 429u);
  EXPECT_EQ(send("POST", "/api/auth/dashboard-login", "198.51.100.1").status, 200u);
}

TEST_F(RateLimitStack, AnAccountIsLimitedWhateverTheAddress) {
  // Sends a login with a JSON body, which send() cannot do, and returns only the status.
  const auto attempt = [&](std::string peer, std::string body) {
    HttpRequest request;
    request.method = "POST";
    request.path = request.target = "/api/auth/dashboard-login";
    request.peer_address = std::move(peer);
    request.headers.add("host", "127.0.0.1");
    request.headers.add("content-type", "application/json");
    request.body = std::move(body);
    return router_->handle(request).status;
  };
  // Each address is used once, so the limit per address cannot be what refuses the eleventh
  // attempt.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(attempt("192.0.2." + std::to_string(i + 1), R"({"username":"owner"})"), 200u) << i;
  }
  // Case and surrounding spaces do not make another account: " OWNER " counts as "owner".
  EXPECT_EQ(attempt("192.0.2.100", R"({"username":" OWNER "})"), 429u);
  // Another account, and a body that names none, keep their own budgets.
  EXPECT_EQ(attempt("192.0.2.101", R"({"username":"guest"})"), 200u);
  // A number is not taken as an account name, and a body that is not JSON is no error to the
  // limiter. Both requests still reach the handler.
  EXPECT_EQ(attempt("192.0.2.102", R"({"username":7})"), 200u);
  EXPECT_EQ(attempt("192.0.2.103", "not json"), 200u);
}

TEST_F(RateLimitStack, BudgetRefusalCarriesRetryAfter) {
  // The budget refills while the loop runs (one cost-5 request per 600 ms
  // at 500 a minute), so a slow machine earns a request or two more than
  // the burst of 100; more than that would mean the budget is not charged.
  const auto start = std::chrono::steady_clock::now();
  int passed = 0;
  HttpResponse last;
  // The bound of 200 ends the loop even if no request is refused; the upper check on `passed` then
  // reports it.
  for (int i = 0; i < 200; ++i) {
    last = send("GET", "/api/agents/x/sessions", "198.51.100.1");
    if (last.status == 429) break;
    ++passed;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The extra 1 covers the interval cut off by the division: 1.5 s gives 1500 / 600 = 2, plus 1,
  // so up to 103 requests may pass.
  const int refilled = static_cast<int>(elapsed / 600ms) + 1;
  EXPECT_GE(passed, 100);
  EXPECT_LE(passed, 100 + refilled);
  EXPECT_EQ(last.headers.get("retry-after"), "60");
  EXPECT_NE(last.body.find("Rate limit exceeded"), std::string::npos);
  EXPECT_NE(send("GET", "/dashboard/assets/app.js", "198.51.100.1").status, 429u);  // never charged
}

}  // namespace
}  // namespace corvexa::api
