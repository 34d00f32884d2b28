// Logout through the whole stack: a session loaded from "sessions.json" is
// revoked by its holder whatever its role, stops working at once, and the
// file no longer holds it.

#include "api/routes/auth/auth_routes.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "api/auth/credential_hash.h"
#include "api/server/build_router.h"
#include "core/fs.h"
#include "core/json.h"
#include "../../fake_server_kernel.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::api::routes {
namespace {

// Seeds the session table on disk with two viewer tokens, builds the router over it and logs one
// of them out by an ordinary request. The table has to be written before the router is built. The
// first GET shows that the token was accepted, so the later 401 comes from the logout. The second
// token is the control: it must keep working and stay in the saved file.
TEST(Logout, RevokesTheCallersSessionAndSavesTheTable) {
  // Cleared for the length of the test, so that dashboard credentials in the developer's own
  // environment cannot mix with the ones set in the config below.
  testing::ScopedEnv env{{"RADUR_OSTREL_DASHBOARD_USER", std::nullopt}, {"CORVEXA_DASHBOARD_USER", std::nullopt},
                         {"RADUR_OSTREL_DASHBOARD_PASS", std::nullopt}, {"CORVEXA_DASHBOARD_PASS", std::nullopt}};
  testing::TempDir home;
  const std::string viewer = "a1b2c3", other = "d4e5f6";
  Json sessions;
  for (const auto& token : {viewer, other}) {
    // The key is the digest of the token, which is why the final checks look for
    // hash_device_token(other).
    sessions[hash_device_token(token)] = {{"token", ""}, {"created_at", unix_now()}, {"user_name", "val"},
                                          {"user_role", "viewer"}};
  }
  std::filesystem::create_directories(home.path() / "data");
  testing::write_file(home.path() / "data" / "sessions.json", sessions.dump());
  types::KernelConfig config;
  config.dashboard_user = "dash";
  config.dashboard_pass = "pw";
  auto router = build_router(std::make_shared<testing::FakeServerKernel>(home.path(), config),
                             *parse_listen_address("127.0.0.1:4545"));
  const auto send = [&](std::string method, std::string path, std::string token) {
    HttpRequest request;
    request.method = std::move(method);
    request.path = request.target = std::move(path);
    request.headers.add("host", "127.0.0.1:4545");
    request.headers.add("authorization", "Bearer " + token);
    request.peer_address = "192.0.2.1";
    return router->handle(request);
  };

  // Agent x need not exist: whatever status other than 401 comes back, the token was accepted.
  EXPECT_NE(send("GET", "/api/agents/x", viewer).status, 401u);
  const HttpResponse out = send("POST", "/api/v1/auth/logout", viewer);
  ASSERT_EQ(out.status, 200u) << out.body;
  EXPECT_EQ(out.headers.get_all("set-cookie").size(), 3u);
  EXPECT_EQ(send("GET", "/api/agents/x", viewer).status, 401u);
  EXPECT_NE(send("GET", "/api/agents/x", other).status, 401u);

  const auto saved = core::read_file(home.path() / "data" / "sessions.json");
  ASSERT_TRUE(saved);
  const Json left = Json::parse(*saved);
  EXPECT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.contains(hash_device_token(other)));
  EXPECT_EQ(saved->find(other), std::string::npos);  // only digests reach the disk
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / "data" / "sessions.json").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace corvexa::api::routes
