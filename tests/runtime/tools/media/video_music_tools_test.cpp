// The video and music tools against a scripted provider put into the
// driver cache: what they refuse before a provider is asked, the submission
// of a video task, each state a task can be polled in (a finished video
// saved into the workspace under the name its bytes give it), and music
// saved into the workspace or handed back inline.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.h"
#include "runtime/media/media_driver.h"
#include "runtime/media/media_driver_cache.h"
#include "runtime/media/media_driver_makers.h"
#include "runtime/media/video_generation.h"
#include "runtime/tools/media/media_generation_tools.h"
#include "support/temp_dir.h"

namespace corvexa::runtime::tools::media {
namespace {

namespace fs = std::filesystem;
using runtime::media::MediaCapability;
using runtime::media::MediaError;
using runtime::media::MediaMusicRequest;
using runtime::media::MediaTaskStatus;
using runtime::media::MediaTtsResult;
using runtime::media::MediaVideoRequest;
using runtime::media::MediaVideoResult;
using runtime::media::MediaVideoSubmitResult;

// A provider that makes videos and music: it keeps what it was asked and
// answers polls with the state and result the test sets.
class Studio final : public runtime::media::MediaDriver, public runtime::media::VideoSubmission {
 public:
  // The studio offers both capabilities, and the fixture's routing sends calls that name no
  // provider to it for either one.
  std::vector<MediaCapability> capabilities() const override {
    return {MediaCapability::VideoGeneration, MediaCapability::MusicGeneration};
  }
  bool is_configured() const override { return true; }
  std::string_view provider_name() const override { return "studio"; }

  // The driver interface is const, so recording a request needs the mutable members below. The
  // answer is the same "task-7" each time, whatever was asked.
  std::expected<MediaVideoSubmitResult, MediaError> submit_video(const MediaVideoRequest& request) const override {
    std::lock_guard lock(mutex_);
    videos_asked_.push_back(request);
    return MediaVideoSubmitResult{"task-7", "studio"};
  }
  // The state is copied out under the lock, so a test can call set() between polls and the next
  // poll sees the new state.
  std::expected<MediaTaskStatus, MediaError> poll_video(std::string_view task_id) const override {
    std::lock_guard lock(mutex_);
    polled_.emplace_back(task_id);
    return state_;
  }
  // The task id is ignored: whichever task is asked about, the result is the one last given to
  // set().
  std::expected<MediaVideoResult, MediaError> get_video_result(std::string_view) const override {
    std::lock_guard lock(mutex_);
    return video_;
  }
  // The fixed answer has values that tests can tell from the request: the model is "tune-1" even
  // when "m" was asked for. Its audio "ID3 a tune" is 10 bytes long, and 4200 comes back as
  // duration_ms.
  std::expected<MediaTtsResult, MediaError> generate_music(const MediaMusicRequest& request) const override {
    std::lock_guard lock(mutex_);
    music_asked_.push_back(request);
    return MediaTtsResult{4200, "ID3 a tune", "mp3", "studio", "tune-1", std::nullopt};
  }

  // State and result are replaced together under one lock. A call that gives only a state also
  // clears the earlier result, so no video is left over from a previous step.
  void set(MediaTaskStatus state, MediaVideoResult video = {}) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
    video_ = std::move(video);
  }
  // A copy is returned, so the caller can go through it without holding the lock and later
  // requests do not change it.
  std::vector<MediaVideoRequest> videos_asked() const {
    std::lock_guard lock(mutex_);
    return videos_asked_;
  }
  std::vector<MediaMusicRequest> music_asked() const {
    std::lock_guard lock(mutex_);
    return music_asked_;
  }

 private:
  // This guards all the members below it, both the answers that set() changes and the records of
  // what was asked.
  mutable std::mutex mutex_;
  MediaTaskStatus state_;
  MediaVideoResult video_;
  mutable std::vector<MediaVideoRequest> videos_asked_;
  mutable std::vector<std::string> polled_;
  mutable std::vector<MediaMusicRequest> music_asked_;
};

// A provider that only paints: it has no video or music of its own.
class Painter final : public runtime::media::MediaDriver {
 public:
  // Painter overrides no video or music method, so such calls fall to the inherited ones, which
  // answer "not supported by this driver". The last rows of the refusal table depend on that.
  std::vector<MediaCapability> capabilities() const override { return {MediaCapability::ImageGeneration}; }
  bool is_configured() const override { return true; }
  std::string_view provider_name() const override { return "painter"; }
};

// Binary mode keeps the bytes exactly as they were saved. A file that cannot be opened reads as an
// empty string, so a missing file shows up as a failed comparison.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class VideoMusicToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The maker returns the fixture's own studio, not a new one, so what a tool asked can be read
    // back through studio_. The lambda holds a shared_ptr of its own and keeps the studio alive
    // while the maker is registered.
    runtime::media::set_media_driver_maker("studio", [studio = studio_](const auto&) { return studio; });
    runtime::media::set_media_driver_maker("painter", [](const auto&) { return std::make_shared<Painter>(); });
    // A fresh cache for each test means that no driver built from an earlier test's maker can be
    // found in it.
    call_.media.drivers = std::make_shared<runtime::media::MediaDriverCache>();
    // The studio is the one named for both capabilities, so calls that
    // name no provider find it too.
    types::CapabilityRouting routing;
    routing.video_generation = types::CapabilityTarget{"studio", std::nullopt};
    routing.music_generation = types::CapabilityTarget{"studio", std::nullopt};
    call_.media.drivers->set_capability_routing(routing);
    call_.workspace_root = workspace_.path();
  }
  // The makers are set through free functions and so are not owned by the fixture. Putting empty
  // ones under both names keeps this test's studio from being used by the next test.
  void TearDown() override {
    runtime::media::set_media_driver_maker("studio", {});
    runtime::media::set_media_driver_maker("painter", {});
  }

  // The tool's JSON report; a failure is recorded and answers null.
  static Json report_of(const ToolOutcome& outcome) {
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // successful outcome.
    EXPECT_TRUE(outcome) << outcome.error().display();
    return outcome ? Json::parse(*outcome) : Json();
  }

  // Member initialisers run before SetUp, so the studio exists by the time the maker captures it.
  std::shared_ptr<Studio> studio_ = std::make_shared<Studio>();
  testing::TempDir workspace_;
  GenerationCall call_;
};

using Tool = ToolOutcome (*)(const Json&, const GenerationCall&);

TEST_F(VideoMusicToolsTest, RefusalsComeBeforeAnyProviderIsAsked) {
  const GenerationCall bare;
  // The numbers sit just past each limit: 2001 characters for 2000, 0 and 61 seconds for 1-60, and
  // 3501 for 3500. A prompt of the wrong type counts as missing, while an empty string passes that
  // check and is refused later as part of the request.
  const struct {
    Tool tool;
    Json input;
    // This chooses between the fixture's call and one without drivers. With the same empty input,
    // the first answers about the parameter and the second about the drivers, which shows that
    // these tools look for drivers first.
    bool with_drivers;
    std::string error;
  } cases[] = {
      // Without drivers nothing is read at all.
      {tool_video_generate, Json::object(), false, "Media drivers unavailable"},
      {tool_video_status, Json::object(), false, "Media drivers unavailable"},
      {tool_music_generate, Json::object(), false, "Media drivers unavailable"},
      {tool_video_generate, Json::object(), true, "Missing required parameter 'prompt'"},
      {tool_video_generate, Json{{"prompt", 5}}, true, "Missing required parameter 'prompt'"},
      {tool_video_generate, Json{{"prompt", ""}}, true,
       "Invalid parameter 'request': Video generation requires a prompt or reference image"},
      {tool_video_generate, Json{{"prompt", std::string(2001, 'p')}}, true,
       "Invalid parameter 'request': Prompt too long: 2001 chars (max 2000)"},
      {tool_video_generate, Json{{"prompt", "a fox"}, {"duration", 0}}, true,
       "Invalid parameter 'request': Invalid duration 0s. Must be 1-60"},
      {tool_video_generate, Json{{"prompt", "a fox"}, {"duration", 61}}, true,
       "Invalid parameter 'request': Invalid duration 61s. Must be 1-60"},
      {tool_video_status, Json{{"task_id", 7}}, true, "Missing required parameter 'task_id'"},
      {tool_music_generate, Json{{"instrumental", true}}, true,
       "Invalid parameter 'request': Music generation requires a prompt or lyrics"},
      {tool_music_generate, Json{{"lyrics", std::string(3501, 'l')}}, true,
       "Invalid parameter 'request': Lyrics too long: 3501 chars (max 3500)"},
      // A provider that makes neither says so through the contract.
      {tool_video_generate, Json{{"prompt", "a fox"}, {"provider", "painter"}}, true,
       "Upstream error: video generation not supported by this driver"},
      {tool_video_status, Json{{"task_id", "t"}, {"provider", "painter"}}, true,
       "Upstream error: video generation not supported by this driver"},
      {tool_music_generate, Json{{"prompt", "blues"}, {"provider", "painter"}}, true,
       "Upstream error: music generation not supported by this driver"},
  };
  for (const auto& c : cases) {
    const auto outcome = c.tool(c.input, c.with_drivers ? call_ : bare);
    ASSERT_FALSE(outcome) << c.input;
    // The whole message is compared here, so a change in the wording of any refusal has to be made
    // in the table too.
    EXPECT_EQ(outcome.error().display(), c.error) << c.input;
  }
  // The rows that name no provider are routed to the studio, so its empty records show that they
  // were stopped before a request was sent.
  EXPECT_TRUE(studio_->videos_asked().empty());
  EXPECT_TRUE(studio_->music_asked().empty());
}

TEST_F(VideoMusicToolsTest, ASubmissionAnswersTheTaskAtOnce) {
  const auto outcome = tool_video_generate(
      {{"prompt", "a fox at dusk"}, {"model", "v2"}, {"duration", 10}, {"resolution", "720p"}}, call_);
  ASSERT_TRUE(outcome) << outcome.error().display();
  // The text is compared unparsed, which fixes the two-space indent as well as the values;
  // comparing parsed JSON would let a change of layout through.
  EXPECT_EQ(*outcome,
            "{\n  \"task_id\": \"task-7\",\n  \"provider\": \"studio\",\n  \"status\": \"submitted\",\n  \"note\": "
            "\"Use video_status tool with this task_id to check progress\"\n}");
  // A duration that is no whole non-negative number counts as absent.
  report_of(tool_video_generate({{"prompt", "a fox"}, {"duration", -3}}, call_));
  // The report itself is not needed here; report_of is called to record a failure if the
  // submission is refused.
  report_of(tool_video_generate({{"prompt", "a fox"}, {"duration", 1.5}}, call_));
  const auto asked = studio_->videos_asked();
  // The requests are kept in the order they were made: the full one, then duration -3, then
  // duration 1.5. The count is asserted first because the indexes below need all three.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].prompt, "a fox at dusk");
  EXPECT_EQ(asked[0].model, "v2");
  EXPECT_EQ(asked[0].duration_secs, 10u);
  EXPECT_EQ(asked[0].resolution, "720p");
  // Options that the call left out stay absent in the request and are not filled with defaults by
  // the tool.
  EXPECT_EQ(asked[0].image_url, std::nullopt);
  EXPECT_EQ(asked[0].optimize_prompt, std::nullopt);
  EXPECT_EQ(asked[1].duration_secs, std::nullopt);
  EXPECT_EQ(asked[2].duration_secs, std::nullopt);
}

TEST_F(VideoMusicToolsTest, EachTaskStateReadsAsTheModelNeedsIt) {
  const Json pending_note = "Task is still in progress. Poll again after a few seconds.";
  for (const auto& [state, text] : {std::pair{MediaTaskStatus{MediaTaskStatus::State::Queued, {}}, "queued"},
                                    std::pair{MediaTaskStatus{MediaTaskStatus::State::Processing, {}}, "processing"},
                                    std::pair{MediaTaskStatus{MediaTaskStatus::State::Failed, "too dark"},
                                              "failed: too dark"}}) {
    // No provider is named in the poll, so it reaches the studio through the routing. The failed
    // case shows how the text is built: the state, then its message, giving "failed: too dark".
    studio_->set(state);
    const Json report = report_of(tool_video_status({{"task_id", "task-7"}}, call_));
    EXPECT_EQ(report, (Json{{"status", text}, {"task_id", "task-7"}, {"note", pending_note}}));
  }

  // Only a link: the report carries it and nothing is written.
  studio_->set({MediaTaskStatus::State::Completed, {}},
               MediaVideoResult{"https://cdn.example/v.mp4", "studio", "v2", std::nullopt, 1280, 720, 6});
  // The same task is now asked for with the provider named, so both ways of finding the studio are
  // used. The numbers 1280, 720 and 6 must come back as width, height and seconds.
  Json report = report_of(tool_video_status({{"task_id", "task-7"}, {"provider", "studio"}}, call_));
  EXPECT_EQ(report, (Json{{"status", "completed"},
                          {"file_url", "https://cdn.example/v.mp4"},
                          {"width", 1280},
                          {"height", 720},
                          {"duration_secs", 6},
                          {"provider", "studio"},
                          {"model", "v2"}}));
  // The folder is made only when there is something to save, so a result with just a link leaves
  // the workspace as it was.
  EXPECT_FALSE(fs::exists(workspace_.path() / "output"));

  // The bytes themselves: saved under the name their container gives.
  const std::string webm = std::string("\x1A\x45\xDF\xA3", 4) + "webm frames";
  // Neither the link nor the result gives an extension, so it has to come from the bytes. The
  // first sample is recognised as webm, and the second matches nothing and falls back to .mp4.
  for (const auto& [bytes, extension] : {std::pair{webm, ".webm"}, std::pair{std::string("plain bytes"), ".mp4"}}) {
    studio_->set({MediaTaskStatus::State::Completed, {}},
                 MediaVideoResult{"https://cdn.example/v", "studio", "v2", bytes, std::nullopt, std::nullopt,
                                  std::nullopt});
    report = report_of(tool_video_status({{"task_id", "task-7"}}, call_));
    // A size the provider left out reads as null and not as 0.
    EXPECT_EQ(report["width"], nullptr);
    const fs::path saved = report["saved_to"].get<std::string>();
    EXPECT_EQ(saved.parent_path(), workspace_.path() / "output");
    EXPECT_TRUE(saved.filename().string().starts_with("video_")) << saved;
    EXPECT_EQ(saved.extension(), extension);
    EXPECT_EQ(read_all(saved), bytes);
    // The size is that of the saved bytes: 4 + 11 = 15 for the webm sample and 11 for "plain
    // bytes".
    EXPECT_EQ(report["size_bytes"], bytes.size());
    EXPECT_FALSE(report.contains("note"));
  }

  // Without a workspace the link is all there is, and the model is told so.
  fs::remove_all(workspace_.path() / "output");
  // The studio still holds the finished video with its bytes from the loop's last round, so the
  // missing workspace is the only thing that changes. The folder was removed first so that the
  // last check can tell whether this call makes it again.
  call_.workspace_root.reset();
  report = report_of(tool_video_status({{"task_id", "task-7"}}, call_));
  EXPECT_EQ(report["note"], "no workspace available to save the video; file_url is a provider link that expires");
  EXPECT_FALSE(report.contains("saved_to"));
  EXPECT_FALSE(fs::exists(workspace_.path() / "output"));
}

TEST_F(VideoMusicToolsTest, MusicIsSavedOrHandedBackInline) {
  // Lyrics without a prompt are enough for a request. No provider is named, so the routing chooses
  // the studio.
  Json report = report_of(tool_music_generate({{"lyrics", "la la"}, {"instrumental", "true"}}, call_));
  const fs::path saved = report["saved_to"].get<std::string>();
  EXPECT_EQ(saved.parent_path(), workspace_.path() / "output");
  EXPECT_TRUE(saved.filename().string().starts_with("music_")) << saved;
  // The call asked for no format, so the extension follows the "mp3" in the provider's answer.
  EXPECT_EQ(saved.extension(), ".mp3");
  EXPECT_EQ(read_all(saved), "ID3 a tune");
  // The audio is handed back either as a file or inline, not both: here it was saved, so the
  // report leaves the encoded copy out.
  EXPECT_FALSE(report.contains("audio_base64"));
  EXPECT_EQ(report["size_bytes"], 10);

  call_.workspace_root.reset();
  report = report_of(tool_music_generate({{"prompt", "porch blues"}, {"instrumental", true}, {"model", "m"}}, call_));
  // Without a workspace the audio itself travels in the report, and saved_to is null. The model is
  // the "tune-1" that the provider reported, not the "m" that was asked for.
  EXPECT_EQ(report, (Json{{"saved_to", nullptr},
                          {"format", "mp3"},
                          {"provider", "studio"},
                          {"model", "tune-1"},
                          {"duration_ms", 4200},
                          {"size_bytes", 10},
                          {"audio_base64", core::base64_encode("ID3 a tune")}}));
  const auto asked = studio_->music_asked();
  // The first request is the saved one and the second the inline one; both must be there before
  // they are indexed.
  ASSERT_EQ(asked.size(), 2u);
  // The text "true" is no boolean: not instrumental.
  EXPECT_FALSE(asked[0].instrumental);
  EXPECT_EQ(asked[0].prompt, std::nullopt);
  EXPECT_EQ(asked[0].lyrics, "la la");
  EXPECT_TRUE(asked[1].instrumental);
  EXPECT_EQ(asked[1].model, "m");
  EXPECT_EQ(asked[1].format, std::nullopt);
}

// "mp4" is the answer for a recognised mp4 and also for bytes that match nothing, including an
// empty string.
TEST(VideoContainer, TheFirstBytesNameTheContainer) {
  const struct {
    // Samples that contain zero bytes are built with an explicit length, because a plain literal
    // would end at the first zero and leave the mp4 sample empty. That literal is also split after
    // \x18, as the f of "ftyp" would otherwise be read as another hex digit.
    std::string bytes;
    std::string_view mime;
    std::string_view extension;
  } cases[] = {
      {std::string("\0\0\0\x18" "ftypmp42", 12), "video/mp4", "mp4"},
      {std::string("\x1A\x45\xDF\xA3", 4), "video/webm", "webm"},
      {std::string("\x1A\x45\xDF\xA3", 4) + "1234567890", "video/webm", "webm"},
      {std::string("RIFF\x10\0\0\0AVI LIST", 16), "video/x-msvideo", "avi"},
      // "AVI " needs all twelve bytes; "ftyp" too.
      {std::string("RIFF\x10\0\0\0AVI", 11), "video/mp4", "mp4"},
      {std::string("\0\0\0\x18" "ftyp", 8), "video/mp4", "mp4"},
      {"", "video/mp4", "mp4"},
      {"\x1A\x45", "video/mp4", "mp4"},
      {"just some bytes", "video/mp4", "mp4"},
  };
  // The length cases turn on one byte: "RIFF", four size bytes and "AVI " make twelve, so the
  // sample cut to eleven is no longer avi.
  for (const auto& c : cases) {
    const auto [mime, extension] = runtime::media::sniff_video_container(c.bytes);
    // The size identifies the failing row, since the bytes themselves may not be printable.
    EXPECT_EQ(mime, c.mime) << c.bytes.size();
    EXPECT_EQ(extension, c.extension) << c.bytes.size();
  }
}

}  // namespace
}  // namespace corvexa::runtime::tools::media
