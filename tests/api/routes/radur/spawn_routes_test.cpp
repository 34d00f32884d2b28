// The spawn route's refusals, through the whole stack over a stand-in kernel
// (so nothing is ever spawned here; the end-to-end tests spawn for real),
// and manifest resolution from a template.

#include "api/routes/radur/spawn_routes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "api/server/build_router.h"
#include "core/json.h"
#include "../../fake_server_kernel.h"
#include "support/temp_dir.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::radur;
namespace {

// The smallest manifest used here: only a name, which a spawn request may override.
constexpr std::string_view kManifest = "name = \"helper\"\n";

// Each test gets its own temporary home, a fake kernel over it and a router built for that kernel.
// Files written under the home are what template resolution finds. spawn() sends a request through
// the router; the last test skips the router and hands the same kernel to resolve_manifest.
class SpawnRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    types::KernelConfig config;
    config.home_dir = home_.path();
    kernel_ = std::make_shared<testing::FakeServerKernel>(home_.path(), config);
    // The literal address parses, so the result is dereferenced unchecked. The Host header sent by
    // spawn() carries the same address and port.
    router_ = build_router(kernel_, *parse_listen_address("127.0.0.1:4545"));
  }

  // Parent directories are made first, because an ofstream does not create them and would fail
  // without a sign. An existing file is replaced.
  void write(const std::filesystem::path& relative, std::string_view text) {
    std::filesystem::create_directories((home_.path() / relative).parent_path());
    std::ofstream(home_.path() / relative) << text;
  }

  HttpResponse spawn(std::string body, std::string language = "en") {
    HttpRequest request;
    request.method = "POST";
    request.path = request.target = "/api/agents";
    request.headers.add("host", "127.0.0.1:4545");
    request.headers.add("content-type", "application/json");
    request.headers.add("accept-language", language);
    request.body = std::move(body);
    // Taken from request.body, since body has just been moved from.
    request.declared_length = request.body.size();
    request.peer_address = "127.0.0.1";
    request.peer_credential.uid = ::geteuid();  // the owner's own socket, as the server finds it
    return router_->handle(request);
  }

  testing::TempDir home_;
  std::shared_ptr<testing::FakeServerKernel> kernel_;
  std::shared_ptr<ApiRouter> router_;
};

TEST_F(SpawnRoute, RefusalTable) {
  // One byte over the limit. The '#' filler makes the file one long TOML comment, so its size is
  // what gets it refused.
  write("radur-types/huge.toml", std::string(kMaxManifestBytes + 1, '#'));
  // A directory with a template's file name exists but cannot be read as a file, which gives the
  // 500 row rather than the 404 one.
  std::filesystem::create_directories(home_.path() / "radur-types" / "dir.toml");
  struct Case {
    std::string body;
    unsigned status;
    std::string code;
    std::string message;  // prefix of "error"
  };
  // Several rows fix which check wins. An unknown, repeated or wrongly typed field counts as
  // invalid JSON. An empty template is still a given template, so it is a bad name and not
  // template_required. A signed manifest beside a template is refused before the blank
  // manifest_toml matters.
  const Case cases[] = {
      {"not json", 400, "invalid_json", "Invalid JSON body: "},
      {R"({"manifest_toml":"","bogus":1})", 400, "invalid_json", "Invalid JSON body: "},
      {R"({"template":"a","template":"b"})", 400, "invalid_json", "Invalid JSON body: "},
      {R"({"manifest_toml":7})", 400, "invalid_json", "Invalid JSON body: "},
      {"{}", 400, "template_required", "Either 'manifest_toml' or 'template' is required"},
      {R"({"manifest_toml":"  ","signed_manifest":"{}","template":"x"})", 400, "invalid_manifest",
       "signed_manifest cannot be combined with template; sign the inline manifest_toml instead"},
      {R"({"template":" x"})", 400, "invalid_template_name", "Invalid template name"},
      {R"({"template":"../x"})", 400, "invalid_template_name", "Invalid template name"},
      {R"({"template":""})", 400, "invalid_template_name", "Invalid template name"},
      {R"({"template":"nope"})", 404, "template_not_found", "Template 'nope' not found"},
      {R"({"template":"huge"})", 413, "manifest_too_large", "Manifest too large (max 1MB)"},
      {R"({"template":"dir"})", 500, "template_read_failed", "Failed to read template"},
      {R"({"manifest_toml":"name = ["})", 400, "invalid_manifest", "Invalid manifest format"},
      // A stand-in kernel has no facade: the route says so instead of crashing
      // (the envelope is checked by the kernel, so it cannot be checked here).
      {R"({"manifest_toml":"name = \"x\"","signed_manifest":"not an envelope"})", 503, "service_unavailable",
       "Service unavailable"},
      {R"({"manifest_toml":"name = \"x\""})", 503, "service_unavailable", "Service unavailable"},
  };
  for (const auto& c : cases) {
    const HttpResponse response = spawn(c.body);
    EXPECT_EQ(response.status, c.status) << c.body << "\n" << response.body;
    // With exceptions off, a body that is not JSON parses to a discarded value, so the assertion
    // below fails with the body shown instead of the test throwing.
    const Json body = Json::parse(response.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << response.body;
    EXPECT_EQ(body.value("code", ""), c.code) << c.body;
    // Only the start is compared, because the parser's own detail follows "Invalid JSON body: ".
    EXPECT_TRUE(body.value("error", "").starts_with(c.message)) << body.dump();
  }
}

TEST_F(SpawnRoute, RefusalsSpeakTheRequestLanguage) {
  const Json body = Json::parse(spawn("{}", "ru").body);
  EXPECT_EQ(body["error"], "Требуется 'manifest_toml' или 'template'");
}

TEST_F(SpawnRoute, TemplateResolvesWithNameOverrideAndOrigin) {
  write("workspaces/agents/helper/radur.toml", kManifest);
  SpawnRequest request;
  request.template_name = "helper";
  // The override is trimmed to "helper-2", while source_template keeps the template's own name.
  request.name = "  helper-2 ";
  AppState state;
  state.kernel = kernel_;
  const auto resolved = resolve_manifest(state, request, "en");
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(resolved->name, "helper-2");
  EXPECT_EQ(resolved->manifest.source_template, "helper");
  // The agent-type store is tried first.
  write("radur-types/helper.toml", "name = \"from-types\"\n");
  // Without an override the name comes from the manifest, which shows which of the two stored
  // files was read.
  request.name.reset();
  EXPECT_EQ(resolve_manifest(state, request, "en")->name, "from-types");
}

}  // namespace
}  // namespace corvexa::api::routes
