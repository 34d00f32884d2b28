/*
 * Answers the HTTP requests that browse, search, add, edit and delete proactive memories, and
 * binds them to their paths at the end. A typical handler reads its query or body, gets the store
 * from get_pm_store, builds a namespace guard for the caller, calls a memory:: function and turns
 * the result into JSON. Some handlers ask the guard themselves, while others pass it to a
 * *_with_guard function that applies it. A step that fails returns a finished HttpResponse at
 * once, so later lines may unwrap the earlier results. Handlers that change one item must look up
 * its owner first, because that lookup also vouches for the id text.
 */
#include "api/routes/system/memory_routes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <utility>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/system/memory_guard.h"
#include "api/server/api_files.h"
#include "core/serde/serde.h"
#include "memory/knowledge/memory_browse.h"
#include "memory/knowledge/proactive_turn_hooks.h"
#include "types/memory/memory_extractor.h"

namespace corvexa::api::routes::system {

namespace {

using memory::MemoryNamespaceGuard;
using types::CorvexaError;

// The most items one page or search answers, whatever the client asks.
constexpr std::uint64_t kMaxPage = 100;
// The most ids one bulk delete takes.
constexpr std::size_t kMaxBulkIds = 1'000;
// Stands in as the owner when an added memory's body names neither a radur_id nor a user_id, so
// the later parse and the store still get a well-formed id.
constexpr std::string_view kNilOwner = "00000000-0000-0000-0000-000000000000";
// Shared by update, delete and history, so an item that was never there and one that vanished
// midway answer with the same text.
constexpr std::string_view kMemoryNotFound = "Memory not found";

// Starts from an explicit array so that an empty list answers as [] and not as null.
Json items_json(const std::vector<types::MemoryItem>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(serde::to_json_value(item));
  return out;
}

// A 204 carries no body, so this skips json_response and sets the status alone.
HttpResponse no_content() {
  HttpResponse response;
  response.status = 204;
  return response;
}

// Takes the error by value and moves it on, which lets callers pass a freshly made
// ApiErrorResponse straight in.
HttpResponse shared_error(ApiErrorResponse error) { return to_response(std::move(error)); }

// Builds a new guard from request.user on each call. Handlers that need it more than once keep it
// in a local, so that the check and the later redaction work from the same access.
MemoryNamespaceGuard guard_of(const AppState& state, const HttpRequest& request) {
  return MemoryNamespaceGuard(guard_for_user(state, request.user));
}

// Undoes percent-encoding in a path segment. A missing parameter becomes an empty string here, so
// refusing an empty id is left to whoever parses it.
std::string path_text(const HttpRequest& request, std::string_view name) {
  return percent_decode(request.param(name).value_or(""));
}

// A body's keys, when it is an object holding only `allowed` ones; else the
// framework's 422 for a body that does not fit.
std::optional<HttpResponse> unknown_key_refusal(const Json& body, std::initializer_list<std::string_view> allowed) {
  // This test must come first, because the loop below walks key and value pairs, which only an
  // object has.
  if (!body.is_object()) return shared_error(ApiErrorResponse::make(422, "invalid_body", "expected a JSON object"));
  for (const auto& [key, value] : body.items()) {
    // Stops at the first key that is not allowed. With {"content"} allowed, a body of {"content":
    // "x", "level": "user"} is refused for `level`.
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return shared_error(ApiErrorResponse::make(422, "invalid_body", "unknown field `" + key + "`"));
    }
  }
  // An empty result means the body may be used. Required keys and their types are still unchecked,
  // and each caller tests those itself.
  return std::nullopt;
}

// The owner of `memory_id` for an update or deletion, or the answer when
// there is none (404) or the id is not one (500).
std::expected<types::RadurId, HttpResponse> owner_of(const AppState& state, const HttpRequest& request,
                                                     const memory::ProactiveMemoryStore& store,
                                                     const std::string& memory_id) {
  // The lookup has two layers: the outer one fails on a bad id or a store error, and the inner one
  // is empty when no memory has that id. Callers rely on success here before they unwrap
  // MemoryId::parse on the same text without a check.
  auto owner = memory::find_radur_id_for_memory(store, memory_id);
  if (!owner) return std::unexpected(memory_failure(state, request.user, owner.error()));
  if (!*owner) return std::unexpected(shared_error(ApiErrorResponse::not_found(std::string(kMemoryNotFound))));
  return **owner;
}

// Narrows a graph entity to the three keys a relation match shows, used for both its source and
// its target.
Json entity_json(const types::Entity& entity) {
  Json out = Json::object();
  out["id"] = entity.id;
  out["name"] = entity.name;
  out["entity_type"] = serde::to_json_value(entity.entity_type);
  return out;
}

}  // namespace

// Pages through memories of all owners, since it passes no owner to list_page_with_guard. The
// query and level are checked before the store is fetched, so a malformed request is refused even
// when proactive memory is off.
HttpResponse memory_list(const AppState& state, const HttpRequest& request) {
  auto query = MemoryListQuery::read(request);
  if (!query) return std::move(query.error());
  auto level = parse_memory_level_filter(query->level);
  if (!level) return std::move(level.error());
  // Clamps instead of refusing: limit=500 becomes 100, while limit=20 stays 20. The answer reports
  // the clamped value, so a client should step its offset by that and not by what it asked for.
  const std::uint64_t limit = std::min(query->limit, kMaxPage);
  auto store = get_pm_store(state);
  // Without a store the answer is still a 200 with an empty page and proactive_enabled false,
  // where most handlers here return the store's error. The query's offset and the clamped limit
  // are echoed so the shape stays the same.
  if (!store) {
    return json_response(Json{{"memories", Json::array()}, {"total", 0}, {"offset", query->offset},
                              {"limit", limit}, {"proactive_enabled", false}});
  }
  auto page = memory::list_page_with_guard(**store, std::nullopt, *level, query->category, query->offset, limit,
                                           guard_of(state, request));
  if (!page) return memory_failure(state, request.user, page.error());
  return json_response(Json{{"memories", items_json(page->items)}, {"total", page->total},
                            {"offset", query->offset}, {"limit", limit}, {"proactive_enabled", true}});
}

namespace {

// The search of every agent's memories, or of one agent's.
HttpResponse search_answer(const AppState& state, const HttpRequest& request, std::optional<std::string> radur) {
  // Follows the same order as memory_list, query and level before the store, but a missing store
  // is an error here. An empty `radur` searches across owners, and a given one goes down as
  // undecided text for the search function to interpret.
  auto query = MemorySearchQuery::read(request);
  if (!query) return std::move(query.error());
  auto level = parse_memory_level_filter(query->level);
  if (!level) return std::move(level.error());
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  auto found = memory::search_dashboard_with_guard(**store, query->q, radur, *level, std::min(query->limit, kMaxPage),
                                                   guard_of(state, request));
  if (!found) return memory_failure(state, request.user, found.error());
  return json_response(Json{{"memories", items_json(*found)}});
}

}  // namespace

// Passing no owner is what makes this the search across agents; memory_search_radur passes the
// path id to the same helper.
HttpResponse memory_search(const AppState& state, const HttpRequest& request) {
  return search_answer(state, request, std::nullopt);
}

// Checks read access itself because memories_of_owner takes no guard, then redacts the items
// before they are turned into JSON.
HttpResponse memory_get_user(const AppState& state, const HttpRequest& request) {
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  const MemoryNamespaceGuard guard = guard_of(state, request);
  if (auto allowed = guard.check_read(kProactiveNamespace); !allowed) {
    return auth_denied_for(state, request.user, allowed.error().display());
  }
  auto items = memory::memories_of_owner(**store, path_text(request, "user_id"));
  if (!items) return memory_failure(state, request.user, items.error());
  // Changes the items in place, so it has to run before items_json copies them into the answer.
  guard.redact_all(*items);
  return json_response(Json{{"memories", items_json(*items)}});
}

// Gathers its figures in several separate store queries and gives up on the first that fails.
// Without a store it answers 200 with null stats and proactive_enabled false.
HttpResponse memory_stats(const AppState& state, const HttpRequest& request) {
  (void)request;
  auto store = get_pm_store(state);
  if (!store) return json_response(Json{{"stats", nullptr}, {"proactive_enabled", false}});
  const auto& pm = **store;
  std::uint64_t counts[3] = {};
  const types::MemoryLevel levels[3] = {types::MemoryLevel::User, types::MemoryLevel::Session,
                                        types::MemoryLevel::Radur};
  // counts[i] belongs to levels[i], and the keys below read the slots by number, so reordering the
  // levels array would swap the reported figures.
  for (int i = 0; i < 3; ++i) {
    auto n = memory::count_live(pm, std::nullopt, memory::scope_of_level(levels[i]));
    if (!n) return memory_failure(state, request.user, n.error());
    counts[i] = *n;
  }
  // Passing neither owner nor scope counts across all scopes, including rows that fall under none
  // of the three levels.
  auto all = memory::count_live(pm, std::nullopt, std::nullopt);
  if (!all) return memory_failure(state, request.user, all.error());
  auto categories = memory::count_by_category(pm);
  if (!categories) return memory_failure(state, request.user, categories.error());
  auto by_radur = memory::count_by_radur(pm);
  if (!by_radur) return memory_failure(state, request.user, by_radur.error());
  const auto& config = pm.config();
  Json body = Json::object();
  // The larger figure wins, so the total is not below the sum of the three counts shown beside it.
  // Counts of 4, 3 and 2 with an overall count of 11 give 11; an overall count of 8 would give 9.
  body["total"] = std::max(counts[0] + counts[1] + counts[2], *all);
  body["user_count"] = counts[0];
  body["session_count"] = counts[1];
  body["radur_count"] = counts[2];
  body["enabled"] = config.enabled;
  body["auto_memorize_enabled"] = config.auto_memorize;
  body["auto_retrieve_enabled"] = config.auto_retrieve;
  // Reports whether an extraction model is configured, not whether it has been used or can be
  // reached.
  body["llm_extraction"] = config.extraction_model.has_value();
  body["categories"] = Json(*categories);
  body["proactive_enabled"] = true;
  body["by_radur"] = Json(*by_radur);
  return json_response(body);
}

// Checks the body's shape, then the store, the write permission and the owner id, and only then
// runs the extractor. The items in the answer are what hooks.add returned, so `added` can differ
// from the number of messages sent.
HttpResponse memory_add(const AppState& state, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  if (auto refused = unknown_key_refusal(*body, {"messages", "user_id", "radur_id"})) return std::move(*refused);
  const auto messages = body->find("messages");
  if (messages == body->end() || !messages->is_array()) {
    return shared_error(ApiErrorResponse::make(422, "invalid_body", "missing field `messages`"));
  }
  // Treats a value that is not a string like an absent one. A body with "radur_id": 5 and
  // "user_id": "u" therefore falls through to "u".
  auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const auto it = body->find(key);
    if (it == body->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  const MemoryNamespaceGuard guard = guard_of(state, request);
  // A radur_id wins over a user_id, and the nil owner is used when neither is given as a string.
  const std::string owner = text_of("radur_id").value_or(text_of("user_id").value_or(std::string(kNilOwner)));
  if (auto allowed = guard.check_write(kProactiveNamespace); !allowed) {
    return auth_denied_for(state, request.user, allowed.error().display());
  }
  // The owner text may come straight from the body, so it is parsed here before the hooks receive
  // it. A text that does not parse is answered as an internal error naming it.
  if (!types::RadurId::parse(owner)) {
    return MemoryRouteError::from(CorvexaError::internal("Failed to parse user_id: " + owner)).into_response();
  }
  // An explicit add runs the extractor whatever the turn-time switches say.
  static const auto rule_based = std::make_shared<const types::DefaultMemoryExtractor>();
  // The hooks object is built per request from the store's own pool, knowledge graph, semantic
  // store and config. The static extractor is created once, on first use, and shared by later
  // requests.
  const memory::ProactiveTurnHooks hooks((*store)->semantic().pool(), (*store)->knowledge(), (*store)->semantic(),
                                         (*store)->config(), rule_based);
  // hooks.add takes a vector of messages, so the array's elements are copied out of the body here.
  const std::vector<Json> list(messages->begin(), messages->end());
  auto added = hooks.add(owner, list);
  if (!added) return memory_failure(state, request.user, added.error());
  return json_response(Json{{"added", added->size()}, {"memories", items_json(*added)}}, 201);
}

// Validates the body before touching the store, then checks write permission, blank content and
// the owner, in that order. The new text is stored as sent; the blank test does not trim it.
HttpResponse memory_update(const AppState& state, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  if (auto refused = unknown_key_refusal(*body, {"content"})) return std::move(*refused);
  if (!body->contains("content") || !(*body)["content"].is_string()) {
    return shared_error(ApiErrorResponse::make(422, "invalid_body", "missing field `content`"));
  }
  const std::string content = (*body)["content"].get<std::string>();
  const std::string memory_id = path_text(request, "memory_id");
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  if (auto allowed = guard_of(state, request).check_write(kProactiveNamespace); !allowed) {
    return auth_denied_for(state, request.user, allowed.error().display());
  }
  // all_of is true for an empty range, so this catches "" as well as "  \n". The unsigned char
  // parameter matters because isspace is undefined for negative values, which bytes above 127 can
  // be where char is signed.
  if (std::all_of(content.begin(), content.end(), [](unsigned char c) { return std::isspace(c) != 0; })) {
    return shared_error(ApiErrorResponse::bad_request("Content must not be empty"));
  }
  auto owner = owner_of(state, request, **store, memory_id);
  if (!owner) return std::move(owner.error());
  // Unwrapping the parsed id without a check relies on owner_of having succeeded with the same
  // text just above.
  auto updated = memory::update_memory(**store, *types::MemoryId::parse(memory_id), *owner, content);
  if (!updated) return memory_failure(state, request.user, updated.error());
  // The owner lookup and the update are separate steps, so the memory can be gone by now. A false
  // result then gives the same 404 as an unknown id.
  if (!*updated) return shared_error(ApiErrorResponse::not_found(std::string(kMemoryNotFound)));
  return json_response(Json{{"updated", true}, {"memory_id", memory_id}});
}

// Leaves the permission decision to delete_with_guard, whose refusal comes back through
// memory_failure. As in memory_update, owner_of must succeed before the id is unwrapped.
HttpResponse memory_delete(const AppState& state, const HttpRequest& request) {
  const std::string memory_id = path_text(request, "memory_id");
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  auto owner = owner_of(state, request, **store, memory_id);
  if (!owner) return std::move(owner.error());
  auto deleted =
      memory::delete_with_guard(**store, *types::MemoryId::parse(memory_id), *owner, guard_of(state, request));
  if (!deleted) return memory_failure(state, request.user, deleted.error());
  if (!*deleted) return shared_error(ApiErrorResponse::not_found(std::string(kMemoryNotFound)));
  return no_content();
}

// Deletes ids one by one and counts the outcomes, so one bad id does not sink the batch. Apart
// from an access refusal, which ends the request, the answer is a 200 even if every id failed.
HttpResponse memory_bulk_delete(const AppState& state, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  const MemoryNamespaceGuard guard = guard_of(state, request);
  if (!body->is_object() || !body->contains("ids") || !(*body)["ids"].is_array()) {
    return shared_error(ApiErrorResponse::bad_request("missing 'ids' array"));
  }
  std::vector<std::string> ids;
  for (const Json& id : (*body)["ids"]) {
    // Entries that are not strings are dropped before any counting. For ["a", 7, "b"] the size
    // limit and the reported total both see 2.
    if (id.is_string()) ids.push_back(id.get<std::string>());
  }
  if (ids.size() > kMaxBulkIds) {
    return shared_error(ApiErrorResponse::bad_request("at most " + std::to_string(kMaxBulkIds) + " ids per request"));
  }
  std::uint64_t deleted = 0;
  std::uint64_t failed = 0;
  for (const std::string& text : ids) {
    // A malformed id, a store error and an unknown id all count as failed. Reaching the line after
    // this block means the text parsed, which the unwrapping below depends on.
    auto owner = memory::find_radur_id_for_memory(**store, text);
    if (!owner || !*owner) {
      ++failed;
      continue;
    }
    auto removed = memory::delete_with_guard(**store, *types::MemoryId::parse(text), **owner, guard);
    // An access refusal is about the caller and not the item, so it ends the request instead of
    // adding to `failed`. Ids handled before it are not listed in that answer.
    if (!removed && removed.error().kind() == CorvexaError::Kind::AuthDenied) {
      return auth_denied_for(state, request.user, removed.error().text());
    }
    // The conditional picks which counter to increment: `deleted` if the call succeeded and
    // removed something, otherwise `failed`. When the loop finishes, the two add up to ids.size().
    ++(removed && *removed ? deleted : failed);
  }
  return json_response(Json{{"deleted", deleted}, {"failed", failed}, {"total", ids.size()}});
}

// Checks the delete permission itself since reset_radur_memory takes no guard. Success gives a 204
// without saying how many memories were removed.
HttpResponse memory_reset_radur(const AppState& state, const HttpRequest& request) {
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  if (auto allowed = guard_of(state, request).check_delete(kProactiveNamespace); !allowed) {
    return auth_denied_for(state, request.user, allowed.error().display());
  }
  if (auto reset = memory::reset_radur_memory(**store, path_text(request, "id")); !reset) {
    return memory_failure(state, request.user, reset.error());
  }
  return no_content();
}

// The one-owner form of memory_list, with the same clamped limit. A missing store is an error here
// instead of an empty page, so the answer has no proactive_enabled key.
HttpResponse memory_list_radur(const AppState& state, const HttpRequest& request) {
  auto query = MemoryListQuery::read(request);
  if (!query) return std::move(query.error());
  auto level = parse_memory_level_filter(query->level);
  if (!level) return std::move(level.error());
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  const std::uint64_t limit = std::min(query->limit, kMaxPage);
  auto page = memory::list_page_with_guard(**store, path_text(request, "id"), *level, query->category,
                                           query->offset, limit, guard_of(state, request));
  if (!page) return memory_failure(state, request.user, page.error());
  return json_response(Json{{"memories", items_json(page->items)}, {"total", page->total},
                            {"offset", query->offset}, {"limit", limit}});
}

HttpResponse memory_search_radur(const AppState& state, const HttpRequest& request) {
  return search_answer(state, request, path_text(request, "id"));
}

// Counts one owner's live memories, optionally narrowed to a level. The level is read directly
// from the query here and does not pass through parse_memory_level_filter.
HttpResponse memory_count_radur(const AppState& state, const HttpRequest& request) {
  auto query = QueryString::parse(request.query);
  if (!query) return plain_bad_request(std::move(query.error()));
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  const std::optional<std::string> level = query->text("level");
  // Stays empty when the level is absent or is none of the three words, and count_live then covers
  // all scopes. Comparing an empty optional with a literal is simply false, so no separate
  // presence test is needed.
  std::optional<std::string_view> scope;
  if (level == "user") scope = "user_memory";
  if (level == "session") scope = "session_memory";
  if (level == "radur") scope = "radur_memory";
  const std::string id = path_text(request, "id");
  auto radur = memory::parse_radur_id(id);
  if (!radur) return memory_failure(state, request.user, radur.error());
  auto count = memory::count_live(**store, *radur, scope);
  if (!count) return memory_failure(state, request.user, count.error());
  // Echoes the id and level as the client gave them after decoding; an absent level becomes null.
  return json_response(Json{{"radur_id", id}, {"count", *count}, {"level", level ? Json(*level) : Json(nullptr)}});
}

// Builds the per-level counts, a total and a category tally for one owner. Counting uses the
// parsed id, while memories_of_owner takes the text form.
HttpResponse memory_stats_radur(const AppState& state, const HttpRequest& request) {
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  const MemoryNamespaceGuard guard = guard_of(state, request);
  if (auto allowed = guard.check_read(kProactiveNamespace); !allowed) {
    return auth_denied_for(state, request.user, allowed.error().display());
  }
  const std::string id = path_text(request, "id");
  auto radur = memory::parse_radur_id(id);
  if (!radur) return memory_failure(state, request.user, radur.error());
  Json body = Json::object();
  body["radur_id"] = id;
  std::uint64_t sum = 0;
  for (const auto level : {types::MemoryLevel::User, types::MemoryLevel::Session, types::MemoryLevel::Radur}) {
    auto n = memory::count_live(**store, *radur, memory::scope_of_level(level));
    if (!n) return memory_failure(state, request.user, n.error());
    // The key is made from the level's serialized name plus "_count", so renaming a level in its
    // serde description would also rename this key for clients.
    body[std::string(serde::name_of(level)) + "_count"] = *n;
    sum += *n;
  }
  auto all = memory::count_live(**store, *radur, std::nullopt);
  if (!all) return memory_failure(state, request.user, all.error());
  // The same rule as in memory_stats: the reported total is the larger of the level sum and the
  // overall count.
  body["total"] = std::max(sum, *all);
  Json categories = Json::object();
  auto items = memory::memories_of_owner(**store, id);
  if (!items) return memory_failure(state, request.user, items.error());
  for (const auto& item : *items) {
    // A category not yet seen counts from 0, and items without one are skipped. Two "work" items
    // and one without a category give {"work": 2}, so the tallies can add up to less than the
    // total.
    if (item.category) categories[*item.category] = categories.value(*item.category, 0) + 1;
  }
  body["categories"] = std::move(categories);
  return json_response(body);
}

// Resolves the level word before checking permission or the owner id, so an unknown word gets its
// 400 first. The clearing is a soft delete limited to one owner and one scope.
HttpResponse memory_clear_level(const AppState& state, const HttpRequest& request) {
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  const MemoryNamespaceGuard guard = guard_of(state, request);
  const std::string given = path_text(request, "level");
  // Matching uses a lowercased copy, so "User" and "USER_MEMORY" both select the user level, while
  // `given` keeps the original spelling for the error text.
  std::string word = given;
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
  std::optional<types::MemoryLevel> level;
  if (word == "user" || word == "user_memory") level = types::MemoryLevel::User;
  if (word == "session" || word == "session_memory") level = types::MemoryLevel::Session;
  if (word == "radur" || word == "radur_memory") level = types::MemoryLevel::Radur;
  if (!level) {
    return radur::plain_error(400, "Invalid memory level '" + given + "'. Must be one of: user, session, agent");
  }
  if (auto allowed = guard.check_delete(kProactiveNamespace); !allowed) {
    return auth_denied_for(state, request.user, allowed.error().display());
  }
  auto radur = memory::parse_radur_id(path_text(request, "id"));
  if (!radur) return memory_failure(state, request.user, radur.error());
  if (auto cleared = memory::soft_delete_level(**store, *radur, memory::scope_of_level(*level)); !cleared) {
    return memory_failure(state, request.user, cleared.error());
  }
  return no_content();
}

// Finds groups of near-copies for one owner and reports them without merging; memory_consolidate
// is the handler that merges.
HttpResponse memory_duplicates(const AppState& state, const HttpRequest& request) {
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  const MemoryNamespaceGuard guard = guard_of(state, request);
  if (auto allowed = guard.check_read(kProactiveNamespace); !allowed) {
    return MemoryRouteError::from(CorvexaError::auth_denied(allowed.error().display())).into_response();
  }
  auto groups = memory::find_duplicates(**store, path_text(request, "id"));
  if (!groups) return MemoryRouteError::from(groups.error()).into_response();
  Json list = Json::array();
  // The reference must not be const, because redaction rewrites each group in place before it is
  // turned into JSON.
  for (auto& group : *groups) {
    guard.redact_all(group);
    list.push_back(items_json(group));
  }
  return json_response(Json{{"duplicate_groups", groups->size()}, {"groups", std::move(list)}});
}

// Looks up graph relations for one agent, filtered by optional source, target, relation and
// peer_id from the query. The id is trimmed and checked for blankness before the permission check.
HttpResponse memory_query_relations(const AppState& state, const HttpRequest& request) {
  auto query = QueryString::parse(request.query);
  if (!query) return plain_bad_request(std::move(query.error()));
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  std::string id = path_text(request, "id");
  const auto first = id.find_first_not_of(" \t\r\n");
  // Cuts blanks from both ends. For "  abc " the first kept position is 2 and the last is 4, so
  // the length is 4 - 2 + 1 = 3. A text of blanks alone has no first position and becomes empty
  // instead of reaching substr.
  id = first == std::string::npos ? std::string() : id.substr(first, id.find_last_not_of(" \t\r\n") - first + 1);
  if (id.empty()) return shared_error(ApiErrorResponse::bad_request("Radur ID must not be empty"));
  if (auto allowed = guard_of(state, request).check_read(kProactiveNamespace); !allowed) {
    return auth_denied_for(state, request.user, allowed.error().display());
  }
  types::GraphPattern pattern;
  pattern.source = query->text("source");
  pattern.target = query->text("target");
  // Limits the pattern to direct relations, one step from the source to the target.
  pattern.max_depth = 1;
  // The query holds a bare word, so it is wrapped as a JSON string and dumped with its quotes
  // before the serde parser can read it as a RelationType.
  if (auto relation = query->text("relation")) {
    // A name that is no relation type drops the filter rather than fail.
    if (auto parsed = serde::from_json<types::RelationType>(Json(*relation).dump())) pattern.relation = *parsed;
  }
  const std::optional<std::string> peer = query->text("peer_id");
  auto matches = (*store)->knowledge().query_graph_scoped(pattern, id, peer);
  if (!matches) return memory_failure(state, request.user, matches.error());
  Json list = Json::array();
  for (const auto& match : *matches) {
    Json relation = Json::object();
    relation["type"] = serde::to_json_value(match.relation.relation);
    relation["confidence"] = match.relation.confidence;
    list.push_back(Json{{"source", entity_json(match.source)},
                        {"relation", std::move(relation)},
                        {"target", entity_json(match.target)}});
  }
  // Taken before the list is moved into the answer, since its size must not be read afterwards.
  const std::size_t count = list.size();
  return json_response(Json{{"matches", std::move(list)}, {"count", count}});
}

// Reads an item's past versions from its metadata. Unlike update and delete, it needs no owner, so
// it parses the id itself and reports a bad one as invalid input.
HttpResponse memory_history(const AppState& state, const HttpRequest& request) {
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  if (auto allowed = guard_of(state, request).check_read(kProactiveNamespace); !allowed) {
    return auth_denied_for(state, request.user, allowed.error().display());
  }
  const std::string memory_id = path_text(request, "memory_id");
  auto id = types::MemoryId::parse(memory_id);
  if (!id) {
    return MemoryRouteError::from(CorvexaError::invalid_input("Invalid memory_id: " + id.error().display()))
        .into_response();
  }
  auto fragment = (*store)->semantic().get_by_id(*id);
  if (!fragment) return MemoryRouteError::from(fragment.error()).into_response();
  if (!*fragment) return shared_error(ApiErrorResponse::not_found(std::string(kMemoryNotFound)));
  // Stays an empty array, with a count of 0, when the metadata has no version_history or holds
  // something other than an array there.
  Json versions = Json::array();
  if (const auto it = (*fragment)->metadata.find("version_history");
      it != (*fragment)->metadata.end() && it->second.is_array()) {
    // Walks the stored array backwards, so entries kept as a, b, c are answered as c, b, a.
    for (auto entry = it->second.rbegin(); entry != it->second.rend(); ++entry) versions.push_back(*entry);
  }
  const std::size_t count = versions.size();
  return json_response(Json{{"memory_id", memory_id}, {"versions", std::move(versions)}, {"version_count", count}});
}

// Runs the expiry pass over the whole store on request. It needs delete permission because it
// removes memories, and it reports the configured session lifetime beside the number removed.
HttpResponse memory_cleanup(const AppState& state, const HttpRequest& request) {
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  if (auto allowed = guard_of(state, request).check_delete(kProactiveNamespace); !allowed) {
    return auth_denied_for(state, request.user, allowed.error().display());
  }
  auto cleaned = memory::cleanup_expired(**store);
  if (!cleaned) return MemoryRouteError::from(cleaned.error()).into_response();
  return json_response(Json{{"cleaned_up", true},
                            {"deleted_count", *cleaned},
                            {"session_ttl_hours", (*store)->config().session_ttl_hours}});
}

// Applies one confidence decay pass to the whole store, guarded by the delete permission like the
// cleanup pass.
HttpResponse memory_decay(const AppState& state, const HttpRequest& request) {
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  if (auto allowed = guard_of(state, request).check_delete(kProactiveNamespace); !allowed) {
    return auth_denied_for(state, request.user, allowed.error().display());
  }
  if (auto decayed = memory::decay_confidence(**store); !decayed) {
    return memory_failure(state, request.user, decayed.error());
  }
  const double rate = (*store)->config().confidence_decay_rate;
  // JSON has no form for NaN or infinity, so a rate that is not finite is reported as null.
  return json_response(Json{{"decayed", true}, {"decay_rate", std::isfinite(rate) ? Json(rate) : Json(nullptr)}});
}

// A new route needs a row here, and its handler must match the Handler signature. POST on the
// relations path is not in this table; memory_relation_routes.h declares its handler and
// registration.
void register_memory_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  using Handler = HttpResponse (*)(const AppState&, const HttpRequest&);
  const std::pair<std::pair<std::string_view, Method>, Handler> routes[] = {
      {{"/memory", Method::Get}, memory_list},
      {{"/memory", Method::Post}, memory_add},
      {{"/memory/search", Method::Get}, memory_search},
      {{"/memory/stats", Method::Get}, memory_stats},
      {{"/memory/user/{user_id}", Method::Get}, memory_get_user},
      {{"/memory/items/{memory_id}", Method::Put}, memory_update},
      {{"/memory/items/{memory_id}", Method::Delete}, memory_delete},
      {{"/memory/items/{memory_id}/history", Method::Get}, memory_history},
      {{"/memory/bulk-delete", Method::Post}, memory_bulk_delete},
      {{"/memory/cleanup", Method::Post}, memory_cleanup},
      {{"/memory/decay", Method::Post}, memory_decay},
      {{"/memory/agents/{id}", Method::Get}, memory_list_radur},
      {{"/memory/agents/{id}", Method::Delete}, memory_reset_radur},
      {{"/memory/agents/{id}/search", Method::Get}, memory_search_radur},
      {{"/memory/agents/{id}/count", Method::Get}, memory_count_radur},
      {{"/memory/agents/{id}/stats", Method::Get}, memory_stats_radur},
      {{"/memory/agents/{id}/level/{level}", Method::Delete}, memory_clear_level},
      {{"/memory/agents/{id}/duplicates", Method::Get}, memory_duplicates},
      {{"/memory/agents/{id}/relations", Method::Get}, memory_query_relations},
  };
  for (const auto& [where, handler] : routes) {
    // Captures copies of the shared pointer and the function pointer. The state thus lives as long
    // as the table's handlers do, and nothing refers back to the local array once this function
    // returns.
    table.add(where.first, where.second, [state, handler](HttpRequest& request) { return handler(*state, request); });
  }
}

}  // namespace corvexa::api::routes::system
