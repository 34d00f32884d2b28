/*
 * Pins the list of built-in tools that builtin_tool_definitions returns. One test compares the
 * whole list with a stored file, and the others check single rules, so that a failure points to
 * its cause: names and their order, schema shape, strict normalisation and composed descriptions.
 * The last test covers independent copies and concurrent calls.
 */
#include "runtime/tools/builtin/builtin_catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/fixture.h"
#include "types/tool/tool_schema.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::builtin;
namespace {

// The keys are inserted in the order in which the stored file has them; another order would change
// the dumped bytes.
Json catalog_json(const std::vector<types::ToolDefinition>& defs) {
  Json out = Json::array();
  for (const auto& def : defs) {
    out.push_back(Json{{"name", def.name}, {"description", def.description}, {"input_schema", def.input_schema}});
  }
  return out;
}

// The result refers into the given list, so that list must outlive it; a temporary list would
// leave it dangling. An unknown name records a failure and yields the first entry so that the test
// can go on, which needs a list that is not empty.
const types::ToolDefinition& find(const std::vector<types::ToolDefinition>& defs, std::string_view name) {
  for (const auto& def : defs) {
    if (def.name == name) return def;
  }
  ADD_FAILURE() << "no tool " << name;
  return defs.front();
}

// The catalogue is a contract with every provider: names, texts, schemas and
// key order are pinned byte for byte.
TEST(BuiltinCatalog, MatchesTheGoldenFileByteForByte) {
  const auto defs = builtin_tool_definitions();
  // The dump has no final newline while the stored file ends with one, hence the addition.
  EXPECT_EQ(dump_json(catalog_json(defs), 2) + "\n", testing::read_fixture("builtin_tool_catalog.json"));
}

TEST(BuiltinCatalog, HoldsUniqueWellFormedNamesInOrder) {
  const auto defs = builtin_tool_definitions();
  ASSERT_EQ(defs.size(), kBuiltinToolCount);
  EXPECT_EQ(defs.front().name, "file_read");
  EXPECT_EQ(defs.back().name, "tool_search");
  std::set<std::string> names;
  for (const auto& def : defs) {
    // Inserting into the set reports false for a name that is already there, which exposes
    // duplicates.
    EXPECT_TRUE(names.insert(def.name).second) << def.name;
    EXPECT_GE(def.name.size(), 8u) << def.name;
    EXPECT_LE(def.name.size(), 27u) << def.name;
    EXPECT_EQ(def.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos) << def.name;
    EXPECT_GE(def.description.size(), 38u) << def.name;
    EXPECT_LE(def.description.size(), 869u) << def.name;
    EXPECT_EQ(def.input_schema.begin().key(), "type") << def.name;
    EXPECT_EQ(def.input_schema["type"], "object") << def.name;
  }
  // Tools are chosen by prefix elsewhere: "browser_" is positions 47 to 56.
  std::vector<std::size_t> browser;
  // Positions count from 1, so index 46 is recorded as 47.
  for (std::size_t i = 0; i < defs.size(); ++i) {
    if (defs[i].name.starts_with("browser_")) browser.push_back(i + 1);
  }
  EXPECT_EQ(browser, (std::vector<std::size_t>{47, 48, 49, 50, 51, 52, 53, 54, 55, 56}));
}

TEST(BuiltinCatalog, EverySchemaSurvivesStrictNormalisation) {
  for (const auto& def : builtin_tool_definitions()) {
    const Json strict = types::normalize_schema_for_strict_validators(def.input_schema);
    ASSERT_TRUE(strict.is_object()) << def.name;
    EXPECT_EQ(strict.value("type", ""), "object") << def.name;
    ASSERT_TRUE(strict.contains("properties")) << def.name;
    // No parameter is lost or retyped on the way to a strict provider.
    for (const auto& [param, schema] : def.input_schema["properties"].items()) {
      ASSERT_TRUE(strict["properties"].contains(param)) << def.name << "." << param;
      // Some parameters may have no "type" of their own; for those only their presence is checked.
      if (schema.contains("type")) {
        EXPECT_EQ(strict["properties"][param]["type"], schema["type"]) << param;
      }
    }
    if (def.input_schema.contains("required")) {
      EXPECT_EQ(strict["required"], def.input_schema["required"]);
    }
  }
}

TEST(BuiltinCatalog, RequiredKeyAndOrderFollowTheTable) {
  const auto defs = builtin_tool_definitions();
  // An empty "required" list and no "required" key are different bytes, so each tool must keep the
  // form it has.
  const std::string kEmptyRequired = R"({"type":"object","properties":{},"required":[]})";
  const std::string kNoRequired = R"({"type":"object","properties":{}})";
  for (std::string_view name : {"system_time", "workflow_list"}) {
    EXPECT_EQ(dump_json(find(defs, name).input_schema), kEmptyRequired);
  }
  for (std::string_view name : {"location_get", "process_list", "browser_back", "hand_list"}) {
    EXPECT_EQ(dump_json(find(defs, name).input_schema), kNoRequired);
  }
  std::vector<std::string> keys;
  for (const auto& item : find(defs, "a2a_send").input_schema.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "properties", "required", "anyOf"}));
  // The custom delimiter is needed because the text contains a closing bracket followed by a
  // quote, which would end a plain raw string.
  const std::string limit = R"j({"type":"integer","description":"Max results (default 10)","minimum":1,"maximum":50})j";
  EXPECT_EQ(dump_json(find(defs, "tool_search").input_schema["properties"]["limit"]), limit);
}

TEST(BuiltinCatalog, ComposesTheMediaFormatLists) {
  const auto defs = builtin_tool_definitions();
  const std::string& stt = find(defs, "speech_to_text").description;
  const auto audio = stt.find(SUPPORTED_AUDIO_FORMATS);
  ASSERT_NE(audio, std::string::npos);
  // The search starts where the audio list was found, so the video containers must come after it.
  EXPECT_NE(stt.find(SUPPORTED_VIDEO_CONTAINERS, audio), std::string::npos);
  EXPECT_EQ(find(defs, "media_transcribe").input_schema["properties"]["path"]["description"],
            "Path to the audio or video file (relative to workspace). Audio: mp3, wav, ogg, oga, flac, m4a, webm. "
            "Video (audio track extracted, video discarded): mp4, mov, mkv, avi.");
}

TEST(BuiltinCatalog, CopiesAreIndependentAndConcurrentCallsAgree) {
  auto first = builtin_tool_definitions();
  // If callers shared one list, emptying these properties would remove "path" from the next result
  // as well.
  first.front().input_schema["properties"].clear();
  first.clear();
  const auto again = builtin_tool_definitions();
  ASSERT_EQ(again.size(), kBuiltinToolCount);
  EXPECT_TRUE(again.front().input_schema["properties"].contains("path"));

  std::vector<std::vector<types::ToolDefinition>> seen(8);
  std::vector<std::jthread> threads;
  // Each thread writes only its own slot and the outer vector is not resized meanwhile, so no lock
  // is needed.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = builtin_tool_definitions(); });
  // Destroying a jthread joins it, so all slots are complete before the comparison reads them.
  threads.clear();
  for (const auto& list : seen) EXPECT_EQ(list, again);
}

}  // namespace
}  // namespace corvexa::runtime
