#include "llm/openai/media_preprocess.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include <openssl/evp.h>

#include "core/fs.h"
#include "core/log.h"

namespace corvexa::llm::openai {
namespace {

using types::ContentBlock;

std::string base64_encode(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool has_image_file(const types::Message& m) {
  const auto* blocks = m.content.blocks();
  return blocks && std::ranges::any_of(*blocks, [](const ContentBlock& b) {
           return b.get_if<ContentBlock::ImageFile>() != nullptr;
         });
}

namespace fs = std::filesystem;

// Where `path` lies beneath `root`, lexically: none when it is outside.
std::optional<fs::path> beneath(const fs::path& root, const fs::path& path) {
  if (path.is_relative()) return path;
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative;
}

// The bytes of the image file at `path`, read beneath the first root that
// holds it, or the reason it is not read.
std::expected<std::string, std::string> read_image_file(const std::string& path, const CompletionRequest& request) {
  std::string error = "not inside the upload store, the media folders or the agent's workspace";
  for (const fs::path& root : request.image_roots) {
    if (root.empty()) continue;
    // A root may be configured through a link; a path may name either form.
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(root, ec);
    for (const fs::path& base : {root, ec ? root : resolved}) {
      const auto relative = beneath(base, path);
      if (!relative) continue;
      // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
      auto fd = core::open_beneath(base, *relative, O_RDONLY | O_NONBLOCK);
      if (!fd) {
        error = fd.error().display();
        continue;
      }
      auto bytes = core::read_regular_file(*fd, path, kMaxImageFileBytes, request.stop);
      if (bytes) return std::move(*bytes);
      return std::unexpected(bytes.error().display());
    }
  }
  return std::unexpected(std::move(error));
}

}  // namespace

void preprocess_image_files(CompletionRequest& request) {
  if (std::ranges::none_of(request.messages, has_image_file)) return;
  for (auto& message : request.messages.mutate()) {
    auto* blocks = message.content.blocks();
    if (!blocks) continue;
    for (auto it = blocks->begin(); it != blocks->end();) {
      const auto* file = it->get_if<ContentBlock::ImageFile>();
      if (!file) {
        ++it;
        continue;
      }
      if (auto bytes = read_image_file(file->path, request)) {
        *it = ContentBlock::Image{file->media_type, base64_encode(*bytes)};
        ++it;
      } else {
        core::log::event(core::log::Level::Warn, "ImageFile missing, skipping",
                         {{"path", file->path}, {"error", bytes.error()}});
        it = blocks->erase(it);
      }
    }
  }
}

}  // namespace corvexa::llm::openai
