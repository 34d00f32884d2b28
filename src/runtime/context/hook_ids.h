#pragma once

// The two small helpers every plug-in hook call uses: the short id that
// labels one hook invocation (and the dispatch it belongs to), and the
// per-agent state file of a plug-in. Both are plain functions without state;
// safe from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvexa::runtime::context {

// Length of a trace id: 16 lower-case hexadecimal digits.
inline constexpr std::size_t kTraceIdLength = 16;

// SipHash-1-3 with both keys zero over `bytes`; exposed for its test vector.
std::uint64_t siphash13_zero_key(std::string_view bytes);

// A 64-bit value as 16 lower-case hexadecimal digits with leading zeros.
std::string trace_id_text(std::uint64_t value);

// A new trace id: SipHash-1-3 (zero keys) of the wall clock's sub-second
// nanoseconds (u32), the calling thread's id (u64) and the address of a local
// variable (u64), little-endian. Not random and not checked for collisions:
// it only has to tell invocations apart in traces.
std::string generate_trace_id();

// Whether `text` has the form of a trace id.
bool is_trace_id(std::string_view text);

// The state file of `radur_id` for a plug-in whose own state file is
// `state_file`: the file itself without an agent (or with an empty id), else
// <dir of state_file>/agents/<sanitised id>/state.json, where every character
// that is neither alphanumeric (Unicode Alphabetic or a number) nor "-" is
// replaced by "_", so no id can climb out of the agents folder. Creates
// nothing.
std::filesystem::path radur_scoped_state_path(const std::filesystem::path& state_file,
                                              std::optional<std::string_view> radur_id);

}  // namespace corvexa::runtime::context
