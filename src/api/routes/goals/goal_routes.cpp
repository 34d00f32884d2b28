/*
 * Keeps goals as one JSON array under a single key of the shared memory store and controls the
 * runs that work on them. Handlers check the request first; reads then go through read_goals and
 * edits through rewrite_goals, whose callback tests and changes the list inside the store's modify
 * call. A callback refuses by returning a marker error, which the handler turns into a 400 or 404.
 * Runs live behind the goal port, not in the array: deleting or finishing a goal writes the array
 * before stopping the run, while a start launches the run before marking the goal in_progress.
 */
#include "api/routes/goals/goal_routes.h"

#include <fmt/format.h>

#include <limits>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "core/json.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/time.h"
#include "core/uuid.h"
#include "kernel/api/goal_port.h"
#include "kernel/api/kernel_api.h"
#include "kernel/handle/memory_keys.h"
#include "memory/knowledge/kv_store.h"
#include "types/scheduler/goal.h"

namespace corvexa::api::routes::goals {

namespace {

using core::log::Level;
using types::CorvexaError;

// Both limits count UTF-8 characters, not bytes. The refusal texts spell 256 and 4096 out, so a
// changed limit needs those texts changed too.
constexpr std::size_t kMaxTitleChars = 256;
constexpr std::size_t kMaxDescriptionChars = 4096;
constexpr std::uint64_t kMaxTickSecs = 86'400;
// The markers are the texts of errors raised inside a rewrite. They have to begin with "__goal_",
// because marker_of recognises them by that prefix, and the parent marker is followed by the id
// that was not found.
constexpr std::string_view kNotFoundMarker = "__goal_not_found__";
constexpr std::string_view kParentMissingMarker = "__goal_parent_missing__";
constexpr std::string_view kCircularMarker = "__goal_circular__";
constexpr std::string_view kSelfVerifyMarker = "__goal_self_verify__";
constexpr std::string_view kMalformedStore = "Malformed goal store: `__corvexa_goals` must be a JSON array";
constexpr std::string_view kSelfVerifyText =
    "verify_radur_id must differ from radur_id: an agent cannot verify its own work";

HttpResponse answer(const ApiErrorResponse& error) { return to_response(error); }
HttpResponse bad_request(std::string text) { return answer(ApiErrorResponse::bad_request(std::move(text))); }
HttpResponse not_found(std::string text) { return answer(ApiErrorResponse::not_found(std::move(text))); }
HttpResponse scrubbed(std::string_view text) { return answer(internal_scrub_text(text)); }

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 only continue a character.
// "é" is C3 A9: C3 counts, A9 does not, so the result is 1.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string now_text() { return core::format_rfc3339_offset(core::now_utc()); }

bool is_status(std::string_view s) { return types::goal_status_from_text(s).has_value(); }

// A new goal: a random id, both timestamps now, the rest at its defaults.
types::Goal fresh_goal() {
  types::Goal goal;
  goal.id = types::GoalId::random();
  goal.created_at = goal.updated_at = core::now_utc();
  return goal;
}

// Compares exact text, so the id passed in has to be in the form Uuid::to_string gives. Stored
// entries that are not objects, or lack a string under the key, simply do not match, which lets
// the scans pass over them.
bool id_is(const Json& entry, std::string_view key, std::string_view id) {
  if (!entry.is_object()) return false;
  const auto found = entry.find(key);
  return found != entry.end() && found->is_string() && found->get_ref<const std::string&>() == id;
}

// The goal port and its store, or the answer when the kernel serves none.
struct GoalAccess {
  std::shared_ptr<kernel::GoalPort> port;
  std::shared_ptr<const memory::KvStore> store;
};

std::expected<GoalAccess, HttpResponse> access(const AppState& state) {
  const auto api = state.kernel ? state.kernel->kernel_api() : nullptr;
  auto port = api ? kernel::goal_port_of(*api) : nullptr;
  if (!port) return std::unexpected(answer(ApiErrorResponse::make(503, "service_unavailable", "Goal store not available")));
  // Has to be fetched before port is moved into the result.
  auto store = port->goal_store();
  return GoalAccess{std::move(port), std::move(store)};
}

// Returns the parsed id rendered again, not the path text, because id_is compares strings exactly.
// A missing parameter becomes an empty text and is refused as invalid.
std::expected<std::string, HttpResponse> parse_goal_id(const HttpRequest& request) {
  auto id = core::Uuid::parse(request.param("id").value_or(""));
  if (!id) return std::unexpected(bad_request("Invalid goal id"));
  return id->to_string();
}

// The path's goal id and the goal port, or the answer that refuses.
std::expected<std::pair<std::string, GoalAccess>, HttpResponse> goal_target(const AppState& state,
                                                                           const HttpRequest& request) {
  // The id is checked first, so a malformed one gets 400 even when the goal store is unavailable.
  auto id = parse_goal_id(request);
  if (!id) return std::unexpected(std::move(id.error()));
  auto goals = access(state);
  if (!goals) return std::unexpected(std::move(goals.error()));
  return std::pair{std::move(*id), std::move(*goals)};
}

// The goals document as a list; a missing or non-array value is empty.
std::expected<Json, HttpResponse> read_goals(const memory::KvStore& store) {
  auto stored = store.get(kernel::shared_memory_namespace(), kernel::kGoalsDocumentKey);
  if (!stored) {
    const std::string text = stored.error().display();
    core::log::event(Level::Warn, "Failed to load goals: " + text);
    return std::unexpected(scrubbed(text));
  }
  // Reads are lenient where rewrite_goals is strict: a stored value that is no array shows as an
  // empty list here but makes an edit fail.
  if (!*stored || !(*stored)->is_array()) return Json::array();
  return std::move(**stored);
}

using GoalChange = std::function<std::expected<Json, CorvexaError>(Json& goals)>;

// One read-modify-write of the document; `change` edits the list in place
// and gives the request's result, or a marker error that writes nothing.
std::expected<Json, CorvexaError> rewrite_goals(const memory::KvStore& store, const GoalChange& change) {
  // Carries the callback's result out of the modify call, whose callback has to return the list to
  // store. It is handed on only when the store reports success.
  Json result;
  auto done = store.modify(kernel::shared_memory_namespace(), kernel::kGoalsDocumentKey,
                           [&](std::optional<Json> current) -> std::expected<Json, CorvexaError> {
                             // A stored value that is not a list is left for
                             // repair, never replaced by one.
                             if (current && !current->is_array()) {
                               return std::unexpected(CorvexaError::internal(std::string(kMalformedStore)));
                             }
                             Json goals = current ? std::move(*current) : Json::array();
                             auto changed = change(goals);
                             if (!changed) return std::unexpected(std::move(changed.error()));
                             result = std::move(*changed);
                             return goals;
                           });
  if (!done) return std::unexpected(std::move(done.error()));
  return result;
}

CorvexaError marker(std::string text) { return CorvexaError::invalid_input(std::move(text)); }

// The marker text of a refusal raised inside a rewrite; empty for a store
// failure.
std::string marker_of(const CorvexaError& error) {
  // Kind and prefix are both tested, so an InvalidInput error from the store with other wording is
  // not taken for a marker.
  if (error.kind() != CorvexaError::Kind::InvalidInput) return {};
  std::string text = error.message();
  return text.starts_with("__goal_") ? text : std::string();
}

// An optional id field of a request body.
struct Absent {};
// Null or blank text. An update erases the stored field, while a create leaves it unset just as
// for Absent.
struct Clear {};
struct Invalid {};
using IdField = std::variant<Absent, Clear, std::string, Invalid>;

bool is_clear_signal(const Json& value) {
  return value.is_null() || (value.is_string() && core::trim_white_space(value.get_ref<const std::string&>()).empty());
}

// The clear signal is tested before the string check because null is not a string. Text is
// trimmed, parsed and rendered again, so the stored id has one spelling and id_is can match it.
IdField optional_uuid_field(const Json& body, const char* key) {
  if (!body.is_object()) return Absent{};
  const auto found = body.find(key);
  if (found == body.end()) return Absent{};
  if (is_clear_signal(*found)) return Clear{};
  if (!found->is_string()) return Invalid{};
  auto id = core::Uuid::parse(core::trim_white_space(found->get_ref<const std::string&>()));
  if (!id) return Invalid{};
  return id->to_string();
}

struct U64Invalid {};
// Unlike the id fields, null is refused here, as are -1, 3.5 and "50"; a missing key gives
// monostate.
std::variant<std::monostate, std::uint64_t, U64Invalid> optional_u64_field(const Json& body, const char* key) {
  if (!body.is_object()) return std::monostate{};
  const auto found = body.find(key);
  if (found == body.end()) return std::monostate{};
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
  return U64Invalid{};
}

// "tick_interval_secs": none, an interval, or the refusal.
std::expected<std::optional<std::uint64_t>, HttpResponse> validate_tick_interval(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find("tick_interval_secs");
  // A missing key and a clear signal give the same empty result, so update_goal looks at the body
  // again to tell them apart.
  if (found == body.end() || is_clear_signal(*found)) return std::nullopt;
  const bool non_negative =
      found->is_number_unsigned() || (found->is_number_integer() && found->get<std::int64_t>() >= 0);
  if (!non_negative) {
    return std::unexpected(bad_request("tick_interval_secs must be a non-negative integer number of seconds"));
  }
  const auto n = found->get<std::uint64_t>();
  // Zero is refused rather than read as no interval: 1 and 86400 pass, 86401 does not.
  if (n < 1 || n > kMaxTickSecs) {
    return std::unexpected(bad_request(fmt::format("tick_interval_secs must be {}-{} seconds, got {}", 1, kMaxTickSecs, n)));
  }
  return n;
}

// Gives a pointer into body, which has to outlive it. A value of another type counts as absent, so
// a title of 5 is missing on create and ignored on update.
const Json* string_field(const Json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  const auto found = body.find(key);
  return found != body.end() && found->is_string() ? &*found : nullptr;
}

// Entries are returned as stored and not rebuilt through types::Goal, so keys that type does not
// know stay visible.
HttpResponse list_goals(const AppState& state) {
  auto goals = access(state);
  if (!goals) return std::move(goals.error());
  auto list = read_goals(*goals->store);
  if (!list) return std::move(list.error());
  return json_response(whole_page(std::move(*list)));
}

HttpResponse get_goal(const AppState& state, const HttpRequest& request) {
  auto target = goal_target(state, request);
  if (!target) return std::move(target.error());
  const std::string& id = target->first;
  const GoalAccess& goals = target->second;
  auto list = read_goals(*goals.store);
  if (!list) return std::move(list.error());
  for (const Json& entry : *list) {
    if (id_is(entry, "id", id)) return json_response(entry);
  }
  return not_found(fmt::format("Goal '{}' not found", id));
}

// Gives direct children only. The goal itself is not looked for, so an unknown id answers with an
// empty list and a total of 0 instead of 404.
HttpResponse get_goal_children(const AppState& state, const HttpRequest& request) {
  auto target = goal_target(state, request);
  if (!target) return std::move(target.error());
  const std::string& id = target->first;
  const GoalAccess& goals = target->second;
  auto list = read_goals(*goals.store);
  if (!list) return std::move(list.error());
  Json children = Json::array();
  for (const Json& entry : *list) {
    if (id_is(entry, "parent_id", id)) children.push_back(entry);
  }
  const auto total = children.size();
  return json_response(Json{{"children", std::move(children)}, {"total", total}});
}

// Checks the fields in a fixed order and answers with the first fault, before the store is
// touched. Only the existence of the parent waits for the rewrite, since it depends on the stored
// list.
HttpResponse create_goal(const AppState& state, const HttpRequest& request) {
  auto read = read_json_tree(request);
  if (!read) return std::move(read.error());
  const Json& body = *read;
  const Json* title = string_field(body, "title");
  if (!title || title->get_ref<const std::string&>().empty()) return bad_request("Missing or empty 'title' field");
  if (char_count(title->get_ref<const std::string&>()) > kMaxTitleChars) {
    return bad_request("Title too long (max 256 chars)");
  }
  const Json* description = string_field(body, "description");
  const std::string description_text = description ? description->get<std::string>() : std::string();
  if (char_count(description_text) > kMaxDescriptionChars) return bad_request("Description too long (max 4096 chars)");
  const IdField parent = optional_uuid_field(body, "parent_id");
  if (std::holds_alternative<Invalid>(parent)) return bad_request("Invalid parent_id");
  const Json* status = string_field(body, "status");
  // A missing status, or one that is not a string, becomes pending; a string outside the four
  // names is refused.
  const std::string status_text = status ? status->get<std::string>() : std::string("pending");
  if (!is_status(status_text)) {
    return bad_request("Invalid status. Must be: pending, in_progress, completed, or cancelled");
  }
  const auto progress = optional_u64_field(body, "progress");
  if (std::holds_alternative<U64Invalid>(progress)) return bad_request("Progress must be an integer from 0-100");
  const std::uint64_t progress_value =
      std::holds_alternative<std::uint64_t>(progress) ? std::get<std::uint64_t>(progress) : 0;
  if (progress_value > 100) return bad_request("Progress must be 0-100");
  const IdField radur = optional_uuid_field(body, "radur_id");
  if (std::holds_alternative<Invalid>(radur)) return bad_request("Invalid radur_id");
  const bool loop = body.is_object() && body.contains("loop_engineering") && body["loop_engineering"].is_boolean() &&
                    body["loop_engineering"].get<bool>();
  const IdField verifier = optional_uuid_field(body, "verify_radur_id");
  if (std::holds_alternative<Invalid>(verifier)) return bad_request("Invalid verify_radur_id");
  // Both texts were parsed and rendered again by optional_uuid_field, so the comparison does not
  // depend on how the caller spelled them.
  if (std::holds_alternative<std::string>(verifier) && std::holds_alternative<std::string>(radur) &&
      std::get<std::string>(verifier) == std::get<std::string>(radur)) {
    return bad_request(std::string(kSelfVerifyText));
  }
  std::optional<std::string> evaluator;
  if (const Json* model = string_field(body, "evaluator_model")) {
    const auto trimmed = core::trim_white_space(model->get_ref<const std::string&>());
    if (!trimmed.empty()) evaluator = std::string(trimmed);
  }
  auto interval = validate_tick_interval(body);
  if (!interval) return std::move(interval.error());

  auto goals = access(state);
  if (!goals) return std::move(goals.error());
  types::Goal record = fresh_goal();
  record.title = title->get<std::string>();
  record.description = description_text;
  record.status = *types::goal_status_from_text(status_text);
  record.progress = static_cast<std::uint8_t>(progress_value);
  record.loop_engineering = loop;
  // These parses repeat ones that succeeded in optional_uuid_field, so value() is expected to hold
  // a result.
  if (const auto* p = std::get_if<std::string>(&parent)) record.parent_id = types::GoalId::parse(*p).value();
  if (const auto* r = std::get_if<std::string>(&radur)) record.radur_id = types::RadurId::parse(*r).value();
  if (const auto* v = std::get_if<std::string>(&verifier)) record.verify_radur_id = types::RadurId::parse(*v).value();
  record.evaluator_model = std::move(evaluator);
  record.tick_interval_secs = *interval;
  // Built once, so the stored entry and the 201 answer are the same document.
  const Json goal = core::serde::to_json_value(record);

  auto written = rewrite_goals(*goals->store, [&](Json& list) -> std::expected<Json, CorvexaError> {
    // Looks for the parent in the list being written, so a parent deleted since the request began
    // is noticed. No loop check is made: the id is freshly random, so no stored goal is expected
    // to point to it yet.
    if (const auto* p = std::get_if<std::string>(&parent)) {
      bool found = false;
      for (const Json& entry : list) found = found || id_is(entry, "id", *p);
      if (!found) return std::unexpected(marker(std::string(kParentMissingMarker) + *p));
    }
    list.push_back(goal);
    return Json();
  });
  if (!written) {
    const std::string m = marker_of(written.error());
    if (m.starts_with(kParentMissingMarker)) {
      return not_found(fmt::format("Parent goal '{}' not found", m.substr(kParentMissingMarker.size())));
    }
    const std::string text = written.error().display();
    core::log::event(Level::Warn, "Failed to save goal: " + text);
    return scrubbed(text);
  }
  return json_response(goal, 201);
}

HttpResponse delete_goal(const AppState& state, const HttpRequest& request) {
  auto target = goal_target(state, request);
  if (!target) return std::move(target.error());
  const std::string& id = target->first;
  const GoalAccess& goals = target->second;
  std::vector<core::Uuid> removed;
  auto written = rewrite_goals(*goals.store, [&](Json& list) -> std::expected<Json, CorvexaError> {
    bool found = false;
    for (const Json& entry : list) found = found || id_is(entry, "id", id);
    if (!found) return std::unexpected(marker(std::string(kNotFoundMarker)));
    // The goal and every descendant; an id enters the set once, so a loop
    // in the parent links ends.
    std::set<std::string> doomed{id};
    // Walks down the parent links. With B under A and C under B, deleting A pops A and pushes B,
    // pops B and pushes C, then pops C and finds nothing, leaving all three doomed.
    std::vector<std::string> stack{id};
    while (!stack.empty()) {
      const std::string parent = std::move(stack.back());
      stack.pop_back();
      for (const Json& entry : list) {
        if (!id_is(entry, "parent_id", parent) || !entry["id"].is_string()) continue;
        const auto& child = entry["id"].get_ref<const std::string&>();
        if (doomed.insert(child).second) stack.push_back(child);
      }
    }
    Json kept = Json::array();
    for (Json& entry : list) {
      // Entries without a string id cannot be doomed and are kept as they are.
      const bool has_id = entry.is_object() && entry.contains("id") && entry["id"].is_string();
      if (has_id && doomed.contains(entry["id"].get<std::string>())) {
        // An id that is no UUID is still deleted but has no run that could be named to the port.
        if (auto uuid = core::Uuid::parse(entry["id"].get<std::string>())) removed.push_back(*uuid);
        continue;
      }
      kept.push_back(std::move(entry));
    }
    list = std::move(kept);
    return Json();
  });
  if (!written) {
    // A stored value that is not an array cannot hold the goal, so it answers 404 here like a
    // missing one.
    if (marker_of(written.error()) == kNotFoundMarker || written.error().message() == kMalformedStore) {
      return not_found("Goal not found");
    }
    return scrubbed(written.error().display());
  }
  // Runs are stopped after the write has succeeded; stopping them earlier would end runs of goals
  // that a failed write leaves in place. The result is dropped because a goal need not have a run.
  for (const auto& goal : removed) (void)goals.port->stop_goal_run(goal);
  HttpResponse response;
  response.status = 204;
  return response;
}

// Changes the fields that the body names and, apart from updated_at, leaves the rest of the entry
// alone. It works on the stored JSON itself, so keys unknown to types::Goal survive an update.
HttpResponse update_goal(const AppState& state, const HttpRequest& request) {
  auto id = parse_goal_id(request);
  if (!id) return std::move(id.error());
  auto read = read_json_tree(request);
  if (!read) return std::move(read.error());
  const Json& body = *read;
  const Json* title = string_field(body, "title");
  if (title) {
    if (title->get_ref<const std::string&>().empty()) return bad_request("Title must not be empty");
    if (char_count(title->get_ref<const std::string&>()) > kMaxTitleChars) {
      return bad_request("Title too long (max 256 chars)");
    }
  }
  const Json* description = string_field(body, "description");
  if (description && char_count(description->get_ref<const std::string&>()) > kMaxDescriptionChars) {
    return bad_request("Description too long (max 4096 chars)");
  }
  const Json* status = string_field(body, "status");
  if (status && !is_status(status->get_ref<const std::string&>())) return bad_request("Invalid status");
  auto interval = validate_tick_interval(body);
  if (!interval) return std::move(interval.error());
  const auto progress = optional_u64_field(body, "progress");
  if (std::holds_alternative<U64Invalid>(progress)) return bad_request("Progress must be an integer from 0-100");
  if (std::holds_alternative<std::uint64_t>(progress) && std::get<std::uint64_t>(progress) > 100) {
    return bad_request("Progress must be 0-100");
  }
  const IdField parent = optional_uuid_field(body, "parent_id");
  if (std::holds_alternative<Invalid>(parent)) return bad_request("Invalid parent_id");
  // Needed besides the walk in the rewrite: there the visited set starts with the goal's own id,
  // so a goal named as its own parent would end the walk at once without a refusal.
  if (const auto* p = std::get_if<std::string>(&parent); p && *p == *id) {
    return bad_request("A goal cannot be its own parent");
  }
  const IdField verifier = optional_uuid_field(body, "verify_radur_id");
  if (std::holds_alternative<Invalid>(verifier)) return bad_request("Invalid verify_radur_id");
  const IdField radur = optional_uuid_field(body, "radur_id");
  if (std::holds_alternative<Invalid>(radur)) return bad_request("Invalid radur_id");

  auto goals = access(state);
  if (!goals) return std::move(goals.error());
  // Absent matches neither test, so the stored value stays.
  const auto apply_id = [](Json& entry, const char* key, const IdField& field) {
    if (std::holds_alternative<Clear>(field)) entry.erase(key);
    if (const auto* v = std::get_if<std::string>(&field)) entry[key] = *v;
  };
  auto written = rewrite_goals(*goals->store, [&](Json& list) -> std::expected<Json, CorvexaError> {
    if (const auto* p = std::get_if<std::string>(&parent)) {
      bool found = false;
      for (const Json& entry : list) found = found || id_is(entry, "id", *p);
      if (!found) return std::unexpected(marker(std::string(kParentMissingMarker) + *p));
      // Refuse a parent that lies below the goal; the visited set ends the
      // walk on loops stored elsewhere.
      std::set<std::string> visited{*id};
      // Climbs from the new parent towards the root. With B under A and C under B, giving A the
      // parent C visits C, whose parent is B, then B, whose parent is A, and refuses.
      std::string current = *p;
      while (visited.insert(current).second) {
        const Json* next = nullptr;
        for (const Json& entry : list) {
          if (id_is(entry, "id", current) && entry.contains("parent_id") && entry["parent_id"].is_string()) {
            next = &entry;
            break;
          }
        }
        if (!next) break;
        const auto& up = (*next)["parent_id"].get_ref<const std::string&>();
        if (up == *id) return std::unexpected(marker(std::string(kCircularMarker)));
        current = up;
      }
    }
    Json* target = nullptr;
    for (Json& entry : list) {
      if (id_is(entry, "id", *id)) {
        target = &entry;
        break;
      }
    }
    if (!target) return std::unexpected(marker(std::string(kNotFoundMarker)));
    Json& goal = *target;
    if (title) goal["title"] = *title;
    if (description) goal["description"] = *description;
    if (status) goal["status"] = *status;
    if (const auto* p = std::get_if<std::uint64_t>(&progress)) goal["progress"] = *p;
    apply_id(goal, "parent_id", parent);
    apply_id(goal, "radur_id", radur);
    if (body.is_object() && body.contains("loop_engineering") && body["loop_engineering"].is_boolean()) {
      goal["loop_engineering"] = body["loop_engineering"];
    }
    apply_id(goal, "verify_radur_id", verifier);
    // Null or blank text erases the model, a string is stored trimmed, and a value of another type
    // is ignored.
    if (body.is_object() && body.contains("evaluator_model")) {
      const Json& model = body["evaluator_model"];
      if (is_clear_signal(model)) {
        goal.erase("evaluator_model");
      } else if (model.is_string()) {
        goal["evaluator_model"] = std::string(core::trim_white_space(model.get_ref<const std::string&>()));
      }
    }
    if (body.is_object() && body.contains("tick_interval_secs")) {
      if (is_clear_signal(body["tick_interval_secs"])) {
        goal.erase("tick_interval_secs");
      } else if (*interval) {
        goal["tick_interval_secs"] = **interval;
      }
    }
    // Checked on the merged entry, since a request may send just one of the two ids: a body with
    // verify_radur_id X is refused when the stored radur_id is X. The edits made so far touch only
    // the working list and are dropped with the error.
    const auto v = goal.find("verify_radur_id");
    const auto r = goal.find("radur_id");
    if (v != goal.end() && r != goal.end() && v->is_string() && r->is_string() && *v == *r) {
      return std::unexpected(marker(std::string(kSelfVerifyMarker)));
    }
    goal["updated_at"] = now_text();
    return goal;
  });
  if (!written) {
    const std::string m = marker_of(written.error());
    if (m == kNotFoundMarker) return not_found("Goal not found");
    if (m == kCircularMarker) return bad_request("Circular parent reference detected");
    if (m == kSelfVerifyMarker) return bad_request(std::string(kSelfVerifyText));
    if (m.starts_with(kParentMissingMarker)) {
      return not_found(fmt::format("Parent goal '{}' not found", m.substr(kParentMissingMarker.size())));
    }
    return scrubbed(written.error().display());
  }
  // Ends the run once the final status is stored. Only a status named in this request counts, so
  // editing the title of a completed goal stops nothing.
  if (status && (*status == "completed" || *status == "cancelled")) {
    if (auto goal = core::Uuid::parse(*id)) (void)goals->port->stop_goal_run_after_goal_write(*goal);
  }
  return json_response(*written);
}

// --- Runs ---

HttpResponse unreadable_run_state_response(std::string_view goal) {
  // Covers two cases: a checkpoint read failing before a resume, and a port outcome other than
  // Started or GoalNotFound.
  return answer(ApiErrorResponse::internal(fmt::format(
      "The run for goal '{}' could not start: its stored state could not be read or the kernel is not ready. Any "
      "paused progress is kept; see the daemon log, then retry.",
      goal)));
}

Json run_json(const std::optional<kernel::GoalRunState>& run) {
  return run ? kernel::goal_run_state_json(*run) : Json(nullptr);
}

HttpResponse get_goal_run(const AppState& state, const HttpRequest& request) {
  auto target = goal_target(state, request);
  if (!target) return std::move(target.error());
  const std::string& id = target->first;
  const GoalAccess& goals = target->second;
  // The id comes from goal_target as a rendered UUID, so parsing it again is expected to succeed
  // and the result is dereferenced unchecked. The goal itself is not looked up: without a run the
  // answer is running false, even for an unknown id.
  const auto run = goals.port->goal_run_state(*core::Uuid::parse(id));
  if (!run) return json_response(Json{{"running", false}});
  Json body = Json::object();
  // A paused run reports running false but still carries its state under run.
  body["running"] = run->phase == kernel::GoalRunPhase::Running;
  body["run"] = kernel::goal_run_state_json(*run);
  return json_response(body);
}

HttpResponse stop_goal(const AppState& state, const HttpRequest& request) {
  auto target = goal_target(state, request);
  if (!target) return std::move(target.error());
  const std::string& id = target->first;
  const GoalAccess& goals = target->second;
  // The answer has ok true either way; stopped passes on what the port returned.
  const bool stopped = goals.port->stop_goal_run(*core::Uuid::parse(id));
  return json_response(Json{{"ok", true}, {"stopped", stopped}});
}

HttpResponse pause_goal(const AppState& state, const HttpRequest& request) {
  auto target = goal_target(state, request);
  if (!target) return std::move(target.error());
  const std::string& id = target->first;
  const GoalAccess& goals = target->second;
  const bool paused = goals.port->pause_goal_run(*core::Uuid::parse(id));
  return json_response(Json{{"ok", true}, {"paused", paused}});
}

// A body limit of 1 to 4294967295: none when absent, else the value or the
// refusal.
std::expected<std::optional<std::uint32_t>, HttpResponse> body_limit(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key)) return std::nullopt;
  const Json& value = body[key];
  const bool integer = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  if (integer) {
    const auto n = value.get<std::uint64_t>();
    // The range is tested before the cast: 4294967296 would otherwise wrap to 0. A present null is
    // refused too, since only a missing key means no limit.
    if (n >= 1 && n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  }
  return std::unexpected(bad_request(fmt::format("{} must be an integer between 1 and 4294967295", key)));
}

// Serves both routes: the two share the checks of the goal, its agent and the limits and differ in
// the need for a paused run and in the port call at the end.
HttpResponse start_or_resume(const AppState& state, const HttpRequest& request, bool resume) {
  auto id = parse_goal_id(request);
  if (!id) return std::move(id.error());
  // Stays null when no body was sent, which body_limit reads as no limits given.
  Json body;
  if (!request.body.empty()) {
    auto read = read_json_tree(request);
    if (!read) return std::move(read.error());
    body = std::move(*read);
  }
  auto goals = access(state);
  if (!goals) return std::move(goals.error());
  auto list = read_goals(*goals->store);
  if (!list) return std::move(list.error());
  Json goal;
  for (const Json& entry : *list) {
    if (id_is(entry, "id", *id)) {
      goal = entry;
      break;
    }
  }
  if (goal.is_null()) return not_found(fmt::format("Goal '{}' not found", *id));
  const core::Uuid goal_id = *core::Uuid::parse(*id);
  auto existing = goals->port->goal_run_state(goal_id);
  const bool paused = existing && existing->phase == kernel::GoalRunPhase::Paused;
  if (resume && !paused) {
    // Reads the checkpoint to tell two cases apart, not for its value. If the read fails, a paused
    // run may exist but be unreadable, so the answer is an internal error; otherwise there is
    // nothing to resume and the answer is 409.
    auto stored = goals->store->get(kernel::shared_memory_namespace(), std::string(kernel::kGoalPausePrefix) + *id);
    if (!stored) {
      core::log::event(Level::Warn, "Cannot resume goal run: its pause checkpoint could not be read",
                       {{"goal_id", *id}, {"error", stored.error().display()}});
      return unreadable_run_state_response(*id);
    }
    return json_response(
        Json{{"error",
              "This goal has no paused run to resume. Use POST /api/goals/{id}/start to begin a new run."}},
        409);
  }
  const std::string radur_text(
      core::trim_white_space(goal.contains("radur_id") && goal["radur_id"].is_string()
                                 ? goal["radur_id"].get_ref<const std::string&>()
                                 : std::string_view()));
  auto radur = types::RadurId::parse(radur_text);
  if (!radur) {
    if (radur_text.empty()) return bad_request("Assign an agent to this goal before starting a run");
    return bad_request(fmt::format(
        "This goal's radur_id ('{}') is not a valid agent UUID \u2014 reassign the agent to repair it", radur_text));
  }
  auto max_iterations = body_limit(body, "max_iterations");
  if (!max_iterations) return std::move(max_iterations.error());
  // Applies to start as well as resume whenever a paused run exists. With 10 iterations done, a
  // limit of 10 is refused and 11 is accepted.
  if (*max_iterations && paused && **max_iterations <= existing->iteration) {
    return bad_request(fmt::format(
        "max_iterations ({}) must exceed the paused run's already-completed iteration count ({}); the run would "
        "resume only to hit the cap immediately and discard its checkpoint",
        **max_iterations, existing->iteration));
  }
  const bool loop = goal.contains("loop_engineering") && goal["loop_engineering"].is_boolean() &&
                    goal["loop_engineering"].get<bool>();
  std::optional<types::RadurId> verifier;
  // The verifier is read only when loop_engineering is on, so an invalid stored one does not block
  // a plain run.
  if (loop && goal.contains("verify_radur_id") && goal["verify_radur_id"].is_string()) {
    const std::string text(core::trim_white_space(goal["verify_radur_id"].get_ref<const std::string&>()));
    if (!text.empty()) {
      auto parsed = types::RadurId::parse(text);
      if (!parsed) {
        return bad_request(fmt::format(
            "This goal's verify_radur_id ('{}') is not a valid agent UUID \u2014 reassign the verifier to repair it",
            text));
      }
      verifier = *parsed;
    }
  }
  std::optional<std::string> evaluator;
  if (goal.contains("evaluator_model") && goal["evaluator_model"].is_string()) {
    const auto trimmed = core::trim_white_space(goal["evaluator_model"].get_ref<const std::string&>());
    if (!trimmed.empty()) evaluator = std::string(trimmed);
  }
  auto retries = body_limit(body, "verify_max_retries");
  if (!retries) return std::move(retries.error());

  // Positional initialisation: the values have to follow the member order of GoalRunRequest.
  kernel::GoalRunRequest run{goal_id, *radur, *max_iterations, loop, verifier, *retries, evaluator};
  const auto outcome = resume ? goals->port->resume_goal_run(run) : goals->port->start_goal_run(run);
  // The list was read earlier, so the goal can be deleted in between; the port reports that case.
  if (outcome == kernel::GoalRunStartOutcome::GoalNotFound) {
    return not_found(fmt::format("Goal '{}' was deleted before its run could start", *id));
  }
  if (outcome != kernel::GoalRunStartOutcome::Started) return unreadable_run_state_response(*id);
  // The run is already going, so a failure to mark the goal is logged and the request still
  // succeeds. Whatever status the goal had, completed included, becomes in_progress; if the goal
  // has vanished, no entry matches and none is added.
  auto marked = rewrite_goals(*goals->store, [&](Json& list) -> std::expected<Json, CorvexaError> {
    const std::string now = now_text();
    for (Json& entry : list) {
      if (!id_is(entry, "id", *id)) continue;
      entry["status"] = "in_progress";
      entry["updated_at"] = now;
    }
    return Json();
  });
  if (!marked) {
    core::log::event(Level::Warn,
                     "Goal run starting, but marking the goal in_progress failed: " + marked.error().display(),
                     {{"goal_id", *id}});
  }
  // The run state is asked for again, since the earlier copy predates the start.
  return json_response(Json{{"ok", true}, {"run", run_json(goals->port->goal_run_state(goal_id))}});
}

}  // namespace

// An empty result means the text is accepted: 4096 characters pass, 4097 give the refusal.
std::optional<std::string> goal_description_refusal(std::string_view description) {
  const std::size_t chars = char_count(description);
  if (chars <= kMaxDescriptionChars) return std::nullopt;
  return fmt::format("Goal description too long ({} chars, max 4096)", chars);
}

// Stores a goal and starts its run for callers that have a port rather than a request. An error
// means nothing was started; once the goal is stored, a failed start is reported through the
// started flag and the goal stays in the list.
std::expected<GoalLaunch, std::string> create_and_start_goal(kernel::GoalPort& port, const types::RadurId& radur,
                                                             std::string_view description, bool loop_engineering) {
  if (auto refused = goal_description_refusal(description)) return std::unexpected(std::move(*refused));
  std::size_t title_bytes = 0;
  // Cuts the title at a character boundary after at most 256 characters. The loop stops at the
  // first byte of character 257, so 300 letters "é" of two bytes each leave a title of 512 bytes;
  // a shorter description is used whole.
  for (std::size_t seen = 0; title_bytes < description.size(); ++title_bytes) {
    if ((static_cast<unsigned char>(description[title_bytes]) & 0xC0) != 0x80 && seen++ == kMaxTitleChars) break;
  }
  types::Goal record = fresh_goal();
  record.title = std::string(description.substr(0, title_bytes));
  record.description = std::string(description);
  record.radur_id = radur;
  record.loop_engineering = loop_engineering;
  const core::Uuid id = record.id.uuid();
  const Json goal = core::serde::to_json_value(record);
  auto written = rewrite_goals(*port.goal_store(), [&](Json& list) -> std::expected<Json, CorvexaError> {
    list.push_back(goal);
    return Json();
  });
  if (!written) return std::unexpected("Failed to create goal: " + written.error().display());
  // The empty values leave out an iteration limit, a verifier, a retry limit and an evaluator
  // model, in member order.
  kernel::GoalRunRequest run{id, radur, std::nullopt, loop_engineering, std::nullopt, std::nullopt, std::nullopt};
  const bool started = port.start_goal_run(run) == kernel::GoalRunStartOutcome::Started;
  return GoalLaunch{id.to_string(), started};
}

void register_goal_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  const auto add = [&](std::string_view path, Method method, StateHandler handler) {
    add_state_handler(table, state, path, method, handler);
  };
  add("/goals", Method::Get, [](const AppState& s, const HttpRequest&) { return list_goals(s); });
  add("/goals", Method::Post, create_goal);
  add("/goals/templates", Method::Get, [](const AppState&, const HttpRequest&) { return list_goal_templates(); });
  add("/goals/{id}", Method::Get, get_goal);
  add("/goals/{id}", Method::Put, update_goal);
  add("/goals/{id}", Method::Delete, delete_goal);
  add("/goals/{id}/children", Method::Get, get_goal_children);
  add("/goals/{id}/run", Method::Get, get_goal_run);
  add("/goals/{id}/start", Method::Post,
      [](const AppState& s, const HttpRequest& r) { return start_or_resume(s, r, false); });
  add("/goals/{id}/resume", Method::Post,
      [](const AppState& s, const HttpRequest& r) { return start_or_resume(s, r, true); });
  add("/goals/{id}/stop", Method::Post, stop_goal);
  add("/goals/{id}/pause", Method::Post, pause_goal);
}

}  // namespace corvexa::api::routes::goals
