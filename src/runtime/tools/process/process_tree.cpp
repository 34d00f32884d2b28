#include "runtime/tools/process/process_tree.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace corvexa::runtime::tools::process {
namespace {

// The fields of /proc/<pid>/stat the tree needs.
struct StatLine {
  pid_t parent = 0;
  pid_t group = 0;
};

std::optional<pid_t> parse_pid(std::string_view text) {
  pid_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// "pid (comm) state ppid pgrp ...": the name may hold blanks and ")", so the
// fields are read after the last ")".
std::optional<StatLine> read_stat(pid_t pid) {
  std::ifstream file(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(line).substr(close + 1);
  std::vector<std::string_view> fields;
  while (fields.size() < 3) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const std::size_t end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  if (fields.size() < 3) return std::nullopt;
  const auto parent = parse_pid(fields[1]);
  const auto group = parse_pid(fields[2]);
  if (!group) return std::nullopt;
  return StatLine{parent.value_or(0), *group};
}

// Every process id under /proc with its stat fields.
std::map<pid_t, StatLine> all_processes() {
  std::map<pid_t, StatLine> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    const auto pid = parse_pid(entry->d_name);
    if (!pid) continue;
    if (const auto stat = read_stat(*pid)) out.emplace(*pid, *stat);
  }
  ::closedir(dir);
  return out;
}

}  // namespace

std::vector<pid_t> processes_under(std::span<const pid_t> leaders) {
  if (leaders.empty()) return {};
  const std::map<pid_t, StatLine> table = all_processes();
  const auto is_leader = [&](pid_t pid) { return std::find(leaders.begin(), leaders.end(), pid) != leaders.end(); };
  std::vector<pid_t> found;
  std::multimap<pid_t, pid_t> children;  // parent -> child
  for (const auto& [pid, stat] : table) {
    if (is_leader(pid) || is_leader(stat.group)) found.push_back(pid);
    children.emplace(stat.parent, pid);
  }
  // Descendants that left the group stay below their parents.
  for (std::size_t next = 0; next < found.size(); ++next) {
    const auto [begin, end] = children.equal_range(found[next]);
    for (auto it = begin; it != end; ++it) {
      if (std::find(found.begin(), found.end(), it->second) == found.end()) found.push_back(it->second);
    }
  }
  return found;
}

bool process_holds_socket(pid_t pid, std::uint64_t socket_inode) {
  const std::string folder = fmt::format("/proc/{}/fd", pid);
  const std::string wanted = fmt::format("socket:[{}]", socket_inode);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool held = false;
  std::string path;
  char target[64];
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    path = folder + "/" + entry->d_name;
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted) {
      held = true;
      break;
    }
  }
  ::closedir(dir);
  return held;
}

}  // namespace corvexa::runtime::tools::process
