/*
 * Turns the two resource tools into MCP requests and the answers into text. dispatch_resource_op
 * picks the operation by its exact name: a listing runs two paged requests and comes back as
 * indented JSON, a read runs one request and comes back as joined text. ResourceCall carries the
 * session, time-out and stop token through each step, and its `sse` flag decides how failures are
 * worded and how strictly a read result is checked. No state is kept between calls.
 */
#include "runtime/mcp/mcp_resources.h"

#include <algorithm>

#include "runtime/mcp/mcp_names.h"

namespace corvexa::runtime::mcp {
namespace {

using Clock = std::chrono::steady_clock;

// A member of another type counts as absent, so a number or null under `key` gives none instead of
// a conversion error.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Sorts a failed request into transport or call failure. Over SSE the message passes as it came
// and an Unauthorized failure is not transport; over a session it is, and the text gains the
// method, as in "MCP resources/read timed out after 30s" for a 30 second limit. A Remote or
// Cancelled failure is never marked as transport.
McpCallError request_failure(const RpcFailure& failure, std::string_view method, const ResourceCall& call) {
  if (call.sse) {
    const bool transport = failure.kind == RpcFailure::Kind::Transport || failure.kind == RpcFailure::Kind::Timeout;
    return McpCallError{failure.message, transport};
  }
  if (failure.kind == RpcFailure::Kind::Timeout) {
    return McpCallError::transport("MCP " + std::string(method) + " timed out after " +
                                   std::to_string(call.timeout_secs) + "s");
  }
  const bool transport = failure.kind == RpcFailure::Kind::Transport || failure.kind == RpcFailure::Kind::Unauthorized;
  return McpCallError{"MCP " + std::string(method) + " failed: " + failure.message, transport};
}

// Every entry of a listing, following "nextCursor" (at most kMaxToolPages
// pages), within the call's time-out.
std::expected<std::vector<ResourceInfo>, McpCallError> list(const ResourceCall& call, std::string_view method,
                                                            std::string_view array_key, std::string_view uri_key) {
  // One deadline is fixed before the loop and shared by the pages; computed inside it, a long
  // listing could run for many times the time-out.
  const auto deadline = Clock::now() + std::chrono::seconds(call.timeout_secs);
  std::vector<ResourceInfo> out;
  std::optional<std::string> cursor;
  for (std::size_t page = 0; page < kMaxToolPages; ++page) {
    // The first page is asked for with null params, which the session takes as none; later pages
    // carry the cursor.
    Json params = nullptr;
    if (cursor) params = Json{{"cursor", *cursor}};
    auto result = call.session.request(method, params, deadline, call.stop);
    // A failure on a later page drops the entries gathered so far, so a caller never takes a
    // partial listing for a complete one after an error.
    if (!result) return std::unexpected(request_failure(result.error(), method, call));
    auto entries = parse_resource_list(*result, array_key, uri_key);
    out.insert(out.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    // The cursor is replaced on each turn, so a page without a string "nextCursor" clears it and
    // ends the loop. An empty cursor ends it too.
    cursor = result->is_object() ? text_member(*result, "nextCursor") : std::nullopt;
    if (!cursor || cursor->empty()) break;
  }
  // Each page arrives sorted, but their concatenation need not be: pages [a, d] and [b] give a, d,
  // b before this sort. Being stable, it keeps entries with equal URIs in arrival order.
  std::ranges::stable_sort(out, {}, &ResourceInfo::uri);
  return out;
}

// Absent text becomes JSON null, so the output keeps the same keys for each entry.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// A failed resource listing fails the call, while a failed template listing leaves its array
// empty. Each listing sets its own deadline, so the two together may take up to twice
// `timeout_secs`.
std::expected<std::string, McpCallError> list_all(const ResourceCall& call) {
  auto resources = list(call, "resources/list", "resources", "uri");
  if (!resources) return std::unexpected(std::move(resources.error()));
  // Many servers implement no templates; their listing is then empty.
  auto templates = list(call, "resources/templates/list", "resourceTemplates", "uriTemplate");
  Json out = {{"resources", Json::array()}, {"resourceTemplates", Json::array()}};
  for (const ResourceInfo& r : *resources) {
    out["resources"].push_back(
        {{"uri", r.uri}, {"name", r.name}, {"description", optional_text(r.description)}, {"mime_type", optional_text(r.mime_type)}});
  }
  if (templates) {
    for (const ResourceInfo& t : *templates) {
      out["resourceTemplates"].push_back({{"uri_template", t.uri},
                                          {"name", t.name},
                                          {"description", optional_text(t.description)},
                                          {"mime_type", optional_text(t.mime_type)}});
    }
  }
  return dump_json(out, 2);
}

// The argument is checked before anything is sent, so a missing, non-string or empty URI is
// reported as a call failure without reaching the server.
std::expected<std::string, McpCallError> read(const ResourceCall& call, const Json& arguments) {
  // Non-object arguments yield the end iterator here, which lets the next test cover both a wrong
  // shape and a missing key.
  const auto uri = arguments.is_object() ? arguments.find("uri") : arguments.end();
  if (uri == arguments.end() || !uri->is_string()) {
    return std::unexpected(McpCallError::call("read_resource requires a string 'uri' argument"));
  }
  if (uri->get_ref<const std::string&>().empty()) {
    return std::unexpected(McpCallError::call("read_resource 'uri' must not be empty"));
  }
  const auto deadline = Clock::now() + std::chrono::seconds(call.timeout_secs);
  auto result = call.session.request("resources/read", Json{{"uri", *uri}}, deadline, call.stop);
  if (!result) return std::unexpected(request_failure(result.error(), "resources/read", call));
  // Only the session route insists on a "contents" array. Over SSE a result without one falls
  // through to parse_read_resource, which gives the empty text.
  if (!call.sse) {
    const auto contents = result->is_object() ? result->find("contents") : result->end();
    if (contents == result->end() || !contents->is_array()) {
      return std::unexpected(
          McpCallError::call("MCP resources/read returned an unsupported response: " + dump_json(*result)));
    }
  }
  return parse_read_resource(*result);
}

}  // namespace

std::vector<ResourceTool> resource_tools() {
  return {
      {kListResourcesTool,
       "List the readable resources (and URI templates) this MCP server exposes. Returns their URIs, names, and MIME "
       "types as JSON.",
       Json{{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", false}}},
      {kReadResourceTool, "Read an MCP resource by URI. Call list_resources first to discover available URIs.",
       Json{{"type", "object"},
            {"properties",
             {{"uri", {{"type", "string"}, {"description", "The resource URI to read (from list_resources)."}}}}},
            {"required", Json::array({"uri"})},
            {"additionalProperties", false}}},
  };
}

// Only the presence of the key counts; its value, even an empty object, is not looked at.
bool announces_resources(const Json& initialize_result) {
  if (!initialize_result.is_object()) return false;
  const auto capabilities = initialize_result.find("capabilities");
  return capabilities != initialize_result.end() && capabilities->is_object() && capabilities->contains("resources");
}

std::vector<ResourceInfo> parse_resource_list(const Json& result, std::string_view array_key, std::string_view uri_key) {
  std::vector<ResourceInfo> out;
  const auto entries = result.is_object() ? result.find(array_key) : result.end();
  if (entries == result.end() || !entries->is_array()) return out;
  for (const Json& entry : *entries) {
    ResourceInfo info;
    // An entry that is not an object still produces a ResourceInfo with empty fields, so the
    // number of entries matches the server's array. Such entries sort to the front, since their
    // URI is empty.
    if (entry.is_object()) {
      info.uri = text_member(entry, uri_key).value_or("");
      info.name = text_member(entry, "name").value_or("");
      info.description = text_member(entry, "description");
      info.mime_type = text_member(entry, "mimeType");
    }
    out.push_back(std::move(info));
  }
  std::ranges::stable_sort(out, {}, &ResourceInfo::uri);
  return out;
}

std::string parse_read_resource(const Json& result) {
  const auto contents = result.is_object() ? result.find("contents") : result.end();
  if (contents == result.end() || !contents->is_array()) return {};
  std::string out;
  // A flag is needed rather than a test of `out`, because an item may render as empty text and
  // must still take a line: "a", "", "b" give "a\n\nb".
  bool first = true;
  for (const Json& item : *contents) {
    if (!first) out += '\n';
    out += render_json_resource_contents(item);
    first = false;
  }
  return out;
}

// Names are compared exactly, so any other operation is refused locally and no request is sent.
std::expected<std::string, McpCallError> dispatch_resource_op(const ResourceCall& call, std::string_view op,
                                                               const Json& arguments) {
  if (op == kListResourcesTool) return list_all(call);
  if (op == kReadResourceTool) return read(call, arguments);
  return std::unexpected(McpCallError::call("unknown resource operation '" + std::string(op) + "'"));
}

}  // namespace corvexa::runtime::mcp
