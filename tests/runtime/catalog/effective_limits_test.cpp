// A manifest's model limits under the operator's overrides: the override
// under the manifest's own name beats the one under the catalogue's name,
// each beats the entry, each limit is settled apart, and 0 never counts.

#include "runtime/catalog/effective_limits.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::catalog;
namespace {

// An empty optional leaves a limit unset, while 0 is a stated value that has to be skipped; the
// cases below use both.
types::ModelOverrides limits(std::optional<std::uint64_t> window, std::optional<std::uint64_t> output) {
  types::ModelOverrides o;
  o.context_window = window;
  o.max_output_tokens = output;
  return o;
}

TEST(EffectiveLimits, OverridesThenCatalogueEachLimitApart) {
  ModelCatalog catalog;
  types::ModelCatalogEntry entry;
  entry.id = "openrouter/meta/llama";
  entry.provider = "openrouter";
  entry.context_window = 128'000;
  // A zero in the entry means no limit is known, so the output limit stays empty with the source
  // Unknown.
  entry.max_output_tokens = 0;
  catalog.add_model(entry);
  // The alias ties the manifest's shorter name to the entry, so two override keys of the form
  // provider:name can apply to one model.
  catalog.add_alias("meta/llama", "openrouter/meta/llama");
  const auto L = LimitSource::ModelOverride;
  const auto C = LimitSource::Catalog;
  const auto U = LimitSource::Unknown;
  // In the third case the manifest-name override gives the window, 64,000, and leaves the output
  // unset, so the output comes from the catalogue-name override, 4,096, whose window of 32,000 is
  // ignored. The fourth case shows that an override works without an entry.
  const struct {
    std::string label;
    std::string model;
    types::ModelOverridesMap overrides;
    std::optional<std::uint64_t> window, output;
    LimitSource window_from, output_from;
  } cases[] = {
      {"catalogue only", "openrouter/meta/llama", {}, 128'000, std::nullopt, C, U},
      {"zero override falls through", "openrouter/meta/llama",
       {{"openrouter:openrouter/meta/llama", limits(0, 0)}}, 128'000, std::nullopt, C, U},
      {"manifest name beats catalogue name, per limit", "meta/llama",
       {{"openrouter:meta/llama", limits(64'000, std::nullopt)},
        {"openrouter:openrouter/meta/llama", limits(32'000, 4'096)}},
       64'000, 4'096, L, L},
      {"unknown model with an override", "nobody/knows", {{"openrouter:nobody/knows", limits(std::nullopt, 900)}},
       std::nullopt, 900, U, L},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto got = effective_limits_for_manifest(catalog, "openrouter", c.model, &c.overrides);
    EXPECT_EQ(got.context_window, c.window);
    EXPECT_EQ(got.max_output_tokens, c.output);
    EXPECT_EQ(got.context_window_source, c.window_from);
    EXPECT_EQ(got.max_output_tokens_source, c.output_from);
  }
}

}  // namespace
}  // namespace corvexa::runtime
