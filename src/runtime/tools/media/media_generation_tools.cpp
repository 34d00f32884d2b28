/*
 * Turns the JSON input of a tool call into a typed request, has a media driver carry it out, and
 * turns the answer into files and a JSON report. Input is read field by field, the request's own
 * check runs where it has one, and a driver is then chosen by name or by capability. Bytes that
 * come back reach the workspace through output_file and write_output, apart from converted speech,
 * which ffmpeg writes itself. Errors travel up as values, so the first failing step usually ends
 * the call. No state is kept here between calls: a video task lives on at its provider, and its id
 * must be handed from the generate call to the status call.
 */
#include "runtime/tools/media/media_generation_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/uuid.h"
#include "runtime/media/media_driver.h"
#include "runtime/media/video_generation.h"
#include "runtime/tools/json_args.h"
#include "runtime/tools/media/media_files.h"
#include "runtime/tools/process/child_process.h"
#include "runtime/tools/workspace/shared_upload.h"
#include "runtime/tools/workspace/workspace_paths.h"

namespace corvexa::runtime::tools::media {
namespace {

namespace fs = std::filesystem;
using core::log::Level;
using runtime::media::MediaCapability;
using runtime::media::MediaDriver;
using runtime::media::MediaDriverCache;
using runtime::media::MediaError;
using DriverPtr = std::shared_ptr<const MediaDriver>;

// Reads a number strictly by its JSON type: 1.25 gives 1.25, while the string "1.25", a null or a
// missing key gives nothing, and the request field stays unset.
std::optional<float> float_of(const Json& input, std::string_view key) {
  if (!input.is_object()) return std::nullopt;
  const auto it = input.find(key);
  if (it == input.end() || !it->is_number()) return std::nullopt;
  // A number past what a float holds is no speed or pitch; it is left out
  // rather than narrowed, which would be undefined.
  const double value = it->get<double>();
  // The test is written as a negated "not above the limit" so that a NaN, for which every such
  // comparison is false, is left out as well. A value of 1e39 is dropped because a float ends near
  // 3.4e38.
  if (!(std::fabs(value) <= std::numeric_limits<float>::max())) return std::nullopt;
  return static_cast<float>(value);
}

// An absent value becomes a JSON null, so the report keeps the key and a reader can tell "not
// known" from zero.
Json optional_number(const std::optional<std::uint64_t>& value) { return value ? Json(*value) : Json(); }

ToolError upstream(const MediaError& error) { return ToolError::upstream_msg(error.display()); }

// A named provider is looked up by its name alone, and `capability` takes part only when no name
// was given. A name that cannot be served is an error and does not fall back to detection.
std::expected<DriverPtr, ToolError> choose_driver(MediaDriverCache& cache, const std::optional<std::string>& provider,
                                                  MediaCapability capability) {
  auto driver = provider ? cache.get_or_create(*provider) : cache.detect_for_capability(capability);
  if (!driver) return std::unexpected(upstream(driver.error()));
  // The result is rebuilt because the cache's error type differs from the one returned here; the
  // shared pointer is moved out, which spares a reference count change.
  return std::move(*driver);
}

// A new file `name` of the workspace's "output" folder, through the
// workspace's confinement (an "output" that links out of the workspace is
// refused), its folder made.
std::expected<fs::path, ToolError> output_file(const fs::path& workspace_root, const std::string& name) {
  // No extra roots are passed, so the workspace itself is the one root this path may resolve
  // under, whatever other folders the call can read.
  auto file = workspace::resolve_file_path_ext("output/" + name, workspace_root, {});
  if (!file) return std::unexpected(ToolError::upstream_msg("Failed to create output dir: " + file.error()));
  // The error code overload reports a failure as a value instead of throwing. A folder that is
  // already there is no error, so repeated calls pass through here.
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  if (ec) return std::unexpected(ToolError::upstream_msg("Failed to create output dir: " + ec.message()));
  return std::move(*file);
}

// `failure` is the caller's opening for the message, so a full text reads like "Failed to write
// image: " followed by the reason from the write.
std::expected<void, ToolError> write_output(const fs::path& file, std::string_view bytes, std::string_view failure) {
  if (auto written = core::atomic_write(file, bytes); !written) {
    return std::unexpected(ToolError::upstream_msg(std::string(failure) + ": " + written.error().display()));
  }
  return {};
}

// Absent, negative, fractional or not a number: one image; at most nine
// (zero stays, for the request's own check to refuse).
std::uint8_t image_count(const Json& input) {
  // Traced: 4 gives 4, 12 gives 9, -3 gives 1, and 2.0 gives 1 because a JSON number with a
  // fraction part is stored as floating point, not as an integer.
  if (!input.is_object()) return 1;
  const auto it = input.find("count");
  if (it == input.end() || !it->is_number_integer()) return 1;
  // The unsigned case comes first because a value above the signed 64-bit maximum would turn
  // negative when read as signed, and would then count as one image instead of nine. The cap is
  // applied before the narrowing: 256 cast straight to eight bits would become 0.
  if (it->is_number_unsigned()) return static_cast<std::uint8_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 9));
  const auto value = it->get<std::int64_t>();
  return value < 0 ? 1 : static_cast<std::uint8_t>(std::min<std::int64_t>(value, 9));
}

// The extension a provider's format word gives a file: the word when it is
// 1 to 16 ASCII letters and digits, else "bin", so that no answer of a
// provider can steer the file's path.
std::string extension_of(std::string_view format) {
  // "mp3" and "MP3" pass unchanged, while an empty word, "../x" or "audio/mpeg" gives "bin"
  // because of the length or the dots and slashes. The length is tested before the characters, so
  // a very long word is not scanned.
  const bool plain = !format.empty() && format.size() <= 16 &&
                     std::all_of(format.begin(), format.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                     });
  return plain ? std::string(format) : std::string("bin");
}

// --- images ---

std::expected<std::vector<std::string>, ToolError> save_images_to_workspace(
    const runtime::media::MediaImageResult& result, const fs::path& workspace_root) {
  // Collects the paths of the images that carried inline data. The first failure ends the whole
  // save with an error, and files written for earlier images stay where they are.
  std::vector<std::string> saved;
  for (const auto& image : result.images) {
    // An image the provider delivered as a link has no bytes to save, so the returned list can be
    // shorter than the list of images.
    if (image.data_base64.empty()) continue;
    auto bytes = core::base64_decode(image.data_base64);
    if (!bytes) return std::unexpected(ToolError::upstream_msg("Failed to decode image: " + bytes.error()));
    // A fresh random UUID per image keeps several images of one answer, and of calls running side
    // by side, from writing over each other.
    const std::string name = workspace::on_disk_name(core::Uuid::new_v4().to_string(), "image/png", "");
    auto file = output_file(workspace_root, name);
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto written = write_output(*file, *bytes, "Failed to write image"); !written) {
      return std::unexpected(std::move(written.error()));
    }
    saved.push_back(file->string());
  }
  return saved;
}

std::expected<std::vector<std::string>, ToolError> save_images_to_uploads(
    const runtime::media::MediaImageResult& result, const fs::path& upload_dir) {
  // Gathers one link per usable image, in the provider's order: inline data is stored first and
  // the store's answer becomes the link.
  std::vector<std::string> urls;
  for (const auto& image : result.images) {
    // Without inline data the provider's own link is passed on as it is; an image with neither
    // data nor link adds nothing to the list.
    if (image.data_base64.empty()) {
      if (image.url) urls.push_back(*image.url);
      continue;
    }
    auto bytes = core::base64_decode(image.data_base64);
    if (!bytes) return std::unexpected(ToolError::upstream_msg("Failed to decode image: " + bytes.error()));
    // Data that decodes to no bytes is passed over, so no empty upload is stored and no link to
    // one is handed out.
    if (bytes->empty()) continue;
    auto stored = workspace::save_shared_upload(upload_dir, *bytes, "image/png", "generated.png");
    if (!stored) return std::unexpected(ToolError::upstream_msg(std::move(stored.error())));
    urls.push_back(std::move(*stored));
  }
  return urls;
}

// --- speech ---

// `ffmpeg` turning `audio` into OGG Opus at `target`.
enum class ConversionEnd { Converted, NotFound, Failed };
// The outcome of one conversion. `failure` is filled for Failed alone, and `size` means something
// for Converted alone; NotFound needs neither, since its name says all the caller has to know.
struct Conversion {
  // Failed is the default, so a value nobody filled in cannot pass for a finished conversion.
  ConversionEnd end = ConversionEnd::Failed;
  std::string failure;  // Failed: the reason
  // Bytes of the converted file as found on disk, not of the audio that went in.
  std::uint64_t size = 0;
};

Conversion failed(std::string reason) { return {ConversionEnd::Failed, std::move(reason), 0}; }

// Used while another error is already on its way to the caller, so a removal that fails must not
// replace that error or throw. A file that was never made is fine too.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The last `count` lines of `text`, joined by line feeds.
std::string last_lines(std::string_view text, std::size_t count) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // Scans backwards and stops just after the line feed that precedes the wanted lines. With
  // "a\nb\nc\n" and a count of 2, the trailing feed is already cut, the feed before "c" counts
  // one, the feed before "b" counts two, and "b\nc" is returned. With fewer lines than asked for,
  // the scan reaches the start and the whole text is kept.
  std::size_t start = text.size();
  for (std::size_t seen = 0; start > 0; --start) {
    if (text[start - 1] == '\n' && ++seen == count) break;
  }
  return std::string(text.substr(start));
}

// The audio goes in through the child's standard input and ffmpeg writes `target` itself. Each
// failure after the launch tries to remove `target`, so a half-written .ogg is not left beside the
// file the caller then saves in the original format.
Conversion convert_to_ogg_opus(std::string_view audio, const fs::path& target, const GenerationCall& call) {
  process::ChildLaunch launch;
  launch.program = "ffmpeg";
  // "-y" overwrites without asking, which matters because standard input carries the audio and no
  // question could be answered there. "pipe:0" names that input. The codec options set Opus at 32
  // kbit/s, 48000 Hz and one channel, and they stand before the target since ffmpeg applies
  // options to the output that follows them.
  launch.args = {"-y", "-i", "pipe:0", "-c:a", "libopus", "-b:a", "32k", "-ar", "48000", "-ac", "1", target.string()};
  launch.cwd = target.parent_path();
  // The converter gets the scrubbed child environment, never the daemon's
  // secrets.
  std::vector<std::string> refused;
  launch.env = process::sandbox_command(refused, {}, {});
  launch.with_stdin = true;
  // The error output is kept apart because its last lines are quoted in the failure message below.
  launch.separate_stderr = true;
  auto spawned = process::ChildProcess::spawn(launch);
  if (!spawned) {
    // A missing program gets its own outcome, because the caller words that warning differently
    // and does not log it.
    if (process::is_program_not_found(spawned.error())) return {ConversionEnd::NotFound, {}, 0};
    return failed("Failed to run ffmpeg: " + spawned.error());
  }
  process::ChildProcess& child = *spawned;
  // Bounded by the call's own time limit: a hung converter must not hold
  // the turn past it.
  const auto exchange =
      process::exchange_with_child(child, audio, call.deadline, 0, kMaxFfmpegStderrBytes, call.stop);
  // Stays empty when the exchange was cut short or the child did not exit in time. Both waits get
  // the same deadline, so the second one has just what the first left over and the two together do
  // not stretch the limit.
  std::optional<int> code;
  if (!exchange.timed_out && !exchange.stopped) code = process::wait_child_exit(child, call.deadline, call.stop);
  if (!code) {
    // The child is ended before the file is removed; a converter still running could otherwise
    // create the file again after the removal.
    child.kill_and_reap();
    remove_quietly(target);
    return failed("ffmpeg process error: the conversion did not end within the call's time limit");
  }
  // Tested ahead of the exit code, so audio that could not be fully handed over is reported as a
  // pipe failure even when ffmpeg also exits with an error.
  if (exchange.write_error) {
    remove_quietly(target);
    return failed("Failed to pipe audio to ffmpeg: " + *exchange.write_error);
  }
  // A child ended by a signal counts as failed whatever its code says, and is shown as exit -1
  // since it has no exit code of its own.
  if (*code != 0 || child.term_signal()) {
    remove_quietly(target);
    const int shown = child.term_signal() ? -1 : *code;
    return failed(fmt::format("ffmpeg conversion to OGG Opus failed (exit {}): {}", shown,
                              last_lines(exchange.stderr_text, kFfmpegStderrLines)));
  }
  std::error_code ec;
  const auto size = fs::file_size(target, ec);
  // An exit code of 0 is not enough: a target that is missing, or cannot be measured, is treated
  // like an empty one, so Converted implies a file with at least one byte.
  if (ec || size == 0) {
    remove_quietly(target);
    return failed("ffmpeg exited successfully but produced an empty OGG file");
  }
  return {ConversionEnd::Converted, {}, size};
}

// The driver's answer in the form the finishing step needs. `bytes` is raw audio, not base64, and
// `format` is the provider's own word, which goes into the report unchanged but into a file name
// only through extension_of.
struct SpeechAudio {
  std::string bytes;
  std::string format;
  std::string provider;
  std::optional<std::uint64_t> duration_ms;
};

// Ends in one of three ways: inline base64 without a workspace, a converted .ogg, or the audio as
// the provider made it. A failed conversion does not fail the call, because the speech has been
// made and is still usable; it just adds a warning.
ToolOutcome finish_tts_result(const SpeechAudio& audio, std::string_view output_format, const GenerationCall& call) {
  Json result = Json::object();
  // Conversion needs a file to write to, so without a workspace `output_format` has no say and the
  // provider's format is returned.
  if (!call.workspace_root) {
    result["saved_to"] = nullptr;
    result["format"] = audio.format;
    result["provider"] = audio.provider;
    result["duration_estimate_ms"] = optional_number(audio.duration_ms);
    result["size_bytes"] = static_cast<std::uint64_t>(audio.bytes.size());
    // Empty audio leaves the key out; the size of 0 already tells the reader there is nothing to
    // decode.
    if (!audio.bytes.empty()) result["audio_base64"] = core::base64_encode(audio.bytes);
    return dump_json(result, 2);
  }
  // Taken once, so the .ogg attempt and the file saved after a failed conversion carry the same
  // stem.
  const std::string suffix = unique_timestamp_suffix();
  std::optional<std::string> warning;
  // "ogg_opus" is the one value that starts a conversion. With it, "mp3" audio is converted and
  // "opus" audio is kept; a wish for "mp3" met with "wav" audio saves the wav as it is.
  const bool wants_opus =
      output_format == "ogg_opus" && audio.format != "ogg_opus" && audio.format != "opus" && audio.format != "ogg";
  if (wants_opus) {
    auto target = output_file(*call.workspace_root, "tts_" + suffix + ".ogg");
    // A path that cannot be made ends the call here instead of falling back, since the original
    // format would be saved in the same folder.
    if (!target) return std::unexpected(std::move(target.error()));
    const Conversion converted = convert_to_ogg_opus(audio.bytes, *target, call);
    if (converted.end == ConversionEnd::Converted) {
      result["saved_to"] = target->string();
      result["format"] = "ogg";
      result["provider"] = audio.provider;
      result["duration_estimate_ms"] = optional_number(audio.duration_ms);
      // The size of the converted file is reported, since the provider's byte count no longer
      // matches what was saved.
      result["size_bytes"] = converted.size;
      return dump_json(result, 2);
    }
    // The two cases differ in reach: a missing ffmpeg is told in the report alone, while a
    // conversion that broke is also logged with its reason.
    if (converted.end == ConversionEnd::NotFound) {
      warning = "ffmpeg not found; saved as original format instead of ogg_opus";
    } else {
      core::log::event(Level::Warn,
                       fmt::format("OGG Opus conversion failed, falling back to {}: {}", audio.format, converted.failure));
      warning = fmt::format("OGG Opus conversion failed, saved as {}: {}", audio.format, converted.failure);
    }
  }
  // Reached when no conversion was wanted or when one did not succeed. The name uses the checked
  // extension, while "format" below keeps the provider's word, so the two can differ when that
  // word was replaced by "bin".
  auto file = output_file(*call.workspace_root, "tts_" + suffix + "." + extension_of(audio.format));
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = write_output(*file, audio.bytes, "Failed to write audio file"); !written) {
    return std::unexpected(std::move(written.error()));
  }
  result["saved_to"] = file->string();
  result["format"] = audio.format;
  result["provider"] = audio.provider;
  result["duration_estimate_ms"] = optional_number(audio.duration_ms);
  result["size_bytes"] = static_cast<std::uint64_t>(audio.bytes.size());
  // The key is present just when a conversion was wanted and did not happen, so a reader can test
  // for it.
  if (warning) result["warning"] = *warning;
  return dump_json(result, 2);
}

// The `[tts] provider` when it is configured and can speak; else the
// capability's driver, with a warning.
std::expected<DriverPtr, MediaError> pinned_tts_driver_or_detect(MediaDriverCache& cache, std::string_view pinned) {
  // A lookup error and a driver that exists but is unfit are treated alike. This leniency is for
  // the configured provider; one named in the call itself is looked up directly and not swapped
  // for another.
  auto driver = cache.get_or_create(pinned);
  if (driver && (*driver)->is_configured() && (*driver)->offers(MediaCapability::TextToSpeech)) return driver;
  core::log::event(Level::Warn,
                   "[tts] provider names a provider that is not configured for text-to-speech; falling back to "
                   "capability detection",
                   {{"provider", std::string(pinned)}});
  return cache.detect_for_capability(MediaCapability::TextToSpeech);
}

// Takes real JSON booleans alone: the string "true" or the number 1 gives nothing, which leaves
// the default to the caller.
std::optional<bool> bool_of(const Json& input, std::string_view key) {
  if (!input.is_object()) return std::nullopt;
  const auto it = input.find(key);
  if (it == input.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

// The request is checked before a driver is chosen, so a refused one costs no provider call.
// Finished images are saved twice where possible: in the workspace for the agent's file tools, and
// in the upload store for links.
ToolOutcome tool_image_generate(const Json& input, const GenerationCall& call) {
  const auto prompt = optional_string(input, "prompt");
  if (!prompt) return std::unexpected(ToolError::missing_parameter("prompt"));
  // Without the kernel's drivers there is nothing to ask: this build reaches
  // every image provider through them, never through a second client.
  if (!call.media.drivers) return std::unexpected(ToolError::unavailable("Media drivers"));

  runtime::media::MediaImageRequest request;
  request.prompt = *prompt;
  request.provider = optional_string(input, "provider");
  request.model = optional_string(input, "model");
  request.aspect_ratio = optional_string(input, "aspect_ratio");
  request.width = optional_u32(input, "width");
  request.height = optional_u32(input, "height");
  request.quality = optional_string(input, "quality");
  // A count of 0 passes through unchanged, and the check below decides on it.
  request.count = image_count(input);
  // The check answers with the reason when it refuses and with nothing when the request may go on,
  // so a value here means failure.
  if (auto refused = request.validate()) return std::unexpected(ToolError::invalid_parameter("request", *refused));

  auto driver = choose_driver(*call.media.drivers, request.provider, MediaCapability::ImageGeneration);
  if (!driver) return std::unexpected(std::move(driver.error()));
  auto result = (*driver)->generate_image(request);
  if (!result) return std::unexpected(upstream(result.error()));

  std::vector<std::string> saved;
  // Without a workspace the list stays empty and "saved_to" is reported as an empty array; the
  // upload store below is used either way.
  if (call.workspace_root) {
    auto written = save_images_to_workspace(*result, *call.workspace_root);
    if (!written) return std::unexpected(std::move(written.error()));
    saved = std::move(*written);
  }
  // An error here fails the call even though the workspace copies may already be on disk, because
  // the report needs the links.
  auto urls = save_images_to_uploads(*result, call.upload_dir);
  if (!urls) return std::unexpected(std::move(urls.error()));

  Json report = Json::object();
  report["model"] = result->model;
  report["provider"] = result->provider;
  // Counts what the provider returned, including images that came as links, so it can be larger
  // than the number of paths in "saved_to".
  report["images_generated"] = static_cast<std::uint64_t>(result->images.size());
  report["saved_to"] = saved;
  report["revised_prompt"] = result->revised_prompt ? Json(*result->revised_prompt) : Json();
  report["image_urls"] = *urls;
  return dump_json(report, 2);
}

// The driver has to be known before the request is filled, because its name decides whether the
// voice settings come from the call or from the configuration.
ToolOutcome tool_text_to_speech(const Json& input, const GenerationCall& call) {
  const auto text = optional_string(input, "text");
  if (!text) return std::unexpected(ToolError::missing_parameter("text"));
  const std::optional<types::TtsConfig>& config = call.media.tts;
  const auto provider = optional_string(input, "provider");
  // The call's own wish wins over the configured one, and "mp3" stands in when neither is given.
  const std::string output_format = optional_string(input, "output_format")
                                        .value_or(config && config->output_format ? *config->output_format
                                                                                  : std::string("mp3"));

  // This build has no speech engine of its own beside the drivers, so a
  // driver that cannot be had leaves nothing to speak with.
  std::optional<DriverPtr> driver;
  if (call.media.drivers) {
    MediaDriverCache& cache = *call.media.drivers;
    // Exactly one of three ways is tried: the provider named in the call, the configured one with
    // its fallback, or plain detection by capability.
    std::expected<DriverPtr, MediaError> chosen =
        provider                            ? cache.get_or_create(*provider)
        : config && config->provider        ? pinned_tts_driver_or_detect(cache, *config->provider)
                                            : cache.detect_for_capability(MediaCapability::TextToSpeech);
    // The reason for a failed choice is dropped here; the caller sees the general "TTS"
    // unavailable answer below, the same as with no drivers at all.
    if (chosen) driver = std::move(*chosen);
  }
  if (!driver) return std::unexpected(ToolError::unavailable("TTS"));

  runtime::media::MediaTtsRequest request;
  request.text = *text;
  // Filled from the chosen driver, not from the input, so the request names a provider even when
  // detection picked it.
  request.provider = std::string((*driver)->provider_name());
  request.model = optional_string(input, "model");
  const std::string_view name = (*driver)->provider_name();
  // For this driver the configuration sets voice, language, speed and pitch, and the call's values
  // for them are not read; model and format still come from the call. Without a configuration the
  // other branch applies to it too.
  if (config && name == "google_tts") {
    request.voice = config->google.voice;
    request.language = config->google.language_code;
    request.speed = config->google.speaking_rate;
    request.pitch = config->google.pitch;
    request.format = optional_string(input, "format");
  } else {
    request.voice = optional_string(input, "voice");
    request.format = optional_string(input, "format");
    // The configured format fills a gap and does not override: a format given in the call is kept.
    if (config && name == "elevenlabs" && !request.format) request.format = config->elevenlabs.output_format;
    request.language = optional_string(input, "language");
    request.speed = float_of(input, "speed");
    request.pitch = float_of(input, "pitch");
  }
  auto speech = (*driver)->synthesize_speech(request);
  if (!speech) return std::unexpected(upstream(speech.error()));
  // The strings are moved out because `speech` is not read again, which avoids a second copy of
  // the audio.
  return finish_tts_result(
      SpeechAudio{std::move(speech->audio_data), std::move(speech->format), std::move(speech->provider),
                  speech->duration_ms},
      output_format, call);
}

// The video and music tools ask for the drivers before they read anything:
// without them no input is worth checking.

ToolOutcome tool_video_generate(const Json& input, const GenerationCall& call) {
  // Hands the job over and returns without waiting for the video. Nothing about the task is
  // remembered here, so the id in the report is the one thread leading to the result.
  if (!call.media.drivers) return std::unexpected(ToolError::unavailable("Media drivers"));
  const auto prompt = optional_string(input, "prompt");
  if (!prompt) return std::unexpected(ToolError::missing_parameter("prompt"));
  runtime::media::MediaVideoRequest request;
  request.prompt = *prompt;
  request.provider = optional_string(input, "provider");
  request.model = optional_string(input, "model");
  request.duration_secs = optional_u32(input, "duration");
  request.resolution = optional_string(input, "resolution");
  if (auto refused = request.validate()) return std::unexpected(ToolError::invalid_parameter("request", *refused));

  auto driver = choose_driver(*call.media.drivers, request.provider, MediaCapability::VideoGeneration);
  if (!driver) return std::unexpected(std::move(driver.error()));
  // The two stars go from the result to the shared pointer and on to the driver, which `driver`
  // keeps alive during the call.
  auto submitted = runtime::media::submit_video(**driver, request);
  if (!submitted) return std::unexpected(upstream(submitted.error()));
  Json report = Json::object();
  report["task_id"] = submitted->task_id;
  // Worth passing back to video_status, which chooses a driver anew: with this name it asks the
  // provider that knows the id, without it detection decides.
  report["provider"] = submitted->provider;
  report["status"] = "submitted";
  report["note"] = "Use video_status tool with this task_id to check progress";
  return dump_json(report, 2);
}

ToolOutcome tool_video_status(const Json& input, const GenerationCall& call) {
  // Polls once and does not wait. The result is fetched only after the poll says Completed, and
  // then the video's bytes are saved if there are bytes and a workspace.
  if (!call.media.drivers) return std::unexpected(ToolError::unavailable("Media drivers"));
  const auto task_id = optional_string(input, "task_id");
  if (!task_id) return std::unexpected(ToolError::missing_parameter("task_id"));
  auto driver = choose_driver(*call.media.drivers, optional_string(input, "provider"),
                              MediaCapability::VideoGeneration);
  if (!driver) return std::unexpected(std::move(driver.error()));
  auto status = (*driver)->poll_video(*task_id);
  if (!status) return std::unexpected(upstream(status.error()));
  Json report = Json::object();
  // A failed task is no failure of this call: the model reads it in
  // "status".
  if (status->state != runtime::media::MediaTaskStatus::State::Completed) {
    report["status"] = status->display();
    report["task_id"] = *task_id;
    report["note"] = "Task is still in progress. Poll again after a few seconds.";
    return dump_json(report, 2);
  }
  // A second request to the driver, made after the poll because the state alone carries neither
  // the link nor the bytes.
  auto video = (*driver)->get_video_result(*task_id);
  if (!video) return std::unexpected(upstream(video.error()));
  // Keeps a size or length the provider did not tell as null in the report instead of leaving the
  // key out.
  const auto number = [](const std::optional<std::uint32_t>& value) { return value ? Json(*value) : Json(); };
  report["status"] = "completed";
  report["file_url"] = video->file_url;
  report["width"] = number(video->width);
  report["height"] = number(video->height);
  report["duration_secs"] = number(video->duration_secs);
  report["provider"] = video->provider;
  report["model"] = video->model;
  // A provider may hand over a link without bytes; the report then ends with "file_url" and has no
  // "saved_to".
  if (video->video_data && !video->video_data->empty()) {
    // A missing workspace is no error here, since the link is still of use; the note tells the
    // reader to fetch it in time.
    if (!call.workspace_root) {
      report["note"] = "no workspace available to save the video; file_url is a provider link that expires";
      return dump_json(report, 2);
    }
    // The extension comes from the bytes themselves, so it does not depend on anything the
    // provider says about the container.
    const auto extension = runtime::media::sniff_video_container(*video->video_data).second;
    auto file = output_file(*call.workspace_root, "video_" + unique_timestamp_suffix() + "." + std::string(extension));
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto written = write_output(*file, *video->video_data, "Failed to write video file"); !written) {
      return std::unexpected(std::move(written.error()));
    }
    report["saved_to"] = file->string();
    report["size_bytes"] = static_cast<std::uint64_t>(video->video_data->size());
  }
  return dump_json(report, 2);
}

ToolOutcome tool_music_generate(const Json& input, const GenerationCall& call) {
  if (!call.media.drivers) return std::unexpected(ToolError::unavailable("Media drivers"));
  // Prompt and lyrics may each be absent at this point; whether what remains is enough to make
  // music is left to the request's check.
  runtime::media::MediaMusicRequest request;
  request.prompt = optional_string(input, "prompt");
  request.lyrics = optional_string(input, "lyrics");
  request.provider = optional_string(input, "provider");
  request.model = optional_string(input, "model");
  // A missing value, or one that is not a boolean, means music that is not limited to instruments.
  request.instrumental = bool_of(input, "instrumental").value_or(false);
  if (auto refused = request.validate()) return std::unexpected(ToolError::invalid_parameter("request", *refused));

  auto driver = choose_driver(*call.media.drivers, request.provider, MediaCapability::MusicGeneration);
  if (!driver) return std::unexpected(std::move(driver.error()));
  auto music = (*driver)->generate_music(request);
  if (!music) return std::unexpected(upstream(music.error()));

  // Starts as null and doubles as the mark for "not saved", which decides below whether the audio
  // has to travel inside the report.
  Json saved_to;
  if (call.workspace_root) {
    // The provider's format word passes through extension_of here, while the report further down
    // shows it unchanged.
    auto file = output_file(*call.workspace_root,
                            "music_" + unique_timestamp_suffix() + "." + extension_of(music->format));
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto written = write_output(*file, music->audio_data, "Failed to write audio file"); !written) {
      return std::unexpected(std::move(written.error()));
    }
    saved_to = file->string();
  }
  Json report = Json::object();
  report["saved_to"] = saved_to;
  report["format"] = music->format;
  report["provider"] = music->provider;
  report["model"] = music->model;
  report["duration_ms"] = optional_number(music->duration_ms);
  report["size_bytes"] = static_cast<std::uint64_t>(music->audio_data.size());
  // Inlines the audio just when no file holds it, so a saved track does not also swell the answer.
  if (saved_to.is_null() && !music->audio_data.empty()) report["audio_base64"] = core::base64_encode(music->audio_data);
  return dump_json(report, 2);
}

}  // namespace corvexa::runtime::tools::media
