#include "core/log.h"

#include "core/env.h"
#include "core/text.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

namespace corvexa::core::log {

namespace {

constexpr std::string_view kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %l %v";

// Events at this level and above are made durable as they are written; below
// it they reach the kernel at once (a killed process loses none) and the disk
// on the next timer tick, so a crash of the machine loses at most the lower
// events of the last interval.
constexpr spdlog::level::level_enum kDurableLevel = spdlog::level::warn;
constexpr std::chrono::seconds kFlushInterval{1};

struct LevelName {
  std::string_view name;
  Level level;
};
constexpr std::array<LevelName, 7> kLevelNames = {{
    {"trace", Level::Trace},
    {"debug", Level::Debug},
    {"info", Level::Info},
    {"warn", Level::Warn},
    {"warning", Level::Warn},
    {"error", Level::Error},
    {"off", Level::Off},
}};

spdlog::level::level_enum to_spdlog(Level level) {
  static constexpr std::array<spdlog::level::level_enum, 6> kMap = {
      spdlog::level::trace, spdlog::level::debug, spdlog::level::info,
      spdlog::level::warn,  spdlog::level::err,   spdlog::level::off,
  };
  return kMap[static_cast<std::size_t>(level)];
}

std::shared_ptr<spdlog::logger> make_logger(spdlog::sink_ptr sink, Level level) {
  auto logger = std::make_shared<spdlog::logger>("corvexa", std::move(sink));
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      std::string(kPattern), spdlog::pattern_time_type::utc));
  logger->set_level(to_spdlog(level));
  logger->flush_on(kDurableLevel);
  return logger;
}

std::shared_ptr<spdlog::logger> stderr_logger() {
  static const std::shared_ptr<spdlog::logger> instance =
      make_logger(std::make_shared<spdlog::sinks::stderr_sink_mt>(), Level::Warn);
  return instance;
}

// The logger events go to; null means the stderr fallback.
std::atomic<std::shared_ptr<spdlog::logger>>& current() {
  static std::atomic<std::shared_ptr<spdlog::logger>> instance;
  return instance;
}

std::shared_ptr<spdlog::logger> active() {
  auto logger = current().load();
  return logger ? logger : stderr_logger();
}

// Appends formatted events to a file descriptor the sink owns, one write per
// event (nothing is held in this process). A flush syncs the file only when
// something was written since the last one, so the timer costs nothing on an
// idle daemon. The file is opened by init() itself so that its mode and the
// refusal of links are ours, not the logging library's.
class FdSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FdSink(UniqueFd fd) : fd_(std::move(fd)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string_view rest(formatted.data(), formatted.size());
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a full disk loses the event, never the process
      rest.remove_prefix(static_cast<std::size_t>(n));
      unsynced_ = true;
    }
  }
  void flush_() override {
    if (!unsynced_) return;
    unsynced_ = false;
    ::fdatasync(fd_.get());
  }

 private:
  UniqueFd fd_;
  // Guarded by the sink's mutex.
  bool unsynced_ = false;
};

// Flushes the file logger every kFlushInterval while one is installed. The
// thread is started by the first init() and stopped at process exit; it
// holds no lock while it syncs other than the sink's own.
class PeriodicFlush {
 public:
  void ensure_running() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, stop, kFlushInterval, [] { return false; })) {
      if (stop.stop_requested()) return;
      lock.unlock();
      if (auto logger = current().load()) logger->flush();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  // Last, so that it stops and joins before the members it uses go.
  std::jthread thread_;
};

PeriodicFlush& periodic_flush() {
  static PeriodicFlush instance;
  return instance;
}

constexpr mode_t kLogFolderMode = 0700;
constexpr mode_t kLogFileMode = 0600;

// The logs folder, created 0700 and narrowed to 0700 when it exists wider:
// the log holds provider replies, tool input and addresses.
std::expected<void, FsError> prepare_folder(const std::filesystem::path& logs_dir) {
  if (auto made = ensure_private_dir(logs_dir); !made) return made;
  UniqueFd folder(::open(logs_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!folder.valid() || ::fstat(folder.get(), &info) != 0) {
    return std::unexpected(FsError("cannot open folder", logs_dir, {errno, std::system_category()}));
  }
  if ((info.st_mode & 07777) != kLogFolderMode && ::fchmod(folder.get(), kLogFolderMode) != 0) {
    return std::unexpected(FsError("cannot restrict folder", logs_dir, {errno, std::system_category()}));
  }
  return {};
}

// Opens the log file for appending, 0600, refusing a link or anything but a
// regular file in its place; an older file with a wider mode is narrowed.
std::expected<UniqueFd, FsError> open_log_file(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kLogFileMode));
  if (!fd.valid()) return std::unexpected(FsError("cannot open log file", file, {errno, std::system_category()}));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return std::unexpected(FsError("cannot open log file", file, {errno, std::system_category()}));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(FsError("cannot open log file", file, std::make_error_code(std::errc::permission_denied),
                                   "it is not a regular file"));
  }
  if ((info.st_mode & 07777) != kLogFileMode && ::fchmod(fd.get(), kLogFileMode) != 0) {
    return std::unexpected(FsError("cannot restrict log file", file, {errno, std::system_category()}));
  }
  return fd;
}

struct Reported {
  std::mutex mutex;
  std::set<std::string, std::less<>> keys;
};

Reported& reported() {
  static Reported instance;
  return instance;
}

bool needs_quotes(std::string_view value) {
  return value.empty() || std::any_of(value.begin(), value.end(), [](char c) {
           return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '=' || c == '\\' ||
                  c == 0x7f;
         });
}

void write(const std::shared_ptr<spdlog::logger>& logger, Level level, std::string_view message,
           std::initializer_list<Field> fields) {
  const auto spd = to_spdlog(level);
  if (!logger->should_log(spd)) return;
  const std::string line = format_event(message, fields);
  logger->log(spd, std::string_view(line));
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  for (const auto& entry : kLevelNames) {
    if (entry.name == lower) return entry.level;
  }
  return std::nullopt;
}

std::string format_event(std::string_view message, std::initializer_list<Field> fields) {
  std::string line(message);
  for (const Field& field : fields) {
    line += ' ';
    line += field.key;
    line += '=';
    line += needs_quotes(field.value) ? quote_escaped(field.value) : field.value;
  }
  return line;
}

std::expected<void, FsError> init(const std::filesystem::path& logs_dir, std::optional<Level> level,
                                  std::string_view file_name) {
  if (auto folder = prepare_folder(logs_dir); !folder) return folder;
  const auto file = logs_dir / file_name;
  auto fd = open_log_file(file);
  if (!fd) return std::unexpected(std::move(fd.error()));

  std::optional<std::string> unknown_level;
  if (!level) {
    const auto configured = env_var("LOG");
    level = configured ? parse_level(*configured) : Level::Info;
    if (!level) {
      unknown_level = configured;
      level = Level::Info;
    }
  }

  auto logger = make_logger(std::make_shared<FdSink>(std::move(*fd)), *level);
  if (auto previous = current().exchange(logger)) previous->flush();
  periodic_flush().ensure_running();
  if (unknown_level) {
    event(Level::Warn, "unknown log level, using info", {{"value", *unknown_level}});
  }
  return {};
}

std::expected<void, std::string> set_level(std::string_view name) {
  const std::optional<Level> level = parse_level(name);
  if (!level) return std::unexpected("unknown log level '" + std::string(name) + "'");
  auto logger = current().load();
  if (!logger) return std::unexpected(std::string("no log file is open"));
  logger->set_level(to_spdlog(*level));
  return {};
}

void shutdown() {
  if (auto previous = current().exchange(nullptr)) previous->flush();
}

void event(Level level, std::string_view message, std::initializer_list<Field> fields) {
  write(active(), level, message, fields);
}

bool once(std::string_view subject_key, Level level, std::string_view message,
          std::initializer_list<Field> fields) {
  {
    auto& state = reported();
    std::lock_guard lock(state.mutex);
    if (!state.keys.emplace(subject_key).second) return false;
  }
  event(level, message, fields);
  return true;
}

void forget(std::string_view subject_key) {
  auto& state = reported();
  std::lock_guard lock(state.mutex);
  if (const auto it = state.keys.find(subject_key); it != state.keys.end()) state.keys.erase(it);
}

std::string redact_url(std::string_view url) {
  // The fragment and the query go first: either may hold a token, and a '@'
  // or '/' inside them says nothing about the address.
  url = url.substr(0, url.find_first_of("?#"));
  const auto scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto path = url.find('/', authority);
  const std::string_view host_part = url.substr(authority, path == std::string_view::npos ? url.npos : path - authority);
  const auto at = host_part.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority));
  out += host_part.substr(at + 1);
  if (path != std::string_view::npos) out += url.substr(path);
  return out;
}

std::string redact(std::string_view secret) {
  constexpr std::size_t kMinimumShown = 12;
  constexpr std::size_t kPrefix = 4;
  if (secret.size() < kMinimumShown) return "***";
  // Count four characters, not bytes, so a multi-byte character is never cut.
  std::size_t end = 0;
  for (std::size_t chars = 0; chars < kPrefix && end < secret.size(); ++chars) {
    ++end;
    while (end < secret.size() && (static_cast<unsigned char>(secret[end]) & 0xc0) == 0x80) ++end;
  }
  return std::string(secret.substr(0, end)) + "***";
}

}  // namespace corvexa::core::log
