#pragma once

// A test double of the web search service: answers each query from a table
// (a query without an entry answers an empty text) and records the queries
// and counts it was asked.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/inputs/web_search.h"

namespace corvexa::testing {

class FakeWebSearch : public runtime::inputs::WebSearchEngine {
 public:
  using Answer = std::expected<std::string, runtime::tools::ToolError>;

  void answer(std::string query, Answer result) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(std::move(query), std::move(result));
  }

  std::expected<std::string, runtime::tools::ToolError> search(std::string_view query, std::uint32_t count,
                                                        std::stop_token) override {
    std::lock_guard lock(mutex_);
    asked_.emplace_back(query);
    counts_.push_back(count);
    const auto found = answers_.find(std::string(query));
    return found == answers_.end() ? Answer(std::string()) : found->second;
  }

  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::vector<std::uint32_t> counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> asked_;
  std::vector<std::uint32_t> counts_;
};

}  // namespace corvexa::testing
