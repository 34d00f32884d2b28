// corvexa-desktop as a user starts it, on a temporary home, in the virtual
// display the test runs in: the window it opens, the page it shows, the
// daemon it runs, its refusals and its stop.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "api/server/daemon_files.h"
#include "support/daemon_process.h"
#include "support/temp_dir.h"
#include "x_windows.h"

namespace corvexa::testing {
namespace {

using namespace std::chrono_literals;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The desktop program as a child process with its own environment; its
// standard output and error go to files in `home`.
class DesktopProcess {
 public:
  DesktopProcess(const std::filesystem::path& home, std::vector<std::string> args,
                 std::map<std::string, std::string> env = {})
      : home_(home) {
    std::filesystem::create_directories(home);
    env["RADUR_OSTREL_HOME"] = home.string();
    env.try_emplace("RADUR_OSTREL_DESKTOP_LISTEN", "127.0.0.1:0");
    // The window's web view needs no GPU in the virtual display.
    env.try_emplace("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    env.try_emplace("LIBGL_ALWAYS_SOFTWARE", "1");
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (!env.contains(entry.substr(0, entry.find('=')))) environment.push_back(entry);
    }
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    args.insert(args.begin(), CORVEXA_DESKTOP_PATH);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open((home / "desktop.stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open((home / "desktop.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& e : environment) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~DesktopProcess() {
    if (!status_ && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status once the process has ended by itself within `timeout`.
  std::optional<int> wait_exit(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    return status_;
  }
  void signal(int sig) const { ::kill(pid_, sig); }

  std::string log() const { return read_text(home_ / "logs" / "desktop.log"); }
  std::string error_output() const { return read_text(home_ / "desktop.stderr"); }

  // Waits until the log holds `text`.
  bool wait_for_log(std::string_view text, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(text) != std::string::npos) return true;
      if (wait_exit(0s)) return false;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  std::filesystem::path home_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The standard deviation of the window's grey levels (0 for a blank window),
// from a screenshot taken with ImageMagick's import.
double window_pixel_deviation(unsigned long id, const std::filesystem::path& shot) {
  const std::string take = "import -window " + std::to_string(id) + " " + shot.string();
  if (std::system(take.c_str()) != 0) return -1;
  const std::string measure =
      "convert " + shot.string() + " -colorspace Gray -format '%[fx:standard_deviation]' info:";
  FILE* pipe = ::popen(measure.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[64] = {};
  const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
  ::pclose(pipe);
  return read ? std::stod(buffer) : -1;
}

// The deviation once the window shows more than a blank surface, or the last
// reading when `limit` passes first: the first paint after a load can take a
// while on a busy machine.
double painted_window_deviation(unsigned long id, const std::filesystem::path& shot, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  double deviation = window_pixel_deviation(id, shot);
  while (deviation <= 0.01 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    deviation = window_pixel_deviation(id, shot);
  }
  return deviation;
}

// A loopback port that accepts connections and never answers.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd_, 8);
    socklen_t length = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length);
    port_ = ntohs(sa.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(DesktopWindow, StartsTheEmbeddedDaemonShowsItsDashboardAndStopsCleanly) {
  TempDir dir;
  const auto home = dir / "home";
  DesktopProcess desktop(home, {"--local"});
  ASSERT_TRUE(desktop.wait_for_log("Radur Ostrel server running on port ", 120s)) << desktop.error_output();
  const auto info = api::read_daemon_info(home);
  ASSERT_TRUE(info);
  const std::string url = api::attach_http_url(info->listen_addr);
  EXPECT_TRUE(api::get_api_health_ok(url));

  // One window of 1280 x 800 at the daemon's URL.
  ASSERT_TRUE(desktop.wait_for_log("Page loaded url=" + url, 120s)) << desktop.log();
  const auto windows = wait_for_window("Radur Ostrel", 30s);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].width, 1280);
  EXPECT_EQ(windows[0].height, 800);
  EXPECT_GT(painted_window_deviation(windows[0].id, dir / "dashboard.png", 60s), 0.01);

  // The stop sequence: the daemon is shut down before the process ends.
  desktop.signal(SIGTERM);
  EXPECT_EQ(desktop.wait_exit(60s), 0) << desktop.log();
  const std::string log = desktop.log();
  EXPECT_NE(log.find("Corvexa embedded server stopped"), std::string::npos) << log;
  EXPECT_NE(log.find("Desktop stop sequence finished clean=true"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(home / "daemon.json"));
  EXPECT_FALSE(api::get_api_health_ok(url));
}

TEST(DesktopWindow, ServesTheConnectionPageWhenTheLocalServerCannotStart) {
  TempDir dir;
  const auto home = dir / "home";
  SilentPort taken;
  const std::string listen = "127.0.0.1:" + std::to_string(taken.port());
  DesktopProcess desktop(home, {}, {{"RADUR_OSTREL_DESKTOP_LISTEN", listen}});
  ASSERT_TRUE(desktop.wait_for_log("Page loaded url=cvconnect://localhost/", 120s)) << desktop.log();
  EXPECT_NE(desktop.error_output().find("is already in use"), std::string::npos);
  const auto windows = wait_for_window("Radur Ostrel — Connect", 30s);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].width, 1280);
  EXPECT_GT(painted_window_deviation(windows[0].id, dir / "connect.png", 60s), 0.01);
  desktop.signal(SIGINT);
  EXPECT_EQ(desktop.wait_exit(60s), 0) << desktop.log();
  EXPECT_NE(desktop.log().find("Desktop stop sequence finished clean=true"), std::string::npos);
}

// The built daemon on `home` (made first); `port` is where it serves, 0
// when it did not.
std::unique_ptr<DaemonProcess> start_daemon_on(const std::filesystem::path& home, std::uint16_t& port) {
  std::filesystem::create_directories(home);
  auto daemon = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home);
  port = daemon->wait_until_serving().value_or(0);
  return daemon;
}

TEST(DesktopWindow, RefusesLocalWhenADaemonOwnsTheHome) {
  TempDir dir;
  const auto home = dir / "home";
  std::uint16_t port = 0;
  const auto daemon = start_daemon_on(home, port);
  ASSERT_NE(port, 0) << daemon->error_output();

  DesktopProcess desktop(home, {"--local"});
  EXPECT_EQ(desktop.wait_exit(60s), 1);
  const std::string err = desktop.error_output();
  EXPECT_NE(err.find("This home is already owned by a running Radur Ostrel daemon at http://127.0.0.1:" +
                     std::to_string(port) + "."),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("refusing --local"), std::string::npos) << err;
  EXPECT_TRUE(windows_titled("Radur Ostrel").empty());
}

TEST(DesktopWindow, AFreshHomeStartsItsOwnServerRatherThanAttachToAnotherHomes) {
  TempDir dir;
  std::uint16_t port = 0;
  const auto daemon = start_daemon_on(dir / "other", port);
  ASSERT_NE(port, 0) << daemon->error_output();
  // A stale record in this home names the other home's healthy daemon; no
  // process holds this home's lock.
  const auto home = dir / "home";
  std::filesystem::create_directories(home);
  ASSERT_TRUE(api::write_daemon_info(home / "daemon.json", "127.0.0.1:" + std::to_string(port)));

  DesktopProcess desktop(home, {});
  ASSERT_TRUE(desktop.wait_for_log("Radur Ostrel server running on port ", 120s)) << desktop.log();
  EXPECT_NE(desktop.log().find("resolved startup mode: Local"), std::string::npos) << desktop.log();
  const auto info = api::read_daemon_info(home);
  ASSERT_TRUE(info);
  EXPECT_NE(info->listen_addr, "127.0.0.1:" + std::to_string(port));
  // The window shows this home's own dashboard before the stop.
  ASSERT_TRUE(desktop.wait_for_log("Page loaded url=" + api::attach_http_url(info->listen_addr), 120s)) << desktop.log();
  desktop.signal(SIGTERM);
  EXPECT_EQ(desktop.wait_exit(60s), 0) << desktop.log();
}

TEST(DesktopWindow, AHiddenWindowComesForwardOnItsGlobalShortcut) {
  TempDir dir;
  const auto home = dir / "home";
  DesktopProcess desktop(home, {"--local", "--minimized"});
  ASSERT_TRUE(desktop.wait_for_log("Global shortcuts registered", 120s)) << desktop.log();
  ASSERT_TRUE(desktop.wait_for_log("Page loaded url=", 120s)) << desktop.log();
  EXPECT_TRUE(windows_titled("Radur Ostrel").empty());
  ASSERT_TRUE(press_chord({"Control_L", "Shift_L", "n"}));
  EXPECT_TRUE(desktop.wait_for_log("Global shortcut pressed key=n", 30s)) << desktop.log();
  EXPECT_EQ(wait_for_window("Radur Ostrel", 30s).size(), 1u);
  // The start-up update check finds no release feed configured and stops.
  EXPECT_TRUE(desktop.wait_for_log("Update manifest not reachable at endpoint; skipping startup update check", 60s))
      << desktop.log();
  EXPECT_EQ(desktop.log().find("Failed to emit navigate event"), std::string::npos) << desktop.log();
  desktop.signal(SIGTERM);
  EXPECT_EQ(desktop.wait_exit(60s), 0) << desktop.log();
}

// A well-known name owned on the session bus the test runs in, released on
// demand: stands in for a desktop's tray host, which owns it.
class OwnedBusName {
 public:
  explicit OwnedBusName(const char* name) : name_(name) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    owned_ = bus_ != nullptr && call("RequestName", g_variant_new("(su)", name_, 4U)) == 1;
  }
  ~OwnedBusName() {
    release();
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  bool owned() const { return owned_; }
  void release() {
    if (owned_) call("ReleaseName", g_variant_new("(s)", name_));
    owned_ = false;
  }

 private:
  guint32 call(const char* method, GVariant* args) {
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return 0;
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    return answer;
  }
  const char* name_;
  GDBusConnection* bus_ = nullptr;
  bool owned_ = false;
};

TEST(DesktopWindow, TheTrayStartsWithItsHostAndIsStartedAgainWhenTheHostGoes) {
  TempDir dir;
  const auto home = dir / "home";
  OwnedBusName host("org.kde.StatusNotifierWatcher");
  ASSERT_TRUE(host.owned());
  DesktopProcess desktop(home, {"--local", "--minimized"});
  ASSERT_TRUE(desktop.wait_for_log("Linux system tray successfully spawned.", 120s)) << desktop.log();
  host.release();
  EXPECT_TRUE(desktop.wait_for_log("Linux system tray service disconnected; will attempt to reconnect.", 30s))
      << desktop.log();
  // With no host left the next start fails at once and waits the first step.
  EXPECT_TRUE(desktop.wait_for_log("Failed to spawn Linux system tray: no tray host on the session bus "
                                   "(org.kde.StatusNotifierWatcher). Retrying in 10s...",
                                   30s))
      << desktop.log();
  desktop.signal(SIGTERM);
  EXPECT_EQ(desktop.wait_exit(60s), 0) << desktop.log();
}

TEST(DesktopWindow, CommandLineErrorsEndWithStatusTwo) {
  TempDir dir;
  DesktopProcess desktop(dir / "home", {"--no-such-option"});
  EXPECT_EQ(desktop.wait_exit(30s), 2);
}

}  // namespace
}  // namespace corvexa::testing
