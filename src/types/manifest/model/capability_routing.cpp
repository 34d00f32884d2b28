/*
 * Brings the written forms of a capability target, one string or a table, to the same pair of
 * optional texts and folds such pairs onto provider and model slots. Both forms pass through
 * non_empty, so a blank member reads as unset and the fold leaves it to the slot's present value.
 */
#include "types/manifest/model/capability_routing.h"

#include "core/serde/serde.h"
#include "core/text.h"

namespace corvexa::types {

std::optional<std::string> non_empty(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

CapabilityTarget CapabilityTarget::parse(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  const std::size_t slash = trimmed.find('/');
  if (slash == std::string_view::npos) return CapabilityTarget{non_empty(trimmed), std::nullopt};
  // Later slashes stay in the model: "a/b/c" gives "a" and "b/c". An empty side is unset, so
  // "groq/" names only a provider.
  return CapabilityTarget{non_empty(trimmed.substr(0, slash)), non_empty(trimmed.substr(slash + 1))};
}

void fold_capability_target(const CapabilityTarget& target, std::optional<std::string>& provider,
                            std::optional<std::string>& model) {
  // Runs before the model step, or the reset would erase the target's own model. With slots "groq"
  // and "m1", target "openai" leaves no model, while target "groq" keeps "m1".
  if (target.provider && provider != target.provider) {
    model.reset();
    provider = target.provider;
  }
  if (target.model) model = target.model;
}

}  // namespace corvexa::types

namespace corvexa::core::serde {

bool Codec<types::CapabilityTarget>::read(const Value& v, types::CapabilityTarget& out, ReadContext& ctx) {
  if (v.kind() == Kind::Datetime) {
    out = types::CapabilityTarget::parse(v.as_string());
    return true;
  }
  if (v.is_string()) {
    std::string_view text;
    if (!detail::read_text(v, text, ctx)) return false;
    out = types::CapabilityTarget::parse(text);
    return true;
  }
  if (!v.is_map()) return ctx.invalid_type(v, types::kCapabilityTargetExpecting);
  // Collected in locals, so `out` keeps its old value when a key or member fails to read.
  std::optional<std::string> provider, model;
  for (const auto& [key, value] : v.as_map()) {
    std::string name;
    if (!detail::read_key(key, name, ctx)) return false;
    std::optional<std::string>* slot = name == "provider" ? &provider : name == "model" ? &model : nullptr;
    if (slot == nullptr) continue;
    if (!Codec<std::optional<std::string>>::read(value, *slot, ctx)) {
      // Adds the member's name to the error's key path.
      ctx.push_key(name);
      return false;
    }
  }
  out.provider = provider ? types::non_empty(*provider) : std::nullopt;
  out.model = model ? types::non_empty(*model) : std::nullopt;
  return true;
}

void Codec<types::CapabilityTarget>::write(const types::CapabilityTarget& v, Sink& sink) {
  RecordCodec<types::CapabilityTarget>::write_named(v, sink);
}

}  // namespace corvexa::core::serde
