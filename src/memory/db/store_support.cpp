/*
 * Gives the stores their shared plumbing: borrowing a connection with the pool's error converted,
 * building SQL whose placeholders and values stay in step, and turning float vectors into bytes
 * and back. The two vector functions must agree on byte order, since one reads what the other
 * wrote.
 */
#include "memory/db/store_support.h"

#include <bit>
#include <iterator>

#include <fmt/format.h>

namespace corvexa::memory {

std::expected<PooledConnection, types::CorvexaError> borrow(ConnectionPool& pool) {
  auto connection = pool.get();
  if (!connection) return std::unexpected(types::CorvexaError::memory(std::move(connection.error())));
  return std::move(*connection);
}

void StatementBuilder::clause(std::string_view before, Param value, std::string_view after) {
  // Stored before the text is written, so the new size is the parameter's number: the first clause
  // gets ?1, the second ?2.
  params_.push_back(std::move(value));
  fmt::format_to(std::back_inserter(sql_), "{}?{}{}", before, params_.size(), after);
}

std::expected<core::sqlite::Statement, core::sqlite::Error> StatementBuilder::prepare(
    core::sqlite::Connection& c) const {
  auto stmt = c.prepare(sql_);
  if (!stmt) return stmt;
  for (std::size_t i = 0; i < params_.size(); ++i) {
    // SQLite numbers parameters from 1, the vector from 0.
    const int index = static_cast<int>(i + 1);
    auto bound = std::visit([&](const auto& v) { return stmt->bind(index, v); }, params_[i]);
    if (!bound) return std::unexpected(std::move(bound.error()));
  }
  return stmt;
}

std::vector<std::uint8_t> embedding_to_bytes(std::span<const float> vector) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(vector.size() * 4);
  for (const float value : vector) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    // Lowest byte first, whatever the machine's own order: 1.0f has the bits 0x3F800000 and
    // becomes 00 00 80 3F.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  return bytes;
}

std::vector<float> embedding_from_bytes(std::span<const std::uint8_t> bytes) {
  std::vector<float> vector;
  vector.reserve(bytes.size() / 4);
  // With 10 bytes, i takes 0 and 4, then stops at 8 because 12 exceeds 10.
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    const std::uint32_t bits = std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8 |
                               std::uint32_t{bytes[i + 2]} << 16 | std::uint32_t{bytes[i + 3]} << 24;
    vector.push_back(std::bit_cast<float>(bits));
  }
  return vector;
}

}  // namespace corvexa::memory
