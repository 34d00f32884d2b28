#pragma once

// Where the routes record what they refused or changed: the kernel's audit
// trail. The kernel side implements it over memory::AuditLog; tests use
// testing::FakeAuditPort (tests/support/fake_ports.h), which keeps the
// entries.
//
// Threading: may be called from several threads at once.

#include <optional>
#include <string>

#include "core/uuid.h"
#include "memory/audit/audit_entry.h"

namespace corvexa::kernel {

class AuditPort {
 public:
  virtual ~AuditPort() = default;

  // Blocking (one SQLite write): call it from a handler-pool or kernel
  // thread. Appends one entry to the audit trail; never fails (see
  // memory::AuditLog).
  virtual void record_audit(std::string radur_id, memory::AuditAction action, std::string detail,
                            std::string outcome, std::optional<core::Uuid> user,
                            std::optional<std::string> channel) = 0;
};

}  // namespace corvexa::kernel
