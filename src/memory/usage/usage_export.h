#pragma once

// The CSV export of the usage ledger: one line per usage event of a date
// range, oldest first, written in chunks into a bounded channel so that the
// whole export is never held in memory and a slow reader slows the database
// read instead.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/sync.h"
#include "memory/usage/usage_store.h"

namespace corvexa::memory {

inline constexpr std::string_view kUsageExportHeader =
    "timestamp,radur_id,radur_name,billed_radur_id,provider,model,input_tokens,output_tokens,cost_usd,tool_calls,"
    "latency_ms,user_id,channel,session_id\n";
// The buffer is sent as one chunk once it holds more than this many bytes.
inline constexpr std::size_t kUsageExportFlushBytes = 16383;
// The chunks the channel holds before the export waits for its reader.
inline constexpr std::size_t kUsageExportQueueChunks = 8;

// One item of the export's body: bytes, or the error that ended it
// ("usage export failed: " and the error's text).
using UsageExportChunk = std::expected<std::string, std::string>;

// A text as one CSV field: a leading tab, carriage return, "+", "-", "=" or
// "@" gets an apostrophe in front (so a spreadsheet does not read it as a
// formula); then a text holding a comma, double quote, line feed or carriage
// return is wrapped in double quotes with inner quotes doubled.
std::string csv_text_field(std::string_view text);

// A double in the shortest decimal text that reads back as the same value,
// never in exponent form ("0", "0.5", "0.000001").
std::string shortest_decimal(double value);

// Appends the CSV line of `row`; the agent's name comes from `names` (agent
// id text to name), empty when the id is not there.
void append_usage_export_line(std::string& out, const UsageExportRow& row,
                              const std::unordered_map<std::string, std::string>& names);

// Runs the export on the calling thread (a blocking worker): the header
// line, then every event of `range`, in chunks of a little over 16 KiB sent
// into `body`. A database error is logged ("usage export failed mid-stream:
// ...") and sent as the last item, the bytes buffered since the last chunk
// dropped. When the reader has gone the export stops at once, silently.
// Dropping `body` on return ends the stream.
void run_usage_export(const UsageStore& store, const DateRange& range,
                      const std::unordered_map<std::string, std::string>& names,
                      core::ChannelSender<UsageExportChunk> body);

}  // namespace corvexa::memory
