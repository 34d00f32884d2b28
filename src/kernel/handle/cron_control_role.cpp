// The cron role of the kernel handle: the agent's own jobs in the kernel's
// cron store (kernel/cron/cron_scheduler.h). A failed save after a change is
// logged and the change stands in memory.

#include "core/log.h"
#include "core/serde/serde.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/handle/kernel_handle.h"

namespace corvexa::kernel {

using types::CorvexaError;

namespace {

// A text that does not parse becomes an invalid-input error prefixed "job_id: ". That keeps a
// malformed id apart from a refusal by the store, which cron_cancel and cron_set_enabled report as
// internal.
std::expected<types::CronJobId, CorvexaError> job_id_of(std::string_view text) {
  auto id = types::CronJobId::parse(text);
  if (!id) return std::unexpected(CorvexaError::invalid_input("job_id: " + id.error().display()));
  return *id;
}

// Returns nothing, so cron_cancel and cron_set_enabled still answer success when the save fails;
// the warning is the only trace of it.
void persist_logged(cron::CronScheduler& store) {
  if (auto saved = store.persist(); !saved) {
    core::log::event(core::log::Level::Warn, "Failed to persist cron jobs: " + saved.error().display());
  }
}

// "user:<uuid>" or "group:<uuid>"; none for any other text.
std::optional<types::Principal> principal_of(const std::optional<std::string>& display) {
  if (!display) return std::nullopt;
  // Splits at the first colon: "group:<uuid>" gives the kind "group" and parses what follows from
  // position 6. A second colon would stay in the id part and make the parse fail.
  const auto colon = display->find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string_view kind = std::string_view(*display).substr(0, colon);
  auto id = core::Uuid::parse(std::string_view(*display).substr(colon + 1));
  // The kind is compared exactly, so "User:<uuid>" yields none even though its id is well formed.
  if (!id || (kind != "user" && kind != "group")) return std::nullopt;
  return types::Principal{kind == "user" ? types::PrincipalKind::User : types::PrincipalKind::Group, *id};
}

}  // namespace

std::expected<std::string, CorvexaError> KernelTurnHandle::cron_create(std::string_view radur_id, Json job,
                                                                       std::optional<std::string> owner) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  // An owner text that names no principal is not refused: the job goes on with no owner.
  // `radur_id` is passed as text, unparsed here, unlike in cron_list.
  return cron::cron_create(**kernel, radur_id, job, principal_of(owner));
}

std::expected<std::vector<Json>, CorvexaError> KernelTurnHandle::cron_list(std::string_view radur_id) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto radur = types::RadurId::parse(radur_id);
  if (!radur) return std::unexpected(CorvexaError::invalid_input("radur_id: " + radur.error().display()));
  std::vector<Json> out;
  for (auto& job : (*kernel)->cron().list_jobs(*radur)) {
    // Masking must come before the conversion to JSON, so that the listing handed to the caller
    // carries only the masked targets.
    job.delivery_targets = types::mask_delivery_targets(std::move(job.delivery_targets));
    out.push_back(serde::to_json_value(job));
  }
  return out;
}

std::expected<void, CorvexaError> KernelTurnHandle::cron_cancel(std::string_view job_id) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto id = job_id_of(job_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto removed = (*kernel)->cron().remove_job(*id);
  if (!removed) return std::unexpected(CorvexaError::internal(removed.error().display()));
  // Reached only after the store accepted the removal, so a refused cancel writes nothing.
  persist_logged((*kernel)->cron());
  return {};
}

std::expected<void, CorvexaError> KernelTurnHandle::cron_set_enabled(std::string_view job_id, bool enabled) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto id = job_id_of(job_id);
  if (!id) return std::unexpected(std::move(id.error()));
  // A refusal by the store returns before the save, as in cron_cancel.
  if (auto set = (*kernel)->cron().set_enabled(*id, enabled); !set) {
    return std::unexpected(CorvexaError::internal(set.error().display()));
  }
  persist_logged((*kernel)->cron());
  return {};
}

}  // namespace corvexa::kernel
