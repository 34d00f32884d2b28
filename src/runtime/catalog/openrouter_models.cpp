/*
 * Turns a parsed model listing into catalogue entries. parse_openrouter_model_entries walks the
 * body's "data" array and passes each element to entry_of, which reads fields through member and
 * keeps defaults where a field is missing or of the wrong type. Prices go through
 * openrouter_price_per_million and parse_decimal, which tell an unusable price from a price of
 * zero. The functions keep no state between calls.
 */
#include "runtime/catalog/openrouter_models.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <string>

#include "core/text.h"

namespace corvexa::runtime::catalog {

namespace {

namespace serde = core::serde;

// Prices are listed per token and stored per million: a listed "0.000003" becomes about 3.0.
constexpr double kTokensPerMillion = 1'000'000.0;

// Null stands both for a value that is no map and for an absent key, so callers need one test for
// the two.
const serde::Value* member(const serde::Value& value, std::string_view key) {
  return value.is_map() ? serde::find(value.as_map(), key) : nullptr;
}

// A JSON integer above zero; floats, negatives and texts are no limit.
std::optional<std::uint64_t> positive_integer(const serde::Value* value) {
  // The kind is tested before as_uint reads the number. Zero counts as unstated, so a
  // context_length of 0 leads to the default window.
  if (value == nullptr || value->kind() != serde::Kind::UInt || value->as_uint() == 0) return std::nullopt;
  return value->as_uint();
}

// Whether `array` is an array holding one of `texts` exactly.
bool holds_any(const serde::Value* array, std::initializer_list<std::string_view> texts) {
  if (array == nullptr || !array->is_array()) return false;
  return std::ranges::any_of(array->as_array(), [&](const serde::Value& element) {
    return element.is_string() && std::ranges::find(texts, std::string_view(element.as_string())) != texts.end();
  });
}

// A decimal number filling the whole text (a leading "+" allowed).
std::optional<double> parse_decimal(std::string_view text) {
  // std::from_chars takes no leading plus, so it is dropped here. Without the minus test after it,
  // "+-1" would then parse as -1.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test turns down trailing text such as "0.5 USD"; empty text already fails with an
  // error code.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Only a usable id is required. Any other field that is missing or malformed gets a fallback, so
// one bad field doesn't drop the model.
std::optional<types::ModelCatalogEntry> entry_of(const serde::Value& model) {
  if (!model.is_map()) return std::nullopt;
  const serde::Value* id_value = member(model, "id");
  if (id_value == nullptr || !id_value->is_string()) return std::nullopt;
  const std::string id(core::trim_white_space(id_value->as_string()));
  if (id.empty()) return std::nullopt;

  types::ModelCatalogEntry entry;
  // An id "a/b" is stored as "openrouter/a/b"; strip_catalog_provider_prefix gives "a/b" back.
  entry.id = std::string(kOpenRouterProvider) + "/" + id;
  const serde::Value* name = member(model, "name");
  entry.display_name = name != nullptr && name->is_string() && !core::is_blank(name->as_string()) ? name->as_string() : id;
  entry.provider = std::string(kOpenRouterProvider);
  entry.context_window = positive_integer(member(model, "context_length")).value_or(kOpenRouterDefaultContextWindow);
  const serde::Value* top = member(model, "top_provider");
  const auto max_output = top != nullptr ? positive_integer(member(*top, "max_completion_tokens")) : std::nullopt;
  // The default output limit is held to the window: a window of 8192 gives 8192, one of 131072
  // gives 16384. A stated limit is taken as it is.
  entry.max_output_tokens = max_output.value_or(std::min(entry.context_window, kOpenRouterDefaultMaxOutputTokens));
  const auto input = openrouter_price_per_million(model, "prompt");
  const auto output = openrouter_price_per_million(model, "completion");
  entry.input_cost_per_m = input.value_or(0.0);
  entry.output_cost_per_m = output.value_or(0.0);
  // A cost of 0.0 may mean free or unknown, and this flag tells them apart. Both prices must be
  // usable; if one is missing, the other's cost is still stored.
  entry.pricing_known = input.has_value() && output.has_value();
  const serde::Value* architecture = member(model, "architecture");
  const serde::Value* modalities = architecture != nullptr ? member(*architecture, "input_modalities") : nullptr;
  // An empty array counts as known, meaning no image input, while a missing one leaves the
  // question open.
  entry.vision_known = modalities != nullptr && modalities->is_array();
  entry.supports_vision = holds_any(modalities, {"image"});
  const serde::Value* parameters = member(model, "supported_parameters");
  entry.supports_tools = holds_any(parameters, {"tools"});
  entry.supports_thinking = holds_any(parameters, {"reasoning", "include_reasoning"});
  entry.supports_streaming = true;
  entry.tier = types::ModelTier::Balanced;
  return entry;
}

}  // namespace

std::optional<double> openrouter_price_per_million(const serde::Value& model, std::string_view key) {
  const serde::Value* pricing = member(model, "pricing");
  if (pricing == nullptr || !pricing->is_map()) return std::nullopt;
  const serde::Value* price = member(*pricing, key);
  if (price == nullptr || !price->is_string()) return std::nullopt;
  const auto value = parse_decimal(price->as_string());
  // std::from_chars also accepts "inf" and "nan". NaN would pass the sign test, as it compares
  // false with everything, hence the finite test.
  if (!value || !std::isfinite(*value) || *value < 0.0) return std::nullopt;
  return *value * kTokensPerMillion;
}

std::vector<types::ModelCatalogEntry> parse_openrouter_model_entries(const serde::Value& body) {
  const serde::Value* data = member(body, "data");
  if (data == nullptr || !data->is_array()) return {};
  std::vector<types::ModelCatalogEntry> entries;
  entries.reserve(std::min(data->as_array().size(), kMaxOpenRouterListedModels));
  for (const serde::Value& model : data->as_array()) {
    // The cap counts entries kept, so skipped elements don't use it up.
    if (entries.size() >= kMaxOpenRouterListedModels) break;
    if (auto entry = entry_of(model)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::string_view strip_catalog_provider_prefix(std::string_view provider, std::string_view model) {
  if (!model.starts_with(provider)) return model;
  const std::string_view rest = model.substr(provider.size());
  // One separator is removed and the rest stays untouched, so "openrouter/" gives an empty view.
  if (!rest.empty() && (rest.front() == '/' || rest.front() == ':')) return rest.substr(1);
  return model;
}

}  // namespace corvexa::runtime::catalog
