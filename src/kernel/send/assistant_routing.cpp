// Assistant routing: the route cache first (sticky routes and follow-ups),
// then the intent classifier that names a template, then keyword routing;
// whatever is chosen becomes a live agent by finding or spawning it.

#include "kernel/send/assistant_routing.h"

#include <array>
#include <set>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/registry/radur_template.h"
#include "kernel/registry/template_catalogue.h"
#include "runtime/catalog/model_catalog.h"
#include "runtime/turn/deadline_stop.h"

namespace corvexa::kernel {

namespace {

using types::CorvexaError;
using Level = core::log::Level;
using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 18> kAcknowledgements = {
    "ok",  "thx", "okay", "cool", "nice", "great", "thanks", "got it", "thank you", "sounds good",
    "行",  "好",  "好的", "谢谢", "谢了", "收到",  "了解",   "多谢"};

// The classifier's bounds: one short answer, quickly, or no routing.
constexpr std::chrono::milliseconds kClassifierTimeout{5000};
constexpr std::uint32_t kClassifierMaxTokens = 20;

constexpr std::string_view kClassifierPrompt =
    "You are an intent classifier. Given a user message, reply with ONLY the agent name that should handle it. "
    "Choose from:\n- assistant: greetings, simple questions, casual chat, general knowledge\n{}\n\nReply with ONLY "
    "the agent name, nothing else.";

std::filesystem::path templates_dir(const std::filesystem::path& home) { return home / "workspaces" / "agents"; }

// The catalogue lines of the templates the classifier may name, and the
// names it may answer.
struct ClassifierCatalogue {
  std::string lines;
  std::set<std::string> answers;
};

ClassifierCatalogue classifier_catalogue(const std::filesystem::path& directory) {
  ClassifierCatalogue catalogue;
  for (const auto& name : all_template_names(directory)) {
    if (name == kAssistantName) continue;
    auto manifest = load_template_manifest_at(directory, name);
    if (!manifest || manifest->description.empty()) continue;
    std::string tags;
    for (const auto& tag : manifest->tags) {
      if (!tags.empty()) tags += ", ";
      tags += tag;
    }
    std::string line = fmt::format("{}: {}. Tags: {}", manifest->name, manifest->description, tags);
    const std::string own_prefix = name + ": ";
    if (line.starts_with(own_prefix)) line.erase(0, own_prefix.size());
    if (!catalogue.lines.empty()) catalogue.lines += '\n';
    catalogue.lines += "- " + name + ": " + line;
    catalogue.answers.insert(name);
  }
  return catalogue;
}

}  // namespace

bool is_acknowledgement(std::string_view text) {
  const std::string folded = core::ascii_lower(core::trim_white_space(text));
  for (const auto word : kAcknowledgements) {
    if (folded == word) return true;
  }
  return false;
}

bool should_skip_intent_classification(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  return trimmed.size() < kIntentClassificationMinBytes && trimmed.find("http") == std::string_view::npos;
}

std::string assistant_route_key(const types::RadurId& radur, const SenderContext* sender) {
  if (sender == nullptr) return radur.to_string();
  return fmt::format("{}:{}:{}:{}:{}", radur.to_string(), sender->channel, sender->account_id.value_or(""),
                     sender->user_id.value_or(""), sender->thread_id.value_or(""));
}

std::optional<AssistantRouteCache::Entry> AssistantRouteCache::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = routes_.find(key);
  if (it == routes_.end()) return std::nullopt;
  return it->second;
}

void AssistantRouteCache::put(const std::string& key, AssistantRouteTarget target, Clock::time_point written) {
  std::lock_guard lock(mutex_);
  routes_.insert_or_assign(key, Entry{std::move(target), written});
}

void AssistantRouteCache::erase(const std::string& key) {
  std::lock_guard lock(mutex_);
  routes_.erase(key);
}

std::uint32_t AssistantRouteCache::add_divergence(const std::string& key) {
  std::lock_guard lock(mutex_);
  return ++divergence_[key];
}

void AssistantRouteCache::erase_divergence(const std::string& key) {
  std::lock_guard lock(mutex_);
  divergence_.erase(key);
}

std::optional<std::uint32_t> AssistantRouteCache::divergence(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = divergence_.find(key);
  if (it == divergence_.end()) return std::nullopt;
  return it->second;
}

std::size_t AssistantRouteCache::sweep(Clock::time_point now, std::chrono::seconds max_age) {
  std::lock_guard lock(mutex_);
  const std::size_t removed = std::erase_if(routes_, [&](const auto& item) { return now - item.second.written > max_age; });
  std::erase_if(divergence_, [&](const auto& item) { return !routes_.contains(item.first); });
  return removed;
}

bool route_is_fresh(const AssistantRouteCache::Entry& entry, std::uint32_t ttl_minutes, Clock::time_point now) {
  const std::int64_t lifetime = static_cast<std::int64_t>(ttl_minutes) * 60;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - entry.written).count();
  return elapsed < lifetime;
}

// --- The kernel's deciders ---

std::expected<types::RadurId, KernelError> CorvexaKernel::resolve_assistant_target(const types::RadurId& radur,
                                                                                   std::string_view text,
                                                                                   const SenderContext* sender) {
  const auto entry = registry_.get(radur);
  if (!entry) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  const bool assistant = entry->name == kAssistantName;
  if (!assistant && (sender == nullptr || sender->auto_route == types::AutoRouteStrategy::Off)) return radur;
  const std::string key = assistant_route_key(radur, sender);

  // A cached target resolved again; a target that no longer resolves is
  // forgotten.
  const auto cached_agent = [&](const AssistantRouteTarget& target) -> std::optional<types::RadurId> {
    auto resolved = resolve_assistant_route_target(target);
    if (resolved) return *resolved;
    routes_.erase(key);
    return std::nullopt;
  };
  // sticky_ttl: a fresh cached route wins; a stale one stays for the
  // follow-up reuse of the default path.
  const auto sticky_ttl = [&]() -> std::optional<types::RadurId> {
    const auto cached = routes_.get(key);
    if (!cached || !route_is_fresh(*cached, sender->auto_route_ttl_minutes, Clock::now())) return std::nullopt;
    return cached_agent(cached->target);
  };

  if (sender != nullptr) {
    switch (sender->auto_route) {
      case types::AutoRouteStrategy::Off:
        return radur;
      case types::AutoRouteStrategy::ExplicitOnly: {
        if (const auto cached = routes_.get(key)) {
          if (auto agent = cached_agent(cached->target)) return *agent;
        }
        return radur;
      }
      case types::AutoRouteStrategy::StickyTtl:
        if (auto agent = sticky_ttl()) return *agent;
        break;
      case types::AutoRouteStrategy::StickyHeuristic: {
        const auto keyword = route_assistant_by_metadata(text);
        if (!keyword) {
          if (auto agent = sticky_ttl()) return *agent;
          break;
        }
        const auto cached = routes_.get(key);
        if (!cached) break;
        if (*keyword == cached->target) {
          routes_.erase_divergence(key);
          if (auto agent = cached_agent(cached->target)) return *agent;
          break;
        }
        // The keywords disagree with the remembered route: it holds until
        // they have disagreed the configured number of times.
        if (routes_.add_divergence(key) >= sender->auto_route_divergence_count) {
          routes_.erase_divergence(key);
          break;
        }
        const auto again = routes_.get(key);
        if (!again) {
          routes_.erase_divergence(key);
          break;
        }
        if (auto agent = cached_agent(again->target)) return *agent;
        routes_.erase_divergence(key);
        break;
      }
    }
  }
  return default_assistant_route(radur, key, text);
}

std::expected<types::RadurId, KernelError> CorvexaKernel::default_assistant_route(const types::RadurId& radur,
                                                                                  const std::string& key,
                                                                                  std::string_view text) {
  // A short follow-up stays with the specialist of the conversation,
  // however old its route; a bare acknowledgement does not.
  if (should_skip_intent_classification(text) && !is_acknowledgement(text)) {
    if (const auto cached = routes_.get(key)) {
      const std::string route_type(cached->target.route_type());
      auto resolved = resolve_assistant_route_target(cached->target);
      if (resolved) {
        routes_.put(key, cached->target, Clock::now());
        core::log::event(Level::Info, "Assistant reusing cached route for follow-up",
                         {{"route_type", route_type}, {"target", cached->target.name}});
        return *resolved;
      }
      core::log::event(Level::Warn, "Cached assistant route failed — clearing",
                       {{"route_type", route_type}, {"target", cached->target.name}, {"error", resolved.error().display()}});
      routes_.erase(key);
    }
  }
  if (auto name = llm_classify_intent(text)) {
    auto agent = resolve_or_spawn_specialist(*name);
    if (!agent) return std::unexpected(std::move(agent.error()));
    routes_.put(key, AssistantRouteTarget::specialist(std::move(*name)), Clock::now());
    return *agent;
  }
  if (auto target = route_assistant_by_metadata(text)) {
    auto agent = resolve_assistant_route_target(*target);
    if (!agent) return std::unexpected(std::move(agent.error()));
    core::log::event(Level::Info, "Assistant routed via metadata fallback",
                     {{"route_type", std::string(target->route_type())}, {"target", target->name}});
    routes_.put(key, std::move(*target), Clock::now());
    return *agent;
  }
  routes_.erase(key);
  return radur;
}

std::optional<std::string> CorvexaKernel::llm_classify_intent(std::string_view text) {
  if (should_skip_intent_classification(text)) return std::nullopt;
  const auto driver = default_driver();
  if (!driver) return std::nullopt;
  const auto catalogue = classifier_catalogue(templates_dir(home_dir_));

  llm::CompletionRequest request;
  // The default driver serves the classification under the configured
  // default model: drivers refuse a request that names no model.
  request.model = config_snapshot()->default_model.model;
  request.system = fmt::format(fmt::runtime(kClassifierPrompt), catalogue.lines);
  request.messages = std::vector<types::Message>{types::Message::user(std::string(text))};
  request.sampling.max_tokens = kClassifierMaxTokens;
  const auto catalog = model_catalog();
  const auto* known = catalog ? catalog->find_model(request.model) : nullptr;
  request.reasoning_echo_policy = known ? known->reasoning_echo_policy : types::ReasoningEchoPolicy::None;
  runtime::turn::DeadlineStop deadline(shutdown_token(), kClassifierTimeout);
  request.stop = deadline.token();
  auto answered = driver->complete(std::move(request));
  if (deadline.expired()) {
    core::log::event(Level::Debug, "LLM classify timed out (5s) — falling back to assistant");
    return std::nullopt;
  }
  if (!answered) {
    core::log::event(Level::Debug, "LLM classify failed — falling back to assistant",
                     {{"error", answered.error().display()}});
    return std::nullopt;
  }
  std::string choice = core::to_lower(core::trim_white_space(answered->text()));
  if (choice == kAssistantName || !catalogue.answers.contains(choice)) return std::nullopt;
  core::log::event(Level::Info, "LLM intent classification: routing to specialist", {{"target_radur", choice}});
  return choice;
}

std::optional<AssistantRouteTarget> CorvexaKernel::route_assistant_by_metadata(std::string_view text) {
  MetadataRouter router;
  {
    std::lock_guard guard(config_mutex_);
    router = metadata_router_;
  }
  // Without a keyword router of templates and hands, keywords name nothing.
  if (!router) return std::nullopt;
  auto target = router(text);
  if (target && target->kind == AssistantRouteTarget::Kind::Specialist && target->name == kAssistantName) {
    return std::nullopt;
  }
  return target;
}

void CorvexaKernel::set_metadata_router(MetadataRouter router) {
  std::lock_guard guard(config_mutex_);
  metadata_router_ = std::move(router);
}

std::expected<types::RadurId, KernelError> CorvexaKernel::resolve_assistant_route_target(
    const AssistantRouteTarget& target) {
  if (target.kind == AssistantRouteTarget::Kind::Hand) {
    // No hand registry runs in this build: a hand cannot take a message.
    return std::unexpected(KernelError(CorvexaError::unavailable("hand '" + target.name + "'")));
  }
  return resolve_or_spawn_specialist(target.name);
}

std::expected<types::RadurId, KernelError> CorvexaKernel::resolve_or_spawn_specialist(std::string_view name) {
  if (const auto entry = registry_.find_by_name(name)) return entry->id;
  auto loaded = load_radur_template(home_dir_, name);
  if (!loaded) return std::unexpected(KernelError(CorvexaError::internal(loaded.error().display())));
  loaded->manifest.source_template = std::string(name);
  auto spawned = spawn_radur(std::move(loaded->manifest));
  if (!spawned) return std::unexpected(std::move(spawned.error()));
  core::log::event(Level::Info, "Spawned specialist agent for LLM routing",
                   {{"radur", std::string(name)}, {"id", spawned->to_string()}});
  return *spawned;
}

}  // namespace corvexa::kernel
