// How model records of the different server families are read: which member
// wins when several state a fact, which kinds of values count, and how a
// proxy's declared model info fills what a listing left out.

#include "runtime/catalog/model_metadata.h"

#include <gtest/gtest.h>

#include <string>

#include "core/serde/json_text.h"

namespace corvexa::runtime::catalog {
namespace {

namespace mm = model_metadata;

// A parse failure is recorded with its text, but the helper still returns an empty value: the
// ASSERT macros cannot be used in a function that returns something.
core::serde::Value parse(const std::string& text) {
  auto value = core::serde::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : core::serde::Value();
}

TEST(ModelMetadata, OpenAiStyleRecordsAreReadInOneOrder) {
  // An empty optional means the record does not state the fact, which is kept apart from a stated
  // false.
  struct Case {
    const char* json;
    std::optional<std::uint64_t> context, output;
    std::optional<bool> vision, tools;
  };
  // A zero, a negative number, a text or a number written as 8192.0 does not count, and the next
  // member is tried. In the fifth row context_length is 0, so max_tokens gives the window, 8192,
  // and not the output limit. An empty input_modalities list states that there is no vision, while
  // an architecture without that list states nothing.
  const Case cases[] = {
      {R"({"id":"m","max_model_len":32768,"context_length":8192})", 32768, {}, {}, {}},
      {R"({"id":"m","max_model_len":0,"context_window":4096})", 4096, {}, {}, {}},
      {R"({"id":"m","context_length":"8192"})", {}, {}, {}, {}},
      {R"({"id":"m","context_length":8192.0,"max_tokens":-1})", {}, {}, {}, {}},
      {R"({"id":"m","context_length":0,"max_tokens":8192})", 8192, {}, {}, {}},
      {R"({"id":"m","model_info":{"supports_vision":true}})", {}, {}, true, {}},
      {R"({"id":"m","supports_vision":false,"model_info":{"supports_vision":true}})", {}, {}, false, {}},
      {R"({"id":"m","supports_vision":"yes","architecture":{"input_modalities":["text","image"]}})", {}, {}, true, {}},
      {R"({"id":"m","architecture":{"input_modalities":[]}})", {}, {}, false, {}},
      {R"({"id":"m","architecture":{}})", {}, {}, {}, {}},
      {R"({"id":"m","max_completion_tokens":4096,"top_provider":{"max_completion_tokens":8192}})", {}, 4096, {}, {}},
      {R"({"id":"m","max_output_tokens":0,"top_provider":{"max_completion_tokens":8192}})", {}, 8192, {}, {}},
      {R"({"id":"m","model_info":{"supports_function_calling":false}})", {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    const auto info = mm::read_openai_model(parse(c.json));
    ASSERT_TRUE(info.has_value()) << c.json;
    EXPECT_EQ(info->context_window, c.context) << c.json;
    EXPECT_EQ(info->max_output_tokens, c.output) << c.json;
    EXPECT_EQ(info->supports_vision, c.vision) << c.json;
    EXPECT_EQ(info->supports_function_calling, c.tools) << c.json;
    // This reader leaves the capability list empty, even where it finds a vision or tools flag.
    EXPECT_TRUE(info->capabilities.empty()) << c.json;
  }
  EXPECT_EQ(mm::read_openai_model(parse(R"({"id":" m "})"))->name, " m ") << "the id is kept as written";
  // An id that is not text, or a record that is not an object, gives no model at all.
  EXPECT_FALSE(mm::read_openai_model(parse(R"({"id":7})")).has_value());
  EXPECT_FALSE(mm::read_openai_model(parse(R"(["m"])")).has_value());
}

TEST(ModelMetadata, OllamaEntriesKeepTheirDetailsAndListedOrInferredCapabilities) {
  // The 3 among the families and the 1 among the capabilities are not texts; they are dropped
  // without spoiling the rest of their lists.
  const auto full = mm::read_ollama_model(parse(
      R"({"name":"llava:13b","size":0,"details":{"family":"llama","families":["llama",3,"clip"],)"
      R"("parameter_size":"13B","quantization_level":"Q4_0"},"capabilities":["completion","Vision",1]})"));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->family, "llama");
  EXPECT_EQ(full->families, (std::vector<std::string>{"llama", "clip"}));
  EXPECT_EQ(full->parameter_size, "13B");
  EXPECT_EQ(full->quantization_level, "Q4_0");
  EXPECT_EQ(full->size, 0u) << "a zero size is still a size";
  EXPECT_EQ(full->capabilities, (std::vector<std::string>{"completion", "Vision"}));
  // Comes from the listed "Vision", matched without regard to case, although the list itself keeps
  // its spelling.
  EXPECT_EQ(full->supports_vision, true);

  // An empty capability list is still a statement: vision is false and nothing is inferred from
  // the name.
  const auto listed_none = mm::read_ollama_model(parse(R"({"name":"x","capabilities":[],"details":{"families":[]}})"));
  EXPECT_TRUE(listed_none->capabilities.empty());
  EXPECT_EQ(listed_none->supports_vision, false);
  EXPECT_FALSE(listed_none->families.has_value()) << "a families list without texts is no list";

  struct Inferred {
    const char* name;
    const char* family;
    std::vector<std::string> capabilities;
  };
  // None of these lists capabilities, so they are inferred from the name or the family. "custom"
  // is an embedder only through its family "nomic-bert", and "mystery" reads images only through
  // "CLIP", matched without regard to case. "qwen2.5:7b" gains no vision, but "qwen-vl:7b" does.
  const Inferred inferred[] = {
      {"nomic-embed-text", "", {"embedding"}},
      {"all-MiniLM-l6", "", {"embedding"}},
      {"custom", "nomic-bert", {"embedding"}},
      {"llava:13b", "", {"completion", "vision"}},
      {"qwen2.5:7b", "", {"completion"}},
      {"qwen-vl:7b", "", {"completion", "vision"}},
      {"mystery", "CLIP", {"completion", "vision"}},
      {"llama3:8b", "llama", {"completion"}},
  };
  for (const auto& c : inferred) {
    // Name and family are pasted in without escaping, so the table must hold no quotes or
    // backslashes. An empty family is written as an empty text, not left out.
    const std::string json = std::string(R"({"name":")") + c.name + R"(","details":{"family":")" + c.family + "\"}}";
    const auto info = mm::read_ollama_model(parse(json));
    ASSERT_TRUE(info.has_value()) << c.name;
    EXPECT_EQ(info->capabilities, c.capabilities) << c.name;
    // An inferred vision capability is a guess, so the flag for a stated fact stays empty.
    EXPECT_FALSE(info->supports_vision.has_value()) << c.name;
  }
  EXPECT_FALSE(mm::read_ollama_model(parse(R"({"model":"no-name"})")).has_value());
}

TEST(ModelMetadata, DeclaredModelInfoFillsGapsAndPricesPerMillion) {
  // Names are trimmed and lower-cased to form the key, so "GPT-X" and " gpt-x " are one model. Of
  // the six records three remain: the repeat is ignored, and the blank and the missing name are
  // skipped.
  const auto declared = mm::parse_litellm_model_info(parse(R"({"data":[
      {"model_name":"GPT-X","model_info":{"max_input_tokens":64000,"max_output_tokens":2048,
        "input_cost_per_token":0.000003,"output_cost_per_token":0.000015}},
      {"model_name":" gpt-x ","model_info":{"context_window":1000,"max_output_tokens":9,
        "input_cost_per_token":1,"output_cost_per_token":1}},
      {"model_name":"cheap","model_info":{"input_cost_per_token":0.000001,"output_cost_per_token":-1}},
      {"model_name":"half","model_info":{"input_cost_per_token":0.000001}},
      {"model_name":"   ","model_info":{"max_tokens":5}},
      {"model_info":{"max_tokens":5}}]})"));
  ASSERT_EQ(declared.size(), 3u);
  const auto& gpt = declared.at("gpt-x");
  EXPECT_EQ(gpt.context_window, 64000u) << "the first declaration wins";
  EXPECT_EQ(gpt.max_output_tokens, 2048u);
  ASSERT_TRUE(gpt.input_cost_per_m.has_value());
  // Prices are declared per token and kept per million: 0.000003 times 1,000,000 is 3.
  EXPECT_DOUBLE_EQ(*gpt.input_cost_per_m, 3.0);
  EXPECT_DOUBLE_EQ(*gpt.output_cost_per_m, 15.0);
  EXPECT_FALSE(declared.at("cheap").input_cost_per_m.has_value()) << "a negative price voids the pair";
  // Input and output prices count only as a pair, so one without the other is dropped.
  EXPECT_FALSE(declared.at("half").input_cost_per_m.has_value());
  // Here data is an object and not a list, which gives an empty map and no error.
  EXPECT_TRUE(mm::parse_litellm_model_info(parse(R"({"data":{}})")).empty());

  std::vector<DiscoveredModelInfo> records(3);
  records[0].name = "gpt-X";
  // The declaration says 64000 for this model, so the check below shows which value wins; the
  // output limit and prices are left unset to be filled.
  records[0].context_window = 8192;
  records[1].name = "cheap";
  records[2].name = "unknown";
  // The record's "gpt-X" finds the key "gpt-x", so record names have to be brought to the same
  // form as the keys.
  mm::apply_declared_model_info(records, declared);
  EXPECT_EQ(records[0].context_window, 8192u) << "a listed window stays";
  EXPECT_EQ(records[0].max_output_tokens, 2048u);
  EXPECT_EQ(records[0].input_cost_per_m, 3.0);
  // The declaration for "cheap" lost its prices when it was read, so it has none to pass on.
  EXPECT_FALSE(records[1].input_cost_per_m.has_value());
  DiscoveredModelInfo untouched;
  untouched.name = "unknown";
  // Comparing the whole record shows that a model without a declaration is left unchanged in every
  // field the comparison covers.
  EXPECT_EQ(records[2], untouched);
}

}  // namespace
}  // namespace corvexa::runtime::catalog
