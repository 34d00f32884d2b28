/*
 * Checks the files and probes by which one daemon claims a home folder and others find it: the
 * lock, the JSON record, the attach URL and the health request, along with percent decoding and
 * atomic writes. The file tests work in a temporary folder. The lock is held by an object and the
 * record by a file, so the tests follow acquire, refuse, release and write, read, remove. The
 * health probe talks to a small server thread that sends a canned reply.
 */
#include "api/server/daemon_files.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "api/server/api_files.h"
#include "core/fs.h"
#include "support/http_wire.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::api {
namespace {

TEST(DaemonLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  testing::TempDir home;
  const auto path = home / "daemon.lock";
  auto first = acquire_daemon_lock(path);
  ASSERT_TRUE(first) << first.error();
  // The second attempt comes from the same process and is still refused, so holding the lock
  // already gives no right to take it again.
  auto second = acquire_daemon_lock(path);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().starts_with("Another Radur Ostrel daemon is already running (could not acquire "
                                         "exclusive lock on " + path.string() + "): "));
  EXPECT_TRUE(second.error().ends_with(". Stop the existing daemon before starting a new one."));
  first->release();
  // Releasing gives up the lock but keeps the file, and the lock taken here is dropped again with
  // the temporary.
  EXPECT_TRUE(acquire_daemon_lock(path));
  EXPECT_TRUE(std::filesystem::exists(path));

  // A lock file that cannot be opened is reported differently from one that is held, so a bad path
  // is not mistaken for a running daemon.
  const auto missing = acquire_daemon_lock(home / "no" / "such" / "daemon.lock");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Cannot open daemon lock file "));
}

TEST(DaemonInfo, WrittenInRecordOrderPrivatelyAndRemovedOnlyByItsOwner) {
  testing::TempDir home;
  const auto path = home / "daemon.json";
  ASSERT_TRUE(write_daemon_info(path, "127.0.0.1:4545"));
  const std::string text = core::read_file(path).value();
  // The text is compared piece by piece because the pid and the start time change from run to run.
  EXPECT_TRUE(text.starts_with("{\n  \"pid\": " + std::to_string(::getpid()) + ",\n  \"listen_addr\": "
                               "\"127.0.0.1:4545\",\n  \"started_at\": \""));
  EXPECT_NE(text.find("+00:00\",\n  \"version\": \"2026.11.18\",\n  \"platform\": \"linux\"\n}"), std::string::npos);
  EXPECT_FALSE(text.ends_with("\n"));
  // Exactly owner read and write, 0600: any group or other bit would fail the comparison.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Writing takes the path of the file, while reading takes the home folder and finds daemon.json
  // inside it.
  const auto info = read_daemon_info(home.path());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->listen_addr, "127.0.0.1:4545");

  remove_daemon_info_if_ours(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  remove_daemon_info_if_ours(path);  // already gone: silent

  // The record is well formed but names pid 1 instead of this process, so removal must leave it
  // for its owner.
  const std::string others = R"({"pid":1,"listen_addr":"a","started_at":"b","version":"c","platform":"linux"})";
  testing::write_file(path, others);
  remove_daemon_info_if_ours(path);
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(DaemonInfo, ReaderNeedsEveryKeyOfTheRightType) {
  testing::TempDir home;
  // An unknown extra key is accepted. A missing key, a pid written as a string, text after the
  // closing brace and an empty file each make the whole record unreadable.
  const std::pair<std::string, bool> cases[] = {
      {R"({"pid":7,"listen_addr":"a","started_at":"b","version":"c","platform":"linux","extra":1})", true},
      {R"({"pid":7,"listen_addr":"a","started_at":"b","version":"c"})", false},
      {R"({"pid":"7","listen_addr":"a","started_at":"b","version":"c","platform":"linux"})", false},
      {R"({"pid":7,"listen_addr":"a","started_at":"b","version":"c","platform":"linux"} x)", false},
      {"", false},
  };
  for (const auto& [text, readable] : cases) {
    testing::write_file(home / "daemon.json", text);
    EXPECT_EQ(read_daemon_info(home.path()).has_value(), readable) << text;
  }
}

TEST(DaemonInfo, AttachUrlAlwaysNamesLoopback) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"127.0.0.1:4545", "http://127.0.0.1:4545"}, {"http://127.0.0.1:4545", "http://127.0.0.1:4545"},
      {"0.0.0.0:8080", "http://127.0.0.1:8080"},   {"[::1]:9000", "http://127.0.0.1:9000"},
      {"localhost:9000", "http://127.0.0.1:4545"}, {"https://10.0.0.1:7000", "http://127.0.0.1:7000"},
  };
  for (const auto& [address, url] : cases) EXPECT_EQ(attach_http_url(address), url) << address;
}

// A one-shot loopback server that answers its first connection with `reply`
// (or closes it at once when `reply` is empty).
class OneReplyServer {
 public:
  explicit OneReplyServer(std::string reply) {
    // Port 0 lets the system choose, and port_ receives the chosen number before the constructor
    // returns, so address() is usable at once.
    listen_fd_ = testing::listen_on_loopback(0, port_, "one-reply server");
    // Started last, because the thread reads listen_fd_ as soon as it runs.
    thread_ = std::thread([this, reply = std::move(reply)] {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      std::string request;
      // Reads up to the blank line that ends the request headers. Closing a socket with unread
      // input can reset the connection and lose the reply.
      while (request.find("\r\n\r\n") == std::string::npos && testing::receive_some(fd, request)) {
      }
      if (!reply.empty()) testing::write_all(fd, reply);
      ::close(fd);
    });
  }
  ~OneReplyServer() {
    // Joins before closing, so the descriptor is not closed under accept. The join waits for a
    // client, so an instance that nobody connects to would block here.
    thread_.join();
    ::close(listen_fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(DaemonProbe, HealthyOnlyOnA2xxStatusLine) {
  const std::pair<std::string, bool> cases[] = {
      {"HTTP/1.1 204 No Content\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
      {"HTTP/1.1 301 Moved\r\n\r\n", false},
      {"HTTP/1.1 503 Unavailable\r\n\r\n", false},
      {"", false},
  };
  for (const auto& [reply, healthy] : cases) {
    // A fresh server for each row, since one instance answers a single connection.
    OneReplyServer server(reply);
    EXPECT_EQ(get_api_health_ok(server.address()), healthy) << reply;
  }
}

TEST(ApiFiles, PercentDecoding) {
  // Malformed escapes stay as written. %ff is well formed but is not UTF-8 by itself, so it stays
  // too, while %c3%a9 together make one character. A plus sign is not turned into a space.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a%20b", "a b"}, {"100%", "100%"}, {"%zz", "%zz"}, {"%41%42", "AB"}, {"%ff", "%ff"}, {"a+b", "a+b"},
      {"%4", "%4"},     {"%c3%a9", "é"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(percent_decode(text), decoded) << text;
}

TEST(ApiFiles, AtomicWriteTellsHowFarItGot) {
  testing::TempDir dir;
  const auto done = atomic_write_detailed(dir / "a.json", "{}");
  EXPECT_EQ(done.outcome, AtomicWriteOutcome::Durable);
  EXPECT_EQ(core::read_file(dir / "a.json").value(), "{}");

  const auto missing = atomic_write_detailed(dir / "no" / "a.json", "{}");
  EXPECT_EQ(missing.outcome, AtomicWriteOutcome::NotReplaced);
  EXPECT_TRUE(missing.error);

  // Makes the next folder flush fail, a step that comes after the new file is in place. The
  // outcome therefore differs from NotReplaced, and the new content "[]" is readable although its
  // durability is not confirmed.
  core::fail_next_folder_flush_for_testing(std::make_error_code(std::errc::io_error));
  const auto unsynced = atomic_write_detailed(dir / "a.json", "[]");
  EXPECT_EQ(unsynced.outcome, AtomicWriteOutcome::ReplacedUnsynced);
  EXPECT_EQ(core::read_file(dir / "a.json").value(), "[]");
}

}  // namespace
}  // namespace corvexa::api
