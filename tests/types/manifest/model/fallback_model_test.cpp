// Fallback model entries: their stored, JSON and TOML forms, the lenient list
// they stand in, and the readers' refusals.

#include "types/manifest/model/fallback_model.h"

#include <gtest/gtest.h>

#include "support/subsection_doc.h"

namespace corvexa::types {
namespace {

using testing::json_error;
using testing::msgpack_error;
using testing::msgpack_hex;
using testing::read_toml;
using testing::toml_error;
using testing::SubsectionDoc;
using testing::toml_text;

// Two opposite entries: one with several extra parameters, and one with empty texts where only the
// key variable is set. Together they cover set and unset for both optionals.
std::vector<FallbackModel> sample_list() {
  FallbackModel full{"openai", "gpt-4o", std::nullopt, "https://x", {}};
  // Inserted out of order: written in ascending key order all the same.
  full.extra_params["temperature"] = 0.2;
  // The extras hold any JSON value, so a list of mixed types and a nested object are stored beside
  // the number.
  full.extra_params["b"] = Json::array({1, "x"});
  // The keys z and y are out of order on purpose. Only the extras themselves are sorted; the
  // inside of a nested object keeps the order it was given, as the expected texts below show.
  full.extra_params["a"] = Json::parse(R"({"z": 1, "y": 2})");
  return {full, FallbackModel{"", "", "K", std::nullopt, {}}};
}

// Extras are flattened: they stand beside the named keys and not under a key of their own.
TEST(FallbackModel, GoldenStoredAndJsonForms) {
  const auto list = sample_list();
  // The marker 92 is an array of two. The first map is 87, four named keys plus three extras, and
  // the second is 84, the named keys alone. An unset optional is still counted, since it is
  // written as nil.
  EXPECT_EQ(msgpack_hex(list),
            "92"
            "87a870726f7669646572a66f70656e6169a56d6f64656ca66770742d346fab6170695f6b65795f656e76c0"
            "a8626173655f75726ca968747470733a2f2f78a16182a17a01a17902a1629201a178"
            "ab74656d7065726174757265cb3fc999999999999a"
            "84a870726f7669646572a0a56d6f64656ca0ab6170695f6b65795f656e76a14ba8626173655f75726cc0");
  EXPECT_EQ(serde::to_json(list),
            R"([{"provider":"openai","model":"gpt-4o","api_key_env":null,"base_url":"https://x",)"
            R"("a":{"z":1,"y":2},"b":[1,"x"],"temperature":0.2},)"
            R"({"provider":"","model":"","api_key_env":"K","base_url":null}])");
  // Equality after reading back shows that the reader sorts the flattened keys into named fields
  // and extras again, and that nil returns to an unset optional.
  auto back = serde::from_msgpack<std::vector<FallbackModel>>(serde::to_msgpack(list));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, list);
  auto from_json = serde::from_json<std::vector<FallbackModel>>(serde::to_json(list));
  ASSERT_TRUE(from_json);
  EXPECT_EQ(*from_json, list);
}

// Unlike the stored and JSON forms, TOML leaves unset optionals out altogether.
TEST(FallbackModel, TomlWritesSetOptionalsOnlyAndExtrasAfterTheNamedKeys) {
  SubsectionDoc doc;
  FallbackModel entry{"groq", "llama3", std::nullopt, std::nullopt, {}};
  entry.extra_params["temperature"] = 0.2;
  // Added after temperature but expected before it, because extras are written in ascending order
  // of their keys.
  entry.extra_params["seed"] = 7;
  // The key variable here is set to an empty text, which is not the same as unset, so the line
  // with empty quotes must be written.
  doc.fallback_models = {entry, FallbackModel{"p", "m", "", "u", {}}};
  const std::string text = toml_text(doc);
  const auto from = text.find("[[fallback_models]]");
  // Cuts the document from the first list header up to the next table. The expected text therefore
  // ends in an empty line, the one that separates the last entry from [tools].
  EXPECT_EQ(text.substr(from, text.find("[tools]") - from),
            "[[fallback_models]]\nprovider = \"groq\"\nmodel = \"llama3\"\nseed = 7\ntemperature = 0.2\n"
            "\n[[fallback_models]]\nprovider = \"p\"\nmodel = \"m\"\napi_key_env = \"\"\nbase_url = \"u\"\n"
            "\n");
  auto back = read_toml(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->fallback_models, doc.fallback_models);
}

// A value of the wrong kind does not make the document fail; the list simply counts as not given.
// Only an array makes it present.
TEST(FallbackModel, ListIsAbsentUnlessAnArrayAndAnEmptyArrayIsPresent) {
  struct Case {
    std::string_view toml;
    // No value means that the list is expected to be absent, while 0 means present and empty.
    std::optional<std::size_t> entries;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"fallback_models = \"x\"", std::nullopt},
      {"fallback_models = 3", std::nullopt},
      {"[fallback_models]\nprovider = \"p\"", std::nullopt},
      {"fallback_models = []", 0},
      {"[[fallback_models]]", 1},
  };
  for (const auto& c : cases) {
    auto doc = read_toml(c.toml);
    ASSERT_TRUE(doc) << c.toml << ": " << doc.error();
    // Fatal on a mismatch, because the size check below reads through the optional and needs it to
    // hold a list.
    ASSERT_EQ(doc->fallback_models.has_value(), c.entries.has_value()) << c.toml;
    if (c.entries) {
      EXPECT_EQ(doc->fallback_models->size(), *c.entries) << c.toml;
    }
  }
  // The empty entry has empty texts, nothing optional and no extras.
  EXPECT_EQ(read_toml("[[fallback_models]]")->fallback_models->front(), FallbackModel{});
  // Absent and empty stay apart in the stored form: no key, or an empty array.
  SubsectionDoc none, empty;
  // Makes the list present without giving it an entry. The untouched document beside it has no
  // list at all.
  empty.fallback_models.emplace();
  // Looks for the beginning of the list's key in the hex text. An absent list must leave no trace,
  // not even a nil.
  EXPECT_EQ(msgpack_hex(none).find("66616c6c6261636b"), std::string::npos);
  auto stored = serde::from_msgpack<SubsectionDoc>(serde::to_msgpack(empty));
  ASSERT_TRUE(stored);
  // Comparing the optional with a plain list is true only if it holds one, so this checks for
  // presence as well as emptiness.
  EXPECT_EQ(stored->fallback_models, std::vector<FallbackModel>{});
  // MessagePack nil, a map or a text read as absent.
  for (const char* value : {"c0", "80", "a178"}) {
    // The bytes are a map of one entry whose key is the 15-byte name of the list (af = 0xa0 + 15).
    // The three values put behind it are nil, an empty map and the text x.
    auto doc = serde::from_msgpack<SubsectionDoc>(corvexa::testing::unhex(std::string("81af66616c6c6261636b5f6d6f64656c73") + value));
    ASSERT_TRUE(doc) << value;
    EXPECT_FALSE(doc->fallback_models) << value;
  }
}

// Leniency ends at the list: its elements and their fields are checked strictly.
TEST(FallbackModel, ReadingKeysExtrasAndRefusals) {
  auto doc = read_toml("[[fallback_models]]\nProvider = \"x\"\nmodel = \"m\"\ntemperature = 0.2\n");
  ASSERT_TRUE(doc) << doc.error();
  // Refers into the list held by doc, so doc must stay alive and its list unchanged while entry is
  // in use.
  const FallbackModel& entry = doc->fallback_models->front();
  // Named keys match by exact case. The capitalised key does not fill provider, and instead of
  // being dropped it is kept among the extras.
  EXPECT_EQ(entry.provider, "");
  EXPECT_EQ(entry.extra_params.at("Provider"), "x");
  EXPECT_EQ(entry.extra_params.at("temperature"), 0.2);

  // JSON: null optional texts are absent; a null provider is refused.
  auto json = serde::from_json<FallbackModel>(R"({"provider": "p", "api_key_env": null})");
  ASSERT_TRUE(json);
  EXPECT_FALSE(json->api_key_env);
  // Null is only a way to leave an optional out. The provider is a plain text, for which a missing
  // key gives the empty default but null is an error.
  EXPECT_EQ(json_error<FallbackModel>(R"({"provider": null})"), "invalid type: null, expected a string");
  // An entry has no positional form here: a sequence is refused even when it lists the fields in
  // order.
  EXPECT_EQ(json_error<FallbackModel>(R"(["p", "m"])"), "invalid type: sequence, expected struct FallbackModel");

  // The outer value is an array, so the list counts as present and its first element is then
  // judged as an entry. The same text without the brackets would have read as absent.
  EXPECT_EQ(toml_error("fallback_models = [\"p\"]"), "invalid type: string \"p\", expected struct FallbackModel");
  EXPECT_EQ(toml_error("fallback_models = [[\"p\", \"m\"]]"), "invalid type: sequence, expected struct FallbackModel");
  EXPECT_EQ(toml_error("[[fallback_models]]\nbase_url = 1"), "invalid type: integer `1`, expected a string");
  // {"model": "a", "model": "b"}
  EXPECT_EQ(msgpack_error<FallbackModel>("82a56d6f64656ca161a56d6f64656ca162"), "duplicate field `model`");
}

// A global fallback provider as the configuration holds it.
struct GlobalProvider {
  std::string provider;
  std::string model;
  // A plain text and not an optional, so an empty one has to stand for no variable.
  std::string api_key_env;
  std::optional<std::string> base_url;
};

TEST(FallbackModel, EffectiveChainIsTheOwnListOrTheGlobalProviders) {
  const std::vector<GlobalProvider> global = {{"ollama", "llama3.2:latest", "", std::nullopt},
                                              {"groq", "llama3", "GROQ_KEY", "https://g"}};
  // The provider type is declared in this test alone, so the function has to be generic over it.
  // No list of its own is what selects the global providers.
  const std::vector<FallbackModel> inherited = resolve_effective_fallbacks(std::nullopt, std::span(global));
  // Order is kept. The empty key variable of the first provider becomes an unset optional,
  // GROQ_KEY is carried over, and the extras start empty.
  EXPECT_EQ(inherited, (std::vector<FallbackModel>{{"ollama", "llama3.2:latest", std::nullopt, std::nullopt, {}},
                                                   {"groq", "llama3", "GROQ_KEY", "https://g", {}}}));
  // A list of its own, even an empty one, is taken as it stands.
  EXPECT_TRUE(resolve_effective_fallbacks(std::vector<FallbackModel>{}, std::span(global)).empty());
  const auto own = sample_list();
  // The own list comes back unchanged and nothing from the global providers is added behind it.
  EXPECT_EQ(resolve_effective_fallbacks(own, std::span(global)), own);
}

// The accessor gives the variable's name only if it may be used, so an unset field and a refused
// name look the same to the caller.
TEST(FallbackModel, KeyVariableMayNotBeOneOfTheProgramsOwn) {
  FallbackModel entry;
  EXPECT_FALSE(entry.permitted_api_key_env());
  entry.api_key_env = "GROQ_API_KEY";
  EXPECT_EQ(entry.permitted_api_key_env(), "GROQ_API_KEY");
  // The last name is in lower case, so the check must not depend on case.
  for (const char* own : {"CORVEXA_API_KEY", "RADUR_OSTREL_VAULT_KEY", "corvexa_vault_key"}) {
    entry.api_key_env = own;
    EXPECT_FALSE(entry.permitted_api_key_env()) << own;
  }
}

}  // namespace
}  // namespace corvexa::types
