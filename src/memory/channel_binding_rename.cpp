/*
 * Renames an agent in the two channel binding tables by running two UPDATEs on one pooled
 * connection inside one transaction, and answers how many rows each changed. A step that fails
 * returns before the commit, so neither change is kept.
 */
#include "memory/channel_binding_rename.h"

#include <string>

#include "core/sqlite/transaction.h"
#include "memory/db/store_support.h"

namespace corvexa::memory {

using types::CorvexaError;

std::expected<MovedBindings, CorvexaError> move_channel_bindings(ConnectionPool& pool, std::string_view old_name,
                                                                 std::string_view new_name) {
  const auto failed = [](std::string_view what, const core::sqlite::Error& error) {
    return std::unexpected(CorvexaError::memory_msg(std::string(what) + error.display()));
  };
  auto c = borrow(pool);
  if (!c) return std::unexpected(std::move(c.error()));
  auto tx = core::sqlite::Transaction::begin(**c);
  if (!tx) return failed("channel binding rename failed: ", tx.error());
  MovedBindings moved;
  auto conversations = (*tx)->execute("UPDATE conversation_bindings SET radur_name = ?2 WHERE radur_name = ?1",
                                      std::string(old_name), std::string(new_name));
  if (!conversations) return failed("conversation binding rename failed: ", conversations.error());
  // Zero is a normal count: an old_name without bindings still commits and succeeds.
  moved.conversations = *conversations;
  // Rows bound by the configuration keep the old name here, so the count leaves them out.
  auto defaults = (*tx)->execute(
      "UPDATE channel_instance_defaults SET radur_name = ?2\n"
      "         WHERE radur_name = ?1 AND bound_by != 'config'",
      std::string(old_name), std::string(new_name));
  if (!defaults) return failed("channel instance default rename failed: ", defaults.error());
  moved.defaults = *defaults;
  if (auto committed = tx->commit(); !committed) return failed("channel binding rename failed: ", committed.error());
  return moved;
}

}  // namespace corvexa::memory
