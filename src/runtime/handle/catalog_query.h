#pragma once

// The role of the kernel that answers what the model catalogue knows about
// a model: how its reasoning is echoed back and whether it sees images.
// Threading: every operation may be called from any thread at once.

#include <cstdint>
#include <string_view>

#include "runtime/catalog/model_catalog.h"
#include "types/model/reasoning_echo_policy.h"

namespace corvexa::runtime::handle {

class CatalogQuery {
 public:
  virtual ~CatalogQuery() = default;
  // Non-blocking; any thread. How the model's reasoning is sent back to it.
  virtual types::ReasoningEchoPolicy reasoning_echo_policy_for(std::string_view model) = 0;
  // Non-blocking; any thread. Whether the model sees images, as the
  // catalogue and the operator's overrides say.
  virtual catalog::VisionSupport vision_support_for(std::string_view model) = 0;
};

}  // namespace corvexa::runtime::handle
