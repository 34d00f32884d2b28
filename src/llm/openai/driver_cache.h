#pragma once
// Built drivers shared by every agent on the same connection settings, so
// that HTTP clients and their connection pools are made once. Any number of
// threads may call get_or_create() and clear() at once; no lock is held while
// a driver is built.

#include <expected>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "llm/driver_config.h"
#include "llm/llm_driver.h"
#include "llm/llm_error.h"

namespace corvexa::llm::openai {

class DriverCache {
 public:
  // The driver for `config`, built through create_driver on a miss. A failed
  // build is not remembered. Two concurrent misses both build; the one stored
  // last stays.
  std::expected<std::shared_ptr<LlmDriver>, LlmError> get_or_create(const DriverConfig& config);

  // Drops every entry; holders of a dropped driver keep using it.
  void clear();

  // The key of `config`: provider, the first 16 bytes of the SHA-256 of the
  // key (of no bytes when absent) as hexadecimal, base URL, proxy URL, request
  // timeout (0 when absent) and message timeout, joined with "|". The key
  // itself never enters it.
  static std::string cache_key(const DriverConfig& config);

 private:
  std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<LlmDriver>> drivers_;
};

}  // namespace corvexa::llm::openai
