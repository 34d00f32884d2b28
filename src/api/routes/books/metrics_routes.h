#pragma once

// GET "/metrics": the daemon's state in the Prometheus text exposition
// format 0.0.4. The first section is written by the handler on every
// request (uptime, agent counts, the per-agent usage families, the
// supervisor's counters, build information, login sessions, today's cost);
// the second is the process-wide metrics registry (core/metrics.h), behind a
// comment line, when Prometheus export is on (`[telemetry]`
// `prometheus_enabled`, default true).

#include <memory>
#include <string>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::books {

inline constexpr std::string_view kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";
// The comment line that opens the registry's section.
inline constexpr std::string_view kRegistrySectionMarker = "# corvexa metrics registry\n";

// A label value with backslash, double quote, line feed and carriage return
// escaped (the last two both as "\n").
std::string escape_prometheus_label_value(std::string_view value);

// The registry's exposition: counters, then histograms as summaries (their
// sum and count; no quantiles are kept), each family with its description
// when it has one.
std::string render_metrics_registry();

// The whole answer; `registry` says whether the second section is added.
HttpResponse prometheus_metrics(const AppState& state, bool registry);

void register_metrics_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::books
