#pragma once

// A fake command-line coding agent: a Python 3 script under a test's folder
// that, each time it runs, appends one record of what it got (arguments,
// environment, standard input, the MCP file it was pointed at and the files
// of its "--add-dir" folders) to records.jsonl, then plays the scenario the
// test wrote: lines printed one by one (a number between them is a pause in
// seconds), a final standard output and standard error, an exit code, or a
// hang. Header-only.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "support/write_file.h"

namespace corvexa::testing {

class FakeCliAgent {
 public:
  // The script as `name` in `dir`, answering `scenario` until replaced.
  FakeCliAgent(const std::filesystem::path& dir, std::string_view name, const Json& scenario = Json::object())
      : dir_(dir), program_(dir / name) {
    std::filesystem::create_directories(dir_);
    // The system interpreter by its full path: the script must run whatever
    // PATH its test gives the tool.
    const bool system_python = std::filesystem::exists("/usr/bin/python3");
    write_file(program_, std::string(system_python ? "#!/usr/bin/python3\n" : "#!/usr/bin/env python3\n") +
                             std::string(kScript));
    ::chmod(program_.c_str(), 0755);
    play(scenario);
  }

  // Keys: "lines" (texts, or numbers: seconds of pause), "stdout", "stderr",
  // "exit", "hang" (sleep for an hour at the end), "read_stdin" (default
  // true), "version_exit" (the exit code of "--version", default 0).
  void play(const Json& scenario) const { write_file(dir_ / "scenario.json", scenario.dump()); }

  const std::filesystem::path& program() const { return program_; }

  // One record per run, in run order.
  std::vector<Json> records() const {
    std::vector<Json> out;
    std::ifstream in(dir_ / "records.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(Json::parse(line));
    }
    return out;
  }

 private:
  static constexpr std::string_view kScript = R"PY(import json, os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, 'scenario.json')) as f:
    sc = json.load(f)
if sys.argv[1:] == ['--version']:
    print('fake 1.0')
    sys.exit(sc.get('version_exit', 0))
data = sys.stdin.read() if sc.get('read_stdin', True) else ''
rec = {'argv': sys.argv[1:], 'env': dict(os.environ), 'stdin': data, 'pid': os.getpid()}
args = sys.argv[1:]
if '--mcp-config' in args:
    p = args[args.index('--mcp-config') + 1]
    with open(p) as f:
        rec['mcp'] = json.load(f)
    rec['mcp_mode'] = oct(os.stat(p).st_mode & 0o777)
rec['dirs'] = {}
for i, a in enumerate(args[:-1]):
    if a == '--add-dir':
        d = args[i + 1]
        rec['dirs'][d] = sorted(os.listdir(d)) if os.path.isdir(d) else None
with open(os.path.join(here, 'records.jsonl'), 'a') as f:
    f.write(json.dumps(rec) + '\n')
for item in sc.get('lines', []):
    if isinstance(item, (int, float)):
        time.sleep(item)
        continue
    sys.stdout.write(item + '\n')
    sys.stdout.flush()
sys.stdout.write(sc.get('stdout', ''))
sys.stdout.flush()
sys.stderr.write(sc.get('stderr', ''))
sys.stderr.flush()
if sc.get('hang'):
    time.sleep(3600)
sys.exit(sc.get('exit', 0))
)PY";

  std::filesystem::path dir_;
  std::filesystem::path program_;
};

}  // namespace corvexa::testing
