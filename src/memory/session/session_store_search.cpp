// Full-text search over the sessions' indexed message text.

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "memory/db/store_support.h"
#include "memory/session/session_store.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;
using types::CorvexaError;

namespace {

constexpr std::string_view kMatchOpen = "<b>";
constexpr std::string_view kMatchClose = "</b>";
// Random bytes of the markers that stand for kMatchOpen and kMatchClose while
// SQLite builds a snippet: fresh per search, so no stored text can forge one.
constexpr std::size_t kMarkerBytes = 12;
// The search statement binds ?1 to ?6 itself; the terms checked one by one
// follow.
constexpr std::size_t kFirstTermParam = 7;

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

std::vector<std::string> session_match_terms(std::string_view query) {
  std::vector<std::string> terms;
  for (const std::string_view term : core::split_white_space(query)) {
    std::string quoted = "\"";
    for (const char ch : term) {
      if (ch == '"') quoted += '"';
      quoted += ch;
    }
    quoted += '"';
    terms.push_back(std::move(quoted));
  }
  return terms;
}

std::string session_match_expression(std::string_view query) {
  std::string expression;
  for (const std::string& term : session_match_terms(query)) {
    if (!expression.empty()) expression += ' ';
    expression += term;
  }
  return expression;
}

std::expected<std::vector<SessionSearchResult>, CorvexaError> SessionStore::search_sessions_paginated(
    std::string_view query, std::optional<types::RadurId> agent, std::size_t limit, std::size_t offset) const {
  if (query.empty()) return std::vector<SessionSearchResult>();
  const std::vector<std::string> terms = session_match_terms(query);
  if (terms.empty()) return std::vector<SessionSearchResult>();
  if (terms.size() > kSessionSearchMaxTerms) {
    return std::unexpected(CorvexaError::invalid_input(
        fmt::format("search query must have at most {} terms", kSessionSearchMaxTerms)));
  }
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));

  // The index holds one row per message. A session is a hit when each term
  // is in some message of it; its rank and snippet are those of its best
  // message among those holding any of the terms.
  std::string any;
  for (const std::string& term : terms) {
    if (!any.empty()) any += " OR ";
    any += term;
  }
  // With one term the match itself says it all.
  const std::size_t each_checked = terms.size() > 1 ? terms.size() : 0;
  std::string every;
  for (std::size_t i = 0; i < each_checked; ++i) {
    every += fmt::format(" AND session_id IN (SELECT session_id FROM sessions_fts WHERE content MATCH ?{})",
                         kFirstTermParam + i);
  }
  // Materialized: the snippets are made by the full-text query itself, never
  // inside the grouping.
  const std::string sql = fmt::format(
      "WITH hits AS MATERIALIZED (SELECT session_id, radur_id, snippet(sessions_fts, 2, ?2, ?3, '...', 32) AS snip, "
      "rank FROM sessions_fts WHERE content MATCH ?1 AND (?6 IS NULL OR radur_id = ?6){}) "
      "SELECT session_id, radur_id, snip, MIN(rank) FROM hits GROUP BY session_id ORDER BY 4, session_id "
      "LIMIT ?4 OFFSET ?5",
      every);

  const std::string token = core::random_token(kMarkerBytes);
  const std::string open = "o" + token;
  const std::string close = "c" + token;
  auto stmt = (*c)->prepare(sql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  const std::optional<std::string> radur = agent ? std::optional(agent->to_string()) : std::nullopt;
  auto bound = stmt->bind_all(any, open, close, saturated(limit), saturated(offset), radur);
  for (std::size_t i = 0; bound && i < each_checked; ++i) {
    bound = stmt->bind(static_cast<int>(kFirstTermParam + i), terms[i]);
  }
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
