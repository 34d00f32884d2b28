#include "kernel/cron/cron_delivery.h"

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>

#include "core/http/status_text.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"

namespace corvexa::kernel::cron {

namespace {

namespace fs = std::filesystem;
using core::log::Level;
using types::CronDeliveryTarget;

std::string email_subject(const CronDeliveryTarget::Email& mail, std::string_view job_name) {
  if (!mail.subject_template || mail.subject_template->empty()) return "Cron: " + std::string(job_name);
  std::string subject;
  std::string_view rest = *mail.subject_template;
  constexpr std::string_view kJob = "{job}";
  while (true) {
    const auto at = rest.find(kJob);
    subject += rest.substr(0, at);
    if (at == std::string_view::npos) break;
    subject += job_name;
    rest.remove_prefix(at + kJob.size());
  }
  return subject;
}

}  // namespace

std::string webhook_status_error(int status) {
  return fmt::format("webhook returned HTTP {} {}", status, core::http::reason_phrase(status));
}

std::string describe_target(const CronDeliveryTarget& target) {
  if (const auto* channel = target.get_if<CronDeliveryTarget::Channel>()) {
    std::string out = "channel:" + channel->channel_type + " -> " + channel->recipient;
    if (channel->thread_id && !channel->thread_id->empty()) out += " (thread=" + *channel->thread_id + ")";
    if (channel->account_id && !channel->account_id->empty()) out += " [account=" + *channel->account_id + "]";
    return out;
  }
  if (const auto* hook = target.get_if<CronDeliveryTarget::Webhook>()) return "webhook:" + hook->url;
  if (const auto* file = target.get_if<CronDeliveryTarget::LocalFile>()) return "file:" + file->path;
  return "email:" + target.get_if<CronDeliveryTarget::Email>()->to;
}

CronDeliveryEngine::CronDeliveryEngine(std::shared_ptr<CronChannelSender> sender, CronHttpClient http_client,
                                       fs::path files_root)
    : sender_(std::move(sender)), http_client_(std::move(http_client)), files_root_(std::move(files_root)) {}

std::expected<void, std::string> deliver_webhook(const core::http::HttpClient& client, std::string_view url,
                                                 const std::optional<std::string>& auth_header,
                                                 std::string_view job_name, std::string_view text) {
  Json body = Json::object();
  body["job"] = std::string(job_name);
  body["output"] = std::string(text);
  body["timestamp"] = core::format_rfc3339_offset(core::now_utc());
  core::http::Request request{.method = core::http::Method::Post, .url = std::string(url)};
  request.headers.emplace_back("Content-Type", "application/json");
  if (auth_header) request.headers.emplace_back("Authorization", *auth_header);
  request.body = body.dump();
  auto response = client.send(request);
  if (!response) return std::unexpected("webhook send failed: " + response.error().display());
  if (!response->is_success()) return std::unexpected(webhook_status_error(response->status));
  return {};
}

std::expected<void, std::string> deliver_local_file(const fs::path& path, bool append, std::string_view text) {
  for (const auto& part : path) {
    if (part == "..") return std::unexpected("path traversal rejected: '..' component in " + path.string());
  }
  std::error_code ec;
  if (const auto parent = path.parent_path(); !parent.empty() && !fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected("create parent dir failed: " + ec.message());
  }
  std::ofstream out(path, append ? std::ios::binary | std::ios::app : std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::string(append ? "open failed: " : "write failed: ") + std::strerror(errno));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) return std::unexpected(std::string("write failed: ") + std::strerror(errno));
  if (append) {
    out.put('\n');
    if (!out) return std::unexpected(std::string("write newline failed: ") + std::strerror(errno));
  }
  return {};
}

DeliveryResult CronDeliveryEngine::deliver_one(const CronDeliveryTarget& target, std::string_view job_name,
                                               std::string_view text) const {
  const std::string description = describe_target(target);
  std::expected<void, std::string> done;
  std::string_view ok_message;
  std::string_view failed_message;
  if (const auto* channel = target.get_if<CronDeliveryTarget::Channel>()) {
    ok_message = "Cron fan-out: channel delivery ok";
    failed_message = "Cron fan-out: channel delivery failed";
    done = sender_->send_channel_message(channel->channel_type, channel->recipient, text, channel->thread_id,
                                         channel->account_id);
  } else if (const auto* hook = target.get_if<CronDeliveryTarget::Webhook>()) {
    ok_message = "Cron fan-out: webhook delivery ok";
    failed_message = "Cron fan-out: webhook delivery failed";
    if (const auto* missing = std::get_if<std::string>(&http_client_)) {
      done = std::unexpected(*missing);
    } else {
      done = deliver_webhook(*std::get<0>(http_client_), hook->url, hook->auth_header, job_name, text);
    }
  } else if (const auto* file = target.get_if<CronDeliveryTarget::LocalFile>()) {
    ok_message = "Cron fan-out: file write ok";
    failed_message = "Cron fan-out: file write failed";
    const fs::path path = files_root_.empty() ? fs::path(file->path) : files_root_ / file->path;
    // The ".." check looks at the path as the job gave it.
    bool climbs = false;
    for (const auto& part : fs::path(file->path)) climbs = climbs || part == "..";
    done = climbs ? std::expected<void, std::string>(
                        std::unexpected("path traversal rejected: '..' component in " + file->path))
                  : deliver_local_file(path, file->append, text);
  } else {
    const auto& mail = *target.get_if<CronDeliveryTarget::Email>();
    ok_message = "Cron fan-out: email delivery ok";
    failed_message = "Cron fan-out: email delivery failed";
    const std::string subject = email_subject(mail, job_name);
    done = sender_->send_channel_message("email", mail.to, subject + "\n\n" + std::string(text), std::nullopt,
                                         std::nullopt);
  }
  if (done) {
    core::log::event(Level::Debug, ok_message, {{"target", description}});
    return DeliveryResult{description, true, std::nullopt};
  }
  core::log::event(Level::Warn, failed_message, {{"target", description}, {"error", done.error()}});
  return DeliveryResult{description, false, done.error()};
}

std::vector<DeliveryResult> CronDeliveryEngine::deliver(std::string_view job_name, std::string_view text,
                                                        const std::vector<CronDeliveryTarget>& targets) const {
  if (targets.empty()) return {};
  std::vector<std::string> descriptions;
  descriptions.reserve(targets.size());
  for (const auto& target : targets) descriptions.push_back(describe_target(target));
  // Each target on a thread of its own; one that overruns is left to finish
  // on its own (it holds copies of everything it uses) and reported as
  // timed out.
  const auto deadline = std::chrono::steady_clock::now() + kTargetTimeout;
  std::vector<std::future<DeliveryResult>> runs;
  runs.reserve(targets.size());
  auto self = std::make_shared<const CronDeliveryEngine>(*this);
  for (const auto& target : targets) {
    std::promise<DeliveryResult> promise;
    runs.push_back(promise.get_future());
    std::thread([self, target, job = std::string(job_name), body = std::string(text),
                 promise = std::move(promise)]() mutable {
      promise.set_value(self->deliver_one(target, job, body));
    }).detach();
  }
  std::vector<DeliveryResult> results;
  results.reserve(targets.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].wait_until(deadline) == std::future_status::ready) {
      results.push_back(runs[i].get());
      continue;
    }
    core::log::event(Level::Warn, "Cron fan-out: target timed out",
                     {{"target", descriptions[i]}, {"timeout_secs", kTargetTimeout.count()}});
    results.push_back(DeliveryResult{descriptions[i], false,
                                     fmt::format("delivery timed out after {}s", kTargetTimeout.count())});
  }
  return results;
}

}  // namespace corvexa::kernel::cron
