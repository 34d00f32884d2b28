/*
 * Range check for the burst ratio read from `[budget]`, which reports failures through the read
 * context, and the choice of the audit anchor file's path relative to the data directory.
 */
#include <cmath>

#include <fmt/format.h>

#include "core/serde/serde.h"
#include "types/config/books/audit.h"
#include "types/config/books/budget.h"

namespace corvexa::types {

bool read_default_burst_ratio(const serde::Value& v, float& out, serde::ReadContext& ctx) {
  if (!serde::Codec<float>::read(v, out, ctx)) return false;
  // This test comes first because NaN compares false with both bounds below and would otherwise
  // pass the range check.
  if (!std::isfinite(out)) {
    const std::string shown = std::isnan(out) ? "NaN" : fmt::format("{}", out);
    return ctx.custom(v, fmt::format("default_burst_ratio must be finite (got {}); use 0.0 to leave unset", shown));
  }
  if (out < 0.0F || out > 1.0F) {
    return ctx.custom(v, fmt::format("default_burst_ratio must be in [0.0, 1.0] (got {}); 0.0 = unset, 1.0 = full "
                                     "hourly budget per minute",
                                     out));
  }
  return true;
}

std::filesystem::path AuditConfig::anchor_file(const std::filesystem::path& data_dir) const {
  if (!anchor_path) return data_dir / "audit.anchor";
  std::filesystem::path p(*anchor_path);
  return p.is_absolute() ? p : data_dir / p;
}

}  // namespace corvexa::types
