// The dashboard's files: a small compiled tree, an on-disk copy under a
// temporary home that may only fill gaps, the path checks, the client-side
// route fallback, the headers, the embedded-only switch, and the routes as the
// whole stack answers them.

#include "api/routes/system/dashboard_routes.h"

#include <array>
#include <filesystem>

#include <gtest/gtest.h>

#include "api/auth/sign_in_page.h"
#include "api/dashboard/dashboard_files.h"
#include "api/server/build_router.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/version.h"
#include "../../fake_server_kernel.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::system;
namespace {

using dashboard::EmbeddedFile;
using dashboard::EmbeddedTree;

constexpr std::string_view kBlob = "<p>Radur Ostrel shell</p>console.log(1)body{}UP";
constexpr std::array<EmbeddedFile, 4> kFiles{{
    {"assets/UP.JS", 45, 2},
    {"assets/app-1.js", 25, 14},
    {"both.css", 39, 6},
    {"index.html", 0, 25},
}};
const EmbeddedTree kTree(kFiles, kBlob);

class DashboardFiles : public ::testing::Test {
 protected:
  HttpResponse asset(std::string_view path) { return react_asset({kTree, home_.path()}, path); }
  std::filesystem::path disk(std::string_view name) { return home_.path() / "dashboard" / name; }

  testing::TempDir home_;
  testing::ScopedEnv env_{{"CORVEXA_DASHBOARD_EMBEDDED_ONLY", std::nullopt},
                          {"RADUR_OSTREL_DASHBOARD_EMBEDDED_ONLY", std::nullopt}};
};

TEST_F(DashboardFiles, AnswersFilesRoutesAndRefusals) {
  const std::string shell = "<p>Radur Ostrel shell</p>";
  struct Case {
    std::string_view path;
    unsigned status;
    std::string_view content_type;
    std::optional<std::string_view> cache;
    std::string_view body;  // empty: not checked
  };
  const Case cases[] = {
      {"assets/app-1.js", 200, "application/javascript; charset=utf-8", "public, max-age=86400, immutable",
       "console.log(1)"},
      {"both.css", 200, "text/css; charset=utf-8", "public, max-age=86400, immutable", "body{}"},
      // The shell asked for by name is an ordinary file: immutable, no ETag.
      {"index.html", 200, "text/html; charset=utf-8", "public, max-age=86400, immutable", shell},
      {"assets/UP.JS", 200, "application/octet-stream", "public, max-age=86400, immutable", "UP"},
      {"assets%2Fapp-1.js", 200, "application/javascript; charset=utf-8", "public, max-age=86400, immutable", ""},
      // Client-side routes get the shell, uncached.
      {"overview", 200, "text/html; charset=utf-8", std::nullopt, shell},
      {"users/alice/budget", 200, "text/html; charset=utf-8", std::nullopt, shell},
      {"chat/", 200, "text/html; charset=utf-8", std::nullopt, shell},
      // A missing file is never the shell, nor is an unknown first segment.
      {"assets/missing-2.js", 404, "text/plain; charset=utf-8", std::nullopt, "asset not found"},
      {"overview/photo.png", 404, "text/plain; charset=utf-8", std::nullopt, "asset not found"},
      {"nowhere", 404, "text/plain; charset=utf-8", std::nullopt, "asset not found"},
      {"Overview", 404, "text/plain; charset=utf-8", std::nullopt, "asset not found"},
      {"assets//app-1.js", 404, "text/plain; charset=utf-8", std::nullopt, "asset not found"},
      // Paths that could leave the folder, before any lookup.
      {"../secret", 400, "text/plain; charset=utf-8", std::nullopt, "invalid asset path"},
      {"%2E%2E/secret", 400, "text/plain; charset=utf-8", std::nullopt, "invalid asset path"},
      {"assets/..\\..\\secret", 400, "text/plain; charset=utf-8", std::nullopt, "invalid asset path"},
      {"assets/./app-1.js", 400, "text/plain; charset=utf-8", std::nullopt, "invalid asset path"},
      {"%2Fetc%2Fpasswd", 400, "text/plain; charset=utf-8", std::nullopt, "invalid asset path"},
      {"\\server\\share", 400, "text/plain; charset=utf-8", std::nullopt, "invalid asset path"},
      {"index.html%00.js", 400, "text/plain; charset=utf-8", std::nullopt, "invalid asset path"},
      {"//", 400, "text/plain; charset=utf-8", std::nullopt, "invalid asset path"},
  };
  testing::write_file(home_.path() / "secret", "do not serve");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const HttpResponse out = asset(c.path);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.headers.get("content-type"), c.content_type);
    EXPECT_EQ(out.headers.get("cache-control"), c.cache);
    EXPECT_FALSE(out.headers.contains("etag"));
    if (!c.body.empty()) {
      EXPECT_EQ(out.body, c.body);
    }
  }
  EXPECT_FALSE(dashboard::is_valid_asset_path(""));
  EXPECT_FALSE(dashboard::is_valid_asset_path("/"));
}

TEST_F(DashboardFiles, ShellCarriesTheVersionETagAndFallsBackToPlaceholders) {
  const HttpResponse shell = webchat_page({kTree, home_.path()});
  EXPECT_EQ(shell.status, 200u);
  EXPECT_EQ(shell.body, "<p>Radur Ostrel shell</p>");
  EXPECT_EQ(shell.headers.get("etag"), "\"corvexa-" + std::string(core::kReleaseVersion) + "\"");
  EXPECT_EQ(shell.headers.get("cache-control"), "public, max-age=300, must-revalidate");

  const EmbeddedTree empty({}, {});
  const HttpResponse waiting = webchat_page({empty, home_.path()});
  EXPECT_EQ(waiting.status, 200u);
  EXPECT_EQ(waiting.headers.get("cache-control"), "no-cache");
  EXPECT_NE(waiting.body.find("http-equiv=\"refresh\" content=\"3\""), std::string::npos);
  EXPECT_NE(waiting.body.find("Downloading dashboard assets\u2026"), std::string::npos);
  // Without a shell a client-side route has nothing to fall back to.
  EXPECT_EQ(react_asset({empty, home_.path()}, "overview").status, 404u);

  testing::write_file(dashboard::dashboard_sync_error_path(home_.path()), "");
  const HttpResponse failed = webchat_page({empty, home_.path()});
  EXPECT_NE(failed.body.find("Dashboard assets unavailable"), std::string::npos);
  EXPECT_EQ(failed.body.find("refresh"), std::string::npos);

  // An operator's shell on disk is used when the compiled tree has none.
  testing::write_file(disk("index.html"), "<p>Radur Ostrel on disk</p>");
  EXPECT_EQ(webchat_page({empty, home_.path()}).body, "<p>Radur Ostrel on disk</p>");
}

TEST_F(DashboardFiles, DiskCopyOnlyFillsGapsOfItsOwnBuild) {
  testing::write_file(disk("both.css"), "from disk");
  testing::write_file(disk("assets/only-3.js"), "disk only");
  // The compiled tree wins; the disk supplies what it lacks, from the next
  // request on, while the on-disk shell is missing.
  EXPECT_EQ(asset("both.css").body, "body{}");
  EXPECT_EQ(asset("assets/only-3.js").body, "disk only");
  EXPECT_EQ(asset("assets/only-3.js").headers.get("cache-control"), "public, max-age=86400, immutable");

  testing::write_file(disk("index.html"), "<title>Radur Ostrel</title>");
  EXPECT_EQ(asset("assets/only-3.js").status, 200u);
  // Another build's copy is not used at all.
  testing::write_file(disk("index.html"), "<title>Something else</title>");
  EXPECT_EQ(asset("assets/only-3.js").status, 404u);
  EXPECT_EQ(webchat_page({kTree, home_.path()}).body, "<p>Radur Ostrel shell</p>");
  // An unreadable (non-UTF-8) shell does not disqualify the folder.
  testing::write_file(disk("index.html"), "\xff\xfe");
  EXPECT_EQ(asset("assets/only-3.js").status, 200u);

  // A link below the folder is not followed out of it, and a folder is not a file.
  std::filesystem::create_symlink(home_.path() / "secret", disk("assets/link-4.js"));
  testing::write_file(home_.path() / "secret", "do not serve");
  EXPECT_EQ(asset("assets/link-4.js").status, 404u);
  EXPECT_EQ(asset("assets").status, 404u);
}

TEST_F(DashboardFiles, EmbeddedOnlySwitchIgnoresTheDisk) {
  testing::write_file(disk("assets/only-3.js"), "disk only");
  const std::pair<std::string_view, bool> values[] = {
      {" YES ", true}, {"1", true}, {"On", true}, {"true\n", true},
      {"2", false},    {"enabled", false}, {"", false}, {"no", false},
  };
  for (const auto& [value, on] : values) {
    SCOPED_TRACE(std::string(value));
    testing::ScopedEnv env{{"CORVEXA_DASHBOARD_EMBEDDED_ONLY", value}};
    EXPECT_EQ(dashboard::embedded_only_mode(), on);
    EXPECT_EQ(asset("assets/only-3.js").status, on ? 404u : 200u);
    EXPECT_EQ(asset("both.css").status, 200u);
  }
  testing::ScopedEnv primary{{"RADUR_OSTREL_DASHBOARD_EMBEDDED_ONLY", "yes"}};
  EXPECT_TRUE(dashboard::embedded_only_mode());
}

TEST(DashboardFixedFiles, CompiledInWithTheirHeaders) {
  const HttpResponse icon = fixed_file("favicon.ico");
  ASSERT_EQ(icon.status, 200u);
  EXPECT_EQ(icon.headers.get("content-type"), "image/x-icon");
  EXPECT_EQ(icon.headers.get("cache-control"), "public, max-age=86400, immutable");
  EXPECT_EQ(icon.body.substr(0, 4), std::string("\0\0\1\0", 4));
  const HttpResponse logo = fixed_file("logo.png");
  EXPECT_EQ(logo.headers.get("content-type"), "image/png");
  EXPECT_EQ(logo.body.substr(0, 8), "\x89PNG\r\n\x1a\n");

  const HttpResponse en = fixed_file("locales/en.json");
  const HttpResponse ru = fixed_file("locales/ru.json");
  EXPECT_EQ(en.headers.get("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(ru.headers.get("cache-control"), "public, max-age=3600");
  // Both packs have the same namespaces and keys.
  const Json en_pack = Json::parse(en.body);
  const Json ru_pack = Json::parse(ru.body);
  ASSERT_EQ(en_pack.size(), ru_pack.size());
  for (const auto& [space, texts] : en_pack.items()) {
    ASSERT_TRUE(ru_pack.contains(space)) << space;
    for (const auto& [key, text] : texts.items()) EXPECT_TRUE(ru_pack[space].contains(key)) << space << "." << key;
  }
  EXPECT_EQ(fixed_file("locales/de.json").status, 404u);

  // The compiled bytes are the source files' bytes, binary and non-ASCII alike.
  for (const char* name : {"favicon.ico", "logo.png", "locales/en.json", "locales/ru.json"}) {
    const auto source = core::read_file(std::filesystem::path(CORVEXA_SOURCE_DIR) / "src/api/dashboard/static" / name);
    ASSERT_TRUE(source) << name;
    EXPECT_EQ(fixed_file(name).body, *source) << name;
  }
}

TEST(DashboardCompiledTree, HoldsTheBuiltFilesByteForByte) {
  const EmbeddedTree& tree = dashboard::embedded_dashboard_tree();
  if (tree.empty()) GTEST_SKIP() << "this build compiled in no dashboard";
  EXPECT_TRUE(tree.find("index.html"));
  const std::filesystem::path dist = std::filesystem::path(CORVEXA_SOURCE_DIR) / "dashboard" / "dist";
  // The bundles' names carry a hash of their content, so one of the same name
  // in dist/ has the same bytes even if dist/ was rebuilt since.
  for (const EmbeddedFile& file : tree.files()) {
    if (!file.path.starts_with("assets/")) continue;
    const auto source = core::read_file(dist / file.path);
    if (!source) continue;
    EXPECT_EQ(tree.find(file.path), *source) << file.path;
  }
  EXPECT_FALSE(tree.find("assets"));  // a folder is not a file
}

// Through the router and its middleware, with dashboard sign-in configured:
// every file the pages need passes without a credential; the pages themselves
// are the sign-in page until the browser has signed in.
TEST(DashboardStack, StaticFilesPassTheAuthenticationLayer) {
  testing::TempDir home;
  testing::ScopedEnv env{{"CORVEXA_DASHBOARD_EMBEDDED_ONLY", std::nullopt},
                         {"RADUR_OSTREL_DASHBOARD_EMBEDDED_ONLY", std::nullopt}};
  testing::write_file(home.path() / "dashboard" / "assets" / "disk-5.js", "x");
  // A shell for builds without a compiled one.
  testing::write_file(home.path() / "dashboard" / "index.html", "<title>Radur Ostrel</title>");
  types::KernelConfig config;
  config.dashboard_user = "dash";
  config.dashboard_pass = "pw";
  auto router = build_router(std::make_shared<testing::FakeServerKernel>(home.path(), config),
                             *parse_listen_address("127.0.0.1:4545"));
  const auto get = [&](std::string path) {
    HttpRequest request;
    request.method = "GET";
    request.path = request.target = std::move(path);
    request.headers.add("host", "127.0.0.1:4545");
    request.peer_address = "127.0.0.1";
    return router->handle(request);
  };
  EXPECT_EQ(get("/dashboard/assets/disk-5.js").status, 200u);
  EXPECT_EQ(get("/dashboard/assets/disk-5.js").headers.get("content-type"),
            "application/javascript; charset=utf-8");
  EXPECT_EQ(get("/dashboard/assets/none-6.js").body, "asset not found");
  EXPECT_EQ(get("/favicon.ico").status, 200u);
  EXPECT_EQ(get("/logo.png").status, 200u);
  EXPECT_EQ(get("/locales/ru.json").status, 200u);
  const HttpResponse page = get("/dashboard/agents");
  EXPECT_EQ(page.status, 401u);
  EXPECT_EQ(page.headers.get("content-type"), "text/html; charset=utf-8");
  EXPECT_TRUE(page.body == sign_in_page()) << "not the sign-in page";
  EXPECT_EQ(get("/api/agents/x").status, 401u);
}

}  // namespace
}  // namespace corvexa::api::routes
