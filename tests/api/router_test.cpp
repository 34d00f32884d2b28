/*
 * Checks how a path finds its route, first on small trees built in each test and then on the
 * server's own API table. A match yields the route and the captured parameters, and the tests
 * compare the route's pattern or its Allow header, so no handler is run. The table tests pin the
 * totals and the paths where a literal and a capture compete.
 */
#include "api/server/router.h"

#include <gtest/gtest.h>

#include "api/server/build_router.h"
#include "fake_server_kernel.h"
#include "support/temp_dir.h"

namespace corvexa::api {
namespace {

// The mark is captured by value, since the handler outlives this call inside the tree.
RouteEntry marked(std::string mark) {
  RouteEntry entry;
  entry.handler = [mark](HttpRequest&) { return make_response(200, mark, "text/plain"); };
  return entry;
}

std::string pattern_of(const RouteTree& tree, std::string_view path) {
  const auto match = tree.match(path);
  return match ? match->route->pattern : "<none>";
}

TEST(RouteTree, LiteralsBeatCapturesAndCapturesBeatRest) {
  RouteTree tree;
  tree.add("/agents/{id}", Method::Get, marked("a"));
  tree.add("/agents/identities", Method::Get, marked("b"));
  tree.add("/agents/identities/{name}/reset", Method::Post, marked("c"));
  tree.add("/agents/{id}/files", Method::Get, marked("d"));
  tree.add("/models/{*id}", Method::Get, marked("e"));
  tree.add("/models/aliases", Method::Get, marked("f"));
  tree.add("/dashboard/", Method::Get, marked("g"));
  tree.add("/dashboard", Method::Get, marked("h"));

  // Order of registration does not matter: "/agents/{id}" is added before "/agents/identities" and
  // still loses to it. Empty segments are not captured, so "/agents//files" and "/models/" find
  // nothing, and a trailing slash makes a different route.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/agents/identities", "/agents/identities"},
      {"/agents/abc", "/agents/{id}"},
      {"/agents/identities/x/reset", "/agents/identities/{name}/reset"},
      // The literal branch has no "files" below it: the capture branch is tried next.
      {"/agents/identities/files", "/agents/{id}/files"},
      {"/models/aliases", "/models/aliases"},
      {"/models/org/name/v1", "/models/{*id}"},
      {"/models/", "<none>"},
      {"/dashboard/", "/dashboard/"},
      {"/dashboard", "/dashboard"},
      {"/agents//files", "<none>"},
      {"agents", "<none>"},
  };
  for (const auto& [path, pattern] : cases) EXPECT_EQ(pattern_of(tree, path), pattern) << path;

  const auto rest = tree.match("/models/org/name/v1");
  ASSERT_TRUE(rest);
  // The rest capture is one parameter with its slashes kept, not one per segment.
  ASSERT_EQ(rest->params.size(), 1u);
  EXPECT_EQ(rest->params[0], (std::pair<std::string, std::string>{"id", "org/name/v1"}));
}

// Both routes share the tree position after "/agents", so the parameter's name has to come from
// the matched route and not from that position.
TEST(RouteTree, OnePositionCapturedUnderTwoNames) {
  RouteTree tree;
  tree.add("/agents/{id}/sessions", Method::Get, marked("a"));
  tree.add("/agents/{radur_id}/prompts/versions", Method::Get, marked("b"));
  const auto a = tree.match("/agents/7/sessions");
  const auto b = tree.match("/agents/7/prompts/versions");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->params[0].first, "id");
  EXPECT_EQ(b->params[0].first, "radur_id");
}

TEST(RouteTree, DuplicateMethodIsAProgrammingError) {
  RouteTree tree;
  tree.add("/x", Method::Get, marked("a"));
  EXPECT_THROW(tree.add("/x", Method::Get, marked("b")), std::logic_error);
  // The refused duplicate leaves the path usable, and another method can still join it. HEAD
  // appears in the header because GET is registered.
  tree.add("/x", Method::Delete, marked("c"));
  EXPECT_EQ(tree.match("/x")->route->allow_header(), "GET, HEAD, DELETE");
}

TEST(RouteTree, PathsBeyondTheSegmentBoundMatchNothing) {
  RouteTree tree;
  tree.add("/a/{*rest}", Method::Get, marked("a"));
  std::string deep = "/a";
  // The rest capture would accept any number of segments, so only the bound can refuse this path.
  for (std::size_t i = 0; i < kMaxPathSegments + 5; ++i) deep += "/x";
  EXPECT_FALSE(tree.match(deep));
}

TEST(ApiRouteTable, HoldsEveryPathAndMethodOnce) {
  testing::TempDir home;
  auto state = std::make_shared<AppState>();
  const RouteTree api = api_v1_routes(65536, state);
  // Exact totals, so adding or dropping a route means changing them here. Pairs outnumber paths
  // because one path can answer several methods.
  EXPECT_EQ(api.path_count(), 454u);
  EXPECT_EQ(api.pair_count(), 551u);
}

TEST(ApiRouteTable, CombinedAndLiteralRoutesAnswerTheirMethods) {
  auto state = std::make_shared<AppState>();
  const RouteTree api = api_v1_routes(65536, state);
  // Methods from separate registrations of one path show up together in its Allow header.
  const auto allow = [&](std::string_view path) {
    const auto match = api.match(path);
    return match ? match->route->allow_header() : std::string("<none>");
  };
  EXPECT_EQ(allow("/hands/abc"), "GET, HEAD, DELETE");                      // registered twice, combined
  EXPECT_EQ(allow("/prompts/versions/v1"), "GET, HEAD, DELETE");
  EXPECT_EQ(allow("/agents/identities"), "GET, HEAD");                      // DELETE is 405, not "/agents/{id}"
  EXPECT_EQ(allow("/agents/bulk"), "POST, DELETE");
  EXPECT_EQ(allow("/users/me/avatar"), "GET, HEAD");
  EXPECT_EQ(api.match("/models/openrouter/meta/llama")->route->pattern, "/models/{*id}");
  // The literal "custom" wins over the wider rest capture, which would also match this path.
  EXPECT_EQ(api.match("/models/custom/a/b")->route->pattern, "/models/custom/{*id}");
  EXPECT_EQ(api.match("/agents/x/prompts/versions")->params[0].first, "radur_id");
}

}  // namespace
}  // namespace corvexa::api
