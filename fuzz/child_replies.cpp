// What a child program prints, as the daemon reads it: the capped line
// reader of the subprocess transport (every line within its cap, without its
// line feed, and all of them together no longer than the input), and a
// Python agent script's output lines read into its reply (a reply is never
// much longer than the output it came from; only an empty output has none).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "fuzz_check.h"
#include "runtime/tools/process/line_reader.h"
#include "runtime/tools/process/python_runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa;
  using namespace corvexa::runtime::tools::process;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The reader sees the bytes as a pipe would give them; a memory file keeps
  // inputs larger than a pipe's buffer from blocking the writer.
  core::UniqueFd fd(::memfd_create("child_replies", MFD_CLOEXEC));
  FUZZ_CHECK(fd.valid());
  for (std::string_view rest = text; !rest.empty();) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    FUZZ_CHECK(n > 0);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  FUZZ_CHECK(::lseek(fd.get(), 0, SEEK_SET) == 0);
  constexpr std::size_t kCap = 64;
  LineReader reader(fd.get(), kCap);
  std::string line;
  std::size_t seen = 0;
  std::vector<std::string> lines;
  LineReader::Outcome outcome;
  const std::stop_token never;
  while ((outcome = reader.next(line, never)) == LineReader::Outcome::Line) {
    FUZZ_CHECK(line.size() <= kCap);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    seen += line.size() + 1;
    FUZZ_CHECK(seen <= text.size() + 1);
    lines.push_back(line);
  }
  if (outcome == LineReader::Outcome::End) FUZZ_CHECK(seen >= text.size());

  auto reply = parse_python_output(lines);
  if (reply) {
    // A JSON text decodes to at most three bytes per byte of its line.
    FUZZ_CHECK(reply->size() <= 3 * seen);
  } else {
    FUZZ_CHECK(reply.error().display() == "Invalid response: Script produced no output");
    for (const auto& l : lines) FUZZ_CHECK(l.empty());
  }
  return 0;
}
