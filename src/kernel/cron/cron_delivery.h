#pragma once

// The delivery of one cron job's output to every entry of its
// `delivery_targets`: chat channels and e-mail through a CronChannelSender,
// webhooks through an HTTP client, local files. The engine never fails as a
// whole: each target gives one DeliveryResult, in target order, each within
// 60 seconds.
//
// Threading: deliver() runs the targets on threads of its own and waits for
// all of them (or their time-outs); the sender and the client must allow
// concurrent use. Blocking; never from an io_context thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/http/http_client.h"
#include "types/scheduler/cron_job.h"

namespace corvexa::kernel::cron {

inline constexpr std::chrono::seconds kTargetTimeout{60};

// How the engine reaches chat channels (e-mail is the channel type "email").
class CronChannelSender {
 public:
  virtual ~CronChannelSender() = default;
  // Blocking. The error is a display text.
  virtual std::expected<void, std::string> send_channel_message(std::string_view channel_type,
                                                                std::string_view recipient, std::string_view text,
                                                                const std::optional<std::string>& thread_id,
                                                                const std::optional<std::string>& account_id) = 0;
};

struct DeliveryResult {
  std::string target;
  bool success = false;
  std::optional<std::string> error;
};

// A ready client, or the text explaining why none is available.
using CronHttpClient = std::variant<std::shared_ptr<const core::http::HttpClient>, std::string>;

std::string describe_target(const types::CronDeliveryTarget& target);

class CronDeliveryEngine {
 public:
  // `files_root`: the folder a relative local-file path is taken under
  // (the agent's workspace); the daemon's working directory when empty.
  CronDeliveryEngine(std::shared_ptr<CronChannelSender> sender, CronHttpClient http_client,
                     std::filesystem::path files_root = {});

  std::vector<DeliveryResult> deliver(std::string_view job_name, std::string_view text,
                                      const std::vector<types::CronDeliveryTarget>& targets) const;
  DeliveryResult deliver_one(const types::CronDeliveryTarget& target, std::string_view job_name,
                             std::string_view text) const;

 private:
  std::shared_ptr<CronChannelSender> sender_;
  CronHttpClient http_client_;
  std::filesystem::path files_root_;
};

// Posts {"job", "output", "timestamp"} as JSON to `url`, with "Authorization"
// set to `auth_header` exactly when one is given; redirects are not
// followed. The error names the transport failure or the status.
std::expected<void, std::string> deliver_webhook(const core::http::HttpClient& client, std::string_view url,
                                                 const std::optional<std::string>& auth_header,
                                                 std::string_view job_name, std::string_view text);
// Writes (or appends, with a line feed after) `text` to `path`, creating
// missing parent folders; a ".." component is refused before anything is
// created.
std::expected<void, std::string> deliver_local_file(const std::filesystem::path& path, bool append,
                                                    std::string_view text);

// "webhook returned HTTP 404 Not Found".
std::string webhook_status_error(int status);

}  // namespace corvexa::kernel::cron
