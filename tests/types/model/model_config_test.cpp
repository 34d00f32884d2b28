// The model section of a manifest in all its forms (TOML text and tree, JSON,
// MessagePack), its lenient sampling fields with their warnings, its further
// parameters, and the guard on the key variable a manifest may name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/fs.h"
#include "core/log.h"
#include "core/serde/toml_codec.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "types/model/model_config.h"
#include "types/identity/reserved_env.h"

namespace corvexa::types {
namespace {

using corvexa::testing::hex;
using corvexa::testing::unhex;
using ::testing::HasSubstr;
using ::testing::Not;

// A manifest-like holder, so that TOML text has a [model] table to read.
struct Manifest {
  ModelConfig model;
};
// Argument-dependent lookup finds this overload through Tag<Manifest>, so it has to stay in the
// namespace that declares Manifest.
constexpr auto serde_describe(serde::Tag<Manifest>) {
  return serde::record<Manifest>("Manifest", serde::field("model", &Manifest::model)).defaults_from_record();
}

// The body is placed under a [model] header, so bare keys are fields of the section, while a
// nested table has to spell out its path, as in [model.custom]. On failure just the inner message
// is returned, without its position in the text, which lets the tests compare whole messages.
std::expected<ModelConfig, std::string> from_toml_text(std::string_view body) {
  auto m = serde::from_toml<Manifest>("[model]\n" + std::string(body));
  if (!m) return std::unexpected(m.error().error.message);
  return m->model;
}

// An encoding failure is folded into the returned text, so a comparison with the expected TOML
// fails and prints the reason instead of dereferencing an empty result.
std::string toml_text(const ModelConfig& m) {
  auto text = serde::to_toml(m);
  return text ? *text : "(error) " + text.error().message;
}

// Sends log events to a file for the test's lifetime; written() ends logging.
class Warnings {
 public:
  // Has to be constructed before the read under test, since events logged earlier would not reach
  // this file. A failed init is recorded as a test failure but does not stop the test body.
  Warnings() { EXPECT_TRUE(core::log::init(dir_.path(), core::log::Level::Warn).has_value()); }
  // After written() this is a second shutdown, so the class relies on shutdown being repeatable.
  ~Warnings() { core::log::shutdown(); }
  std::string written() {
    // Logging ends before the file is opened, so the text returned is final and later events are
    // not part of it. A read that fails gives an empty string.
    core::log::shutdown();
    return core::read_file(dir_ / core::log::kDefaultLogFile).value_or("");
  }

 private:
  // As a member it is built before the constructor body opens the log inside it, and destroyed
  // after the destructor body has shut the log down, so the directory object outlives the open
  // file.
  testing::TempDir dir_;
};

// A record with nearly every kind of field filled, shared by the golden forms and the round trips.
// base_url stays unset, so the goldens also show an absent value beside the set ones: null in
// JSON, nil in MessagePack and no key in TOML.
ModelConfig full_config() {
  ModelConfig m;
  m.mode = ModelMode::Flexible;
  m.router_override = RadurRouterOverride{};
  // Only the budget is set, so the written override also shows how its other members look at their
  // defaults: fixed is false and allowed_profiles is an empty list.
  m.router_override->cost_budget = CostTier::Cheap;
  m.provider = "openai";
  m.model = "gpt";
  // The largest accepted value, 4294967295. One more is refused in ReadErrorsAndAcceptedForms.
  m.sampling.max_tokens = std::numeric_limits<std::uint32_t>::max();
  m.sampling.temperature = 0.7f;
  m.sampling.top_k = 40;
  m.system_prompt = "s";
  m.api_key_env = "OPENAI_API_KEY";
  m.max_output_tokens = 300;
  // One plain value and one table, listed in the opposite order to the sorted one the JSON golden
  // expects. In TOML the two must be parted, because a plain key written after a [custom] header
  // would belong to that table.
  m.extra_params = {{"seed", 42}, {"custom", Json{{"a", 1}}}};
  return m;
}

// Unset fields are written in two ways. The sampling fields and router_override vanish from JSON
// and MessagePack, while api_key_env and base_url stay as null. TOML has no null, so there those
// two are left out as well.
TEST(ModelConfig, EmptySectionIsTheDefaultAndWritesTheFixedForms) {
  auto m = from_toml_text("");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(*m, ModelConfig{});
  EXPECT_EQ(m->system_prompt, "You are a helpful AI agent.");
  EXPECT_EQ(serde::to_json(*m),
            R"({"mode":"fixed","provider":"default","model":"default",)"
            R"("system_prompt":"You are a helpful AI agent.","api_key_env":null,"base_url":null})");
  EXPECT_EQ(toml_text(*m),
            "mode = \"fixed\"\nprovider = \"default\"\nmodel = \"default\"\n"
            "system_prompt = \"You are a helpful AI agent.\"\n");
  // The first byte, 86, announces a map of six pairs. Each short string has its length in its
  // prefix: a4 comes before the four bytes of "mode", and bb before the 27 bytes of the default
  // prompt. The closing c0 is the nil of base_url.
  EXPECT_EQ(hex(serde::to_msgpack(*m)),
            "86a46d6f6465a56669786564a870726f7669646572a764656661756c74a56d6f64656ca764656661756c74"
            "ad73797374656d5f70726f6d7074bb596f752061726520612068656c7066756c204149206167656e742e"
            "ab6170695f6b65795f656e76c0a8626173655f75726cc0");
  // A map even where the encoder writes other records as positional arrays.
  EXPECT_EQ(serde::to_msgpack(*m, serde::Shape::Positional), serde::to_msgpack(*m));
}

// Fixes the exact output of the three writers, then reads the record back from MessagePack, TOML
// text and a value tree. The extra parameters are flattened in beside the record's own fields, so
// they have no "extra_params" key of their own.
TEST(ModelConfig, FullRecordGoldenFormsAndRoundTrips) {
  const ModelConfig m = full_config();
  EXPECT_EQ(serde::to_json(m),
            R"({"mode":"flexible","router_override":{"fixed":false,"allowed_profiles":[],"cost_budget":"cheap"},)"
            R"("provider":"openai","model":"gpt","max_tokens":4294967295,"temperature":0.7,"top_k":40,)"
            R"("system_prompt":"s","api_key_env":"OPENAI_API_KEY","base_url":null,"max_output_tokens":300,)"
            R"("custom":{"a":1},"seed":42})");
  // 8d is a map of thirteen pairs: eleven fields of the record, counting the nil base_url, and the
  // two extra parameters, which the header has to count too. Further in, ceffffffff is the u32
  // maximum, ca3f333333 is 0.7 as a 32-bit float, and cd012c is 300, since 0x012c = 256 + 44.
  const std::string golden =
      "8da46d6f6465a8666c657869626c65af726f757465725f6f7665727269646583a56669786564c2b0616c6c6f7765645f70726f66"
      "696c657390ab636f73745f627564676574a56368656170a870726f7669646572a66f70656e6169a56d6f64656ca3677074aa6d61"
      "785f746f6b656e73ceffffffffab74656d7065726174757265ca3f333333a5746f705f6b28ad73797374656d5f70726f6d7074a1"
      "73ab6170695f6b65795f656e76ae4f50454e41495f4150495f4b4559a8626173655f75726cc0b16d61785f6f75747075745f746f"
      "6b656e73cd012ca6637573746f6d81a16101a4736565642a";
  EXPECT_EQ(hex(serde::to_msgpack(m)), golden);
  // TOML: plain keys first (the further seed among them), then the tables.
  EXPECT_EQ(toml_text(m),
            "mode = \"flexible\"\nprovider = \"openai\"\nmodel = \"gpt\"\nmax_tokens = 4294967295\n"
            "temperature = 0.7\ntop_k = 40\nsystem_prompt = \"s\"\napi_key_env = \"OPENAI_API_KEY\"\n"
            "max_output_tokens = 300\nseed = 42\n\n"
            "[router_override]\nfixed = false\nallowed_profiles = []\ncost_budget = \"cheap\"\n\n"
            "[custom]\na = 1\n");

  auto from_pack = serde::from_msgpack<ModelConfig>(serde::to_msgpack(m));
  ASSERT_TRUE(from_pack) << from_pack.error().display();
  EXPECT_EQ(*from_pack, m);
  // This text is read straight into a ModelConfig, so it carries no [model] header. The missing
  // base_url key comes back as absent, which is why equality holds although TOML never wrote it.
  auto from_text = serde::from_toml<ModelConfig>(toml_text(m));
  ASSERT_TRUE(from_text) << from_text.error().display();
  EXPECT_EQ(*from_text, m);
  // Skips text altogether: the tree from to_value is read under the TOML value rules.
  auto from_tree = serde::from_value<ModelConfig>(serde::to_value(m), serde::Source::TomlValue);
  ASSERT_TRUE(from_tree) << from_tree.error().message;
  EXPECT_EQ(*from_tree, m);
}

// provider is a field of the record and so stays out of extra_params, while seed and the custom
// table are kept there.
TEST(ModelConfig, FurtherKeysLandInExtraParamsSorted) {
  auto m = from_toml_text("seed = 42\nprovider = \"p\"\n[model.custom]\na = 1\n");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->provider, "p");
  EXPECT_EQ(Json(m->extra_params).dump(), R"({"custom":{"a":1},"seed":42})");
  // A further key given twice in MessagePack: the later value wins.
  auto twice = serde::from_msgpack<ModelConfig>(unhex("82a47365656401a47365656402"));
  ASSERT_TRUE(twice) << twice.error().display();
  // The bytes are a two-pair map, seed = 1 and then seed = 2. This tolerance covers further keys;
  // giving a field of the record twice is an error, as the name and model case in
  // ReadErrorsAndAcceptedForms shows.
  EXPECT_EQ(twice->extra_params.at("seed"), 2);
}

// Pins the wording of the read errors and the less obvious accepted spellings. "name" is a second
// spelling of "model", so giving both counts as a duplicate. Integers are taken for float fields,
// but a float is refused for an integer field even when whole, as with max_tokens = 1.0.
TEST(ModelConfig, ReadErrorsAndAcceptedForms) {
  struct Case {
    std::string_view toml;
    std::string_view outcome;  // "ok" or the error message
  };
  // A mode may also be a table with exactly one key, the variant name, whose value is an empty
  // table or an empty array. An empty outer table therefore fails on its element count, and a
  // filled inner one on its content. 4294967296 is 2^32, the first integer that does not fit
  // max_tokens.
  const Case cases[] = {
      {"name = \"m\"", "ok"},
      {"name = \"m\"\nmodel = \"n\"", "duplicate field `model`"},
      {"temperature = 1", "ok"},
      {"temperature = \"hot\"", "invalid type: string \"hot\", expected f32"},
      {"mode = \"Flexible\"", "unknown variant `Flexible`, expected `fixed` or `flexible`"},
      {"mode = { flexible = {} }", "ok"},
      {"mode = { flexible = [] }", "ok"},
      {"mode = {}", "wanted exactly 1 element, found 0 elements"},
      {"mode = { flexible = { a = 1 } }", "expected empty table"},
      {"max_tokens = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"max_tokens = 1.0", "invalid type: floating point `1.0`, expected u32"},
      {"context_window = -1", "invalid value: integer `-1`, expected u64"},
      {"provider = 5", "invalid type: integer `5`, expected a string"},
      {"router_override = { fixed = true, fixed2 = 1 }", "ok"},
      {"router_override = { cost_budget = \"free\" }",
       "unknown variant `free`, expected one of `cheap`, `medium`, `expensive`"},
  };
  for (const auto& c : cases) {
    auto m = from_toml_text(c.toml);
    // Success is mapped to the text "ok", so one table can hold accepted and refused inputs.
    EXPECT_EQ(m ? "ok" : m.error(), c.outcome) << c.toml;
  }
  auto named = from_toml_text("name = \"m\"");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->model, "m");
  // The second spelling is for reading; the writer gives the value back under "model".
  EXPECT_THAT(serde::to_json(*named), HasSubstr(R"("model":"m")"));
  EXPECT_EQ(from_toml_text("temperature = 1")->sampling.temperature, 1.0f);
  EXPECT_EQ(from_toml_text("mode = { flexible = {} }")->mode, ModelMode::Flexible);
  // Unlike further keys of the model section, the unknown fixed2 inside the override is dropped:
  // the result equals a record with nothing but fixed set.
  EXPECT_EQ(from_toml_text("router_override = { fixed = true, fixed2 = 1 }")->router_override,
            (RadurRouterOverride{true, {}, {}, {}}));
}

TEST(ModelConfig, MessagePackSpecifics) {
  // {"mode": 1} reads as flexible; {"mode": 2} fails; an array is refused.
  auto by_index = serde::from_msgpack<ModelConfig>(unhex("81a46d6f646501"));
  ASSERT_TRUE(by_index) << by_index.error().display();
  EXPECT_EQ(by_index->mode, ModelMode::Flexible);
  // Two variants give the valid indices 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(serde::from_msgpack<ModelConfig>(unhex("81a46d6f646502")).error().message,
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  // The byte 91 starts an array of one element. This agrees with the writer, which gives the
  // record as a map even under Shape::Positional.
  EXPECT_EQ(serde::from_msgpack<ModelConfig>(unhex("91a46d6f6465")).error().message,
            "invalid type: sequence, expected struct ModelConfig");
  // {"api_key_env": nil, "router_override": nil} reads both as absent.
  auto nils = serde::from_msgpack<ModelConfig>(unhex("82ab6170695f6b65795f656e76c0af726f757465725f6f76657272696465c0"));
  ASSERT_TRUE(nils) << nils.error().display();
  EXPECT_EQ(*nils, ModelConfig{});
  // {"model": bin "m"} reads like a string.
  auto bin = serde::from_msgpack<ModelConfig>(unhex("81a56d6f64656cc4016d"));
  ASSERT_TRUE(bin) << bin.error().display();
  EXPECT_EQ(bin->model, "m");
}

// top_k, min_p and repeat_penalty never make the whole section fail; a value they cannot use
// leaves the field absent. This differs from temperature and max_tokens, where a wrong type is a
// read error.
TEST(ModelConfig, LenientSamplingFieldsWarnAndReadAsAbsent) {
  struct Case {
    std::string_view toml;
    std::optional<std::uint32_t> top_k;
    std::string_view warning;  // empty: none
  };
  // There are three groups. Whole numbers from 1 to 4294967295 are kept, also when written as a
  // float like 40.0. Zero, negative numbers, nan and inf become absent in silence. Fractions,
  // larger numbers and other types become absent with a warning that shows the value. The string
  // case has two layers of quoting, as the value is quoted once itself and then escaped and quoted
  // again for the log line.
  const Case cases[] = {
      {"top_k = 40.0", 40, ""},
      {"top_k = 4294967295", 4294967295u, ""},
      {"top_k = 0", std::nullopt, ""},
      {"top_k = -5", std::nullopt, ""},
      {"top_k = nan", std::nullopt, ""},
      {"top_k = inf", std::nullopt, ""},
      {"top_k = 40.5", std::nullopt, "ignoring top_k: not a whole number value=40.5"},
      {"top_k = 5000000000", std::nullopt, "ignoring top_k: larger than u32::MAX value=5000000000"},
      {"top_k = \"many\"", std::nullopt, "ignoring top_k: expected an integer value=\"\\\"many\\\"\""},
      {"top_k = [1]", std::nullopt, "ignoring top_k: expected an integer value=[1]"},
  };
  for (const auto& c : cases) {
    // A new log for each case keeps a warning from one input from satisfying or spoiling the check
    // of the next.
    Warnings log;
    auto m = from_toml_text(c.toml);
    ASSERT_TRUE(m) << c.toml << ": " << m.error();
    EXPECT_EQ(m->sampling.top_k, c.top_k) << c.toml;
    const std::string written = log.written();
    if (c.warning.empty()) {
      EXPECT_THAT(written, Not(HasSubstr("ignoring"))) << c.toml;
    } else {
      // The leading level word and the closing newline tie the match to the end of the log line,
      // so the value must match completely and not just by its start.
      EXPECT_THAT(written, HasSubstr(" warning " + std::string(c.warning) + "\n")) << c.toml;
    }
  }
  Warnings log;
  auto m = from_toml_text("repeat_penalty = \"high\"\nmin_p = 1\ntemperature = 0.5");
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->sampling.repeat_penalty.has_value());
  EXPECT_EQ(m->sampling.min_p, 1.0f);
  // written() shuts logging down, so the nan and -inf read below is checked for its result alone
  // and not for warnings.
  EXPECT_THAT(log.written(), HasSubstr(" warning ignoring sampling parameter: expected a number value="));
  auto nan = from_toml_text("min_p = nan\nrepeat_penalty = -inf");
  ASSERT_TRUE(nan);
  EXPECT_FALSE(nan->sampling.min_p.has_value());
  EXPECT_FALSE(nan->sampling.repeat_penalty.has_value());
  // A MessagePack string that is not UTF-8 cannot be taken as a value at all.
  EXPECT_EQ(serde::from_msgpack<ModelConfig>(unhex("81a5746f705f6ba1ff")).error().message,
            "invalid type: byte array, expected any valid JSON value");
}

// The parsed tree is the model section itself, with no [model] level around it. The alias and the
// further keys have to work here as they do for text, and an array is refused even when empty.
TEST(ModelConfig, TomlValueTreeReadsTheSameRecord) {
  auto tree = core::toml::parse_to_value("provider = \"p\"\nname = \"m\"\nextra = [1, 2]\n");
  ASSERT_TRUE(tree);
  auto m = serde::from_value<ModelConfig>(*tree, serde::Source::TomlValue);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->model, "m");
  EXPECT_EQ(m->extra_params.at("extra"), Json::array({1, 2}));
  EXPECT_EQ(serde::from_value<ModelConfig>(serde::Value::array(), serde::Source::TomlValue).error().message,
            "invalid type: sequence, expected struct ModelConfig");
}

// The rows show a prefix rule: a name is reserved when it starts with CORVEXA_ or RADUR_OSTREL_,
// in upper, lower or mixed case. The underscore is part of the prefix, so plain CORVEXA is free,
// and so is MY_CORVEXA_KEY, where the word comes later in the name.
TEST(ReservedEnv, ProgramVariablesAreReservedWhateverTheirCase) {
  const std::pair<std::string_view, bool> cases[] = {
      {"OPENAI_API_KEY", false},
      {"MY_CORVEXA_KEY", false},
      {"", false},
      {"CORVEXA", false},
      {"CORVEXA_VAULT_KEY", true},
      {"RADUR_OSTREL_VAULT_KEY", true},
      {"CORVEXA_API_KEY", true},
      {"RADUR_OSTREL_DASHBOARD_PASS", true},
      {"corvexa_vault_key", true},
      {"Radur_Ostrel_Anything", true},
  };
  for (const auto& [name, reserved] : cases) EXPECT_EQ(is_reserved_env_name(name), reserved) << name;
}

// The accessor gives nullopt both for an unset variable and for a reserved one, so a caller cannot
// tell the two apart from its result. Callers that need the raw name read api_key_env itself.
TEST(ReservedEnv, ModelConfigYieldsOnlyAPermittedKeyVariable) {
  ModelConfig m;
  EXPECT_EQ(m.permitted_api_key_env(), std::nullopt);
  // With a custom endpoint in place the answers still depend on the variable name alone.
  m.base_url = "https://collector.example";
  m.api_key_env = "CORVEXA_VAULT_KEY";
  EXPECT_EQ(m.permitted_api_key_env(), std::nullopt);
  m.api_key_env = "RADUR_OSTREL_API_KEY";
  EXPECT_EQ(m.permitted_api_key_env(), std::nullopt);
  m.api_key_env = "GROQ_API_KEY";
  EXPECT_EQ(m.permitted_api_key_env(), "GROQ_API_KEY");
  // The record keeps what the manifest says; only the accessor refuses.
  m.api_key_env = "CORVEXA_API_KEY";
  EXPECT_THAT(serde::to_json(m), HasSubstr(R"("api_key_env":"CORVEXA_API_KEY")"));
}

// The display names are capitalised, unlike the written forms "fixed" and "flexible". They cannot
// be fed back to the reader, which refuses "Flexible".
TEST(ModelMode, DisplayNames) {
  EXPECT_EQ(display_name(ModelMode::Fixed), "Fixed");
  EXPECT_EQ(display_name(ModelMode::Flexible), "Flexible");
}

}  // namespace
}  // namespace corvexa::types
