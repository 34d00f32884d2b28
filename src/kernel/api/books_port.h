#pragma once

// What the budget, usage and status routes need of the kernel's books: the
// live `[budget]` caps and the spend against them, the providers the
// fallback machinery skips, spend per model, and the usage ledger itself.
// The kernel side implements it over the metering engine; tests use
// testing::FakeBooksPort (tests/support/fake_ports.h).
//
// Threading: every operation may be called from several threads at once.

#include <expected>
#include <optional>
#include <vector>

#include "kernel/kernel_error.h"
#include "kernel/metering/metering_engine.h"
#include "llm/exhaustion_store.h"
#include "memory/usage/usage_reports.h"
#include "memory/usage/usage_store.h"
#include <functional>

#include "types/config/books/budget.h"

namespace corvexa::kernel {

class BooksPort {
 public:
  virtual ~BooksPort() = default;

  // Blocking (SQLite queries): handler-pool or kernel threads. The global
  // spend against the live `[budget]` caps.
  virtual std::expected<BudgetStatus, KernelError> budget_status() = 0;
  // Non-blocking: any thread. A copy of the live `[budget]` section.
  virtual types::BudgetConfig budget_config() = 0;
  // Non-blocking: any thread. Applies `edit` to a copy of the live
  // `[budget]` section and makes the copy live; config.toml and the
  // configuration snapshot stay as they are.
  virtual void update_budget_config(const std::function<void(types::BudgetConfig&)>& edit) = 0;
  // Non-blocking: any thread. The providers the fallback machinery skips
  // now, ordered by name.
  virtual std::vector<llm::ExhaustionSnapshotRow> provider_exhaustion() = 0;
  // Blocking (a SQLite query): handler-pool or kernel threads. Spend, calls
  // and latencies per model over all recorded usage, highest spend first.
  virtual std::expected<std::vector<memory::ModelPerformance>, KernelError> model_performance() = 0;
  // Non-blocking: any thread. The usage ledger the reports read, over the
  // kernel's database; none without a memory substrate. Its queries block.
  virtual std::optional<memory::UsageStore> usage_ledger() = 0;
};

}  // namespace corvexa::kernel
