#pragma once

// One reading order for the facts that model servers publish about their
// models under different member names: an OpenAI-style model record (also
// what vLLM, LM Studio and routing services write), an Ollama tags entry and
// a LiteLLM proxy's model-info record. Pure functions over parsed JSON;
// members of the wrong type count as missing, so nothing here fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/serde/value.h"

namespace corvexa::runtime::catalog {

// One model as its provider describes it. Every optional field is absent
// when the provider said nothing usable about it.
struct DiscoveredModelInfo {
  std::string name;
  std::optional<std::string> parameter_size;
  std::optional<std::string> quantization_level;
  std::optional<std::string> family;
  std::optional<std::vector<std::string>> families;  // never an empty list
  std::optional<std::uint64_t> size;
  std::vector<std::string> capabilities;
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output_tokens;
  std::optional<bool> supports_vision;
  std::optional<bool> supports_function_calling;
  std::optional<double> input_cost_per_m;
  std::optional<double> output_cost_per_m;

  bool operator==(const DiscoveredModelInfo&) const = default;
};

// What a model-info endpoint declares for one model; the two prices are
// both present or both absent.
struct DeclaredModelInfo {
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output_tokens;
  std::optional<double> input_cost_per_m;
  std::optional<double> output_cost_per_m;
};

// Declared infos by model name, trimmed and lower-cased.
using DeclaredModelInfoMap = std::unordered_map<std::string, DeclaredModelInfo>;

namespace model_metadata {

// The context window of a model record: the first of "max_model_len",
// "context_length", "context_window", "max_input_tokens", "max_tokens" that
// holds a positive integer (0, floats, negatives and strings do not count);
// absent when none does or the record is no object.
std::optional<std::uint64_t> parse_openai_model(const core::serde::Value& record);

// The record's boolean member `flag`, else the boolean at
// "/model_info/<flag>"; absent otherwise.
std::optional<bool> openai_capability_flag(const core::serde::Value& record, std::string_view flag);

// One element of an OpenAI-style model list: nothing unless it is an object
// with a string "id" (kept as written). Limits, vision and function calling
// as the record states them; no capabilities, no prices.
std::optional<DiscoveredModelInfo> read_openai_model(const core::serde::Value& record);

// One element of an Ollama tags list: nothing unless it is an object with a
// string "name". Its "details" (family, families, parameter size,
// quantisation), its non-negative "size", and its "capabilities" when it
// lists them (vision when one of them is "vision", letter case ignored);
// otherwise capabilities inferred from the name and family, vision unknown.
std::optional<DiscoveredModelInfo> read_ollama_model(const core::serde::Value& record);

// Capabilities of an Ollama model that lists none, from its name and
// family: ["embedding"] for embedding models, else ["completion"] and
// "vision" for the known vision families and names.
std::vector<std::string> infer_ollama_capabilities(std::string_view name, std::string_view family);

// A LiteLLM proxy's "/model/info" answer: per trimmed, lower-cased
// "model_name", the first declared context window and output limit, and the
// first pair of valid per-token prices (finite, not negative) as prices per
// million tokens. Empty when the body has no "data" array.
DeclaredModelInfoMap parse_litellm_model_info(const core::serde::Value& body);

// Fills each record from the declared info of its lower-cased name: a
// missing context window or output limit from the declared one, and both
// prices whenever the declaration has them.
void apply_declared_model_info(std::vector<DiscoveredModelInfo>& records, const DeclaredModelInfoMap& declared);

}  // namespace model_metadata

}  // namespace corvexa::runtime::catalog
