#pragma once

#include "core/env.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvexa::testing {

// Sets or hides variables in the environment overlay for the life of the
// object, then drops those overlay entries so the process values show again.
// Tests use it instead of setenv, which is unsafe once threads run. Not
// shared between threads.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(std::initializer_list<std::pair<std::string_view, std::optional<std::string_view>>> vars) {
    for (const auto& [name, value] : vars) set(name, value);
  }
  ~ScopedEnv() {
    for (const auto& name : names_) core::env_forget(name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets `name` to `value`, or hides it when `value` is none.
  void set(std::string_view name, std::optional<std::string_view> value) {
    names_.emplace_back(name);
    if (value) {
      core::env_set(name, *value);
    } else {
      core::env_unset(name);
    }
  }

 private:
  std::vector<std::string> names_;
};

}  // namespace corvexa::testing
