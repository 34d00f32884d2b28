/*
 * Makes a uniquely named folder for a worker and ties the folder's life to an object. create
 * prepares the transient root and then calls attempt until one try succeeds or the tries run out;
 * each try draws a new random suffix. path_ is the mark of ownership: moves hand it over and leave
 * the source's empty, and remove, called by the destructor and by move assignment, does nothing
 * when it is empty.
 */
#include "kernel/registry/mission_workspace.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"
#include "kernel/registry/workspaces.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using types::CorvexaError;
using Level = core::log::Level;

namespace {

KernelError internal(std::string text) { return KernelError(CorvexaError::internal(std::move(text))); }

std::expected<MissionWorkspace, KernelError> attempt(const fs::path& root, std::string_view label,
                                                     const auto& make) {
  // The first eight characters of a UUID are its hex group before the first dash.
  const std::string suffix = core::Uuid::new_v4().to_string().substr(0, 8);
  std::string safe = safe_path_component(label, suffix);
  // The longest name is thus 64 + 1 + 8 = 73 bytes.
  if (safe.size() > kMissionLabelMaxBytes) safe.resize(kMissionLabelMaxBytes);  // ASCII only: any cut is whole
  const std::string name = safe + "-" + suffix;
  const fs::path name_path(name);
  // Checked before the join because a rooted right-hand side would replace root altogether, and a
  // name with a parent part would land in another folder.
  if (name.empty() || name == "." || name == ".." || name_path.has_parent_path() || name_path.has_root_path()) {
    return std::unexpected(
        internal("Refusing to create a mission workspace for the unsafe name " + core::quote_escaped(name)));
  }
  const fs::path dir = root / name;
  // Exclusive: a folder that already exists is a collision, never shared.
  if (::mkdir(dir.c_str(), 0777) != 0) {
    // errno is read at once, before another call can change it.
    const std::error_code ec(errno, std::generic_category());
    return std::unexpected(internal("Failed to create mission workspace " + dir.string() + ": " + ec.message()));
  }
  std::error_code ec;
  const fs::path canonical = fs::canonical(dir, ec);
  if (ec) {
    ::rmdir(dir.c_str());
    return std::unexpected(internal("Failed to resolve mission workspace " + dir.string() + ": " + ec.message()));
  }
  // root arrives already canonical, so both sides are free of symbolic links. Root itself is
  // refused too, since owning it would mean deleting every other mission with it.
  if (canonical == root || !core::is_within(root, canonical)) {
    ::rmdir(dir.c_str());
    return std::unexpected(internal("Mission workspace " + canonical.string() + " resolves outside the transient root " +
                                    root.string()));
  }
  // The owner exists before the folder is filled, so a failed layout is cleaned up by its
  // destructor. The failures above have only an empty folder to undo, for which rmdir is enough.
  auto mission = make(canonical, name);
  if (auto laid_out = ensure_workspace(canonical); !laid_out) return std::unexpected(KernelError(std::move(laid_out.error())));
  core::log::event(Level::Debug, "created transient mission workspace", {{"path", canonical.string()}});
  return mission;
}

}  // namespace

std::expected<MissionWorkspace, KernelError> MissionWorkspace::create(const fs::path& home, std::string_view label) {
  const fs::path root = home / kMissionRootName;
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(internal("Failed to create transient root " + root.string() + ": " + ec.message()));
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(internal("Failed to resolve transient root " + root.string() + ": " + ec.message()));

  // The constructor is private; a lambda written inside this member may call it, while the free
  // function attempt may not.
  const auto make = [](fs::path path, std::string name) { return MissionWorkspace(std::move(path), std::move(name)); };
  std::expected<MissionWorkspace, KernelError> last = std::unexpected(internal("no attempt was made"));
  for (int i = 0; i < kMissionCreateAttempts; ++i) {
    // Any failure is retried, not just a name collision, and the latest error replaces the one
    // before.
    last = attempt(canonical_root, label, make);
    if (last) break;
  }
  return last;
}

// exchange leaves the source's path surely empty, which a plain move does not promise; otherwise
// the source's destructor could delete the folder just handed over.
MissionWorkspace::MissionWorkspace(MissionWorkspace&& other) noexcept
    : path_(std::exchange(other.path_, {})), name_(std::move(other.name_)) {}

MissionWorkspace& MissionWorkspace::operator=(MissionWorkspace&& other) noexcept {
  // Without this test, self-assignment would delete the folder it is meant to keep.
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    name_ = std::move(other.name_);
  }
  return *this;
}

MissionWorkspace::~MissionWorkspace() { remove(); }

void MissionWorkspace::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code form reports filesystem errors without throwing, which matters because this
  // runs in the destructor and in noexcept code.
  fs::remove_all(path_, ec);
  if (ec) {
    core::log::event(Level::Warn, "failed to remove transient mission workspace — it will be swept on the next boot",
                     {{"path", path_.string()}, {"error", ec.message()}});
  }
  // Cleared after a failure too, so the deletion is tried once.
  path_.clear();
}

}  // namespace corvexa::kernel
