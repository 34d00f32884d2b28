/*
 * Turns usage rows into CSV text and streams it to a reader. run_usage_export puts the header line
 * into a buffer, then walks the store's rows with a callback that appends one line per row and
 * hands the buffer to the channel once it has grown past the flush size. What is left goes out
 * after the walk, so a range without events still delivers the header.
 */
#include "memory/usage/usage_export.h"

#include <array>
#include <charconv>
#include <fmt/format.h>

#include "core/log.h"

namespace corvexa::memory {

namespace {

// Room the buffer starts with: a full chunk and the line that passes it.
constexpr std::size_t kBufferBytes = 17408;

void append_field(std::string& out, std::string_view text) {
  out += csv_text_field(text);
  out += ',';
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) out += csv_text_field(*text);
  out += ',';
}

}  // namespace

std::string csv_text_field(std::string_view text) {
  std::string value;
  value.reserve(text.size() + 1);
  // The apostrophe goes in before the quoting test, so it ends up inside the quotes: =A1,B1
  // becomes '=A1,B1 and then "'=A1,B1".
  if (!text.empty() && std::string_view("\t\r+-=@").find(text.front()) != std::string_view::npos) value += '\'';
  value += text;
  if (value.find_first_of(",\"\n\r") == std::string::npos) return value;
  std::string quoted;
  quoted.reserve(value.size() + 2);
  quoted += '"';
  for (const char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string shortest_decimal(double value) {
  // Fixed form without a precision is the shortest that reads back the same;
  // the largest double needs 309 digits before the point.
  std::array<char, 400> buffer;
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer.data(), end);
}

void append_usage_export_line(std::string& out, const UsageExportRow& row,
                              const std::unordered_map<std::string, std::string>& names) {
  append_field(out, row.timestamp);
  append_field(out, row.radur_id);
  const auto name = names.find(row.radur_id);
  append_field(out, name == names.end() ? std::string_view{} : std::string_view(name->second));
  append_optional(out, row.billed_radur_id);
  append_field(out, row.provider);
  append_field(out, row.model);
  fmt::format_to(std::back_inserter(out), "{},{},{},{},{},", row.input_tokens, row.output_tokens,
                 shortest_decimal(row.cost_usd), row.tool_calls, row.latency_ms);
  append_optional(out, row.user_id);
  append_optional(out, row.channel);
  // Written without append_optional because the last column takes no trailing comma.
  if (row.session_id) out += csv_text_field(*row.session_id);
  out += '\n';
}

void run_usage_export(const UsageStore& store, const DateRange& range,
                      const std::unordered_map<std::string, std::string>& names,
                      core::ChannelSender<UsageExportChunk> body) {
  std::string buffer;
  buffer.reserve(kBufferBytes);
  buffer += kUsageExportHeader;
  bool reader_gone = false;
  auto walked = store.for_each_export_row(range, [&](const UsageExportRow& row) -> std::expected<void, types::CorvexaError> {
    append_usage_export_line(buffer, row, names);
    // Tested only after a whole line is appended, so a chunk never splits a row: 16383 bytes stay
    // buffered, 16384 are sent.
    if (buffer.size() <= kUsageExportFlushBytes) return {};
    std::string chunk = std::exchange(buffer, std::string());
    // The chunk took the old storage with it, so the room is reserved anew.
    buffer.reserve(kBufferBytes);
    if (body.send(std::move(chunk))) return {};
    reader_gone = true;
    return std::unexpected(types::CorvexaError::memory_msg("usage export reader gone"));
  });
  // The callback stops the walk by returning an error, so this flag is tested before the result;
  // otherwise a departed reader would be logged as a failed export.
  if (reader_gone) return;
  if (walked) {
    if (!buffer.empty()) (void)body.send(std::move(buffer));
    return;
  }
  const std::string error = walked.error().display();
  core::log::event(core::log::Level::Warn, "usage export failed mid-stream: " + error);
  (void)body.send(std::unexpected("usage export failed: " + error));
}

}  // namespace corvexa::memory
