// Full-text search over the sessions' indexed message text.

#include <limits>
#include <utility>

#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "memory/session/session_store.h"
#include "memory/store_support.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;
using types::CorvexaError;

namespace {

constexpr std::string_view kMatchOpen = "<b>";
constexpr std::string_view kMatchClose = "</b>";
// Random bytes of the markers that stand for kMatchOpen and kMatchClose while
// SQLite builds a snippet: fresh per search, so no stored text can forge one.
constexpr std::size_t kMarkerBytes = 12;

std::int64_t saturated(std::size_t n) {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(n > kMax ? kMax : n);
}

// `text` safe inside HTML text and attribute values.
void append_html_escaped(std::string& out, std::string_view text) {
  for (const char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
}

// The snippet SQLite built with `open` and `close` around the matches, with
// the message text escaped and the markers turned into kMatchOpen and
// kMatchClose. The markers hold only letters and digits, which escaping
// leaves alone.
std::string highlighted_snippet(std::string_view raw, std::string_view open, std::string_view close) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 8);
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t o = raw.find(open, at);
    const std::size_t c = raw.find(close, at);
    const std::size_t next = std::min(o, c);
    append_html_escaped(out, raw.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    out += next == o ? kMatchOpen : kMatchClose;
    at = next + (next == o ? open.size() : close.size());
  }
  return out;
}

std::expected<SessionSearchResult, sqlite::Error> read_hit(const sqlite::Statement& stmt, std::string_view open,
                                                          std::string_view close) {
  RowReader row(stmt);
  SessionSearchResult hit;
  hit.session_id = row.get<std::string>(0);
  hit.radur_id = row.get<std::string>(1);
  const std::string raw = row.get<std::string>(2);
  hit.rank = row.get<double>(3);
  if (row.error()) return std::unexpected(*row.error());
  hit.snippet = highlighted_snippet(raw, open, close);
  return hit;
}

}  // namespace

std::string session_match_expression(std::string_view query) {
  std::string expression;
  for (const std::string_view term : core::split_white_space(query)) {
    if (!expression.empty()) expression += ' ';
    expression += '"';
    for (const char ch : term) {
      if (ch == '"') expression += '"';
      expression += ch;
    }
    expression += '"';
  }
  return expression;
}

std::expected<std::vector<SessionSearchResult>, CorvexaError> SessionStore::search_sessions_paginated(
    std::string_view query, std::optional<types::RadurId> agent, std::size_t limit, std::size_t offset) const {
  if (query.empty()) return std::vector<SessionSearchResult>();
  const std::string expression = session_match_expression(query);
  if (expression.empty()) return std::vector<SessionSearchResult>();
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));

  const std::string token = core::random_token(kMarkerBytes);
  const std::string open = "o" + token;
  const std::string close = "c" + token;
  auto stmt = (*c)->prepare(agent ? "SELECT session_id, radur_id, snippet(sessions_fts, 2, ?5, ?6, '...', 32), rank "
                                    "FROM sessions_fts WHERE content MATCH ?1 AND radur_id = ?2 "
                                    "ORDER BY rank, session_id LIMIT ?3 OFFSET ?4"
                                  : "SELECT session_id, radur_id, snippet(sessions_fts, 2, ?4, ?5, '...', 32), rank "
                                    "FROM sessions_fts WHERE content MATCH ?1 "
                                    "ORDER BY rank, session_id LIMIT ?2 OFFSET ?3");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  auto bound = agent ? stmt->bind_all(expression, agent->to_string(), saturated(limit), saturated(offset), open, close)
                     : stmt->bind_all(expression, saturated(limit), saturated(offset), open, close);
  if (!bound) return std::unexpected(memory_error(std::move(bound.error())));

  std::vector<SessionSearchResult> hits;
  while (true) {
    auto row = stmt->step();
    std::optional<sqlite::Error> error;
    if (!row) {
      error = std::move(row.error());
    } else if (!*row) {
      return hits;
    } else if (auto hit = read_hit(*stmt, open, close)) {
      hits.push_back(std::move(*hit));
      continue;
    } else {
      error = std::move(hit.error());
    }
    core::log::event(core::log::Level::Warn, "session FTS search: row decode failed", {{"error", error->display()}});
    return std::unexpected(memory_error(std::move(*error)));
  }
}

}  // namespace corvexa::memory
