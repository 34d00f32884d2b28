/*
 * Lists the recorded versions of an agent type, compares the type with its registry copy, and
 * restores it from either a recorded version or the registry. Each route validates the name before
 * building a path from it, then establishes whether the name is a stored type or a live agent,
 * because only the former can be restored. Both restores parse the replacement manifest completely
 * before writing, and write through the same versioned call. The registry routes share one set of
 * translated texts and one loader for the registry copy, while the history routes answer mostly
 * with fixed texts.
 */
#include "api/routes/radur/radur_template_history_routes.h"

#include <array>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_config_routes.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/radur/radur_template_detail.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "memory/versions/radur_type_store.h"
#include "memory/versions/template_version_store.h"
#include "core/serde/serde.h"
#include "types/l10n/error_translator.h"
#include "types/manifest/forms/radur_manifest_forms.h"
#include "types/manifest/forms/radur_manifest_toml.h"
#include "types/manifest/registry/radur_type.h"

namespace corvexa::api::routes::radur {

namespace {

namespace fs = std::filesystem;

HttpResponse coded(std::uint16_t status, std::string_view code, std::string message) {
  return to_response(ApiErrorResponse::make(status, std::string(code), std::move(message)));
}

// The history routes answer a bad name with this 400; the registry routes answer it with the
// not-found 404 instead.
HttpResponse invalid_name() { return coded(400, "template_invalid_name", "invalid template name"); }

HttpResponse template_not_found(std::string_view name) {
  return coded(404, "template_not_found", fmt::format("Template '{}' not found", name));
}

// An unsigned 32-bit decimal ("+" allowed in front), or none.
std::optional<std::uint32_t> read_u32(std::string_view text) {
  // from_chars does not accept a leading plus, so one is dropped here.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12" gives 12, while "12x", "", "-1" and "4294967296" (one
  // above the largest 32-bit value) give none.
  if (text.empty() || text.front() == '-' || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The "limit" of the query: the default (as an agent's manifest history
// answers) when missing or unreadable, capped at the same most; 0 is kept.
std::uint32_t history_limit(std::string_view query) {
  std::optional<std::string> given;
  for (auto& [key, value] : query_pairs(query)) {
    // A repeated key overwrites the earlier one, so "limit=5&limit=7" asks for 7, and
    // "limit=5&limit=x" falls back to the default because only the last value is read.
    if (key == "limit") given = std::move(value);
  }
  constexpr auto kDefault = static_cast<std::uint32_t>(kDefaultHistoryLimit);
  constexpr auto kMost = static_cast<std::uint32_t>(kMaxHistoryLimit);
  if (!given) return kDefault;
  const auto limit = read_u32(*given);
  if (!limit) return kDefault;
  // Only numbers that fit 32 bits reach this cap; a larger one was already unreadable and received
  // the default.
  return *limit >= kMost ? kMost : *limit;
}

Json history_entry(const memory::TemplateVersionRow& row) {
  Json out = Json::object();
  out["id"] = row.id;
  out["template_name"] = row.template_name;
  out["timestamp"] = row.timestamp;
  out["manifest_toml"] = row.manifest_toml;
  out["change_source"] = row.change_source;
  return out;
}

// Differences between two JSON values: objects by the union of their keys
// (a key on one side only counts 1), arrays of unequal length count 1 and
// otherwise by position, anything else 0 or 1. An integer never equals a
// floating-point number. Zero exactly when the two are equal. Recursion
// follows the nesting of the manifests' own JSON form, which is shallow.
std::size_t json_diff_count(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    std::size_t count = 0;
    // The first pass covers the keys of `a`, shared or not, and the second adds only the keys that
    // `b` has alone, so no key is counted twice. For {"x":1,"y":2} against {"x":1,"z":3} the first
    // pass counts y, the second counts z, and the result is 2.
    for (const auto& [key, value] : a.items()) {
      const auto other = b.find(key);
      count += other == b.end() ? 1 : json_diff_count(value, *other);
    }
    for (const auto& [key, value] : b.items()) count += a.contains(key) ? 0 : 1;
    return count;
  }
  if (a.is_array() && b.is_array()) {
    // Arrays of different length are one difference however much they differ: ["a"] against
    // ["b","c"] gives 1, while ["a","b"] against ["c","d"] gives 2.
    if (a.size() != b.size()) return 1;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size(); ++i) count += json_diff_count(a[i], b[i]);
    return count;
  }
  // This test comes before the equality so that 1 against 1.0 counts as a difference. It also
  // settles a float against any value of another type.
  if (a.is_number_float() != b.is_number_float()) return 1;
  return a == b ? 0 : 1;
}

// `fields` has one row per differing field, while `listed_count` adds up the single differences
// inside those rows. Two tag lists of equal length that differ in two places give one row but a
// count of 2. The count uses the same measure as the whole-manifest comparison, which is what
// allows one to be subtracted from the other.
struct ManifestDiff {
  Json fields = Json::array();
  std::size_t listed_count = 0;
};

// The twelve fields an operator compares by name, in their fixed order.
ManifestDiff diff_manifests(const types::RadurManifest& local, const types::RadurManifest& registry) {
  ManifestDiff out;
  const auto compare = [&out](std::string_view field, const auto& mine, const auto& theirs) {
    // An equal field leaves no row and adds nothing to the count. Other fields are compared in
    // their JSON form, which is also what the row shows for each side.
    if (mine == theirs) return;
    const Json local_value = core::serde::to_json_value(mine);
    const Json registry_value = core::serde::to_json_value(theirs);
    out.listed_count += json_diff_count(local_value, registry_value);
    Json entry = Json::object();
    entry["field"] = field;
    entry["local"] = local_value;
    entry["registry"] = registry_value;
    out.fields.push_back(std::move(entry));
  };
  // A field added here appears in the answer by name and leaves the unlisted remainder, since its
  // differences then enter `listed_count`. The dotted names are plain labels for the reader and
  // are not looked up as paths.
  compare("name", local.name, registry.name);
  compare("description", local.description, registry.description);
  compare("model.provider", local.model.provider, registry.model.provider);
  compare("model.model", local.model.model, registry.model.model);
  compare("model.system_prompt", local.model.system_prompt, registry.model.system_prompt);
  compare("module", local.module, registry.module);
  compare("tags", local.tags, registry.tags);
  compare("skills", local.skills, registry.skills);
  compare("capabilities.tools", local.capabilities.tools, registry.capabilities.tools);
  compare("mcp_servers", local.mcp_servers, registry.mcp_servers);
  compare("tool_allowlist", local.tool_allowlist, registry.tool_allowlist);
  compare("tool_blocklist", local.tool_blocklist, registry.tool_blocklist);
  return out;
}

// The texts either registry route may answer, built before any check.
struct RegistryTexts {
  std::string not_found, invalid_manifest, read_failed, registry_missing, live_agent, snapshot_failed;
};

RegistryTexts registry_texts(std::string_view language, std::string_view name) {
  const types::l10n::ErrorTranslator translator(language);
  const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"name", name}}};
  auto common = template_error_messages(language, name);
  // Filled by position in the member order of RegistryTexts. The first three are the texts shared
  // by the template routes; the last three belong to the registry comparison and restore.
  return {std::move(common.not_found),
          std::move(common.invalid_manifest),
          std::move(common.read_failed),
          translator.t_args("api-error-registry-type-not-found", args),
          translator.t_args("api-error-agent-type-not-editable", args),
          translator.t_args("api-error-template-snapshot-failed")};
}

// The text is kept beside the manifest parsed from it because the comparison returns the registry
// file as stored, while a restore needs only the manifest.
struct RegistryCopy {
  std::string text;
  types::RadurManifest manifest;
};

// The registry copy of `name`, read and parsed, or the answer refusing it.
std::expected<RegistryCopy, HttpResponse> registry_copy(const fs::path& home, std::string_view name,
                                                        const RegistryTexts& texts) {
  // An outer error means the registry could not be read, and an empty inner value means it holds
  // no such type. They must stay apart: the first is a logged 500, the second a 404 whose code
  // tells the caller that the registry copy, not the local type, is absent.
  auto text = memory::read_registry_radur_type(home, name);
  if (!text) {
    core::log::event(core::log::Level::Warn, fmt::format("Failed to read registry type '{}': {}", name, text.error()),
                     {});
    return std::unexpected(to_response(ApiErrorResponse::internal(texts.read_failed)));
  }
  if (!*text) return std::unexpected(coded(404, "registry_type_not_found", texts.registry_missing));
  auto manifest = types::manifest_from_toml_text(**text);
  if (!manifest) {
    core::log::event(core::log::Level::Warn,
                     fmt::format("Invalid registry manifest for '{}': {}", name, manifest.error().display()), {});
    return std::unexpected(to_response(ApiErrorResponse::internal(texts.invalid_manifest)));
  }
  return RegistryCopy{std::move(**text), std::move(*manifest)};
}

// A manifest that cannot be rendered becomes null, which differs from any object by exactly 1 in
// the count.
Json json_form(const types::RadurManifest& manifest) {
  auto json = types::manifest_to_json_value(manifest);
  return json ? std::move(*json) : Json(nullptr);
}

}  // namespace

HttpResponse list_template_history(const AppState& state, const HttpRequest& request) {
  const std::string name(request.param("name").value_or(""));
  // The name is checked before it is used to look anything up under the home directory.
  if (!types::validate_radur_type_name(name)) return invalid_name();
  // Either source passes; only its presence matters here.
  auto resolved = memory::read_radur_type_in(state.kernel->home_dir(), name);
  // A type that cannot be read is answered like an absent one here, and without a log line.
  if (!resolved || !*resolved) return template_not_found(name);
  const auto pool = state.kernel->connection_pool();
  if (!pool) return kernel_unavailable();
  auto rows = memory::TemplateVersionStore(pool).list_versions(name, history_limit(request.query));
  if (!rows) return to_response(internal_scrub(rows.error()));
  Json versions = Json::array();
  for (const auto& row : *rows) versions.push_back(history_entry(row));
  return json_response(Json{{"versions", std::move(versions)}});
}

HttpResponse restore_template_version(const AppState& state, const HttpRequest& request) {
  const std::string version_text(request.param("version_id").value_or(""));
  std::int64_t version_id = 0;
  // The version id is parsed before the name is checked, so a request with both wrong is told
  // about the id. A minus sign is accepted, a plus sign is not, and trailing characters are
  // refused by the test below.
  const auto [end, error] = std::from_chars(version_text.data(), version_text.data() + version_text.size(), version_id);
  if (version_text.empty() || error != std::errc() || end != version_text.data() + version_text.size()) {
    return make_response(400, "Invalid URL: Cannot parse `version_id` as a 64-bit signed integer", "text/plain");
  }
  const std::string name(request.param("name").value_or(""));
  if (!types::validate_radur_type_name(name)) return invalid_name();
  const fs::path home = state.kernel->home_dir();
  // The type's own file must be present, so a version cannot bring back a type whose file is gone.
  // The second look only chooses the refusal: 409 when the name is a live agent's, 404 when it is
  // nobody's.
  if (!template_file_present(memory::radur_type_path_in(home, name))) {
    if (template_file_present(memory::workspace_radur_manifest_path_in(home, name))) {
      return coded(409, "template_not_editable", "that name belongs to a live agent; restore it through /api/agents");
    }
    return template_not_found(name);
  }
  const auto pool = state.kernel->connection_pool();
  if (!pool) return kernel_unavailable();
  // The lookup is by id alone, across all names, which is why the recorded name has to be compared
  // afterwards.
  auto found = memory::TemplateVersionStore(pool).find_version(version_id);
  if (!found) return to_response(internal_scrub(found.error()));
  if (!*found) return coded(404, "version_not_found", "version not found");
  // A version id is only usable under the name it was recorded for.
  if ((*found)->template_name != name) {
    return coded(400, "version_mismatch", "version does not belong to this template");
  }
  // Parsing comes before the write, so a stored version that no longer parses leaves the current
  // file untouched.
  auto manifest = types::manifest_from_toml_text((*found)->manifest_toml);
  if (!manifest) {
    core::log::event(core::log::Level::Warn, "Stored version TOML is unparseable: " + manifest.error().display(),
                     {{"template", name}, {"version_id", std::to_string(version_id)}});
    return to_response(ApiErrorResponse::internal("stored version is corrupt and cannot be restored"));
  }
  memory::StoredTemplateVersions versions(pool);
  // What gets stored is produced from the parsed manifest, and the call hands back the resulting
  // text. The answer shows that text, which need not match the version row character for
  // character.
  auto written =
      memory::persist_radur_type_versioned(versions, home, name, *manifest, memory::TemplateVersionSource::Restore);
  if (!written) return to_response(internal_scrub_text(written.error()));
  return json_response(radur_type_detail(name, memory::TemplateSource::RadurType, *manifest, *written));
}

HttpResponse get_registry_diff(const AppState& state, const HttpRequest& request) {
  const std::string name(request.param("name").value_or(""));
  // Built before the name check because even the refusal of a bad name uses one of these texts.
  const RegistryTexts texts = registry_texts(request.language, name);
  if (!types::validate_radur_type_name(name)) return to_response(ApiErrorResponse::not_found(texts.not_found));
  const fs::path home = state.kernel->home_dir();
  // Resolved step by step here, not through read_template, because the source must be examined
  // before the manifest is parsed: a live agent gets its 409 even when its manifest is invalid.
  auto resolved = memory::read_radur_type_in(home, name);
  if (!resolved) {
    core::log::event(core::log::Level::Warn, fmt::format("Failed to read template '{}': {}", name, resolved.error()),
                     {});
    return to_response(ApiErrorResponse::internal(texts.read_failed));
  }
  if (!*resolved) return to_response(ApiErrorResponse::not_found(texts.not_found));
  // A live agent's manifest has nothing a restore could act on.
  if ((*resolved)->source == memory::TemplateSource::LiveRadur) {
    return coded(409, "template_not_editable", texts.live_agent);
  }
  auto local = types::manifest_from_toml_text((*resolved)->toml_text);
  if (!local) {
    core::log::event(core::log::Level::Warn,
                     fmt::format("Invalid local manifest for '{}': {}", name, local.error().display()), {});
    return to_response(ApiErrorResponse::internal(texts.invalid_manifest));
  }
  // The registry is read only once the local side has parsed, so a fault in the local type is
  // reported first.
  auto registry = registry_copy(home, name, texts);
  if (!registry) return std::move(registry.error());

  const Json local_json = json_form(*local);
  const Json registry_json = json_form(registry->manifest);
  // Counted over the complete JSON forms, so differences in fields outside the named list are
  // included.
  const std::size_t whole_count = json_diff_count(local_json, registry_json);
  const bool identical = whole_count == 0;
  ManifestDiff diff = diff_manifests(*local, registry->manifest);
  Json body = Json::object();
  body["name"] = name;
  body["identical"] = identical;
  // The differences that no row explains. With 5 in the whole manifest and 3 in the listed fields
  // the answer is 2. The comparison guards the unsigned subtraction: if one side could not be
  // rendered the whole count is 1, and 3 listed differences would otherwise wrap round to a huge
  // number.
  body["unlisted_diffs"] = identical || diff.listed_count > whole_count ? 0 : whole_count - diff.listed_count;
  body["diff"] = std::move(diff.fields);
  // Both texts are sent as stored, so the reader can see differences in comments or layout that
  // the counts ignore.
  body["local_toml"] = (*resolved)->toml_text;
  body["registry_toml"] = registry->text;
  return json_response(body);
}

HttpResponse restore_from_registry(const AppState& state, const HttpRequest& request) {
  const std::string name(request.param("name").value_or(""));
  const RegistryTexts texts = registry_texts(request.language, name);
  if (!types::validate_radur_type_name(name)) return to_response(ApiErrorResponse::not_found(texts.not_found));
  const fs::path home = state.kernel->home_dir();
  // The path result is dereferenced without a test. It holds no path for a name the rule refuses,
  // so the name check above must stay ahead of this line.
  auto current = core::read_file(*memory::radur_type_path_in(home, name));
  if (!current) {
    // Only a missing file is settled in this block. Any other read error, such as a denied
    // permission, passes on to the check below and becomes a logged 500.
    if (current.error().code() == std::errc::no_such_file_or_directory) {
      if (template_file_present(memory::workspace_radur_manifest_path_in(home, name))) {
        return coded(409, "template_not_editable", texts.live_agent);
      }
      return coded(404, "template_not_found", texts.not_found);
    }
  }
  // Text that is not UTF-8 counts as unreadable, as it does when resolving.
  if (!current || !core::is_valid_utf8(*current)) {
    const std::string why = current ? std::string("not valid UTF-8") : current.error().display();
    core::log::event(core::log::Level::Warn, fmt::format("Failed to check agent type '{}': {}", name, why), {});
    return to_response(ApiErrorResponse::internal(texts.read_failed));
  }
  // Loaded before the snapshot is taken, so a missing or invalid registry copy ends the request
  // with no version recorded and the file unchanged.
  auto registry = registry_copy(home, name, texts);
  if (!registry) return std::move(registry.error());
  const auto pool = state.kernel->connection_pool();
  if (!pool) return kernel_unavailable();
  memory::StoredTemplateVersions versions(pool);
  // The current text may exist nowhere else (a hand edit): without its
  // snapshot the overwrite would destroy it, so the restore stops here.
  if (auto saved = versions.record_template_version(name, *current, "pre-registry-restore"); !saved) {
    core::log::event(core::log::Level::Error,
                     "Refusing to restore from registry: the pre-restore snapshot failed, so overwriting would "
                     "destroy the only copy of the current content",
                     {{"template", name}, {"error", saved.error()}});
    return to_response(ApiErrorResponse::internal(texts.snapshot_failed));
  }
  // Runs only after the snapshot has succeeded; swapping the two steps would lose the text being
  // replaced. It takes the registry's parsed manifest, and the text it returns is the one shown in
  // the answer.
  auto written = memory::persist_radur_type_versioned(versions, home, name, registry->manifest,
                                                      memory::TemplateVersionSource::RegistryRestore);
  if (!written) return to_response(internal_scrub_text(written.error()));
  return json_response(radur_type_detail(name, memory::TemplateSource::RadurType, registry->manifest, *written));
}

// The two routes that write are POST and the two that only read are GET. The restore without a
// version id takes the registry copy; the one under history takes the recorded version named in
// its path.
void register_radur_template_history_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/templates/{name}/history", Method::Get, list_template_history);
  add_state_handler(table, state, "/templates/{name}/history/{version_id}/restore", Method::Post,
                    restore_template_version);
  add_state_handler(table, state, "/templates/{name}/registry-diff", Method::Get, get_registry_diff);
  add_state_handler(table, state, "/templates/{name}/restore", Method::Post, restore_from_registry);
}

}  // namespace corvexa::api::routes::radur
