#pragma once

// The role of the kernel that keeps an agent's prompt versions and
// experiments. Nothing here decides what a turn may do: a kernel without a
// prompt store answers none and records nothing (the defaults), and the
// writes a tool asks for are Unavailable.
// Threading: every operation may be called from any thread at once.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "types/error.h"
#include "types/identity/ids.h"
#include "types/prompt/prompt_records.h"

namespace corvexa::runtime::handle {

class PromptStore {
 public:
  virtual ~PromptStore() = default;
  // Blocking (database work); any thread but an I/O loop's.
  // The agent's running experiment with its variants (`radur_id` as UUID text).
  virtual std::expected<std::optional<types::PromptExperiment>, types::CorvexaError> get_running_experiment(
      std::string_view radur_id) {
    (void)radur_id;
    return std::nullopt;
  }
  // Blocking (database work); any thread but an I/O loop's.
  // The version with the given id (UUID text), or none.
  virtual std::expected<std::optional<types::PromptVersion>, types::CorvexaError> get_prompt_version(
      std::string_view version_id) {
    (void)version_id;
    return std::nullopt;
  }
  // Blocking (database work); any thread but an I/O loop's.
  // Stores `system_prompt` as the agent's new active version when it differs
  // from the active one.
  virtual std::expected<void, types::CorvexaError> auto_track_prompt_version(types::RadurId radur_id,
                                                                             std::string_view system_prompt) {
    (void)radur_id;
    (void)system_prompt;
    return {};
  }
  // Blocking (database work); any thread but an I/O loop's.
  // Stores a copy of `version` under the agent's next number (1 for its
  // first) and answers the copy as stored. Unavailable ("Prompt store") when
  // the kernel keeps no prompt store.
  virtual std::expected<types::PromptVersion, types::CorvexaError> create_next_prompt_version(
      const types::PromptVersion& version) {
    (void)version;
    return std::unexpected(types::CorvexaError::unavailable(kPromptStoreName));
  }
  // Blocking (database work); any thread but an I/O loop's.
  // Stores the experiment with its variants in one transaction; a variant
  // whose prompt version is missing (or another agent's) is ResourceNotFound
  // ("prompt_version", its id) and nothing is stored.
  virtual std::expected<void, types::CorvexaError> create_experiment(const types::PromptExperiment& experiment) {
    (void)experiment;
    return std::unexpected(types::CorvexaError::unavailable(kPromptStoreName));
  }
  // Blocking (database work); any thread but an I/O loop's.
  // Makes the version (UUID text) the agent's (UUID text) active one and
  // every other version of the agent inactive. InvalidInput "Invalid
  // version ID: ..." or "Invalid agent ID: ..." for an id that does not
  // parse (checked in that order).
  virtual std::expected<void, types::CorvexaError> set_active_prompt_version(std::string_view version_id,
                                                                             std::string_view radur_id) {
    (void)version_id;
    (void)radur_id;
    return std::unexpected(types::CorvexaError::unavailable(kPromptStoreName));
  }
  // Blocking (database work); any thread but an I/O loop's.
  // The experiment (UUID text) with its variants, or none. InvalidInput
  // "Invalid experiment ID: ..." for an id that does not parse; the same
  // for the two calls below.
  virtual std::expected<std::optional<types::PromptExperiment>, types::CorvexaError> get_experiment(
      std::string_view experiment_id) {
    (void)experiment_id;
    return std::unexpected(types::CorvexaError::unavailable(kPromptStoreName));
  }
  // Blocking (database work); any thread but an I/O loop's.
  // Moves the experiment to `status` (any status may follow any other). The
  // first move to running stamps the start time; each move to completed
  // stamps the end time and activates the prompt version of the variant
  // with the highest success rate (a failed activation is only logged).
  virtual std::expected<void, types::CorvexaError> update_experiment_status(std::string_view experiment_id,
                                                                            types::ExperimentStatus status) {
    (void)experiment_id;
    (void)status;
    return std::unexpected(types::CorvexaError::unavailable(kPromptStoreName));
  }
  // Blocking (database work); any thread but an I/O loop's.
  // One row per variant that has a metrics row.
  virtual std::expected<std::vector<types::ExperimentVariantMetrics>, types::CorvexaError> get_experiment_metrics(
      std::string_view experiment_id) {
    (void)experiment_id;
    return std::unexpected(types::CorvexaError::unavailable(kPromptStoreName));
  }

  // Blocking (database work); any thread but an I/O loop's.
  // The agent's versions, highest number first.
  virtual std::expected<std::vector<types::PromptVersion>, types::CorvexaError> list_prompt_versions(
      types::RadurId radur_id) {
    (void)radur_id;
    return std::unexpected(types::CorvexaError::unavailable(kPromptStoreName));
  }
  // Blocking (database work); any thread but an I/O loop's.
  // Deletes an inactive version no variant serves; an unknown id is no error.
  virtual std::expected<void, types::CorvexaError> delete_prompt_version(std::string_view version_id) {
    (void)version_id;
    return std::unexpected(types::CorvexaError::unavailable(kPromptStoreName));
  }
  // Blocking (database work); any thread but an I/O loop's.
  // The agent's experiments with their variants, newest created first.
  virtual std::expected<std::vector<types::PromptExperiment>, types::CorvexaError> list_experiments(
      types::RadurId radur_id) {
    (void)radur_id;
    return std::unexpected(types::CorvexaError::unavailable(kPromptStoreName));
  }

  static constexpr std::string_view kPromptStoreName = "Prompt store";
};

}  // namespace corvexa::runtime::handle
