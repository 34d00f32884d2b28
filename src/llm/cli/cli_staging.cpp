/*
 * Turns a conversation that may hold images into one text prompt, with the images written to disk
 * and named by path. render_staged_prompt walks the messages and passes inline images to
 * ImageStager::stage, which decodes them, makes the folder when first needed and writes through
 * write_private_file. The stager keeps its folder and counter between calls, so take_dir belongs
 * after the rendering. An image that fails to stage does not end the rendering.
 */
#include "llm/cli/cli_staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/log.h"
#include "core/uuid.h"
#include "llm/cli/cli_common.h"
#include "llm/cli/cli_process.h"
#include "llm/openai/media_preprocess.h"

namespace corvexa::llm::cli {
namespace fs = std::filesystem;

std::expected<void, std::string> write_private_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL with O_CREAT fails on a name that exists, even a symbolic link, so nothing is
  // overwritten; O_CLOEXEC keeps the descriptor out of tools started meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The reason is copied before close, which may change errno.
      const std::string error = std::strerror(errno);
      ::close(fd);
      return std::unexpected(error);
    }
    // write may take only a part: with 4 of 10 bytes taken, the next round offers the last 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // close can still report a delayed write error, so its failure counts as a failed write.
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

std::string_view image_extension(std::string_view media_type) {
  if (media_type == "image/png") return "png";
  if (media_type == "image/gif") return "gif";
  if (media_type == "image/webp") return "webp";
  return "jpg";
}

ImageStager::ImageStager(std::string_view dir_prefix, Texts texts, bool number_failures)
    : dir_prefix_(dir_prefix), texts_(texts), number_failures_(number_failures) {}

std::expected<std::string, std::string> ImageStager::stage(std::string_view media_type, std::string_view base64_data) {
  // Decoding comes first, so a conversation with only undecodable images makes no folder.
  auto bytes = core::base64_decode(base64_data);
  if (!bytes) {
    core::log::event(core::log::Level::Warn, "Failed to decode base64 image", {{"error", bytes.error()}});
    if (number_failures_) ++counter_;
    return std::unexpected(fmt::format("[image omitted: base64 decode failed \u2014 {}]", bytes.error()));
  }
  if (!dir_) {
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec) / (dir_prefix_ + core::Uuid::new_v4().to_string());
    // Private: the images are the user's.
    if (ec || ::mkdir(dir.c_str(), 0700) != 0) {
      const std::string error = ec ? ec.message() : std::strerror(errno);
      core::log::event(core::log::Level::Warn, texts_.create_failed, {{"error", error}});
      if (number_failures_) ++counter_;
      return std::unexpected(fmt::format("[image omitted: could not allocate temp dir \u2014 {}]", error));
    }
    // Set only after mkdir succeeded; until then each further image tries again under a new UUID.
    dir_ = dir;
  }
  // For a good, an undecodable and a good image the files are image-1 and image-3 with
  // `number_failures_`, else image-1 and image-2.
  const std::size_t number = counter_ + 1;
  if (number_failures_) counter_ = number;
  const fs::path file = *dir_ / fmt::format("image-{}.{}", number, image_extension(media_type));
  if (auto written = write_private_file(file, *bytes); !written) {
    core::log::event(core::log::Level::Warn, texts_.write_failed, {{"error", written.error()}});
    return std::unexpected(fmt::format("[image omitted: could not write temp file \u2014 {}]", written.error()));
  }
  counter_ = number;
  return lossy_text(file.native());
}

std::string render_staged_prompt(const CompletionRequest& original, ImageStager& stager, bool image_notices) {
  CompletionRequest request = original;
  // Must run before the loop, which stages only Image blocks and passes over block types other
  // than text and image.
  openai::preprocess_image_files(request);
  std::vector<std::string> sections;
  if (request.system) sections.push_back("[System]\n" + *request.system);
  for (const types::Message& message : *request.messages) {
    std::string body;
    if (const std::string* text = message.content.text()) {
      body = *text;
    } else if (const auto* blocks = message.content.blocks()) {
      std::vector<std::string> parts;
      for (const types::ContentBlock& block : *blocks) {
        if (const auto* text_block = block.get_if<types::ContentBlock::Text>()) {
          if (!text_block->text.empty()) parts.push_back(text_block->text);
        } else if (const auto* image = block.get_if<types::ContentBlock::Image>()) {
          auto staged = stager.stage(image->media_type, image->data);
          if (staged) {
            parts.push_back("@" + *staged);
          } else if (image_notices) {
            parts.push_back(std::move(staged.error()));
          }
        }
      }
      body = join(parts, "\n");
    }
    // Also drops a message whose images all failed while notices are off.
    if (body.empty()) continue;
    sections.push_back("[" + std::string(role_label(message.role)) + "]\n" + body);
  }
  return join(sections, "\n\n");
}

}  // namespace corvexa::llm::cli
