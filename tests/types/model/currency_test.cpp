// Currency codes, billing currencies and the display-only `[fx]` table.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/serde/toml_codec.h"
#include "types/config/kernel_config.h"
#include "types/model/currency.h"

namespace corvexa::types {
namespace {

TEST(Currency, NormalisesCodesAndBillingCurrency) {
  EXPECT_EQ(normalize_currency("  rub "), "RUB");
  EXPECT_EQ(normalize_currency(""), "USD");
  EXPECT_EQ(normalize_currency(" \t"), "USD");
  EXPECT_EQ(normalize_currency("usd"), "USD");
  EXPECT_TRUE(is_usd(" usd "));
  // Provider names are matched without regard to case but are not trimmed, so the leading space
  // below makes the name unknown and gives USD. Currency codes are trimmed.
  EXPECT_EQ(provider_billing_currency("OsTrEl"), "RUB");
  EXPECT_EQ(provider_billing_currency(" ostrel"), "USD");
  EXPECT_EQ(provider_billing_currency("openai"), "USD");
  EXPECT_EQ(CurrencyAmount::of(" usd ", 2.0).currency, "USD");
}

TEST(Currency, RatesAndConversion) {
  FxConfig fx;
  fx.rub_per_usd = 100;
  // 100 roubles to the dollar make one rouble worth 1 / 100 = 0.01 dollars, so 250 roubles convert
  // to 2.5.
  EXPECT_DOUBLE_EQ(*fx.usd_per_unit("rub"), 0.01);
  EXPECT_DOUBLE_EQ(*fx.convert(250, "RUB", "USD"), 2.5);
  // An entry in the table takes precedence over the rate derived from rub_per_usd.
  fx.usd_per["RUB"] = 0.012;
  EXPECT_DOUBLE_EQ(*fx.usd_per_unit("RUB"), 0.012);
  fx.usd_per["RUB"] = 0;  // unusable: the rub_per_usd rate applies
  EXPECT_DOUBLE_EQ(*fx.usd_per_unit("RUB"), 0.01);
  fx.usd_per["eur"] = 1.1;  // keys are matched against capitals only
  EXPECT_EQ(fx.usd_per_unit("EUR"), std::nullopt);
  // Equal currencies, compared after normalising, return the amount without needing a rate. EUR
  // has no usable one here, as the next check shows.
  EXPECT_EQ(fx.convert(5, "EUR", "eur"), 5);
  EXPECT_EQ(fx.convert(5, "EUR", "USD"), std::nullopt);
  EXPECT_EQ(fx.convert(5, "USD", "USD"), 5);
  // An unusable rate gives no value at all, so negative, NaN or infinite numbers cannot reach a
  // converted amount.
  for (double bad : {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    FxConfig f;
    f.rub_per_usd = bad;
    EXPECT_EQ(f.usd_per_unit("RUB"), std::nullopt);
  }
}

TEST(Currency, FxSectionReadsAndIsOmittedWhenDefault) {
  auto none = serde::from_toml<KernelConfig>("");
  auto empty = serde::from_toml<KernelConfig>("[fx]\n");
  // The misspelt key is skipped without an error, and the integer 90 is accepted for a
  // floating-point member.
  auto set = serde::from_toml<KernelConfig>("[fx]\nrub_per_usd = 90\nrub_per_usdd = 1\n[fx.usd_per]\nRUB = 0.011\n");
  ASSERT_TRUE(none && empty && set) << (set ? "" : set.error().display());
  EXPECT_EQ(none->fx, FxConfig{});
  EXPECT_EQ(empty->fx, FxConfig{});
  EXPECT_EQ(set->fx.rub_per_usd, 90.0);
  EXPECT_EQ(set->fx.usd_per.at("RUB"), 0.011);
  const auto written = serde::to_toml(*none);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->find("[fx]"), std::string::npos);
  EXPECT_EQ(serde::to_json(set->fx), R"({"rub_per_usd":90.0,"usd_per":{"RUB":0.011}})");
  auto positional = serde::from_json<FxConfig>(R"([2.0, {"EUR": 1.1}])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->usd_per.at("EUR"), 1.1);
  // The record has two members, so a third element is refused.
  EXPECT_FALSE(serde::from_json<FxConfig>(R"([1, {}, 3])"));
  EXPECT_FALSE(serde::from_toml<KernelConfig>("[fx]\nrub_per_usd = \"90\"\n"));
}

}  // namespace
}  // namespace corvexa::types
