/*
 * Changes how an agent presents itself and drops the canonical id bound to an agent name. An
 * update runs all its checks on the body before the first write, then has the kernel write the
 * personality, and last stores the registry identity merged from the current entry and the
 * request. A reset goes by name instead of id and needs an explicit confirmation. After a
 * successful update the cached dashboard snapshot is invalidated.
 */
#include "api/routes/radur/radur_identity_routes.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/system/dashboard_snapshot.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/json.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_identity_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "types/l10n/error_translator.h"
#include "types/prompt/prompt_records.h"

namespace corvexa::api::routes::radur {

namespace {

using types::l10n::ErrorTranslator;

types::RadurPersonality personality_of(const UpdateIdentityRequest& body) {
  // Filled by position: the order here must follow the order of the fields in RadurPersonality.
  return {body.archetype, body.vibe, body.greeting_style};
}

// An empty string counts as given and replaces the old value, so a client can clear a field with
// "" while leaving it out keeps it. The colour and avatar checks in update_radur_identity let ""
// through for this.
types::RadurIdentity merged_identity(types::RadurIdentity current, const UpdateIdentityRequest& body) {
  if (body.emoji) current.emoji = body.emoji;
  if (body.avatar_url) current.avatar_url = body.avatar_url;
  if (body.color) current.color = body.color;
  return current;
}

}  // namespace

// The only avatar an agent may name: the one this daemon serves for it.
bool is_own_avatar_reference(std::string_view url, const types::RadurId& id) {
  // Compared as a whole with the id in its to_string form, not with the path segment as sent. A
  // host in front or a query string behind makes the reference fail.
  return url.empty() || url == "/api/agents/" + id.to_string() + "/avatar";
}

// The first personality field with a line break, by name.
std::optional<std::string_view> multiline_personality_field(const types::RadurPersonality& personality) {
  for (const auto& [key, value] : personality.front_matter_fields()) {
    // Front matter is written line by line, so a break inside a value would spill into a line of
    // its own. Either character alone is enough to refuse the field.
    if (value.find_first_of("\r\n") != std::string_view::npos) return key;
  }
  return std::nullopt;
}

HttpResponse personality_write_error(const kernel::KernelError& error, const ErrorTranslator& translator) {
  const auto* core_error = error.corvexa();
  using K = types::CorvexaError::Kind;
  // An error without a core error counts as Internal, so it ends as 500 and its text goes to the
  // log only.
  const K kind = core_error != nullptr ? core_error->kind() : K::Internal;
  if (kind == K::RadurNotFound) return plain_error(404, translator.t_args("api-error-agent-not-found"));
  // Mapped here and not through kernel_err_to_status, which would turn a Conflict into 500 and
  // hide its text; here the client gets 409 with the reason.
  const std::uint16_t status = kind == K::InvalidInput ? 400 : kind == K::Conflict ? 409 : 500;
  return plain_error(status, kernel_err_body(status, error, translator));
}

HttpResponse update_radur_identity(const AppState& state, HttpRequest& request) {
  auto body = read_json_body<UpdateIdentityRequest>(request);
  if (!body) return std::move(body.error());
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  // Comes before the field checks, so a provisioned agent answers 423 whatever values the body
  // holds.
  if (auto refused = guard_provisioned_radur(state, target->id)) return std::move(*refused);
  if (body->color && !body->color->empty() && !body->color->starts_with('#')) {
    return plain_error(400, translator.t_args("api-error-validation-color-invalid"));
  }
  if (body->avatar_url && !is_own_avatar_reference(*body->avatar_url, target->id)) {
    return plain_error(400, translator.t_args("api-error-validation-avatar-url-invalid"));
  }
  const types::RadurPersonality personality = personality_of(*body);
  if (const auto field = multiline_personality_field(personality)) {
    const std::string text = fmt::format("`{}` must be a single line", *field);
    const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"error", text}}};
    return plain_error(400, translator.t_args("api-error-generic", args));
  }
  const auto& ports = *target->ports;
  // With no personality field to write, the kernel call is skipped. It runs before the registry
  // change, so a refused write returns with emoji, avatar and colour as they were.
  if (!personality.front_matter_fields().empty()) {
    if (auto written = ports.identity->set_radur_personality(target->id, personality); !written) {
      return personality_write_error(written.error(), translator);
    }
  }
  // Read only now, after the checks and the personality write, so the merge starts from the
  // current entry. If the agent is gone, the merge starts from an empty identity and the result of
  // the set call below decides the answer.
  const auto entry = ports.agents->radur_entry(target->id);
  types::RadurIdentity identity = merged_identity(entry ? entry->identity : types::RadurIdentity{}, *body);
  if (!ports.identity->set_radur_identity(target->id, std::move(identity))) {
    return plain_error(404, translator.t_args("api-error-agent-not-found"));
  }
  Json answer = Json::object();
  answer["status"] = "ok";
  answer["radur_id"] = target->id_text;
  return json_response(answer);
}

// The confirmation is settled before the name is looked up: no "confirm" answers 409 even for an
// unknown name, "confirm=yes" answers 400, and only "confirm=true" reaches the purge and its
// possible 404.
HttpResponse reset_radur_identity(const AppState& state, HttpRequest& request) {
  const auto confirm = confirm_flag(request.query);
  if (!confirm) return to_response(ApiErrorResponse::make(400, "invalid_query", "Failed to deserialize query string"));
  const std::string name(request.param("name").value_or(""));
  if (!*confirm) {
    return to_response(
        ApiErrorResponse::make(409, "reset_identity_unconfirmed", std::string(kResetIdentityUnconfirmed)));
  }
  const auto& identity = ports_of(state).identity;
  if (!identity) return kernel_unavailable();
  // The purge hands back the id it removed. The answer passes it on, so the client learns which id
  // its older records belong to.
  const auto removed = identity->purge_radur_identity(name);
  if (!removed) {
    return to_response(ApiErrorResponse::make(404, "identity_not_found",
                                              "no canonical UUID recorded for agent name '" + name + "'"));
  }
  Json answer = Json::object();
  answer["status"] = "reset";
  answer["name"] = name;
  answer["previous_canonical_uuid"] = removed->to_string();
  return json_response(answer);
}

// Each handler holds its own copy of the shared pointer, which keeps the state alive as long as
// the table holds the handlers.
void register_radur_identity_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/agents/{id}/identity", Method::Patch,
            [state](HttpRequest& request) {
              HttpResponse answer = update_radur_identity(*state, request);
              // The home page's cached agent tiles show the identity.
              if (answer.status == 200) system::invalidate_dashboard_snapshot(*state);
              return answer;
            });
  table.add("/agents/identities/{name}/reset", Method::Post,
            [state](HttpRequest& request) { return reset_radur_identity(*state, request); });
}

}  // namespace corvexa::api::routes::radur
