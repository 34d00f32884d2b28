/*
 * Serves the listing, reading, replacing and deleting of an agent's identity files over HTTP. A
 * request passes its id, file name and workspace checks first; the file is then looked for under
 * ".identity" before the workspace root, and the path found is confined to the canonical workspace
 * before it is used. Writes and deletes share one process-wide mutex and, for "IDENTITY.md", take
 * the kernel's front-matter lock inside it; after a success they tell the kernel that the
 * workspace's identity files changed. Failures travel as a kind plus a detail, and one function
 * turns them into status codes while the detail goes no further than the log.
 */
#include "api/routes/radur/radur_file_routes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/fs.h"
#include "core/fs_capped.h"
#include "core/text.h"
#include "core/json.h"
#include "core/log.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_identity_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "runtime/tools/workspace/workspace_paths.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::radur {

namespace {

namespace fs = std::filesystem;
using types::l10n::ErrorTranslator;
using Kind = IdentityFileMutationError;

constexpr std::string_view kIdentityDir = ".identity";
constexpr std::string_view kFrontMatterFile = "IDENTITY.md";
// The wording of kMaxRadurFileBytes (32768 = 32 * 1024) used in the 413 answer; the two must
// change together.
constexpr std::string_view kMaxSizeText = "32 KiB";

// Serialises every identity-file write of the process, for all agents.
std::mutex g_identity_file_mutation_lock;

IdentityFileFailure failure(Kind kind, std::string detail) { return {kind, std::move(detail)}; }

// A refusal of the confinement helpers is a way out of the workspace;
// anything else a plain file-system failure.
IdentityFileFailure fs_failure(const core::FsError& error) {
  // The action is tested before the error code, so a refusal becomes PathTraversal (403) whatever
  // code comes with it. Only then does a missing path become NotFound (404), and the rest Io.
  if (error.action() == "refusing") return failure(Kind::PathTraversal, error.display());
  if (error.code() == std::errc::no_such_file_or_directory) return failure(Kind::NotFound, error.display());
  return failure(Kind::Io, error.display());
}

// Follows links, so a dangling link counts as absent. The error code overload keeps a failing
// lookup from throwing.
bool exists_following(const fs::path& path) {
  std::error_code code;
  return fs::exists(fs::status(path, code));
}

// Stricter than exists_following: a directory or other special entry under the name does not
// count, while a link to a regular file does.
bool is_regular_following(const fs::path& path) {
  std::error_code code;
  return fs::is_regular_file(fs::status(path, code));
}

// Creates ".identity" in the workspace open beneath `root`; an existing
// entry of that name is left to the confinement check that follows.
std::expected<void, IdentityFileFailure> make_identity_dir(const fs::path& root) {
  // The empty relative path opens the workspace itself. The folder is then created relative to
  // that descriptor, so swapping the workspace path in between cannot move it elsewhere.
  auto dir = core::open_beneath(root, "", O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(failure(Kind::Workspace, dir.error().display()));
  // EEXIST counts as success, which covers an existing folder as well as one created by somebody
  // else in the meantime. It also lets a file or link of that name through, so the caller must
  // still confine and open the path.
  if (::mkdirat(dir->get(), std::string(kIdentityDir).c_str(), 0777) != 0 && errno != EEXIST) {
    return std::unexpected(failure(Kind::Io, std::error_code(errno, std::system_category()).message()));
  }
  return {};
}

// The relative path an identity file is written at (see write_identity_file).
std::expected<fs::path, IdentityFileFailure> choose_target(const fs::path& root, std::string_view name) {
  // For "SOUL.md" the choice is ".identity/SOUL.md" if it exists, else a regular "SOUL.md" in the
  // root, else ".identity/SOUL.md" again as a new file. The folder is created only in the last
  // case, so an agent that keeps the file in its root gains no second copy that would hide the
  // first.
  const fs::path in_identity = fs::path(kIdentityDir) / name;
  if (exists_following(root / in_identity)) return in_identity;
  if (is_regular_following(root / name)) return fs::path(name);
  if (auto made = make_identity_dir(root); !made) return std::unexpected(std::move(made.error()));
  return in_identity;
}

// The canonical workspace of an agent, or the answer of a request without one.
std::optional<fs::path> workspace_of(const types::RadurEntry& entry) {
  if (!entry.manifest.workspace) return std::nullopt;
  return fs::path(*entry.manifest.workspace);
}

Json file_row(std::string_view name, bool exists, std::uintmax_t size) {
  Json row = Json::object();
  row["name"] = std::string(name);
  row["exists"] = exists;
  row["size_bytes"] = size;
  return row;
}

// One allow-listed file as the list reports it: its size when it lies
// inside the workspace; an entry whose links lead out (or nowhere) is
// reported as present without a size, so nothing outside is measured.
Json list_row(const fs::path& root, std::string_view name) {
  // The same lookup order as resolve_identity_file, so the size listed belongs to the file a read
  // would return.
  const fs::path in_identity = fs::path(kIdentityDir) / name;
  const fs::path relative = exists_following(root / in_identity) ? in_identity : fs::path(name);
  std::error_code code;
  auto confined = core::confine_path(root, relative);
  if (!confined) {
    // symlink_status looks at the link itself, so a link that leads out or nowhere gives exists =
    // true with size 0, while a name with no entry gives exists = false.
    const bool present = fs::exists(fs::symlink_status(root / relative, code));
    return file_row(name, present, 0);
  }
  const auto status = fs::status(*confined, code);
  if (code || !fs::exists(status)) return file_row(name, false, 0);
  // An entry that is not a regular file is listed with size 0. When file_size fails it returns the
  // largest uintmax_t value, so the error code is checked again below and 0 is reported instead.
  const std::uintmax_t size = fs::is_regular_file(status) ? fs::file_size(*confined, code) : 0;
  return file_row(name, true, code ? 0 : size);
}

// Maps Workspace to 500, NotFound to 404, PathTraversal to 403 and Io to 500. The detail may hold
// file-system paths, so it is logged and left out of the answer; NotFound is answered without a
// log entry.
HttpResponse write_failure_answer(const IdentityFileFailure& failed, const ErrorTranslator& translator) {
  switch (failed.kind) {
    case Kind::Workspace:
      core::log::event(core::log::Level::Warn, "identity file workspace unresolvable", {{"error", failed.detail}});
      return plain_error(500, translator.t_args("api-error-file-workspace-error"));
    case Kind::NotFound:
      return plain_error(404, translator.t_args("api-error-file-not-found"));
    case Kind::PathTraversal:
      core::log::event(core::log::Level::Warn, "identity file write refused", {{"error", failed.detail}});
      return plain_error(403, translator.t_args("api-error-file-path-traversal"));
    case Kind::Io:
      break;
  }
  core::log::event(core::log::Level::Error, "internal error scrubbed before response", {{"error", failed.detail}});
  return plain_error(500, translator.t_args("api-error-internal"));
}

}  // namespace

namespace {

// write_identity_file once its locks are held.
std::expected<void, IdentityFileFailure> write_identity_file_locked(const fs::path& workspace, std::string_view name,
                                                                    std::string_view content) {
  std::error_code code;
  // canonical needs an existing path, so a deleted workspace ends here as Workspace and is not
  // created anew. The later steps compare against this link-free root.
  const fs::path root = fs::canonical(workspace, code);
  if (code) return std::unexpected(failure(Kind::Workspace, code.message()));
  auto relative = choose_target(root, name);
  if (!relative) return std::unexpected(std::move(relative.error()));
  // Links inside the workspace are followed, so a linked file keeps its
  // link and its destination is replaced.
  auto resolved = core::confine_path(root, *relative);
  if (!resolved) return std::unexpected(fs_failure(resolved.error()));
  // Turns the confined path back into one relative to the root: with root "/w/a",
  // "/w/a/.identity/SOUL.md" becomes ".identity/SOUL.md", which splits into the folder to open and
  // the name to write.
  const fs::path inside = resolved->lexically_relative(root);
  if (inside.empty() || !inside.has_filename()) return std::unexpected(failure(Kind::Workspace, "no parent directory"));
  // For a file directly in the root the parent path is empty, which opens the root itself. The
  // folder is opened afresh although the path was just confined, because a link could have been
  // put in place since that check.
  auto dir = core::open_beneath(root, inside.parent_path(), O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(fs_failure(dir.error()));
  // The path goes through the descriptor held by dir, so dir must stay open until the write has
  // returned.
  if (auto written = core::atomic_write(runtime::tools::workspace::path_in_open_dir(*dir, inside.filename()), content); !written) {
    return std::unexpected(failure(Kind::Io, written.error().display()));
  }
  return {};
}

}  // namespace

// The mutation mutex comes first and the front-matter lock second, the same order as in
// delete_radur_file; taking them the other way round anywhere could deadlock. The callback stores
// its result in a local by reference, so it has to run before with_front_matter_lock returns.
std::expected<void, IdentityFileFailure> write_identity_file(const fs::path& workspace, std::string_view name,
                                                             std::string_view content,
                                                             kernel::RadurIdentityPort& identity) {
  std::lock_guard mutation(g_identity_file_mutation_lock);
  if (name != kFrontMatterFile) return write_identity_file_locked(workspace, name, content);
  std::expected<void, IdentityFileFailure> written;
  identity.with_front_matter_lock([&] { written = write_identity_file_locked(workspace, name, content); });
  return written;
}

namespace {

// The identity file `name` of `workspace` as it stands: ".identity/<name>"
// when that exists, else "<name>" in the workspace root, resolved beneath the
// canonical workspace (a link that leads out is PathTraversal, a missing or
// dangling one NotFound).
std::expected<fs::path, IdentityFileFailure> resolve_identity_file(const fs::path& workspace, std::string_view name) {
  // Unlike choose_target this creates nothing, so a read or delete of a missing file leaves the
  // workspace as it was.
  std::error_code code;
  const fs::path root = fs::canonical(workspace, code);
  if (code) return std::unexpected(failure(Kind::Workspace, code.message()));
  const fs::path in_identity = fs::path(kIdentityDir) / name;
  const fs::path relative = exists_following(root / in_identity) ? in_identity : fs::path(name);
  auto resolved = core::confine_path(root, relative);
  if (!resolved) return std::unexpected(fs_failure(resolved.error()));
  // Confinement alone does not settle that the file exists, so this check makes an absent one
  // NotFound, and thus 404, for both callers.
  if (!exists_following(*resolved)) return std::unexpected(failure(Kind::NotFound, resolved->string()));
  return std::move(*resolved);
}

// Where an identity-file request stands once its checks passed.
struct FileTarget {
  // Keeps the resolved request target together with the name and workspace, since a delete still
  // needs its ports after the checks.
  RadurTarget target;
  std::string name;
  fs::path workspace;
};

// The checks both file routes share after their own first ones: the name
// on the allow-list, a registered agent, a workspace.
std::expected<FileTarget, HttpResponse> file_target(RadurTarget target, const HttpRequest& request,
                                                    const ErrorTranslator& translator) {
  // A missing parameter becomes an empty name, which is not on the list and so gets 400. The
  // comparison is exact: "soul.md" is refused, and so is a name with a slash, which is why the
  // name can later be joined to a path as it is.
  std::string name(request.param("filename").value_or(""));
  if (std::find(kAllowedIdentityFiles.begin(), kAllowedIdentityFiles.end(), name) == kAllowedIdentityFiles.end()) {
    return std::unexpected(plain_error(400, translator.t_args("api-error-file-not-in-whitelist")));
  }
  // The entry is looked up here even if the caller already did so, because the agent may have been
  // removed in between.
  const auto entry = target.ports->agents->radur_entry(target.id);
  if (!entry) return std::unexpected(plain_error(404, translator.t_args("api-error-agent-not-found")));
  auto workspace = workspace_of(*entry);
  if (!workspace) return std::unexpected(plain_error(404, translator.t_args("api-error-agent-no-workspace")));
  return FileTarget{std::move(target), std::move(name), std::move(*workspace)};
}

}  // namespace

// Unknown agents and agents hidden from the user get the same 404, and only after that is the file
// name looked at.
HttpResponse get_radur_file(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  // The caller's right comes before the name, so a hidden agent cannot be
  // told from a missing one by the answers to other names.
  if (const auto entry = target->ports->agents->radur_entry(target->id);
      !entry || !can_access_radur(*entry, request.user)) {
    return plain_error(404, translator.t_args("api-error-agent-not-found"));
  }
  auto file = file_target(std::move(*target), request, translator);
  if (!file) return std::move(file.error());
  auto resolved = resolve_identity_file(file->workspace, file->name);
  if (!resolved) {
    // A file that is there but does not read counts as absent.
    if (resolved.error().kind == Kind::Io) return plain_error(404, translator.t_args("api-error-file-not-found"));
    return write_failure_answer(resolved.error(), translator);
  }
  // A file over the read cap or one that cannot be read yields no content. Bytes that are not
  // valid UTF-8 are turned away too, since a JSON string could not carry them.
  auto content = core::read_file_capped(*resolved, kMaxRadurFileReadBytes);
  if (!content || !core::is_valid_utf8(*content)) {
    return plain_error(404, translator.t_args("api-error-file-not-found"));
  }
  // Taken before the content is moved into the answer, as the string's size is unspecified
  // afterwards.
  const std::size_t size = content->size();
  Json answer = Json::object();
  answer["name"] = file->name;
  answer["content"] = std::move(*content);
  answer["size_bytes"] = size;
  return json_response(answer);
}

HttpResponse delete_radur_file(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  auto file = file_target(std::move(*target), request, translator);
  if (!file) return std::move(file.error());
  // Resolving happens inside this lambda, and so under the locks, so that a write by these routes
  // cannot change which of the two locations holds the file between lookup and removal.
  const auto remove_resolved = [&]() -> std::expected<void, IdentityFileFailure> {
    auto resolved = resolve_identity_file(file->workspace, file->name);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    std::error_code code;
    // remove returns false without an error when the path is already gone, hence the separate
    // text; both cases end as Io and answer 500.
    if (!fs::remove(*resolved, code) || code) {
      return std::unexpected(failure(Kind::Io, code ? code.message() : "nothing removed"));
    }
    return {};
  };
  std::expected<void, IdentityFileFailure> removed;
  {
    std::lock_guard mutation(g_identity_file_mutation_lock);
    if (file->name == kFrontMatterFile) {
      file->target.ports->identity->with_front_matter_lock([&] { removed = remove_resolved(); });
    } else {
      removed = remove_resolved();
    }
  }
  if (!removed) return write_failure_answer(removed.error(), translator);
  // Runs after the locks are released and only when the file was removed.
  file->target.ports->identity->identity_files_changed(file->workspace);
  Json answer = Json::object();
  answer["status"] = "ok";
  answer["name"] = file->name;
  return json_response(answer);
}

HttpResponse list_radur_files(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  const auto entry = target->ports->agents->radur_entry(target->id);
  if (!entry || !can_access_radur(*entry, request.user)) {
    return plain_error(404, translator.t_args("api-error-agent-not-found"));
  }
  const auto workspace = workspace_of(*entry);
  if (!workspace) return plain_error(404, translator.t_args("api-error-agent-no-workspace"));
  std::error_code code;
  // An unresolvable workspace does not fail the listing: the code stays set, and each allow-listed
  // name is reported as absent with size 0.
  const fs::path root = fs::canonical(*workspace, code);
  Json files = Json::array();
  for (const std::string_view name : kAllowedIdentityFiles) {
    files.push_back(code ? file_row(name, false, 0) : list_row(root, name));
  }
  Json body = Json::object();
  body["files"] = std::move(files);
  return json_response(body);
}

// The checks run in the order body, id, name, size, agent, workspace, so a bad name gets 400 even
// if the agent does not exist. No file is touched until they have passed.
HttpResponse set_radur_file(const AppState& state, HttpRequest& request) {
  auto body = read_json_body<SetRadurFileRequest>(request);
  if (!body) return std::move(body.error());
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  const std::string name(request.param("filename").value_or(""));
  if (std::find(kAllowedIdentityFiles.begin(), kAllowedIdentityFiles.end(), name) == kAllowedIdentityFiles.end()) {
    return plain_error(400, translator.t_args("api-error-file-not-in-whitelist"));
  }
  // The limit counts bytes, not characters, and is inclusive: 32768 bytes are accepted, 32769 get
  // 413.
  if (body->content.size() > kMaxRadurFileBytes) {
    const std::pair<std::string_view, std::string_view> args[] = {{"max", kMaxSizeText}};
    return plain_error(413, translator.t_args("api-error-file-too-large", args));
  }
  const auto entry = target->ports->agents->radur_entry(target->id);
  if (!entry) return plain_error(404, translator.t_args("api-error-agent-not-found"));
  const auto workspace = workspace_of(*entry);
  if (!workspace) return plain_error(404, translator.t_args("api-error-agent-no-workspace"));
  auto written = write_identity_file(*workspace, name, body->content, *target->ports->identity);
  if (!written) return write_failure_answer(written.error(), translator);
  // Told to the kernel only after a successful write, when write_identity_file has already
  // released its locks.
  target->ports->identity->identity_files_changed(*workspace);
  Json answer = Json::object();
  answer["status"] = "ok";
  answer["name"] = name;
  answer["size_bytes"] = body->content.size();
  return json_response(answer);
}

// Each handler captures its own copy of the shared pointer, so the state lives at least as long as
// the table holds the routes.
void register_radur_file_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/agents/{id}/files", Method::Get, [state](HttpRequest& request) { return list_radur_files(*state, request); });
  table.add("/agents/{id}/files/{filename}", Method::Get,
            [state](HttpRequest& request) { return get_radur_file(*state, request); });
  table.add("/agents/{id}/files/{filename}", Method::Delete,
            [state](HttpRequest& request) { return delete_radur_file(*state, request); });
  table.add("/agents/{id}/files/{filename}", Method::Put,
            [state](HttpRequest& request) { return set_radur_file(*state, request); });
}

}  // namespace corvexa::api::routes::radur
