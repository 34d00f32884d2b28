#include "kernel/prompt/turn_prompt.h"

#include "core/serde/enum_codec.h"
#include "runtime/context/radur_context.h"

namespace corvexa::kernel {

namespace {

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

TurnPromptFacts gather_turn_prompt_facts(CorvexaKernel& kernel, const types::RadurId& radur,
                                         const types::RadurManifest& manifest, const types::KernelConfig& config,
                                         const types::SessionId& session,
                                         const std::optional<SenderContext>& sender) {
  TurnPromptFacts facts;
  if (manifest.workspace && !manifest.workspace->empty()) {
    const std::filesystem::path workspace = *manifest.workspace;
    facts.workspace =
        kernel.prompt_metadata().workspace_metadata(workspace, manifest.autonomous.has_value());
    facts.context_md = runtime::context::load_context_md(workspace, manifest.cache_context);
  }
  for (const auto& entry : kernel.radur_registry().list()) {
    if (entry->id == radur) continue;
    facts.peers.push_back({entry->name, std::string(core::serde::name_of(entry->state)), entry->manifest.model.model});
  }
  // The summary changes from turn to turn: a stable prompt prefix leaves it out.
  if (!config.stable_prefix_mode) {
    if (auto canonical = kernel.memory_substrate()->canonical_context(radur, session)) {
      facts.canonical_context = non_empty(canonical->summary);
    }
  }
  if (sender && !sender->channel.empty()) {
    facts.channel_type = sender->channel;
    facts.sender_id = non_empty(sender->user_id);
    facts.sender_display_name = non_empty(sender->display_name);
    facts.is_group = sender->is_group;
    facts.was_mentioned = sender->was_mentioned;
  }
  return facts;
}

}  // namespace corvexa::kernel
