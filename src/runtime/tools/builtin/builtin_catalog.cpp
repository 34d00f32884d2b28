#include "runtime/tools/builtin/builtin_catalog.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "runtime/tools/builtin/builtin_catalog_data.h"

namespace corvexa::runtime::tools::builtin {
namespace {

std::string speech_to_text_description() {
  return std::string("Transcribe audio to text using speech-to-text. Auto-selects Groq Whisper or OpenAI Whisper. "
                     "Supported audio formats: ") +
         std::string(SUPPORTED_AUDIO_FORMATS) + ". Also accepts video containers (" +
         std::string(SUPPORTED_VIDEO_CONTAINERS) +
         ") \u2014 the audio track is extracted server-side and the video is discarded.";
}

std::string media_transcribe_path_description() {
  return std::string("Path to the audio or video file (relative to workspace). Audio: ") +
         std::string(SUPPORTED_AUDIO_FORMATS) + ". Video (audio track extracted, video discarded): " +
         std::string(SUPPORTED_VIDEO_CONTAINERS) + ".";
}

// Reads the embedded table (key order kept) and fills in the two texts that
// are composed from the format lists. The table is built into the program, so a
// parse failure is a build fault: it throws and ends the process.
std::vector<types::ToolDefinition> build_catalog() {
  const Json table = Json::parse(kBuiltinCatalogJson);
  std::vector<types::ToolDefinition> list;
  list.reserve(table.size());
  for (const Json& entry : table) {
    types::ToolDefinition def{entry.at("name").get<std::string>(), entry.at("description").get<std::string>(),
                              entry.at("input_schema")};
    if (def.name == "speech_to_text") def.description = speech_to_text_description();
    if (def.name == "media_transcribe") {
      def.input_schema["properties"]["path"]["description"] = media_transcribe_path_description();
    }
    list.push_back(std::move(def));
  }
  return list;
}

}  // namespace

std::vector<types::ToolDefinition> builtin_tool_definitions() {
  // The one-time cell: a function-local static is built by exactly one
  // thread while concurrent first callers wait, then read without a lock.
  static const std::vector<types::ToolDefinition> defns = build_catalog();
  return defns;
}

bool is_builtin_tool_name(std::string_view name) {
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> out;
    for (const auto& tool : builtin_tool_definitions()) out.insert(tool.name);
    return out;
  }();
  return names.contains(name);
}

std::vector<types::ToolDefinition> select_native_tools(std::span<const types::ToolDefinition> available) {
  const auto in_core = [](std::string_view name) {
    return std::find(kNativeCoreTools.begin(), kNativeCoreTools.end(), name) != kNativeCoreTools.end();
  };
  std::vector<types::ToolDefinition> kept;
  for (const auto& tool : available) {
    if (in_core(tool.name)) kept.push_back(tool);
  }
  for (const std::string_view name : kNativeCoreTools) {
    const bool shipped =
        std::any_of(kept.begin(), kept.end(), [&](const types::ToolDefinition& t) { return t.name == name; });
    if (shipped) continue;
    if (is_builtin_tool_name(name)) {
      core::log::event(core::log::Level::Debug,
                       fmt::format("native tool \"{}\" is not in this agent's granted set, so lazy mode will not ship it",
                                   name));
    } else {
      core::log::event(core::log::Level::Warn,
                       fmt::format("native tool \"{}\" has no entry in builtin_tool_definitions()", name));
    }
  }
  return kept;
}

}  // namespace corvexa::runtime::tools::builtin
