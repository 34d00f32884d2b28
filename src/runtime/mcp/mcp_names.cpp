/*
 * Forms the names that servers' tools go by and renders MCP content as text. namespaced_tool_name
 * and resolve_mcp_server_from_known are counterparts: the second rebuilds the prefix made by the
 * first, so both have to keep the same normalisation and separators. render_content passes its
 * blocks to render_json_content_block, which hands resources and links to their own formatters and
 * returns nothing for a block it cannot show.
 */
#include "runtime/mcp/mcp_names.h"

#include <algorithm>

#include "core/text.h"

namespace corvexa::runtime::mcp {
namespace {

constexpr std::string_view kToolPrefix = "mcp_";
constexpr std::string_view kReadonlyClass = "readonly_search";
constexpr std::string_view kMutatingClass = "mutating";
constexpr std::string_view kOctetStream = "application/octet-stream";

// The count is the length of the base64 text, not of the decoded data: 8 characters stand for at
// most 6 bytes.
std::string blob_placeholder(std::string_view mime_type, std::size_t blob_bytes) {
  return "[binary resource " + std::string(mime_type) + ": " + std::to_string(blob_bytes) + " base64 bytes elided]";
}

}  // namespace

// Different names can become equal: "My-Server" and "my_server" both give "my_server".
std::string normalize_name(std::string_view name) {
  std::string out = core::to_lower(name);
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

// Server "My-Server" and tool "get-item" give "mcp_my_server_get_item".
std::string namespaced_tool_name(std::string_view server, std::string_view tool) {
  return std::string(kToolPrefix) + normalize_name(server) + "_" + normalize_name(tool);
}

std::string mcp_tool_description(std::string_view server, std::string_view description) {
  return "[MCP:" + std::string(server) + "] " + std::string(description);
}

std::optional<std::string_view> resolve_mcp_server_from_known(std::string_view tool,
                                                              std::span<const std::string> known) {
  std::optional<std::string_view> best;
  std::size_t best_length = 0;
  for (const std::string& server : known) {
    const std::string prefix = std::string(kToolPrefix) + normalize_name(server) + "_";
    // '_' both separates and occurs within names, so several servers may match and the longest
    // prefix wins. For "mcp_git_hub_search", "git" matches 8 characters and "git-hub" 12, so
    // "git-hub" is chosen. On a tie the earlier server stays.
    if (tool.starts_with(prefix) && (!best || prefix.size() > best_length)) {
      best = server;
      best_length = prefix.size();
    }
  }
  // The view points into `known`, whose strings must outlive it.
  return best;
}

void inject_annotation_class(Json& schema, const Json* annotations) {
  if (annotations == nullptr || !annotations->is_object() || !schema.is_object()) return;
  const auto read_only = annotations->find("readOnlyHint");
  const bool is_read_only = read_only != annotations->end() && read_only->is_boolean() && read_only->get<bool>();
  const auto destructive = annotations->find("destructiveHint");
  const bool not_destructive =
      destructive != annotations->end() && destructive->is_boolean() && !destructive->get<bool>();
  // Read-only takes both hints as explicit booleans, readOnlyHint true and destructiveHint false.
  // A hint that is missing or of another type gives the mutating class.
  const std::string_view tool_class = is_read_only && not_destructive ? kReadonlyClass : kMutatingClass;
  if (!schema.contains("metadata")) schema["metadata"] = Json::object();
  Json& metadata = schema["metadata"];
  // Other metadata keys are kept, and metadata that is not an object is left untouched.
  if (metadata.is_object()) metadata["tool_class"] = std::string(tool_class);
}

std::string format_resource_link(std::string_view name, std::string_view uri,
                                 std::optional<std::string_view> mime_type) {
  std::string out = "[resource_link] " + std::string(name) + " \u2014 " + std::string(uri);
  if (mime_type && !mime_type->empty()) out += " (" + std::string(*mime_type) + ")";
  return out;
}

std::string render_json_resource_contents(const Json& contents) {
  if (!contents.is_object()) return {};
  // Text takes precedence when the contents hold both text and a blob.
  if (const auto text = contents.find("text"); text != contents.end() && text->is_string()) {
    return text->get<std::string>();
  }
  if (const auto blob = contents.find("blob"); blob != contents.end() && blob->is_string()) {
    const auto mime = contents.find("mimeType");
    const std::string mime_type = mime != contents.end() && mime->is_string() ? mime->get<std::string>()
                                                                              : std::string(kOctetStream);
    return blob_placeholder(mime_type, blob->get_ref<const std::string&>().size());
  }
  return {};
}

// Nothing means the block cannot be shown, while an empty string is a valid result that
// render_content still counts.
std::optional<std::string> render_json_content_block(const Json& block) {
  if (!block.is_object()) return std::nullopt;
  const auto type = block.find("type");
  if (type == block.end() || !type->is_string()) return std::nullopt;
  const std::string& kind = type->get_ref<const std::string&>();
  const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const auto found = block.find(key);
    if (found == block.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  if (kind == "text") return text_of("text");
  if (kind == "resource") {
    const auto resource = block.find("resource");
    if (resource == block.end()) return std::nullopt;
    return render_json_resource_contents(*resource);
  }
  if (kind == "resource_link") {
    const std::optional<std::string> mime = text_of("mimeType");
    // The optional view refers to `mime`, which is why that string is held in a local until the
    // call returns.
    return format_resource_link(text_of("name").value_or(""), text_of("uri").value_or(""),
                                mime ? std::optional<std::string_view>(*mime) : std::nullopt);
  }
  return std::nullopt;
}

std::string render_content(const Json& content) {
  std::string out;
  bool any = false;
  if (content.is_array()) {
    for (const Json& block : content) {
      std::optional<std::string> text = render_json_content_block(block);
      if (!text) continue;
      if (any) out += '\n';
      out += *text;
      any = true;
    }
  }
  // `any` is tracked apart from `out` because a lone empty text block should give "" and not JSON.
  // Texts "a" and "b" around an unsupported block give "a\nb"; with nothing rendered, the content
  // is returned as JSON.
  return any ? out : dump_json(content);
}

}  // namespace corvexa::runtime::mcp
