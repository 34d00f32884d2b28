/*
 * Keeps agents' prompt versions, the experiments whose variants serve them, and request counters
 * per variant, in four SQLite tables. Ids, times and lists are stored as text; reads parse them
 * back and fail the whole call on the first value that does not parse. Creating, deleting and
 * activating versions and creating experiments each hold one immediate transaction over their
 * checks and writes, and a return before the commit rolls back. The counters start as rows made by
 * create_experiment, are raised by record_experiment_request and become rates in
 * get_experiment_metrics. Callers of get_experiment give back their own connection first, because
 * it borrows one itself.
 */
#include "memory/versions/prompt_store.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/serde/serde.h"
#include "core/sqlite/transaction.h"
#include "core/time.h"
#include "memory/db/store_support.h"

namespace corvexa::memory {

using core::sqlite::Statement;
using core::sqlite::Transaction;
using core::sqlite::TransactionBehavior;
using types::CorvexaError;
using types::ExperimentId;
using types::PromptExperiment;
using types::PromptVersion;
using types::PromptVersionId;
using types::RadurId;

namespace {

// read_version_row reads these columns by position, 0 to 10, so a column added or moved here must
// be added or moved there too. The trailing space lets callers append a WHERE clause.
constexpr std::string_view kVersionColumns =
    "SELECT id, radur_id, version, content_hash, system_prompt, tools, variables, created_at, created_by, "
    "is_active, description FROM prompt_versions ";

// Turns a column holding JSON text into a T. Text that does not parse becomes a Memory error with
// the parser's message, so a damaged row is reported and not read as an empty value.
template <class T>
std::expected<T, CorvexaError> parse_json_column(const std::string& text) {
  auto value = serde::from_json<T>(text);
  if (!value) return std::unexpected(CorvexaError::memory_msg(value.error().message));
  return std::move(*value);
}

// Turns a text column into a typed id. The stored text is parsed again on every read, so a
// malformed id surfaces as a Memory error here and not later as a lookup that finds nothing.
template <class Id>
std::expected<Id, CorvexaError> parse_id_column(const std::string& text) {
  auto id = Id::parse(text);
  if (!id) return std::unexpected(CorvexaError::memory(id.error()));
  return *id;
}

// Reads back the RFC 3339 text that the writers make with format_rfc3339. The error quotes the
// stored text, which helps to find the bad row.
std::expected<core::Timestamp, CorvexaError> parse_time_column(const std::string& text) {
  auto t = core::parse_rfc3339(text);
  if (!t) return std::unexpected(CorvexaError::memory_msg("invalid timestamp in prompt store: " + text));
  return *t;
}

// The version in the current row of a statement over kVersionColumns.
std::expected<PromptVersion, CorvexaError> read_version_row(const Statement& stmt) {
  // Plain columns go straight into the result; those that need parsing wait in locals until the
  // column reads have been checked.
  RowReader r(stmt);
  const auto id = r.get<std::string>(0);
  const auto radur = r.get<std::string>(1);
  const auto number = r.get<std::int64_t>(2);
  PromptVersion v;
  v.content_hash = r.get<std::string>(3);
  v.system_prompt = r.get<std::string>(4);
  const auto tools = r.get<std::string>(5);
  const auto variables = r.get<std::string>(6);
  const auto created_at = r.get<std::string>(7);
  v.created_by = r.get<std::string>(8);
  v.is_active = r.get<std::int64_t>(9) != 0;
  v.description = r.get<std::optional<std::string>>(10);
  // This check has to come before the parsing below, which would otherwise work on values from a
  // failed read.
  if (r.error()) return std::unexpected(memory_error(*r.error()));
  // The column is a signed 64-bit integer but the field has 32 unsigned bits. Without this test a
  // stored 4294967296 would be cut to version 0, and -1 would become 4294967295.
  if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(CorvexaError::memory_msg("prompt version number out of range"));
  }
  v.version = static_cast<std::uint32_t>(number);
  auto parsed_id = parse_id_column<PromptVersionId>(id);
  if (!parsed_id) return std::unexpected(std::move(parsed_id.error()));
  auto parsed_radur = parse_id_column<RadurId>(radur);
  if (!parsed_radur) return std::unexpected(std::move(parsed_radur.error()));
  auto parsed_tools = parse_json_column<std::vector<std::string>>(tools);
  if (!parsed_tools) return std::unexpected(std::move(parsed_tools.error()));
  auto parsed_variables = parse_json_column<std::vector<std::string>>(variables);
  if (!parsed_variables) return std::unexpected(std::move(parsed_variables.error()));
  auto parsed_time = parse_time_column(created_at);
  if (!parsed_time) return std::unexpected(std::move(parsed_time.error()));
  v.id = *parsed_id;
  v.radur_id = *parsed_radur;
  v.tools = std::move(*parsed_tools);
  v.variables = std::move(*parsed_variables);
  v.created_at = *parsed_time;
  return v;
}

// Keeps an unset time unset, so it is bound as NULL; get_experiment reads NULL back as no time.
std::optional<std::string> time_text(const std::optional<core::Timestamp>& t) {
  if (!t) return std::nullopt;
  return core::format_rfc3339(*t);
}

// Removes the agent's oldest versions beyond `keep`, never the active one nor
// one that a variant serves.
std::expected<void, core::sqlite::Error> prune_versions(core::sqlite::Connection& c, const RadurId& radur,
                                                        std::uint32_t keep) {
  // The limit is the agent's surplus: with 12 rows and `keep` 10 it is 2, so the two
  // lowest-numbered removable versions go. MAX(0, ...) is needed because SQLite takes a negative
  // LIMIT as no limit: 8 rows with `keep` 10 would give -2 and delete every removable version. The
  // count includes protected rows, so more than `keep` can remain when too few versions are
  // removable.
  auto removed = c.execute(
      "DELETE FROM prompt_versions WHERE id IN ("
      "SELECT id FROM prompt_versions WHERE radur_id = ?1 AND is_active = 0 "
      "AND id NOT IN (SELECT prompt_version_id FROM experiment_variants) "
      "ORDER BY version ASC "
      "LIMIT MAX(0, (SELECT COUNT(*) FROM prompt_versions WHERE radur_id = ?1) - ?2))",
      radur.to_string(), static_cast<std::int64_t>(keep));
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

}  // namespace

// Stores a copy of `version` under the agent's next free number and returns that copy; the number
// the caller put in `version` is ignored. Pruning comes after the commit, so its failure cannot
// undo the insert.
std::expected<PromptVersion, CorvexaError> PromptStore::create_next_prompt_version(const PromptVersion& version,
                                                                                   std::uint32_t max_versions) const {
  PromptVersion stored = version;
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  {
    // The write lock is taken before the highest number is read, so two concurrent calls for one
    // agent cannot both pick the same next number. The enclosing block ends the transaction before
    // the pruning statement runs on the same connection.
    auto tx = Transaction::begin(**c, TransactionBehavior::Immediate);
    if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
    // MAX over no rows is NULL, which COALESCE makes 0, so an agent's first version gets number 1.
    // After versions 1, 2 and 5 the next is 6: gaps are not refilled.
    auto highest = (*tx)->query_row<std::int64_t>(
        "SELECT COALESCE(MAX(version), 0) FROM prompt_versions WHERE radur_id = ?1", stored.radur_id.to_string());
    if (!highest) return std::unexpected(memory_error(std::move(highest.error())));
    // The highest number must leave room for one more: at 4294967295 the addition would no longer
    // fit the 32-bit field and would wrap to 0.
    if (*highest >= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
      return std::unexpected(CorvexaError::internal("prompt version number overflow"));
    }
    stored.version = static_cast<std::uint32_t>(*highest + 1);
    // The two lists are stored as JSON arrays and the time as RFC 3339 text, the forms that
    // read_version_row parses back.
    auto inserted = (*tx)->execute(
        "INSERT INTO prompt_versions (id, radur_id, version, content_hash, system_prompt, tools, variables, "
        "created_at, created_by, is_active, description) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        stored.id.to_string(), stored.radur_id.to_string(), static_cast<std::int64_t>(stored.version),
        stored.content_hash, stored.system_prompt, serde::to_json(stored.tools), serde::to_json(stored.variables),
        core::format_rfc3339(stored.created_at), stored.created_by, static_cast<std::int64_t>(stored.is_active),
        stored.description);
    if (!inserted) return std::unexpected(memory_error(std::move(inserted.error())));
    if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  }
  (void)prune_versions(**c, stored.radur_id, max_versions);  // a failed pruning keeps extra versions only
  return stored;
}

// Writes the experiment, its variants and one metrics row per variant, or nothing at all. Every
// variant's version is checked before the first insert, and the write lock held since the start
// keeps delete_prompt_version from removing a checked version before the commit.
std::expected<void, CorvexaError> PromptStore::create_experiment(const PromptExperiment& experiment) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto tx = Transaction::begin(**c, TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  const std::string radur = experiment.radur_id.to_string();
  for (const auto& variant : experiment.variants) {
    // A variant may only serve a version of the experiment's own agent;
    // another agent's version is answered as if it did not exist.
    auto found = (*tx)->query_optional<std::int64_t>(
        "SELECT 1 FROM prompt_versions WHERE id = ?1 AND radur_id = ?2", variant.prompt_version_id.to_string(), radur);
    if (!found) return std::unexpected(memory_error(std::move(found.error())));
    // The first variant whose version fails the test ends the call; the error names that version's
    // id.
    if (!*found) return std::unexpected(CorvexaError::resource_not_found("prompt_version", variant.prompt_version_id.to_string()));
  }
  const std::string id = experiment.id.to_string();
  // The status, split and criteria are stored as JSON text. get_running_experiment compares the
  // status column with that same serialised form, so the two must keep using one encoding.
  auto inserted = (*tx)->execute(
      "INSERT INTO prompt_experiments (id, name, radur_id, status, traffic_split, success_criteria, started_at, "
      "ended_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      id, experiment.name, radur, serde::to_json(experiment.status), serde::to_json(experiment.traffic_split),
      serde::to_json(experiment.success_criteria), time_text(experiment.started_at), time_text(experiment.ended_at),
      core::format_rfc3339(experiment.created_at));
  if (!inserted) return std::unexpected(memory_error(std::move(inserted.error())));
  // Taken once, so the metrics rows of one experiment all start with the same time.
  const std::string now = core::format_rfc3339(core::now_utc());
  for (const auto& variant : experiment.variants) {
    const std::string variant_id = variant.id.to_string();
    auto row = (*tx)->execute(
        "INSERT INTO experiment_variants (id, experiment_id, name, prompt_version_id, description) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        variant_id, id, variant.name, variant.prompt_version_id.to_string(), variant.description);
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    // record_experiment_request only updates existing rows, so each variant needs its metrics row
    // from the start. The counters are not listed and take the table's defaults.
    auto metrics = (*tx)->execute(
        "INSERT INTO experiment_metrics (id, experiment_id, variant_id, last_updated) VALUES (?1, ?2, ?3, ?4)",
        core::Uuid::new_v4().to_string(), id, variant_id, now);
    if (!metrics) return std::unexpected(memory_error(std::move(metrics.error())));
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return {};
}

// Looks a version up by id alone, whichever agent owns it. A missing row is an empty optional and
// not an error; a row that cannot be parsed is an error.
std::expected<std::optional<PromptVersion>, CorvexaError> PromptStore::get_prompt_version(
    const PromptVersionId& id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(std::string(kVersionColumns) + "WHERE id = ?1");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(id.to_string()); !bound) return std::unexpected(memory_error(bound.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(memory_error(std::move(row.error())));
  if (!*row) return std::optional<PromptVersion>();
  auto version = read_version_row(*stmt);
  if (!version) return std::unexpected(std::move(version.error()));
  return std::optional<PromptVersion>(std::move(*version));
}

std::expected<std::vector<PromptVersion>, CorvexaError> PromptStore::list_prompt_versions(const RadurId& radur) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // Highest number first, which is also the newest first, since create_next_prompt_version hands
  // out rising numbers.
  auto stmt = (*c)->prepare(std::string(kVersionColumns) + "WHERE radur_id = ?1 ORDER BY version DESC");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(radur.to_string()); !bound) return std::unexpected(memory_error(bound.error()));
  std::vector<PromptVersion> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) break;
    auto version = read_version_row(*stmt);
    // One unreadable version fails the whole list, so a caller never takes a partial history for
    // the full one.
    if (!version) return std::unexpected(std::move(version.error()));
    out.push_back(std::move(*version));
  }
  return out;
}

// Builds the experiment in two steps, its own row first and then its variants, on one connection.
// An unknown id answers an empty optional before the variants are queried.
std::expected<std::optional<PromptExperiment>, CorvexaError> PromptStore::get_experiment(const ExperimentId& id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(
      "SELECT name, radur_id, status, traffic_split, success_criteria, started_at, ended_at, created_at "
      "FROM prompt_experiments WHERE id = ?1");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(id.to_string()); !bound) return std::unexpected(memory_error(bound.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(memory_error(std::move(row.error())));
  if (!*row) return std::optional<PromptExperiment>();

  // The indexes follow the SELECT list above. The id is not selected, because the caller's `id`
  // already matched the row.
  RowReader r(*stmt);
  PromptExperiment e;
  e.id = id;
  e.name = r.get<std::string>(0);
  const auto radur = r.get<std::string>(1);
  const auto status = r.get<std::string>(2);
  const auto split = r.get<std::string>(3);
  const auto criteria = r.get<std::string>(4);
  const auto started = r.get<std::optional<std::string>>(5);
  const auto ended = r.get<std::optional<std::string>>(6);
  const auto created = r.get<std::string>(7);
  if (r.error()) return std::unexpected(memory_error(*r.error()));
  auto parsed_radur = parse_id_column<RadurId>(radur);
  if (!parsed_radur) return std::unexpected(std::move(parsed_radur.error()));
  e.radur_id = *parsed_radur;
  auto parsed_status = parse_json_column<types::ExperimentStatus>(status);
  if (!parsed_status) return std::unexpected(std::move(parsed_status.error()));
  e.status = *parsed_status;
  auto parsed_split = parse_json_column<std::vector<std::uint8_t>>(split);
  if (!parsed_split) return std::unexpected(std::move(parsed_split.error()));
  e.traffic_split = std::move(*parsed_split);
  auto parsed_criteria = parse_json_column<types::SuccessCriteria>(criteria);
  if (!parsed_criteria) return std::unexpected(std::move(parsed_criteria.error()));
  e.success_criteria = *parsed_criteria;
  // Handles the two optional times alike: each pair joins the column's text with the field it
  // fills. Pointers are needed, since the loop works on copies of the pairs and must still write
  // into `e`.
  for (auto [text, slot] : {std::pair{&started, &e.started_at}, std::pair{&ended, &e.ended_at}}) {
    // NULL in the database means the experiment has not started or not ended; the field then stays
    // unset.
    if (!*text) continue;
    auto t = parse_time_column(**text);
    if (!t) return std::unexpected(std::move(t.error()));
    *slot = *t;
  }
  auto parsed_created = parse_time_column(created);
  if (!parsed_created) return std::unexpected(std::move(parsed_created.error()));
  e.created_at = *parsed_created;

  // Row order is the order in which create_experiment inserted the variants, so they come back in
  // the sequence they were given. `traffic_split` is a list of bare numbers without variant ids,
  // so a different order here would not show up in it.
  auto variants = (*c)->prepare(
      "SELECT id, name, prompt_version_id, description FROM experiment_variants WHERE experiment_id = ?1 "
      "ORDER BY rowid");
  if (!variants) return std::unexpected(memory_error(std::move(variants.error())));
  if (auto bound = variants->bind_all(id.to_string()); !bound) return std::unexpected(memory_error(bound.error()));
  while (true) {
    auto next = variants->step();
    if (!next) return std::unexpected(memory_error(std::move(next.error())));
    if (!*next) break;
    RowReader vr(*variants);
    const auto variant_id = vr.get<std::string>(0);
    types::ExperimentVariant v;
    v.name = vr.get<std::string>(1);
    const auto version_id = vr.get<std::string>(2);
    v.description = vr.get<std::optional<std::string>>(3);
    if (vr.error()) return std::unexpected(memory_error(*vr.error()));
    auto parsed_variant = parse_id_column<types::ExperimentVariantId>(variant_id);
    if (!parsed_variant) return std::unexpected(std::move(parsed_variant.error()));
    auto parsed_version = parse_id_column<PromptVersionId>(version_id);
    if (!parsed_version) return std::unexpected(std::move(parsed_version.error()));
    v.id = *parsed_variant;
    v.prompt_version_id = *parsed_version;
    e.variants.push_back(std::move(v));
  }
  return std::optional<PromptExperiment>(std::move(e));
}

// Deletes a version only when it is neither active nor referenced by a variant. Both tests and the
// delete share one immediate transaction, so no other call can activate the version or build an
// experiment on it in between.
std::expected<void, CorvexaError> PromptStore::delete_prompt_version(const PromptVersionId& id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto tx = Transaction::begin(**c, TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  const std::string text = id.to_string();
  auto active = (*tx)->query_optional<std::int64_t>("SELECT is_active FROM prompt_versions WHERE id = ?1", text);
  if (!active) return std::unexpected(memory_error(std::move(active.error())));
  // A version that does not exist counts as already deleted, so repeating a delete succeeds.
  if (!*active) return {};
  if (**active != 0) {
    return std::unexpected(CorvexaError::invalid_state(
        "active prompt version",
        "delete a prompt version that is still active (bound to its agent); activate another version first"));
  }
  // Any reference counts, whatever the status of the variant's experiment: a finished experiment
  // still protects its versions.
  auto served = (*tx)->query_optional<std::int64_t>(
      "SELECT 1 FROM experiment_variants WHERE prompt_version_id = ?1 LIMIT 1", text);
  if (!served) return std::unexpected(memory_error(std::move(served.error())));
  if (*served) {
    return std::unexpected(CorvexaError::invalid_state(
        "prompt version used by an experiment",
        "delete a prompt version that an experiment variant still references; delete the experiment first"));
  }
  if (auto deleted = (*tx)->execute("DELETE FROM prompt_versions WHERE id = ?1", text); !deleted) {
    return std::unexpected(memory_error(std::move(deleted.error())));
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return {};
}

// Collects the ids first and then loads each experiment through get_experiment, so the list holds
// exactly what a single lookup would give. This costs one borrowed connection and two statements
// per experiment.
std::expected<std::vector<PromptExperiment>, CorvexaError> PromptStore::list_experiments(const RadurId& radur) const {
  // The ids outlive the block below, whose end returns the statement and its connection. Holding
  // them across the get_experiment calls would make one caller need two pooled connections at
  // once.
  std::vector<std::string> ids;
  {
    auto c = borrow(*pool_);
    if (!c) return std::unexpected(std::move(c.error()));
    // Newest first; among experiments with the same creation time the one inserted later comes
    // first.
    auto stmt = (*c)->prepare("SELECT id FROM prompt_experiments WHERE radur_id = ?1 ORDER BY created_at DESC, rowid DESC");
    if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
    if (auto bound = stmt->bind_all(radur.to_string()); !bound) return std::unexpected(memory_error(bound.error()));
    while (true) {
      auto row = stmt->step();
      if (!row) return std::unexpected(memory_error(std::move(row.error())));
      if (!*row) break;
      RowReader r(*stmt);
      ids.push_back(r.get<std::string>(0));
      if (r.error()) return std::unexpected(memory_error(*r.error()));
    }
  }
  std::vector<PromptExperiment> out;
  out.reserve(ids.size());
  for (const std::string& text : ids) {
    auto id = parse_id_column<ExperimentId>(text);
    if (!id) return std::unexpected(std::move(id.error()));
    auto experiment = get_experiment(*id);
    if (!experiment) return std::unexpected(std::move(experiment.error()));
    // An experiment can be gone between the listing and its lookup; it is then left out and does
    // not fail the call.
    if (*experiment) out.push_back(std::move(**experiment));
  }
  return out;
}

}  // namespace corvexa::memory

namespace corvexa::memory {

// Moves the active flag to `version` by clearing it on all of the agent's rows and then setting it
// on one. The commit publishes both updates together, so readers on other connections do not see
// the agent without an active version in between.
std::expected<void, CorvexaError> PromptStore::set_active_prompt_version(const PromptVersionId& version,
                                                                         const RadurId& radur) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto tx = Transaction::begin(**c, TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  const std::string radur_text = radur.to_string();
  const std::string version_text = version.to_string();
  auto owned = (*tx)->query_optional<std::int64_t>("SELECT 1 FROM prompt_versions WHERE id = ?1 AND radur_id = ?2",
                                                   version_text, radur_text);
  if (!owned) return std::unexpected(memory_error(std::move(owned.error())));
  // A version that is missing or belongs to another agent changes nothing and still answers
  // success. Without this return the clearing below would run and the second update would match no
  // row, leaving the agent with no active version.
  if (!*owned) return {};
  // Clearing comes first, because it covers the chosen version's row too; in the reverse order it
  // would wipe the flag just set.
  if (auto cleared = (*tx)->execute("UPDATE prompt_versions SET is_active = 0 WHERE radur_id = ?1", radur_text);
      !cleared) {
    return std::unexpected(memory_error(std::move(cleared.error())));
  }
  if (auto set = (*tx)->execute("UPDATE prompt_versions SET is_active = 1 WHERE id = ?1 AND radur_id = ?2",
                                version_text, radur_text);
      !set) {
    return std::unexpected(memory_error(std::move(set.error())));
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return {};
}

// Finds the id of a running experiment of the agent and leaves the loading to get_experiment. No
// running experiment is an empty optional, and so is one that disappears between the two steps.
std::expected<std::optional<PromptExperiment>, CorvexaError> PromptStore::get_running_experiment(
    const RadurId& radur) const {
  // Kept outside the block so that the connection goes back to the pool before get_experiment
  // borrows its own.
  std::optional<std::string> id_text;
  {
    auto c = borrow(*pool_);
    if (!c) return std::unexpected(std::move(c.error()));
    // The status column holds JSON text, so the search value goes through the same serialiser; a
    // bare word would lack the encoding and not match.
    auto found = (*c)->query_optional<std::string>(
        "SELECT id FROM prompt_experiments WHERE radur_id = ?1 AND status = ?2 LIMIT 1", radur.to_string(),
        serde::to_json(types::ExperimentStatus::Running));
    if (!found) return std::unexpected(memory_error(std::move(found.error())));
    id_text = std::move(*found);
  }
  if (!id_text) return std::optional<PromptExperiment>();
  auto id = parse_id_column<ExperimentId>(*id_text);
  if (!id) return std::unexpected(std::move(id.error()));
  return get_experiment(*id);
}

// Adds one finished request to the counters of a variant. The row must already exist, as
// create_experiment makes it; for an unknown pair of ids the update matches nothing and the call
// still answers success.
std::expected<void, CorvexaError> PromptStore::record_experiment_request(const ExperimentId& experiment,
                                                                         const types::ExperimentVariantId& variant,
                                                                         bool success, std::uint64_t latency_ms,
                                                                         double cost_usd, core::Timestamp now) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // SQLite integers are signed: a latency past their range counts as the
  // largest one.
  const auto latency = static_cast<std::int64_t>(
      std::min<std::uint64_t>(latency_ms, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  // The additions happen inside a single UPDATE, so concurrent requests do not overwrite each
  // other's counts as a read followed by a write could. A successful call of 120 ms costing 0.02
  // adds 1 to the total, 1 to the successes, 0 to the failures, 120 to the latency and 0.02 to the
  // cost.
  auto updated = (*c)->execute(
      "UPDATE experiment_metrics SET total_requests = total_requests + 1, "
      "successful_requests = successful_requests + ?1, failed_requests = failed_requests + ?2, "
      "total_latency_ms = total_latency_ms + ?3, total_cost_usd = total_cost_usd + ?4, last_updated = ?5 "
      "WHERE experiment_id = ?6 AND variant_id = ?7",
      static_cast<std::int64_t>(success ? 1 : 0), static_cast<std::int64_t>(success ? 0 : 1), latency, cost_usd,
      core::format_rfc3339(now), experiment.to_string(), variant.to_string());
  if (!updated) return std::unexpected(memory_error(std::move(updated.error())));
  return {};
}

// Sets the status and, where the new status calls for it, the start or end time. Database failures
// after the connection is borrowed are Internal errors here, unlike the Memory errors of the other
// methods.
std::expected<void, CorvexaError> PromptStore::update_experiment_status(const ExperimentId& id,
                                                                        types::ExperimentStatus status,
                                                                        core::Timestamp now) const {
  using types::ExperimentStatus;
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  const std::string id_text = id.to_string();
  const std::string now_text = core::format_rfc3339(now);
  std::optional<std::string> started;
  std::optional<std::string> ended;
  if (status == ExperimentStatus::Running) {
    // Two levels of optional: the outer one is empty when there is no such experiment, the inner
    // one when its start time is still NULL.
    auto stored = (*c)->query_optional<std::optional<std::string>>(
        "SELECT started_at FROM prompt_experiments WHERE id = ?1", id_text);
    if (!stored) return std::unexpected(CorvexaError::internal(stored.error().display()));
    // The first start wins: an experiment started at 10:00 and set to Running again at 12:00 keeps
    // 10:00. Without a stored time, `now` is used.
    started = *stored && **stored ? ***stored : now_text;
  } else if (status == ExperimentStatus::Completed) {
    ended = now_text;
  }
  // An unset parameter is NULL, and COALESCE then keeps the stored time. A status other than
  // Running or Completed therefore changes neither time, and a return to Running leaves an earlier
  // end time in place.
  auto updated = (*c)->execute(
      "UPDATE prompt_experiments SET status = ?1, started_at = COALESCE(?2, started_at), "
      "ended_at = COALESCE(?3, ended_at) WHERE id = ?4",
      serde::to_json(status), started, ended, id_text);
  if (!updated) return std::unexpected(CorvexaError::internal(updated.error().display()));
  return {};
}

// Reads the stored totals of each variant and derives the rates on the way out; only totals are
// kept in the table, so the averages cannot drift from them. An unknown experiment gives an empty
// list.
std::expected<std::vector<types::ExperimentVariantMetrics>, CorvexaError> PromptStore::get_experiment_metrics(
    const ExperimentId& id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // The join supplies the variant's name and drops counters whose variant row no longer exists.
  // Row order follows the order in which create_experiment inserted the variants.
  auto stmt = (*c)->prepare(
      "SELECT m.variant_id, v.name, m.total_requests, m.successful_requests, m.failed_requests, "
      "m.total_latency_ms, m.total_cost_usd FROM experiment_metrics m "
      "JOIN experiment_variants v ON v.id = m.variant_id WHERE m.experiment_id = ?1 ORDER BY m.rowid");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(id.to_string()); !bound) return std::unexpected(memory_error(bound.error()));
  std::vector<types::ExperimentVariantMetrics> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) break;
    RowReader r(*stmt);
    const auto variant = r.get<std::string>(0);
    types::ExperimentVariantMetrics m;
    m.variant_name = r.get<std::string>(1);
    // The counters are signed in the database and unsigned in the result. A negative value reads
    // as 0; a plain cast would turn -1 into a number near 1.8e19.
    const auto counter = [&](int column) { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, r.get<std::int64_t>(column))); };
    m.total_requests = counter(2);
    m.successful_requests = counter(3);
    m.failed_requests = counter(4);
    const auto latency = r.get<std::int64_t>(5);
    m.total_cost_usd = r.get<double>(6);
    if (r.error()) return std::unexpected(memory_error(*r.error()));
    auto parsed = parse_id_column<types::ExperimentVariantId>(variant);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    m.variant_id = *parsed;
    // Without requests the three derived fields keep their defaults, which avoids a division by
    // zero. With 4 requests, 3 of them successful, 1000 ms and 0.02 dollars in total, the success
    // rate is 75.0 (a percentage, not a fraction), the mean latency 250 ms and the mean cost
    // 0.005.
    if (m.total_requests > 0) {
      const auto total = static_cast<double>(m.total_requests);
      m.success_rate = static_cast<double>(m.successful_requests) / total * 100.0;
      m.avg_latency_ms = static_cast<double>(latency) / total;
      m.avg_cost_usd = m.total_cost_usd / total;
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace corvexa::memory
