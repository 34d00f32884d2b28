#pragma once

#include "core/fs.h"

#include <concepts>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/core.h>

// Structured logging: every event is a fixed message plus named fields,
// written as one line "<time> <level> <message> key=value ...". Until init()
// runs, events of level warn and above go to stderr; afterwards events at or
// above the chosen level go to a file in the home directory's logs folder.
// Every function here may be called from any thread.
namespace corvexa::core::log {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

// Reads a level name: trace, debug, info, warn (or warning), error, off, in
// any ASCII case. Answers nothing for another text.
std::optional<Level> parse_level(std::string_view text);

// One named field of an event. The value is rendered to text when the field is
// built: texts as they are, booleans as true/false, numbers in decimal, paths
// as their text, errors through their display(). Values that hold spaces,
// quotes, '=' or control characters, and empty values, are written quoted.
struct Field {
  template <class T>
  Field(std::string_view field_key, const T& field_value)
      : key(field_key), value(render(field_value)) {}

  std::string_view key;
  std::string value;

 private:
  template <class T>
  static std::string render(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      return v ? "true" : "false";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return std::string(std::string_view(v));
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
      return v.string();
    } else if constexpr (requires { { v.display() } -> std::convertible_to<std::string>; }) {
      return v.display();
    } else {
      return fmt::format("{}", v);
    }
  }
};

// The log file's name in the logs folder when init() is given none.
inline constexpr std::string_view kDefaultLogFile = "radur-ostrel.log";

// Sends events to `logs_dir`/`file_name` (appending). The folder is made
// (or narrowed to) mode 0700 and must belong to this user; the file is created
// 0600 (an older, wider one is narrowed), never through a symbolic link, and
// must be a regular file. Without `level`, the level comes from the variable LOG under the
// program's prefixes (RADUR_OSTREL_LOG, CORVEXA_LOG), default info; an unknown
// name there falls back to info with a warning event. On failure logging stays
// as it was.
// Durability: each event is written to the file at once, so a killed process
// loses none. Warnings and errors are synced to disk as they are written;
// events below are synced by a timer once a second, so a crash of the machine
// (power, kernel) can lose up to the last second of info and debug events.
std::expected<void, FsError> init(const std::filesystem::path& logs_dir,
                                  std::optional<Level> level = std::nullopt,
                                  std::string_view file_name = kDefaultLogFile);

// Changes the level of the open log file to the level named `name` (as
// parse_level reads it); an unknown name, or no open log file, is an error
// and leaves the level as it was. Any thread.
std::expected<void, std::string> set_level(std::string_view name);

// Flushes the log file and returns to the stderr fallback.
void shutdown();

// Writes one event when `level` is enabled.
void event(Level level, std::string_view message, std::initializer_list<Field> fields = {});

// Writes the event only when `subject_key` has not been reported yet (or was
// forgotten since); answers whether it wrote. For a condition that would
// otherwise repeat on every call.
bool once(std::string_view subject_key, Level level, std::string_view message,
          std::initializer_list<Field> fields = {});

// Forgets that `subject_key` was reported, so that its next once() reports again:
// for a condition that went away.
void forget(std::string_view subject_key);

// A secret made safe for a log line: its first four characters followed by
// "***" when it is at least 12 bytes long, else "***" alone.
std::string redact(std::string_view secret);

// A URL made safe for a log line: the user name and password ("user:token@")
// and the query and fragment are removed, so "https://u:k@host/v1?key=s#f"
// gives "https://host/v1". Every URL that reaches a log line passes here.
std::string redact_url(std::string_view url);

// The line body of an event, "<message> key=value ...", as event() writes it.
std::string format_event(std::string_view message, std::initializer_list<Field> fields);

}  // namespace corvexa::core::log
