// The key-value memory role of the kernel handle: the kv_store table of the
// memory substrate behind the naming rules of kernel/handle/memory_keys.h,
// with a size limit on values and the read fallback to the deprecated
// shared namespace.

#include <utility>

#include "core/log.h"
#include "kernel/auth/auth_manager.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/events/publish_depth.h"
#include "kernel/handle/kernel_handle.h"
#include "kernel/handle/memory_keys.h"
#include "kernel/send/manifest_helpers.h"
#include "memory/knowledge/kv_store.h"
#include "types/config/users/user_lookup.h"

namespace corvexa::kernel {

using types::CorvexaError;

namespace {

// Where a store or recall lands: the namespace and the stored key.
struct KvTarget {
  types::RadurId radur;
  std::string key;
};

// Rules that allow no read, write or delete: the answer for a sender the
// kernel cannot place.
memory::MemoryNamespaceGuard refuse_all_memory() { return memory::MemoryNamespaceGuard(types::UserMemoryAccess{}); }

// Channels on which the kernel itself starts turns, with no person behind
// the sender.
bool is_system_channel(std::string_view channel) { return channel == "autonomous" || channel == "cron"; }

// The checks of a store or recall, in their order; the first failure wins.
std::expected<KvTarget, CorvexaError> kv_target(std::string_view key, const std::optional<std::string>& radur_id,
                                                const std::optional<std::string>& peer_id) {
  if (auto ok = reject_empty_key(key); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = reject_peer_prefix_in_key(key); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = reject_bad_peer_id(peer_id); !ok) return std::unexpected(std::move(ok.error()));
  auto radur = resolve_radur_id(radur_id);
  if (!radur) return std::unexpected(std::move(radur.error()));
  auto stored = peer_scoped_key(key, peer_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return KvTarget{*radur, std::move(*stored)};
}

// The keys of `stored` the caller sees, in their order.
std::vector<std::string> visible(const std::vector<std::string>& stored, const std::optional<std::string>& peer_id) {
  std::vector<std::string> out;
  for (const auto& key : stored) {
    if (auto shown = peer_visible_key(key, peer_id)) out.push_back(std::move(*shown));
  }
  return out;
}

}  // namespace

std::optional<memory::MemoryNamespaceGuard> KernelTurnHandle::memory_acl_for_sender(
    const std::optional<std::string>& sender_user_id, const std::optional<std::string>& sender_channel) {
  auto kernel = kernel_.lock();
  if (!kernel) return refuse_all_memory();
  // A turn that speaks for no sender is the operator's own.
  if (!sender_user_id) return std::nullopt;
  const auto snapshot = kernel->auth().snapshot();
  if (snapshot->users.empty()) return std::nullopt;
  // The scheduler's channels carry no person.
  if (sender_channel && is_system_channel(*sender_channel)) return std::nullopt;
  std::optional<types::UserId> user;
  if (sender_channel && *sender_channel == "webui") user = resolve_webui_sender(*snapshot, *sender_user_id);
  if (!user && sender_channel) user = binding_user(*snapshot, *sender_channel, *sender_user_id);
  // With user accounts configured, a sender who is none of them sees no
  // one's memory.
  if (!user) return refuse_all_memory();
  // The rules are read from the live configuration, so a reload applies to
  // the next call.
  const auto config = kernel->config_snapshot();
  const types::UserConfig* row = types::find_configured_user(config->users, *user);
  if (row == nullptr) return refuse_all_memory();
  if (!row->memory_access) return std::nullopt;
  return memory::MemoryNamespaceGuard(*row->memory_access);
}

std::expected<void, CorvexaError> KernelTurnHandle::memory_store(std::string key, Json value,
                                                                 const std::optional<std::string>& radur_id,
                                                                 const std::optional<std::string>& peer_id) {
  auto target = kv_target(key, radur_id, peer_id);
  if (!target) return std::unexpected(std::move(target.error()));
  // Checked here too so the model sees the size text, not a store failure.
  if (auto fits = memory::check_value_size(target->key, dump_json(value).size()); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  const memory::KvStore store((*kernel)->memory_substrate()->pool());
  auto written = store.set(target->radur, target->key, value);
  if (!written) return std::unexpected(CorvexaError::internal("Memory store failed: " + written.error().display()));
  core::log::event(core::log::Level::Debug, "memory_store: wrote key to KV namespace",
                   {{"radur_id", target->radur.to_string()},
                    {"key", target->key},
                    {"operation", *written == memory::KvWrite::Created ? "created" : "updated"}});
  // The triggers learn of the write on a task of its own, so a slow trigger
  // store never holds up the tool; the task publishes at the writing turn's
  // depth, so a trigger on the agent's own writes cannot fire without end.
  types::MemoryUpdatePayload update{*written == memory::KvWrite::Created ? types::MemoryOperation::Created
                                                                          : types::MemoryOperation::Updated,
                                    target->key, target->radur};
  std::weak_ptr<CorvexaKernel> weak = *kernel;
  (*kernel)->supervisor().spawn_supervised(
      "memory_event_publish", [weak, update = std::move(update), depth = binding_.publish_depth](std::stop_token) {
        if (auto k = weak.lock()) {
          const PublishDepthScope scope(depth);
          k->publish_event(types::Event::make(update.radur_id, types::EventTarget::system(), update));
        }
      });
  return {};
}

std::expected<std::optional<Json>, CorvexaError> KernelTurnHandle::memory_recall(
    std::string_view key, const std::optional<std::string>& radur_id, const std::optional<std::string>& peer_id) {
  auto target = kv_target(key, radur_id, peer_id);
  if (!target) return std::unexpected(std::move(target.error()));
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  const memory::KvStore store((*kernel)->memory_substrate()->pool());
  auto found = store.get(target->radur, target->key);
  if (!found) return std::unexpected(CorvexaError::internal("Memory recall failed: " + found.error().display()));
  if (*found || target->radur == shared_memory_namespace()) return std::move(*found);
  // Keys written before agents had namespaces of their own; a failing read
  // there counts as not found.
  auto shared = store.get(shared_memory_namespace(), target->key);
  if (!shared || !*shared) return std::optional<Json>();
  core::log::event(core::log::Level::Warn,
                   "memory_recall: found value in deprecated shared namespace; run a re-key migration to move data "
                   "into the per-agent namespace",
                   {{"radur_id", target->radur.to_string()}, {"key", target->key}});
  return std::move(*shared);
}

std::expected<std::vector<std::string>, CorvexaError> KernelTurnHandle::memory_list(
    const std::optional<std::string>& radur_id, const std::optional<std::string>& peer_id) {
  if (auto ok = reject_bad_peer_id(peer_id); !ok) return std::unexpected(std::move(ok.error()));
  auto radur = resolve_radur_id(radur_id);
  if (!radur) return std::unexpected(std::move(radur.error()));
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto keys = memory::KvStore((*kernel)->memory_substrate()->pool()).keys(*radur);
  if (!keys) return std::unexpected(CorvexaError::internal("Memory list failed: " + keys.error().display()));
  return visible(*keys, peer_id);
}

std::expected<std::vector<std::string>, CorvexaError> KernelTurnHandle::memory_keys_with_prefix(
    std::string_view prefix, const std::optional<std::string>& radur_id, const std::optional<std::string>& peer_id,
    std::size_t limit) {
  if (auto ok = reject_bad_peer_id(peer_id); !ok) return std::unexpected(std::move(ok.error()));
  auto radur = resolve_radur_id(radur_id);
  if (!radur) return std::unexpected(std::move(radur.error()));
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  // Without a peer the search runs over the bare prefix and leaves out every
  // peer's keys; with one it runs inside that peer's scope and leaves out
  // keys nested under a further "peer:". What the range returns is then all
  // the caller may see, so the limit bounds the rows read.
  std::string search(prefix);
  std::string excluded(kPeerKeyPrefix);
  if (peer_id) {
    const std::string scope = std::string(kPeerKeyPrefix) + escape_peer_id(*peer_id) + ":";
    search = scope + search;
    excluded = scope + std::string(kPeerKeyPrefix);
  }
  const memory::KvStore store((*kernel)->memory_substrate()->pool());
  auto keys = store.keys_with_prefix(*radur, search, limit, excluded);
  if (!keys) return std::unexpected(CorvexaError::internal("Memory key lookup failed: " + keys.error().display()));
  return visible(*keys, peer_id);
}

}  // namespace corvexa::kernel
