#include "runtime/tools/shell/shell_read.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/text.h"
#include "runtime/tools/shell/shell_tool.h"

namespace corvexa::runtime::tools::shell {
namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The words a program reads a file from, by program; empty for programs
// that do not simply print a file.
std::vector<std::string> candidate_words(std::string_view program, const std::vector<std::string>& words) {
  const auto args_begin = words.begin() + 1;
  if (program == "grep" || program == "rg") {
    std::vector<std::string> positional;
    for (auto it = args_begin; it != words.end(); ++it) {
      if (!it->empty() && it->starts_with('-')) {
        if (listed(kGrepValueOptions, *it) && it + 1 != words.end()) ++it;
        continue;
      }
      positional.push_back(*it);
    }
    // The pattern and one file.
    if (positional.size() == 2) return {positional[1]};
    return {};
  }
  if (program == "awk") {
    if (words.size() == 3) return {words[2]};
    return {};
  }
  if (program == "sed") {
    // A plain sed prints a transformed copy, not the file.
    const bool quiet = std::any_of(args_begin, words.end(), [](const std::string& w) { return listed(kSedQuietFlags, w); });
    if (!quiet) return {};
    return {args_begin, words.end()};
  }
  if (listed(kShellPlainReaders, program)) return {args_begin, words.end()};
  return {};
}

bool looks_like_path(std::string_view word) {
  const std::string_view trimmed = core::trim_white_space(word);
  if (trimmed.empty()) return false;
  if (std::string_view("$-=~").find(trimmed.front()) != std::string_view::npos) return false;
  if (trimmed.find_first_of("=*") != std::string_view::npos || trimmed.find("://") != std::string_view::npos) {
    return false;
  }
  return trimmed.find_first_of("/.") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> classify_shell_read(std::string_view command) {
  const std::string_view trimmed = core::trim_white_space(command);
  if (trimmed.empty() || trimmed.size() > kShellReadMaxCommandBytes) return std::nullopt;
  for (std::string_view rejected : kShellReadRejected) {
    if (trimmed.find(rejected) != std::string_view::npos) return std::nullopt;
  }
  std::optional<std::string_view> candidate;
  std::size_t start = 0;
  while (start <= trimmed.size()) {
    std::size_t end = trimmed.find('|', start);
    if (end == std::string_view::npos) end = trimmed.size();
    const std::string_view piece = trimmed.substr(start, end - start);
    if (!core::trim_white_space(piece).empty()) {
      if (candidate) return std::nullopt;  // a real pipeline
      candidate = piece;
    }
    start = end + 1;
  }
  if (!candidate) return std::nullopt;
  auto words = split_shell_words(*candidate);
  if (!words || words->empty()) return std::nullopt;
  const std::string& first = words->front();
  const std::string name = std::filesystem::path(first).filename().string();
  const std::string program = name.empty() ? first : name;
  std::vector<std::string> paths = candidate_words(program, *words);
  std::erase_if(paths, [](const std::string& word) { return !looks_like_path(word); });
  if (paths.size() != 1) return std::nullopt;
  return std::move(paths.front());
}

}  // namespace corvexa::runtime::tools::shell
