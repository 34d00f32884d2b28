#include "api/routes/providers/copilot_oauth_routes.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "api/http/json_body.h"
#include "api/routes/providers/provider_helpers.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/env.h"
#include "core/http/proxied_client.h"
#include "core/secrets_file.h"
#include "core/uuid.h"
#include "runtime/catalog/copilot_oauth.h"

namespace corvexa::api::routes::providers {

namespace {

namespace catalog = runtime::catalog;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTokenVariable = "GITHUB_TOKEN";
// Flows started and never polled to an end; the soonest to expire goes
// first when a new one would pass this.
constexpr std::size_t kMaxPendingFlows = 64;

struct FlowState {
  std::string device_code;
  Clock::time_point expires_at;
};

// The flows started and not yet finished, by poll id.
class PendingFlows {
 public:
  void insert(std::string poll_id, FlowState flow) {
    std::lock_guard lock(mutex_);
    purge_locked(Clock::now());
    while (flows_.size() >= kMaxPendingFlows) {
      flows_.erase(std::ranges::min_element(flows_, {}, [](const auto& entry) { return entry.second.expires_at; }));
    }
    flows_.insert_or_assign(std::move(poll_id), std::move(flow));
  }
  std::optional<FlowState> find(const std::string& poll_id) const {
    std::lock_guard lock(mutex_);
    const auto it = flows_.find(poll_id);
    if (it == flows_.end()) return std::nullopt;
    return it->second;
  }
  void erase(const std::string& poll_id) {
    std::lock_guard lock(mutex_);
    flows_.erase(poll_id);
  }
  void purge() {
    std::lock_guard lock(mutex_);
    purge_locked(Clock::now());
  }

 private:
  void purge_locked(Clock::time_point now) {
    std::erase_if(flows_, [now](const auto& entry) { return entry.second.expires_at <= now; });
  }
  mutable std::mutex mutex_;
  std::map<std::string, FlowState> flows_;  // guarded by mutex_
};

const core::http::HttpClient& github_client() {
  static const core::http::HttpClient client(core::http::proxied_client_builder());
  return client;
}

HttpResponse start(const std::shared_ptr<PendingFlows>& flows) {
  flows->purge();
  auto started = catalog::start_device_flow(github_client(), catalog::copilot_oauth_endpoints());
  if (!started) return scrubbed_provider_error("copilot_oauth_start", started.error());
  std::string poll_id = core::Uuid::new_v4().to_string();
  const auto lifetime = std::chrono::seconds(std::min<std::uint64_t>(started->expires_in, 24 * 3600));
  flows->insert(poll_id, FlowState{std::move(started->device_code), Clock::now() + lifetime});
  return json_response(Json{{"user_code", started->user_code},
                            {"verification_uri", started->verification_uri},
                            {"poll_id", poll_id},
                            {"expires_in", started->expires_in},
                            {"interval", started->interval}});
}

// Keeps the token where the drivers read it; the answer on failure, with
// nothing changed.
std::optional<HttpResponse> store_token(const AppState& state, const std::string& token) {
  if (auto written = core::write_secret_env(state.kernel->home_dir() / "secrets.env", kTokenVariable, token);
      !written) {
    HttpResponse scrubbed = scrubbed_provider_error("copilot_token_persist", written.error());
    return json_response(Json{{"error", "Internal server error"}, {"status", "error"}}, scrubbed.status);
  }
  core::env_set(kTokenVariable, token);
  if (auto* catalogue = catalogue_of(state)) catalogue->redetect_provider_auth();
  return std::nullopt;
}

HttpResponse poll(const AppState& state, const std::shared_ptr<PendingFlows>& flows, const HttpRequest& request) {
  const std::string poll_id(request.param("poll_id").value_or(""));
  const auto flow = flows->find(poll_id);
  if (!flow) return json_response(Json{{"status", "not_found"}, {"error", "Unknown poll_id"}}, 404);
  if (Clock::now() >= flow->expires_at) {
    flows->erase(poll_id);
    return json_response(Json{{"status", "expired"}});
  }
  auto outcome = catalog::poll_device_flow(github_client(), catalog::copilot_oauth_endpoints(), flow->device_code);
  using Kind = catalog::DeviceFlowStatus::Kind;
  switch (outcome.kind) {
    case Kind::Pending: return json_response(Json{{"status", "pending"}});
    case Kind::SlowDown: return json_response(Json{{"status", "pending"}, {"interval", outcome.interval}});
    case Kind::Complete: {
      auto refused = store_token(state, outcome.text);
      std::fill(outcome.text.begin(), outcome.text.end(), '\0');
      if (refused) return std::move(*refused);
      flows->erase(poll_id);
      return json_response(Json{{"status", "complete"}});
    }
    case Kind::Expired: flows->erase(poll_id); return json_response(Json{{"status", "expired"}});
    case Kind::Denied: flows->erase(poll_id); return json_response(Json{{"status", "denied"}});
    case Kind::Error: return json_response(Json{{"status", "error"}, {"error", outcome.text}});
  }
  return json_response(Json{{"status", "error"}, {"error", outcome.text}});
}

}  // namespace

void register_copilot_oauth_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  auto flows = std::make_shared<PendingFlows>();
  table.add("/providers/github-copilot/oauth/start", Method::Post, [flows](HttpRequest&) { return start(flows); });
  table.add("/providers/github-copilot/oauth/poll/{poll_id}", Method::Get,
            [state, flows](HttpRequest& request) { return poll(*state, flows, request); });
}

}  // namespace corvexa::api::routes::providers
