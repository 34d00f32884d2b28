/*
 * Builds the slash-menu answers from two sources, the built-in command table and a list of skills,
 * and turns them into JSON. Each handler takes a new skill snapshot per request and hands it to a
 * builder that depends only on its arguments and the command table: command_catalogue for the
 * whole list, find_command for one entry. Both builders make their entries through builtin_entry
 * and skill_entry, so a command looks alike in the list and on its own.
 */
#include "api/routes/session/command_routes.h"

#include <array>
#include <set>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/server/api_files.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::session {

namespace {

namespace cmd = types::commands;

constexpr std::size_t kSkillDescriptionChars = 80;

// The installed skills, in the registry's order (ascending by name). No
// skill registry is reachable through the facade yet, so there are none.
std::vector<SkillCommand> snapshot_skill_commands(const AppState&) { return {}; }

Json skill_entry(const SkillCommand& skill) {
  Json out = Json::object();
  out["cmd"] = "/" + skill.first;
  out["desc"] = skill_command_description(skill.first, skill.second);
  out["source"] = "skill";
  return out;
}

}  // namespace

Json builtin_entry(const cmd::CommandDef& command) {
  Json out = Json::object();
  out["cmd"] = "/" + std::string(command.name);
  out["desc"] = command.description;
  out["desc_key"] = "cmd_" + std::string(command.name);
  out["no_args"] = command.args_hint.empty();
  if (!command.args_hint.empty()) out["args_hint"] = command.args_hint;
  if (command.exec) out["exec"] = cmd::exec_name(*command.exec);
  return out;
}

std::string skill_command_description(std::string_view name, std::string_view description) {
  const std::string_view cut = core::prefix_chars(description, kSkillDescriptionChars);
  return cut.empty() ? "Skill: " + std::string(name) : std::string(cut);
}

Json command_catalogue(const std::vector<SkillCommand>& skills) {
  Json entries = Json::array();
  // Keys are lower-cased and carry the leading slash, one form for names, aliases and skills. A
  // built-in that the dashboard does not offer is skipped before it reserves anything, so a skill
  // may take its name.
  std::set<std::string> reserved;
  for (const auto& command : cmd::command_table()) {
    if (!command.offered_on(cmd::kDashboardSurface)) continue;
    entries.push_back(builtin_entry(command));
    reserved.insert("/" + core::ascii_lower(command.name));
    for (const auto alias : command.aliases) reserved.insert("/" + core::ascii_lower(alias));
  }
  for (const auto& skill : skills) {
    // The insert both tests and reserves: with skills "Foo" and "foo", the first stores "/foo" and
    // the second is dropped. The entry itself keeps the skill's own spelling.
    if (!reserved.insert("/" + core::ascii_lower(skill.first)).second) continue;
    entries.push_back(skill_entry(skill));
  }
  Json out = Json::object();
  out["commands"] = std::move(entries);
  return out;
}

std::optional<Json> find_command(std::string_view name, const std::vector<SkillCommand>& skills) {
  // At most one slash comes off, so "/NEW" is looked up as "new" but "//new" as "/new".
  const std::string bare = core::ascii_lower(name.starts_with('/') ? name.substr(1) : name);
  if (const auto* command = cmd::lookup(bare); command != nullptr && command->offered_on(cmd::kDashboardSurface)) {
    return builtin_entry(*command);
  }
  for (const auto& skill : skills) {
    if (core::ascii_iequals(skill.first, bare)) return skill_entry(skill);
  }
  return std::nullopt;
}

HttpResponse list_commands(const AppState& state) {
  return json_response(command_catalogue(snapshot_skill_commands(state)));
}

HttpResponse get_command(const AppState& state, const HttpRequest& request) {
  const types::l10n::ErrorTranslator translator(request.language);
  // Decoding comes first, so a slash sent as "%2Fnew" is seen as "/new" by the lookup and by the
  // error text.
  const std::string name = percent_decode(request.param("name").value_or(""));
  if (auto entry = find_command(name, snapshot_skill_commands(state))) {
    return json_response(*entry);
  }
  const std::string command = name.starts_with('/') ? name : "/" + name;
  const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"name", command}}};
  return to_response(ApiErrorResponse::not_found(translator.t_args("api-error-command-not-found", args)));
}

void register_command_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/commands", Method::Get, [state](HttpRequest&) { return list_commands(*state); });
  table.add("/commands/{name}", Method::Get,
            [state](HttpRequest& request) { return get_command(*state, request); });
}

}  // namespace corvexa::api::routes::session
