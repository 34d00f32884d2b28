#pragma once

// The identity-file routes of one agent: GET "/agents/{id}/files" reports
// which of the allow-listed identity files exist and their sizes, and PUT
// "/agents/{id}/files/{filename}" replaces one of them. A write never leaves
// the agent's workspace: the target is resolved beneath the canonical
// workspace (symbolic links inside it are followed, a link that leads out or
// points nowhere is refused) and written through a folder opened beneath
// that workspace with no link followed, so a link planted meanwhile is
// refused as well.

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/serde/describe.h"

namespace corvexa::api::routes::radur {

// The identity files these routes may list and write, in listing order.
inline constexpr std::array<std::string_view, 8> kAllowedIdentityFiles = {
    "SOUL.md", "IDENTITY.md", "USER.md", "TOOLS.md", "MEMORY.md", "AGENTS.md", "BOOTSTRAP.md", "HEARTBEAT.md"};

// The most bytes a written identity file may hold.
inline constexpr std::size_t kMaxRadurFileBytes = 32768;
// The most bytes read back from one identity file; the agent's own tools
// may have written a larger one, which reads as absent rather than being
// held in memory whole.
inline constexpr std::size_t kMaxRadurFileReadBytes = 8 * 1024 * 1024;

struct SetRadurFileRequest {
  std::string content;
};

constexpr auto serde_describe(core::serde::Tag<SetRadurFileRequest>) {
  using core::serde::field;
  return core::serde::record<SetRadurFileRequest>("SetRadurFileRequest",
                                                  field("content", &SetRadurFileRequest::content))
      .deny_unknown_keys();
}

// Why an identity-file write failed.
enum class IdentityFileMutationError {
  Workspace,      // the workspace cannot be resolved, or the target has no parent
  NotFound,       // the target vanished while it was being resolved
  PathTraversal,  // the target, or the way to it, leads outside the workspace
  Io,             // a file-system step failed
};

struct IdentityFileFailure {
  IdentityFileMutationError kind;
  std::string detail;  // for the log only
};

// Writes `content` as the identity file `name` of `workspace`: at
// ".identity/<name>" when that exists, else at "<name>" in the workspace root
// when that is a regular file (an agent of the earlier layout), else at
// ".identity/<name>", creating ".identity". Holds the process-wide
// identity-file mutation lock and, for "IDENTITY.md", the kernel's
// front-matter lock after it (through `identity`). `name` must be one of
// kAllowedIdentityFiles. Blocking: handler-pool threads.
std::expected<void, IdentityFileFailure> write_identity_file(const std::filesystem::path& workspace,
                                                             std::string_view name, std::string_view content,
                                                             kernel::RadurIdentityPort& identity);

HttpResponse list_radur_files(const AppState& state, HttpRequest& request);
HttpResponse set_radur_file(const AppState& state, HttpRequest& request);
// GET reads one allow-listed identity file (".identity/<name>" first, then
// the workspace root) for a caller who may see the agent; DELETE removes it
// under the same locks a write takes.
HttpResponse get_radur_file(const AppState& state, HttpRequest& request);
HttpResponse delete_radur_file(const AppState& state, HttpRequest& request);

void register_radur_file_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
