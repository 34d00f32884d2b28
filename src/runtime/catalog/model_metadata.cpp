#include "runtime/catalog/model_metadata.h"

#include <array>
#include <cmath>
#include <utility>

#include "core/text.h"

namespace corvexa::runtime::catalog::model_metadata {

namespace {

namespace serde = core::serde;

const serde::Value* member(const serde::Value& value, std::string_view key) {
  return value.is_map() ? serde::find(value.as_map(), key) : nullptr;
}

// The value at a path of object members, or null.
const serde::Value* at(const serde::Value& value, std::initializer_list<std::string_view> path) {
  const serde::Value* current = &value;
  for (const auto key : path) {
    current = member(*current, key);
    if (current == nullptr) return nullptr;
  }
  return current;
}

// A JSON integer above zero; every other kind of number is no limit.
std::optional<std::uint64_t> positive_integer(const serde::Value* value) {
  if (value == nullptr || value->kind() != serde::Kind::UInt || value->as_uint() == 0) return std::nullopt;
  return value->as_uint();
}

std::optional<bool> flag_of(const serde::Value* value) {
  if (value == nullptr || value->kind() != serde::Kind::Bool) return std::nullopt;
  return value->as_bool();
}

std::optional<std::string> string_of(const serde::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

std::optional<double> number_of(const serde::Value* value) {
  if (value == nullptr) return std::nullopt;
  switch (value->kind()) {
    case serde::Kind::UInt: return static_cast<double>(value->as_uint());
    case serde::Kind::Int: return static_cast<double>(value->as_int());
    case serde::Kind::Float: return value->as_float();
    default: return std::nullopt;
  }
}

constexpr std::array<std::string_view, 5> kContextWindowKeys = {"max_model_len", "context_length", "context_window",
                                                                "max_input_tokens", "max_tokens"};

std::optional<std::uint64_t> context_window_of(const serde::Value& record) {
  if (!record.is_map()) return std::nullopt;
  for (const auto key : kContextWindowKeys) {
    if (auto window = positive_integer(member(record, key))) return window;
  }
  return std::nullopt;
}

bool contains_text(const serde::Value* array, std::string_view text) {
  if (array == nullptr || !array->is_array()) return false;
  for (const auto& element : array->as_array()) {
    if (element.is_string() && element.as_string() == text) return true;
  }
  return false;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (const auto needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

// A price per token, valid when it is a finite number that is not negative.
std::optional<double> per_token_price(const serde::Value* value) {
  const auto number = number_of(value);
  if (!number || !std::isfinite(*number) || *number < 0.0) return std::nullopt;
  return number;
}

constexpr double kTokensPerMillion = 1'000'000.0;

}  // namespace

std::optional<std::uint64_t> parse_openai_model(const serde::Value& record) { return context_window_of(record); }

std::optional<bool> openai_capability_flag(const serde::Value& record, std::string_view flag) {
  if (auto own = flag_of(member(record, flag))) return own;
  return flag_of(at(record, {"model_info", flag}));
}

std::optional<DiscoveredModelInfo> read_openai_model(const serde::Value& record) {
  auto id = string_of(member(record, "id"));
  if (!id) return std::nullopt;
  DiscoveredModelInfo info;
  info.name = std::move(*id);
  info.context_window = parse_openai_model(record);
  info.max_output_tokens = positive_integer(member(record, "max_output_tokens"));
  if (!info.max_output_tokens) info.max_output_tokens = positive_integer(member(record, "max_completion_tokens"));
  if (!info.max_output_tokens) info.max_output_tokens = positive_integer(at(record, {"top_provider", "max_completion_tokens"}));
  info.supports_vision = openai_capability_flag(record, "supports_vision");
  if (!info.supports_vision) {
    const serde::Value* modalities = at(record, {"architecture", "input_modalities"});
    if (modalities != nullptr && modalities->is_array()) info.supports_vision = contains_text(modalities, "image");
  }
  info.supports_function_calling = openai_capability_flag(record, "supports_function_calling");
  return info;
}

std::vector<std::string> infer_ollama_capabilities(std::string_view name, std::string_view family) {
  const std::string lower_name = core::to_lower(name);
  const std::string lower_family = core::to_lower(family);
  if (lower_family.find("bert") != std::string::npos ||
      contains_any(lower_name, {"embed", "minilm", "bge-", "e5-", "gte-"})) {
    return {"embedding"};
  }
  std::vector<std::string> capabilities{"completion"};
  if (lower_family.find("clip") != std::string::npos ||
      contains_any(lower_name, {"llava", "vision", "vl:", "-vl-", "minicpm-v", "bakllava", "moondream"})) {
    capabilities.emplace_back("vision");
  }
  return capabilities;
}

std::optional<DiscoveredModelInfo> read_ollama_model(const serde::Value& record) {
  auto name = string_of(member(record, "name"));
  if (!name) return std::nullopt;
  DiscoveredModelInfo info;
  info.name = std::move(*name);
  if (const serde::Value* details = member(record, "details"); details != nullptr && details->is_map()) {
    info.family = string_of(member(*details, "family"));
    info.parameter_size = string_of(member(*details, "parameter_size"));
    info.quantization_level = string_of(member(*details, "quantization_level"));
    if (const serde::Value* families = member(*details, "families"); families != nullptr && families->is_array()) {
      std::vector<std::string> texts;
      for (const auto& element : families->as_array()) {
        if (element.is_string()) texts.push_back(element.as_string());
      }
      if (!texts.empty()) info.families = std::move(texts);
    }
  }
  if (const serde::Value* size = member(record, "size"); size != nullptr && size->kind() == serde::Kind::UInt) {
    info.size = size->as_uint();
  }
  if (const serde::Value* listed = member(record, "capabilities"); listed != nullptr && listed->is_array()) {
    bool vision = false;
    for (const auto& element : listed->as_array()) {
      if (!element.is_string()) continue;
      info.capabilities.push_back(element.as_string());
      vision = vision || core::ascii_iequals(element.as_string(), "vision");
    }
    info.supports_vision = vision;
  } else {
    info.capabilities = infer_ollama_capabilities(info.name, info.family.value_or(""));
  }
  return info;
}

DeclaredModelInfoMap parse_litellm_model_info(const serde::Value& body) {
  DeclaredModelInfoMap declared;
  const serde::Value* data = member(body, "data");
  if (data == nullptr || !data->is_array()) return declared;
  for (const auto& element : data->as_array()) {
    const auto name = string_of(member(element, "model_name"));
    if (!name) continue;
    const std::string_view trimmed = core::trim_white_space(*name);
    if (trimmed.empty()) continue;
    DeclaredModelInfo& entry = declared[core::to_lower(trimmed)];
    const serde::Value* info = member(element, "model_info");
    if (info != nullptr) {
      if (!entry.context_window) entry.context_window = context_window_of(*info);
      if (!entry.max_output_tokens) entry.max_output_tokens = positive_integer(member(*info, "max_output_tokens"));
    }
    if (info == nullptr || entry.input_cost_per_m) continue;
    const auto input = per_token_price(member(*info, "input_cost_per_token"));
    const auto output = per_token_price(member(*info, "output_cost_per_token"));
    if (!input || !output) continue;
    entry.input_cost_per_m = *input * kTokensPerMillion;
    entry.output_cost_per_m = *output * kTokensPerMillion;
  }
  return declared;
}

void apply_declared_model_info(std::vector<DiscoveredModelInfo>& records, const DeclaredModelInfoMap& declared) {
  if (declared.empty()) return;
  for (auto& record : records) {
    const auto found = declared.find(core::to_lower(record.name));
    if (found == declared.end()) continue;
    const DeclaredModelInfo& info = found->second;
    if (!record.context_window) record.context_window = info.context_window;
    if (!record.max_output_tokens) record.max_output_tokens = info.max_output_tokens;
    if (info.input_cost_per_m && info.output_cost_per_m) {
      record.input_cost_per_m = info.input_cost_per_m;
      record.output_cost_per_m = info.output_cost_per_m;
    }
  }
}

}  // namespace corvexa::runtime::catalog::model_metadata
