// The manifest's other forms: a TOML value (table and array), raw TOML request
// bodies with their unknown-key report, the positional sequence (MessagePack
// array, binary data, TOML array) and the JSON form, pinned against golden
// output and carried through every form and back.

#include "types/manifest/forms/radur_manifest_forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/serde/serde.h"
#include "core/toml/to_value.h"
#include "support/fixture.h"
#include "support/hex.h"
#include "types/manifest/forms/manifest_privacy_scan.h"
#include "types/manifest/forms/manifest_sanitizer.h"
#include "types/manifest/forms/radur_manifest_blob.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::types {
namespace {

using serde::Value;

// Carries manifests through the TOML value, TOML request body, positional and JSON forms, and
// checks that each reader and writer agrees with the others. Small documents pin defaults, omitted
// keys and error texts, while the full fixture supplies a manifest in which every field is
// written. That completeness matters for the positional tests, which drop the keys and rely on
// order alone. The last test feeds the result of one form into the next and finishes with the
// privacy scan and the sanitiser, so a loss at any step shows up as an inequality.
RadurManifest full_manifest() {
  auto m = manifest_from_toml_text(testing::read_fixture("radur_full.toml"));
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().display());
  return m ? std::move(*m) : RadurManifest{};
}

// Text that does not parse is recorded as a failure and replaced by an empty map, which reads as a
// default manifest.
Value toml_tree(std::string_view text) {
  auto tree = core::toml::parse_to_value(text);
  EXPECT_TRUE(tree.has_value());
  return tree ? std::move(*tree) : Value::map();
}

// Returns a marker instead of failing when the read succeeds, so a missing refusal shows up as a
// plain text mismatch in the caller.
std::string from_value_error(const Value& v) {
  auto m = manifest_from_toml_value(v);
  return m ? "(no error)" : m.error().message;
}

TEST(ManifestTomlValue, TablesArraysAndOtherValues) {
  // An empty table and a table holding only an unknown key both give the default manifest; this
  // reader ignores unknown keys without reporting them.
  EXPECT_EQ(manifest_from_toml_value(Value::map()).value(), RadurManifest{});
  EXPECT_EQ(manifest_from_toml_value(toml_tree("foo = 1")).value(), RadurManifest{});
  EXPECT_EQ(from_value_error(Value::uinteger(5)), "invalid type: integer `5`, expected struct RadurManifest");
  EXPECT_EQ(from_value_error(Value::string("x")), "invalid type: string \"x\", expected struct RadurManifest");
  // A date is described as a string in the refusal, because it is handed to the record reader as
  // text.
  EXPECT_EQ(from_value_error(Value::datetime("1979-05-27T07:32:00Z")),
            "invalid type: string \"1979-05-27T07:32:00Z\", expected struct RadurManifest");
  // Of two bad keys the first in byte order is named, whatever the document order.
  auto bad = manifest_from_toml_value(toml_tree("skills_disabled = 1\nenabled = 2"));
  // The checks below dereference the error, which is valid only when there is no value, so this
  // one has to be fatal.
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().path, std::vector<std::string>{"enabled"});
  EXPECT_EQ(bad.error().span.known(), true);  // the tree's span, but the text carries no line or column
  EXPECT_EQ(bad.error().line, 0u);

  // An array is read by position; past the last field it is refused.
  EXPECT_EQ(manifest_from_toml_value(Value::array({Value::string("x")})).value().name, "x");
}

TEST(ManifestTomlValue, WriterLeavesOutUnsetKeysAndKeepsEvolutionMode) {
  RadurManifest m;
  // The mode is set explicitly so that the nested table can be checked for it after writing.
  m.skill_workshop.evolution_mode = skill_workshop::EvolutionMode::Controlled;
  auto table = manifest_to_toml_value(m);
  ASSERT_TRUE(table.has_value());
  std::vector<std::string> keys;
  for (const auto& [k, v] : table->as_map()) keys.push_back(k.as_string());
  EXPECT_EQ(keys.front(), "name");
  // TOML has no null, so unset optionals such as `profile` and `routing` are left out here, while
  // the JSON form writes `profile` as null.
  for (std::string_view absent : {"owner", "source_template", "fallback_models", "tool_exec_backend", "compaction",
                                  "context_engine", "exec_policy_inherited", "triggers", "profile", "routing"}) {
    EXPECT_EQ(std::find(keys.begin(), keys.end(), absent), keys.end()) << absent;
  }
  const Value* workshop = serde::find(table->as_map(), "skill_workshop");
  ASSERT_NE(workshop, nullptr);
  EXPECT_EQ(*serde::find(workshop->as_map(), "evolution_mode"), Value::string("controlled"));
}

TEST(ManifestTomlBody, UnknownKeysAreReportedInByteOrder) {
  // The input mixes cases that are reported with cases that are not. Unknown top-level keys with a
  // value are listed, even an empty string. An empty array, an empty table and the unknown key
  // inside `[model]` are not.
  auto body = parse_manifest_toml_body(
      "Zeta = 1\nalpha = \"\"\nsesion_mode = 1\nempty_list = []\n[empty_table]\n[model]\nmodle = 1\n", "Invalid");
  ASSERT_TRUE(body.has_value());
  // Byte order puts capitals first, so `Zeta` comes before `alpha`.
  EXPECT_EQ(body->unknown_keys, (std::vector<std::string>{"Zeta", "alpha", "sesion_mode"}));
  // The misspelt key has no effect on the real field, which stays Persistent; the report is the
  // only sign of the mistake.
  EXPECT_EQ(body->manifest.session_mode, SessionMode::Persistent);

  auto empty = parse_manifest_toml_body("", "Invalid");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->manifest, RadurManifest{});
  EXPECT_TRUE(empty->unknown_keys.empty());

  // A false `exec_policy_inherited` is left out by the writer and so reported;
  // true is kept; an empty `triggers` array is not reported.
  EXPECT_EQ(parse_manifest_toml_body("exec_policy_inherited = false\ntriggers = []", "m")->unknown_keys,
            std::vector<std::string>{"exec_policy_inherited"});
  // A true flag is written back, so it is not mistaken for an unknown key.
  EXPECT_TRUE(parse_manifest_toml_body("exec_policy_inherited = true", "m")->unknown_keys.empty());
}

TEST(ManifestTomlBody, RefusalsCarryTheReadersText) {
  // The second argument becomes the error's message unchanged, while the parser's own text is kept
  // apart in `toml_error` and repeated in `details()`.
  auto syntax = parse_manifest_toml_body("name = ", "Invalid template manifest");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error().status, 400);
  EXPECT_EQ(syntax.error().code, "template_invalid_toml");
  EXPECT_EQ(syntax.error().message, "Invalid template manifest");
  EXPECT_TRUE(syntax.error().toml_error.starts_with("TOML parse error at line 1, column")) << syntax.error().toml_error;
  EXPECT_EQ(syntax.error().details().dump(), (Json{{"toml_error", syntax.error().toml_error}}).dump());

  // A value of the wrong type is refused just like a syntax error, and the text names the key at
  // fault.
  auto type = parse_manifest_toml_body("max_history_messages = \"many\"", "m");
  ASSERT_FALSE(type.has_value());
  EXPECT_NE(type.error().toml_error.find("max_history_messages"), std::string::npos) << type.error().toml_error;
}

// The positional form is read but never written by the manifest's writers:
// the inputs here are the values of the keyed form, in field order (nested
// records keep their keyed form, as every element is read by its key's reader).
Value positional(const RadurManifest& m) {
  // Dropping the keys works only if every field was written: a field left out would shift all
  // later values down by one position. The default manifest writes 53 of the 61 keys, so callers
  // pass manifests built from the full fixture.
  const Value named = serde::to_value(m, serde::Shape::Named);
  Value items = Value::array();
  for (const auto& [key, value] : named.as_map()) items.as_array().push_back(value);
  return items;
}

// Encodes the elements as MessagePack first, so the refusal comes from the blob decoder and not
// from the TOML value reader.
std::string blob_error(const Value& items) {
  auto m = decode_manifest_blob(serde::to_msgpack(items));
  return m ? "(no error)" : m.error().message;
}

TEST(ManifestPositional, MessagePackArraysAndBinaryData) {
  using testing::unhex;
  // An array or a binary value with no elements leaves each position missing, and missing
  // positions take their defaults.
  EXPECT_EQ(decode_manifest_blob(unhex("90")).value(), RadurManifest{});
  EXPECT_EQ(decode_manifest_blob(unhex("c400")).value(), RadurManifest{});
  // Binary data is read as a sequence of byte values: the single byte 0x41 arrives in the first
  // position as integer 65, where the name must be a string.
  EXPECT_EQ(decode_manifest_blob(unhex("c40141")).error().message, "invalid type: integer `65`, expected a string");
  // A missing position is filled in, but a nil that is present is not: the name refuses it.
  EXPECT_EQ(decode_manifest_blob(unhex("91c0")).error().message, "invalid type: unit value, expected a string");

  const RadurManifest x = decode_manifest_blob(unhex("91a178")).value();
  EXPECT_EQ(x.name, "x");
  // A short array sets only its leading fields. The rest keep their record defaults, several of
  // which are true, so filling them with zero values would break this check.
  EXPECT_TRUE(x.generate_identity_files && x.enabled && x.inherit_parent_context && x.show_progress && x.auto_evolve);
  EXPECT_FALSE(x.skills_disabled || x.mcp_disabled || x.exec_policy_inherited || x.tools_disabled || x.is_hand ||
               x.auto_dream_enabled || x.cache_context);

  // Nil and other kinds in optional and lenient positions.
  const RadurManifest full = full_manifest();
  Value items = positional(full);
  // The positions are those of `owner`, `fallback_models`, `skills` and `exec_policy` in field
  // order, counted from 0. A field added before any of them moves these indexes.
  for (std::size_t i : {4u, 10u, 16u, 29u}) items.as_array()[i] = Value::null();
  const RadurManifest nils = decode_manifest_blob(serde::to_msgpack(items)).value();
  EXPECT_FALSE(nils.owner || nils.fallback_models || nils.exec_policy);
  EXPECT_TRUE(nils.skills.empty());
  // The same element list is reused, so the nils at positions 4 and 29 are still in place while
  // these two change.
  items.as_array()[16] = Value::string("one");
  items.as_array()[10] = Value::string("gpt");
  EXPECT_TRUE(decode_manifest_blob(serde::to_msgpack(items)).value().skills.empty());

  // The positional element goes through the same shorthand reader as the keyed entry, so `Allow`
  // is matched without regard to case and means Full.
  items.as_array()[29] = Value::string("Allow");
  EXPECT_EQ(decode_manifest_blob(serde::to_msgpack(items)).value().exec_policy->mode, ExecSecurityMode::Full);
  // The unknown word appears in lower case in the message, as it was folded before the lookup.
  items.as_array()[29] = Value::string("Sandbox");
  EXPECT_TRUE(blob_error(items).starts_with("unknown variant `sandbox`, expected one of `deny`, `none`")) << blob_error(items);
  // An array is refused at this position even when empty, whereas `skills` and `fallback_models`
  // accept values of another kind and become empty or unset.
  items.as_array()[29] = Value::array();
  EXPECT_TRUE(blob_error(items).starts_with("invalid type: sequence, expected a string shorthand")) << blob_error(items);
}

TEST(ManifestPositional, SixtyOneElementsReadAndASixtySecondIsRefused) {
  const RadurManifest full = full_manifest();
  const Value items = positional(full);
  // A shorter list would put values in the wrong positions and make the later comparisons
  // misleading, so the count is checked first and ends the test if it is wrong.
  ASSERT_EQ(items.as_array().size(), kRadurManifestFieldCount);
  auto from_blob = decode_manifest_blob(serde::to_msgpack(items));
  ASSERT_TRUE(from_blob.has_value()) << from_blob.error().message << " in " << from_blob.error().path_text();
  EXPECT_EQ(*from_blob, full);
  auto from_toml = manifest_from_toml_value(items);
  ASSERT_TRUE(from_toml.has_value()) << from_toml.error().message << " in " << from_toml.error().path_text();
  EXPECT_EQ(*from_toml, full);
  EXPECT_EQ(manifest_from_toml_value(Value::array()).value(), RadurManifest{});

  Value longer = items;
  longer.as_array().push_back(Value::boolean(true));
  // Both readers refuse the extra element but word it differently: the blob decoder names the
  // expected 61, the TOML value reader the length it found, 62.
  EXPECT_EQ(blob_error(longer), "array had incorrect length, expected 61");
  EXPECT_EQ(from_value_error(longer), "invalid length 62, expected fewer elements in array");
}

TEST(ManifestJson, DefaultManifestHas53KeysInDeclarationOrder) {
  // Eight of the 61 fields are left out when unset: `owner`, `source_template`, `fallback_models`,
  // `tool_exec_backend`, `compaction`, `context_engine`, `exec_policy_inherited` and `triggers`.
  // That leaves the 53 keys listed below.
  const Json json = manifest_to_json_value(RadurManifest{}).value();
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  const std::vector<std::string> expected{
      "name", "version", "description", "author", "module", "schedule", "session_mode", "model", "resources",
      "priority", "capabilities", "profile", "tools", "skills", "skills_disabled", "mcp_servers", "channels",
      "mcp_disabled", "metadata", "tags", "routing", "autonomous", "pinned_model", "workspace",
      "generate_identity_files", "workspaces", "exec_policy", "tool_allowlist", "tool_blocklist", "tools_disabled",
      "response_format", "enabled", "allowed_plugins", "inherit_parent_context", "thinking", "context_injection",
      "is_hand", "web_search_augmentation", "auto_dream_enabled", "auto_dream_min_hours", "auto_dream_min_sessions",
      "show_progress", "auto_evolve", "channel_overrides", "max_history_messages", "max_concurrent_invocations",
      "assignee_wake", "cache_context", "skill_workshop", "proactive_memory", "rl_export", "reconcile_orphans",
      "async_tasks"};
  // Comparing whole lists pins the order as well as the names, so moving a field in the record's
  // description fails here.
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(json["priority"], "Normal");
  EXPECT_TRUE(json["profile"].is_null());
  EXPECT_EQ(json["proactive_memory"], Json::object());
  EXPECT_EQ(json["rl_export"], Json::object());
}

TEST(ManifestJson, FullManifestGolden) {
  const Json json = manifest_to_json_value(full_manifest()).value();
  // The fixture ends with a newline, which `dump` does not write, so one is added before
  // comparing.
  EXPECT_EQ(json.dump(2) + "\n", testing::read_fixture("radur_full.json"));
  EXPECT_EQ(json.size(), kRadurManifestFieldCount);
}

TEST(ManifestJson, EncodingRules) {
  RadurManifest m;
  // The keys are given out of order on purpose: the output is sorted by byte, with `B` before `a`
  // and `b`.
  m.metadata = {{"b", 1}, {"a", 2}, {"B", 3}};
  // JSON has no infinity, so the number is written as null.
  m.auto_dream_min_hours = std::numeric_limits<double>::infinity();
  // The float is widened to a double before printing, so the nearest float to 0.1 appears with its
  // full digits, 0.10000000149011612.
  m.model.sampling.temperature = 0.1f;
  m.model.extra_params = {{"zeta", 1}, {"alpha", 2}};
  // A list that is set but empty is written as `[]`, which keeps it distinct from an unset one,
  // whose key is omitted.
  m.fallback_models.emplace();
  m.exec_policy_inherited = true;
  const Json json = manifest_to_json_value(m).value();
  EXPECT_EQ(json["metadata"].dump(), R"({"B":3,"a":2,"b":1})");
  EXPECT_TRUE(json["auto_dream_min_hours"].is_null());
  EXPECT_EQ(json["model"]["temperature"].dump(), "0.10000000149011612");
  const Json& model = json["model"];
  // The extra parameters are flattened into the model object after its own keys and sorted, so
  // `alpha` is second to last and `zeta` last although they were given the other way round.
  EXPECT_EQ(std::prev(model.end()).key(), "zeta");
  EXPECT_EQ(std::prev(model.end(), 2).key(), "alpha");
  EXPECT_EQ(json["fallback_models"], Json::array());
  EXPECT_EQ(json["exec_policy_inherited"], true);

  // Paths can hold arbitrary bytes, but JSON text cannot, so the writer returns an error instead
  // of altering the path.
  m.workspace = std::string("/srv/\xff");
  EXPECT_EQ(manifest_to_json_value(m).error().message, "path contains invalid UTF-8 characters");
}

TEST(ManifestForms, ThroughTomlValueBodyBlobJsonAndBack) {
  const RadurManifest full = full_manifest();
  const Value table = manifest_to_toml_value(full).value();
  const RadurManifest via_value = manifest_from_toml_value(table).value();
  EXPECT_EQ(via_value, full);
  const std::string text = manifest_to_toml_text(via_value).value();
  auto body = parse_manifest_toml_body(text, "m");
  ASSERT_TRUE(body.has_value());
  // The writer must produce no key that the reader would report as unknown, otherwise a saved
  // manifest would draw complaints when sent back.
  EXPECT_TRUE(body->unknown_keys.empty());
  const RadurManifest via_blob = decode_manifest_blob(encode_manifest_blob(body->manifest).value()).value();
  EXPECT_EQ(via_blob, full);
  const RadurManifest via_positional = decode_manifest_blob(serde::to_msgpack(positional(via_blob))).value();
  EXPECT_EQ(via_positional, full);
  EXPECT_EQ(manifest_to_json_value(via_positional).value(), manifest_to_json_value(full).value());

  // Published: what the scan says the sanitiser removes is gone from the
  // sanitised copy, and what it says would be published is still found there.
  EXPECT_EQ(scan_for_publication(via_positional), scan_for_publication(full));
  RadurManifest shared = via_positional;
  // The address in the description gives the scan something the sanitiser keeps, so that both
  // groups below have at least one finding.
  shared.description = "ask ada@example.com";
  const std::vector<Finding> findings = scan_for_publication(shared);
  std::vector<Finding> removed;
  std::vector<Finding> kept;
  // The conditional picks the vector itself, not a copy, so each finding lands in one group and
  // the scan's order is preserved in both.
  for (const Finding& f : findings) (f.removed_by_sanitizer ? removed : kept).push_back(f);
  EXPECT_FALSE(removed.empty());
  EXPECT_FALSE(kept.empty());
  // Scanning the sanitised copy must give exactly the kept findings, in the same order: a removed
  // one that reappears or a kept one that vanishes would mean the scan's flag and the sanitiser
  // disagree.
  EXPECT_EQ(scan_for_publication(sanitize_for_publication(shared)), kept);
}

}  // namespace
}  // namespace corvexa::types
