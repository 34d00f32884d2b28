// The media generation tools in turns of the built daemon, against fake
// OpenAI and MiniMax media providers on loopback: "image_generate" writes
// the picture into the workspace and the upload store the API serves;
// "text_to_speech" saves the audio, hands it to `ffmpeg` (a fake of our own
// first on PATH) for OGG Opus and falls back to the provider's format with
// a warning when the converter is missing or fails; video and music reach
// MiniMax; and speech is offered only once the operator switched `[tts]` on.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "core/env.h"
#include "e2e/agent_daemon.h"
#include "support/http_wire.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "a drawn fox";

// Converts when the audio is sound, fails with six lines of complaint when it
// holds the word BROKEN (after starting the file it was asked for), and
// records its arguments beside itself.
constexpr std::string_view kFakeFfmpeg = R"(#!/bin/sh
for target; do :; done
echo "$@" > "$(dirname "$0")/args.txt"
cat > "$target.in"
if grep -q BROKEN "$target.in"; then
  rm -f "$target.in"
  printf 'partial' > "$target"
  printf 'one\ntwo\nthree\nfour\nfive\nsix\n' >&2
  exit 1
fi
printf 'OggS' > "$target"
cat "$target.in" >> "$target"
rm -f "$target.in"
)";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DaemonMediaGeneration : public AgentDaemonTest {
 protected:
  // The provider answers by path for the whole test: images with kPng,
  // speech with the text it was asked to speak, so each call picks its audio.
  void SetUp() override {
    media_.serve_unscripted([](const RecordedRequest& request) {
      if (request.path.ends_with("/images/generations")) {
        return FakeOpenAiServer::json_reply(
            200, Json{{"data", Json::array({Json{{"b64_json", core::base64_encode(kPng)}}})}});
      }
      // MiniMax: a video task that has finished, and music as hex text.
      if (request.path.ends_with("/query/video_generation")) {
        return FakeOpenAiServer::json_reply(
            200, Json{{"status", "Success"}, {"file_id", "file-1"}, {"video_width", 1280}, {"video_height", 720}});
      }
      if (request.path.ends_with("/video_generation")) {
        return FakeOpenAiServer::json_reply(200, Json{{"task_id", "vid-1"}, {"base_resp", {{"status_code", 0}}}});
      }
      if (request.path.ends_with("/files/retrieve")) {
        return FakeOpenAiServer::json_reply(200, Json{{"file", {{"download_url", "https://cdn.example/vid-1.mp4"}}}});
      }
      if (request.path.ends_with("/music_generation")) {
        return FakeOpenAiServer::json_reply(
            200, Json{{"data", {{"audio", "4944332074756e65"}}}, {"extra_info", {{"music_duration", 3000}}}});
      }
      if (request.path.ends_with("/audio/speech")) {
        return FakeOpenAiServer::Reply{.status = 200,
                                       .headers = {{"Content-Type", "audio/mpeg"}},
                                       .body = {ScriptedSegment{request.json()["input"].get<std::string>()}}};
      }
      return FakeOpenAiServer::json_reply(404, Json{{"error", {{"message", "no such path"}}}});
    });
  }

  // An agent holding every tool, on a home whose OpenAI media provider is the
  // fake, with `[tts]` as given; the daemon's PATH is `path` when given.
  void start(std::string_view tts_section, std::optional<std::string> path = std::nullopt) {
    write_file(home_.path() / "config.toml",
               "[provider_urls]\nopenai = \"" + media_.base_url() + "\"\nminimax = \"" + media_.base_url() +
                   "\"\n\n" + std::string(tts_section));
    auto manifest = agent_manifest("artist");
    manifest.capabilities.tools = {"*"};
    manifest.model.context_window = 200'000;
    // Every tool is declared to the model, so the offer can be read from
    // its request.
    manifest.metadata["lazy_tools"] = false;
    std::vector<std::pair<std::string, std::string>> env{{"OPENAI_API_KEY", "sk-media"},
                                                         {"MINIMAX_API_KEY", "mm-media"}};
    if (path) env.emplace_back("PATH", *path);
    start_with(std::move(manifest), env);
  }

  // One turn in which the model calls `tool` with `arguments`; answers the
  // tool's answer as the model's next request carried it, and the names of
  // the tools that request offered.
  std::pair<std::string, std::vector<std::string>> call_tool(const std::string& tool, const std::string& arguments) {
    const std::size_t before = provider_.requests().size();
    provider_.enqueue_chat("", {{"call-" + tool, tool, arguments}});
    provider_.enqueue_chat("Done.");
    const auto answers = http_exchange(port_, post_request("/api/agents/" + radur_ + "/message", "application/json",
                                                           Json{{"message", "use " + tool}}.dump()));
    EXPECT_EQ(answers.size(), 1u);
    const auto requests = provider_.requests();
    if (requests.size() < before + 2) {
      ADD_FAILURE() << "the turn made " << requests.size() - before << " model call(s)";
      return {};
    }
    std::vector<std::string> offered;
    const Json first = requests[before].json();
    for (const auto& t : first["tools"]) offered.push_back(t["function"]["name"].get<std::string>());
    std::string answer;
    const Json second = requests[before + 1].json();
    for (const auto& m : second["messages"]) {
      if (m["role"] == "tool") answer = m["content"].get<std::string>();
    }
    return {answer, offered};
  }

  Json report_of(const std::string& tool, const std::string& arguments) {
    const std::string answer = call_tool(tool, arguments).first;
    try {
      return Json::parse(answer);
    } catch (const Json::exception&) {
      ADD_FAILURE() << tool << " answered " << answer;
      return Json::object();
    }
  }

  FakeOpenAiServer media_;
};

TEST_F(DaemonMediaGeneration, AGeneratedImageLandsInTheWorkspaceAndTheUploadStore) {
  start("");
  const Json report = report_of("image_generate", R"({"prompt":"a fox","count":20,"width":-5})");
  EXPECT_EQ(report["provider"], "openai");
  EXPECT_EQ(report["images_generated"], 1);
  EXPECT_TRUE(report["revised_prompt"].is_null());
  ASSERT_EQ(report["saved_to"].size(), 1u) << report;
  const fs::path saved = report["saved_to"][0].get<std::string>();
  EXPECT_TRUE(fs::equivalent(saved.parent_path(), workspace_ / "output")) << saved;
  EXPECT_EQ(saved.extension(), ".png");
  EXPECT_EQ(read_all(saved), kPng);
  ASSERT_EQ(report["image_urls"].size(), 1u) << report;
  const auto served = http_get(port_, report["image_urls"][0].get<std::string>());
  EXPECT_EQ(served.status, 200u);
  EXPECT_EQ(served.body, kPng);

  // The count was cut to nine, and a negative width was left out.
  const auto seen = media_.requests();
  const auto asked = std::find_if(seen.begin(), seen.end(),
                                  [](const RecordedRequest& r) { return r.path.ends_with("/images/generations"); });
  ASSERT_NE(asked, seen.end());
  EXPECT_EQ(asked->json()["n"], 9);
  EXPECT_EQ(asked->json()["size"], "1024x1024");
  EXPECT_EQ(asked->header("authorization"), "Bearer sk-media");

  struct Refusal {
    std::string arguments;
    std::string answer;
  };
  for (const Refusal& c : std::vector<Refusal>{
           {R"({"prompt":7})", "Error: Missing required parameter 'prompt'"},
           {R"({"prompt":"a fox","count":0})", "Error: Invalid parameter 'request': Invalid count 0. Must be 1-9"},
           {R"({"prompt":"a\u0001fox"})", "Error: Invalid parameter 'request': Prompt contains invalid control characters"},
           {R"({"prompt":"a fox","provider":"nowhere"})", "Error: Upstream error: "},
       }) {
    const std::string answer = call_tool("image_generate", c.arguments).first;
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.arguments << " answered " << answer;
  }
}

TEST_F(DaemonMediaGeneration, SpeechIsSavedConvertedOrKeptWithAWarning) {
  TempDir bin;
  write_file(bin.path() / "ffmpeg", kFakeFfmpeg);
  ::chmod((bin.path() / "ffmpeg").c_str(), 0755);
  start("[tts]\nenabled = true\noutput_format = \"ogg_opus\"\n",
        bin.path().string() + ":" + core::env_get("PATH").value_or("/usr/bin:/bin"));

  // Converted: the configured output format, the converter's own file.
  Json report = report_of("text_to_speech", R"({"text":"hello porch"})");
  EXPECT_EQ(report["format"], "ogg");
  EXPECT_EQ(report["provider"], "openai");
  EXPECT_FALSE(report.contains("warning")) << report;
  fs::path saved = report["saved_to"].get<std::string>();
  EXPECT_TRUE(fs::equivalent(saved.parent_path(), workspace_ / "output")) << saved;
  EXPECT_EQ(saved.extension(), ".ogg");
  EXPECT_EQ(read_all(saved), "OggShello porch");
  EXPECT_EQ(report["size_bytes"], 15);
  const std::string args = read_all(bin.path() / "args.txt");
  EXPECT_TRUE(args.starts_with("-y -i pipe:0 -c:a libopus -b:a 32k -ar 48000 -ac 1 ")) << args;

  // Already Opus: no conversion, the provider's format kept.
  report = report_of("text_to_speech", R"({"text":"quiet","format":"opus"})");
  EXPECT_EQ(report["format"], "opus");
  EXPECT_EQ(fs::path(report["saved_to"].get<std::string>()).extension(), ".opus");

  // The converter fails: no partial file, the audio kept with the last five
  // lines of its complaint.
  report = report_of("text_to_speech", R"({"text":"BROKEN tape"})");
  EXPECT_EQ(report["format"], "mp3");
  EXPECT_EQ(report["warning"],
            "OGG Opus conversion failed, saved as mp3: ffmpeg conversion to OGG Opus failed (exit 1): "
            "two\nthree\nfour\nfive\nsix");
  saved = report["saved_to"].get<std::string>();
  EXPECT_EQ(read_all(saved), "BROKEN tape");
  std::size_t oggs = 0;
  for (const auto& entry : fs::directory_iterator(workspace_ / "output")) oggs += entry.path().extension() == ".ogg";
  EXPECT_EQ(oggs, 1u) << "only the first call's converted file";

  // A format word that could steer the path is not used as the extension.
  report = report_of("text_to_speech", R"({"text":"odd","format":"../../x","output_format":"mp3"})");
  EXPECT_EQ(fs::path(report["saved_to"].get<std::string>()).extension(), ".bin") << report;

  EXPECT_EQ(call_tool("text_to_speech", R"({"voice":"alloy"})").first, "Error: Missing required parameter 'text'");
}

TEST_F(DaemonMediaGeneration, WithoutTheConverterTheAudioKeepsItsFormat) {
  // A PATH of an empty folder: no converter to be found.
  TempDir bin;
  start("[tts]\nenabled = true\n", bin.path().string());
  const Json report = report_of("text_to_speech", R"({"text":"plain","output_format":"ogg_opus"})");
  EXPECT_EQ(report["format"], "mp3");
  EXPECT_EQ(report["warning"], "ffmpeg not found; saved as original format instead of ogg_opus");
  EXPECT_EQ(read_all(report["saved_to"].get<std::string>()), "plain");
}

// Video and music have one provider here, MiniMax, which the tools find
// for both capabilities: the video task goes from submission to its link,
// and the music lands in the workspace.
TEST_F(DaemonMediaGeneration, VideoAndMusicReachTheirProvider) {
  start("");
  Json report = report_of("video_generate", R"({"prompt":"a fox at dusk","duration":6})");
  EXPECT_EQ(report, (Json{{"task_id", "vid-1"},
                          {"provider", "minimax"},
                          {"status", "submitted"},
                          {"note", "Use video_status tool with this task_id to check progress"}}));
  // The media route submits through the same driver.
  const auto submitted = http_exchange(
      port_, post_request("/api/media/video", "application/json", R"({"prompt":"a fox","duration_secs":6})"));
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].status, 202u) << submitted[0].body;
  EXPECT_EQ(submitted[0].body, R"({"task_id":"vid-1","provider":"minimax"})");

  report = report_of("video_status", R"({"task_id":"vid-1","provider":"minimax"})");
  EXPECT_EQ(report, (Json{{"status", "completed"},
                          {"file_url", "https://cdn.example/vid-1.mp4"},
                          {"width", 1280},
                          {"height", 720},
                          {"duration_secs", nullptr},
                          {"provider", "minimax"},
                          {"model", "hailuo"}}));
  report = report_of("music_generate", R"({"prompt":"porch blues","instrumental":true})");
  const fs::path saved = report["saved_to"].get<std::string>();
  EXPECT_TRUE(fs::equivalent(saved.parent_path(), workspace_ / "output")) << saved;
  EXPECT_EQ(saved.extension(), ".mp3");
  EXPECT_EQ(read_all(saved), "ID3 tune");
  EXPECT_EQ(report["provider"], "minimax");
  EXPECT_EQ(report["model"], "music-2.5");
  EXPECT_EQ(report["duration_ms"], 3000);
  EXPECT_FALSE(report.contains("audio_base64"));

  const auto seen = media_.requests();
  const auto asked = std::find_if(seen.begin(), seen.end(),
                                  [](const RecordedRequest& r) { return r.path.ends_with("/music_generation"); });
  ASSERT_NE(asked, seen.end());
  EXPECT_EQ(asked->header("authorization"), "Bearer mm-media");
  EXPECT_EQ(asked->json()["is_instrumental"], true);
  EXPECT_EQ(asked->json()["prompt"], "porch blues");
}

TEST_F(DaemonMediaGeneration, SpeechIsOfferedOnlyWhenSwitchedOn) {
  start("");
  const auto offered = call_tool("system_time", "{}").second;
  EXPECT_NE(std::find(offered.begin(), offered.end(), "image_generate"), offered.end());
  EXPECT_EQ(std::find(offered.begin(), offered.end(), "text_to_speech"), offered.end());
}

}  // namespace
}  // namespace corvexa::testing
