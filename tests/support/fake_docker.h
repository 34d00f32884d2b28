#pragma once

// A `docker` program of our own, first on the live PATH for the life of the
// object: it records every call (its arguments, tab-separated, one line per
// call) and answers the calls the sandbox makes as Docker would. `version`
// succeeds, `run` prints a new container id ("container1", ...), `exec` runs
// the command line with the host's sh (there is no container), `rm` succeeds.
// Marker files switch answers: no_daemon(), fail_run(), gone(id),
// fail_rm(). Not shared between threads.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/env.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::testing {

class FakeDocker {
 public:
  FakeDocker() {
    const auto program = dir_.path() / "docker";
    write_file(program, kScript);
    ::chmod(program.c_str(), 0755);
    path_.set("PATH", dir_.path().string() + ":" + core::env_get("PATH").value_or("/usr/bin:/bin"));
  }

  // Every call so far, each as its argument list.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(dir_.path() / "calls.log");
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> args;
      std::stringstream fields(line);
      std::string field;
      std::getline(fields, field, '\t');  // the "CALL" marker
      while (std::getline(fields, field, '\t')) args.push_back(field);
      out.push_back(std::move(args));
    }
    return out;
  }
  // The calls whose first argument is `command`.
  std::vector<std::vector<std::string>> calls_of(std::string_view command) const {
    std::vector<std::vector<std::string>> out;
    for (auto& call : calls()) {
      if (!call.empty() && call[0] == command) out.push_back(std::move(call));
    }
    return out;
  }

  void no_daemon() const { mark("no-daemon"); }
  void fail_run() const { mark("run-fails"); }
  void fail_rm() const { mark("rm-fails"); }
  // `exec` in `container_id` answers as Docker does for a removed container.
  void gone(const std::string& container_id) const { mark("gone-" + container_id); }

 private:
  void mark(const std::string& name) const { write_file(dir_.path() / name, ""); }

  static constexpr std::string_view kScript = R"(#!/bin/sh
dir=$(dirname "$0")
line="CALL"
for a in "$@"; do line="$line	$a"; done
printf '%s\n' "$line" >> "$dir/calls.log"
case "$1" in
  version|info)
    if [ -f "$dir/no-daemon" ]; then echo "Cannot connect to the Docker daemon" >&2; exit 1; fi
    echo "27.0.0";;
  run)
    if [ -f "$dir/run-fails" ]; then echo "docker: Error response from daemon: pull access denied" >&2; exit 125; fi
    n=$(cat "$dir/count" 2>/dev/null || echo 0); n=$((n+1)); echo "$n" > "$dir/count"
    printf '  container%s\n' "$n";;
  exec)
    if [ -f "$dir/gone-$2" ]; then echo "Error response from daemon: No such container: $2" >&2; exit 1; fi
    exec sh -c "$5";;
  rm)
    if [ -f "$dir/rm-fails" ]; then echo "Error response from daemon: No such container: $3" >&2; exit 1; fi;;
  *) echo "unknown command $1" >&2; exit 2;;
esac
)";

  TempDir dir_;
  ScopedEnv path_;
};

}  // namespace corvexa::testing
