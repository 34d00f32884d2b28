/*
 * Checks what is decided from the headers and address of a WebSocket request: whether its origin
 * is admitted, whether its address may hold another connection, which token it carries and whether
 * it came through a proxy. Most tests build a small header set and call one function on it. The
 * slot tests differ, because their counts live outside the guards and last from call to call. They
 * use separate addresses for each purpose and let guard lifetimes give the slots back.
 */
#include "api/chat/ws_request.h"

#include <gtest/gtest.h>

namespace corvexa::api::chat {
namespace {

// Adds the fields in the order given, so a test can set several headers in one expression.
Headers headers_of(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  Headers headers;
  for (const auto& [name, value] : fields) headers.add(name, value);
  return headers;
}

struct OriginCase {
  std::string origin;  // empty: no header
  std::string host;
  std::vector<std::string> allowed;
  bool wildcard = false;
  std::string expected;  // empty: admitted; else the error text
};

// Each row runs against listen port 4545. Where a row could meet more than one rule, the expected
// text shows which check answers first: the row with "::bad" fails on that entry although the
// origin itself is listed after it. Ports are compared after defaults are filled in, so https with
// port 443 matches an entry without a port, while 8443 does not. A Host header admits an origin
// only when host and port both agree.
TEST(ValidateWsOrigin, FollowsTheOrderOfChecks) {
  const std::vector<OriginCase> cases = {
      {"", "", {}, false, ""},
      {"null", "", {}, false, "Invalid origin URL: null"},
      {"http://localhost:4545", "", {}, false, ""},
      {"http://127.0.0.1:4545", "", {}, false, ""},
      {"http://[::1]:4545", "", {}, false, ""},
      {"http://LOCALHOST:4545", "", {}, false, ""},
      {"http://localhost:3000", "", {}, false, "Origin http://localhost:3000 not in allowed list"},
      {"http://localhost:3000", "", {"http://localhost:3000"}, false, ""},
      {"https://192.168.1.10:443", "", {"https://192.168.1.10"}, false, ""},
      {"http://192.168.1.10", "", {"https://192.168.1.10"}, false, "Origin http://192.168.1.10 not in allowed list"},
      {"https://192.168.1.10:8443", "", {"https://192.168.1.10"}, false,
       "Origin https://192.168.1.10:8443 not in allowed list"},
      {"http://192.168.1.10:4545", "192.168.1.10:4545", {}, false, ""},
      {"http://192.168.1.10:4545", "192.168.1.10:8080", {}, false,
       "Origin http://192.168.1.10:4545 not in allowed list"},
      {"http://a.example", "", {"::bad", "http://a.example"}, false, "Invalid extra origin URL: ::bad"},
      {"http://a.example", "", {"*"}, true, ""},
      {"http://a.example", "", {"*"}, false, "Invalid extra origin URL: *"},
      {"ftp://a.example", "", {"*"}, true, "Origin ftp://a.example not in allowed list"},
  };
  for (const auto& c : cases) {
    Headers headers;
    // An empty field leaves the header out altogether, which is a different case from sending the
    // literal origin "null".
    if (!c.origin.empty()) headers.add("Origin", c.origin);
    if (!c.host.empty()) headers.add("Host", c.host);
    const auto result = validate_ws_origin(headers, 4545, c.allowed, c.wildcard);
    if (c.expected.empty()) {
      // The error is read only when there is one, since the message is also built from the result.
      EXPECT_TRUE(result.has_value()) << c.origin << ": " << (result ? "" : result.error());
    } else {
      ASSERT_FALSE(result.has_value()) << c.origin;
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

TEST(ValidateWsOrigin, RefusesNonAsciiHeaders) {
  // The two bytes of the accented letter lie outside ASCII, and the error speaks of the encoding,
  // not of an invalid URL.
  const auto result = validate_ws_origin(headers_of({{"Origin", "http://\xC3\xA9.example"}}), 4545, {}, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Invalid origin header encoding");
}

TEST(NormalizeOriginHost, FoldsOnlyTheExactLoopbackSpellings) {
  EXPECT_EQ(normalize_origin_host("[::1]"), "localhost");
  EXPECT_EQ(normalize_origin_host("127.0.0.1"), "localhost");
  EXPECT_EQ(normalize_origin_host("LOCALHOST"), "LOCALHOST");
  EXPECT_EQ(normalize_origin_host("127.0.0.2"), "127.0.0.2");
}

TEST(WsSlots, CountPerAddressAndFreeOnDestruction) {
  const auto ip = *IpAddress::parse("10.9.8.7");
  std::vector<WsConnectionGuard> held;
  for (int i = 0; i < 5; ++i) {
    auto guard = try_acquire_ws_slot(ip, 5);
    ASSERT_TRUE(guard);
    // Moving a guard must carry its slot along. If the emptied guard gave the slot back at the end
    // of each pass, the sixth request below would succeed.
    held.push_back(std::move(*guard));
  }
  EXPECT_FALSE(try_acquire_ws_slot(ip, 5));
  // Another address has its own count. The guard returned here is a temporary, so its slot is free
  // again when the statement ends.
  EXPECT_TRUE(try_acquire_ws_slot(*IpAddress::parse("10.9.8.6"), 5));
  held.pop_back();
  EXPECT_TRUE(try_acquire_ws_slot(ip, 5));
  // A limit of 0 admits nobody, not even the first connection of an unused address.
  EXPECT_FALSE(try_acquire_ws_slot(*IpAddress::parse("10.9.8.5"), 0));
}

// Every loopback address is the same client: 127.0.0.2 or ::1 takes no slot
// that 127.0.0.1 has not.
TEST(WsSlots, AllOfLoopbackSharesOneCount) {
  // Both guards stay alive through the loop, so the two slots are taken by different spellings of
  // loopback before the others are tried.
  auto first = try_acquire_ws_slot(*IpAddress::parse("127.0.0.1"), 2);
  auto second = try_acquire_ws_slot(*IpAddress::parse("127.3.4.5"), 2);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  for (const char* other : {"127.0.0.2", "::1", "::ffff:127.0.0.9"}) {
    EXPECT_FALSE(try_acquire_ws_slot(*IpAddress::parse(other), 2)) << other;
  }
  second.reset();
  EXPECT_TRUE(try_acquire_ws_slot(*IpAddress::parse("::1"), 2));
}

TEST(WsTokens, AuthorizationThenBearerSubprotocol) {
  EXPECT_EQ(ws_auth_token(headers_of({{"Authorization", "Bearer abc"}})), "abc");
  // Lower-case scheme is not a bearer header: the sub-protocol is used.
  EXPECT_EQ(ws_auth_token(headers_of({{"Authorization", "bearer abc"}, {"Sec-WebSocket-Protocol", "bearer.xyz"}})),
            "xyz");
  EXPECT_EQ(ws_auth_token(headers_of({{"Authorization", "bearer abc"}})), std::nullopt);
  // The list is split at commas and trimmed, "chat" is passed over, and the first bearer entry
  // wins over the second.
  const auto protocols = headers_of({{"Sec-WebSocket-Protocol", "chat, bearer.tok123 , bearer.other"}});
  EXPECT_EQ(ws_bearer_protocol(protocols), "bearer.tok123");
  EXPECT_EQ(ws_auth_token(protocols), "tok123");
  EXPECT_EQ(ws_bearer_protocol(headers_of({{"Sec-WebSocket-Protocol", "Bearer.x, chat"}})), std::nullopt);
}

TEST(WsQueryParam, DecodesAndTakesTheFirstMatch) {
  EXPECT_EQ(ws_query_param("a=1&session_id=x+y%21&session_id=2", "session_id"), "x y!");
  // %6B is the letter k, so parameter names are decoded before they are compared.
  EXPECT_EQ(ws_query_param("to%6Ben=v", "token"), "v");
  // A name without "=" counts as present with an empty value, unlike an absent name, which gives
  // nullopt.
  EXPECT_EQ(ws_query_param("token", "token"), "");
  EXPECT_EQ(ws_query_param("", "token"), std::nullopt);
  EXPECT_EQ(ws_query_param("tokens=1", "token"), std::nullopt);
}

TEST(ConnectionLocality, ForwardedAddressFallsBackInOrder) {
  const auto peer = *IpAddress::parse("127.0.0.1");
  // The leftmost entry of the list is taken as the client, not the nearer hop 10.0.0.1.
  auto first = detect_connection_locality(peer, headers_of({{"X-Forwarded-For", "203.0.113.5, 10.0.0.1"}}));
  EXPECT_TRUE(first.is_loopback);
  EXPECT_TRUE(first.is_proxied);
  EXPECT_EQ(first.forwarded_ip->text(), "203.0.113.5");
  // A header that does not parse as an address is skipped, so two bad values lead on to the third
  // header.
  auto fallback = detect_connection_locality(
      peer, headers_of({{"X-Forwarded-For", "garbage"}, {"X-Real-IP", "bad"}, {"CF-Connecting-IP", "198.51.100.2"}}));
  EXPECT_EQ(fallback.forwarded_ip->text(), "198.51.100.2");
  // The header value is no address, yet its presence alone marks the connection as proxied; only
  // the forwarded address stays empty.
  auto mapped = detect_connection_locality(*IpAddress::parse("::ffff:127.0.0.1"), headers_of({{"Fly-Client-IP", "x"}}));
  EXPECT_TRUE(mapped.is_loopback);  // IPv4-mapped loopback is loopback
  EXPECT_TRUE(mapped.is_proxied);
  EXPECT_FALSE(mapped.forwarded_ip);
}

}  // namespace
}  // namespace corvexa::api::chat
