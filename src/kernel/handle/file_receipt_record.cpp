/*
 * Decides whether a tool's read receipt is kept and, if so, hands it to the proactive memory
 * store. The settings come first, then the check that a store can be used at all, then the write
 * under the sender's memory rules; a receipt dropped on the way still counts as success.
 */
#include "kernel/handle/file_receipt_record.h"

#include <optional>
#include <string_view>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/handle/memory_keys.h"
#include "memory/knowledge/proactive_memory_store.h"
#include "runtime/handle/kernel_handle.h"

namespace corvexa::kernel {

using core::log::Level;

namespace {

// The result points into `text`, so the string it was made from must outlive every use of the
// view.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

std::expected<void, types::CorvexaError> memory_file_receipt_record(CorvexaKernel& kernel,
                                                                    const runtime::tools::workspace::FileReceiptWrite& write) {
  auto radur = require_radur_uuid(write.radur_id);
  if (!radur) return std::unexpected(std::move(radur.error()));
  const std::string radur_text = radur->to_string();
  const auto config = kernel.config_snapshot();
  const types::ProactiveMemoryConfig& global = config->proactive_memory;
  const auto entry = kernel.radur_registry().get(*radur);

  // The global settings alone decide for an id that is not in the registry. A shell read needs one
  // switch more: with file_receipts on and file_receipts_shell_reads off, a shell read is skipped
  // and any other read is kept.
  bool capture = global.enabled && global.file_receipts && (!write.shell || global.file_receipts_shell_reads);
  bool session_scoped = global.session_scoped_recall;
  if (entry) {
    const auto& overrides = entry->manifest.proactive_memory;
    // An override replaces the global answer instead of being combined with it. With the global
    // `enabled` off, an override of true still gives true; without an override the result is
    // false.
    const bool receipts_on = overrides.file_receipts.value_or(global.enabled && global.file_receipts);
    const bool shell_on = overrides.file_receipts_shell_reads.value_or(global.file_receipts_shell_reads);
    // Comparing with an optional that holds false blocks only an explicit false; an unset
    // `enabled` passes just as true does.
    capture = entry->manifest.capabilities.allows_own_memory_write() && overrides.enabled != std::optional<bool>(false) &&
              receipts_on && (!write.shell || shell_on);
    session_scoped = overrides.session_scoped_recall.value_or(global.session_scoped_recall);
  }
  if (!capture) {
    core::log::event(Level::Debug, "file receipt capture disabled; skipping", {{"radur", radur_text}});
    return {};
  }
  const auto& substrate = kernel.memory_substrate();
  // One of the two automatic modes is enough to go on; only both being off stops the capture.
  if (!substrate || (!global.auto_memorize && !global.auto_retrieve)) {
    core::log::event(Level::Debug, "proactive store unavailable; skipping receipt capture", {{"radur", radur_text}});
    return {};
  }
  const auto guard = kernel.kernel_handle()->memory_acl_for_sender(write.peer_id, write.channel);
  const memory::ProactiveMemoryStore store(substrate->knowledge(), substrate->semantic(), global, kernel.embedding());
  // Kept in a named local because view(session) below points into it for the length of the store
  // call.
  const std::optional<std::string> session = session_scoped ? write.session_id : std::nullopt;
  auto recorded = store.record_file_receipt(radur_text, write.receipt, view(write.peer_id), view(write.sender_scope),
                                            view(session), guard ? &*guard : nullptr);
  // Only a denial is turned into success; any other error falls through to the final return and
  // reaches the caller.
  if (!recorded && recorded.error().kind() == types::CorvexaError::Kind::AuthDenied) {
    core::log::event(Level::Debug, "file receipt capture denied; skipping",
                     {{"radur", radur_text}, {"reason", recorded.error().display()}});
    return {};
  }
  return recorded;
}

}  // namespace corvexa::kernel
