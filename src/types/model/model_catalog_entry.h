#pragma once

// One model the system can call, as the model catalogue holds it: read from
// the `[[models]]` tables of provider catalogue files and from the user's
// custom-model list (JSON), written back to that list. A plain value.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/serde/describe.h"
#include "types/model/reasoning_echo_policy.h"

namespace corvexa::types {

// The class of a model. Readers trim and lower-case the text and take any
// unknown one as `Custom`, so a tier never fails a catalogue file.
enum class ModelTier : std::uint8_t { Frontier, Smart, Balanced, Fast, Local, Custom };

constexpr auto serde_describe(serde::Tag<ModelTier>) {
  using T = ModelTier;
  return serde::enumeration<T>("ModelTier", {{T::Frontier, "frontier"},
                                             {T::Smart, "smart"},
                                             {T::Balanced, "balanced"},
                                             {T::Fast, "fast"},
                                             {T::Local, "local"},
                                             {T::Custom, "custom"}});
}

// "Frontier", "Smart", ...: the capitalised name one consumer lower-cases.
std::string_view debug_name(ModelTier tier);

// The kind of output a model produces; only text models are chat models.
enum class Modality : std::uint8_t { Text, Image, Audio, Video, Music };

constexpr auto serde_describe(serde::Tag<Modality>) {
  using M = Modality;
  return serde::enumeration<M>(
      "Modality", {{M::Text, "text"}, {M::Image, "image"}, {M::Audio, "audio"}, {M::Video, "video"}, {M::Music, "music"}});
}

inline constexpr std::string_view kDefaultCatalogCurrency = "USD";
// The reader default of `currency`.
std::string default_usd();

struct ModelCatalogEntry {
  std::string id;            // as the provider knows it
  std::string display_name;
  std::string provider;      // empty in a catalogue file: the file's provider
  ModelTier tier = ModelTier::Balanced;
  Modality modality = Modality::Text;
  std::uint64_t context_window = 0;     // tokens; 0: not stated
  std::uint64_t max_output_tokens = 0;  // tokens; 0: not stated
  double input_cost_per_m = 0.0;        // per million tokens, in `currency`
  double output_cost_per_m = 0.0;
  std::string currency{kDefaultCatalogCurrency};
  bool pricing_known = true;  // false: the two prices are placeholders
  bool limits_known = true;   // false: the two limits are not published ones
  std::optional<double> image_input_cost_per_m;
  std::optional<double> image_output_cost_per_m;
  std::optional<double> model_price;  // flat price per request
  bool supports_tools = false;
  bool supports_vision = false;
  bool vision_known = true;  // false: `supports_vision` is a guess
  bool supports_streaming = false;
  bool supports_thinking = false;
  ReasoningEchoPolicy reasoning_echo_policy = ReasoningEchoPolicy::None;
  std::vector<std::string> aliases;

  // A text model must state both limits: fails with "text model
  // {provider}/{id} is missing context_window" (or max_output_tokens).
  // Other modalities always pass.
  std::expected<void, std::string> validate() const;

  friend bool operator==(const ModelCatalogEntry&, const ModelCatalogEntry&) = default;
};

// The tier reader: a string, trimmed and ASCII lower-cased; unknown texts
// give `Custom`. Any other value fails.
bool read_model_tier(const serde::Value& v, ModelTier& out, serde::ReadContext& ctx);

constexpr auto serde_describe(serde::Tag<ModelCatalogEntry>) {
  using serde::field;
  using R = ModelCatalogEntry;
  return serde::record<R>(
      "ModelCatalogEntry", field("id", &R::id), field("display_name", &R::display_name),
      field("provider", &R::provider).defaulted(), field("tier", &R::tier).read_with(read_model_tier),
      field("modality", &R::modality).defaulted(), field("context_window", &R::context_window).defaulted(),
      field("max_output_tokens", &R::max_output_tokens).defaulted(), field("input_cost_per_m", &R::input_cost_per_m),
      field("output_cost_per_m", &R::output_cost_per_m), field("currency", &R::currency).default_with(default_usd),
      field("pricing_known", &R::pricing_known).defaulted(), field("limits_known", &R::limits_known).defaulted(),
      field("image_input_cost_per_m", &R::image_input_cost_per_m).omit_if_none(),
      field("image_output_cost_per_m", &R::image_output_cost_per_m).omit_if_none(),
      field("model_price", &R::model_price).omit_if_none(), field("supports_tools", &R::supports_tools).defaulted(),
      field("supports_vision", &R::supports_vision).defaulted(), field("vision_known", &R::vision_known).defaulted(),
      field("supports_streaming", &R::supports_streaming).defaulted(),
      field("supports_thinking", &R::supports_thinking).defaulted(),
      field("reasoning_echo_policy", &R::reasoning_echo_policy).defaulted(),
      field("aliases", &R::aliases).defaulted());
}

}  // namespace corvexa::types
