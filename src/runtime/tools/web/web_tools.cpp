/*
 * Fetches a page for the model in two stages. web_fetch_dispatch checks the shape of the input,
 * has outbound_taint_refusal look at the URL, body and headers, derives the spill limits from the
 * call's context and only then calls tool_web_fetch_legacy, which guards the address, streams the
 * body and renders the answer. Failures of the fetch travel as ToolError until the dispatch turns
 * them into a tool result; a taint refusal is already a finished result and skips that conversion.
 */
#include "runtime/tools/web/web_tools.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/http/http_client.h"
#include "core/http/ssrf.h"
#include "core/http/status_text.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "runtime/tools/gate/outbound_taint.h"
#include "runtime/tools/gate/tool_gate.h"
#include "runtime/tools/tool_call.h"
#include "runtime/tools/workspace/artifact_store.h"

namespace corvexa::runtime::tools::web {

namespace {

namespace http = core::http;

ToolError fetch_err(std::string_view context, const http::HttpError& error) {
  return ToolError::upstream_msg(fmt::format("{}: {}", context, error.display()));
}

types::ToolResult taint_refusal(const std::string& tool_use_id, const std::string& violation) {
  types::ToolResult result =
      types::ToolResult::with_status(tool_use_id, "Taint violation: " + violation, types::ToolExecutionStatus::Denied);
  result.is_error = true;
  return result;
}

}  // namespace

std::expected<std::string, ToolError> tool_web_fetch_legacy(const Json& input, const FetchSpill& spill,
                                                           std::span<const std::string> allowed_hosts,
                                                           std::stop_token stop) {
  // The object test comes first both times: other kinds of input never reach find, and the
  // iterator is dereferenced only once it is known to point at an entry.
  const auto url = input.is_object() ? input.find("url") : input.end();
  if (!input.is_object() || url == input.end() || !url->is_string()) {
    return std::unexpected(ToolError::missing_parameter("url"));
  }
  const std::string& target = url->get_ref<const std::string&>();
  auto checked = http::check_ssrf(target, allowed_hosts);
  if (!checked) return std::unexpected(ToolError::invalid_parameter("url", std::move(checked.error())));

  http::ClientOptions options;
  options.user_agent = std::string(kFetchUserAgent);
  options.max_body_bytes = kMaxFetchBodyBytes + 1;  // the reader below refuses with its own words first
  const http::HttpClient client(options);
  http::Request request;
  request.url = target;
  request.deadline = std::chrono::steady_clock::now() + kFetchTimeout;
  // Ties the connection to the address the guard has just judged; a fresh lookup of the host name
  // could answer with a different one.
  if (std::string pin = checked->pin(); !pin.empty()) request.pinned_addresses.push_back(std::move(pin));

  std::string body;
  std::optional<ToolError> refused;
  http::StreamHandler handler;
  handler.on_head = [&](const http::ResponseHead& head) {
    const auto length = head.header("content-length");
    std::uint64_t announced = 0;
    // A missing, unparsable or overflowing length counts as unknown and is no error: the running
    // total in on_chunk enforces the limit in that case.
    const bool known = length && std::from_chars(length->data(), length->data() + length->size(), announced).ec ==
                                     std::errc();
    if (known && announced > kMaxFetchBodyBytes) {
      refused = ToolError::upstream_msg(fmt::format("Response too large: {} bytes (max 10MB)", announced));
      return;
    }
    body.reserve(65'536);
  };
  handler.on_chunk = [&](std::string_view chunk) {
    if (refused) return false;
    // Every byte read counts against the agent's network quota, also the
    // chunk that overruns the limit.
    gate::add_network_bytes(chunk.size());
    // The sum is tested before the append, so body never grows past the limit. With 10,485,000
    // bytes held, a chunk of 1,000 would make 10,486,000, above 10,485,760, and the whole chunk is
    // dropped.
    if (body.size() + chunk.size() > kMaxFetchBodyBytes) {
      refused = ToolError::upstream_msg(
          fmt::format("Response body exceeded {} bytes during streaming", kMaxFetchBodyBytes));
      return false;
    }
    body.append(chunk);
    return true;
  };
  auto head = client.send_streaming(request, handler, stop);
  // Looked at before head, because a refusal stops the transfer from inside the handler; its size
  // message must win over whatever the client reports for the broken-off stream.
  if (refused) return std::unexpected(std::move(*refused));
  if (!head) return std::unexpected(fetch_err("HTTP request failed", head.error()));
  if (!core::is_valid_utf8(body)) {
    return std::unexpected(ToolError::upstream_msg("Response body is not valid UTF-8: invalid byte sequence"));
  }
  std::string text;
  // No stub means either that the body is within the threshold or that storing it failed. In the
  // second case the body is still intact here and is cut instead: 120,000 bytes become the prefix
  // plus "... [truncated, 120000 total bytes]".
  if (auto stub = workspace::maybe_spill(spill.tool_use_id, body, spill.threshold, spill.cap, spill.dir)) {
    text = std::move(*stub);
  } else if (body.size() > kMaxFetchTextBytes) {
    text = fmt::format("{}... [truncated, {} total bytes]", core::prefix_bytes(body, kMaxFetchTextBytes),
                       body.size());
  } else {
    text = std::move(body);
  }
  // The status is not judged, so a 404 is a successful fetch whose text starts "HTTP 404 Not
  // Found". A code without a known phrase leaves no trailing space.
  const std::string_view phrase = http::reason_phrase(head->status);
  return fmt::format("HTTP {}{}{}\n\n{}", head->status, phrase.empty() ? "" : " ", phrase, text);
}

// Checks the URL, then the body, then the headers, and answers with the first violation. Values
// that are not strings are passed over. The dispatch calls this after it has established that
// `input` is an object.
std::optional<types::ToolResult> outbound_taint_refusal(const std::string& tool_use_id, std::string_view url,
                                                       const Json& input) {
  if (auto violation = gate::check_taint_net_fetch(url)) return taint_refusal(tool_use_id, *violation);
  const types::TaintSink sink = types::TaintSink::net_fetch();
  if (const auto body = input.find("body"); body != input.end() && body->is_string()) {
    if (auto violation = gate::check_taint_outbound_text(body->get_ref<const std::string&>(), sink)) {
      return taint_refusal(tool_use_id, *violation);
    }
  }
  if (const auto headers = input.find("headers"); headers != input.end() && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) continue;
      if (auto violation = gate::check_taint_outbound_header(name, value.get_ref<const std::string&>(), sink)) {
        return taint_refusal(tool_use_id, *violation);
      }
    }
  }
  return std::nullopt;
}

FetchSpill spill_limits(const std::string& tool_use_id, const ToolDispatchContext& context) {
  FetchSpill spill;
  spill.tool_use_id = tool_use_id;
  spill.cap = context.max_artifact_bytes == 0 ? kDefaultMaxArtifactBytes : context.max_artifact_bytes;
  // A threshold of 60,000 with a cap of 40,000 becomes 40,000. A longer body is then refused by
  // write_artifact and ends up truncated.
  spill.threshold =
      std::min(context.spill_threshold_bytes == 0 ? kDefaultSpillThresholdBytes : context.spill_threshold_bytes,
               spill.cap);
  spill.dir = context.artifact_dir.empty() ? workspace::default_artifact_storage_dir() : context.artifact_dir;
  return spill;
}

types::ToolResult web_fetch_dispatch(const std::string& tool_use_id, const Json& input,
                                     const ToolDispatchContext& context) {
  const auto url = input.is_object() ? input.find("url") : input.end();
  if (!input.is_object() || url == input.end() || !url->is_string()) {
    return tool_result_from_error(tool_use_id, ToolError::missing_parameter("url"));
  }
  // Must stay ahead of the fetch: once the request is sent, a secret in the URL has already left.
  if (auto refused = outbound_taint_refusal(tool_use_id, url->get_ref<const std::string&>(), input)) {
    return std::move(*refused);
  }
  const FetchSpill spill = spill_limits(tool_use_id, context);
  return tool_result_from_typed(tool_use_id,
                                tool_web_fetch_legacy(input, spill, context.ssrf_allowed_hosts, context.stop));
}

}  // namespace corvexa::runtime::tools::web
