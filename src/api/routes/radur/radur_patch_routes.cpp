/*
 * Changes a live agent through the kernel's settings port, either by a whole new TOML manifest or
 * field by field. Both ways share the first steps: read the body, find the agent, refuse a
 * provisioned one and compare the version token; after that "manifest_toml" decides the way. For
 * single fields, the MCP list and the schedule are checked before the first setter runs, then the
 * setters are applied in turn, and last the record and manifest file are written where the setters
 * have not done so. There is no rollback, so the order of the setters decides what a failed patch
 * leaves behind.
 */
#include "api/routes/radur/radur_patch_routes.h"
#include "api/routes/system/dashboard_snapshot.h"

#include <array>
#include <optional>
#include <utility>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/radur/spawn_routes.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/api/radur_settings_port.h"
#include "types/identity/schedule.h"
#include "types/l10n/error_translator.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::api::routes::radur {

namespace {

using types::l10n::ErrorTranslator;
using Level = core::log::Level;

// Used both for a value that is no array and for an array with an item that is no string, so
// clients see one text for the two cases.
constexpr std::string_view kMcpNotStrings = "mcp_servers must be an array of strings";
constexpr std::string_view kMcpTooMany = "mcp_servers exceeds maximum allowed entries";

// The member `key` of `object` when it holds a text.
const std::string* text_member(const Json& object, std::string_view key) {
  // A member of another type counts as absent: {"name": 5} leaves the name alone and is not
  // refused. The pointer reaches into the object, which must outlive it and stay unchanged.
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A patch that only sets the MCP server list: the kernel's setter writes the
// manifest file itself, so the route does not.
bool is_mcp_only(const Json& body, const PatchMcpServers& servers) {
  // The size test makes any further member count: {"mcp_servers": ["a"]} qualifies, but with
  // "name" or "expected_version" beside it the manifest file is written by the route as well.
  if (!std::holds_alternative<std::vector<std::string>>(servers) || body.size() != 1) return false;
  if (body.contains("mcp_servers")) return true;
  const auto capabilities = body.find("capabilities");
  return capabilities != body.end() && capabilities->is_object() && capabilities->size() == 1 &&
         capabilities->contains("mcp_servers");
}

// Works in the order size, syntax, rights, update, so the agent is untouched until the first three
// have passed.
HttpResponse replace_manifest(kernel::RadurSettingsPort& settings, const RadurTarget& target, const std::string& text,
                              const kernel::SpawnCaller& caller, const ErrorTranslator& translator) {
  // The size is tested before parsing, so an oversized text costs no parser work.
  if (text.size() > kMaxManifestBytes) {
    const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"error", "manifest too large"}}};
    return plain_error(400, translator.t_args("api-error-agent-invalid-manifest", args));
  }
  auto manifest = types::manifest_from_toml_text(text);
  if (!manifest) {
    const std::string reason = manifest.error().display();
    const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"error", reason}}};
    return plain_error(400, translator.t_args("api-error-agent-invalid-manifest", args));
  }
  // A replaced manifest may grant no more than a spawn by the same caller.
  std::expected<void, kernel::KernelError> updated = kernel::check_spawn_rights(caller, *manifest);
  // Runs only when the rights check passed. The manifest is moved away here, so nothing below may
  // read it.
  if (updated) updated = settings.update_manifest(target.id, std::move(*manifest), kernel::kChangeSourceApi);
  if (!updated) {
    const types::CorvexaError* refusal = updated.error().corvexa();
    // A refusal with a status of its own is shown to the caller with its text. Anything that maps
    // to 500 is logged in full and answered with the general internal text only.
    if (refusal != nullptr && kernel_op_status(refusal->kind()) != 500) {
      return generic_error(kernel_op_status(refusal->kind()), updated.error().display(), translator);
    }
    core::log::event(Level::Error, "radur manifest update failed", {{"error", updated.error().display()}});
    return plain_error(500, translator.t_args("api-error-internal"));
  }
  Json answer = Json::object();
  answer["status"] = "ok";
  answer["radur_id"] = target.id_text;
  answer["note"] = std::string(kManifestReplacedNote);
  return json_response(answer);
}

// Applies the fields present, in a fixed order; the first failing setter
// ends the patch (earlier ones keep their effect).
std::optional<HttpResponse> apply_fields(kernel::RadurSettingsPort& settings, const types::RadurId& id, const Json& body,
                                         std::optional<std::vector<std::string>> servers,
                                         std::optional<types::ScheduleMode> schedule,
                                         const ErrorTranslator& translator) {
  // A default-made expected holds success, so a field that is missing from the body leaves the
  // chain running.
  std::expected<void, kernel::KernelError> done;
  const auto failed = [&]() { return !done; };
  if (const auto* name = text_member(body, "name")) done = settings.rename_radur(id, *name);
  if (!failed()) {
    if (const auto* description = text_member(body, "description")) {
      done = settings.update_radur_description(id, *description);
    }
  }
  if (!failed()) {
    // The provider is read only beside a model. A patch with "provider" alone makes no call here.
    if (const auto* model = text_member(body, "model")) {
      const auto* provider = text_member(body, "provider");
      done = settings.set_radur_model(id, *model, provider ? std::optional<std::string>(*provider) : std::nullopt);
    }
  }
  if (!failed()) {
    if (const auto* prompt = text_member(body, "system_prompt")) done = settings.update_radur_system_prompt(id, *prompt);
  }
  // An empty list is still a list and reaches the setter, whereas a body without the field skips
  // it.
  if (!failed() && servers) done = settings.set_radur_mcp_servers(id, std::move(*servers));
  if (!failed() && schedule) done = settings.set_radur_schedule(id, std::move(*schedule));
  if (failed()) return generic_error(400, done.error().display(), translator);
  // Reached only when the setters above have succeeded, because a failure has returned by then.
  if (const auto evolve = body.find("auto_evolve"); evolve != body.end() && evolve->is_boolean()) {
    (void)settings.update_radur_auto_evolve(id, evolve->get<bool>());
  }
  return std::nullopt;
}

}  // namespace

// The presence of the top-level key decides, not its value: {"mcp_servers": null} is refused as no
// array and does not fall back to the list under "capabilities".
PatchMcpServers patch_radur_mcp_servers(const Json& body) {
  if (!body.is_object()) return NoMcpServers{};
  const Json* list = nullptr;
  if (const auto top = body.find("mcp_servers"); top != body.end()) {
    list = &*top;
  } else if (const auto capabilities = body.find("capabilities");
             capabilities != body.end() && capabilities->is_object()) {
    if (const auto nested = capabilities->find("mcp_servers"); nested != capabilities->end()) list = &*nested;
  }
  if (list == nullptr) return NoMcpServers{};
  if (!list->is_array()) return McpServersRefusal{kMcpNotStrings};
  // Exactly 50 names pass and 51 are refused, before any name is copied. Duplicates count
  // separately.
  if (list->size() > kMaxPatchMcpServers) return McpServersRefusal{kMcpTooMany};
  std::vector<std::string> names;
  for (const Json& item : *list) {
    if (!item.is_string()) return McpServersRefusal{kMcpNotStrings};
    names.push_back(item.get<std::string>());
  }
  return names;
}

HttpResponse patch_radur(const AppState& state, HttpRequest& request) {
  auto read = read_json_tree(request);
  if (!read) return std::move(read.error());
  // Valid JSON that is no object, such as [1], becomes an empty patch, so the member lookups below
  // work on an object in each case.
  Json body = read->is_object() ? std::move(*read) : Json::object();
  const ErrorTranslator translator(request.language);
  auto agent = addressed_radur(state, request, translator, IdErrorForm::Plain);
  if (!agent) return std::move(agent.error());
  RadurTarget& target = agent->target;
  // Stands before both ways of patching, so neither a new manifest nor a single field can get past
  // it.
  if (auto refused = guard_provisioned_radur(state, target.id)) return std::move(*refused);
  auto& settings = *target.ports->settings;
  const auto* expected = text_member(body, "expected_version");
  if (auto stale = stale_version(expected ? std::optional<std::string_view>(*expected) : std::nullopt,
                                 agent->entry->manifest, translator)) {
    return std::move(*stale);
  }
  PatchMcpServers servers = patch_radur_mcp_servers(body);
  const bool mcp_only = is_mcp_only(body, servers);
  // A manifest text takes over the whole request: other fields beside it are ignored, even an MCP
  // list that would be refused below.
  if (const auto* toml = text_member(body, "manifest_toml")) {
    return replace_manifest(settings, target, *toml, spawn_caller_of(request), translator);
  }

  // This refusal and the schedule's parse error return before any setter has run, so a malformed
  // value leaves the agent as it was.
  if (const auto* refused = std::get_if<McpServersRefusal>(&servers)) return plain_error(400, refused->text);
  std::optional<types::ScheduleMode> schedule;
  if (const auto given = body.find("schedule"); given != body.end()) {
    auto read = core::serde::from_json_value<types::ScheduleMode>(*given);
    if (!read) return generic_error(400, read.error().display(), translator);
    schedule = std::move(*read);
  }
  std::optional<std::vector<std::string>> names;
  if (auto* list = std::get_if<std::vector<std::string>>(&servers)) names = std::move(*list);
  const bool has_schedule = schedule.has_value();
  if (auto failed = apply_fields(settings, target.id, body, std::move(names), std::move(schedule), translator)) {
    return std::move(*failed);
  }

  // Read again because agent->entry was fetched before the setters ran; the answer shows the new
  // name. The agent may also have been removed in the meantime, which gives the 500.
  const auto patched = target.ports->agents->radur_entry(target.id);
  if (!patched) return plain_error(500, translator.t_args("api-error-agent-vanished"));
  // The schedule setter has stored the agent already, and the MCP setter has
  // written its list into the manifest file.
  if (!has_schedule) {
    (void)settings.save_radur_record(target.id);
    if (!mcp_only) (void)settings.persist_manifest_to_disk(target.id, kernel::kChangeSourceApi);
  }
  Json answer = Json::object();
  answer["status"] = "ok";
  answer["radur_id"] = target.id.to_string();
  answer["name"] = patched->name;
  return json_response(answer);
}

void register_radur_patch_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // The patch runs first, as an argument, and its response then passes through the snapshot
  // refresh, refusals included.
  table.add("/agents/{id}", Method::Patch, [state](HttpRequest& request) { return system::refreshing_dashboard_snapshot(*state, patch_radur(*state, request)); });
}

}  // namespace corvexa::api::routes::radur
