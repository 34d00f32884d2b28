#pragma once

// Message attachments: the uploads a message refers to, turned into content
// the model can read (images as image blocks, PDFs and text files as text,
// other kinds as a note that the file is on disk), and written into the
// session the turn will use as a user message of their own.
//
// Threading: plain functions over the upload store; callable from any thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/auth/api_user.h"
#include "api/types/message_records.h"
#include "api/uploads/upload_store.h"
#include "types/message/content_block.h"

namespace corvexa::kernel {
class KernelApi;
}

namespace corvexa::api::uploads {

// Text content is cut to this many characters before it reaches the model.
inline constexpr std::size_t kMaxAttachmentTextChars = 200'000;

// PDF limits: the largest PDF whose text is extracted, the characters of
// extracted text kept, and the extractions that may run at once.
inline constexpr std::size_t kMaxPdfExtractionBytes = 20 * 1024 * 1024;
inline constexpr std::size_t kMaxPdfTextChars = 200'000;
inline constexpr std::ptrdiff_t kMaxConcurrentPdfExtractions = 2;

// The text of a PDF (through the document converter), cut at
// kMaxPdfTextChars with a note saying so; or why there is none (empty, too
// large, unreadable, or no text layer). Blocks while it waits for one of the
// process's extraction permits and while the converter runs.
std::expected<std::string, std::string> extract_pdf_text(std::string_view bytes);

// Why a resolution failed: the caller may not read this upload.
struct AttachmentAccessDenied {
  std::string file_id;
  std::string display() const { return "access to upload " + file_id + " denied"; }
};

// Whether `caller` may read an upload with `meta`: without metadata anyone
// but a viewer or user; with an uploader only that user, an admin or an
// owner; without an uploader anyone.
bool may_access_upload(const std::optional<UploadMetadata>& meta, const std::optional<AuthenticatedApiUser>& caller);

// The content blocks for `refs`, in order: each readable upload gives its
// kind's block and a "[File: name] saved to path" line. A reference that is
// not a UUID, or has neither metadata nor a content type, is skipped; an
// upload whose file is missing or cannot be read gives a short note saying
// so. Files larger than `max_bytes` count as unreadable. The first refused
// reference fails the whole resolution.
std::expected<std::vector<types::ContentBlock>, AttachmentAccessDenied> resolve_attachments(
    const std::filesystem::path& dir, const std::vector<AttachmentRef>& refs,
    const std::optional<AuthenticatedApiUser>& caller, std::size_t max_bytes,
    UploadRegistry& registry = UploadRegistry::instance());

// Appends `blocks` to the session the message will run in: the explicit
// session when given, else the agent's current one. Reports nothing; the
// kernel logs its failures.
void inject_attachments_into_session(kernel::KernelApi& kernel, const types::RadurId& radur,
                                     const std::optional<types::SessionId>& explicit_session,
                                     const types::SessionId& current_session,
                                     std::vector<types::ContentBlock> blocks);

}  // namespace corvexa::api::uploads
