#include "llm/openai/media_preprocess.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <openssl/evp.h>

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

std::optional<std::string> read_file(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
      std::string error;
      if (auto bytes = read_file(file->path, error)) {
        *it = ContentBlock::Image{file->media_type, base64_encode(*bytes)};
        ++it;
      } else {
        core::log::event(core::log::Level::Warn, "ImageFile missing, skipping", {{"path", file->path}, {"error", error}});
        it = blocks->erase(it);
      }
    }
  }
}

}  // namespace corvexa::llm::openai
