// The kernel's prompt store as the PromptStore role: the agents' prompt
// versions and experiments in the kernel's database.

#include <algorithm>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/handle/kernel_handle.h"
#include "memory/versions/prompt_store.h"

namespace corvexa::kernel {

namespace {

std::uint32_t max_versions_per_radur(const types::KernelConfig& config) {
  return config.prompt_intelligence.max_versions_per_radur;
}

template <class Id>
std::expected<Id, types::CorvexaError> parse_id(std::string_view text, std::string_view what) {
  auto id = Id::parse(text);
  if (!id) return std::unexpected(types::CorvexaError::invalid_input(fmt::format("Invalid {} ID: {}", what, id.error().display())));
  return *id;
}

// Activates the prompt version of the experiment's best variant: the metrics
// row with the greatest success rate, the later one among equals. Errors of
// the reads are returned; a failed activation is only logged.
std::expected<void, types::CorvexaError> promote_winner(const memory::PromptStore& store,
                                                        const types::ExperimentId& id) {
  auto metrics = store.get_experiment_metrics(id);
  if (!metrics) return std::unexpected(std::move(metrics.error()));
  if (metrics->empty()) return {};
  const types::ExperimentVariantMetrics* winner = &metrics->front();
  for (const auto& row : *metrics) {
    if (row.success_rate >= winner->success_rate) winner = &row;
  }
  auto experiment = store.get_experiment(id);
  if (!experiment) return std::unexpected(std::move(experiment.error()));
  if (!*experiment) return {};
  const auto& variants = (*experiment)->variants;
  const auto variant = std::ranges::find(variants, winner->variant_id, &types::ExperimentVariant::id);
  if (variant == variants.end()) return {};
  if (auto activated = store.set_active_prompt_version(variant->prompt_version_id, (*experiment)->radur_id);
      !activated) {
    core::log::event(core::log::Level::Warn, "Failed to auto-activate winning variant's prompt version",
                     {{"experiment_id", id.to_string()}, {"error", activated.error().display()}});
    return {};
  }
  core::log::event(core::log::Level::Info, "Auto-activated winning variant's prompt version",
                   {{"experiment_id", id.to_string()},
                    {"winner_variant", winner->variant_name},
                    {"success_rate", winner->success_rate},
                    {"prompt_version_id", variant->prompt_version_id.to_string()}});
  return {};
}

bool prompt_intelligence_enabled(const types::KernelConfig& config) { return config.prompt_intelligence.enabled; }

}  // namespace

std::expected<std::optional<types::PromptExperiment>, types::CorvexaError> KernelTurnHandle::get_running_experiment(
    std::string_view radur_id) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  // Experiments run only while prompt intelligence is on; the id is not
  // even read otherwise.
  if (!prompt_intelligence_enabled(*(*kernel)->config_snapshot())) return std::nullopt;
  auto radur = parse_id<types::RadurId>(radur_id, "agent");
  if (!radur) return std::unexpected(std::move(radur.error()));
  return memory::PromptStore((*kernel)->memory_substrate()->pool()).get_running_experiment(*radur);
}

std::expected<types::PromptVersion, types::CorvexaError> KernelTurnHandle::create_next_prompt_version(
    const types::PromptVersion& version) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  const memory::PromptStore store((*kernel)->memory_substrate()->pool());
  return store.create_next_prompt_version(version, max_versions_per_radur(*(*kernel)->config_snapshot()));
}

std::expected<void, types::CorvexaError> KernelTurnHandle::auto_track_prompt_version(types::RadurId radur_id,
                                                                                  std::string_view system_prompt) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  const auto config = (*kernel)->config_snapshot();
  if (!prompt_intelligence_enabled(*config)) return {};
  const auto failed = [](const types::CorvexaError& error) {
    return std::unexpected(types::CorvexaError::internal("Failed to auto-track prompt version: " + error.display()));
  };
  const memory::PromptStore store((*kernel)->memory_substrate()->pool());
  const std::string hash = core::sha256_hex(system_prompt);
  auto versions = store.list_prompt_versions(radur_id);
  if (!versions) return failed(versions.error());
  const auto active = std::ranges::find_if(*versions, [](const types::PromptVersion& v) { return v.is_active; });
  if (active != versions->end() && active->content_hash == hash) return {};
  std::uint32_t highest = 0;
  for (const auto& v : *versions) highest = std::max(highest, v.version);
  types::PromptVersion next;
  next.id = types::PromptVersionId::random();
  next.radur_id = radur_id;
  next.content_hash = hash;
  next.system_prompt = std::string(system_prompt);
  next.created_at = core::now_utc();
  next.created_by = "auto";
  next.is_active = true;
  // The number the store will give it, unless another writer takes it first;
  // the store numbers under its write lock either way.
  next.description = fmt::format("Auto-tracked v{}", static_cast<std::uint64_t>(highest) + 1);
  auto stored = store.create_next_prompt_version(next, max_versions_per_radur(*config));
  if (!stored) return failed(stored.error());
  if (auto activated = store.set_active_prompt_version(stored->id, radur_id); !activated) {
    return failed(activated.error());
  }
  core::log::event(core::log::Level::Debug, "Auto-tracked new prompt version",
                   {{"target", "corvexa_kernel::kernel::handles::prompt_store"}, {"radur_id", radur_id.to_string()}});
  return {};
}

std::expected<void, types::CorvexaError> KernelTurnHandle::create_experiment(
    const types::PromptExperiment& experiment) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  return memory::PromptStore((*kernel)->memory_substrate()->pool()).create_experiment(experiment);
}

std::expected<std::optional<types::PromptVersion>, types::CorvexaError> KernelTurnHandle::get_prompt_version(
    std::string_view version_id) {
  auto version = parse_id<types::PromptVersionId>(version_id, "version");
  if (!version) return std::unexpected(std::move(version.error()));
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  return memory::PromptStore((*kernel)->memory_substrate()->pool()).get_prompt_version(*version);
}

std::expected<void, types::CorvexaError> KernelTurnHandle::set_active_prompt_version(std::string_view version_id,
                                                                                 std::string_view radur_id) {
  auto version = parse_id<types::PromptVersionId>(version_id, "version");
  if (!version) return std::unexpected(std::move(version.error()));
  auto radur = parse_id<types::RadurId>(radur_id, "agent");
  if (!radur) return std::unexpected(std::move(radur.error()));
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  return memory::PromptStore((*kernel)->memory_substrate()->pool()).set_active_prompt_version(*version, *radur);
}

std::expected<std::optional<types::PromptExperiment>, types::CorvexaError> KernelTurnHandle::get_experiment(
    std::string_view experiment_id) {
  auto id = parse_id<types::ExperimentId>(experiment_id, "experiment");
  if (!id) return std::unexpected(std::move(id.error()));
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  return memory::PromptStore((*kernel)->memory_substrate()->pool()).get_experiment(*id);
}

std::expected<void, types::CorvexaError> KernelTurnHandle::update_experiment_status(std::string_view experiment_id,
                                                                                types::ExperimentStatus status) {
  auto id = parse_id<types::ExperimentId>(experiment_id, "experiment");
  if (!id) return std::unexpected(std::move(id.error()));
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  const memory::PromptStore store((*kernel)->memory_substrate()->pool());
  if (auto updated = store.update_experiment_status(*id, status, core::now_utc()); !updated) return updated;
  // The status stays written whatever the promotion meets.
  if (status == types::ExperimentStatus::Completed) return promote_winner(store, *id);
  return {};
}

std::expected<std::vector<types::ExperimentVariantMetrics>, types::CorvexaError> KernelTurnHandle::get_experiment_metrics(
    std::string_view experiment_id) {
  auto id = parse_id<types::ExperimentId>(experiment_id, "experiment");
  if (!id) return std::unexpected(std::move(id.error()));
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  return memory::PromptStore((*kernel)->memory_substrate()->pool()).get_experiment_metrics(*id);
}

std::expected<std::vector<types::PromptVersion>, types::CorvexaError> KernelTurnHandle::list_prompt_versions(
    types::RadurId radur_id) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  return memory::PromptStore((*kernel)->memory_substrate()->pool()).list_prompt_versions(radur_id);
}

std::expected<void, types::CorvexaError> KernelTurnHandle::delete_prompt_version(std::string_view version_id) {
  auto version = parse_id<types::PromptVersionId>(version_id, "version");
  if (!version) return std::unexpected(std::move(version.error()));
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  return memory::PromptStore((*kernel)->memory_substrate()->pool()).delete_prompt_version(*version);
}

std::expected<std::vector<types::PromptExperiment>, types::CorvexaError> KernelTurnHandle::list_experiments(
    types::RadurId radur_id) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  return memory::PromptStore((*kernel)->memory_substrate()->pool()).list_experiments(radur_id);
}

}  // namespace corvexa::kernel
