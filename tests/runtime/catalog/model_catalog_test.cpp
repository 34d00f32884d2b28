/*
 * Checks how provider texts merge into one catalogue, how each provider's credential status is
 * worked out, how the suppression file is read, and how overrides change what a model is said to
 * support. Most tests put small TOML texts together with model() and pass them to catalog_of(),
 * where the order of the texts matters because later ones fill in or replace earlier values.
 * Credential detection gets its environment and its check for command-line tools through
 * callbacks, so results do not depend on the machine. Statuses and suppression are set before
 * detection runs, since it takes both into account.
 */
#include "runtime/catalog/model_catalog.h"

#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::catalog;
namespace {

using types::AuthStatus;

// The extra text lands inside the same [[models]] table, after the fixed keys. It has to be whole
// key lines that end in a newline, or the next table header would run on from its last line. The
// id is inserted without escaping, so it must not contain quotes.
std::string model(std::string_view id, std::string_view extra = "") {
  return fmt::format("[[models]]\nid = \"{}\"\ndisplay_name = \"{}\"\ntier = \"smart\"\ninput_cost_per_m = 1\n"
                     "output_cost_per_m = 2\ncontext_window = 1000\nmax_output_tokens = 100\n{}",
                     id, id, extra);
}

// Keeps the given order, which the merge depends on. The texts are taken by value so that each can
// be moved into its source.
ModelCatalog catalog_of(std::vector<std::string> texts) {
  std::vector<CatalogSource> sources;
  for (auto& text : texts) sources.push_back({std::move(text), "test"});
  return ModelCatalog::from_sources(sources, std::nullopt);
}

TEST(ModelCatalogProviders, LaterFilesFillInAndModelsAreCounted) {
  auto catalog = catalog_of({
      "[provider]\nid = \"p\"\ndisplay_name = \"First\"\nbase_url = \"https://one\"\n" + model("a") + model("b"),
      "[provider]\nid = \"p\"\ndisplay_name = \"Second\"\nkey_required = false\n" + model("c"),
      "[provider]\nid = \"q\"\n",
  });
  // Three texts give two providers, because the first two share an id and are merged.
  ASSERT_EQ(catalog.providers().size(), 2u);
  const auto* p = catalog.get_provider("p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->display_name, "Second");      // a later non-empty text wins
  EXPECT_EQ(p->base_url, "https://one");      // an empty one does not
  EXPECT_FALSE(p->key_required);              // required only while every file requires it
  // The count runs across files: two models from the first text and one from the second.
  EXPECT_EQ(p->model_count, 3u);
  EXPECT_EQ(catalog.get_provider("q")->model_count, 0u);
  EXPECT_EQ(catalog.get_provider("P"), nullptr);  // ids compare exactly
}

// One run of detection. The status in before is set first, so a case can show whether detection
// replaces it or keeps it, and env is the whole environment that detection sees.
struct AuthCase {
  const char* name;
  const char* provider_table;
  std::map<std::string, std::string> env;
  bool suppressed;
  AuthStatus before;
  AuthStatus expected;
};

// Suppression wins in its three cases, whatever the key or the earlier status, and ends in
// Missing. A local provider keeps LocalOffline, but Missing becomes NotRequired. A keyless
// provider that is not local becomes NotRequired only with an address; without one its earlier
// status stays.
TEST(ModelCatalogProviders, CredentialDetection) {
  const std::vector<AuthCase> cases = {
      {"key set", "id = \"acme\"\napi_key_env = \"ACME_KEY\"", {{"ACME_KEY", "k"}}, false, AuthStatus::Missing,
       AuthStatus::Configured},
      {"blank key", "id = \"acme\"\napi_key_env = \"ACME_KEY\"", {{"ACME_KEY", "   "}}, false, AuthStatus::Configured,
       AuthStatus::Missing},
      {"suppressed with key", "id = \"acme\"\napi_key_env = \"ACME_KEY\"", {{"ACME_KEY", "k"}}, true,
       AuthStatus::Missing, AuthStatus::Missing},
      {"github token never counts", "id = \"gh\"\napi_key_env = \"GITHUB_TOKEN\"", {{"GITHUB_TOKEN", "t"}}, false,
       AuthStatus::Missing, AuthStatus::Missing},
      {"gemini through the google key", "id = \"gemini\"", {{"GOOGLE_API_KEY", "g"}}, false, AuthStatus::Missing,
       AuthStatus::AutoDetected},
      {"gemini own key wins", "id = \"gemini\"", {{"GEMINI_API_KEY", "k"}, {"GOOGLE_API_KEY", "g"}}, false,
       AuthStatus::Missing, AuthStatus::Configured},
      {"cli tool absent", "id = \"codex-cli\"", {}, false, AuthStatus::Missing, AuthStatus::CliNotInstalled},
      {"cli suppressed", "id = \"codex-cli\"", {}, true, AuthStatus::Configured, AuthStatus::Missing},
      {"local keeps its probe", "id = \"ollama\"\nkey_required = false", {}, false, AuthStatus::LocalOffline,
       AuthStatus::LocalOffline},
      {"local still missing", "id = \"ollama\"\nkey_required = false", {}, false, AuthStatus::Missing,
       AuthStatus::NotRequired},
      {"keyless with url", "id = \"free\"\nkey_required = false\nbase_url = \"https://f\"", {}, false,
       AuthStatus::Missing, AuthStatus::NotRequired},
      {"keyless without url keeps", "id = \"free\"\nkey_required = false", {}, false, AuthStatus::ValidatedKey,
       AuthStatus::ValidatedKey},
      {"keyless suppressed", "id = \"free\"\nkey_required = false\nbase_url = \"https://f\"", {}, true,
       AuthStatus::NotRequired, AuthStatus::Missing},
  };
  for (const auto& c : cases) {
    auto catalog = catalog_of({std::string("[provider]\n") + c.provider_table + "\n"});
    ASSERT_EQ(catalog.providers().size(), 1u) << c.name;
    // A copy of the id, so the calls below do not depend on a reference into the provider list
    // they change.
    const std::string id = catalog.providers()[0].id;
    // This must come before detect_auth, which would otherwise start from the status the provider
    // was loaded with.
    catalog.set_provider_auth_status(id, c.before);
    if (c.suppressed) catalog.suppress_provider(id);
    catalog.detect_auth(
        [&](std::string_view name) -> std::optional<std::string> {
          // The map is keyed by std::string and has no lookup by string_view, so the name is
          // converted.
          const auto it = c.env.find(std::string(name));
          // A blank value is passed on as it is, so detect_auth itself has to treat three spaces
          // as no key.
          return it == c.env.end() ? std::nullopt : std::optional(it->second);
        },
        [](std::string_view) { return false; });
    // The second callback answers false for every tool, which is why "codex-cli" ends in
    // CliNotInstalled unless it is suppressed.
    EXPECT_EQ(catalog.providers()[0].auth_status, c.expected) << c.name;
  }
}

TEST(ModelCatalogProviders, SuppressedFileIsReadWithinItsBounds) {
  testing::TempDir dir;
  const auto file = dir.path() / "suppressed_providers.json";
  ModelCatalog catalog;
  testing::write_file(file, R"(["acme","tovrinet"])");
  catalog.load_suppressed(file);
  EXPECT_TRUE(catalog.is_suppressed("acme"));
  EXPECT_FALSE(catalog.is_suppressed("Acme"));
  // An object, an array without texts, and text that is no JSON. The good list is loaded only
  // once, so the first bad file shows that a failed load drops the earlier set, and the others
  // show that they add nothing.
  for (const char* bad : {"{\"acme\":1}", "[1,2]", "not json"}) {
    testing::write_file(file, bad);
    catalog.load_suppressed(file);
    EXPECT_FALSE(catalog.is_suppressed("acme")) << bad;
  }
}

TEST(ModelCatalogCapabilities, OverridesBeatTheCatalogueAndUnknownStaysUnknown) {
  // "guess" says it supports vision but also that this is not known, and the second flag decides:
  // the answer is Unknown, not Supported.
  auto catalog = catalog_of({"[provider]\nid = \"p\"\n" + model("seer", "supports_vision = true\n") +
                             model("blind", "supports_vision = false\nsupports_thinking = true\n") +
                             model("guess", "supports_vision = true\nvision_known = false\n")});
  EXPECT_EQ(catalog.vision_support_for("seer", nullptr), VisionSupport::Supported);
  EXPECT_EQ(catalog.vision_support_for("blind", nullptr), VisionSupport::Unsupported);
  EXPECT_EQ(catalog.vision_support_for("guess", nullptr), VisionSupport::Unknown);
  EXPECT_EQ(catalog.vision_support_for("nowhere", nullptr), VisionSupport::Unknown);

  types::ModelOverridesMap overrides;
  // Override keys are provider:id. Indexing creates an override with its other fields unset, so
  // each line changes one capability only.
  overrides["p:seer"].supports_vision = false;
  overrides["p:guess"].supports_vision = true;
  overrides["p:blind"].supports_thinking = false;
  EXPECT_EQ(catalog.vision_support_for("seer", &overrides), VisionSupport::Unsupported);
  // A stated override settles even a capability the catalogue marks as unknown.
  EXPECT_EQ(catalog.vision_support_for("guess", &overrides), VisionSupport::Supported);
  const auto* blind = catalog.find_model("blind");
  ASSERT_NE(blind, nullptr);
  // Without an override map the entry's own value stands; the next check uses the same entry, so
  // only the override can make the difference.
  EXPECT_TRUE(ModelCatalog::effective_capabilities(*blind, nullptr).supports_thinking);
  EXPECT_FALSE(ModelCatalog::effective_capabilities(*blind, &overrides).supports_thinking);
  EXPECT_EQ(display_name(VisionSupport::Unsupported), "unsupported");
}

}  // namespace
}  // namespace corvexa::runtime
