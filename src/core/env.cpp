/*
 * Answers environment lookups from a process-wide overlay laid over the real environment, and
 * builds filtered environments for child processes. Changes go into the overlay and never into the
 * process environment, so readers do not race with setenv. Single lookups try the overlay first
 * and then getenv; snapshots copy the process variables and then apply the overlay to the copy.
 * The overlay guards itself with a reader-writer lock.
 */
#include "core/env.h"

#include "core/text.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

extern char** environ;

namespace corvexa::core {

namespace {

// Entries without a value record a removal.
class Overlay {
 public:
  // The entry for `name`: absent when the overlay has none.
  std::optional<std::optional<std::string>> find(std::string_view name) const {
    std::shared_lock lock(mutex_);
    const auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    // Returns a copy made under the lock, so the caller holds no reference into a map that another
    // thread may change.
    return it->second;
  }

  void put(std::string_view name, std::optional<std::string> value) {
    std::unique_lock lock(mutex_);
    entries_.insert_or_assign(std::string(name), std::move(value));
  }

  void forget(std::string_view name) {
    std::unique_lock lock(mutex_);
    if (const auto it = entries_.find(name); it != entries_.end()) entries_.erase(it);
  }

  // Expects `env` to hold the process variables already, since a recorded removal works by erasing
  // the name from it.
  void apply_to(std::map<std::string, std::string>& env) const {
    std::shared_lock lock(mutex_);
    for (const auto& [name, value] : entries_) {
      if (value) {
        env.insert_or_assign(name, *value);
      } else {
        env.erase(name);
      }
    }
  }

 private:
  mutable std::shared_mutex mutex_;
  // The transparent comparison lets find take a string_view without building a string.
  std::map<std::string, std::optional<std::string>, std::less<>> entries_;
};

Overlay& overlay() {
  static Overlay instance;
  return instance;
}

// A value env_var passes over.
bool unusable(const std::string& value) { return !is_valid_utf8(value) || is_blank(value); }

}  // namespace

std::optional<std::string> env_get(std::string_view name) {
  // An entry that records a removal is present but holds no value, so none is returned here and
  // getenv is not asked.
  if (auto entry = overlay().find(name)) return std::move(*entry);
  // The name is copied into a string because getenv needs a terminating zero, which a view does
  // not promise.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void env_set(std::string_view name, std::string_view value) {
  overlay().put(name, std::string(value));
}

void env_unset(std::string_view name) { overlay().put(name, std::nullopt); }

void env_forget(std::string_view name) { overlay().forget(name); }

bool is_reserved_env_name(std::string_view name) {
  if (name.starts_with(kEnvPrefixPrimary) || name.starts_with(kEnvPrefixLegacy)) return true;
  static constexpr std::string_view kSecretWords[] = {"key",        "token", "secret", "password", "passwd",
                                                      "credential", "auth",  "cookie", "session"};
  const std::string lower = ascii_lower(name);
  for (const std::string_view word : kSecretWords) {
    // Matches anywhere in the name, not just whole words: "MONKEY" is reserved through "key" and
    // "AUTHOR" through "auth". The prefixes above and the exact names below are compared with
    // their case intact.
    if (lower.find(word) != std::string::npos) return true;
  }
  static constexpr std::string_view kExact[] = {"SSLKEYLOGFILE", "LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT"};
  return std::ranges::find(kExact, name) != std::end(kExact);
}

std::map<std::string, std::string> environment_snapshot() {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // The first definition of a name is the one getenv answers.
    merged.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  // Must follow the loop: emplace does not replace an existing name, so the overlay can win only
  // by being applied last.
  overlay().apply_to(merged);
  return merged;
}

std::map<std::string, std::string> child_environment(std::span<const std::string> extra) {
  std::map<std::string, std::string> merged = environment_snapshot();

  const auto allowed = [&](std::string_view name) {
    for (const std::string_view entry : kChildEnvAllowList) {
      // Only entries of the table can act as prefixes, so "LC_" admits "LC_ALL". Names in `extra`
      // have to match in full.
      if (entry.ends_with('_') ? name.starts_with(entry) : name == entry) return true;
    }
    return std::ranges::find(extra, name) != extra.end();
  };
  std::map<std::string, std::string> env;
  for (auto& [name, value] : merged) {
    // The reserved test applies to names from both lists, so a caller cannot let a secret through
    // by asking for it.
    if (allowed(name) && !is_reserved_env_name(name)) env.emplace(name, std::move(value));
  }
  return env;
}

std::optional<std::string> env_var(std::string_view suffix) {
  for (const std::string_view prefix : {kEnvPrefixPrimary, kEnvPrefixLegacy}) {
    std::string name(prefix);
    name += suffix;
    auto value = env_get(name);
    // An unusable value under the first prefix does not end the search; a blank one there still
    // lets the second prefix answer.
    if (value && !unusable(*value)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> env_var_named(std::string_view full_name) {
  std::string_view suffix = full_name;
  // At most one prefix is removed, so a name carrying both keeps the second as part of its suffix.
  if (full_name.starts_with(kEnvPrefixLegacy)) {
    suffix.remove_prefix(kEnvPrefixLegacy.size());
  } else if (full_name.starts_with(kEnvPrefixPrimary)) {
    suffix.remove_prefix(kEnvPrefixPrimary.size());
  }
  return env_var(suffix);
}

}  // namespace corvexa::core
