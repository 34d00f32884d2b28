#include "kernel/prompt/turn_prompt.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/serde/enum_codec.h"
#include "kernel/mcp/mcp_subsystem.h"
#include "kernel/prompt/active_goals.h"
#include "kernel/send/manifest_helpers.h"
#include "memory/knowledge/kv_store.h"
#include "runtime/context/radur_context.h"
#include "runtime/turn/manifest_metadata.h"

namespace corvexa::kernel {

namespace {

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// The name the agent stored for the user (scoped to `peer` when given); none
// when the key cannot be built, nothing is stored, the value is not text or
// the read fails.
std::optional<std::string> remembered_user_name(CorvexaKernel& kernel, const types::RadurId& radur,
                                                const std::optional<std::string>& peer) {
  auto key = peer_scoped_key(kUserNameKey, peer);
  if (!key) {
    core::log::event(core::log::Level::Warn, "skipping user_name lookup: invalid peer_id namespace",
                     {{"peer_id", peer.value_or("")}, {"error", key.error().display()}});
    return std::nullopt;
  }
  const auto& memory = kernel.memory_substrate();
  if (!memory) return std::nullopt;
  auto stored = memory::KvStore(memory->pool()).get(radur, *key);
  if (!stored || !*stored || !(*stored)->is_string()) return std::nullopt;
  return (*stored)->get<std::string>();
}

}  // namespace

TurnPromptFacts gather_turn_prompt_facts(CorvexaKernel& kernel, const types::RadurId& radur,
                                         const types::RadurManifest& manifest, const types::KernelConfig& config,
                                         const types::SessionId& session,
                                         const std::optional<SenderContext>& sender, bool agent_wide_user_name) {
  TurnPromptFacts facts;
  const std::optional<std::string> peer = sender ? non_empty(sender->user_id) : std::nullopt;
  if (peer || agent_wide_user_name) facts.user_name = remembered_user_name(kernel, radur, peer);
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
  facts.active_goals = active_goals_for_prompt(kernel.memory_substrate()->pool(), radur);
  if (!manifest.mcp_disabled && kernel.mcp().tools_generation() > 0) {
    facts.mcp_summary = kernel.mcp().build_summary(manifest.mcp_servers);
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

std::optional<std::string> blocking_turn_current_time(const types::KernelConfig& config) {
  if (config.stable_prefix_mode) return std::nullopt;
  return local_time_text(kCurrentTimeFormat);
}

void write_turn_prompt_metadata(types::RadurManifest& manifest, const runtime::prompt::PromptContext& context,
                                const types::KernelConfig& config, const std::optional<std::string>& current_time) {
  manifest.metadata.insert_or_assign(std::string(runtime::turn::kStablePrefixModeKey), Json(config.stable_prefix_mode));
  if (auto message = runtime::prompt::build_canonical_context_message(context)) {
    manifest.metadata.insert_or_assign(std::string(runtime::turn::kCanonicalContextMsgKey), Json(std::move(*message)));
  }
  if (current_time && !current_time->empty()) {
    manifest.metadata.insert_or_assign(std::string(runtime::turn::kCurrentTimeMsgKey),
                                       Json(fmt::format("[Current date/time: {}]", *current_time)));
  }
}

}  // namespace corvexa::kernel
