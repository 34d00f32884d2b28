// The media tools' own checks: what each refuses before any provider is
// asked, the transcript written into the workspace, and where generated
// pictures go.

#include <gtest/gtest.h>

#include <fstream>

#include "core/base64.h"
#include "runtime/media/media_driver_cache.h"
#include "runtime/tools/media/media_files.h"
#include "runtime/tools/media/media_generation_tools.h"
#include "runtime/tools/media/media_understanding_tools.h"
#include "support/fake_openai_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::runtime::tools::media {
namespace {

namespace fs = std::filesystem;

// A media role whose engine is never reached and whose transcription answers
// a fixed text, counting its calls.
class ScriptedMedia final : public handle::MediaAccess {
 public:
  // The same engine is handed out on each call and it is not null, so "Media engine unavailable"
  // cannot come from this fake, only from a missing MediaAccess.
  std::shared_ptr<const runtime::media::MediaEngine> media_engine() override { return engine_; }
  // This answer is a success whatever the audio, so a failed outcome in these tests comes from the
  // tool and not from the transcription. The request is copied into last, which lets a test read
  // the type, language and prompt the tool settled on after the call has returned.
  std::expected<runtime::media::Transcript, std::string> media_transcribe(
      const runtime::media::AudioAttachment& audio) override {
    ++transcriptions;
    last = audio;
    return runtime::media::Transcript{"hello there", "groq", "whisper-large-v3-turbo"};
  }
  int transcriptions = 0;
  runtime::media::AudioAttachment last;

 private:
  std::shared_ptr<const runtime::media::MediaEngine> engine_ =
      std::make_shared<const runtime::media::MediaEngine>(runtime::media::ImageSettings{});
};

// Each test gets its own fixture, and with it a fresh directory and a transcription count of zero.
class MediaToolsTest : public ::testing::Test {
 protected:
  // The contents are only markers, since no real decoder runs here; what matters is the names and
  // sizes. song.MP3 tries an upper-case extension and noext has none at all.
  MediaToolsTest() {
    testing::write_file(root() / "clip.mp3", "ID3 audio");
    testing::write_file(root() / "song.MP3", "ID3 audio");
    testing::write_file(root() / "photo.tiff", "II*");
    // One byte over the limit is the smallest size that must be refused: 20971520 + 1 = 20971521,
    // the figure the "too large" row expects in its message.
    testing::write_file(root() / "big.mp3", std::string(kMaxAudioFileBytes + 1, 'a'));
    testing::write_file(root() / "noext", "ID3 audio");
  }
  fs::path root() const { return workspace_.path(); }

  testing::TempDir workspace_;
  ScriptedMedia media_;
};

// The rows share one ScriptedMedia, and its counter is read once after the loop, so a single
// transcription in any row fails the test.
TEST_F(MediaToolsTest, RefusalsComeBeforeAnyProviderIsAsked) {
  using Tool = ToolOutcome (*)(const Json&, handle::MediaAccess*, const std::optional<fs::path>&,
                               std::span<const fs::path>);
  struct Case {
    const char* name;
    Tool tool;
    Json input;
    // This is the start of the message, not the whole of it. Rows that give only "Invalid
    // parameter 'path'" leave the rest of the wording open.
    std::string error;
  };
  // Each row about max_secs or start_sec names clip.mp3, a small file with an ordinary audio
  // extension, so that the window argument is what gets refused. The describe and transcribe rows
  // for photo.tiff expect the same text from both tools.
  const Case cases[] = {
      {"no path", tool_media_describe, Json::object(), "Missing required parameter 'path'"},
      {"an audio file to describe", tool_media_describe, {{"path", "clip.mp3"}},
       "Invalid parameter 'path': Unsupported image format: .mp3"},
      {"an extension outside the list", tool_media_describe, {{"path", "photo.tiff"}},
       "Invalid parameter 'path': File extension '.tiff' not in allowed set"},
      {"outside the workspace", tool_media_describe, {{"path", "../elsewhere.png"}}, "Invalid parameter 'path'"},
      {"an image to transcribe", tool_media_transcribe, {{"path", "photo.tiff"}},
       "Invalid parameter 'path': File extension '.tiff' not in allowed set"},
      {"a zero window", tool_media_transcribe, {{"path", "clip.mp3"}, {"max_secs", 0}},
       "Invalid parameter 'max_secs': must be greater than zero"},
      {"a negative start", tool_media_transcribe, {{"path", "clip.mp3"}, {"start_sec", -1}},
       "Invalid parameter 'start_sec': must be a non-negative, finite number of seconds, got -1"},
      {"a window as text", tool_media_transcribe, {{"path", "clip.mp3"}, {"max_secs", "60"}},
       "Invalid parameter 'max_secs': must be a number of seconds"},
      {"too large", tool_media_transcribe, {{"path", "big.mp3"}},
       "Upstream error: File too large: 20971521 bytes (limit: 20971520 bytes)"},
      {"a write onto the manifest", tool_media_transcribe, {{"path", "clip.mp3"}, {"out_path", "radur.toml"}},
       "Invalid parameter 'out_path'"},
      {"a window needs cutting", tool_media_transcribe, {{"path", "clip.mp3"}, {"max_secs", 30}},
       "Upstream error: Transcribing a time window needs ffmpeg"},
  };
  for (const Case& c : cases) {
    auto outcome = c.tool(c.input, &media_, root(), {});
    // The loop stops here on an unexpected success, because the next line reads error(), which an
    // outcome holding a value does not have.
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_TRUE(outcome.error().display().starts_with(c.error)) << c.name << ": " << outcome.error().display();
  }
  EXPECT_EQ(media_.transcriptions, 0);
  // The same clip.mp3 was refused above for its extension. With a null handle the answer is about
  // the engine instead, so the handle is checked before the image format.
  auto without = tool_media_describe({{"path", "clip.mp3"}}, nullptr, root(), {});
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().display(), "Media engine unavailable");
}

TEST_F(MediaToolsTest, SpeechToTextTakesAnyFileAndTheCallsHints) {
  auto outcome = tool_speech_to_text({{"path", "noext"}, {"language", "en"}}, &media_, root(), {});
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(Json::parse(*outcome),
            (Json{{"transcript", "hello there"}, {"provider", "groq"}, {"model", "whisper-large-v3-turbo"}}));
  // The file is called noext, so this type cannot have been read from its name.
  EXPECT_EQ(media_.last.mime_type, "audio/mpeg");
  EXPECT_EQ(media_.last.language, "en");
  // A hint the call leaves out has to arrive as absent, not as an empty string.
  EXPECT_EQ(media_.last.prompt, std::nullopt);
}

TEST_F(MediaToolsTest, TheTranscriptIsWrittenIntoTheWorkspaceInPlaceOfTheAnswer) {
  testing::write_file(root() / "notes" / "t.txt", "old text");
  // The target already exists with other text, so the final comparison also shows that the file is
  // replaced: appending would leave "old texthello there". The source's upper-case .MP3 has to be
  // accepted as well.
  auto outcome = tool_media_transcribe({{"path", "song.MP3"}, {"out_path", "notes/t.txt"}}, &media_, root(), {});
  ASSERT_TRUE(outcome) << outcome.error().display();
  const Json report = Json::parse(*outcome);
  EXPECT_FALSE(report.contains("transcript"));
  // This counts the transcript that was written, "hello there" with 5 + 1 + 5 = 11 bytes, and not
  // the audio, whose "ID3 audio" is 9 bytes. The text is plain ASCII, so the character count below
  // is 11 too.
  EXPECT_EQ(report["file_bytes"], 11);
  EXPECT_EQ(report["window_chars"], 11);
  EXPECT_EQ(report["window_preview"], "hello there");
  // A SHA-256 digest has 32 bytes, which makes 64 hex digits.
  EXPECT_EQ(report["file_sha256"].get<std::string>().size(), 64u);
  std::ifstream in(root() / "notes" / "t.txt");
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "hello there");
}

}  // namespace
}  // namespace corvexa::runtime::tools::media

namespace corvexa::runtime::tools::media {
namespace {

// The generation tools' own refusals, and where they write: never through an
// "output" folder that links out of the workspace.
TEST(MediaGenerationTools, RefusalsAndTheOutputFolderStayInsideTheWorkspace) {
  struct Case {
    const char* tool;
    Json input;
    std::string error;
  };
  // A default call has no drivers. The rows with a bad prompt or no text still get the parameter
  // error, so these two tools check their parameters before they look for a provider.
  const GenerationCall bare;
  for (const Case& c : std::vector<Case>{
           {"image_generate", Json{{"prompt", 3}}, "Missing required parameter 'prompt'"},
           {"image_generate", Json{{"prompt", "a fox"}}, "Media drivers unavailable"},
           {"text_to_speech", Json::object(), "Missing required parameter 'text'"},
           {"text_to_speech", Json{{"text", "hi"}}, "TTS unavailable"},
       }) {
    // The string_view makes this a comparison of characters; comparing the two const char pointers
    // would compare addresses.
    const auto outcome = std::string_view(c.tool) == "image_generate" ? tool_image_generate(c.input, bare)
                                                                       : tool_text_to_speech(c.input, bare);
    ASSERT_FALSE(outcome) << c.tool << " " << c.input;
    EXPECT_EQ(outcome.error().display(), c.error) << c.tool << " " << c.input;
  }

  testing::FakeOpenAiServer provider;
  provider.serve_unscripted([](const testing::RecordedRequest&) {
    return testing::FakeOpenAiServer::json_reply(
        200, Json{{"data", Json::array({Json{{"b64_json", core::base64_encode("\x89PNG picture")}}})}});
  });
  // The variable has to stay set through both generation calls below, so the guard lives to the
  // end of the test.
  const testing::ScopedEnv key{{"LAB_API_KEY", "sk-lab"}};
  testing::TempDir workspace;
  testing::TempDir elsewhere;
  // The link exists before the tool runs, so the tool meets an "output" that is already there but
  // leads to another directory.
  fs::create_directory_symlink(elsewhere.path(), workspace.path() / "output");
  GenerationCall call;
  call.media.drivers = std::make_shared<runtime::media::MediaDriverCache>(
      std::map<std::string, std::string>{{"lab", provider.base_url()}});
  call.workspace_root = workspace.path();
  call.upload_dir = workspace.path() / ".uploads";
  // The provider answers with a good picture, so the failure comes from saving it, and it fails
  // the whole call.
  const auto outcome = tool_image_generate({{"prompt", "a fox"}, {"provider", "lab"}, {"model", "m"}}, call);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().display().starts_with("Upstream error: Failed to create output dir: "))
      << outcome.error().display();
  // The error alone would not show that nothing was written first; the link's target must still be
  // empty.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  // Without a workspace the picture still reaches the upload store.
  call.workspace_root.reset();
  // Only the optional was cleared: the directory, its link and the upload folder are all still on
  // disk.
  const auto stored = tool_image_generate({{"prompt", "a fox"}, {"provider", "lab"}, {"model", "m"}}, call);
  ASSERT_TRUE(stored) << stored.error().display();
  const Json report = Json::parse(*stored);
  EXPECT_EQ(report["saved_to"], Json::array());
  ASSERT_EQ(report["image_urls"].size(), 1u);
  EXPECT_TRUE(report["image_urls"][0].get<std::string>().starts_with("/api/uploads/"));
}

TEST(MediaGenerationTools, GeneratedNamesDifferAndCarryTheTime) {
  const std::string a = unique_timestamp_suffix();
  const std::string b = unique_timestamp_suffix();
  EXPECT_NE(a, b);
  // The length is 8 + 1 + 6 + 1 + 3 + 1 + 8 = 28 characters, which puts the separators at indexes
  // 8, 15 and 19. This is an assertion because the lines below index into the string.
  ASSERT_EQ(a.size(), std::string("20250101_093000.123_9f1c2ab4").size()) << a;
  EXPECT_EQ(a[8], '_');
  EXPECT_EQ(a[15], '.');
  EXPECT_EQ(a[19], '_');
}

}  // namespace
}  // namespace corvexa::runtime::tools::media
