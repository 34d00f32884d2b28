#pragma once

// What the vault, second-factor and login routes need of the credential
// vault ("<home>/vault.enc"), which the kernel opens once and shares. The
// kernel side implements it over the shared vault; tests use
// testing::FakeVaultPort (tests/support/fake_ports.h).
//
// Threading: every operation may be called from several threads at once.
// Each reads or rewrites the vault file, so each is blocking: call it from a
// handler-pool or kernel thread, never from an io_context thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/kernel_error.h"

namespace corvexa::kernel {

class VaultPort {
 public:
  virtual ~VaultPort() = default;

  // Blocking. One secret; a vault created or replaced since it was opened is
  // seen by the next read. None when the vault or the key is absent, or the
  // vault cannot be opened (logged, never the secret).
  virtual std::optional<std::string> vault_get(std::string_view key) const = 0;
  // Blocking. Stores one secret, creating the vault (and its master key) when
  // there is none. Internal error, its text never holding the secret, on
  // failure.
  virtual std::expected<void, KernelError> vault_set(std::string_view key, std::string_view value) = 0;
  // Blocking. Removes one secret: true when it was stored, false when the
  // vault file does not exist (none is created) or holds no such key.
  // Internal error ("Vault remove failed: ...") when the vault cannot be
  // rewritten.
  virtual std::expected<bool, KernelError> vault_remove(std::string_view key) = 0;
  // Blocking. The names of the secrets that begin with `prefix`, in byte
  // order; empty when the vault is absent or cannot be opened. No secret is
  // read.
  virtual std::vector<std::string> vault_names_with_prefix(std::string_view prefix) const = 0;
  // Blocking. Takes `code` out of the TOTP recovery codes
  // ("totp_recovery_codes", a JSON array of strings): true when it was there
  // (it is gone for good), false when not. The code is trimmed and compared
  // without regard to ASCII case, in constant time against every stored
  // code. Redemptions run one at a time, so a code is accepted once.
  // Internal error when no list is stored, the list is not a JSON array of
  // strings, or the vault cannot be written.
  virtual std::expected<bool, KernelError> vault_redeem_recovery_code(std::string_view code) = 0;
};

}  // namespace corvexa::kernel
