// The agent of a workflow step: looked up by id or name, or, for an agent
// type, reused by name or spawned from its template. A dry run previews the
// type's agent without spawning it.

#include "kernel/registry/step_radur.h"

#include <array>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/registry/radur_template.h"

namespace corvexa::kernel {

namespace {

using Level = core::log::Level;
using ErrorKind = StepRadurResolveError::Kind;

// Maps a loader failure onto the step's own error kinds. The names match except NotFound, which
// becomes Missing and so reaches the logs as "missing".
ErrorKind error_kind_of(TemplateLoadError::Kind kind) {
  switch (kind) {
    case TemplateLoadError::Kind::InvalidName: return ErrorKind::InvalidName;
    case TemplateLoadError::Kind::NotFound: return ErrorKind::Missing;
    case TemplateLoadError::Kind::Unreadable: return ErrorKind::Unreadable;
    case TemplateLoadError::Kind::Malformed: return ErrorKind::Malformed;
    case TemplateLoadError::Kind::NameMismatch: return ErrorKind::NameMismatch;
  }
  // The switch has no default, so a compiler can warn when a loader kind is added without a case.
  // This return only serves a value outside the listed kinds.
  return ErrorKind::Missing;
}

StepRadurResolveError template_error(const TemplateLoadError& error) {
  return {error_kind_of(error.kind), error.display()};
}

// Turns a registry lookup into a step result: a null entry means no such agent. The fields are
// copied out, so the result does not keep the registry entry alive.
std::optional<ResolvedStepRadur> resolved_from(const RadurEntryPtr& entry) {
  if (!entry) return std::nullopt;
  return ResolvedStepRadur{entry->id, entry->name, entry->manifest.inherit_parent_context};
}

}  // namespace

std::string_view StepRadurResolveError::kind_text() const {
  // Indexed by the numeric value of Kind, so the texts must stay in the enum's order and number:
  // Missing is 1 and gives "missing", RaceLost is 6 and gives "race_lost". A kind added without
  // its text would read past the end.
  static constexpr std::array<std::string_view, 7> kTexts = {"invalid_name", "missing",    "unreadable", "malformed",
                                                             "name_mismatch", "spawn_failed", "race_lost"};
  return kTexts[static_cast<std::size_t>(kind)];
}

// Text that does not parse as an id gives the same empty answer as an id no agent holds; neither
// case is logged here.
std::optional<ResolvedStepRadur> CorvexaKernel::registry_radur_by_id(std::string_view text) const {
  auto id = types::RadurId::parse(text);
  if (!id) return std::nullopt;
  auto found = resolved_from(registry_.get(*id));
  if (found) found->id = *id;
  return found;
}

std::optional<ResolvedStepRadur> CorvexaKernel::registry_radur_by_name(std::string_view name) const {
  return resolved_from(registry_.find_by_name(name));
}

// Tries the registry first, so a second step of the same type reuses the agent the first one
// spawned, and the template is read only when no agent has that name. Lookup and spawn are
// separate steps, so another thread may spawn the type in between; the RadurAlreadyExists branch
// below handles that.
std::expected<ResolvedStepRadur, StepRadurResolveError> CorvexaKernel::find_or_spawn_radur_type(
    std::string_view type) {
  if (auto running = registry_radur_by_name(type)) return std::move(*running);
  auto loaded = load_radur_template(home_dir_, type);
  if (!loaded) return std::unexpected(template_error(loaded.error()));
  loaded->manifest.source_template = std::string(type);
  // Read before the spawn, because the manifest is moved into spawn_radur and must not be read
  // afterwards.
  const bool inherit = loaded->manifest.inherit_parent_context;
  SpawnOptions options;
  options.source_toml_path = loaded->path;
  auto spawned = spawn_radur(std::move(loaded->manifest), std::move(options));
  if (spawned) {
    core::log::event(Level::Info, "Spawned agent from template for a workflow step agent type",
                     {{"radur_type", std::string(type)}, {"radur_id", spawned->to_string()}});
    return ResolvedStepRadur{*spawned, std::string(type), inherit};
  }
  // The spawn error may carry no CorvexaError, hence the null check. Only RadurAlreadyExists leads
  // to a second lookup; other failures are reported as SpawnFailed.
  const auto* core_error = spawned.error().corvexa();
  if (core_error != nullptr && core_error->kind() == types::CorvexaError::Kind::RadurAlreadyExists) {
    // Another resolution of the same type won the spawn: use its agent.
    if (auto winner = registry_radur_by_name(type)) return std::move(*winner);
    return std::unexpected(StepRadurResolveError{
        ErrorKind::RaceLost, "radur type '" + std::string(type) +
                                 "' lost a spawn race and the winning agent was gone before it could be reused"});
  }
  return std::unexpected(StepRadurResolveError{ErrorKind::SpawnFailed, "failed to spawn agent type '" +
                                                                           std::string(type) + "': " +
                                                                           spawned.error().display()});
}

std::optional<ResolvedStepRadur> CorvexaKernel::resolve_step_radur(const StepRadur& step) {
  switch (step.kind) {
    case StepRadur::Kind::Id: return registry_radur_by_id(step.value);
    case StepRadur::Kind::Name: return registry_radur_by_name(step.value);
    case StepRadur::Kind::Type: break;
  }
  // Only the type case can spawn, and only its failure is logged. The caller gets an empty result
  // whatever the reason, so the kind and text survive in the log line alone.
  auto resolved = find_or_spawn_radur_type(step.value);
  if (resolved) return std::move(*resolved);
  core::log::event(Level::Warn, "Workflow step agent type could not be resolved",
                   {{"radur_type", step.value},
                    {"kind", std::string(resolved.error().kind_text())},
                    {"error", resolved.error().display()}});
  return std::nullopt;
}

std::optional<ResolvedStepRadur> CorvexaKernel::preview_step_radur(const StepRadur& step) const {
  switch (step.kind) {
    case StepRadur::Kind::Id: return registry_radur_by_id(step.value);
    case StepRadur::Kind::Name: return registry_radur_by_name(step.value);
    case StepRadur::Kind::Type: break;
  }
  // A running agent answers with its own id and flag, without its template being read, just as a
  // real run would reuse it.
  if (auto running = registry_radur_by_name(step.value)) return running;
  auto loaded = load_radur_template(home_dir_, step.value);
  if (!loaded) {
    const auto error = template_error(loaded.error());
    core::log::event(Level::Warn, "Workflow dry run could not preview step agent type",
                     {{"radur_type", step.value}, {"kind", std::string(error.kind_text())}, {"error", error.display()}});
    return std::nullopt;
  }
  // The id a spawn would choose: the one recorded for the name, else the
  // name's own.
  const types::RadurId id = identities_.get(step.value).value_or(types::RadurId::from_name(step.value));
  return ResolvedStepRadur{id, step.value, loaded->manifest.inherit_parent_context};
}

}  // namespace corvexa::kernel
