/*
 * Writes hand instances as JSON state text and reads such text back into entries. hand_state_text
 * builds a record for each instance that is not inactive. read_hand_state_text first holds the
 * records to the current form through strict_record, where one bad record rejects the whole
 * attempt, and otherwise falls back to lenient_pass, which keeps what it can. On both routes
 * errored and inactive hands are dropped and normalize_coordinator_role settles the coordinator.
 * Text that cannot be used is logged and returned as a failed load.
 */
#include "types/hands/hand_state.h"

#include <cmath>
#include <limits>

#include "core/log.h"
#include "core/serde/serde.h"

namespace corvexa::types {

namespace {

using Level = core::log::Level;
using Kind = HandStatus::Kind;

// Indexed by the Kind value, so the order must match that enumeration.
constexpr std::string_view kStatusNames[] = {"Active", "Paused", "Error", "Inactive"};

// Error is left out because it carries a text; a bare "Error" is therefore not a readable status.
std::optional<Kind> unit_kind(std::string_view name) {
  if (name == "Active") return Kind::Active;
  if (name == "Paused") return Kind::Paused;
  if (name == "Inactive") return Kind::Inactive;
  return std::nullopt;
}

// Matches the exact lower-case words, so "Auto" gives none.
std::optional<WebSearchAugmentationMode> web_mode(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  if (s == "off") return WebSearchAugmentationMode::Off;
  if (s == "auto") return WebSearchAugmentationMode::Auto;
  if (s == "always") return WebSearchAugmentationMode::Always;
  return std::nullopt;
}

// Auto shares the final return, which gives the function a result on each path. The words must
// stay the same as those web_mode reads, or written overrides would not read back.
std::string_view web_mode_name(WebSearchAugmentationMode mode) {
  switch (mode) {
    case WebSearchAugmentationMode::Off: return "off";
    case WebSearchAugmentationMode::Always: return "always";
    case WebSearchAugmentationMode::Auto: break;
  }
  return "auto";
}

// Takes whole numbers from 0 to 4294967295. 4294967296, -1 and 3.0 give none, the last because the
// JSON library keeps it as a floating-point number.
std::optional<std::uint32_t> u32_of(const Json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  // Unsigned values are handled apart, because reading one above the signed 64-bit range as signed
  // would not keep its value.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  const auto n = v.get<std::int64_t>();
  if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  return std::nullopt;
}

// One unreadable id rejects the whole map instead of dropping that role. An empty object is
// accepted and gives an empty map.
std::optional<std::map<std::string, RadurId>> radur_ids_of(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  std::map<std::string, RadurId> out;
  for (const auto& [role, id] : v.items()) {
    if (!id.is_string()) return std::nullopt;
    auto parsed = RadurId::parse(id.get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    out.emplace(role, *parsed);
  }
  return out;
}

// A timestamp key: missing or null is none; any other value must read.
std::optional<std::optional<core::Timestamp>> time_of(const Json& record, std::string_view key) {
  // The outer optional is none when the value cannot be read, the inner one when there is no time.
  // A null thus succeeds without a time, while "yesterday" fails.
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::optional<core::Timestamp>{};
  if (!it->is_string()) return std::nullopt;
  auto t = core::parse_rfc3339(it->get_ref<const std::string&>());
  if (!t) return std::nullopt;
  return std::optional<core::Timestamp>{*t};
}

// Overrides kept under "__model_overrides__" in the settings of older
// writers: model, provider, max_tokens and temperature.
void take_config_overrides(HandStateEntry& entry) {
  const auto it = entry.config.find("__model_overrides__");
  if (it == entry.config.end() || !it->is_object()) return;
  // The settings are only read: the key itself stays in config.
  for (const auto& [role, value] : it->items()) {
    if (!value.is_object()) continue;
    HandRadurRuntimeOverride o;
    if (auto m = value.find("model"); m != value.end() && m->is_string()) o.model = m->get<std::string>();
    if (auto p = value.find("provider"); p != value.end() && p->is_string()) o.provider = p->get<std::string>();
    // A value that does not fit costs only its own field: with model "x" and max_tokens -1, the
    // override keeps the model and has no max_tokens.
    if (auto t = value.find("max_tokens"); t != value.end()) o.max_tokens = u32_of(*t);
    if (auto t = value.find("temperature"); t != value.end() && t->is_number()) o.temperature = t->get<float>();
    // Without this check a role with nothing usable would get an empty override entry.
    if (!o.model && !o.provider && !o.max_tokens && !o.temperature) continue;
    // try_emplace keeps an override the entry already holds for the role, so the record's own key
    // wins over the older one.
    entry.radur_runtime_overrides.try_emplace(role, std::move(o));
  }
}

// Decides whether a record is dropped and logs the reason, so it should run once per record.
// Active and paused hands are kept.
bool skipped(const std::string& hand, const HandStatus& status) {
  if (status.kind == Kind::Error) {
    core::log::event(Level::Info, "Skipping errored hand from persisted state", {{"hand", hand}, {"error", status.error}});
    return true;
  }
  if (status.kind == Kind::Inactive) {
    core::log::event(Level::Info, "Skipping inactive hand from persisted state", {{"hand", hand}});
    return true;
  }
  return false;
}

// One record of the current form, or none when it does not fit that form.
std::optional<HandStateEntry> strict_record(const Json& r) {
  if (!r.is_object()) return std::nullopt;
  HandStateEntry e;
  const auto hand = r.find("hand_id");
  const auto id = r.find("instance_id");
  const auto config = r.find("config");
  const auto ids = r.find("radur_ids");
  const auto status = r.find("status");
  // The lookups are tested together before one is dereferenced. These five keys must be present;
  // the ones read further down may be missing or null.
  if (hand == r.end() || !hand->is_string() || id == r.end() || !id->is_string() || config == r.end() ||
      !config->is_object() || ids == r.end() || status == r.end()) {
    return std::nullopt;
  }
  e.hand_id = hand->get<std::string>();
  auto uuid = core::Uuid::parse(id->get_ref<const std::string&>());
  if (!uuid) return std::nullopt;
  e.instance_id = *uuid;
  e.config = *config;
  auto radurs = radur_ids_of(*ids);
  if (!radurs) return std::nullopt;
  e.radur_ids = std::move(*radurs);
  auto st = hand_status_from_json(*status);
  if (!st) return std::nullopt;
  e.status = *st;
  // Missing and null both mean no overrides, but one unreadable override fails the record.
  if (auto o = r.find("radur_runtime_overrides"); o != r.end() && !o->is_null()) {
    if (!o->is_object()) return std::nullopt;
    for (const auto& [role, value] : o->items()) {
      auto read = hand_override_from_json(value);
      if (!read) return std::nullopt;
      e.radur_runtime_overrides.emplace(role, std::move(*read));
    }
  }
  if (auto c = r.find("coordinator_role"); c != r.end() && !c->is_null()) {
    if (!c->is_string()) return std::nullopt;
    e.coordinator_role = c->get<std::string>();
  }
  auto activated = time_of(r, "activated_at");
  auto updated = time_of(r, "updated_at");
  // Tests the outer optionals only, so a record without times still passes.
  if (!activated || !updated) return std::nullopt;
  e.activated_at = *activated;
  e.updated_at = *updated;
  return e;
}

// The lenient status: anything unreadable counts as Active.
HandStatus lenient_status(const Json& r) {
  const auto it = r.find("status");
  if (it == r.end()) return {};
  return hand_status_from_json(*it).value_or(HandStatus{});
}

// Only a string hand_id is required. Other keys that are missing or of the wrong type leave their
// member at its initial value, and the status decides whether the record is kept at all.
std::optional<HandStateEntry> lenient_record(const Json& r) {
  if (!r.is_object()) return std::nullopt;
  const auto hand = r.find("hand_id");
  if (hand == r.end() || !hand->is_string()) return std::nullopt;
  HandStateEntry e;
  e.hand_id = hand->get<std::string>();
  e.status = lenient_status(r);
  if (skipped(e.hand_id, e.status)) return std::nullopt;
  if (auto c = r.find("config"); c != r.end() && c->is_object()) e.config = *c;
  // This form has a single agent id, which becomes the role "main".
  if (auto id = r.find("radur_id"); id != r.end() && id->is_string()) {
    if (auto parsed = RadurId::parse(id->get_ref<const std::string&>())) e.radur_ids.emplace("main", *parsed);
  }
  std::optional<std::string> preferred;
  if (auto c = r.find("coordinator_role"); c != r.end() && c->is_string()) preferred = c->get<std::string>();
  // Runs after the ids are filled in, because the preferred role counts only if it is among them:
  // with just "main" present, a stored "lead" becomes "main".
  e.coordinator_role = HandInstance::normalize_coordinator_role(e.radur_ids, preferred);
  if (auto id = r.find("instance_id"); id != r.end() && id->is_string()) {
    if (auto parsed = core::Uuid::parse(id->get_ref<const std::string&>())) e.instance_id = *parsed;
  }
  return e;
}

HandStateRead lenient_pass(const Json& instances) {
  HandStateRead out{{}, HandStateLoad::Loaded};
  for (const Json& r : instances) {
    // The limit counts kept entries, so dropped records do not use it up. Once it is reached, the
    // remaining records are ignored.
    if (out.entries.size() >= kMaxHandStateInstances) break;
    if (auto e = lenient_record(r)) out.entries.push_back(std::move(*e));
  }
  return out;
}

// The result has no entries but is marked Failed, which sets it apart from a Loaded state that
// holds no hands.
HandStateRead failed(std::string_view message) {
  core::log::event(Level::Warn, std::string(message));
  return {{}, HandStateLoad::Failed};
}

}  // namespace

// An error is an object with its text, as in {"Error": "disk full"}; the other kinds are plain
// strings such as "Paused".
Json hand_status_json(const HandStatus& status) {
  if (status.kind == Kind::Error) return Json{{"Error", status.error}};
  return std::string(kStatusNames[static_cast<std::size_t>(status.kind)]);
}

std::optional<HandStatus> hand_status_from_json(const Json& value) {
  if (value.is_string()) {
    auto kind = unit_kind(value.get_ref<const std::string&>());
    if (!kind) return std::nullopt;
    return HandStatus{*kind, {}};
  }
  // The size test guarantees that begin() below has an entry to give.
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  const auto first = value.begin();
  const std::string& name = first.key();
  const Json& inner = first.value();
  if (name == "Error") {
    if (!inner.is_string()) return std::nullopt;
    return HandStatus{Kind::Error, inner.get<std::string>()};
  }
  // A kind without a text may also come as an object holding null, so {"Paused": null} reads like
  // "Paused", while {"Paused": 1} is refused.
  auto kind = unit_kind(name);
  if (!kind || !inner.is_null()) return std::nullopt;
  return HandStatus{*kind, {}};
}

// Dumping the text as JSON supplies the quotes and escapes: an error of disk full gives
// Error("disk full").
std::string hand_status_debug(const HandStatus& status) {
  std::string out(kStatusNames[static_cast<std::size_t>(status.kind)]);
  if (status.kind == Kind::Error) out += "(" + Json(status.error).dump() + ")";
  return out;
}

void HandRadurRuntimeOverride::merge(const HandRadurRuntimeOverride& newer) {
  if (newer.model) model = newer.model;
  if (newer.provider) provider = newer.provider;
  // These two hold an optional within an optional: the outer level says that the field was given,
  // and the inner one may be empty. Testing only the outer level lets a newer empty value replace
  // an older text.
  if (newer.api_key_env.value) api_key_env = newer.api_key_env;
  if (newer.base_url.value) base_url = newer.base_url;
  if (newer.max_tokens) max_tokens = newer.max_tokens;
  if (newer.temperature) temperature = newer.temperature;
  if (newer.web_search_augmentation) web_search_augmentation = newer.web_search_augmentation;
}

Json hand_override_json(const HandRadurRuntimeOverride& o) {
  Json out = Json::object();
  if (o.model) out["model"] = *o.model;
  if (o.provider) out["provider"] = *o.provider;
  for (auto [key, field] : {std::pair{"api_key_env", &o.api_key_env}, std::pair{"base_url", &o.base_url}}) {
    // Gives no key when the field is unset, null when it is set to no text, and the text
    // otherwise.
    if (field->value) out[key] = *field->value ? Json(**field->value) : Json(nullptr);
  }
  if (o.max_tokens) out["max_tokens"] = *o.max_tokens;
  // JSON has no form for infinity or NaN, so such a temperature is written as null, which
  // hand_override_from_json takes as unset.
  if (o.temperature) out["temperature"] = std::isfinite(*o.temperature) ? Json(*o.temperature) : Json(nullptr);
  if (o.web_search_augmentation) out["web_search_augmentation"] = std::string(web_mode_name(*o.web_search_augmentation));
  return out;
}

// A known field of the wrong type rejects the whole override, in contrast to
// take_config_overrides. Unknown keys are ignored.
std::optional<HandRadurRuntimeOverride> hand_override_from_json(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  HandRadurRuntimeOverride o;
  // Returns false only for a value of the wrong type; missing and null count as success and leave
  // `out` untouched.
  const auto text = [&](std::string_view key, std::optional<std::string>& out) {
    const auto it = v.find(key);
    if (it == v.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("model", o.model) || !text("provider", o.provider)) return std::nullopt;
  for (auto [key, field] : {std::pair{"api_key_env", &o.api_key_env}, std::pair{"base_url", &o.base_url}}) {
    std::optional<std::string> read;
    if (!text(key, read)) return std::nullopt;
    // The extra wrapping sets the outer level, marking the field as given, with the text inside.
    if (read) field->value = std::optional<std::string>(std::move(*read));
  }
  if (auto it = v.find("max_tokens"); it != v.end() && !it->is_null()) {
    // Null was ruled out above, so none from u32_of means a value of the wrong type or out of
    // range.
    o.max_tokens = u32_of(*it);
    if (!o.max_tokens) return std::nullopt;
  }
  if (auto it = v.find("temperature"); it != v.end() && !it->is_null()) {
    if (!it->is_number()) return std::nullopt;
    o.temperature = it->get<float>();
  }
  if (auto it = v.find("web_search_augmentation"); it != v.end() && !it->is_null()) {
    o.web_search_augmentation = web_mode(*it);
    if (!o.web_search_augmentation) return std::nullopt;
  }
  return o;
}

// Gives a role that exists in `ids`, or none when there are no ids. With roles "a" and "main", a
// preferred "x" gives "main"; with "a" and "b" it gives "a", the first in order.
std::optional<std::string> HandInstance::normalize_coordinator_role(const std::map<std::string, RadurId>& ids,
                                                                    const std::optional<std::string>& preferred) {
  if (preferred && ids.contains(*preferred)) return preferred;
  if (ids.size() == 1) return ids.begin()->first;
  if (ids.contains("main")) return std::string("main");
  // Must come before the last return, since begin() of an empty map cannot be dereferenced.
  if (ids.empty()) return std::nullopt;
  return ids.begin()->first;
}

// Searches the roles one by one and gives the first that holds the id, or none.
std::optional<std::string> HandInstance::role_of(const RadurId& radur) const {
  for (const auto& [role, id] : radur_ids) {
    if (id == radur) return role;
  }
  return std::nullopt;
}

std::string hand_state_text(const std::vector<HandInstance>& instances) {
  Json list = Json::array();
  for (const auto& i : instances) {
    // Inactive hands are not written. Errored ones are, although reading the text back skips them.
    if (i.status.kind == Kind::Inactive) continue;
    Json r = Json::object();
    r["hand_id"] = i.hand_id;
    r["instance_id"] = i.instance_id.to_string();
    // strict_record requires an object here, so anything else is written as an empty one.
    r["config"] = i.config.is_object() ? i.config : Json::object();
    if (!i.radur_runtime_overrides.empty()) {
      Json o = Json::object();
      for (const auto& [role, value] : i.radur_runtime_overrides) o[role] = hand_override_json(value);
      r["radur_runtime_overrides"] = std::move(o);
    }
    Json ids = Json::object();
    for (const auto& [role, id] : i.radur_ids) ids[role] = id.to_string();
    r["radur_ids"] = std::move(ids);
    // Left out when unset; strict_record accepts the missing key.
    if (i.coordinator_role) r["coordinator_role"] = *i.coordinator_role;
    r["status"] = hand_status_json(i.status);
    r["activated_at"] = core::format_rfc3339(i.activated_at);
    r["updated_at"] = core::format_rfc3339(i.updated_at);
    list.push_back(std::move(r));
  }
  Json root = Json::object();
  root["version"] = kHandStateVersion;
  root["instances"] = std::move(list);
  return dump_json(root, 2);
}

HandStateRead read_hand_state_text(std::string_view text) {
  if (text.size() > kMaxHandStateBytes) return failed("Failed to parse hand state file as JSON");
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // line tests.
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return failed("Failed to parse hand state file as JSON");
  // The current form, all or nothing.
  if (doc.is_object() && doc.contains("version") && u32_of(doc["version"]) && doc.contains("instances") &&
      doc["instances"].is_array() && doc["instances"].size() <= kMaxHandStateInstances) {
    // Records are collected before one is accepted. If the second of three does not fit, the first
    // is given up too and the lenient pass reads the list from its start.
    std::vector<HandStateEntry> records;
    bool strict = true;
    for (const Json& r : doc["instances"]) {
      auto e = strict_record(r);
      if (!e) {
        strict = false;
        break;
      }
      records.push_back(std::move(*e));
    }
    if (strict) {
      HandStateRead out{{}, HandStateLoad::Loaded};
      for (auto& e : records) {
        // Called only once the whole list has passed, so a fallback to the lenient pass does not
        // log the same hand twice.
        if (skipped(e.hand_id, e.status)) continue;
        e.coordinator_role = HandInstance::normalize_coordinator_role(e.radur_ids, e.coordinator_role);
        take_config_overrides(e);
        out.entries.push_back(std::move(e));
      }
      return out;
    }
  }
  // A bare array is taken as a list of records without a version.
  if (doc.is_array()) return lenient_pass(doc);
  if (!doc.is_object() || !doc.contains("version")) return failed("Hand state file has unrecognized format");
  if (!doc.contains("instances") || !doc["instances"].is_array()) return failed("Hand state file has no instances array");
  // A versioned document gets here when its version is not an unsigned 32-bit number, its list is
  // over the limit or a record failed the strict form.
  return lenient_pass(doc["instances"]);
}

}  // namespace corvexa::types
