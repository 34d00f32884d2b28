// Claim values, role grants and group memberships derived from a token's
// claims.

#include <gtest/gtest.h>

#include "api/oauth/claim_mapping.h"

namespace corvexa::api {
namespace {

// The baseline passes the email check. Its sub differs from its email, so a test can tell which of
// the two named the user.
IdTokenClaims claims_with(Json extra = Json::object()) {
  IdTokenClaims claims;
  claims.sub = "sub-1";
  claims.email = "ann@example.com";
  claims.email_verified = true;
  for (auto& [name, value] : extra.items()) claims.extra_claims[name] = value;
  return claims;
}

// Bound to a client by its audience and strict about verified email; the tests loosen one setting
// at a time.
ResolvedProvider bound_provider() {
  ResolvedProvider p;
  p.id = "corp";
  p.client_id = "dash";
  p.audience = "dash";
  p.require_email_verified = true;
  return p;
}

TEST(ClaimValuesTest, PathsReachTypedAndNestedClaims) {
  struct Case {
    const char* what;
    IdTokenClaims claims;
    std::vector<std::string> paths;
    std::vector<std::string> expected;
  };
  IdTokenClaims typed = claims_with();
  // Out of order and sharing the value a, so the merged result shows both the sorting and the
  // removal of duplicates.
  typed.roles = {"b", "a"};
  typed.groups = {"a", "g"};
  IdTokenClaims scoped = claims_with();
  // The double space must not yield an empty word.
  scoped.scope = "openid profile  email";
  const std::vector<Case> cases = {
      {"client placeholder", claims_with(Json{{"resource_access", {{"dash", {{"roles", {"r1", "r2"}}}}}}}),
       {"resource_access.<client>.roles"}, {"r1", "r2"}},
      {"scope words", scoped, {"scope"}, {"email", "openid", "profile"}},
      {"no scope", claims_with(), {"scope"}, {}},
      {"string claim split into words", claims_with(Json{{"department", "eng ops"}}), {"department"}, {"eng", "ops"}},
      {"array keeps strings whole, skips others", claims_with(Json{{"tags", {"a b", 1, true}}}), {"tags"}, {"a b"}},
      {"object yields nothing", claims_with(Json{{"obj", {{"k", "v"}}}}), {"obj"}, {}},
      {"number yields nothing", claims_with(Json{{"n", 5}}), {"n"}, {}},
      {"typed lists merged, sorted, distinct", typed, {"roles", "groups"}, {"a", "b", "g"}},
      {"dotted path never reaches typed claims", typed, {"roles.admin"}, {}},
      {"missing claim", claims_with(), {"absent.path"}, {}},
  };
  for (const Case& c : cases) {
    // The last argument takes the place of the client placeholder, so the first row reads
    // resource_access.dash.roles. The values come back sorted, whatever their order in the token.
    EXPECT_EQ(identity_claim_values(c.claims, c.paths, "dash"), c.expected) << c.what;
  }
}

TEST(RoleGrantTest, HighestMappedRoleWins) {
  // Role names are read without regard to case, and guest is taken as viewer. The last entry maps
  // to a text that is no role, so it grants nothing.
  const std::map<std::string, std::string> role_map{{"eng", "user"}, {"ops", "ADMIN"}, {"vis", "guest"},
                                                    {"odd", "superuser"}};
  struct Case {
    const char* what;
    std::vector<std::string> values;
    std::optional<types::UserRole> expected;
  };
  const std::vector<Case> cases = {
      {"two values, higher wins", {"eng", "ops"}, types::UserRole::Admin},
      {"guest reads as viewer", {"vis"}, types::UserRole::Viewer},
      {"unknown role text", {"odd"}, std::nullopt},
      {"no mapped value", {"zzz"}, std::nullopt},
      {"no values", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The claim values are passed in directly, which keeps this test apart from how they are read
    // out of a token.
    const auto grant = role_grant_from_claims(claims_with(), bound_provider(), role_map, c.values);
    ASSERT_EQ(grant.has_value(), c.expected.has_value()) << c.what;
    if (grant) {
      EXPECT_EQ(grant->role, *c.expected) << c.what;
      EXPECT_EQ(grant->name, "ann@example.com");
      // The id is derived from the name alone, so the same email leads to the same user at each
      // login.
      EXPECT_EQ(grant->user_id, types::UserId::from_name("ann@example.com"));
    }
  }
}

TEST(RoleGrantTest, GatesRefuseUnboundOrUnverifiedTokens) {
  const std::map<std::string, std::string> role_map{{"ops", "admin"}};
  ResolvedProvider unbound = bound_provider();
  // Without an audience the provider is not bound to a client, and even a mapped admin value
  // grants nothing.
  unbound.audience.clear();
  IdTokenClaims unverified = claims_with();
  // An absent flag counts as not verified; it passes only where the provider does not ask for
  // verification.
  unverified.email_verified.reset();
  IdTokenClaims no_email = claims_with();
  no_email.email = "";
  ResolvedProvider lax = bound_provider();
  lax.require_email_verified = false;

  EXPECT_FALSE(role_grant_from_claims(claims_with(), unbound, role_map, {"ops"}));
  EXPECT_FALSE(role_grant_from_claims(unverified, bound_provider(), role_map, {"ops"}));
  EXPECT_TRUE(role_grant_from_claims(unverified, lax, role_map, {"ops"}));
  // The verified flag is still set here, so the gate is passed and the empty email makes the name
  // fall back to the sub.
  const auto by_sub = role_grant_from_claims(no_email, bound_provider(), role_map, {"ops"});
  ASSERT_TRUE(by_sub);
  EXPECT_EQ(by_sub->name, "sub-1");
}

TEST(GroupMembershipTest, OnlyDeclaredGroupsJoin) {
  std::vector<types::GroupConfig> groups(1);
  groups[0].name = "platform";
  // The second target is not among the configured groups, so ops on its own leads to no membership
  // at all rather than to an empty set.
  const std::map<std::string, std::string> group_map{{"eng", "platform"}, {"ops", "undeclared"}};
  const auto both = group_membership_from_claims(true, bound_provider(), group_map, groups, {"eng", "ops"});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->groups, (std::set<std::string>{"platform"}));
  EXPECT_FALSE(group_membership_from_claims(true, bound_provider(), group_map, groups, {"ops"}));
  // The value maps to a declared group, so only the unset first argument can be the cause of this
  // refusal.
  EXPECT_FALSE(group_membership_from_claims(std::nullopt, bound_provider(), group_map, groups, {"eng"}));
}

TEST(EmailDomainTest, TextAfterTheLastAtSign) {
  // Letter case is kept, so a caller that compares domains has to allow for it. Text without an at
  // sign comes back whole.
  EXPECT_EQ(email_domain("ann@Example.COM"), "Example.COM");
  EXPECT_EQ(email_domain("a@b@c.org"), "c.org");
  EXPECT_EQ(email_domain("plain"), "plain");
}

}  // namespace
}  // namespace corvexa::api
