#pragma once

// Currency codes, the currency each provider bills in, and the display-only
// exchange table of the `[fx]` section. Usage events and prices stay in the
// currency the provider billed; the table only lets totals be shown in US
// dollars and dollar list prices be shown in another billing currency.
// Everything here is a plain value or a pure function.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/serde/describe.h"

namespace corvexa::types {

inline constexpr std::string_view kUsd = "USD";
inline constexpr std::string_view kRub = "RUB";

// The code without surrounding white space, ASCII letters in capitals; an
// empty or blank code stands for "USD".
std::string normalize_currency(std::string_view code);
bool is_usd(std::string_view code);
// "RUB" for the brand gateway ("ostrel", any ASCII case, not trimmed), else
// "USD".
std::string provider_billing_currency(std::string_view provider_id);

// The `[fx]` section: US dollars per unit of other currencies. A rate counts
// only when it is finite and above zero.
struct FxConfig {
  std::optional<double> rub_per_usd;      // used for "RUB" when `usd_per` has no usable entry
  std::map<std::string, double> usd_per;  // keys matched exactly against normalised codes

  // Dollars per one unit of `code`: 1 for "USD", a usable `usd_per` entry,
  // for "RUB" 1 / `rub_per_usd`; none when the table cannot tell.
  std::optional<double> usd_per_unit(std::string_view code) const;
  // `amount` in `from` expressed in `to`; the amount itself when both codes
  // normalise alike; none when a rate is missing.
  std::optional<double> convert(double amount, std::string_view from, std::string_view to) const;
  // Whether the section holds nothing (then it is not written).
  bool is_default() const { return !rub_per_usd && usd_per.empty(); }

  friend bool operator==(const FxConfig&, const FxConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<FxConfig>) {
  using serde::field;
  using R = FxConfig;
  return serde::record<R>(
             "FxConfig",
             field("rub_per_usd", &R::rub_per_usd)
                 .omit_if_none()
                 .describe("Rubles per 1 US dollar (CBR-style quote). Used when `usd_per.RUB` is absent."),
             field("usd_per", &R::usd_per)
                 .omit_if_empty()
                 .describe("USD per 1 unit of each named currency (`RUB = 0.012` means 1 \u20bd \u2248 $0.012). A "
                           "`RUB` entry here wins over [`Self::rub_per_usd`]."))
      .defaults_from_record()
      .describe(
          "Display-only FX table from `config.toml` `[fx]`.\n\nNative `usage_events` stay in the provider's billed "
          "currency. A configured rate lets Analytics show an approximate USD total, and lets OSTREL discovery "
          "convert a USD cloud-peer list price into RUB instead of copying dollars onto a ruble row.");
}

// An amount tagged with its (normalised) currency code.
struct CurrencyAmount {
  std::string currency;
  double amount = 0.0;

  static CurrencyAmount of(std::string code, double amount);

  friend bool operator==(const CurrencyAmount&, const CurrencyAmount&) = default;
};

constexpr auto serde_describe(serde::Tag<CurrencyAmount>) {
  using serde::field;
  using R = CurrencyAmount;
  return serde::record<R>("CurrencyAmount", field("currency", &R::currency), field("amount", &R::amount));
}

}  // namespace corvexa::types
