#pragma once

// What the usage footer after a reply shows.

#include <cstdint>

#include "core/serde/describe.h"

namespace corvexa::types {

enum class UsageFooterMode : std::uint8_t { Off, Tokens, Cost, Full };

constexpr auto serde_describe(serde::Tag<UsageFooterMode>) {
  using M = UsageFooterMode;
  return serde::enumeration<M>("UsageFooterMode",
                               {{M::Off, "off"}, {M::Tokens, "tokens"}, {M::Cost, "cost"}, {M::Full, "full"}});
}

}  // namespace corvexa::types
