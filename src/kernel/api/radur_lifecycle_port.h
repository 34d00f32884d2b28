#pragma once

// What the agent lifecycle routes need of the kernel: spawning (from a
// manifest, a signed envelope or as an ephemeral worker), killing,
// suspending and resuming agents, stopping their turns, their permission
// mode and their background loop. The kernel side implements it over
// CorvexaKernel; its routes are tested over
// the booted kernel.
//
// Threading: every operation may be called from several threads at once.
// Unless its comment says otherwise an operation is blocking (it writes the
// database or the agent's files): call it from a handler-pool or kernel
// thread, never from an io_context thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kernel/kernel_error.h"
#include "kernel/registry/spawn_rights.h"
#include "types/identity/ephemeral.h"
#include "types/identity/ids.h"
#include "types/identity/radur.h"
#include "types/identity/schedule.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::kernel {

class RadurLifecyclePort {
 public:
  virtual ~RadurLifecyclePort() = default;

  // Blocking. Spawns an agent from `manifest`. `parent` is UUID text; one
  // that does not parse fails the spawn. `caller`, the API caller who asks,
  // bounds what the manifest may grant (check_spawn_rights:
  // CapabilityDenied naming the grant).
  virtual std::expected<types::RadurId, KernelError> spawn_radur(types::RadurManifest manifest,
                                                                 std::optional<std::string_view> parent,
                                                                 std::optional<SpawnCaller> caller) = 0;
  // Blocking. A spawn that no API caller asked for.
  std::expected<types::RadurId, KernelError> spawn_radur(types::RadurManifest manifest,
                                                         std::optional<std::string_view> parent) {
    return spawn_radur(std::move(manifest), parent, std::nullopt);
  }
  // Non-blocking: any thread. Checks a signed-manifest envelope (JSON text)
  // against the live configuration's trusted signers and answers the
  // manifest text exactly as signed; every refusal is CorvexaError::Config.
  // Changes nothing.
  virtual std::expected<std::string, KernelError> verify_signed_manifest(std::string_view envelope_json) = 0;
  // Blocking for the whole run: runs one ephemeral worker for
  // `request.parent` to its end (see CorvexaKernel::spawn_ephemeral_worker);
  // no calling turn, so depth 0.
  virtual std::expected<types::EphemeralSpawnResult, KernelError> spawn_ephemeral(
      types::EphemeralSpawnRequest request) = 0;
  // Blocking. Kills the agent a name or id text names, as the agent tools
  // do. The kill's refusal when none matches.
  virtual std::expected<void, KernelError> kill_radur(std::string_view reference) = 0;
  // Blocking. Deletes the agent for good; with `purge_identity` its
  // canonical id and stored avatar go too.
  virtual std::expected<void, KernelError> kill_radur_with_purge(const types::RadurId& id, bool purge_identity) = 0;
  // Blocking. Suspend marks the agent suspended and cancels its running
  // turns; resume marks it running (from any state). Both write `enabled`
  // into its "radur.toml" in place, keeping the rest of the file, and record
  // the result in the version history; a file that is missing, unreadable or
  // not editable is left alone and does not fail the call. RadurNotFound.
  virtual std::expected<void, KernelError> suspend_radur(const types::RadurId& radur) = 0;
  virtual std::expected<void, KernelError> resume_radur(const types::RadurId& radur) = 0;
  // Non-blocking: any thread. Stops every running turn of the agent, in all
  // its sessions (each stops on its own thread); true when one was running
  // (an unknown agent has none).
  virtual std::expected<bool, KernelError> stop_radur_run(const types::RadurId& radur) = 0;
  // Non-blocking: any thread. Sets the permission mode held in the agent's
  // registry entry. RadurNotFound.
  virtual std::expected<void, KernelError> set_radur_mode(const types::RadurId& radur, types::RadurMode mode) = 0;
  // Blocking. Reads the agent's "radur.toml" again (its recorded file when
  // it exists, else the default one) and applies it as update_manifest
  // does, keeping the live name, workspace and tags; nothing is written
  // back. Internal "radur.toml not found at PATH", "Failed to read PATH:
  // ..." or "Invalid TOML in PATH: not an agent manifest or hand
  // definition"; RadurNotFound.
  virtual std::expected<void, KernelError> reload_radur_from_disk(const types::RadurId& radur) = 0;
  // Non-blocking: any thread. (Re)starts the agent's background loop under
  // `schedule`, or pauses it; the loop itself runs on a supervised task.
  virtual std::expected<void, KernelError> start_background_for_radur(const types::RadurId& radur,
                                                                      std::string_view name,
                                                                      const types::ScheduleMode& schedule) = 0;
  virtual std::expected<void, KernelError> pause_radur_background(const types::RadurId& radur) = 0;
};

}  // namespace corvexa::kernel
