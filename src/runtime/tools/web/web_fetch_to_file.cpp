/*
 * Downloads a URL into a workspace file and answers with a JSON summary instead of the body. The
 * dispatch function checks the call against the calling agent's context, then
 * tool_web_fetch_to_file validates the input, resolves the destination and opens a temporary file
 * before any request is sent. The body streams through a handler that enforces the byte cap,
 * writes and hashes each chunk. Only a complete transfer is renamed to the destination; each
 * earlier return leaves the temporary file to PartFile's destructor.
 */
#include "runtime/tools/web/web_fetch_to_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstring>

#include "core/digest.h"
#include "core/http/http_client.h"
#include "core/http/ssrf.h"
#include "core/random.h"
#include "runtime/handle/kernel_handle.h"
#include "runtime/tools/gate/tool_gate.h"
#include "runtime/tools/tool_call.h"
#include "runtime/tools/web/web_tools.h"
#include "runtime/tools/workspace/workspace_paths.h"

namespace corvexa::runtime::tools::web {
namespace {

namespace http = core::http;
namespace fs = std::filesystem;

constexpr std::array<std::pair<std::string_view, http::Method>, 5> kMethods = {{
    {"GET", http::Method::Get},
    {"POST", http::Method::Post},
    {"PUT", http::Method::Put},
    {"PATCH", http::Method::Patch},
    {"DELETE", http::Method::Delete},
}};

// A value of the wrong type is treated like an absent one, so a numeric "method" means GET and a
// numeric "url" is reported as missing.
std::optional<std::string> string_member(const Json& input, std::string_view key) {
  const auto it = input.is_object() ? input.find(std::string(key)) : input.end();
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The temporary sibling the body is written to, removed unless committed.
class PartFile {
 public:
  PartFile(core::UniqueFd dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {
    // For "data.csv" this gives ".data.csv.<token>.part". Being in the same directory keeps the
    // final rename within one file system, and the random part keeps parallel downloads to one
    // destination apart.
    part_ = "." + name_ + "." + core::random_token(8) + ".part";
  }
  ~PartFile() {
    // The descriptor test matters when open failed because the name already existed: that file
    // belongs to someone else and must stay.
    if (!committed_ && fd_.valid()) ::unlinkat(dir_.get(), part_.c_str(), 0);
  }
  std::expected<void, std::string> open() {
    // O_EXCL insists on a new file and O_NOFOLLOW refuses a symbolic link, so nothing already
    // there is opened or truncated.
    fd_ = core::UniqueFd(::openat(dir_.get(), part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd_.valid()) return std::unexpected(fmt::format("Cannot create the destination file: {}", std::strerror(errno)));
    return {};
  }
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      // A write may take only part of the bytes, so the loop goes on with the rest; an interrupted
      // one is simply tried again.
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  std::expected<void, std::string> commit() {
    // The data is synced before the rename, so the final name does not appear ahead of its
    // contents after a crash. The rename replaces an existing destination in one step; if either
    // call fails, the old file remains and the destructor removes the part.
    if (::fsync(fd_.get()) != 0 || ::renameat(dir_.get(), part_.c_str(), dir_.get(), name_.c_str()) != 0) {
      return std::unexpected(fmt::format("Cannot write the destination file: {}", std::strerror(errno)));
    }
    // From here the temporary name no longer exists, so the destructor must not unlink it. The
    // directory sync that follows makes the rename itself durable; its result is ignored because
    // the file is already in place.
    committed_ = true;
    ::fsync(dir_.get());
    return {};
  }

 private:
  core::UniqueFd dir_;
  std::string name_;
  std::string part_;
  core::UniqueFd fd_;
  bool committed_ = false;
};

}  // namespace

// The model may lower the configured cap but not raise it. With a cap of 52428800, a max_bytes of
// 1000 gives 1000 and 999999999 gives 52428800; zero, negative, fractional or non-numeric values
// give the configured cap.
std::uint64_t fetch_file_cap(const Json& input, std::uint64_t max_file_bytes) {
  const auto it = input.is_object() ? input.find("max_bytes") : input.end();
  if (it == input.end() || !(it->is_number_unsigned() || it->is_number_integer())) return max_file_bytes;
  if (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() <= 0) return max_file_bytes;
  const auto asked = it->get<std::uint64_t>();
  return asked == 0 ? max_file_bytes : std::min(asked, max_file_bytes);
}

std::expected<std::string, ToolError> tool_web_fetch_to_file(const Json& input,
                                                             const std::optional<fs::path>& workspace_root,
                                                             std::span<const fs::path> writable_roots,
                                                             std::uint64_t max_file_bytes,
                                                             std::span<const std::string> allowed_hosts,
                                                             std::stop_token stop) {
  const auto url = string_member(input, "url");
  if (!url) return std::unexpected(ToolError::missing_parameter("url"));
  const auto dest = string_member(input, "dest_path");
  if (!dest || dest->empty()) return std::unexpected(ToolError::missing_parameter("dest_path"));
  http::Method method = http::Method::Get;
  if (const auto named = string_member(input, "method")) {
    // The comparison is exact, so "get" in lower case is refused.
    const auto found = std::find_if(kMethods.begin(), kMethods.end(), [&](const auto& m) { return m.first == *named; });
    if (found == kMethods.end()) {
      return std::unexpected(ToolError::invalid_parameter("method", "expected one of GET, POST, PUT, PATCH, DELETE"));
    }
    method = found->second;
  }
  // The address is judged before the file system is touched, so a refused URL leaves no temporary
  // file behind.
  auto checked = http::check_ssrf(*url, allowed_hosts);
  if (!checked) return std::unexpected(ToolError::invalid_parameter("url", std::move(checked.error())));
  auto target = workspace::resolve_file_path_ext(*dest, workspace_root, writable_roots);
  if (!target) return std::unexpected(ToolError::invalid_parameter("dest_path", std::move(target.error())));
  if (workspace_root) {
    // The resolved path is tested, not the text the model sent, so different spellings of one
    // destination meet the same rule.
    if (auto denied = workspace::deny_own_manifest_write(*target, *workspace_root)) {
      return std::unexpected(ToolError::permission_denied(std::move(*denied)));
    }
  }
  auto dir = workspace::open_confined_parent(*target, workspace_root, writable_roots);
  if (!dir) return std::unexpected(ToolError::invalid_parameter("dest_path", std::move(dir.error())));
  // Declared before the request so that it outlives the handler's lambdas, which write through it.
  // Only the last path component is used; the directory comes from the descriptor.
  PartFile part(std::move(*dir), target->filename().string());
  if (auto opened = part.open(); !opened) return std::unexpected(ToolError::upstream_msg(std::move(opened.error())));

  const std::uint64_t cap = fetch_file_cap(input, max_file_bytes);
  http::ClientOptions options;
  options.user_agent = std::string(kFetchUserAgent);
  // The writer below refuses with its own words; the client's own cap only
  // backs it up.
  options.max_body_bytes = static_cast<std::size_t>(cap) + kMaxFetchBodyBytes;
  const http::HttpClient client(options);
  http::Request request;
  request.method = method;
  request.url = *url;
  request.deadline = std::chrono::steady_clock::now() + kFetchTimeout;
  // Passes on the address that check_ssrf settled on, so the connection is meant for the host that
  // was checked and not for the answer of a later lookup.
  if (std::string pin = checked->pin(); !pin.empty()) request.pinned_addresses.push_back(std::move(pin));
  // input is known to be an object here, since "url" was found in it. Header values that are not
  // strings are skipped silently.
  if (const auto headers = input.find("headers"); headers != input.end() && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      if (value.is_string()) request.headers.emplace_back(name, value.get<std::string>());
    }
  }
  if (auto body = string_member(input, "body")) request.body = std::move(*body);

  core::Sha256 digest;
  std::uint64_t written = 0;
  // Holds the reason the handler gave up; the lambdas can only return a bool or nothing, so this
  // is how their error reaches the code after the transfer.
  std::optional<ToolError> refused;
  http::StreamHandler handler;
  const auto too_large = [&] {
    return ToolError::upstream_msg(fmt::format("Response body exceeded {} bytes; nothing was written", cap));
  };
  handler.on_head = [&](const http::ResponseHead& head) {
    std::uint64_t announced = 0;
    const auto length = head.header("content-length");
    // An early refusal when the server announces too much: with a cap of 1000, a length of 5000 is
    // refused before any byte is written. A missing or unreadable length decides nothing, and the
    // running count in on_chunk still applies.
    if (length && std::from_chars(length->data(), length->data() + length->size(), announced).ec == std::errc() &&
        announced > cap) {
      refused = too_large();
    }
  };
  handler.on_chunk = [&](std::string_view chunk) {
    // on_head returns no value, so a refusal made there ends the transfer here, at the first
    // chunk.
    if (refused) return false;
    // Counted before the cap is tested, because a chunk that is then refused has still been
    // received.
    gate::add_network_bytes(chunk.size());
    // With 900 of 1000 bytes written, a chunk of 100 fits and one of 101 is refused whole, before
    // any of it reaches the file.
    if (written + chunk.size() > cap) {
      refused = too_large();
      return false;
    }
    if (!part.write(chunk)) {
      refused = ToolError::upstream_msg(fmt::format("Cannot write the destination file: {}", std::strerror(errno)));
      return false;
    }
    // Hash and count are advanced only after a successful write, so both describe exactly the
    // bytes in the file.
    digest.update(chunk);
    written += chunk.size();
    return true;
  };
  auto head = client.send_streaming(request, handler, stop);
  // Tested before the transfer's own result, so the model reads the specific reason and not a
  // general report of a broken-off request. It also catches an oversized announcement that no
  // chunk followed.
  if (refused) return std::unexpected(std::move(*refused));
  if (!head) return std::unexpected(ToolError::upstream_msg(fmt::format("HTTP request failed: {}", head.error().display())));
  if (auto committed = part.commit(); !committed) return std::unexpected(ToolError::upstream_msg(std::move(committed.error())));
  Json summary = Json::object();
  summary["path"] = target->string();
  summary["bytes"] = written;
  summary["sha256"] = digest.hex_digest();
  summary["content_type"] = std::string(head->header("content-type").value_or(""));
  // The status is reported, not judged here: the model has to look at it to tell an error page
  // from the wanted file.
  summary["status"] = head->status;
  return summary.dump();
}

types::ToolResult web_fetch_to_file_dispatch(const std::string& tool_use_id, const Json& input,
                                             const ToolDispatchContext& context) {
  const auto url = string_member(input, "url");
  if (!url) {
    types::ToolResult missing = types::ToolResult::ok(tool_use_id, "Missing 'url' parameter");
    missing.is_error = true;
    return missing;
  }
  // Runs before any path check or network use, with the whole input, so headers and body are
  // available to it as well as the URL.
  if (auto refused = outbound_taint_refusal(tool_use_id, *url, input)) return std::move(*refused);
  const std::optional<std::string> dest = string_member(input, "dest_path");
  if (context.kernel != nullptr && context.caller_radur_id && dest && dest->starts_with('/')) {
    const fs::path wanted(*dest);
    for (const fs::path& prefix : context.kernel->readonly_workspace_prefixes(*context.caller_radur_id)) {
      // Compares whole path components: the prefix "/data/ro" matches "/data/ro/a.txt" but not
      // "/data/rope/a.txt", which a plain string comparison would also catch.
      auto [mismatch, rest] = std::mismatch(prefix.begin(), prefix.end(), wanted.begin(), wanted.end());
      if (mismatch != prefix.end()) continue;
      types::ToolResult denied = types::ToolResult::with_status(
          tool_use_id, fmt::format("Write denied: '{}' is in a read-only named workspace", *dest),
          types::ToolExecutionStatus::Denied);
      denied.is_error = true;
      return denied;
    }
  }
  // The same list serves the check below and the path resolution in the download, so both work
  // from one set of writable roots.
  const auto writable = workspace::named_ws_prefixes_writable(context.named_workspaces);
  if (auto outside = workspace::check_absolute_path_inside_workspace(dest, context.workspace_root, writable)) {
    return types::ToolResult::error(tool_use_id, std::move(*outside));
  }
  // Zero means "not configured" and is replaced here, because the functions above take the cap
  // literally and would refuse any non-empty body.
  const std::uint64_t max_file_bytes =
      context.web_fetch_max_file_bytes == 0 ? kDefaultFetchFileMaxBytes : context.web_fetch_max_file_bytes;
  return tool_result_from_typed(tool_use_id, tool_web_fetch_to_file(input, context.workspace_root, writable,
                                                                    max_file_bytes, context.ssrf_allowed_hosts,
                                                                    context.stop));
}

}  // namespace corvexa::runtime::tools::web
