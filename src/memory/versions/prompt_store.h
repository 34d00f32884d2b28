#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "memory/db/connection_pool.h"
#include "types/error.h"
#include "types/prompt/prompt_records.h"

namespace corvexa::memory {

// How many prompt versions an agent keeps when the configuration says
// nothing (`max_versions_per_radur` of `[prompt_intelligence]`).
inline constexpr std::uint32_t kDefaultMaxVersionsPerRadur = 50;

// The agents' prompt versions and experiments in the tables
// `prompt_versions`, `prompt_experiments`, `experiment_variants` and
// `experiment_metrics`. Identifiers are stored as lower-case hyphenated
// text, timestamps as RFC 3339 text, the experiment's status, traffic split
// and success criteria as their JSON text.
//
// Threading: a cheap handle sharing the pool; use from any thread. Version
// numbering runs inside an immediate transaction, so two creations for one
// agent never get the same number.
class PromptStore {
 public:
  explicit PromptStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // Stores a copy of `version` under the agent's next number (the highest
  // so far plus one; 1 for the first) and returns the copy as stored. Then
  // prunes the agent's oldest versions beyond `max_versions`, sparing the
  // active one and any that a variant serves; a failed pruning is dropped.
  // Errors: Memory for database failures, Internal "prompt version number
  // overflow" when the agent already holds number 4294967295.
  std::expected<types::PromptVersion, types::CorvexaError> create_next_prompt_version(
      const types::PromptVersion& version, std::uint32_t max_versions = kDefaultMaxVersionsPerRadur) const;

  // Stores the experiment, one row per variant and one zeroed metrics row
  // per variant, all in one transaction. Every variant must serve a prompt
  // version of the experiment's own agent: a version that is missing or
  // belongs to another agent is refused alike, as ResourceNotFound
  // ("prompt_version", its id), and nothing is stored. Database failures
  // (an agent that does not exist among them: the experiment row refers to
  // the agents table) are Memory errors.
  std::expected<void, types::CorvexaError> create_experiment(const types::PromptExperiment& experiment) const;

  // The version with `id`, or none.
  std::expected<std::optional<types::PromptVersion>, types::CorvexaError> get_prompt_version(
      const types::PromptVersionId& id) const;
  // The agent's versions, newest number first.
  std::expected<std::vector<types::PromptVersion>, types::CorvexaError> list_prompt_versions(
      const types::RadurId& radur) const;
  // Deletes the version unless it is active or a variant serves it (both
  // InvalidState, nothing changed); an id that matches no row changes
  // nothing and succeeds.
  std::expected<void, types::CorvexaError> delete_prompt_version(const types::PromptVersionId& id) const;
  // The agent's experiments with their variants, newest created first.
  std::expected<std::vector<types::PromptExperiment>, types::CorvexaError> list_experiments(
      const types::RadurId& radur) const;
  // The experiment with `id` and its variants (in stored order), or none. A
  // status or criteria column that does not parse fails the read (Memory).
  std::expected<std::optional<types::PromptExperiment>, types::CorvexaError> get_experiment(
      const types::ExperimentId& id) const;

  // The agent's running experiment with its variants, or none: the first
  // row the store finds (no order is imposed when several run).
  std::expected<std::optional<types::PromptExperiment>, types::CorvexaError> get_running_experiment(
      const types::RadurId& radur) const;

  // Adds one request to the metrics row of (`experiment`, `variant`): one
  // more request, successful or failed, its latency and its cost, and
  // `last_updated` = `now`. A pair without a row changes nothing and
  // succeeds. Database failures are Memory errors.
  std::expected<void, types::CorvexaError> record_experiment_request(const types::ExperimentId& experiment,
                                                                     const types::ExperimentVariantId& variant,
                                                                     bool success, std::uint64_t latency_ms,
                                                                     double cost_usd, core::Timestamp now) const;

  // Makes the version the agent's active one and every other version of the
  // agent inactive, in one transaction. Nothing changes when no version with
  // that id belongs to the agent, so an agent never loses its active
  // version to a wrong id.
  std::expected<void, types::CorvexaError> set_active_prompt_version(const types::PromptVersionId& version,
                                                                     const types::RadurId& radur) const;

  // Writes the status (and, when given, the start or end time; an absent
  // one keeps the stored value). Running keeps a start time already stored
  // and stamps `now` otherwise; Completed stamps `now` as the end time. An
  // id that matches no row changes nothing. Database failures: Internal
  // with the database's text.
  std::expected<void, types::CorvexaError> update_experiment_status(const types::ExperimentId& id,
                                                                    types::ExperimentStatus status,
                                                                    core::Timestamp now) const;

  // One row per variant of the experiment that has a metrics row, in the
  // order the rows were stored.
  std::expected<std::vector<types::ExperimentVariantMetrics>, types::CorvexaError> get_experiment_metrics(
      const types::ExperimentId& id) const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace corvexa::memory
