// The publication road: the sanitised copy of a manifest, and the privacy
// scan's findings, each saying whether the sanitiser removes what it found.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/serde/serde.h"
#include "support/fixture.h"
#include "types/manifest/forms/manifest_privacy_scan.h"
#include "types/manifest/forms/manifest_sanitizer.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::types {
namespace {

// Pins what `sanitize_for_publication` clears, resets and keeps, and what `scan_for_publication`
// reports about the same kinds of content. The sanitiser test starts from the full fixture, so
// that the fields it expects to be cleared are filled beforehand, while the scan tests build small
// manifests by hand. Findings are compared in order, with their field path, category, preview and
// removal flag. The last tests cover how single words are classified, the depth limit of the walk
// and the shortening of previews.
RadurManifest full_manifest() {
  auto m = manifest_from_toml_text(testing::read_fixture("radur_full.toml"));
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().display());
  return m ? std::move(*m) : RadurManifest{};
}

TEST(Sanitizer, ClearsOperatorBindingsAndKeepsBehaviour) {
  RadurManifest m = full_manifest();
  // Both flags are set against the values expected afterwards, `enabled` true and `is_hand` false,
  // so the checks below prove a reset and not a value that was already there.
  m.enabled = false;
  m.is_hand = true;
  m.description = "call http://10.0.0.5 with key sk-abc";
  // The snapshot shows that the sanitiser works on a copy; the second call below shows that equal
  // input gives equal output.
  const RadurManifest before = m;
  const RadurManifest out = sanitize_for_publication(m);
  EXPECT_EQ(m, before);
  EXPECT_EQ(out, sanitize_for_publication(m));
  EXPECT_TRUE(out.author.empty());
  EXPECT_FALSE(out.owner || out.source_template || out.workspace || out.exec_policy || out.channel_overrides ||
               out.tool_exec_backend || out.context_engine || out.model.api_key_env || out.model.base_url);
  EXPECT_TRUE(out.triggers.empty() && out.tools.empty() && out.metadata.empty() && out.workspaces.empty() &&
              out.context_injection.empty() && out.model.extra_params.empty());
  EXPECT_TRUE(out.capabilities.network.empty() && out.capabilities.shell.empty() && out.capabilities.ktw_connect.empty());
  EXPECT_EQ(out.capabilities.tools, m.capabilities.tools);
  EXPECT_EQ(out.capabilities.radur_message, m.capabilities.radur_message);
  EXPECT_TRUE(out.enabled);
  EXPECT_FALSE(out.is_hand || out.exec_policy_inherited);
  // The fallback list keeps its length and its model names; only the key binding, the base URL and
  // the extra parameters of each entry are emptied.
  ASSERT_TRUE(out.fallback_models.has_value());
  ASSERT_EQ(out.fallback_models->size(), m.fallback_models->size());
  for (std::size_t i = 0; i < out.fallback_models->size(); ++i) {
    const FallbackModel& f = (*out.fallback_models)[i];
    EXPECT_EQ(f.model, (*m.fallback_models)[i].model);
    EXPECT_FALSE(f.api_key_env || f.base_url);
    EXPECT_TRUE(f.extra_params.empty());
  }
  // The description passes through unchanged, address and key text included, since the sanitiser
  // does not rewrite free text. The scan is what reports such text.
  for (auto keep : {&RadurManifest::name, &RadurManifest::version, &RadurManifest::description}) {
    EXPECT_EQ(out.*keep, m.*keep);
  }
  EXPECT_EQ(out.skills, m.skills);
  EXPECT_EQ(out.tags, m.tags);
  // A manifest already in published shape comes back equal.
  EXPECT_EQ(sanitize_for_publication(out), out);
}

TEST(PrivacyScan, CleanManifestHasNoFindings) {
  EXPECT_TRUE(scan_for_publication(RadurManifest{}).empty());
  EXPECT_EQ(findings_to_json({}).dump(), "[]");
}

TEST(PrivacyScan, FixedChecksThenTheWalk) {
  RadurManifest m;
  // Runs of white space become one space and the ends are trimmed, giving `Ada Lovelace` in the
  // preview.
  m.author = "  Ada\t\n   Lovelace ";
  // An empty variable name still counts as set: it yields a finding whose preview is empty.
  m.model.api_key_env = "";
  // The second entry has no base URL, so the two entries give three findings, not four.
  m.fallback_models = {FallbackModel{"p", "a", "KEY_A", "http://a", {}}, FallbackModel{"p", "b", "KEY_B", {}, {}}};
  m.enabled = false;
  m.context_injection = {ContextInjection{"one", "x", {}, {}}};
  // All three triggers are counted, but the preview lists only targets that are not empty, sorted:
  // `b`, `a` and an empty one give `3 trigger(s), targets: a, b`.
  m.triggers = {ManifestTrigger{}, ManifestTrigger{}, ManifestTrigger{}};
  m.triggers[0].target_radur = "b";
  m.triggers[1].target_radur = "a";
  m.triggers[2].target_radur = "";
  m.triggers[2].workflow_id = "wf";
  m.workspaces["w"] = WorkspaceDecl{std::string("/p"), std::string("/m"), {}};
  // Only the second and fourth tags are reported, under their own indexes 1 and 3; a bare `/home`
  // is not taken for a host path.
  m.tags = {"plain", "/home/ada/notes", "/home", "see http://intranet:8080/x"};
  m.model.system_prompt = "mail ada@example.com";

  std::vector<std::string> seen;
  for (const Finding& f : scan_for_publication(m)) {
    seen.push_back(fmt::format("{}|{}|{}|{}", f.field, serde::to_json(f.category), f.preview, f.removed_by_sanitizer));
  }
  // The order is part of the expectation: the fixed checks come first, then the walk over the
  // texts that the sanitiser keeps, which is why the last three carry false.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(author|"operator_metadata"|Ada Lovelace|true)",
                      R"(model.api_key_env|"credential_binding"||true)",
                      R"(fallback_models[0].api_key_env|"credential_binding"|KEY_A|true)",
                      R"(fallback_models[0].base_url|"private_endpoint"|http://a|true)",
                      R"(fallback_models[1].api_key_env|"credential_binding"|KEY_B|true)",
                      R"(workspaces|"host_path"|w -> /m|true)",
                      R"(enabled|"local_state"|false|true)",
                      R"(context_injection|"operator_text"|1 entry: one|true)",
                      R"(triggers|"local_wiring"|3 trigger(s), targets: a, b|true)",
                      R"(model.system_prompt|"personal_data"|mail ada@example.com|false)",
                      R"(tags[1]|"host_path"|/home/ada/notes|false)",
                      R"(tags[3]|"private_endpoint"|see http://intranet:8080/x|false)",
                  }));
}

TEST(PrivacyScan, WordsHostsAndDepth) {
  // Puts the text in the description, which the walk reads, and returns the category of each
  // finding as quoted JSON text.
  const auto categories = [](std::string text) {
    RadurManifest m;
    m.description = std::move(text);
    std::vector<std::string> out;
    for (const Finding& f : scan_for_publication(m)) out.push_back(serde::to_json(f.category));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(categories("C:\\Users\\ada"), V{"\"host_path\""});
  EXPECT_EQ(categories("\\\\share\\dir"), V{"\"host_path\""});
  EXPECT_EQ(categories("localhost"), V{"\"private_endpoint\""});
  EXPECT_EQ(categories("intranet:8080"), V{});
  // Punctuation around a word is set aside before the address is judged.
  EXPECT_EQ(categories("(172.16.0.1),"), V{"\"private_endpoint\""});
  EXPECT_EQ(categories("172.32.0.1 203.0.113.5 api.example.com"), V{});
  EXPECT_EQ(categories("db.internal"), V{"\"private_endpoint\""});
  // The IPv6 loopback is recognised as the host of a URL; the bare `::1` in the next check is not.
  EXPECT_EQ(categories("http://[::1]:8080/x"), V{"\"private_endpoint\""});
  EXPECT_EQ(categories("::1"), V{});
  EXPECT_EQ(categories("use sk-live in prod"), V{"\"secret_literal\""});
  EXPECT_EQ(categories("/tmp/x http://localhost/y"), (V{"\"host_path\"", "\"private_endpoint\""}));

  // A response format's schema is kept by the sanitiser and walked: a text
  // 25 levels deep is reported as unscannable, not looked into.
  RadurManifest deep;
  Json nested = "/home/ada/secret";
  // Twenty-three arrays wrap the text, and the levels around the schema bring it past the limit of
  // 24. The path inside would otherwise be a host path finding, so a single Unscannable one shows
  // that the walk stopped.
  for (int i = 0; i < 23; ++i) nested = Json::array({nested});
  deep.response_format = ResponseFormat{ResponseFormat::JsonSchema{"s", nested, std::nullopt}};
  const auto findings = scan_for_publication(deep);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].category, FindingCategory::Unscannable);
  EXPECT_EQ(findings[0].preview, "nesting deeper than 24 levels was not scanned");
}

TEST(PrivacyScan, Previews) {
  // The limit is 96 characters: a text of exactly that length is left whole, and one more brings
  // the cut and the ellipsis.
  EXPECT_EQ(preview_text(std::string(96, 'x')), std::string(96, 'x'));
  EXPECT_EQ(preview_text(std::string(97, 'x')), std::string(96, 'x') + "\u2026");
  std::string wide;
  for (int i = 0; i < 97; ++i) wide += "\u00e9";
  // Length is counted in characters, not bytes: 96 two-byte letters make 192 bytes, and the
  // ellipsis adds 3.
  EXPECT_EQ(preview_text(wide).size(), 192u + 3u);
  // Control characters leave no trace, the leading space is trimmed, and a byte that is not valid
  // UTF-8 becomes the replacement character.
  EXPECT_EQ(preview_text(" a\x01\x7f b \xff"), "a b \ufffd");
}

}  // namespace
}  // namespace corvexa::types
