#include "kernel/send/usage_meter.h"

#include "memory/db/store_support.h"

namespace corvexa::kernel {

void MeteredDriver::add(const llm::CompletionResult& result) {
  if (!result) return;
  const auto& u = result->usage;
  input_ += u.input_tokens;
  output_ += u.output_tokens;
  cache_write_ += u.cache_creation_input_tokens;
  cache_read_ += u.cache_read_input_tokens;
  ++calls_;
}

llm::CompletionResult MeteredDriver::complete(llm::CompletionRequest request) {
  auto result = inner_->complete(std::move(request));
  add(result);
  return result;
}

llm::CompletionResult MeteredDriver::stream(llm::CompletionRequest request, llm::StreamSender events) {
  auto result = inner_->stream(std::move(request), std::move(events));
  add(result);
  return result;
}

llm::TokenUsage MeteredDriver::usage() const {
  return {input_.load(), output_.load(), cache_write_.load(), cache_read_.load()};
}

std::expected<llm::TokenUsage, types::CorvexaError> recorded_usage(memory::ConnectionPool& pool,
                                                                   const types::RadurId& radur_id) {
  auto c = memory::borrow(pool);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(
      "SELECT COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0) FROM usage_events WHERE radur_id = ?1");
  if (!stmt) return std::unexpected(memory::memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(radur_id.to_string()); !bound) {
    return std::unexpected(memory::memory_error(bound.error()));
  }
  auto row = stmt->step();
  if (!row) return std::unexpected(memory::memory_error(std::move(row.error())));
  memory::RowReader r(*stmt);
  llm::TokenUsage out;
  out.input_tokens = static_cast<std::uint64_t>(r.get<std::int64_t>(0));
  out.output_tokens = static_cast<std::uint64_t>(r.get<std::int64_t>(1));
  if (r.error()) return std::unexpected(memory::memory_error(*r.error()));
  return out;
}

}  // namespace corvexa::kernel
