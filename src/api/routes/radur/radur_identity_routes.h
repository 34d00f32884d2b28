#pragma once

// What makes an agent recognisable: PATCH "/agents/{id}/identity" changes
// its appearance (emoji, avatar, colour: the registry entry) and its
// personality (archetype, vibe, greeting style: the front matter of its
// ".identity/IDENTITY.md", rewritten by the kernel); POST
// "/agents/identities/{name}/reset" drops the name's canonical id binding,
// so the next spawn under that name gets a fresh id.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/serde/describe.h"
#include "kernel/kernel_error.h"
#include "types/identity/ids.h"
#include "types/l10n/error_translator.h"
#include "types/prompt/prompt_records.h"

namespace corvexa::api::routes::radur {

inline constexpr std::string_view kResetIdentityUnconfirmed =
    "Resetting this agent's canonical UUID will orphan all sessions, memories, and audit history tied to the prior "
    "UUID. The next spawn under this name will start with a fresh UUID. This action cannot be undone. Re-issue with "
    "confirm=true to proceed.";

// Every field is optional; a field left out (or null) keeps its value.
struct UpdateIdentityRequest {
  std::optional<std::string> emoji;
  std::optional<std::string> avatar_url;
  std::optional<std::string> color;
  std::optional<std::string> archetype;
  std::optional<std::string> vibe;
  std::optional<std::string> greeting_style;
};

constexpr auto serde_describe(core::serde::Tag<UpdateIdentityRequest>) {
  using core::serde::field;
  using R = UpdateIdentityRequest;
  return core::serde::record<R>("UpdateIdentityRequest", field("emoji", &R::emoji),
                                field("avatar_url", &R::avatar_url), field("color", &R::color),
                                field("archetype", &R::archetype), field("vibe", &R::vibe),
                                field("greeting_style", &R::greeting_style))
      .deny_unknown_keys();
}

// True for the only avatars an agent may name: none (empty) and the one
// this daemon serves for it.
bool is_own_avatar_reference(std::string_view url, const types::RadurId& id);
// The first personality field holding a line break, by key; none when each
// is one line.
std::optional<std::string_view> multiline_personality_field(const types::RadurPersonality& personality);
// The answer for a refused personality write: 404 for an unknown agent,
// 400, 409 or 500 with the kernel's text otherwise.
HttpResponse personality_write_error(const kernel::KernelError& error, const types::l10n::ErrorTranslator& translator);

HttpResponse update_radur_identity(const AppState& state, HttpRequest& request);
HttpResponse reset_radur_identity(const AppState& state, HttpRequest& request);

void register_radur_identity_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
