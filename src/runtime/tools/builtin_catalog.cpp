#include "runtime/tools/builtin_catalog.h"

#include <string>
#include <utility>

#include "runtime/tools/builtin_catalog_data.h"

namespace corvexa::runtime {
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

}  // namespace corvexa::runtime
