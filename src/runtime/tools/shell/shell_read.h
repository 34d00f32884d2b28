#pragma once

// Recognises a shell command that only prints one file, so that its output
// can be kept as a read receipt of that file like a "file_read". Only plain
// forms are recognised: one program of a short list of readers, no
// pipeline, redirect, substitution, glob or sequence, and exactly one
// argument that looks like a path. Stateless; any thread may call it.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvexa::runtime::tools::shell {

// Longest command (after trimming) that is looked at.
inline constexpr std::size_t kShellReadMaxCommandBytes = 4096;

inline constexpr std::array<std::string_view, 8> kShellReadRejected = {";", "&&", "||", "$(", "`", ">", "<", "*"};
inline constexpr std::array<std::string_view, 10> kShellPlainReaders = {"nl",   "wc",   "cat",  "bat",  "head",
                                                                       "tail", "less", "more", "file", "strings"};
// Options of grep and rg that take the next word as their value.
inline constexpr std::array<std::string_view, 12> kGrepValueOptions = {
    "-e",        "-f",           "-m",          "-A", "-B", "-C", "--regexp", "--file", "--max-count",
    "--after-context", "--before-context", "--context"};
inline constexpr std::array<std::string_view, 3> kSedQuietFlags = {"-n", "--quiet", "--silent"};

// The one path `command` reads, exactly as written after shell word
// splitting, or none when the command is not such a plain read.
std::optional<std::string> classify_shell_read(std::string_view command);

}  // namespace corvexa::runtime::tools::shell
