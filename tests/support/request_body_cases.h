#pragma once
// Golden tables of request bodies: each case adjusts a base request, and the
// body a driver builds from it must be the expected JSON text exactly (keys
// in order, numbers as written).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "llm/completion.h"
#include "types/message/message.h"

namespace corvexa::testing {

struct RequestBodyCase {
  std::string label;
  std::function<void(llm::CompletionRequest&)> setup;
  std::string expected;  // compact JSON text
};

// A request for `model` with one user message "Hi", the output limit and
// the temperature given.
inline llm::CompletionRequest hello_request(std::string model, std::uint32_t max_tokens, float temperature) {
  llm::CompletionRequest r;
  r.model = std::move(model);
  r.sampling.max_tokens = max_tokens;
  r.sampling.temperature = temperature;
  r.messages = std::vector<types::Message>{types::Message::user("Hi")};
  return r;
}

// Checks every case: `build` of the base request after the case's setup.
inline void expect_bodies(const std::vector<RequestBodyCase>& cases, const llm::CompletionRequest& base,
                          const std::function<Json(const llm::CompletionRequest&)>& build) {
  for (const RequestBodyCase& c : cases) {
    SCOPED_TRACE(c.label);
    llm::CompletionRequest request = base;
    c.setup(request);
    EXPECT_EQ(build(request).dump(), c.expected);
  }
}

}  // namespace corvexa::testing
