/*
 * Changes one agent's settings from a partial JSON body. The body is read twice, as a typed
 * request and as a plain tree, because the typed pins alone cannot tell a key sent as null from
 * one left out. `refusal` judges the request before anything is written. Then the setters run in
 * turn, and a failing one ends the request with the earlier changes already made, so their order
 * matters. Settings without a setter are put into a copy of the manifest and written in one
 * update. Last, the agent is read again and its pins are compared with the model's known limits,
 * which adds warnings to the answer but does not refuse it.
 */
#include "api/routes/radur/radur_config_patch_routes.h"

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/radur/radur_identity_routes.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "kernel/api/catalogue_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_identity_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/api/radur_settings_port.h"
#include "runtime/catalog/model_catalog.h"
#include "types/l10n/error_translator.h"
#include "types/model/inference_params.h"

namespace corvexa::api::routes::radur {
namespace {

using types::l10n::ErrorTranslator;
using Request = PatchRadurConfigRequest;

// A float pin and its inclusive bounds, compared as 32-bit floats.
struct FloatRange {
  // A pointer to member, so that one loop in `refusal` can read every float pin from the request.
  std::optional<float> Request::*pin;
  float lowest;
  float highest;
  std::string_view text;
};
// The order decides which text is returned when several pins are out of range: temperature 3 with
// top_p 2 reports the temperature. The bounds must stay floats like the pins: 0.01f is about
// 0.00999999978, so a repeat_penalty sent as 0.01 would fall below a bound held as the double
// 0.01.
constexpr std::array<FloatRange, 6> kFloatRanges = {{
    {&Request::temperature, 0.0f, 2.0f, "temperature must be between 0.0 and 2.0"},
    {&Request::top_p, 0.0f, 1.0f, "top_p must be between 0.0 and 1.0"},
    {&Request::frequency_penalty, -2.0f, 2.0f, "frequency_penalty must be between -2.0 and 2.0"},
    {&Request::presence_penalty, -2.0f, 2.0f, "presence_penalty must be between -2.0 and 2.0"},
    {&Request::min_p, 0.0f, 1.0f, "min_p must be between 0.0 and 1.0"},
    {&Request::repeat_penalty, 0.01f, 2.0f, "repeat_penalty must be between 0.01 and 2.0"},
}};

// The pins a patch may change or clear, in the order they are applied.
constexpr std::array<std::string_view, 10> kPinKeys = {"temperature", "max_tokens",     "top_p",   "frequency_penalty",
                                                      "presence_penalty", "top_k",     "min_p",   "repeat_penalty",
                                                      "context_window",   "max_output_tokens"};

// Counts an empty string as given, because for the key variable and the endpoint blank text is a
// request to unset them.
bool given(const std::optional<std::string>& value) { return value.has_value(); }
// Treats an empty string like an absent key, so a name, model or provider sent as "" leaves the
// setting as it is.
bool given_nonempty(const std::optional<std::string>& value) { return value && !value->empty(); }

HttpResponse too_long(std::string_view id, std::size_t max, const ErrorTranslator& translator) {
  const std::string limit = std::to_string(max);
  // `args` holds only views, so `limit` has to be a named string that outlives the translation
  // call.
  const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"max", limit}}};
  return plain_error(413, translator.t_args(id, args));
}

HttpResponse generic(std::uint16_t status, std::string_view text, const ErrorTranslator& translator) {
  const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"error", text}}};
  return plain_error(status, translator.t_args("api-error-generic", args));
}

// The checks that change nothing (size, colour, avatar, ranges, zero pins,
// one-line personality), in order; the first refusal.
std::optional<HttpResponse> refusal(const Request& body, const types::RadurId& id, const ErrorTranslator& translator) {
  // Sizes are in bytes and the limit itself is allowed: 256 bytes pass and 257 do not. A name of
  // 100 characters that take three bytes each is 300 bytes and is refused.
  if (body.name && body.name->size() > kMaxPatchNameBytes) {
    return too_long("api-error-agent-name-too-long", kMaxPatchNameBytes, translator);
  }
  if (body.description && body.description->size() > kMaxPatchDescriptionBytes) {
    return too_long("api-error-agent-desc-too-long", kMaxPatchDescriptionBytes, translator);
  }
  if (body.system_prompt && body.system_prompt->size() > kMaxPatchPromptBytes) {
    return too_long("api-error-agent-prompt-too-long", kMaxPatchPromptBytes, translator);
  }
  // An empty colour skips this test and is later stored as sent.
  if (given_nonempty(body.color) && !body.color->starts_with('#')) {
    return plain_error(400, translator.t_args("api-error-validation-color-invalid"));
  }
  // There is no exemption for an empty string here, unlike the colour: `is_own_avatar_reference`
  // judges whatever was sent.
  if (body.avatar_url && !is_own_avatar_reference(*body.avatar_url, id)) {
    return plain_error(400, translator.t_args("api-error-validation-avatar-url-invalid"));
  }
  for (const FloatRange& range : kFloatRanges) {
    const auto& value = body.*range.pin;
    // Written as "not inside" so that NaN is refused: both comparisons are false for it, and the
    // negation turns that into a refusal. Testing for "below or above" would let it through.
    if (value && !(*value >= range.lowest && *value <= range.highest)) return plain_error(400, range.text);
  }
  // An empty optional does not equal 0, so an absent or null pin passes these four tests and only
  // an explicit zero is refused.
  if (body.top_k == 0u) return plain_error(400, "top_k must be greater than 0");
  if (body.max_tokens == 0u) return plain_error(400, "max_tokens must be greater than 0");
  if (body.context_window == 0u) return plain_error(400, "context_window must be greater than 0");
  if (body.max_output_tokens == 0u) return plain_error(400, "max_output_tokens must be greater than 0");
  const types::RadurPersonality personality{body.archetype, body.vibe, body.greeting_style};
  // Has to be settled here, because the personality is the first thing `patch_radur_config`
  // writes.
  if (const auto field = multiline_personality_field(personality)) {
    return generic(400, fmt::format("`{}` must be a single line", *field), translator);
  }
  return std::nullopt;
}

// The trimmed text, or none when nothing is left.
std::optional<std::string> trimmed_or_unset(const std::string& text) {
  // `trimmed` is a view into `text`, and the return copies it into a string of its own. "  KEY "
  // gives "KEY", and "   " gives none.
  const std::string_view trimmed = core::trim_white_space(text);
  return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

// Applies the settings that have no setter of their own (key variable,
// endpoint, pins, fallbacks, web search) to `manifest`; `sent_null` holds
// the pin keys the body sent as null.
void apply_manifest_fields(const Request& body, const Json& tree, types::RadurManifest& manifest) {
  auto& model = manifest.model;
  // Blank text is how these two are cleared. A null leaves the optional empty and so keeps the
  // setting, unlike a null pin.
  if (body.api_key_env) model.api_key_env = trimmed_or_unset(*body.api_key_env);
  if (body.base_url) model.base_url = trimmed_or_unset(*body.base_url);
  // The tree decides whether a pin is touched, and the typed body supplies its value. With
  // {"top_k": null} the key is there and the value is none, so the pin is cleared; with {} the
  // lambda returns early and the pin stays. The key must be spelled as in the body, or the pin is
  // silently skipped.
  const auto pin = [&](std::string_view key, auto& target, const auto& value) {
    if (!tree.contains(std::string(key))) return;
    target = value;  // none for null: the inherited value applies again
  };
  auto& sampling = model.sampling;
  pin("temperature", sampling.temperature, body.temperature);
  pin("max_tokens", sampling.max_tokens, body.max_tokens);
  pin("top_p", sampling.top_p, body.top_p);
  pin("frequency_penalty", sampling.frequency_penalty, body.frequency_penalty);
  pin("presence_penalty", sampling.presence_penalty, body.presence_penalty);
  pin("top_k", sampling.top_k, body.top_k);
  pin("min_p", sampling.min_p, body.min_p);
  pin("repeat_penalty", sampling.repeat_penalty, body.repeat_penalty);
  // This pin and the next belong to the model itself and not to its sampling settings.
  pin("context_window", model.context_window, body.context_window);
  pin("max_output_tokens", model.max_output_tokens, body.max_output_tokens);
  // The list is replaced whole, so an empty one removes the stored fallbacks.
  if (body.fallback_models) manifest.fallback_models = *body.fallback_models;
  if (body.web_search_augmentation) manifest.web_search_augmentation = *body.web_search_augmentation;
}

// Chooses how `patch_radur_config` saves: true leads to a full manifest update, false to saving
// what the setters have already changed.
bool touches_manifest_fields(const Request& body, const Json& tree) {
  if (given(body.api_key_env) || given(body.base_url) || body.fallback_models || body.web_search_augmentation) {
    return true;
  }
  // Each pin set in `apply_manifest_fields` must also be in `kPinKeys`. One left out would be
  // applied only when some other manifest field came in the same body.
  for (const auto key : kPinKeys) {
    if (tree.contains(std::string(key))) return true;
  }
  return false;
}

// The limit warnings of the agent's own pins against what is known of its
// model: the agent's output override first, then the catalogue entry.
std::vector<types::LimitWarning> collect_limit_warnings(const runtime::catalog::ModelCatalog* catalog,
                                                        const types::RadurManifest& manifest) {
  std::vector<types::LimitWarning> out;
  const auto& model = manifest.model;
  // The entry is a pointer obtained from the catalogue, so the caller keeps the catalogue alive
  // during this call. Without a catalogue the entry is null and `known` is false.
  const types::ModelCatalogEntry* entry = catalog != nullptr ? catalog->find_model(model.model) : nullptr;
  const bool known = entry != nullptr && entry->limits_known;
  if (const auto requested = model.sampling.max_tokens) {
    std::optional<types::KnownLimit> limit;
    // A stored override of 0 counts as no override, and the catalogue is asked instead. With
    // max_tokens 9000 and an override of 8192, the 9000 is measured against 8192 whatever the
    // catalogue says.
    if (model.max_output_tokens && *model.max_output_tokens != 0) {
      limit = types::KnownLimit{*model.max_output_tokens, types::LimitSource::Operator};
    } else if (known) {
      limit = types::KnownLimit::from_raw(entry->max_output_tokens, types::LimitSource::Registry);
    }
    if (auto warning = types::check_limit(types::LimitField::MaxTokens, *requested, limit)) out.push_back(*warning);
  }
  // The context window has no override to be measured against, so without known catalogue limits
  // it is not checked.
  if (const auto requested = model.context_window; requested && known) {
    const auto limit = types::KnownLimit::from_raw(entry->context_window, types::LimitSource::Registry);
    if (auto warning = types::check_limit(types::LimitField::ContextWindow, *requested, limit)) {
      out.push_back(*warning);
    }
  }
  return out;
}

HttpResponse patch_radur_config(const AppState& state, HttpRequest& request) {
  // The typed read comes first, so its errors are the ones reported; the tree serves only to ask
  // which keys are present.
  auto body = read_json_body<Request>(request);
  if (!body) return std::move(body.error());
  auto tree = read_json_tree(request);
  if (!tree) return std::move(tree.error());
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  const types::RadurId id = target->id;
  const auto& ports = *target->ports;
  if (!ports.settings || !ports.identity) return kernel_unavailable();
  // No deployment provisioning exists, so no agent is protected by it.
  if (auto refused = refusal(*body, id, translator)) return std::move(*refused);
  const auto not_found = [&] { return plain_error(404, translator.t_args("api-error-agent-not-found")); };

  const types::RadurPersonality personality{body->archetype, body->vibe, body->greeting_style};
  if (!personality.front_matter_fields().empty()) {
    // A refused name must change nothing, so it is checked before the
    // identity file is written.
    if (given_nonempty(body->name)) {
      // The name is tested here only when a personality is also sent; otherwise `rename_radur`
      // below is the one to refuse it.
      if (auto valid = types::validate_radur_name(*body->name); !valid) return generic(409, valid.error().display(), translator);
      for (const auto& other : ports.agents->radur_entries()) {
        // The agent's own entry is left out, so sending its current name again is no clash.
        if (other->name == *body->name && other->id != id) {
          return generic(409, "Radur already exists: " + *body->name, translator);
        }
      }
    }
    if (auto written = ports.identity->set_radur_personality(id, personality); !written) {
      return personality_write_error(written.error(), translator);
    }
  }
  if (given_nonempty(body->name)) {
    if (auto renamed = ports.settings->rename_radur(id, *body->name); !renamed) {
      return generic(409, renamed.error().display(), translator);
    }
  }
  // Only presence is tested, so an empty description or prompt is passed on as a new value.
  if (body->description && !ports.settings->update_radur_description(id, *body->description)) return not_found();
  if (body->system_prompt && !ports.settings->update_radur_system_prompt(id, *body->system_prompt)) return not_found();
  if (body->emoji || body->avatar_url || body->color) {
    const auto entry = ports.agents->radur_entry(id);
    // The identity is written back whole, so it starts from the stored one: a patch with only an
    // emoji then keeps the avatar and the colour.
    types::RadurIdentity identity = entry ? entry->identity : types::RadurIdentity{};
    if (body->emoji) identity.emoji = body->emoji;
    if (body->avatar_url) identity.avatar_url = body->avatar_url;
    if (body->color) identity.color = body->color;
    if (!ports.identity->set_radur_identity(id, std::move(identity))) return not_found();
  }
  if (given_nonempty(body->model) || given_nonempty(body->provider)) {
    const auto entry = ports.agents->radur_entry(id);
    if (!entry) return not_found();
    // A provider sent alone is paired with the model the agent already has.
    const std::string model = given_nonempty(body->model) ? *body->model : entry->manifest.model.model;
    const auto provider = given_nonempty(body->provider) ? body->provider : std::nullopt;
    if (auto set = ports.settings->set_radur_model(id, model, provider); !set) {
      const auto status = kernel_err_to_status(set.error());
      return plain_error(status, kernel_err_body(status, set.error(), translator));
    }
  }
  if (touches_manifest_fields(*body, *tree)) {
    // Read again after the setters, because the whole manifest is written back: a copy taken at
    // the start could undo the name, prompt or model just set.
    const auto entry = ports.agents->radur_entry(id);
    if (!entry) return not_found();
    types::RadurManifest manifest = entry->manifest;
    apply_manifest_fields(*body, *tree, manifest);
    // Saves the row and writes "radur.toml" as well.
    if (auto updated = ports.settings->update_manifest(id, std::move(manifest), kernel::kChangeSourceApi); !updated) {
      const auto status = kernel_err_to_status(updated.error());
      return plain_error(status, kernel_err_body(status, updated.error(), translator));
    }
  } else if (ports.agents->radur_entry(id)) {
    // Reached when only setters ran, or when the patch is empty. A failed save is logged and the
    // answer is still "ok".
    if (auto saved = ports.settings->save_radur_record(id); !saved) {
      core::log::event(core::log::Level::Warn,
                       "Failed to persist agent config update: " + std::string(saved.error().display()));
    }
    (void)ports.settings->persist_manifest_to_disk(id, kernel::kChangeSourceApi);
  }

  Json warnings = Json::array();
  // The pins come from the agent as it now stands and not from the body, so a patch that only
  // changes the model can bring a warning about an older pin.
  if (const auto entry = ports.agents->radur_entry(id)) {
    // Held in a local because `collect_limit_warnings` takes a bare pointer.
    const auto catalog = ports.catalogue ? ports.catalogue->model_catalog() : nullptr;
    for (const auto& warning : collect_limit_warnings(catalog.get(), entry->manifest)) {
      const std::string message = warning.message();
      // Converted once, so the log and the answer spell the source and the field alike.
      const Json source = core::serde::to_json_value(warning.source);
      const Json field = core::serde::to_json_value(warning.field);
      core::log::event(core::log::Level::Warn, message,
                       {{"radur_id", target->id_text}, {"field", field.get<std::string>()},
                        {"requested", warning.requested}, {"limit", warning.limit},
                        {"limit_source", source.get<std::string>()}});
      warnings.push_back(Json{{"field", field}, {"requested", warning.requested}, {"limit", warning.limit},
                              {"limit_source", source}, {"message", message}});
    }
  }
  Json answer = Json::object();
  answer["status"] = "ok";
  answer["radur_id"] = target->id_text;
  answer["warnings"] = std::move(warnings);
  return json_response(answer);
}

}  // namespace

// The handler captures its own copy of the shared pointer, which keeps the state alive as long as
// the table holds the handler.
void register_radur_config_patch_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/agents/{id}/config", Method::Patch,
            [state](HttpRequest& request) { return patch_radur_config(*state, request); });
}

}  // namespace corvexa::api::routes::radur
