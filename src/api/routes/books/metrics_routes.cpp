/*
 * Builds a plain-text metrics page in one string, written strictly front to back. `head` writes a
 * family's description and type, `sample_line` one value beneath it, and `single` joins the two
 * for families of one sample, while `families` and `per_agent_families` handle the larger ones.
 * `prometheus_metrics` feeds them figures from the kernel, the usage ledger and the login
 * sessions, then appends the registry's text if its flag says so. That flag is fixed when
 * `register_metrics_routes` runs; the figures are gathered anew on every request. These helpers
 * leave the output at the start of a line, and whatever is written next relies on that.
 */
#include "api/routes/books/metrics_routes.h"

#include <array>
#include <iterator>
#include <shared_mutex>
#include <map>

#include <fmt/format.h>

#include "api/middleware/request_logging.h"
#include "core/metrics.h"
#include "core/version.h"
#include "memory/usage/usage_store.h"

namespace corvexa::api::routes::books {

namespace {

// Room the body starts with; it grows as needed.
constexpr std::size_t kInitialBodyBytes = 4096;

// The tables below are constexpr, so both views have to point at text that lasts as long as the
// program, such as string literals.
struct Family {
  // Matched by exact comparison in `description_of`, so a spelling that differs from the
  // registry's loses the description.
  std::string_view name;
  // Written unescaped on a single "# HELP" line; a line break in it would corrupt the page.
  std::string_view help;
};

// The descriptions the registry's families carry, by name.
constexpr std::array<Family, 9> kDescribed = {{
    {kRequestsTotal, "Total HTTP requests handled by the Corvexa API server, labeled by method/path/status."},
    {kRequestDuration, "Wall-clock time spent serving an HTTP request, labeled by method/path."},
    {"corvexa_queue_wait_seconds",
     "Time spent waiting for a CommandQueue lane permit before work starts (#3495)."},
    {"corvexa_mcp_reconnect_total",
     "MCP server reconnect attempts, labeled by server id and outcome (success|failure) (#3495)."},
    {"corvexa_llm_provider_errors_total",
     "LLM provider error responses recorded by the rate-limit guard, labeled by provider and HTTP status (#3495)."},
    {"corvexa_tool_call_total",
     "Tool invocations executed by the agent loop, labeled by agent, tool name, and outcome (success|failure) "
     "(#3495, #6226)."},
    {"corvexa_cron_fires_total",
     "Cron job fires recorded by the scheduler, labeled by agent and outcome (ok|error|timeout). A flat ok-rate with "
     "a rising error/timeout rate flags a degrading job before it auto-disables."},
    {"corvexa_cron_auto_disabled_total",
     "Cron jobs auto-disabled by the scheduler after MAX_CONSECUTIVE_ERRORS consecutive failures/timeouts or "
     "schedule-fallback misses, labeled by agent. Alert on any increase: the job has silently stopped firing until "
     "re-enabled."},
    {"corvexa_media_understanding_failures_total",
     "Media understanding (vision describe / STT transcribe) failures, labeled by kind (image|audio), provider, and "
     "model. A rising rate for a given provider/model flags a hosted model that has been retired or is otherwise "
     "failing — the agent degrades to a raw-media passthrough, so without this counter the rot is only visible days "
     "later (#6538)."},
}};

// The per-agent usage families, in output order.
constexpr std::array<Family, 6> kPerAgent = {{
    {"corvexa_tokens", "Tokens consumed (rolling 1h window)."},
    {"corvexa_tokens_input", "Input tokens consumed (rolling 1h window)."},
    {"corvexa_tokens_output", "Output tokens consumed (rolling 1h window)."},
    {"corvexa_tool_calls", "Tool calls made (rolling 1h window)."},
    {"corvexa_llm_calls", "LLM API calls made (rolling 1h window)."},
    {"corvexa_network_bytes",
     "Bytes read from the network by the agent's metered tools (rolling 1h window), the spend `[resources] "
     "max_network_bytes_per_hour` is charged against."},
}};

// A linear search is enough here: `families` asks once per change of name, not once per sample. An
// unknown name gives an empty view, which `head` takes as "leave the HELP line out".
std::string_view description_of(std::string_view name) {
  for (const Family& f : kDescribed) {
    if (f.name == name) return f.help;
  }
  return {};
}

// Must run before the family's first sample, since a scraper applies the type to the samples that
// follow it.
void head(std::string& out, std::string_view name, std::string_view help, std::string_view type) {
  if (!help.empty()) fmt::format_to(std::back_inserter(out), "# HELP {} {}\n", name, help);
  fmt::format_to(std::back_inserter(out), "# TYPE {} {}\n", name, type);
}

// One sample line; `suffix` follows the name ("_sum").
template <class V>
void sample_line(std::string& out, std::string_view name, std::string_view suffix, const core::metrics::Labels& labels,
            const V& value) {
  // For the labels provider=p and model=m and the value 3 the finished line is
  // `name{provider="p",model="m"} 3`.
  out += name;
  out += suffix;
  // Without labels the braces are dropped as well, giving `name 3`.
  if (!labels.empty()) {
    out += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) out += ',';
      // Label names go out as they are and values alone are escaped, so a name has to be a valid
      // Prometheus label name already.
      fmt::format_to(std::back_inserter(out), "{}=\"{}\"", labels[i].first,
                     escape_prometheus_label_value(labels[i].second));
    }
    out += '}';
  }
  // Numbers take fmt's default form; a caller that wants a fixed number of decimals passes text it
  // has formatted itself, as the cost gauges do.
  fmt::format_to(std::back_inserter(out), " {}\n", value);
}

// A family of one unlabelled sample.
template <class V>
void single(std::string& out, std::string_view name, std::string_view help, std::string_view type, const V& value,
            bool blank_after) {
  head(out, name, help, type);
  sample_line(out, name, "", {}, value);
  // False lets the next family follow directly, which keeps related families together as one
  // block.
  if (blank_after) out += '\n';
}

// The samples of the registry, grouped into families (they come ordered by
// name): each family's head, its samples, one empty line.
template <class Sample, class Write>
void families(std::string& out, const std::vector<Sample>& samples, std::string_view type, const Write& write) {
  // Empty means that no family has been opened yet, so no separating line is written before the
  // first one.
  std::string current;
  for (const Sample& s : samples) {
    // Only the previous name is remembered. Samples ordered a, b, a would get a second head for
    // "a", which the format does not allow, so the input has to be grouped by name.
    if (s.name != current) {
      if (!current.empty()) out += '\n';
      head(out, s.name, description_of(s.name), type);
      current = s.name;
    }
    write(s);
  }
  // Closes the last family; with no samples at all the function writes nothing.
  if (!current.empty()) out += '\n';
}

// The six per-agent families, each head followed by its own samples (a
// family's samples must stand together under its head for a scraper to read
// them): one sample per registered agent with usage in the last hour, agent
// by agent in name order, labelled by the agent's name and its manifest's
// provider and model. Network bytes are not kept in the usage ledger, so
// that family reads 0.
void per_agent_families(std::string& out, const AppState& state) {
  // One agent's figures, held until they can be written out family by family.
  struct Row {
    core::metrics::Labels labels;
    // Position i belongs to `kPerAgent[i]`, so a change to the order or length of that table must
    // be matched where the rows are filled.
    std::array<std::uint64_t, kPerAgent.size()> values;
  };
  // The ledger is read per agent but the page is ordered per family, so the rows are collected
  // first and then walked once for each family.
  std::vector<Row> rows;
  const auto pool = state.kernel->connection_pool();
  // Without a connection pool the agent list stays empty, which also skips the ledger query below.
  const auto agents = pool ? state.kernel->metrics_agents() : std::vector<api::MetricsAgent>{};
  if (!agents.empty()) {
    // A failed query is passed over silently: the heads still appear, just without samples.
    if (const auto usage = memory::UsageStore(pool).query_radur_rollup_last_hour()) {
      for (const api::MetricsAgent& agent : agents) {
        const auto found = usage->find(agent.id);
        // An agent missing from the rollup gets no sample, rather than a row of zeros.
        if (found == usage->end()) continue;
        const memory::RadurUsageRollup& u = found->second;
        // The values follow the order of `kPerAgent`: 300 input and 50 output tokens put 350
        // first, then 300 and 50, then tool calls, LLM calls and network bytes.
        rows.push_back(Row{{{"radur", agent.name}, {"provider", agent.provider}, {"model", agent.model}},
                           {u.input_tokens + u.output_tokens, u.input_tokens, u.output_tokens, u.tool_calls,
                            u.call_count, 0}});
      }
    }
  }
  for (std::size_t i = 0; i < kPerAgent.size(); ++i) {
    head(out, kPerAgent[i].name, kPerAgent[i].help, "gauge");
    for (const Row& row : rows) sample_line(out, kPerAgent[i].name, "", row.labels, row.values[i]);
  }
}

std::size_t session_count(const AppState& state) {
  if (!state.dashboard_sessions) return 0;
  // The size must be read under the mutex because requests may change the sessions meanwhile; a
  // shared lock lets other readers carry on.
  std::shared_lock lock(state.dashboard_sessions->mutex);
  return state.dashboard_sessions->value.size();
}

}  // namespace

std::string escape_prometheus_label_value(std::string_view value) {
  std::string out;
  // Reserves the unescaped length; each escape adds a character, and the string grows by itself if
  // that is exceeded.
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      // Needed because the backslash starts an escape: a value ending in a bare one would swallow
      // the closing quote.
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      // A raw line break would split the sample in two. Both characters are replaced one by one,
      // so a CR LF pair comes out as two `\n` escapes.
      case '\n':
      case '\r': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string render_metrics_registry() {
  std::string out;
  families(out, core::metrics::counters(), "counter",
           [&out](const auto& c) { sample_line(out, c.name, "", c.labels, c.value); });
  // Each histogram gives two lines under one head. The `_sum` and `_count` suffixes are part of
  // the summary type, so they need no families of their own.
  families(out, core::metrics::histograms(), "summary", [&out](const auto& h) {
    sample_line(out, h.name, "_sum", h.labels, h.sum);
    sample_line(out, h.name, "_count", h.labels, h.count);
  });
  return out;
}

HttpResponse prometheus_metrics(const AppState& state, bool registry) {
  std::string out;
  out.reserve(kInitialBodyBytes);
  // The steady clock ignores changes to the wall clock. The cast cuts fractions off, so 59.9
  // seconds read as 59, and the clamp below keeps a negative difference off the page.
  const auto uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - state.start_instant);
  single(out, "corvexa_uptime_seconds", "Time since daemon started.", "gauge", std::max<std::int64_t>(uptime.count(), 0),
         true);

  // Fetched once, so the agent counts here and the panic and restart counts further down come from
  // the same call.
  const KernelGauges gauges = state.kernel->gauges();
  single(out, "corvexa_agents_active", "Number of active agents.", "gauge", gauges.agents_running, false);
  // A gauge: the "_total" suffix belongs to counters alone.
  single(out, "corvexa_agents_registered", "Total number of registered agents.", "gauge", gauges.agents_total, true);
  per_agent_families(out, state);
  // `per_agent_families` ends right after its last line, so the separating empty line is added
  // here.
  out += '\n';

  single(out, "corvexa_panics_total", "Total supervisor panics since start.", "counter", gauges.panics_total, false);
  single(out, "corvexa_restarts_total", "Total supervisor restarts since start.", "counter", gauges.restarts_total,
         true);
  head(out, "corvexa_info", "Corvexa version and build info.", "gauge");
  // The value is a constant 1; the information sits in the label.
  sample_line(out, "corvexa_info", "", {{"version", std::string(core::kReleaseVersion)}}, 1);
  out += '\n';
  single(out, "corvexa_active_sessions", "Number of active login sessions.", "gauge", session_count(state), true);
  // Today's spend; an unreadable ledger reads as nothing spent.
  const auto pool = state.kernel->connection_pool();
  // Optional because the store can be built only from an existing pool; both cost families below
  // test it.
  std::optional<memory::UsageStore> usage;
  if (pool) usage.emplace(pool);
  const double today_usd = usage ? usage->query_today_cost().value_or(0.0) : 0.0;
  single(out, "corvexa_cost_usd_today", "Estimated total cost for today (USD).", "gauge",
         fmt::format("{:.6f}", today_usd), false);
  head(out, "corvexa_cost_today", "Estimated billed cost for today by ISO 4217 currency.", "gauge");
  // The head is already out, so a missing or failing ledger leaves this family without samples,
  // unlike the USD gauge, which falls back to 0.000000.
  if (usage) {
    // `value_or` returns the vector by value, and the range-for keeps that temporary alive for the
    // loop.
    for (const auto& amount : usage->query_today_costs().value_or(std::vector<types::CurrencyAmount>{})) {
      sample_line(out, "corvexa_cost_today", "", {{"currency", amount.currency}}, fmt::format("{:.6f}", amount.amount));
    }
  }

  if (registry) {
    out += kRegistrySectionMarker;
    out += render_metrics_registry();
  }
  return make_response(200, std::move(out), kPrometheusContentType);
}

void register_metrics_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // Read once per router build, as the rest of the pipeline's settings.
  const bool registry =
      !state->kernel || state->kernel->config_ref()->telemetry.prometheus_enabled;
  // The handler owns a copy of the shared pointer, so the state lives at least as long as the
  // route table that holds the handler.
  table.add("/metrics", Method::Get,
            [state, registry](HttpRequest&) { return prometheus_metrics(*state, registry); });
}

}  // namespace corvexa::api::routes::books
