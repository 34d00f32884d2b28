/*
 * Decodes a URL query into unique key-value pairs and reads typed values from them. parse() splits
 * and decodes everything up front and fails as a whole, so the accessors only search finished
 * pairs. Numbers are checked when asked for: read_pagination hands the refusal text of u64() to
 * plain_bad_request, which makes it the client's 400.
 */
#include "api/http/query_string.h"

#include <charconv>
#include <fmt/format.h>

namespace corvexa::api {
namespace {

constexpr std::string_view kPrefix = "Failed to deserialize query string: ";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::expected<std::string, std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // A missing digit counts as invalid, so a trailing "%4" is refused without reading past the
      // text. "%2B" gives 2 * 16 + 11 = 43, a literal "+" that is not turned into a space.
      const int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::unexpected(std::string(kPrefix) + "invalid percent-encoding");
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::expected<QueryString, std::string> QueryString::parse(std::string_view query) {
  QueryString out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays data instead of acting
    // as a separator.
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pieces do not count towards the limit: "a=1&&b=2" holds two pairs.
    if (piece.empty()) continue;
    if (out.pairs_.size() == kMaxQueryPairs) {
      return std::unexpected(fmt::format("{}more than {} parameters", kPrefix, kMaxQueryPairs));
    }
    const std::size_t eq = piece.find('=');
    auto key = decode(piece.substr(0, eq));
    if (!key) return std::unexpected(std::move(key.error()));
    // Only the first "=" separates: "a=b=c" gives the value "b=c", and a bare "a" gives an empty
    // value.
    auto value = decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!value) return std::unexpected(std::move(value.error()));
    // Decoded keys are compared, so "a=1&%61=2" is a duplicate.
    for (const auto& [known, _] : out.pairs_) {
      if (known == *key) return std::unexpected(fmt::format("{}duplicate field `{}`", kPrefix, *key));
    }
    out.pairs_.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::optional<std::string> QueryString::text(std::string_view key) const {
  for (const auto& [name, value] : pairs_) {
    if (name == key) return value;
  }
  return std::nullopt;
}

template <class Number>
std::expected<std::optional<Number>, std::string> QueryString::unsigned_value(std::string_view key) const {
  const auto value = text(key);
  if (!value) return std::optional<Number>();
  Number number = 0;
  const auto* end = value->data() + value->size();
  const auto [ptr, ec] = std::from_chars(value->data(), end, number);
  // For an unsigned type from_chars takes no sign or leading space, and `ptr != end` catches
  // trailing text such as "12x". Overflow gets the same message: "4294967296" fails as u32 but
  // passes as u64.
  if (value->empty() || ec != std::errc() || ptr != end) {
    return std::unexpected(fmt::format("{}{}: invalid digit found in string", kPrefix, key));
  }
  return std::optional<Number>(number);
}

std::expected<std::optional<std::uint32_t>, std::string> QueryString::u32(std::string_view key) const {
  return unsigned_value<std::uint32_t>(key);
}

std::expected<std::optional<std::uint64_t>, std::string> QueryString::u64(std::string_view key) const {
  return unsigned_value<std::uint64_t>(key);
}

HttpResponse plain_bad_request(std::string reason) {
  return make_response(400, std::move(reason), "text/plain; charset=utf-8");
}

std::expected<PaginationParams, HttpResponse> read_pagination(const QueryString& query) {
  auto limit = query.u64("limit");
  if (!limit) return std::unexpected(plain_bad_request(std::move(limit.error())));
  auto offset = query.u64("offset");
  if (!offset) return std::unexpected(plain_bad_request(std::move(offset.error())));
  return PaginationParams{*limit, *offset};
}

Json whole_page(Json items) {
  // The count must be read before the move below takes the contents of `items`.
  const std::size_t total = items.size();
  return Json{{"items", std::move(items)}, {"total", total}, {"offset", 0}, {"limit", nullptr}};
}

}  // namespace corvexa::api
