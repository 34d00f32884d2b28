/*
 * Turns trigger patterns and whole triggers into JSON and back, describes events as text and
 * decides whether a pattern matches an event. One table of kinds drives the reading, writing and
 * debug text of patterns, so a kind's names and its field are kept in one place. Matching looks at
 * the event's payload and, for content patterns, at a description handed in by the caller. Readers
 * report the first problem they find as a text, and no state is kept between calls.
 */
#include "kernel/events/trigger.h"

#include <array>

#include <fmt/format.h>

#include "core/serde/json_value.h"
#include "core/text.h"

namespace corvexa::kernel {

namespace {

using K = TriggerPattern::Kind;
using types::Event;

// Describes one pattern kind. A required field is kept in the pattern's `text` and an optional one
// in its `filter`, and `optional_field` selects between the two when reading and writing.
struct KindRow {
  K kind;
  std::string_view name;      // the written form
  std::string_view readable;  // the debug form
  std::string_view field;     // empty: no fields
  bool optional_field;
};

// The rows must stand in the order of the enum's values, since row_of uses the kind as an index. A
// kind added to the enum needs its row at the same place and a larger array size.
constexpr std::array<KindRow, 12> kKinds = {{
    {K::Lifecycle, "lifecycle", "Lifecycle", "", false},
    {K::RadurSpawned, "radur_spawned", "RadurSpawned", "name_pattern", false},
    {K::RadurTerminated, "radur_terminated", "RadurTerminated", "", false},
    {K::System, "system", "System", "", false},
    {K::SystemKeyword, "system_keyword", "SystemKeyword", "keyword", false},
    {K::MemoryUpdate, "memory_update", "MemoryUpdate", "", false},
    {K::MemoryKeyPattern, "memory_key_pattern", "MemoryKeyPattern", "key_pattern", false},
    {K::All, "all", "All", "", false},
    {K::ContentMatch, "content_match", "ContentMatch", "substring", false},
    {K::TaskPosted, "task_posted", "TaskPosted", "assignee_match", true},
    {K::TaskClaimed, "task_claimed", "TaskClaimed", "creator_match", true},
    {K::TaskCompleted, "task_completed", "TaskCompleted", "creator_match", true},
}};

const KindRow& row_of(K kind) { return kKinds[static_cast<std::size_t>(kind)]; }

const KindRow* row_named(std::string_view name) {
  for (const KindRow& row : kKinds) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Lists the known kinds from the table, so the message stays right when a row is added.
std::string unknown_kind(std::string_view name) {
  std::string list;
  for (const KindRow& row : kKinds) list += (list.empty() ? "`" : ", `") + std::string(row.name) + "`";
  return fmt::format("unknown variant `{}`, expected one of {}", name, list);
}

// The field of a kind with fields, from its object or array form.
std::expected<TriggerPattern, std::string> read_fields(const KindRow& row, const Json& body) {
  // Accepts the field as {"name_pattern": "x"} or as ["x"]. Other keys in the object are ignored.
  // An empty object or array leaves `value` null, which is an error for a required field and means
  // no filter for an optional one.
  TriggerPattern pattern{row.kind, {}, {}};
  const Json* value = nullptr;
  if (body.is_object()) {
    std::size_t seen = 0;
    for (auto it = body.begin(); it != body.end(); ++it) {
      if (it.key() == row.field) {
        ++seen;
        value = &it.value();
      }
    }
    if (seen > 1) return std::unexpected(fmt::format("duplicate field `{}`", row.field));
  } else if (body.is_array()) {
    if (!body.empty()) value = &body[0];
    if (body.size() > 1) return std::unexpected(fmt::format("invalid length {}, expected 1 element", body.size()));
  } else {
    return std::unexpected(fmt::format("invalid type for `{}`, expected a map", row.name));
  }
  if (row.optional_field) {
    // A missing field and an explicit null both mean no filter.
    if (value == nullptr || value->is_null()) return pattern;
    if (!value->is_string()) return std::unexpected(fmt::format("invalid type for `{}`, expected a string", row.field));
    pattern.filter = value->get<std::string>();
    return pattern;
  }
  if (value == nullptr) return std::unexpected(fmt::format("missing field `{}`", row.field));
  if (!value->is_string()) return std::unexpected(fmt::format("invalid type for `{}`, expected a string", row.field));
  pattern.text = value->get<std::string>();
  return pattern;
}

std::string lower(std::string_view text) { return core::to_lower(text); }

// An empty needle is found in any text, so a pattern with an empty text matches each event of its
// kind.
bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Text cut to at most `max` bytes, moved back to a character boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte that would be dropped. While it is a UTF-8 continuation byte the
  // cut would split a character, so it moves back. With max 200 and a three-byte character at
  // bytes 199 to 201, end goes from 200 to 199 and the whole character is left out.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The bytes come from tools and outside callers, so they go through the
// bounded reader.
std::optional<Json> parse_custom(const std::string& bytes) {
  // The reason for a failed parse is dropped, as the caller just needs to know that the bytes are
  // not readable JSON.
  auto parsed = core::serde::parse_json_value(bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// These texts become part of the event description, which content patterns search, so a change of
// wording can change which triggers fire.
std::string describe_system(const types::SystemPayload& p) {
  using S = types::SystemPayload::Kind;
  switch (p.kind) {
    case S::KernelStarted: return "Kernel started";
    case S::KernelStopping: return "Kernel stopping";
    case S::QuotaWarning:
      return fmt::format("Quota warning: agent {}, {} at {:.1f}%", p.radur_id.to_string(), p.resource, p.usage_percent);
    case S::HealthCheck: return "Health check: " + p.status;
    case S::QuotaEnforced:
      return fmt::format("Quota enforced: agent {}, spent ${:.4f} / ${:.4f}", p.radur_id.to_string(), p.spent, p.limit);
    case S::ModelRouted:
      return fmt::format("Model routed: agent {}, complexity={}, model={}", p.radur_id.to_string(), p.complexity, p.model);
    case S::UserAction: return fmt::format("User action: {} {} -> {}", p.user_id, p.action, p.result);
    case S::HealthCheckFailed:
      return fmt::format("Health check failed: agent {}, unresponsive for {}s", p.radur_id.to_string(), p.unresponsive_secs);
    case S::TaskPosted: return "Task posted: " + p.task_id + " \"" + p.title + "\"";
    case S::TaskClaimed: return fmt::format("Task claimed: {} by {}", p.task_id, p.claimed_by);
    case S::TaskCompleted: return fmt::format("Task completed: {} by {} result={}", p.task_id, p.completed_by, p.result);
  }
  // Reached for a kind value without a case of its own; the description is then empty.
  return {};
}

std::string describe_lifecycle(const types::LifecyclePayload& p) {
  using L = types::LifecyclePayload::Kind;
  const std::string id = p.radur_id.to_string();
  switch (p.kind) {
    case L::Spawned: return fmt::format("Radur '{}' (id: {}) was spawned", p.name, id);
    case L::Started: return fmt::format("Radur {} started", id);
    case L::Suspended: return fmt::format("Radur {} suspended", id);
    case L::Resumed: return fmt::format("Radur {} resumed", id);
    case L::Terminated: return fmt::format("Radur {} terminated: {}", id, p.reason);
    case L::Crashed: return fmt::format("Radur {} crashed: {}", id, p.error);
  }
  return {};
}

// Visitor with one overload for each payload type. std::visit needs an answer for each
// alternative, so a new payload type without an overload does not compile.
struct Describe {
  std::string operator()(const types::MessagePayload& p) const {
    return fmt::format("Message from {}: {}", types::display_name(p.role), p.content);
  }
  std::string operator()(const types::ToolResultPayload& p) const {
    // Tool output is cut to 200 bytes without a mark, so a content pattern cannot find text beyond
    // that point.
    return fmt::format("Tool '{}' {} ({}ms): {}", p.tool_id, p.success ? "succeeded" : "failed", p.execution_time_ms,
                       cut_at_boundary(p.content, 200));
  }
  std::string operator()(const types::MemoryUpdatePayload& p) const {
    return fmt::format("Memory {} on key '{}' for agent {}", types::display_name(p.operation), p.key,
                       p.radur_id.to_string());
  }
  std::string operator()(const types::LifecyclePayload& p) const { return describe_lifecycle(p); }
  std::string operator()(const types::NetworkPayload& p) const {
    return "Network event: " + types::network_payload_debug_text(p);
  }
  std::string operator()(const types::SystemPayload& p) const { return describe_system(p); }
  std::string operator()(const types::ApprovalRequestedPayload& p) const {
    return fmt::format("Approval requested: agent {} wants to use tool '{}' (risk: {}): {}", p.radur_id, p.tool_name,
                       p.risk_level, p.description);
  }
  std::string operator()(const types::ApprovalResolvedPayload& p) const {
    return fmt::format("Approval resolved: request {} \u2014 {}", p.request_id, p.decision);
  }
  std::string operator()(const types::CustomPayload& p) const {
    const auto parsed = parse_custom(p.bytes);
    // Bytes that are not JSON are described by their size alone, which keeps raw data out of the
    // text.
    if (!parsed) return fmt::format("Custom event ({} bytes)", p.bytes.size());
    // Stays "unknown" when the payload is not an object, has no `type` or has one that is not a
    // string.
    std::string type = "unknown";
    if (parsed->is_object()) {
      const auto it = parsed->find("type");
      if (it != parsed->end() && it->is_string()) type = it->get<std::string>();
    }
    std::string text = parsed->dump();
    // The limit of 300 bytes applies before the dots, so the payload part can reach 303 bytes.
    if (text.size() > 300) text = std::string(cut_at_boundary(text, 300)) + "...";
    return fmt::format("Custom event: type={}, payload={}", type, text);
  }
};

template <class T>
const T* payload_as(const Event& event) {
  // Null when the event carries another payload. The pointer leads into the event and is valid no
  // longer than the event is.
  return std::get_if<T>(&event.payload);
}

const types::SystemPayload* system_of(const Event& event, types::SystemPayload::Kind kind) {
  const auto* p = payload_as<types::SystemPayload>(event);
  return p != nullptr && p->kind == kind ? p : nullptr;
}

// An empty result has two meanings: a null value, which is allowed, and a bad value, which also
// fills `error`. The caller has to look at `error` to tell them apart.
std::optional<types::RadurId> optional_radur(const Json& value, std::string_view key, std::string& error) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) {
    error = fmt::format("invalid type for `{}`, expected a UUID text", key);
    return std::nullopt;
  }
  auto id = types::RadurId::parse(value.get<std::string>());
  if (!id) {
    error = fmt::format("invalid UUID for `{}`", key);
    return std::nullopt;
  }
  return *id;
}

// Unlike optional_radur, a null is an error here, so callers with an optional time must test for
// null first. An empty result therefore always comes with a filled `error`.
std::optional<core::Timestamp> read_time(const Json& value, std::string_view key, std::string& error) {
  if (!value.is_string()) {
    error = fmt::format("invalid type for `{}`, expected an RFC 3339 text", key);
    return std::nullopt;
  }
  auto t = core::parse_rfc3339(value.get<std::string>());
  if (!t) {
    error = fmt::format("invalid timestamp for `{}`", key);
    return std::nullopt;
  }
  return *t;
}

// The order matters twice: the array form of a stored trigger gives its values in this order, and
// trigger_from_store_json reads its slots by these positions. The first 8 keys, up to `max_fires`,
// are required and the last 5 are optional, so a new key belongs at the end.
constexpr std::array<std::string_view, 13> kStoreKeys = {
    "id",         "radur_id",     "pattern",      "prompt_template", "enabled",       "created_at", "fire_count",
    "max_fires",  "target_radur", "cooldown_secs", "session_mode",   "last_fired_at", "workflow_id"};

}  // namespace

// A kind without a field becomes a plain name such as "lifecycle", one with a field a map of a
// single key, such as {"radur_spawned": {"name_pattern": "x"}}. An optional field without a value
// is written as null, which pattern_from_json reads back as no filter.
Json pattern_to_json(const TriggerPattern& pattern) {
  const KindRow& row = row_of(pattern.kind);
  if (row.field.empty()) return Json(std::string(row.name));
  Json fields = Json::object();
  if (row.optional_field) {
    fields[std::string(row.field)] = pattern.filter ? Json(*pattern.filter) : Json();
  } else {
    fields[std::string(row.field)] = pattern.text;
  }
  Json out = Json::object();
  out[std::string(row.name)] = std::move(fields);
  return out;
}

// Reads both forms that pattern_to_json writes. A bare name is accepted for kinds without a field
// and refused for the others, the optional ones included, so manifest input goes through
// normalize_manifest_pattern_json if it may use the short form.
std::expected<TriggerPattern, std::string> pattern_from_json(const Json& value) {
  if (value.is_string()) {
    const std::string& name = value.get_ref<const std::string&>();
    const KindRow* row = row_named(name);
    if (row == nullptr) return std::unexpected(unknown_kind(name));
    if (!row->field.empty()) return std::unexpected(fmt::format("invalid type: unit variant, expected struct variant `{}`", name));
    return TriggerPattern{row->kind, {}, {}};
  }
  if (!value.is_object()) return std::unexpected(std::string("invalid type, expected a kind name or a map of one kind"));
  if (value.size() != 1) return std::unexpected(std::string("invalid length, expected a map with a single key"));
  const auto it = value.begin();
  const KindRow* row = row_named(it.key());
  if (row == nullptr) return std::unexpected(unknown_kind(it.key()));
  // A kind without a field may also come as a map, but its value must then be null, as in {"all":
  // null}.
  if (row->field.empty()) {
    if (!it.value().is_null()) return std::unexpected(fmt::format("invalid type, expected unit variant `{}`", row->name));
    return TriggerPattern{row->kind, {}, {}};
  }
  return read_fields(*row, it.value());
}

std::string pattern_debug_text(const TriggerPattern& pattern) {
  const KindRow& row = row_of(pattern.kind);
  if (row.field.empty()) return std::string(row.readable);
  // An optional field shows as Some(...) or None, so an empty filter text can be told from no
  // filter.
  const std::string value = row.optional_field
                                ? (pattern.filter ? "Some(" + core::quote_escaped(*pattern.filter) + ")" : "None")
                                : core::quote_escaped(pattern.text);
  return fmt::format("{} {{ {}: {} }}", row.readable, row.field, value);
}

// Lets a manifest write the three task kinds as bare names: "task_posted" becomes {"task_posted":
// {}}, which is read as a pattern without a filter. Other values come back unchanged and are
// judged by pattern_from_json.
Json normalize_manifest_pattern_json(const Json& value) {
  if (value.is_string()) {
    const std::string& name = value.get_ref<const std::string&>();
    if (name == "task_posted" || name == "task_claimed" || name == "task_completed") {
      Json out = Json::object();
      out[name] = Json::object();
      return out;
    }
  }
  return value;
}

namespace {

// The keys both JSON forms of a trigger begin with.
Json trigger_head_json(const Trigger& t) {
  Json out = Json::object();
  out["id"] = t.id.to_string();
  out["radur_id"] = t.radur_id.to_string();
  out["pattern"] = pattern_to_json(t.pattern);
  out["prompt_template"] = t.prompt_template;
  out["enabled"] = t.enabled;
  return out;
}

Json session_mode_json(const std::optional<types::SessionMode>& mode) {
  // Null stands for no mode of its own, in which case dispatch falls back to the agent's manifest.
  return mode ? Json(mode == types::SessionMode::New ? "new" : "persistent") : Json();
}

}  // namespace

// The form kept in the store, which trigger_from_store_json reads back. Empty optional values are
// written as null, except for `workflow_id`, whose key is left out.
Json trigger_to_store_json(const Trigger& t) {
  Json out = trigger_head_json(t);
  out["created_at"] = core::format_rfc3339(t.created_at);
  out["fire_count"] = t.fire_count;
  out["max_fires"] = t.max_fires;
  out["target_radur"] = t.target_radur ? Json(t.target_radur->to_string()) : Json();
  out["cooldown_secs"] = t.cooldown_secs ? Json(*t.cooldown_secs) : Json();
  out["session_mode"] = session_mode_json(t.session_mode);
  out["last_fired_at"] = t.last_fired_at ? Json(core::format_rfc3339(*t.last_fired_at)) : Json();
  if (t.workflow_id) out["workflow_id"] = *t.workflow_id;
  return out;
}

// Collects pointers to the values into slots numbered as in kStoreKeys, checks that the required
// ones are there and then converts them one by one. The first bad value ends the read with its
// message, so a half-read trigger is never returned.
std::expected<Trigger, std::string> trigger_from_store_json(const Json& value) {
  // An array gives the values in key order; an object is read by key.
  std::array<const Json*, kStoreKeys.size()> slots{};
  if (value.is_array()) {
    // Values beyond the 13th are ignored. An array of 8 to 12 values is accepted, and its missing
    // optional slots stay null.
    for (std::size_t i = 0; i < value.size() && i < slots.size(); ++i) slots[i] = &value[i];
    if (value.size() < 8) return std::unexpected(fmt::format("invalid length {}, expected struct Trigger with 13 elements", value.size()));
  } else if (value.is_object()) {
    for (std::size_t i = 0; i < kStoreKeys.size(); ++i) {
      const auto it = value.find(kStoreKeys[i]);
      if (it != value.end()) slots[i] = &*it;
    }
  } else {
    return std::unexpected(std::string("invalid type, expected struct Trigger"));
  }
  // Tells a missing key from a null one: a key with a null value fills its slot and is refused
  // later by the type check of its field.
  for (std::size_t i = 0; i < 8; ++i) {
    if (slots[i] == nullptr) return std::unexpected(fmt::format("missing field `{}`", kStoreKeys[i]));
  }
  Trigger t;
  std::string error;
  // Shared by the two required ids. It writes into the `error` above, which is returned as soon as
  // the result is empty.
  const auto uuid_of = [&](const Json& v, std::string_view key) -> std::optional<core::Uuid> {
    if (!v.is_string()) {
      error = fmt::format("invalid type for `{}`, expected a UUID text", key);
      return std::nullopt;
    }
    auto id = core::Uuid::parse(v.get<std::string>());
    if (!id) error = fmt::format("invalid UUID for `{}`", key);
    return id ? std::optional<core::Uuid>(*id) : std::nullopt;
  };
  const auto id = uuid_of(*slots[0], "id");
  if (!id) return std::unexpected(error);
  t.id = TriggerId{*id};
  const auto owner = uuid_of(*slots[1], "radur_id");
  if (!owner) return std::unexpected(error);
  t.radur_id = types::RadurId(*owner);
  auto pattern = pattern_from_json(*slots[2]);
  if (!pattern) return std::unexpected(pattern.error());
  t.pattern = std::move(*pattern);
  if (!slots[3]->is_string()) return std::unexpected(std::string("invalid type for `prompt_template`, expected a string"));
  t.prompt_template = slots[3]->get<std::string>();
  if (!slots[4]->is_boolean()) return std::unexpected(std::string("invalid type for `enabled`, expected a boolean"));
  t.enabled = slots[4]->get<bool>();
  const auto created = read_time(*slots[5], "created_at", error);
  if (!created) return std::unexpected(error);
  t.created_at = *created;
  // The unsigned test refuses -1 and 1.5, which a plain conversion would turn into some other
  // count.
  if (!slots[6]->is_number_unsigned()) return std::unexpected(std::string("invalid type for `fire_count`, expected u64"));
  t.fire_count = slots[6]->get<std::uint64_t>();
  if (!slots[7]->is_number_unsigned()) return std::unexpected(std::string("invalid type for `max_fires`, expected u64"));
  t.max_fires = slots[7]->get<std::uint64_t>();
  if (slots[8] != nullptr) {
    t.target_radur = optional_radur(*slots[8], "target_radur", error);
    // The error text is tested and not the result, because a null target is allowed and also gives
    // no id. This works since `error` is still empty here: each earlier failure has already
    // returned.
    if (!error.empty()) return std::unexpected(error);
  }
  if (slots[9] != nullptr && !slots[9]->is_null()) {
    if (!slots[9]->is_number_unsigned()) return std::unexpected(std::string("invalid type for `cooldown_secs`, expected u64"));
    t.cooldown_secs = slots[9]->get<std::uint64_t>();
  }
  // For the remaining optional fields a missing key and a null mean the same and leave the field
  // empty.
  if (slots[10] != nullptr && !slots[10]->is_null()) {
    const Json& mode = *slots[10];
    if (mode == "new") t.session_mode = types::SessionMode::New;
    else if (mode == "persistent") t.session_mode = types::SessionMode::Persistent;
    else return std::unexpected(std::string("unknown variant for `session_mode`, expected one of `persistent`, `new`"));
  }
  if (slots[11] != nullptr && !slots[11]->is_null()) {
    t.last_fired_at = read_time(*slots[11], "last_fired_at", error);
    if (!t.last_fired_at) return std::unexpected(error);
  }
  if (slots[12] != nullptr && !slots[12]->is_null()) {
    if (!slots[12]->is_string()) return std::unexpected(std::string("invalid type for `workflow_id`, expected a string"));
    t.workflow_id = slots[12]->get<std::string>();
  }
  return t;
}

// The form for showing a trigger, not for storing it. The target stands under `target_radur_id`
// and the last fire time is left out, so trigger_from_store_json would find neither of them in
// this form.
Json trigger_to_json(const Trigger& t) {
  Json out = trigger_head_json(t);
  out["fire_count"] = t.fire_count;
  out["max_fires"] = t.max_fires;
  out["created_at"] = core::format_rfc3339_offset(t.created_at);
  out["cooldown_secs"] = t.cooldown_secs ? Json(*t.cooldown_secs) : Json();
  out["session_mode"] = session_mode_json(t.session_mode);
  if (t.target_radur) out["target_radur_id"] = t.target_radur->to_string();
  if (t.workflow_id) out["workflow_id"] = *t.workflow_id;
  return out;
}

// The prefix keeps the two origins apart: a stored trigger gives its id, and the built-in wake
// gives the id of the task.
std::string origin_text(const MatchOrigin& origin) {
  if (const auto* id = std::get_if<TriggerId>(&origin)) return "trigger:" + id->to_string();
  return "assignee_wake:" + std::get<std::string>(origin);
}

std::string describe_event(const Event& event) { return std::visit(Describe{}, event.payload); }

// Without a filter everything matches, also a task with no agent set. "unassigned" and "self" are
// reserved words, so an agent with such a name cannot be picked by it. Other filters must equal
// the value exactly, including case, and the value may be an id or a name.
bool radur_identity_filter_matches(const std::optional<std::string>& filter, const std::optional<std::string>& value,
                                   const std::optional<OwnerIdentity>& owner) {
  if (!filter) return true;
  // Has to come before the test for a missing value, because a missing value is just what this
  // filter looks for.
  if (*filter == "unassigned") return !value || value->empty();
  if (!value) return false;
  if (*filter == "self") {
    if (!owner) return false;
    // The value may hold the owner's id or its name. If the owner's name is not known, the id
    // alone can match.
    if (*value == owner->id.to_string()) return true;
    return owner->name && *value == *owner->name;
  }
  return *value == *filter;
}

// Tests one pattern against one event. `description` is used by content patterns alone, and
// `owner` by the three task kinds to resolve "self". Keyword and content patterns ignore case,
// while name and key patterns respect it.
bool matches_pattern(const TriggerPattern& pattern, const Event& event, std::string_view description,
                     const std::optional<OwnerIdentity>& owner) {
  using L = types::LifecyclePayload::Kind;
  using S = types::SystemPayload::Kind;
  const auto* life = payload_as<types::LifecyclePayload>(event);
  switch (pattern.kind) {
    case K::Lifecycle: return life != nullptr;
    case K::RadurSpawned: return life != nullptr && life->kind == L::Spawned && contains(life->name, pattern.text);
    // A crash counts as a termination too, as it does in cooldown_subject; the two must stay in
    // step.
    case K::RadurTerminated: return life != nullptr && (life->kind == L::Terminated || life->kind == L::Crashed);
    case K::System: return payload_as<types::SystemPayload>(event) != nullptr;
    case K::SystemKeyword: {
      const auto* system = payload_as<types::SystemPayload>(event);
      return system != nullptr && contains(lower(types::system_payload_debug_text(*system)), lower(pattern.text));
    }
    case K::MemoryUpdate: return payload_as<types::MemoryUpdatePayload>(event) != nullptr;
    case K::MemoryKeyPattern: {
      const auto* memory = payload_as<types::MemoryUpdatePayload>(event);
      return memory != nullptr && contains(memory->key, pattern.text);
    }
    case K::All: return true;
    case K::ContentMatch: return contains(lower(description), lower(pattern.text));
    case K::TaskPosted: {
      const auto* p = system_of(event, S::TaskPosted);
      // A posted task is filtered by the agent it is assigned to. Claimed and completed tasks are
      // filtered by their creator, so an agent can follow the tasks it handed out.
      return p != nullptr && radur_identity_filter_matches(pattern.filter, p->assigned_to, owner);
    }
    case K::TaskClaimed: {
      const auto* p = system_of(event, S::TaskClaimed);
      return p != nullptr && radur_identity_filter_matches(pattern.filter, p->created_by, owner);
    }
    case K::TaskCompleted: {
      const auto* p = system_of(event, S::TaskCompleted);
      return p != nullptr && radur_identity_filter_matches(pattern.filter, p->created_by, owner);
    }
  }
  return false;
}

// Names what the event is about, as seen by the pattern: the agent for spawn and termination, the
// key for memory updates, the task id for task events. Two events with the same subject give the
// same text. Broad kinds such as `all` or `content_match` have no subject and give nothing.
std::optional<std::string> cooldown_subject(const TriggerPattern& pattern, const Event& event) {
  using L = types::LifecyclePayload::Kind;
  using S = types::SystemPayload::Kind;
  const auto* life = payload_as<types::LifecyclePayload>(event);
  switch (pattern.kind) {
    case K::RadurSpawned:
      if (life != nullptr && life->kind == L::Spawned) return life->radur_id.to_string();
      return std::nullopt;
    case K::RadurTerminated:
      if (life != nullptr && (life->kind == L::Terminated || life->kind == L::Crashed)) return life->radur_id.to_string();
      return std::nullopt;
    case K::MemoryUpdate:
    case K::MemoryKeyPattern:
      // The key alone is the subject, so updates of the same key by two agents share it.
      if (const auto* memory = payload_as<types::MemoryUpdatePayload>(event)) return memory->key;
      return std::nullopt;
    case K::TaskPosted:
    case K::TaskClaimed:
    case K::TaskCompleted: {
      const auto* p = payload_as<types::SystemPayload>(event);
      // The three task events are accepted for each of the three task patterns; whether the event
      // fits the pattern is left to matches_pattern.
      if (p != nullptr && (p->kind == S::TaskPosted || p->kind == S::TaskClaimed || p->kind == S::TaskCompleted)) {
        return p->task_id;
      }
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

}  // namespace corvexa::kernel
