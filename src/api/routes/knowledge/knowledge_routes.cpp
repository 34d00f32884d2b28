/*
 * Serves the HTTP routes for knowledge bases: directories of documents under the workspaces root
 * that agents hold through workspace declarations in their manifests. Nothing here caches a base:
 * the file system says which bases and documents exist, and the manifests say who holds them, so
 * handlers read both afresh on each request. A handler for an existing base decodes the path
 * parameters and resolves the name through existing_base before it touches a file. The two sources
 * are joined by the string from base_path, which set_holders writes as a declaration's path and
 * points_at looks for. Changes to holders go through the settings port after the provisioning
 * guards have passed.
 */
#include "api/routes/knowledge/knowledge_routes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "api/http/json_body.h"
#include "api/routes/knowledge/knowledge_names.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/server/api_files.h"
#include "core/json.h"
#include "core/text.h"
#include "core/time.h"
#include "core/utf8.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/api/radur_settings_port.h"
#include "types/identity/ids.h"
#include "types/identity/radur_entry.h"

namespace corvexa::api::routes::knowledge {

namespace fs = std::filesystem;

namespace {

using types::WorkspaceDecl;
using types::WorkspaceMode;
using Workspaces = decltype(types::RadurManifest::workspaces);

constexpr std::string_view kBaseRoot = "knowledge";
constexpr std::string_view kInvalidBase = "Invalid knowledge base name.";
constexpr std::string_view kNoSuchBase = "No such knowledge base.";

HttpResponse bad_request(std::string_view text) { return radur::plain_error(400, text); }
HttpResponse not_found(std::string_view text) { return radur::plain_error(404, text); }

// A missing parameter becomes an empty string, which is_safe_name refuses, so callers need no
// separate check. Decoding has to come before the name check: an encoded separator such as "%2F"
// is then seen as '/' and refused.
std::string path_param(const HttpRequest& request, std::string_view name) {
  return percent_decode(request.param(name).value_or(""));
}

fs::path knowledge_root(const AppState& state) {
  return state.kernel->config_ref()->effective_workspaces_dir() / kBaseRoot;
}

// A path's components as the file system reads them: repeated separators
// and inner "." components fall away, a leading "." and the root stay.
std::vector<std::string_view> components(std::string_view path) {
  // The views point into `path`, so the result must not outlive it. "knowledge//a/./b/" gives
  // knowledge, a, b, while "./a" keeps its leading "." and so differs from "a". A ".." is kept as
  // an ordinary component, not resolved.
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.emplace_back("/");
  std::size_t at = 0;
  // The bound includes path.size() so that a trailing slash yields one last empty part, which is
  // dropped. Without a further slash the part runs to the end, and `at` becomes size + 1, which
  // ends the loop.
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, slash - at);
    if (!part.empty() && (part != "." || (out.empty() && at == 0))) out.push_back(part);
    at = slash + 1;
  }
  return out;
}

// Manifests may spell the same path in different ways, so "knowledge//plans" also matches
// "knowledge/plans". A declaration without a path, such as one that has a mount instead, never
// matches.
bool points_at(const WorkspaceDecl& decl, std::string_view wanted) {
  if (!decl.path) return false;
  return *decl.path == wanted || components(*decl.path) == components(wanted);
}

// The directory `base` exists, following symbolic links.
bool is_base(const fs::path& base) {
  // The error code is needed only to pick the overload that does not throw. A missing path, a
  // broken link or a failed lookup gives a status that is not a directory, so all of them count as
  // no base.
  std::error_code code;
  return fs::is_directory(fs::status(base, code));
}

// One declaration that points at a base, not one agent: an agent that declares the base under two
// aliases yields two of these. Code that acts once per agent has to allow for repeated ids.
struct Holder {
  types::RadurId id;
  std::string name;
  std::string alias;
  WorkspaceMode mode = WorkspaceMode::ReadOnly;
};

// Scans the manifest of every registered agent, since no index from base to agents is kept.
// Without an agents port the result is empty, the same as for a base nobody holds, so a caller
// that must tell the two apart has to check the port itself.
std::vector<Holder> holders_of(const AppState& state, std::string_view base) {
  const std::string wanted = base_path(base);
  std::vector<Holder> out;
  const auto& ports = radur::ports_of(state);
  if (!ports.agents) return out;
  for (const auto& entry : ports.agents->radur_entries()) {
    if (!entry) continue;
    for (const auto& [alias, decl] : entry->manifest.workspaces) {
      if (points_at(decl, wanted)) out.push_back({entry->id, entry->name, alias, decl.mode});
    }
  }
  // Sorting by name and then alias keeps the listing steady, whatever order the registry returns
  // its entries in.
  std::sort(out.begin(), out.end(), [](const Holder& a, const Holder& b) {
    return std::tie(a.name, a.alias) < std::tie(b.name, b.alias);
  });
  return out;
}

Json holders_json(const std::vector<Holder>& holders) {
  Json list = Json::array();
  for (const Holder& holder : holders) {
    Json item = Json::object();
    item["radur_id"] = holder.id.to_string();
    item["radur_name"] = holder.name;
    item["alias"] = holder.alias;
    item["mode"] = holder.mode == WorkspaceMode::ReadOnly ? "r" : "rw";
    list.push_back(std::move(item));
  }
  return list;
}

struct Document {
  std::string filename;
  std::uint64_t bytes = 0;
  // Empty when the time could not be read; documents_json then writes null.
  std::optional<core::Timestamp> modified;
};

// The regular files directly inside `dir` whose names are UTF-8 and not
// hidden, by name. An unreadable directory or entry only shortens the list.
std::vector<Document> read_documents(const fs::path& dir) {
  std::vector<Document> out;
  std::error_code code;
  fs::directory_iterator it(dir, code);
  if (code) return out;
  for (const fs::directory_entry& entry : it) {
    std::error_code entry_code;
    // symlink_status does not follow links, so a symbolic link is left out even when its target is
    // a regular file. Subdirectories are left out by the same test.
    const fs::file_status status = entry.symlink_status(entry_code);
    if (entry_code || !fs::is_regular_file(status)) continue;
    std::string name = entry.path().filename().string();
    if (!core::is_valid_utf8(name) || name.starts_with('.')) continue;
    Document document;
    document.filename = std::move(name);
    // On failure file_size returns the largest possible value, so the entry must be skipped before
    // that number can reach a listing or the total in list_bases.
    document.bytes = entry.file_size(entry_code);
    if (entry_code) continue;
    const auto written = entry.last_write_time(entry_code);
    // An unreadable time costs only the time: the document stays in the list, unlike one whose
    // size cannot be read.
    if (!entry_code) {
      // The file clock may count from another epoch than the system clock, so the time is
      // converted before it is formatted as a date.
      document.modified = std::chrono::time_point_cast<std::chrono::nanoseconds>(
          std::chrono::file_clock::to_sys(written));
    }
    out.push_back(std::move(document));
  }
  std::sort(out.begin(), out.end(), [](const Document& a, const Document& b) { return a.filename < b.filename; });
  return out;
}

Json documents_json(const std::vector<Document>& documents) {
  Json list = Json::array();
  for (const Document& document : documents) {
    Json item = Json::object();
    item["filename"] = document.filename;
    item["bytes"] = document.bytes;
    item["modified"] = document.modified ? Json(core::format_rfc3339_offset(*document.modified)) : Json();
    list.push_back(std::move(item));
  }
  return list;
}

// The agent's workspaces without any declaration that points at the base.
Workspaces without_base(const Workspaces& current, std::string_view wanted) {
  Workspaces out;
  for (const auto& [alias, decl] : current) {
    // Matches on the target, not the alias, so several aliases of one base all go at once, and an
    // alias that shares the base's name but points elsewhere stays. The result is a copy; the
    // manifest changes only when a caller hands it to the settings port.
    if (!points_at(decl, wanted)) out.emplace(alias, decl);
  }
  return out;
}

// The base directory of the request's name, refusing an invalid name (400)
// or a missing base (404).
std::expected<fs::path, HttpResponse> existing_base(const AppState& state, const std::string& name) {
  // The name is checked before the file system is asked, so an invalid name gets 400 whether or
  // not something of that name exists.
  auto dir = base_dir(state, name);
  if (!dir) return std::unexpected(bad_request(kInvalidBase));
  if (!is_base(*dir)) return std::unexpected(not_found(kNoSuchBase));
  return std::move(*dir);
}

struct CreateBaseRequest {
  std::string name;
};

// An unknown key is refused rather than ignored, so a misspelt field cannot pass unnoticed.
constexpr auto serde_describe(core::serde::Tag<CreateBaseRequest>) {
  using core::serde::field;
  return core::serde::record<CreateBaseRequest>("CreateBaseRequest", field("name", &CreateBaseRequest::name))
      .deny_unknown_keys();
}

}  // namespace

// This is the spelling stored in manifests: base "plans" becomes "knowledge/plans", relative to
// the workspaces directory. Changing it would cut existing declarations off from their bases,
// because points_at compares against it.
std::string base_path(std::string_view name) { return std::string(kBaseRoot) + "/" + std::string(name); }

// Returns nothing only for a name that breaks the naming rule; it does not look at the disk, which
// lets create_base use it too. Since the rule forbids separators and "..", the result is a direct
// child of the knowledge root.
std::optional<fs::path> base_dir(const AppState& state, std::string_view name) {
  if (!is_safe_name(name, kMaxBaseNameChars)) return std::nullopt;
  return knowledge_root(state) / fs::path(std::string(name));
}

HttpResponse list_bases(const AppState& state, const HttpRequest&) {
  struct Base {
    std::string name;
    Json body;
  };
  std::vector<Base> bases;
  std::error_code code;
  fs::directory_iterator it(knowledge_root(state), code);
  // A root that does not exist yet or cannot be opened gives an empty list, not an error.
  if (!code) {
    for (const fs::directory_entry& entry : it) {
      std::error_code entry_code;
      // The status does not follow links, so a symbolic link to a directory is not listed.
      if (!fs::is_directory(entry.symlink_status(entry_code)) || entry_code) continue;
      std::string name = core::utf8_repaired(entry.path().filename().string());
      // The other routes refuse such a name through base_dir, so listing it would show a base that
      // no request could address.
      if (!is_safe_name(name, kMaxBaseNameChars)) continue;
      const auto documents = read_documents(entry.path());
      std::uint64_t total = 0;
      // The count and the total cover just what read_documents returns, so hidden files, links and
      // subdirectories are not included.
      for (const Document& document : documents) total += document.bytes;
      Json body = Json::object();
      body["name"] = name;
      body["path"] = base_path(name);
      body["document_count"] = documents.size();
      body["total_bytes"] = total;
      body["agents"] = holders_json(holders_of(state, name));
      bases.push_back({std::move(name), std::move(body)});
    }
  }
  std::sort(bases.begin(), bases.end(), [](const Base& a, const Base& b) { return a.name < b.name; });
  Json list = Json::array();
  for (Base& base : bases) list.push_back(std::move(base.body));
  return json_response(Json{{"bases", std::move(list)}});
}

HttpResponse create_base(const AppState& state, const HttpRequest& request) {
  auto body = read_json_body<CreateBaseRequest>(request);
  if (!body) return std::move(body.error());
  const auto dir = base_dir(state, body->name);
  if (!dir) {
    return bad_request(
        "A knowledge base name may use any script, but not a path separator, a leading or trailing dot, surrounding "
        "whitespace, an invisible character, or a Windows device name \u2014 and at most 64 characters.");
  }
  // The screen runs after the naming rule, so a name that breaks both gets the more basic refusal.
  if (auto refused = reject_if_injection("knowledge base name", body->name)) return std::move(*refused);
  std::error_code code;
  // The file system decides what counts as the same name: where case is ignored, "Plans" finds an
  // existing "plans" and is refused, and where case matters both can exist. Anything at that path
  // is refused, even a plain file.
  if (fs::exists(fs::status(*dir, code))) {
    return radur::plain_error(409, "A knowledge base of that name already exists, or one that differs from it only "
                                   "by case.");
  }
  // Also creates the knowledge root when it is missing, so the first base needs no setup. The call
  // resets `code`, which the lookup above sets when the path does not exist.
  fs::create_directories(*dir, code);
  if (code) return radur::plain_error(500, "Could not create the knowledge base: " + code.message());
  Json answer = Json::object();
  answer["name"] = body->name;
  answer["path"] = base_path(body->name);
  return json_response(answer, 201);
}

HttpResponse delete_base(const AppState& state, const HttpRequest& request) {
  const std::string name = path_param(request, "name");
  auto dir = existing_base(state, name);
  if (!dir) return std::move(dir.error());
  const auto holders = holders_of(state, name);
  // Every holder is checked before anything changes, so one refusal leaves all manifests and the
  // directory as they were.
  for (const Holder& holder : holders) {
    if (auto refused = radur::guard_provisioned_radur(state, holder.id)) return std::move(*refused);
  }
  std::vector<types::RadurId> ids;
  for (const Holder& holder : holders) {
    // An agent with two aliases for the base appears twice among the holders, but one write
    // removes both, so each id is kept once. Otherwise the agent would be written, and possibly
    // counted, twice.
    if (std::find(ids.begin(), ids.end(), holder.id) == ids.end()) ids.push_back(holder.id);
  }
  const auto& ports = radur::ports_of(state);
  const std::string wanted = base_path(name);
  std::uint64_t revoked = 0;
  for (const types::RadurId& id : ids) {
    // ports.agents needs no check here: the ids come from holders_of, which finds none without
    // that port.
    const auto entry = ports.agents->radur_entry(id);
    if (!entry || !ports.settings) continue;
    if (ports.settings->set_radur_workspaces(id, without_base(entry->manifest.workspaces, wanted))) ++revoked;
  }
  std::error_code code;
  // Access is revoked before the directory goes, and a failure here reports how many agents have
  // already lost it. remove_all does not follow links, so a base that is itself a link loses only
  // the link.
  fs::remove_all(*dir, code);
  if (code) {
    return radur::plain_error(500, "Revoked the base from " + std::to_string(revoked) +
                                       " agent(s) but could not remove its directory: " + code.message());
  }
  Json answer = Json::object();
  answer["status"] = "ok";
  answer["revoked_from"] = revoked;
  return json_response(answer);
}

HttpResponse list_documents(const AppState& state, const HttpRequest& request) {
  auto dir = existing_base(state, path_param(request, "name"));
  if (!dir) return std::move(dir.error());
  return json_response(Json{{"documents", documents_json(read_documents(*dir))}});
}

HttpResponse put_document(const AppState& state, const HttpRequest& request) {
  auto dir = existing_base(state, path_param(request, "name"));
  if (!dir) return std::move(dir.error());
  const std::string filename = path_param(request, "filename");
  if (!is_safe_name(filename, kMaxDocumentNameChars)) {
    return bad_request(
        "A document filename may use any script, but not a path separator, a leading or trailing dot, surrounding "
        "whitespace, an invisible character, or a Windows device name \u2014 and at most 128 characters.");
  }
  if (auto refused = reject_if_injection("document filename", filename)) return std::move(*refused);
  // A body of exactly kMaxDocumentBytes is accepted. The check comes before the open, because
  // O_TRUNC would already have emptied an existing document by the time a later check refused.
  if (request.body.size() > kMaxDocumentBytes) {
    return radur::plain_error(413, "A document may be at most " + std::to_string(kMaxDocumentBytes) +
                                       " bytes; this one is " + std::to_string(request.body.size()) + ".");
  }
  const fs::path target = *dir / fs::path(filename);
  std::error_code code;
  // The open would refuse a link too, but as a 500 with a system message; this check gives the
  // caller a 400 that says what to do.
  if (fs::is_symlink(fs::symlink_status(target, code))) {
    return bad_request("That document name is a symbolic link. Refusing to write through it; remove it first.");
  }
  // O_NOFOLLOW: a link put in place after the check above is refused by the
  // open itself rather than written through.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  const auto failed = [](int error) {
    return radur::plain_error(500, "Could not write the document: " + std::generic_category().message(error));
  };
  if (fd < 0) return failed(errno);
  std::size_t written = 0;
  // write may take fewer bytes than asked, so each round continues from `written`: if 4 of 10
  // bytes are taken, the next call starts at offset 4 and asks for 6. An empty body skips the loop
  // and leaves an empty document.
  while (written < request.body.size()) {
    const ssize_t n = ::write(fd, request.body.data() + written, request.body.size() - written);
    // A signal arrived before any byte was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the cause of the failed write is saved first.
      const int error = errno;
      ::close(fd);
      return failed(error);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a write error only at close, so success is not answered until close
  // has succeeded.
  if (::close(fd) != 0) return failed(errno);
  Json answer = Json::object();
  answer["status"] = "ok";
  answer["filename"] = filename;
  answer["bytes"] = request.body.size();
  return json_response(answer);
}

HttpResponse delete_document(const AppState& state, const HttpRequest& request) {
  auto dir = existing_base(state, path_param(request, "name"));
  if (!dir) return std::move(dir.error());
  const std::string filename = path_param(request, "filename");
  // Only the naming rule applies here, not the injection screen, so a file that put_document would
  // refuse for its wording can still be removed.
  if (!is_safe_name(filename, kMaxDocumentNameChars)) return bad_request("Invalid document filename.");
  const fs::path target = *dir / fs::path(filename);
  std::error_code code;
  // The first test follows links and the second does not, so a broken link or a link to a
  // directory can be removed too. A real directory passes neither and is answered as missing.
  const bool removable = fs::is_regular_file(fs::status(target, code)) || fs::is_symlink(fs::symlink_status(target, code));
  if (!removable) return not_found("No such document.");
  // Removing a link removes the link itself, never what it points at.
  if (::unlink(target.c_str()) != 0) {
    return radur::plain_error(500, "Could not remove the document: " + std::generic_category().message(errno));
  }
  return json_response(Json{{"status", "ok"}});
}

namespace {

// The id and mode stay as text so that the shape of the whole list can be checked before any value
// is interpreted.
struct WantedHolder {
  std::string id_text;
  std::optional<std::string> mode;
};

// One element of "agents": {"radur_id", "mode"?} or [radur_id, mode?].
// A wrong shape is the framework's 422, as for any other record.
std::expected<WantedHolder, HttpResponse> read_wanted(const Json& element) {
  WantedHolder out;
  const Json* id = nullptr;
  const Json* mode = nullptr;
  if (element.is_object()) {
    for (const auto& [key, value] : element.items()) {
      if (key == "radur_id") {
        id = &value;
      } else if (key == "mode") {
        mode = &value;
      } else {
        return std::unexpected(json_shape_refusal("agents: unknown field `" + key + "`, expected `radur_id` or `mode`"));
      }
    }
  } else if (element.is_array() && !element.empty() && element.size() <= 2) {
    id = &element[0];
    // ["<id>"] and ["<id>", "rw"] are both accepted; an empty array or one with three elements
    // falls through to the refusal below.
    if (element.size() == 2) mode = &element[1];
  } else {
    return std::unexpected(json_shape_refusal("agents: invalid type, expected struct BaseHolderRequest"));
  }
  if (id == nullptr) return std::unexpected(json_shape_refusal("agents: missing field `radur_id`"));
  if (!id->is_string()) return std::unexpected(json_shape_refusal("agents: radur_id: invalid type, expected a string"));
  out.id_text = id->get<std::string>();
  // An explicit null counts as no mode given, which mode_word turns into read-only.
  if (mode != nullptr && !mode->is_null()) {
    if (!mode->is_string()) return std::unexpected(json_shape_refusal("agents: mode: invalid type, expected a string"));
    out.mode = mode->get<std::string>();
  }
  return out;
}

// No word means read-only, so write access has to be asked for. The match is exact and
// case-sensitive; an empty result means an unknown word, not a missing one.
std::optional<WorkspaceMode> mode_word(const std::optional<std::string>& word) {
  if (!word) return WorkspaceMode::ReadOnly;
  if (*word == "r" || *word == "read" || *word == "read-only") return WorkspaceMode::ReadOnly;
  if (*word == "rw" || *word == "read-write") return WorkspaceMode::ReadWrite;
  return std::nullopt;
}

}  // namespace

// The list replaces the base's holders: agents not named lose the base, and an empty list revokes
// it from everyone. Shapes, base, ids, modes, guards and alias conflicts are all checked before
// the first write, so a refusal from any of them changes nothing.
HttpResponse set_holders(const AppState& state, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  if (!body->is_object()) return json_shape_refusal("invalid type, expected struct SetHoldersRequest");
  for (const auto& [key, value] : body->items()) {
    if (key != "agents") return json_shape_refusal("unknown field `" + key + "`, expected `agents`");
  }
  const auto agents = body->find("agents");
  if (agents == body->end()) return json_shape_refusal("missing field `agents`");
  if (!agents->is_array()) return json_shape_refusal("agents: invalid type, expected a sequence");
  std::vector<WantedHolder> elements;
  for (const Json& element : *agents) {
    auto wanted = read_wanted(element);
    if (!wanted) return std::move(wanted.error());
    elements.push_back(std::move(*wanted));
  }

  const std::string name = path_param(request, "name");
  auto dir = existing_base(state, name);
  if (!dir) return std::move(dir.error());
  const auto& ports = radur::ports_of(state);
  if (!ports.agents || !ports.settings) return radur::kernel_unavailable();

  std::map<types::RadurId, WorkspaceMode> wanted;
  for (const WantedHolder& element : elements) {
    const auto id = types::RadurId::parse(element.id_text);
    if (!id) return bad_request("Not an agent id: " + element.id_text + ".");
    if (!ports.agents->radur_entry(*id)) return not_found("No such agent.");
    const auto mode = mode_word(element.mode);
    if (!mode) return bad_request("Not a workspace mode: " + *element.mode + ".");
    // When an id is repeated the last mode wins: "r" followed by "rw" gives read-write. Earlier
    // elements are still validated.
    wanted[*id] = *mode;
  }
  for (const auto& [id, mode] : wanted) {
    if (auto refused = radur::guard_provisioned_radur(state, id)) return std::move(*refused);
  }
  const std::string target = base_path(name);
  for (const auto& [id, mode] : wanted) {
    const auto entry = ports.agents->radur_entry(id);
    if (!entry) continue;
    // The new declaration will use the base's name as its alias, so an alias already pointing
    // elsewhere would be overwritten. One that already points at this base is no conflict, since
    // it is replaced below.
    const auto taken = entry->manifest.workspaces.find(name);
    if (taken == entry->manifest.workspaces.end() || points_at(taken->second, target)) continue;
    const WorkspaceDecl& decl = taken->second;
    const std::string shown = decl.path ? *decl.path : decl.mount ? *decl.mount : "an undeclared target";
    return radur::plain_error(409, "Radur " + entry->name + " already declares a workspace aliased '" + name +
                                       "', pointing at " + shown +
                                       ". Rename it in radur.toml, or give this knowledge base another name.");
  }
  std::vector<types::RadurId> visits;
  for (const Holder& holder : holders_of(state, name)) visits.push_back(holder.id);
  for (const types::RadurId& id : visits) {
    // Agents in `wanted` have passed the guard above; this covers those about to lose the base.
    if (wanted.contains(id)) continue;
    if (auto refused = radur::guard_provisioned_radur(state, id)) return std::move(*refused);
  }
  // An agent that already holds the base and stays wanted now appears twice. Each visit reads the
  // entry again and compares before writing, so a visit that finds nothing to change does not
  // write.
  for (const auto& [id, mode] : wanted) visits.push_back(id);

  std::uint64_t updated = 0;
  for (const types::RadurId& id : visits) {
    const auto entry = ports.agents->radur_entry(id);
    if (!entry) continue;
    // Old declarations are dropped even for an agent that keeps the base, so one that held "plans"
    // under the alias "docs" ends up with the single alias "plans" and the mode now asked for.
    Workspaces next = without_base(entry->manifest.workspaces, target);
    if (const auto mode = wanted.find(id); mode != wanted.end()) {
      WorkspaceDecl decl;
      decl.path = target;
      decl.mode = mode->second;
      next[name] = std::move(decl);
    }
    // An agent whose workspaces already match is not written and does not count as updated.
    if (next == entry->manifest.workspaces) continue;
    if (auto set = ports.settings->set_radur_workspaces(id, std::move(next)); !set) {
      // Agents updated before the failure keep their new workspaces; nothing is rolled back, which
      // is why the message gives their number.
      return radur::plain_error(500, "Updated " + std::to_string(updated) + " agent(s), then failed on " +
                                         id.to_string() + ": " + set.error().display());
    }
    ++updated;
  }
  Json answer = Json::object();
  answer["status"] = "ok";
  // The holders are read again after the writes, so the answer shows what the registry now
  // reports, not what the request asked for.
  answer["agents"] = holders_json(holders_of(state, name));
  return json_response(answer);
}

void register_knowledge_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // The lambda captures by reference, which works because it is used only within this call.
  const auto add = [&](std::string_view path, Method method, StateHandler handler) {
    add_state_handler(table, state, path, method, handler);
  };
  add("/knowledge", Method::Get, list_bases);
  add("/knowledge", Method::Post, create_base);
  add("/knowledge/{name}", Method::Delete, delete_base);
  // The names in braces must match those the handlers pass to path_param; a mismatch would give an
  // empty value, and every request would be refused as an invalid name.
  add("/knowledge/{name}/documents", Method::Get, list_documents);
  add("/knowledge/{name}/documents/{filename}", Method::Put, put_document);
  add("/knowledge/{name}/documents/{filename}", Method::Delete, delete_document);
  add("/knowledge/{name}/agents", Method::Put, set_holders);
}

}  // namespace corvexa::api::routes::knowledge
