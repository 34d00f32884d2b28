#include "api/server/embedded_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "api/chat/chat_threads.h"
#include "api/chat/socket_admission.h"
#include "api/dashboard/dashboard_files.h"
#include "api/routes/system/provider_readiness.h"
#include "api/server/build_router.h"
#include "api/server/http_server.h"
#include "api/server/kernel_boot.h"
#include "api/server/listen_address.h"
#include "api/terminal/terminal_socket.h"
#include "core/fs.h"
#include "core/owner_only.h"
#include "core/log.h"
#include "core/process_guard.h"
#include "kernel/api/catalogue_port.h"
#include "kernel/vault/env_files.h"

namespace corvexa::api {

namespace {

using core::log::Level;

// How long a stop waits for the chat sockets' threads to end.
constexpr std::chrono::seconds kChatThreadsGrace{5};

struct ServerThreadInput {
  ListenAddress listen;
  std::shared_ptr<ServerKernel> kernel;
  std::shared_ptr<core::ShutdownSignal> shutdown;
  int listen_fd;
};

// A listening socket on `address`, with address reuse and the backlog of
// the embedded server; the OS error on failure.
std::expected<core::UniqueFd, std::error_code> bind_listener(const ListenAddress& address) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (::getaddrinfo(address.address.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    return std::unexpected(std::make_error_code(std::errc::address_not_available));
  }
  std::error_code last;
  core::UniqueFd bound;
  for (addrinfo* ai = found; ai != nullptr && !bound.valid(); ai = ai->ai_next) {
    core::UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    const int on = 1;
    if (!fd.valid() || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), kListenBacklog) != 0) {
      last = std::error_code(errno, std::system_category());
      continue;
    }
    bound = std::move(fd);
  }
  ::freeaddrinfo(found);
  if (!bound.valid()) return std::unexpected(last);
  return bound;
}

std::optional<ListenAddress> local_address(int fd) {
  sockaddr_storage ss{};
  socklen_t length = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &length) != 0) return std::nullopt;
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&ss), length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return std::nullopt;
  }
  ListenAddress out;
  out.address = host;
  out.port = static_cast<std::uint16_t>(std::stoul(port));
  out.v6 = ss.ss_family == AF_INET6;
  return out;
}

// The server thread: background work, the router, then serving until the
// shutdown signal, and the drain.
void run_server_thread(ServerThreadInput input) {
  try {
    input.kernel->start_background_agents();
    // Once per start. The task only logs where the dashboard comes from and
    // never blocks, so it runs here rather than on a thread of its own.
    dashboard::sync_dashboard(input.kernel->home_dir());
    const auto router = build_router(input.kernel, input.listen);
    input.kernel->spawn_key_validation();
    const auto config = input.kernel->config_ref();
    HttpServerOptions options;
    options.max_body_bytes = router->limits().largest();
    options.held_by_tool_child = [kernel = input.kernel](std::uint64_t inode) {
      return kernel->socket_held_by_tool_child(inode);
    };
    options.lane_of = [router](HttpRequest& request) { return router->lane_of(request); };
    options.max_connections = config->rate_limit.max_connections.value_or(0);
    HandlerPoolOptions pool_options;
    pool_options.quick = quick_lane_for_cores(std::thread::hardware_concurrency());
    pool_options.waiting.threads =
        config->rate_limit.max_waiting_requests.value_or(kDefaultWaitingHandlers);
    options.pool = std::make_shared<HandlerPool>(pool_options);
    // The terminal socket first, then the chat and session-stream sockets.
    WsUpgradeHandler upgrades = [terminal = terminal::make_terminal_upgrade_handler(router->shared_state(), router->auth()),
                                 chat = chat::make_chat_upgrade_handler(router->shared_state(), router->auth(),
                                                                        options.pool)](HttpRequest& request) {
      if (auto upgrade = terminal(request)) return upgrade;
      return chat(request);
    };
    HttpServer server(input.listen_fd, [router](HttpRequest& request) { return router->handle(request); },
                      options, std::move(upgrades));
    // The shutdown endpoint asks the whole embedded server to stop.
    const std::stop_callback endpoint_stop(router->state().shutdown_notify->token(),
                                           [signal = input.shutdown] { signal->request(); });
    const std::stop_callback stop(input.shutdown->token(), [&server] {
      core::log::event(Level::Info, "Embedded server received shutdown signal");
      server.stop();
    });
    core::log::event(Level::Info, "Corvexa embedded server listening on http://" + input.listen.text());
    if (const auto& catalogue = input.kernel->ports().catalogue) {
      if (auto notice = routes::system::unusable_default_provider_notice(*catalogue->model_catalog(), *config)) {
        // In the log and on the terminal that started the daemon: the first
        // thing a new user needs to read.
        core::log::event(Level::Warn, *notice);
        std::fprintf(stderr, "%s\n", notice->c_str());
      }
    }
    server.run();
  } catch (const std::exception& error) {
    core::log::event(Level::Error, "Embedded server error: " + std::string(error.what()));
  }
}

// std::thread cannot choose its stack size; the server thread asks for 8 MiB.
std::expected<std::thread, std::error_code> spawn_server_thread(ServerThreadInput input) {
  // The thread is a pthread with its own attributes; the std::thread handed
  // back waits for it, so joining that one joins the server thread, and
  // detaching it lets the server thread end by itself.
  struct Start {
    ServerThreadInput input;
  };
  auto* start = new Start{std::move(input)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kServerThreadStackBytes);
  pthread_t id;
  const int rc = pthread_create(
      &id, &attr,
      [](void* raw) -> void* {
        std::unique_ptr<Start> owned(static_cast<Start*>(raw));
        run_server_thread(std::move(owned->input));
        return nullptr;
      },
      start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return std::unexpected(std::error_code(rc, std::system_category()));
  }
  // Named from here, before the thread may even have been scheduled, so that
  // whoever looks for it by name finds it from the start.
  pthread_setname_np(id, std::string(kServerThreadName).c_str());
  return std::thread([id] { pthread_join(id, nullptr); });
}

}  // namespace

ServerHandle::ServerHandle(std::shared_ptr<ServerKernel> kernel, std::shared_ptr<core::ShutdownSignal> shutdown,
                           std::thread server_thread, DaemonLock lock, std::filesystem::path daemon_info_path,
                           std::uint16_t port)
    : kernel_(std::move(kernel)),
      shutdown_(std::move(shutdown)),
      server_thread_(std::move(server_thread)),
      daemon_lock_(std::move(lock)),
      daemon_info_path_(std::move(daemon_info_path)),
      port_(port) {}

void ServerHandle::shutdown() {
  if (stopped_.exchange(true)) return;
  shutdown_->request();
  // Handlers that wait on a turn (or on a provider that never answers)
  // would hold the server thread's drain: their turns stop first.
  kernel_->stop_turns();
  if (server_thread_.joinable()) server_thread_.join();
  shutdown_kernel(*kernel_);
  // The chat sockets' threads end once their sockets are dropped and the
  // kernel has settled their turns.
  if (!chat::wait_for_chat_threads(kChatThreadsGrace)) {
    core::log::event(Level::Warn, "chat socket threads still running after shutdown");
  }
  remove_daemon_info_if_ours(daemon_info_path_);
  core::log::event(Level::Info, "Corvexa embedded server stopped");
}

ServerHandle::~ServerHandle() {
  if (!stopped_.exchange(true)) {
    shutdown_->request();
    remove_daemon_info_if_ours(daemon_info_path_);
  }
  // The server thread drains and ends by itself; the kernel is not shut
  // down by a mere release.
  if (server_thread_.joinable()) server_thread_.detach();
}

std::string configured_api_listen(const std::filesystem::path& home) {
  auto text = core::read_file(home / "config.toml");
  if (!text) return std::string(types::kDefaultApiListen);
  auto config = types::kernel_config_from_toml(*text);
  return config ? config->api_listen : std::string(types::kDefaultApiListen);
}

std::expected<std::unique_ptr<ServerHandle>, std::string> start_server(const std::filesystem::path& home,
                                                                       std::string_view listen_text, TakenPort taken,
                                                                       const StartHooks& hooks) {
  // 0700 when made here: the home holds every secret and conversation.
  if (auto made = core::create_private_directories(home); !made) {
    return std::unexpected("cannot create the home directory " + home.string() + ": " + made.error().code().message());
  }

  auto lock = acquire_daemon_lock(home / kDaemonLockFile);
  if (!lock) return std::unexpected(lock.error());
  if (hooks.prepare_home) {
    if (auto prepared = hooks.prepare_home(home); !prepared) return std::unexpected(prepared.error());
  }
  // Secrets of the home's .env, secrets.env and vault, before the
  // configuration that may name them is read.
  kernel::load_environment_files(home);
  if (hooks.prepare_environment) hooks.prepare_environment();

  // Every connection holds a descriptor: take all the system allows, and
  // let the server cap its connections below that.
  const std::size_t descriptors = raise_descriptor_limit();
  core::log::event(Level::Info, "open descriptor limit",
                   {{"limit", descriptors}, {"connection_cap", connection_cap_for_descriptors(descriptors)}});

  const auto wanted = parse_listen_address(listen_text);
  if (!wanted) return std::unexpected("invalid listen address " + std::string(listen_text));
  auto listener = bind_listener(*wanted);
  if (!listener && taken == TakenPort::FreePort && wanted->port != 0) {
    core::log::event(Level::Info, "listen port taken; binding a free port instead",
                     {{"port", wanted->port}, {"error", listener.error().message()}});
    auto any = *wanted;
    any.port = 0;
    listener = bind_listener(any);
  }
  if (!listener) {
    const std::string port = std::to_string(wanted->port);
    return std::unexpected("port " + port + " is already in use (" + listener.error().message() +
                           "). If Radur Ostrel is already running, connect to http://127.0.0.1:" + port +
                           " instead of starting a second local server.");
  }
  const auto bound = local_address(listener->get());
  if (!bound) return std::unexpected("cannot read the listen address: " + std::system_category().message(errno));

  // Before the kernel boots: booting restores agents whose loops may start
  // tool processes at once, and those run as this same user. From here on
  // none of them can read this process's environment (provider keys) or
  // memory through /proc or ptrace.
  if (auto guarded = core::forbid_process_inspection(); !guarded) {
    core::log::event(Level::Warn, "Could not mark the daemon process non-dumpable; processes of the same user can "
                                  "read its environment and memory",
                     {{"error", guarded.error()}});
  }

  // The kernel boots here, on the calling thread, after the lock and the
  // listener and before anything is served.
  auto kernel = boot_kernel(home);
  if (!kernel) return std::unexpected(kernel.error());

  const std::filesystem::path info_path = home / kDaemonInfoFile;
  if (auto written = write_daemon_info(info_path, bound->text()); !written) {
    core::log::event(Level::Warn, "Failed to write daemon.json at " + info_path.string() + ": " +
                                      written.error().display());
  }
  core::log::event(Level::Info, "Corvexa embedded server bound to http://" + bound->text());

  auto shutdown = std::make_shared<core::ShutdownSignal>();
  // The server thread owns its own descriptor of the listener.
  const int fd = ::fcntl(listener->get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("cannot hand over the listener: " + std::system_category().message(errno));
  listener->reset();
  auto thread = spawn_server_thread(ServerThreadInput{*bound, *kernel, shutdown, fd});
  if (!thread) {
    ::close(fd);
    remove_daemon_info_if_ours(info_path);
    return std::unexpected("cannot start the server thread: " + thread.error().message());
  }
  return std::make_unique<ServerHandle>(std::move(*kernel), std::move(shutdown), std::move(*thread),
                                        std::move(*lock), info_path, bound->port);
}

}  // namespace corvexa::api
