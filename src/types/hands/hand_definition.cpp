/*
 * Turns HAND.toml text into a HandDefinition. parse_hand_toml tries the keys at the top level
 * through parse_hand_definition and, if that fails, the `[hand]` table; both routes end in
 * build_from_table, which checks the hand's own keys and then the agent sections. A role with a
 * `base` is laid over a template file from the agents folder by build_role. Whichever way it
 * comes, a section reaches parse_single_radur_section, which can rewrite the flat layout as the
 * manifest layout so that one deserialiser serves both. Errors travel up as text, and the
 * functions share no mutable state.
 */
#include "types/hands/hand_definition.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>

#include "core/fs.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/toml/to_value.h"

namespace corvexa::types {

namespace {

using serde::Value;

// Indexed by the HandCategory value, so the order must follow the enumeration: Finance is 6 and
// stands at index 6. read_category relies on the same order when it casts an index back.
constexpr std::array<std::string_view, 8> kCategoryNames = {"Content",       "Security", "Productivity", "Development",
                                                            "Communication", "Data",     "Finance",      "Other"};

// Gives null both for a missing key and for a value that is not a table, so callers need no check
// before asking. The pointer leads into `table` and must not be used once entries are added to or
// erased from it.
const Value* key_of(const Value& table, std::string_view key) {
  return table.is_map() ? serde::find(table.as_map(), key) : nullptr;
}

// A value of another type looks the same as a missing key. Optional texts read through this keep
// their default without an error: `version = 2` leaves the version at "0.0.0".
const std::string* string_of(const Value& table, std::string_view key) {
  const Value* v = key_of(table, key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// Unlike string_of, it tells a missing key from one of the wrong type, and either is an error. An
// empty string passes.
std::expected<std::string, std::string> required_string(const Value& table, std::string_view key) {
  const Value* v = key_of(table, key);
  if (!v) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!v->is_string()) return std::unexpected(fmt::format("invalid type for `{}`, expected a string", key));
  return v->as_string();
}

// A missing key is an empty list, but a present one must be an array of strings: one other item,
// as in `tools = ["a", 1]`, fails the whole list.
std::expected<std::vector<std::string>, std::string> string_list(const Value& table, std::string_view key) {
  std::vector<std::string> out;
  const Value* v = key_of(table, key);
  if (!v) return out;
  if (!v->is_array()) return std::unexpected(fmt::format("invalid type for `{}`, expected a sequence", key));
  for (const Value& item : v->as_array()) {
    if (!item.is_string()) return std::unexpected(fmt::format("invalid type in `{}`, expected a string", key));
    out.push_back(item.as_string());
  }
  return out;
}

// An enumeration is its lower-case word, or a one-entry table whose key is
// the word.
std::expected<HandCategory, std::string> read_category(const Value& v) {
  std::string word;
  if (v.is_string()) {
    word = v.as_string();
  } else if (v.is_map() && v.as_map().size() == 1 && v.as_map().front().first.is_string()) {
    // Only the key counts; the value beside it is not looked at.
    word = v.as_map().front().first.as_string();
  } else {
    return std::unexpected(std::string("invalid type for `category`, expected a string"));
  }
  // The names are lower-cased, not the input, so "data" gives index 5 and HandCategory::Data,
  // while "Data" is an unknown variant.
  for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
    std::string lower(kCategoryNames[i]);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == lower) return static_cast<HandCategory>(i);
  }
  return std::unexpected(fmt::format("unknown variant `{}` for `category`", word));
}

// Each setting needs a string `key`, or the whole reading fails. `default` is read leniently: when
// it is missing or not a string, as in `default = 5`, default_value stays empty.
std::expected<std::vector<HandSetting>, std::string> read_settings(const Value& table) {
  std::vector<HandSetting> out;
  const Value* v = key_of(table, "settings");
  if (!v) return out;
  if (!v->is_array()) return std::unexpected(std::string("invalid type for `settings`, expected a sequence"));
  for (const Value& item : v->as_array()) {
    auto key = required_string(item, "key");
    if (!key) return std::unexpected("settings: " + key.error());
    HandSetting setting{*key, {}};
    if (const auto* d = string_of(item, "default")) setting.default_value = *d;
    out.push_back(std::move(setting));
  }
  return out;
}

Value text(std::string_view s) { return Value::string(std::string(s)); }

// Appends without looking for an entry of the same name, so a caller must put each key into a map
// only once.
void put(serde::Map& map, std::string_view key, Value value) { map.emplace_back(text(key), std::move(value)); }

// The older flat section rewritten in the manifest layout, so that one
// reader gives the manifest: its model keys gathered into `model`, an absent
// system prompt empty, `max_iterations` alone an autonomous section.
std::expected<Value, std::string> legacy_as_manifest(const Value& section) {
  if (!section.is_map()) return std::unexpected(std::string("invalid type: expected struct LegacyHandRadurConfig"));
  auto name = required_string(section, "name");
  if (!name) return std::unexpected(name.error());
  serde::Map out;
  put(out, "name", text(*name));
  // A description or module that is not a string counts as absent here and gets the default text.
  const auto* description = string_of(section, "description");
  put(out, "description", text(description ? *description : ""));
  const auto* module = string_of(section, "module");
  put(out, "module", text(module ? *module : "builtin:chat"));
  serde::Map model;
  // Copied with whatever type they have, so a wrong type is left for the manifest reader to judge.
  // Only a missing key becomes "default".
  for (std::string_view key : {"provider", "model"}) {
    const Value* v = key_of(section, key);
    put(model, key, v ? *v : text("default"));
  }
  const Value* prompt = key_of(section, "system_prompt");
  put(model, "system_prompt", prompt ? *prompt : text(""));
  // Left out when absent, so the manifest reader applies its own rule for a missing key.
  for (std::string_view key : {"api_key_env", "base_url", "max_tokens", "temperature"}) {
    if (const Value* v = key_of(section, key)) put(model, key, *v);
  }
  put(out, "model", Value::map(std::move(model)));
  if (const Value* v = key_of(section, "schedule")) put(out, "schedule", *v);
  // A written `autonomous` value wins, and `max_iterations` is then ignored. With `max_iterations
  // = 50` alone the section becomes max_iterations 50, max_restarts 10, heartbeat_interval_secs 30
  // and block_stall_degrade_after 2.
  if (const Value* v = key_of(section, "autonomous")) {
    put(out, "autonomous", *v);
  } else if (const Value* n = key_of(section, "max_iterations")) {
    serde::Map autonomous;
    put(autonomous, "max_iterations", *n);
    put(autonomous, "max_restarts", Value::uinteger(10));
    put(autonomous, "heartbeat_interval_secs", Value::uinteger(30));
    put(autonomous, "block_stall_degrade_after", Value::uinteger(2));
    put(out, "autonomous", Value::map(std::move(autonomous)));
  }
  // Keys that this function does not name are dropped, so a new flat key has to be added here to
  // reach the manifest.
  if (const Value* v = key_of(section, "exec_policy")) put(out, "exec_policy", *v);
  return Value::map(std::move(out));
}

std::expected<RadurManifest, std::string> read_manifest(const Value& section) {
  auto m = serde::from_value<RadurManifest>(section, serde::Source::Toml);
  if (!m) return std::unexpected(m.error().display());
  return std::move(*m);
}

std::expected<RadurManifest, std::string> read_legacy(const Value& section) {
  auto shaped = legacy_as_manifest(section);
  if (!shaped) return std::unexpected(shaped.error());
  return read_manifest(*shaped);
}

// Changes `base` in place: tables merge key by key, anything else is
// replaced by the overlay.
void deep_merge(Value& base, const Value& overlay) {
  // This also ends the recursion. Arrays count as plain values, so an overlay list replaces the
  // base list instead of extending it. With base {model: {provider: a, model: b}} and overlay
  // {model: {model: c}}, the result keeps provider a and takes model c.
  if (!base.is_map() || !overlay.is_map()) {
    base = overlay;
    return;
  }
  for (const auto& [key, value] : overlay.as_map()) {
    Value* found = nullptr;
    for (auto& [k, v] : base.as_map()) {
      if (k == key) found = &v;
    }
    if (found) {
      deep_merge(*found, value);
    } else {
      base.as_map().emplace_back(key, value);
    }
  }
}

// Does nothing when the value is not a table. Erasing shifts the remaining entries, so pointers
// from key_of must not be used afterwards.
void erase_key(Value& table, std::string_view key) {
  if (!table.is_map()) return;
  std::erase_if(table.as_map(), [&](const auto& kv) { return kv.first.is_string() && kv.first.as_string() == key; });
}

// A template whose model keys stand at its top level gets them gathered
// into a `model` table.
void normalise_template(Value& doc) {
  // A template that already has a `model` table is left alone. Otherwise the gathering lets a
  // role's `model` table merge key by key with the template's values; without it, the template's
  // provider would stay outside the merged table.
  const Value* model = key_of(doc, "model");
  if (model && model->is_map()) return;
  serde::Map gathered;
  for (std::string_view key : {"provider", "model", "system_prompt", "max_tokens", "temperature", "api_key_env", "base_url"}) {
    if (const Value* v = key_of(doc, key)) {
      // The value is copied before erase_key runs, since `v` points into `doc`. A top-level
      // `model` text is moved as well, which frees the name for the table appended below.
      put(gathered, key, *v);
      erase_key(doc, key);
    }
  }
  // Something gathered proves that `doc` is a table, so as_map may be called.
  if (!gathered.empty()) doc.as_map().emplace_back(text("model"), Value::map(std::move(gathered)));
}

// Reads the role's own keys first, then a manifest either from the section alone or from a
// template with the section merged over it. Errors name the role so that the user can find the
// section.
std::expected<HandRadurManifest, std::string> build_role(const std::string& role, const Value& section,
                                                         const std::optional<std::filesystem::path>& agents_dir) {
  if (!section.is_map()) return std::unexpected(fmt::format("[agents.{}] must be a table", role));
  HandRadurManifest out;
  // A value that is not a boolean is ignored and leaves the flag false.
  if (const Value* v = key_of(section, "coordinator"); v && v->kind() == serde::Kind::Bool) out.coordinator = v->as_bool();
  if (const auto* hint = string_of(section, "invoke_hint")) out.invoke_hint = *hint;
  // A `base` that is not a string counts as absent, so the section is then read by itself.
  const auto* base = string_of(section, "base");
  if (!base) {
    auto manifest = parse_single_radur_section(section);
    if (!manifest) return std::unexpected(fmt::format("[agents.{}]: {}", role, manifest.error()));
    out.manifest = std::move(*manifest);
    return out;
  }
  // Checked before the name becomes part of a path. The permitted characters include no dot and no
  // slash, so the name stays a single folder directly under agents_dir.
  if (!validate_hand_id(*base)) {
    return std::unexpected(fmt::format(
        "[agents.{}]: invalid base template name '{}': must start with an alphanumeric and contain 1-{} characters "
        "from [A-Za-z0-9_-]",
        role, *base, kMaxHandIdBytes));
  }
  if (!agents_dir) return std::unexpected(fmt::format("[agents.{}]: `base = \"{}\"` requires agents registry directory", role, *base));
  const auto path = *agents_dir / *base / "radur.toml";
  auto template_text = core::read_file(path);
  if (!template_text) {
    return std::unexpected(fmt::format("[agents.{}]: failed to read base template '{}': {}", role, path.string(),
                                       template_text.error().display()));
  }
  auto doc = core::toml::parse_to_value(*template_text);
  if (!doc) {
    return std::unexpected(fmt::format("[agents.{}]: failed to parse base template '{}': {}", role, path.string(),
                                       doc.error().display(*template_text)));
  }
  normalise_template(*doc);
  // A copy is needed because `section` is const. The three keys belong to the role and not to its
  // manifest, so they are taken out before the merge.
  Value overlay = section;
  for (std::string_view key : {"coordinator", "invoke_hint", "base"}) erase_key(overlay, key);
  deep_merge(*doc, overlay);
  // The merged document, not the section, decides the layout and the schedule rule, so a
  // template's `autonomous` or `schedule` counts as if the role had written it.
  auto manifest = parse_single_radur_section(*doc);
  if (!manifest) return std::unexpected(fmt::format("[agents.{}] (merged with base '{}'): {}", role, *base, manifest.error()));
  out.manifest = std::move(*manifest);
  out.base = *base;
  return out;
}

// Reads one table as a hand, be it the document root or its `[hand]` table. The first problem ends
// the reading, so the order of the checks decides which error the user sees.
std::expected<HandDefinition, std::string> build_from_table(const Value& root,
                                                            const std::optional<std::filesystem::path>& agents_dir) {
  if (!root.is_map()) return std::unexpected(std::string("invalid type: expected struct HandDefinitionRaw"));
  HandDefinition def;
  auto id = required_string(root, "id");
  if (!id) return std::unexpected(id.error());
  if (const auto* version = string_of(root, "version")) def.version = *version;
  auto name = required_string(root, "name");
  if (!name) return std::unexpected(name.error());
  auto description = required_string(root, "description");
  if (!description) return std::unexpected(description.error());
  const Value* category = key_of(root, "category");
  if (!category) return std::unexpected(std::string("missing field `category`"));
  auto cat = read_category(*category);
  if (!cat) return std::unexpected(cat.error());
  if (const auto* icon = string_of(root, "icon")) def.icon = *icon;
  // Pairs each key with the member it fills, so that the four lists share one check.
  for (auto [key, list] : {std::pair{"tools", &def.tools}, std::pair{"skills", &def.skills},
                           std::pair{"mcp_servers", &def.mcp_servers}, std::pair{"allowed_plugins", &def.allowed_plugins}}) {
    auto read = string_list(root, key);
    if (!read) return std::unexpected(read.error());
    *list = std::move(*read);
  }
  auto settings = read_settings(root);
  if (!settings) return std::unexpected(settings.error());
  def.settings = std::move(*settings);
  def.name = std::move(*name);
  def.description = std::move(*description);
  def.category = *cat;

  // The form of the id is checked only after the other hand keys have been read, so a missing name
  // is reported before a malformed id.
  if (auto valid = validate_hand_id(*id); !valid) return std::unexpected(valid.error());
  def.id = std::move(*id);
  // A present `agents` key settles the matter: `radur` and `agent` are then not looked at, even if
  // they exist.
  if (const Value* agents = key_of(root, "agents")) {
    if (!agents->is_map()) return std::unexpected(std::string("invalid type for `agents`, expected a table"));
    if (agents->as_map().empty()) return std::unexpected(std::string("Hand must define at least one agent in [agents.*]"));
    // Sorting by role name makes the outcome independent of the file's order: if roles "b" and "a"
    // both fail, the error is about "a". The pointers lead into `root`, which outlives the loop.
    std::map<std::string, const Value*> roles;
    for (const auto& [k, v] : agents->as_map()) {
      if (k.is_string()) roles[k.as_string()] = &v;
    }
    for (const auto& [role, section] : roles) {
      auto built = build_role(role, *section, agents_dir);
      if (!built) return std::unexpected(built.error());
      def.agents.emplace(role, std::move(*built));
    }
    return def;
  }
  // `radur` is preferred; `agent` is used only when it is absent.
  const Value* single = key_of(root, "radur");
  if (!single) single = key_of(root, "agent");
  if (!single) return std::unexpected(std::string("Hand must define either [agent] or [agents.*]"));
  if (key_of(*single, "base")) {
    return std::unexpected(std::string(
        "[agent] does not support `base` template references. Use [agents.main] with `base = \"...\"` instead."));
  }
  auto manifest = parse_single_radur_section(*single);
  if (!manifest) return std::unexpected(manifest.error());
  // A single section becomes the role "main" and is marked coordinator whatever it says itself,
  // with no invoke hint and no base.
  def.agents.emplace("main", HandRadurManifest{true, std::nullopt, std::nullopt, std::move(*manifest)});
  return def;
}

}  // namespace

std::string_view hand_category_name(HandCategory category) {
  return kCategoryNames[static_cast<std::size_t>(category)];
}

// The pointer leads into `agents` and holds only while that entry exists. With "alpha" unmarked
// and "beta" marked the result is "beta"; with neither marked it is "alpha".
const std::pair<const std::string, HandRadurManifest>* HandDefinition::coordinator() const {
  for (const auto& role : agents) {
    if (role.second.coordinator) return &role;
  }
  return agents.empty() ? nullptr : &*agents.begin();
}

std::expected<void, std::string> validate_hand_id(std::string_view id) {
  // The length test comes first because front() below needs a non-empty id. It counts bytes, so
  // 128 pass and 129 fail.
  if (id.empty() || id.size() > kMaxHandIdBytes) {
    return std::unexpected(fmt::format("Hand id must be 1-{} characters, got {}", kMaxHandIdBytes, id.size()));
  }
  // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
  const auto ok = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
  // "-a" fails on its first character, while "a-" and "7" pass.
  const bool valid = std::ranges::all_of(id, ok) && std::isalnum(static_cast<unsigned char>(id.front()));
  if (!valid) {
    return std::unexpected(
        fmt::format("Hand id '{}' is invalid: must start with an alphanumeric and contain only [A-Za-z0-9_-]", id));
  }
  return {};
}

std::expected<RadurManifest, std::string> parse_single_radur_section(const Value& section) {
  const Value* model = key_of(section, "model");
  // This only picks which reader goes first, since the other still gets its turn. A plain text
  // such as `model = "x"` points to the flat layout.
  const bool manifest_layout = model && model->is_map();
  auto first = manifest_layout ? read_manifest(section) : read_legacy(section);
  std::expected<RadurManifest, std::string> read = std::move(first);
  if (!read) {
    auto second = manifest_layout ? read_legacy(section) : read_manifest(section);
    if (!second) return std::unexpected("Failed to parse [agent] section: " + second.error());
    read = std::move(second);
  }
  // An `autonomous` section without a `schedule` makes the agent continuous:
  // heartbeat_interval_secs = 60 gives Continuous{60}. The test looks at the keys as written, so
  // an explicit schedule stays as it is. So does that of a flat section with only
  // `max_iterations`, although legacy_as_manifest gave it an autonomous part.
  if (section.is_map() && key_of(section, "autonomous") && !key_of(section, "schedule") &&
      read->schedule.get_if<ScheduleMode::Reactive>() && read->autonomous) {
    read->schedule.value = ScheduleMode::Continuous{read->autonomous->heartbeat_interval_secs};
  }
  return read;
}

std::expected<HandDefinition, std::string> parse_hand_definition(std::string_view text,
                                                                 const std::optional<std::filesystem::path>& agents_dir) {
  if (text.size() > kMaxHandTomlBytes) return std::unexpected(std::string("Failed to parse HAND.toml: file too large"));
  auto doc = core::toml::parse_to_value(text);
  if (!doc) return std::unexpected("Failed to parse HAND.toml: " + doc.error().display(text));
  // source_toml is still empty in this result; parse_hand_toml fills it in.
  return build_from_table(*doc, agents_dir);
}

std::expected<HandDefinition, std::string> parse_hand_toml(std::string_view text,
                                                           const std::optional<std::filesystem::path>& agents_dir) {
  auto flat = parse_hand_definition(text, agents_dir);
  if (flat) {
    // The whole text is kept, also for the wrapped form, where it still includes the `[hand]`
    // level.
    flat->source_toml = std::string(text);
    return flat;
  }
  // The flat error goes only to the log. A flat file without `category`, for example, comes back
  // to the caller as having no [hand] section.
  core::log::event(core::log::Level::Debug, "Flat parse failed for hand (trying wrapped): " + flat.error());
  // Parsed a second time because parse_hand_definition does not hand out its document. A syntax
  // error therefore fails here as well.
  auto doc = core::toml::parse_to_value(text);
  if (!doc) return std::unexpected("Wrapped parse also failed: " + doc.error().display(text));
  const Value* hand = key_of(*doc, "hand");
  if (!hand) return std::unexpected(std::string("Wrapped parse also failed: no [hand] section"));
  auto wrapped = build_from_table(*hand, agents_dir);
  if (!wrapped) return std::unexpected("Wrapped parse also failed: " + wrapped.error());
  wrapped->source_toml = std::string(text);
  return wrapped;
}

}  // namespace corvexa::types
