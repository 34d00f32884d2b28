// GET "/metrics": the Prometheus text of the handler's own section and of
// the metrics registry, through the whole stack.

#include "api/routes/books/metrics_routes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "api/server/build_router.h"
#include "core/fs.h"
#include "core/metrics.h"
#include "fake_server_kernel.h"
#include "memory/db/database.h"
#include "memory/usage/usage_store.h"
#include "support/temp_dir.h"

namespace corvexa::api {
namespace {

// Sends one GET through a complete router. Each call builds a new kernel and router, but the
// metrics registry belongs to the process, so a later call sees what earlier ones counted.
class MetricsRouteTest : public ::testing::Test {
 protected:
  HttpResponse get(const std::string& path, types::KernelConfig config = {},
                   std::shared_ptr<memory::ConnectionPool> pool = nullptr, std::vector<MetricsAgent> agents = {}) {
    auto kernel = std::make_shared<testing::FakeServerKernel>(home_.path(), std::move(config));
    // The four values differ, so a gauge printed under another's name fails its check.
    kernel->kernel_gauges = {.agents_total = 3, .agents_running = 2, .panics_total = 4, .restarts_total = 0};
    kernel->pool = std::move(pool);
    kernel->agents = std::move(agents);
    auto router = build_router(kernel, *parse_listen_address("127.0.0.1:4545"));
    HttpRequest request;
    request.method = "GET";
    request.path = request.target = path;
    // The Host header names the address the router was built for, since the host guard accepts
    // only names of this daemon.
    request.headers.add("host", "127.0.0.1:4545");
    request.peer_address = "127.0.0.1";
    request.peer_credential.uid = ::geteuid();  // the owner's own socket, as the server finds it
    return router->handle(request);
  }

  testing::TempDir home_;
};

TEST(PrometheusLabels, EscapeBackslashQuoteAndLineBreaks) {
  // A carriage return is written like a line feed, as a backslash and the letter n, so no label
  // can break its line. Text outside ASCII passes unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"plain", "plain"}, {"a\\b", "a\\\\b"}, {"say \"hi\"", "say \\\"hi\\\""},
      {"one\ntwo", "one\\ntwo"}, {"one\rtwo", "one\\ntwo"}, {"ünï", "ünï"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(routes::books::escape_prometheus_label_value(in), want) << in;
}

TEST_F(MetricsRouteTest, FirstSectionInItsOrderThenTheRegistry) {
  // The quote in the label value is there to show escaping in the registry section as well.
  core::metrics::increment_counter("corvexa_tool_call_total", {{"radur", "a\"b"}, {"tool", "x"}});
  const HttpResponse response = get("/api/metrics");
  ASSERT_EQ(response.status, 200u);
  EXPECT_EQ(response.headers.get("content-type"), routes::books::kPrometheusContentType);
  const std::string& body = response.body;
  // Matching the start of the text pins this family to the top, and the empty line closes its
  // section.
  EXPECT_TRUE(body.starts_with("# HELP corvexa_uptime_seconds Time since daemon started.\n"
                               "# TYPE corvexa_uptime_seconds gauge\ncorvexa_uptime_seconds 0\n\n"));
  // The search text runs from one family's sample into the next family's head, so it checks the
  // order and the value together.
  EXPECT_NE(body.find("# TYPE corvexa_agents_active gauge\ncorvexa_agents_active 2\n# HELP corvexa_agents_registered"),
            std::string::npos);
  EXPECT_NE(body.find("corvexa_agents_registered 3\n\n# HELP corvexa_tokens "), std::string::npos);
  // No agents were given, so this family has its head lines and no sample before the empty line.
  EXPECT_NE(body.find("# TYPE corvexa_network_bytes gauge\n\n# HELP corvexa_panics_total"), std::string::npos);
  EXPECT_NE(body.find("corvexa_panics_total 4\n"), std::string::npos);
  EXPECT_NE(body.find("corvexa_restarts_total 0\n\n"), std::string::npos);
  EXPECT_NE(body.find("corvexa_info{version=\"2026.11.18\"} 1\n\n"), std::string::npos);
  EXPECT_NE(body.find("corvexa_active_sessions 0\n\n"), std::string::npos);
  EXPECT_NE(body.find("corvexa_cost_usd_today 0.000000\n# HELP corvexa_cost_today"), std::string::npos);

  // The registry follows its marker: described counters carry their help,
  // label values are escaped, and histograms give their sum and count.
  const auto marker = body.find(routes::books::kRegistrySectionMarker);
  // Has to stop the test here, because substr throws when it is given npos as the start.
  ASSERT_NE(marker, std::string::npos);
  const std::string registry = body.substr(marker);
  EXPECT_NE(registry.find("# HELP corvexa_tool_call_total Tool invocations executed by the agent loop"),
            std::string::npos);
  // The search stops at the space before the value: the registry is shared by the whole process,
  // so other tests may have raised the same counter.
  EXPECT_NE(registry.find("corvexa_tool_call_total{radur=\"a\\\"b\",tool=\"x\"} "), std::string::npos);
  // The request to the metrics route itself is counted once it has answered;
  // a second request sees the first.
  const std::string again = get("/api/v1/metrics").body;
  EXPECT_NE(again.find("corvexa_http_requests_total{method=\"GET\",path=\"/api/metrics\",status=\"200\"} "),
            std::string::npos);
  EXPECT_NE(again.find("# TYPE corvexa_http_request_duration_seconds summary\n"), std::string::npos);
  EXPECT_NE(again.find("corvexa_http_request_duration_seconds_count{method=\"GET\",path=\"/api/metrics\"} "),
            std::string::npos);
}

TEST_F(MetricsRouteTest, RegistrySectionIsLeftOutWhenPrometheusIsOff) {
  // Read from TOML text rather than set on the struct, so the key's name and section are covered
  // too.
  auto config = types::kernel_config_from_toml("[telemetry]\nprometheus_enabled = false\n");
  ASSERT_TRUE(config);
  const HttpResponse response = get("/api/metrics", std::move(*config));
  ASSERT_EQ(response.status, 200u);
  EXPECT_EQ(response.body.find(routes::books::kRegistrySectionMarker), std::string::npos);
  // The handler's own section does not depend on the switch and must still be there.
  EXPECT_NE(response.body.find("# HELP corvexa_cost_today"), std::string::npos);
}

TEST_F(MetricsRouteTest, AgentsWithUsageInTheLastHourGetASampleInEachFamilyInNameOrder) {
  auto pool = memory::open_database(home_.path() / "corvexa.db", 2);
  ASSERT_TRUE(pool) << pool.error().display();
  // Known to the kernel but given no usage record, so its name must not appear anywhere in the
  // text.
  const auto quiet = types::RadurId::random();
  const auto first = types::RadurId::random();
  const auto second = types::RadurId::random();
  memory::UsageStore usage(*pool);
  // The same number goes in as the dollar cost and as the cost in the record's own currency, which
  // keeps the expected totals easy to work out. The ASSERT leaves only this lambda, not the test.
  auto record = [&](const types::RadurId& id, std::uint64_t in, std::uint64_t out, double usd, std::string currency) {
    memory::UsageRecord r;
    r.radur_id = id;
    r.model = "m";
    r.input_tokens = in;
    r.output_tokens = out;
    r.cost_usd = usd;
    r.cost = usd;
    r.currency = std::move(currency);
    r.tool_calls = 2;
    ASSERT_TRUE(usage.record(r));
  };
  // The first agent adds up to 11 tokens in and 6 out, 17 together, with 2 calls and 2 tool calls
  // in each, so 4. The second has 7 in, 0 out, 1 call and 2 tool calls.
  record(first, 10, 5, 1.25, "USD");
  // An empty currency is counted as USD, and the lower-case eur below is reported as EUR.
  record(first, 1, 1, 0.25, "");
  record(second, 7, 0, 1.0, "eur");
  const std::vector<MetricsAgent> agents = {{first, "Alpha \"one\"\n", "openai", "gpt-4o"},
                                            {quiet, "Quiet", "openai", "gpt-4o"},
                                            {second, "beta\\b", "anthropic", "claude"}};
  const std::string body = get("/api/metrics", {}, *pool, agents).body;
  // In a raw string the backslashes stand as written, so this is the escaped form: the line feed
  // in the agent's name shows as two characters.
  const std::string alpha = R"({radur="Alpha \"one\"\n",provider="openai",model="gpt-4o"})";
  const std::string beta = R"({radur="beta\\b",provider="anthropic",model="claude"})";
  // Each family's samples stand together under its own head, agents in name
  // order, so a scraper reads every sample under its family.
  struct Family {
    const char* name;
    int alpha_value;
    int beta_value;
    const char* next;
  };
  // The last column is the text that must follow directly after the second agent's sample, so an
  // extra sample or a gap breaks the match. The last family of the group is followed by an empty
  // line first.
  const Family families[] = {{"corvexa_tokens", 17, 7, "# HELP corvexa_tokens_input "},
                             {"corvexa_tokens_input", 11, 7, "# HELP corvexa_tokens_output "},
                             {"corvexa_tokens_output", 6, 0, "# HELP corvexa_tool_calls "},
                             {"corvexa_tool_calls", 4, 2, "# HELP corvexa_llm_calls "},
                             {"corvexa_llm_calls", 2, 1, "# HELP corvexa_network_bytes "},
                             {"corvexa_network_bytes", 0, 0, "\n# HELP corvexa_panics_total "}};
  for (const auto& f : families) {
    const std::string block = std::string("# TYPE ") + f.name + " gauge\n" + f.name + alpha + " " +
                              std::to_string(f.alpha_value) + "\n" + f.name + beta + " " +
                              std::to_string(f.beta_value) + "\n" + f.next;
    EXPECT_NE(body.find(block), std::string::npos) << f.name << "\n" << body;
  }
  EXPECT_EQ(body.find("Quiet"), std::string::npos);
  // Prometheus's own checker reads the whole text, samples included.
  if (std::system("command -v promtool > /dev/null 2>&1") == 0) {
    const auto text = home_.path() / "metrics.txt";
    ASSERT_TRUE(core::atomic_write(text, body));
    // The quotes keep a path with spaces in one piece. The output goes to a file because
    // std::system returns only a status, and the file is printed if the check fails.
    const std::string command = "promtool check metrics < '" + text.string() + "' > '" + text.string() + ".out' 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, so the exit code may be read only once WIFEXITED has
    // confirmed a normal exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << core::read_file(text.string() + ".out").value_or("") << "\n" << body;
  }
  // The dollar total takes all three records, 1.25 + 0.25 + 1.0 = 2.5. By currency they split into
  // 1.0 for EUR and 1.25 + 0.25 = 1.5 for USD.
  EXPECT_NE(body.find("corvexa_cost_usd_today 2.500000\n# HELP corvexa_cost_today"), std::string::npos) << body;
  EXPECT_NE(body.find("corvexa_cost_today{currency=\"EUR\"} 1.000000\ncorvexa_cost_today{currency=\"USD\"} 1.500000\n"),
            std::string::npos)
      << body;
}

}  // namespace
}  // namespace corvexa::api
