#pragma once

// The media routes under "/api" (and "/api/v1"): POST "/media/image",
// "/media/speech" and "/media/music" ask a media provider for images,
// speech or music and answer the generated files as upload URLs;
// POST "/media/video" submits a video task and answers its id at once (202);
// GET "/media/video/{task_id}?provider=..." asks the provider that issued a
// video task how it stands; GET "/media/providers" lists the providers that
// can generate media; POST "/media/transcribe" turns the audio body into
// text through the speech-to-text provider. The handlers check no role (the middleware
// authenticates) and wait on the provider: they run on the waiting lane.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::media {

HttpResponse generate_image(const AppState& state, const HttpRequest& request);
HttpResponse synthesize_speech(const AppState& state, const HttpRequest& request);
HttpResponse generate_music(const AppState& state, const HttpRequest& request);
HttpResponse submit_video(const AppState& state, const HttpRequest& request);
HttpResponse video_task_status(const AppState& state, const HttpRequest& request);
HttpResponse list_media_providers(const AppState& state, const HttpRequest& request);
HttpResponse transcribe_audio(const AppState& state, const HttpRequest& request);

// The largest audio body transcribed (10 MiB); one byte more answers 413.
inline constexpr std::size_t kMaxTranscribeBytes = 10 * 1024 * 1024;

void register_media_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::media
