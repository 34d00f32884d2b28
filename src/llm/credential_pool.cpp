#include "llm/credential_pool.h"

#include <algorithm>

#include "core/env.h"
#include "core/log.h"
#include "core/serde/serde.h"

namespace corvexa::llm {

namespace {

using K = FailoverReason::Kind;
using Clock = CredentialPool::Clock;

constexpr std::string_view kHintMask = "****";

CompletionResult no_key_error() {
  return std::unexpected(LlmError::api(503, std::string(PooledDriver::kNoKeyMessage)));
}
constexpr std::size_t kHintChars = 4;

bool is_available(const PooledCredential& c, Clock::time_point now) {
  return !c.disabled && (!c.exhausted_until || *c.exhausted_until <= now);
}

std::uint64_t wall_clock_nanos() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns % 1'000'000'000);
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string key_hint(std::string_view key) {
  std::size_t start = key.size();
  std::size_t chars = 0;
  while (start > 0 && chars <= kHintChars) {
    --start;
    if (!is_continuation(key[start])) ++chars;
  }
  // `chars` counts the characters from `start` on; the key is longer than
  // the hint only when a fifth one was reached.
  if (chars <= kHintChars) return std::string(kHintMask);
  std::size_t tail = start + 1;
  while (tail < key.size() && is_continuation(key[tail])) ++tail;
  return std::string(kHintMask) + std::string(key.substr(tail));
}

Json credential_pool_summary_json(const CredentialPoolSummary& summary) {
  Json credentials = Json::array();
  for (const auto& c : summary.credentials) {
    Json remaining = nullptr;
    if (c.cooldown_remaining_secs) {
      remaining = *c.cooldown_remaining_secs == kPermanentCooldown ? Json("permanent")
                                                                   : Json(*c.cooldown_remaining_secs);
    }
    credentials.push_back(Json{{"label", c.label},
                               {"key_hint", c.key_hint},
                               {"priority", c.priority},
                               {"request_count", c.request_count},
                               {"is_exhausted", c.is_exhausted},
                               {"cooldown_remaining_secs", std::move(remaining)}});
  }
  return Json{{"provider", summary.provider},
              {"strategy", serde::to_json_value(summary.strategy)},
              {"available_count", summary.available_count},
              {"total_count", summary.total_count},
              {"credentials", std::move(credentials)}};
}

std::shared_ptr<CredentialPool> CredentialPool::new_arc_pool_with_labels(
    std::vector<std::tuple<std::string, std::string, std::uint32_t>> keys, CredentialPoolStrategy strategy) {
  std::shared_ptr<CredentialPool> pool(new CredentialPool(strategy));
  for (auto& [key, label, priority] : keys) {
    pool->credentials_.push_back({std::move(key), std::move(label), std::nullopt, 0, priority, false});
  }
  std::ranges::stable_sort(pool->credentials_, std::greater<>{}, &PooledCredential::priority);
  return pool;
}

PooledCredential* CredentialPool::find(std::string_view key) {
  const auto it = std::ranges::find(credentials_, key, &PooledCredential::key);
  return it == credentials_.end() ? nullptr : &*it;
}

std::optional<std::string> CredentialPool::acquire(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const std::size_t n = credentials_.size();
  const auto available = [&](std::size_t i) { return is_available(credentials_[i], now); };
  switch (strategy_) {
    case CredentialPoolStrategy::FillFirst:
      for (std::size_t i = 0; i < n; ++i) {
        if (available(i)) return credentials_[i].key;
      }
      return std::nullopt;
    case CredentialPoolStrategy::RoundRobin:
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (next_index_ % n + k) % n;
        if (!available(i)) continue;
        next_index_ = i + 1 == n ? 0 : i + 1;
        return credentials_[i].key;
      }
      return std::nullopt;
    case CredentialPoolStrategy::Random: {
      std::vector<std::size_t> candidates;
      for (std::size_t i = 0; i < n; ++i) {
        if (available(i)) candidates.push_back(i);
      }
      if (candidates.empty()) return std::nullopt;
      return credentials_[candidates[wall_clock_nanos() % candidates.size()]].key;
    }
    case CredentialPoolStrategy::LeastUsed: {
      std::optional<std::size_t> best;
      for (std::size_t i = 0; i < n; ++i) {
        if (available(i) && (!best || credentials_[i].request_count < credentials_[*best].request_count)) best = i;
      }
      if (!best) return std::nullopt;
      return credentials_[*best].key;
    }
  }
  return std::nullopt;
}

void CredentialPool::mark_success(std::string_view key) {
  std::lock_guard lock(mutex_);
  PooledCredential* c = find(key);
  if (c == nullptr) return;
  if (c->request_count != std::numeric_limits<std::uint64_t>::max()) ++c->request_count;
  if (!c->disabled) c->exhausted_until.reset();
}

void CredentialPool::mark_exhausted(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (PooledCredential* c = find(key)) c->exhausted_until = now + kCooldown;
}

void CredentialPool::handle_driver_error(std::string_view key, const LlmError& error, Clock::time_point now) {
  switch (error.failover_reason().kind) {
    case K::RateLimit:
    case K::HttpError:
      mark_exhausted(key, now);
      return;
    case K::CreditExhausted: {
      std::lock_guard lock(mutex_);
      if (PooledCredential* c = find(key)) c->exhausted_until = now + kCreditCooldown;
      return;
    }
    case K::AuthError: {
      std::lock_guard lock(mutex_);
      if (PooledCredential* c = find(key)) {
        c->disabled = true;
        c->exhausted_until.reset();
      }
      return;
    }
    default:
      return;
  }
}

CredentialPoolSummary CredentialPool::summary(std::string provider, Clock::time_point now) const {
  CredentialPoolSummary out{std::move(provider), strategy_, 0, 0, {}};
  std::lock_guard lock(mutex_);
  out.total_count = credentials_.size();
  for (const PooledCredential& c : credentials_) {
    if (is_available(c, now)) ++out.available_count;
    CredentialSnapshot snapshot{c.label, key_hint(c.key), c.priority, c.request_count, false, std::nullopt};
    if (c.disabled) {
      snapshot.is_exhausted = true;
      snapshot.cooldown_remaining_secs = kPermanentCooldown;
    } else if (c.exhausted_until && *c.exhausted_until > now) {
      snapshot.is_exhausted = true;
      snapshot.cooldown_remaining_secs = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(*c.exhausted_until - now).count());
    }
    out.credentials.push_back(std::move(snapshot));
  }
  return out;
}

std::shared_ptr<CredentialPool> credential_pool_from_config(const types::CredentialPoolConfig& config) {
  using Level = core::log::Level;
  if (config.keys.empty()) return nullptr;
  std::vector<std::tuple<std::string, std::string, std::uint32_t>> keys;
  for (const auto& key : config.keys) {
    // An empty value is no key: the pool would hand it to the provider on
    // every call it is drawn for, and each of those calls would fail.
    auto value = core::env_get(key.api_key_env);
    if (!value || value->empty()) {
      core::log::event(Level::Warn, "Credential pool key env var not set — skipping",
                       {{"env_var", key.api_key_env}, {"label", key.label}, {"provider", config.provider}});
      continue;
    }
    keys.emplace_back(std::move(*value), key.label, key.priority);
  }
  if (keys.empty()) {
    core::log::event(Level::Warn, "Credential pool has no resolvable keys — skipping", {{"provider", config.provider}});
    return nullptr;
  }
  core::log::event(Level::Info, "Initialized credential pool",
                   {{"provider", config.provider},
                    {"strategy", types::log_name(config.strategy)},
                    {"key_count", keys.size()}});
  return CredentialPool::new_arc_pool_with_labels(std::move(keys), config.strategy);
}

std::map<std::string, CredentialPoolSummary> credential_pool_summaries(const CredentialPools& pools) {
  std::map<std::string, CredentialPoolSummary> out;
  for (const auto& [provider, pool] : pools) out.emplace(provider, pool->summary(provider));
  return out;
}

CompletionResult PooledDriver::call_with_key(const std::function<CompletionResult(LlmDriver&)>& call,
                                             std::optional<std::string>& key) {
  key.reset();
  auto acquired = pool_->acquire();
  if (!acquired) return no_key_error();
  // A driver that cannot be built for the key says nothing about the key.
  auto driver = factory_(*acquired);
  if (!driver) return std::unexpected(driver.error());
  key = std::move(acquired);
  CompletionResult result = call(**driver);
  if (result) pool_->mark_success(*key);
  return result;
}

CompletionResult PooledDriver::complete(CompletionRequest request) {
  const auto call = [&request](LlmDriver& driver) { return driver.complete(request); };
  std::optional<std::string> key;
  CompletionResult result = call_with_key(call, key);
  if (result || !key) return result;
  if (result.error().failover_reason().kind != K::RateLimit) {
    pool_->handle_driver_error(*key, result.error());
    return result;
  }
  pool_->mark_exhausted(*key);
  std::optional<std::string> retry_key;
  CompletionResult retried = call_with_key(call, retry_key);
  if (retried) return retried;
  if (!retry_key) {
    // With no other key left the caller sees the provider's own limit, not
    // the pool's "no key" error: the limit is what it can act on.
    return retried.error() == no_key_error().error() ? result : retried;
  }
  pool_->handle_driver_error(*retry_key, retried.error());
  return retried;
}

CompletionResult PooledDriver::stream(CompletionRequest request, StreamSender events) {
  std::optional<std::string> key;
  CompletionResult result = call_with_key(
      [&](LlmDriver& driver) { return driver.stream(request, std::move(events)); }, key);
  if (!result && key) pool_->handle_driver_error(*key, result.error());
  return result;
}

}  // namespace corvexa::llm
