#pragma once

// Runs the outside `docker` command-line program as a child process, with an
// argument vector (never a shell line), the daemon's scrubbed child
// environment plus Docker's own client variables, no standard input, and both
// outputs captured apart, each kept up to a cap and counted in full. Every
// sandbox operation (create, exec, remove, the availability probe) goes
// through here. Blocking; any thread; calls may overlap.

#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::runtime::sandbox {

// The program run, looked up on PATH.
inline constexpr std::string_view kDockerProgram = "docker";
// Bytes one read of a child's pipe takes at most.
inline constexpr std::size_t kReadChunkBytes = 8'192;

// One stream of a run: the first `cap` bytes, how many came in all, and
// whether any were dropped.
struct CappedOutput {
  std::string kept;
  std::uint64_t total = 0;  // saturating
  bool truncated = false;

  // Counts `bytes` and keeps what still fits under `cap`.
  void take(std::string_view bytes, std::size_t cap);
};

struct DockerRun {
  int exit_code = 0;  // -1 when a signal ended the program
  CappedOutput out;
  CappedOutput err;
};

// Why a run gave no outcome; `text` is the system's reason where it has one.
struct DockerRunError {
  enum class Kind : std::uint8_t { StartFailed, StdoutRead, StderrRead, Wait, TimedOut, Stopped };
  Kind kind = Kind::StartFailed;
  std::string text;
};

struct DockerRunLimits {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::size_t output_cap = 1 << 20;  // bytes kept per stream; the rest is read and dropped
  std::stop_token stop;
};

// Runs `docker` with `args` until it exits and both outputs are closed, or
// until the deadline or the stop request (then the child's group is killed
// and reaped). Reading goes on past the cap, so the child never blocks on a
// full pipe.
std::expected<DockerRun, DockerRunError> run_docker(const std::vector<std::string>& args,
                                                    const DockerRunLimits& limits = {});

// The bytes as text, invalid UTF-8 replaced.
std::string lossy_text(std::string_view bytes);

}  // namespace corvexa::runtime::sandbox
