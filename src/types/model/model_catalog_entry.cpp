/*
 * Supports ModelCatalogEntry around decoding: the record description calls the tier reader and the
 * currency default while reading, and validate() judges the finished entry. The description does
 * not call validate(), so decoding alone accepts a text model without limits.
 */
#include "types/model/model_catalog_entry.h"

#include <array>

#include <fmt/format.h>

#include "core/serde/codec.h"
#include "core/text.h"

namespace corvexa::types {

std::string_view debug_name(ModelTier tier) {
  // Indexed by the enumerator's value, so the order must follow ModelTier: Fast is 3 and gives
  // kNames[3].
  static constexpr std::array<std::string_view, 6> kNames{"Frontier", "Smart", "Balanced", "Fast", "Local", "Custom"};
  return kNames[static_cast<std::size_t>(tier)];
}

std::string default_usd() { return std::string(kDefaultCatalogCurrency); }

bool read_model_tier(const serde::Value& v, ModelTier& out, serde::ReadContext& ctx) {
  std::string text;
  if (!serde::detail::read_string(v, text, ctx)) return false;
  // Normalising first lets " SMART " match the written name "smart"; "turbo" matches none and
  // becomes Custom.
  out = serde::from_name<ModelTier>(core::ascii_lower(core::trim_white_space(text))).value_or(ModelTier::Custom);
  return true;
}

std::expected<void, std::string> ModelCatalogEntry::validate() const {
  if (modality != Modality::Text) return {};
  if (context_window == 0) return std::unexpected(fmt::format("text model {}/{} is missing context_window", provider, id));
  if (max_output_tokens == 0) {
    return std::unexpected(fmt::format("text model {}/{} is missing max_output_tokens", provider, id));
  }
  return {};
}

}  // namespace corvexa::types
