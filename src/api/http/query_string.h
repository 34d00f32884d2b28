#pragma once

// The query string of a request read as URL-encoded pairs: "+" is a space,
// "%XX" a byte, keys compared exactly. A key given twice, a malformed escape
// or more than kMaxQueryPairs pairs is refused with the framework's
// plain-text reason, before a handler looks at any value. Plain values.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http/message.h"
#include "core/json.h"

namespace corvexa::api {

// The most pairs one query string may hold.
inline constexpr std::size_t kMaxQueryPairs = 64;

class QueryString {
 public:
  // Fails with the text of a 400 answer ("Failed to deserialize query
  // string: ...").
  static std::expected<QueryString, std::string> parse(std::string_view query);

  // The decoded value of `key`, or none.
  std::optional<std::string> text(std::string_view key) const;
  // The value of `key` as an unsigned 32-bit integer (decimal digits only);
  // none when absent, the refusal text when it does not fit.
  std::expected<std::optional<std::uint32_t>, std::string> u32(std::string_view key) const;
  // The same for an unsigned 64-bit integer.
  std::expected<std::optional<std::uint64_t>, std::string> u64(std::string_view key) const;

 private:
  template <class Number>
  std::expected<std::optional<Number>, std::string> unsigned_value(std::string_view key) const;

  std::vector<std::pair<std::string, std::string>> pairs_;
};

// A 400 answer with `reason` as plain text.
HttpResponse plain_bad_request(std::string reason);

// The paging keys of a list route's query; other keys are the route's.
struct PaginationParams {
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
};

// "limit" and "offset" of `query` as unsigned numbers, or the plain 400 of
// one that is not.
std::expected<PaginationParams, HttpResponse> read_pagination(const QueryString& query);

// The list envelope of a route that answers its whole list at once:
// {"items", "total": their count, "offset": 0, "limit": null}.
Json whole_page(Json items);

}  // namespace corvexa::api
