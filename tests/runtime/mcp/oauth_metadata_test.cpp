// The I/O-free OAuth helpers of the MCP client: reading a Bearer challenge,
// choosing where metadata may be fetched from, reading and checking a
// metadata document, overlaying the configured block, and the discovery
// tiers that make no request (servers on guarded hosts).

#include "runtime/mcp/oauth_metadata.h"

#include <gtest/gtest.h>

#include "runtime/mcp/mcp_auth_state.h"

namespace corvexa::runtime::mcp {
namespace {

// No host is exempt, so loopback, private and link-local addresses stay guarded wherever this list
// is passed.
const std::vector<std::string> kNoExemptions;

TEST(OAuthChallenge, BearerParametersAreReadOnlyFromABearerChallenge) {
  struct Case {
    std::string header;
    std::map<std::string, std::string> params;
  };
  // Parameter names are lowercased, and values may be quoted or bare. The comma inside "a,b" does
  // not split the scope. "Bearer" and "bearer" are recognised but "BEARER" is not. A part without
  // "=" and an empty part are passed over, spaces around "=" are trimmed, and of a repeated name
  // the last value stays.
  const std::vector<Case> cases = {
      {R"(Bearer realm="mcp", resource_metadata="https://mcp.example.com/.well-known/oauth-protected-resource")",
       {{"realm", "mcp"}, {"resource_metadata", "https://mcp.example.com/.well-known/oauth-protected-resource"}}},
      {R"(bearer Error="invalid_token", scope="a,b")", {{"error", "invalid_token"}, {"scope", "a,b"}}},
      {R"(BEARER realm="x")", {}},
      {R"(Basic realm="x")", {}},
      {R"(Bearer novalue, k = v ,, last="1")", {{"k", "v"}, {"last", "1"}}},
      {R"(Bearer a="1", a="2")", {{"a", "2"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_www_authenticate(c.header), c.params) << c.header;
}

TEST(OAuthChallenge, OnlyAnHttpsMetadataUrlOnTheServersOwnOriginIsFollowed) {
  const std::string server = "https://mcp.example.com/mcp";
  struct Case {
    std::string metadata;
    bool followed;
  };
  // The origin is scheme, host and port. Port 443 is the default for https and so equals no port
  // at all, while 8443 is another origin. The scheme is tested as written, which is why the
  // uppercase form is refused.
  const std::vector<Case> cases = {
      {"https://mcp.example.com/.well-known/oauth-protected-resource", true},
      {"https://mcp.example.com:443/meta", true},
      {"http://mcp.example.com/meta", false},
      {"https://other.example.com/meta", false},
      {"https://mcp.example.com:8443/meta", false},
      {"HTTPS://mcp.example.com/meta", false},
  };
  for (const Case& c : cases) {
    const auto url = extract_metadata_url({{"resource_metadata", c.metadata}}, server, kNoExemptions);
    EXPECT_EQ(url.has_value(), c.followed) << c.metadata;
  }
  // A challenge without the parameter gives no URL, and the caller has to fall through to the next
  // way of discovery.
  EXPECT_FALSE(extract_metadata_url({}, server, kNoExemptions));
  // A server on loopback is guarded: nothing is fetched for it.
  EXPECT_FALSE(extract_metadata_url({{"resource_metadata", "https://127.0.0.1/meta"}}, "https://127.0.0.1/mcp",
                                    kNoExemptions));
}

TEST(OAuthWellKnown, TheDocumentIsProbedAtTheOriginAndGuardedHostsGetNone) {
  struct Case {
    std::string server;
    std::optional<std::string> url;
  };
  // The path and the query of the server URL are dropped. A port is kept unless it is the scheme's
  // default: 8443 stays, 443 disappears. Loopback, private and link-local hosts get no URL, and
  // neither does text that is not a URL.
  const std::vector<Case> cases = {
      {"https://mcp.example.com/v1/mcp?x=1", "https://mcp.example.com/.well-known/oauth-authorization-server"},
      {"https://mcp.example.com:8443/mcp", "https://mcp.example.com:8443/.well-known/oauth-authorization-server"},
      {"https://mcp.example.com:443/mcp", "https://mcp.example.com/.well-known/oauth-authorization-server"},
      {"http://localhost:3000/mcp", std::nullopt},
      {"http://127.0.0.1:3000/mcp", std::nullopt},
      {"http://10.0.0.5/mcp", std::nullopt},
      {"http://169.254.169.254/mcp", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(well_known_url(c.server, kNoExemptions), c.url) << c.server;
  // The operator's exemption lets a loopback server be probed.
  const std::vector<std::string> exempt = {"127.0.0.1"};
  // The exemption also admits plain http here, and the non-default port 3000 is carried over.
  EXPECT_EQ(well_known_url("http://127.0.0.1:3000/mcp", exempt),
            "http://127.0.0.1:3000/.well-known/oauth-authorization-server");
}

TEST(OAuthMetadataDocument, EndpointsAreRequiredAndGuarded) {
  const std::string server = "https://mcp.example.com/mcp";
  // An explicit null for the registration endpoint reads the same as leaving it out, and members
  // the client has no use for, such as the issuer, do no harm.
  auto ok = parse_authorization_server_metadata(
      R"({"authorization_endpoint":"https://mcp.example.com/authorize","token_endpoint":"https://mcp.example.com/token",)"
      R"("registration_endpoint":null,"code_challenge_methods_supported":["S256"],"issuer":"x"})",
      server, kNoExemptions);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->token_endpoint, "https://mcp.example.com/token");
  EXPECT_FALSE(ok->registration_endpoint);
  // The server URL is the one passed in by the caller; the document has no say in it.
  EXPECT_EQ(ok->server_url, server);

  struct Case {
    std::string body;
    std::string error_start;
  };
  // The first group lacks an endpoint, has one of the wrong type, or is not JSON, and fails while
  // being read. The second document is the kind that only points to other authorization servers,
  // so it fails for the same reason. The rest reads well but points an endpoint at a guarded
  // address, and the message names which of the three it was, the optional registration endpoint
  // included.
  const std::vector<Case> cases = {
      {R"({"authorization_endpoint":"https://mcp.example.com/a"})", "Failed to parse metadata JSON: "},
      {R"({"authorization_servers":["https://auth.example.com"]})", "Failed to parse metadata JSON: "},
      {"not json", "Failed to parse metadata JSON: "},
      {R"({"authorization_endpoint":1,"token_endpoint":"https://mcp.example.com/t"})", "Failed to parse metadata JSON: "},
      {R"({"authorization_endpoint":"https://mcp.example.com/a","token_endpoint":"http://169.254.169.254/t"})",
       "SSRF: token_endpoint rejected: "},
      {R"({"authorization_endpoint":"http://127.0.0.1/a","token_endpoint":"https://mcp.example.com/t"})",
       "SSRF: authorization_endpoint rejected: "},
      {R"({"authorization_endpoint":"https://mcp.example.com/a","token_endpoint":"https://mcp.example.com/t",)"
       R"("registration_endpoint":"http://10.1.2.3/r"})",
       "SSRF: registration_endpoint rejected: "},
  };
  for (const Case& c : cases) {
    auto parsed = parse_authorization_server_metadata(c.body, server, kNoExemptions);
    ASSERT_FALSE(parsed) << c.body;
    // Only the start is fixed; the detail from the parser or the host check comes after it.
    EXPECT_TRUE(parsed.error().starts_with(c.error_start)) << parsed.error();
  }
}

TEST(OAuthMetadataDocument, EndpointsMustShareTheServersOriginOrRegistrableDomain) {
  struct Case {
    std::string server;
    std::string token_endpoint;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"https://mcp.example.com/mcp", "https://mcp.example.com/token", true},
      {"https://mcp.example.com/mcp", "https://auth.example.com/token", true},
      {"https://mcp.example.com/mcp", "https://auth.example.com:8443/token", true},
      {"https://mcp.example.com/mcp", "http://auth.example.com/token", false},
      {"https://mcp.example.com/mcp", "https://auth.example.org/token", false},
      {"https://a.github.io/mcp", "https://b.github.io/token", false},  // github.io is a public suffix
      {"https://10.0.0.1/mcp", "https://10.0.0.1/token", true},
      {"https://10.0.0.1/mcp", "https://10.0.0.1:8443/token", false},
  };
  for (const Case& c : cases) {
    OAuthMetadata metadata;
    // The authorization endpoint is the server itself and therefore matches in every case, which
    // leaves the token endpoint as the only possible cause of a refusal.
    metadata.authorization_endpoint = c.server;
    metadata.token_endpoint = c.token_endpoint;
    auto valid = validate_metadata_endpoints(metadata, c.server);
    EXPECT_EQ(valid.has_value(), c.accepted) << c.server << " " << c.token_endpoint;
    if (!valid) {
      EXPECT_EQ(valid.error(), "OAuth metadata endpoint domain mismatch: token_endpoint '" + c.token_endpoint +
                                   "' does not share the same scheme+host as the MCP server '" + c.server + "'");
    }
  }
}

TEST(OAuthMetadataDocument, TheConfiguredBlockReplacesValuesButEmptyScopesKeepTheDiscoveredOnes) {
  OAuthMetadata discovered;
  discovered.authorization_endpoint = "https://a/authorize";
  discovered.token_endpoint = "https://a/token";
  discovered.registration_endpoint = "https://a/register";
  discovered.scopes = {"found"};
  types::McpOAuthConfig block;
  // Only the token URL is configured; every other value must come through from the discovered
  // metadata, the scopes included, as the block's list is still empty.
  block.token_url = "https://b/token";
  const OAuthMetadata kept = merge_metadata_with_config(discovered, block);
  EXPECT_EQ(kept.authorization_endpoint, "https://a/authorize");
  EXPECT_EQ(kept.token_endpoint, "https://b/token");
  EXPECT_EQ(kept.registration_endpoint, "https://a/register");
  EXPECT_EQ(kept.scopes, std::vector<std::string>{"found"});
  block.scopes = {"read"};
  // The client id is optional, so an empty string is a value that was set and replaces the
  // discovered one. For scopes, in contrast, an empty list means that nothing was configured.
  block.client_id = "";
  const OAuthMetadata replaced = merge_metadata_with_config(discovered, block);
  EXPECT_EQ(replaced.scopes, std::vector<std::string>{"read"});
  EXPECT_EQ(replaced.client_id, "");
}

TEST(OAuthDiscovery, GuardedServersUseOnlyAConfigurationThatNamesBothEndpoints) {
  // On a loopback server the first two tiers end before any request is made, so the test needs no
  // network and no listener.
  const std::string server = "http://127.0.0.1:9/mcp";
  const std::string failed = "OAuth metadata discovery failed for " + server +
                             ": no resource_metadata in WWW-Authenticate, .well-known fetch failed, and no config "
                             "fallback (auth_url + token_url) provided";
  // The challenge names a metadata URL on the server's own host, yet the guard rejects it, and the
  // error is the same as if no URL had been given.
  auto none = discover_oauth_metadata(server, std::string(R"(Bearer resource_metadata="https://127.0.0.1:9/m")"),
                                      std::nullopt, kNoExemptions);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), failed);

  // An authorization URL alone is not enough for the fallback: without a token URL the flow could
  // not be finished, so the result is the same failure as with no configuration.
  types::McpOAuthConfig half;
  half.auth_url = "https://auth.example.com/authorize";
  half.scopes = {"read"};
  auto only_auth = discover_oauth_metadata(server, std::nullopt, half, kNoExemptions);
  ASSERT_FALSE(only_auth);
  EXPECT_EQ(only_auth.error(), failed);

  types::McpOAuthConfig both = half;
  both.token_url = "https://auth.example.com/token";
  both.client_id = "cid";
  // With both URLs present the block is used by itself. Its endpoints lie on another host than the
  // server, which is accepted here, unlike in a fetched document.
  auto fallback = discover_oauth_metadata(server, std::nullopt, both, kNoExemptions);
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(fallback->authorization_endpoint, "https://auth.example.com/authorize");
  EXPECT_EQ(fallback->token_endpoint, "https://auth.example.com/token");
  // The block names no registration endpoint, and none is derived from the other two.
  EXPECT_FALSE(fallback->registration_endpoint);
  EXPECT_EQ(fallback->client_id, "cid");
  EXPECT_EQ(fallback->scopes, std::vector<std::string>{"read"});
  EXPECT_EQ(fallback->server_url, server);
}

TEST(OAuthHosts, TokenEndpointPinningAndParameterEncoding) {
  struct Pin {
    std::string endpoint;
    std::string pinned;
    bool matches;
  };
  // Names are compared by registrable domain and without regard to case, so auth.example.com
  // matches a pin of mcp.example.com. IP addresses must be equal. An IPv6 literal against a name,
  // or an endpoint that can't be parsed, counts as no match.
  const std::vector<Pin> pins = {
      {"https://auth.example.com/token", "mcp.example.com", true},
      {"https://AUTH.Example.com/token", "Mcp.EXAMPLE.com", true},
      {"https://auth.example.org/token", "mcp.example.com", false},
      {"https://10.0.0.1/token", "10.0.0.1", true},
      {"https://10.0.0.1/token", "10.0.0.2", false},
      {"https://[::1]/token", "mcp.example.com", false},
      {"not a url", "mcp.example.com", false},
  };
  for (const Pin& p : pins) EXPECT_EQ(token_endpoint_host_matches(p.endpoint, p.pinned), p.matches) << p.endpoint;

  // A space becomes %20, not the "+" of form encoding, and the slash is escaped as well.
  EXPECT_EQ(percent_encode_param("a b/c"), "a%20b%2Fc");
  // Text outside ASCII is encoded byte by byte in UTF-8, so one letter gives two escapes.
  EXPECT_EQ(percent_encode_param("\xC3\xA9"), "%C3%A9");
  // Letters, digits and the four marks "-", "_", "." and "~" are the unreserved characters and
  // stay as they are.
  EXPECT_EQ(percent_encode_param("A-z_0.9~"), "A-z_0.9~");
  EXPECT_EQ(percent_encode_param("read write"), "read%20write");
}

TEST(McpAuthStateJson, EachStateWritesOnlyItsOwnData) {
  McpAuthState with_tokens = McpAuthState::authorized();
  // The state carries tokens on purpose: its JSON must not contain them.
  with_tokens.tokens = types::OAuthTokens{"secret-access", "secret-refresh"};
  struct Case {
    McpAuthState state;
    Json json;
  };
  // An authorized state without an expiry writes null instead of leaving the member out, so
  // readers can count on finding it. The other states have no such member.
  const std::vector<Case> cases = {
      {McpAuthState::not_required(), {{"state", "not_required"}}},
      {with_tokens, {{"state", "authorized"}, {"expires_at", nullptr}}},
      {McpAuthState::authorized("1700000000"), {{"state", "authorized"}, {"expires_at", "1700000000"}}},
      {McpAuthState::needs_auth(), {{"state", "needs_auth"}}},
      {McpAuthState::pending_auth("https://a/authorize?x"), {{"state", "pending_auth"}, {"auth_url", "https://a/authorize?x"}}},
      {McpAuthState::expired(), {{"state", "expired"}}},
      {McpAuthState::error("why"), {{"state", "error"}, {"message", "why"}}},
  };
  // Whole objects are compared, so an extra member, such as a leaked token, fails the test just as
  // a missing one does.
  for (const Case& c : cases) EXPECT_EQ(c.state.to_json(), c.json) << c.json.dump();
}

}  // namespace
}  // namespace corvexa::runtime::mcp
