/*
 * Normalises currency codes and converts amounts by going through US dollars. Each lookup
 * normalises its code first, so case and surrounding white space do not matter to callers, and a
 * missing rate gives no value instead of a guess.
 */
#include "types/model/currency.h"

#include <cmath>

#include "core/text.h"

namespace corvexa::types {
namespace {

bool usable(double rate) { return std::isfinite(rate) && rate > 0.0; }

}  // namespace

std::string normalize_currency(std::string_view code) {
  const std::string_view trimmed = core::trim_white_space(code);
  if (trimmed.empty()) return std::string(kUsd);
  std::string out(trimmed);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_usd(std::string_view code) { return normalize_currency(code) == kUsd; }

std::string provider_billing_currency(std::string_view provider_id) {
  return std::string(core::ascii_iequals(provider_id, "ostrel") ? kRub : kUsd);
}

std::optional<double> FxConfig::usd_per_unit(std::string_view code) const {
  const std::string normal = normalize_currency(code);
  // Answered before the table is read, so a "USD" entry there has no effect.
  if (normal == kUsd) return 1.0;
  if (auto it = usd_per.find(normal); it != usd_per.end() && usable(it->second)) return it->second;
  // Reached also when the table's RUB entry is unusable. The quote is inverted: 80 rubles per
  // dollar gives 0.0125 dollars per ruble.
  if (normal == kRub && rub_per_usd && usable(*rub_per_usd)) return 1.0 / *rub_per_usd;
  return std::nullopt;
}

std::optional<double> FxConfig::convert(double amount, std::string_view from, std::string_view to) const {
  // Equal codes need no rate, so even a currency absent from the table converts to itself.
  if (normalize_currency(from) == normalize_currency(to)) return amount;
  const auto source = usd_per_unit(from);
  if (!source) return std::nullopt;
  const auto target = usd_per_unit(to);
  if (!target || *target == 0.0) return std::nullopt;
  // With that rate, 100 RUB to USD is 100 * 0.0125 / 1 = 1.25.
  return amount * *source / *target;
}

CurrencyAmount CurrencyAmount::of(std::string code, double amount) {
  return CurrencyAmount{normalize_currency(code), amount};
}

}  // namespace corvexa::types
