#include "api/server/api_files.h"

#include "core/text.h"

namespace corvexa::api {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

AtomicWriteResult atomic_write_detailed(const std::filesystem::path& path, std::string_view bytes,
                                        core::FileMode mode) {
  auto written = core::atomic_write(path, bytes, mode);
  if (written) return {AtomicWriteOutcome::Durable, std::nullopt};
  const bool replaced = written.error().action() == core::kReplacedButNotFlushed;
  return {replaced ? AtomicWriteOutcome::ReplacedUnsynced : AtomicWriteOutcome::NotReplaced,
          std::move(written.error())};
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return core::is_valid_utf8(out) ? out : std::string(text);
}

}  // namespace corvexa::api
