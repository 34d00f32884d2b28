/*
 * Runs the desktop window: a GTK application around one web view, with a tray, global shortcuts
 * and a bridge through which pages call the program's commands. Page events arrive on the main
 * thread, where the navigation policy and the command checks decide on them; slow commands go to
 * worker threads, whose results are posted back to the main loop. Quitting from the tray, a signal
 * or a command leads to begin_quit(), which waits for the workers and stops the servers on a
 * thread of its own before it ends the loop. run() then joins the threads and releases the
 * widgets' helpers.
 */
#include "desktop/window_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "core/log.h"
#include "desktop/autostart.h"
#include "desktop/connection_page.h"
#include "desktop/global_shortcuts.h"
#include "desktop/shortcut_grabber.h"
#include "desktop/notifier.h"
#include "desktop/shell_context.h"
#include "desktop/system_open.h"
#include "desktop/tray.h"
#include "desktop/updater.h"
#include "desktop/web_policy.h"

namespace corvexa::desktop {

namespace {

using core::log::Level;

// The same name stands in the signal detail connected in build() and in messageHandlers inside
// kBridgeScript. The three have to agree, or a page's calls do not reach handle_bridge_call().
constexpr const char* kBridgeHandler = "corvexa";
// A bridge call is a command name and a small argument object.
constexpr std::size_t kMaxBridgeMessageBytes = 64 * 1024;

// Defines the bridge object in every page: invoke(name, args) posts the call
// to the program and answers the program's promise.
const std::string kBridgeScript = std::string(R"JS((function () {
  if (window.)JS") + std::string(kBridgeObject) + R"JS() return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvexa;
  if (!handler) return;
  var bridge = Object.freeze({
    invoke: function (name, args) {
      return handler.postMessage({ cmd: String(name), args: args === undefined ? {} : args });
    }
  });
  Object.defineProperty(window, ")JS" + std::string(kBridgeObject) + R"JS(", { value: bridge, writable: false, configurable: false });
})();)JS";

// Runs `fn` on the main thread's loop (at once when called there).
void post_to_main(std::function<void()> fn) {
  // The closure lives on the heap because the caller may have returned before the loop gets to it.
  // G_SOURCE_REMOVE makes it run once, and the destroy callback then deletes it.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Answers a page's bridge call.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::expected<Json, std::string>& result) {
  // The context is used only to build a successful value, so callers that refuse a call may pass
  // null for it. The value's reference is dropped here once the reply has been given it.
  if (result) {
    const std::string text = dump_json(*result);
    JSCValue* value = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, result.error().c_str());
  }
}

// Owns the window and the things tied to its lifetime. GTK callbacks, the tray, the shortcuts and
// the commands all hold a pointer or reference to it, so it must stay in place until run() has
// returned. Widgets and policy_ belong to the main thread; WindowControl methods are the way in
// for workers and post their work there.
class Shell final : public WindowControl, public TrayHost {
 public:
  Shell(DesktopState& state, const ShellSetup& setup)
      : state_(state), setup_(setup), commands_(state, *this, setup.context), policy_(setup.start_url) {}

  ShellExit run() {
    // The identifier makes the application single-instance: a second launch passes its activation
    // to the first process and leaves its own loop without having built a window.
    app_ = gtk_application_new(shell_context().identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_stop_signal, this);
    const int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    if (!stop_started_) {
      // The loop ended without the stop sequence (a second launch that only
      // handed over to the first one, for example).
      stop_clean_ = run_stop_sequence();
    }
    // stop_thread_ exists only if begin_quit() ran. The start-up check was already asked to stop
    // by run_stop_sequence(), which has run on either path by now.
    if (stop_thread_.joinable()) stop_thread_.join();
    if (startup_check_.joinable()) startup_check_.join();
    // The tray and the shortcuts call back into this object, so they go before the objects those
    // calls would use.
    tray_.reset();
    shortcuts_.reset();
    // Both are still null when this process never built a window.
    if (content_ != nullptr) g_object_unref(content_);
    if (context_ != nullptr) g_object_unref(context_);
    g_object_unref(app_);
    return {status == 0 ? 0 : 101, stop_clean_};
  }

  // WindowControl: called from worker threads.
  void show_dashboard(const std::string& url) override {
    post_to_main([this, url] {
      // The policy changes before the load, because on_decide_policy() judges the new address by
      // it. In the other order the dashboard would be measured against the previous daemon. The
      // address is captured by value, since the caller does not wait for this closure.
      policy_.set_daemon(url);
      if (window_ != nullptr) gtk_window_set_title(GTK_WINDOW(window_), std::string(kMainWindowTitle).c_str());
      load(url);
    });
  }
  std::expected<void, std::string> open_externally(const std::string& target) override {
    return open_with_system(target);
  }
  void request_exit() override {
    post_to_main([this] { begin_quit(); });
  }
  std::optional<std::string> choose_file(const std::string& title, const std::string& filter_name,
                                         const std::vector<std::string>& extensions) override {
    if (g_main_context_is_owner(g_main_context_default())) return run_file_dialog(title, filter_name, extensions);
    std::promise<std::optional<std::string>> chosen;
    auto answer = chosen.get_future();
    // Capturing by reference works because get() keeps this frame alive until the dialog has
    // closed and the value is set. The calling worker is blocked for as long as the user takes to
    // choose.
    post_to_main([&] { chosen.set_value(run_file_dialog(title, filter_name, extensions)); });
    return answer.get();
  }

  // TrayHost: on the main thread.
  void on_tray_action(TrayAction action) override {
    switch (action) {
      case TrayAction::ShowWindow: present(); break;
      case TrayAction::OpenInBrowser: open_in_browser(); break;
      case TrayAction::ChangeServer: change_server(); break;
      case TrayAction::ToggleLaunchAtLogin: toggle_launch_at_login(); break;
      case TrayAction::CheckForUpdates: start_tray_update_check(); break;
      case TrayAction::OpenConfigDir: open_config_dir(); break;
      case TrayAction::Quit:
        core::log::event(Level::Info, "Quit requested from system tray");
        begin_quit();
        break;
      case TrayAction::None: break;
    }
  }

 private:
  static void on_activate(GtkApplication*, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    // GTK emits activate for the first start and again for each later launch, so built_ separates
    // building the window from showing it again.
    if (shell->built_) {
      // A second launch: bring the window back.
      shell->present();
      return;
    }
    shell->build();
  }

  static gboolean on_stop_signal(gpointer self) {
    core::log::event(Level::Info, "Stop signal received");
    static_cast<Shell*>(self)->begin_quit();
    // Keeps the handler installed, so a second signal during the stop comes here again and
    // begin_quit() ignores it, instead of the signal's default action ending the process halfway.
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    // Closing hides: the program goes on in the tray until it is quit.
    gtk_widget_hide(widget);
    // TRUE holds back GTK's default handler, which would destroy the window and leave window_
    // pointing at freed memory for the next present().
    return TRUE;
  }

  static void on_connect_scheme(WebKitURISchemeRequest* request, gpointer) {
    const std::string_view page = connection_html();
    // No destroy function is given, so the stream borrows the bytes. The text behind
    // connection_html() has to outlive the response.
    GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    // The policy of the documents the shell serves itself.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                shell_context().content_security_policy.c_str());
    // The response takes over the headers here, which is why they are not released below like the
    // response and the stream.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    static_cast<Shell*>(self)->handle_bridge_call(value, reply);
    // TRUE tells WebKit that the message is handled, including when the reply is given later from
    // a worker's result.
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    // A response decision is not a navigation decision, so the cast below would not fit it. FALSE
    // leaves it to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* shell = static_cast<Shell*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    NavigationDecision decided;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      decided = shell->policy_.new_window(target, gesture);
    } else {
      const char* from = webkit_web_view_get_uri(view);
      decided = shell->policy_.navigation(target, webkit_navigation_action_is_redirect(action), from ? from : "",
                                          gesture);
    }
    if (decided.action == NavigationAction::Allow) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // The ignore comes first because apply_refused_navigation() may start another load in the same
    // view at once: post_to_main() does not defer when already on the main thread.
    webkit_policy_decision_ignore(decision);
    shell->apply_refused_navigation(target, decided);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    core::log::event(Level::Info, "Page loaded", {{"url", core::log::redact_url(uri ? uri : "")}});
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    core::log::event(Level::Warn, "Page failed to load",
                     {{"url", core::log::redact_url(uri ? uri : "")}, {"error", error ? error->message : ""}});
    // FALSE lets WebKit show its own error page; the handler only logs.
    return FALSE;
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    core::log::event(Level::Error, "Web view process ended", {{"reason", static_cast<int>(reason)}});
  }

  void build() {
    built_ = true;
    const std::string data_dir = (setup_.context.home / "webview" / "data").string();
    const std::string cache_dir = (setup_.context.home / "webview" / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context_, std::string(kConnectScheme).c_str(), on_connect_scheme, this,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_),
                                                          std::string(kConnectScheme).c_str());

    content_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler, nullptr);
    // Connected before the view exists, so the first page's calls already find a receiver.
    g_signal_connect(content_, "script-message-with-reply-received::corvexa", G_CALLBACK(on_script_message), this);
    // Injection at document start defines the bridge before the page's own scripts run. Only the
    // top frame receives the bridge object, not frames embedded in the page.
    WebKitUserScript* script = webkit_user_script_new(kBridgeScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);

    // Both properties can be set only at construction, hence g_object_new with the context and
    // content manager prepared above.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         content_, nullptr));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    window_ = gtk_application_window_new(app_);
    gtk_widget_set_name(window_, std::string(kMainWindowLabel).c_str());
    const bool connect_page = setup_.start_url.starts_with(kConnectPageUrl);
    gtk_window_set_title(GTK_WINDOW(window_),
                         std::string(connect_page ? kConnectWindowTitle : kMainWindowTitle).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidth, kWindowHeight);
    GdkGeometry hints{};
    hints.min_width = kWindowMinWidth;
    hints.min_height = kWindowMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The first load waits until the view's signals are connected, so it passes through
    // on_decide_policy() like later ones. It is allowed because policy_ was built from the same
    // address, or because it is the connection page.
    load(setup_.start_url);
    // A hidden start realizes the window without putting it on screen. The page loads meanwhile,
    // and present() later shows the whole window.
    if (setup_.start_hidden) {
      gtk_widget_show(GTK_WIDGET(view_));
      gtk_widget_realize(window_);
    } else {
      gtk_widget_show_all(window_);
    }
    tray_ = std::make_unique<Tray>(state_, *this);
    // The grab can fail, and then the program goes on without shortcuts; shortcuts_ stays empty.
    auto grabbed = ShortcutGrabber::grab([this](const Shortcut& shortcut) { on_shortcut(shortcut); });
    if (grabbed) {
      shortcuts_ = std::move(*grabbed);
      core::log::event(Level::Info, "Global shortcuts registered");
    } else {
      core::log::event(Level::Warn, "Failed to register global shortcuts: " + grabbed.error());
    }
    if (auto notifier = state_.notifier.get()) {
      // The settings and the installer are copied into the thread, so it reads no member of this
      // object while it waits and checks. The token is the jthread's own, which
      // run_stop_sequence() triggers.
      startup_check_ = std::jthread([notifier, updates = commands_.updates()](std::stop_token stop) {
        run_startup_update_check(updates.settings, *notifier, updates.installer, kStartupCheckDelay, stop);
      });
    }
    core::log::event(Level::Info, "Radur Ostrel Desktop window created",
                     {{"url", core::log::redact_url(setup_.start_url)}, {"remote", setup_.remote}});
  }

  void load(const std::string& url) {
    if (view_ != nullptr) webkit_web_view_load_uri(view_, url.c_str());
  }

  void present() {
    // Once stopping has begun, a tray click or a second launch must not bring back the window that
    // begin_quit() has hidden.
    if (window_ == nullptr || stop_started_) return;
    gtk_widget_show_all(window_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }

  // Checks a page's call in a fixed order: size, shape, known command, then whether the page may
  // use it. Nothing is run before all four pass. After that a short command is answered right
  // here, while a task command moves to a worker and is answered later through post_to_main().
  void handle_bridge_call(JSCValue* value, WebKitScriptMessageReply* reply) {
    gchar* raw = jsc_value_to_json(value, 0);
    const std::string text = raw != nullptr ? raw : "";
    g_free(raw);
    if (text.size() > kMaxBridgeMessageBytes) {
      webkit_script_message_reply_return_error_message(reply, "bridge call too large");
      return;
    }
    // With exceptions turned off, unreadable or empty text gives a discarded value. That is not an
    // object, so it ends in the malformed branch rather than in a throw through WebKit's callback.
    const Json message = Json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      webkit_script_message_reply_return_error_message(reply, "malformed bridge call");
      return;
    }
    const std::string command = message["cmd"].get<std::string>();
    const Json args = message.contains("args") ? message["args"] : Json::object();
    if (!DesktopCommands::is_command(command)) {
      answer(reply, nullptr, std::unexpected("command " + command + " not found"));
      return;
    }
    const char* page = webkit_web_view_get_uri(view_);
    // The page is identified by the address the view shows, not by anything in the message. An
    // empty server address, or one that is not loopback, leaves dashboards with the read-only
    // commands.
    if (!page_may_call(command, page != nullptr ? page : "", state_.server_url.get())) {
      core::log::event(Level::Warn, "Refused a command from a page",
                       {{"command", command}, {"page", core::log::redact_url(page != nullptr ? page : "")}});
      answer(reply, nullptr, std::unexpected("command " + command + " is not allowed from this page"));
      return;
    }
    JSCContext* context = jsc_value_get_context(value);
    if (!DesktopCommands::runs_as_task(command)) {
      // Runs on the main thread, so the window does not respond until the command returns. A
      // command that may take long has to be one that runs_as_task() reports.
      answer(reply, context, commands_.invoke(command, args));
      return;
    }
    // The stop thread holds tasks_mutex_ while it waits for the tasks, so taking the lock below
    // would freeze the main thread during that wait. A task added after it would not be waited for
    // at all. Both this test and the setting in begin_quit() happen on the main thread, so no stop
    // can begin between the test and the push.
    if (stop_started_) {
      answer(reply, nullptr, std::unexpected(std::string("the program is stopping")));
      return;
    }
    // WebKit lends both objects only for the duration of the signal. The extra references keep
    // them until the posted closure has answered, which then releases them on the main thread.
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    std::lock_guard lock(tasks_mutex_);
    // The future has to be kept: the destructor of a future from std::async waits for its task, so
    // dropping it here would block the main thread until the command ended.
    tasks_.push_back(std::async(std::launch::async, [this, command, args, reply, context] {
      auto result = commands_.invoke(command, args);
      post_to_main([reply, context, result = std::move(result)] {
        answer(reply, context, result);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    }));
  }

  void apply_refused_navigation(const std::string& requested, const NavigationDecision& decided) {
    switch (decided.action) {
      case NavigationAction::LoadInstead:
        core::log::event(Level::Info, "Loading the daemon's own address instead",
                         {{"requested", core::log::redact_url(requested)},
                          {"target", core::log::redact_url(decided.target)}});
        // The substitute address goes through on_decide_policy() again. It is on the daemon's own
        // origin and already has the http scheme, so it is allowed there and no loop arises.
        post_to_main([this, target = decided.target] { load(target); });
        break;
      case NavigationAction::OpenExternally:
        if (auto opened = open_with_system(decided.target); !opened) {
          core::log::event(Level::Warn, "Failed to open a link in the system default handler",
                           {{"url", core::log::redact_url(decided.target)}, {"error", opened.error()}});
        }
        break;
      case NavigationAction::Refuse:
        core::log::event(Level::Warn, "Refused a navigation", {{"url", core::log::redact_url(requested)}});
        break;
      case NavigationAction::Allow: break;
    }
  }

  // Runs a nested main loop while the dialog is open, so posted closures and other events, even a
  // quit, may be handled before it returns. Cancelling or closing the dialog gives no value.
  std::optional<std::string> run_file_dialog(const std::string& title, const std::string& filter_name,
                                             const std::vector<std::string>& extensions) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), window_ != nullptr ? GTK_WINDOW(window_) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
        "_Cancel");
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, filter_name.c_str());
    // An extension is given without its dot: "json" becomes the pattern *.json. The match is on
    // the file name, not on the content.
    for (const auto& extension : extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    std::optional<std::string> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog));
      // The answer is a file: URI with special characters escaped, not a plain path, so the
      // receiver has to decode it.
      if (uri != nullptr) chosen = std::string(uri);
      g_free(uri);
    }
    g_object_unref(dialog);
    return chosen;
  }

  void on_shortcut(const Shortcut& shortcut) {
    core::log::event(Level::Info, "Global shortcut pressed", {{"key", std::string(1, shortcut.key)}});
    // The window is shown first, so a shortcut without a navigation target still brings it
    // forward.
    present();
    const auto target = navigation_for(shortcut);
    if (!target || view_ == nullptr) return;
    const std::string script = app_event_script(kNavigateEvent, *target);
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
          // The finish call collects the outcome and any error, each of which is owned here and
          // has to be released. A failing script is only logged, since the window is already in
          // front.
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) {
            core::log::event(Level::Warn, std::string("Failed to emit navigate event: ") + error->message);
            g_error_free(error);
          }
        },
        nullptr);
  }

  // Runs the tray's update check as a task; it reports by notifications.
  void start_tray_update_check() {
    auto notifier = state_.notifier.get();
    // The same guard as for bridge tasks: no new work joins tasks_ once the stop has begun.
    if (!notifier || stop_started_) return;
    std::lock_guard lock(tasks_mutex_);
    tasks_.push_back(std::async(std::launch::async, [this, notifier] {
      const auto& updates = commands_.updates();
      check_updates(updates.settings, *notifier, updates.installer, update_stop_.get_token());
    }));
  }

  void open_in_browser() {
    // The address of the server in use comes first; the embedded server's port is the fallback.
    // With neither there is nothing to open, and the click has no effect.
    std::string url = state_.server_url.get();
    if (url.empty()) {
      if (const auto port = state_.port.get()) url = local_dashboard_url(*port);
    }
    if (!url.empty()) (void)open_with_system(url);
  }

  // Stops the embedded server in the background and shows the connection
  // page, served on its own scheme so that it is the program's own page.
  void change_server() {
    std::unique_ptr<api::ServerHandle> handle;
    {
      // The handle is moved out inside its own scope, so the lock on the server is released before
      // the stop is handed over and other users of the lock do not wait for it.
      auto held = lock_server_handle(state_.server);
      handle = std::move(held.handle);
    }
    state_.stopper.stop_async(std::move(handle));
    state_.port.set(std::nullopt);
    state_.kernel.set(std::nullopt);
    if (window_ == nullptr) return;
    load(std::string(kConnectPageUrl));
    gtk_window_set_title(GTK_WINDOW(window_), std::string(kConnectWindowTitle).c_str());
    present();
  }

  void toggle_launch_at_login() {
    // A state that cannot be read counts as off, so the toggle then tries to enable it.
    const auto enabled = autostart_enabled();
    const bool was = enabled && *enabled;
    if (auto changed = set_autostart_enabled(!was); !changed) {
      core::log::event(Level::Warn, std::string(was ? "Failed to disable autostart: " : "Failed to enable autostart: ") +
                                        changed.error());
    }
    // Read back rather than assumed, so the log shows the state in force even when the change
    // failed.
    const auto now = autostart_enabled();
    core::log::event(Level::Info, std::string("Autostart toggled: ") + (now && *now ? "true" : "false"));
  }

  void open_config_dir() {
    std::error_code ec;
    std::filesystem::create_directories(setup_.context.home, ec);
    if (auto opened = open_with_system(setup_.context.home.string()); !opened) {
      core::log::event(Level::Warn, "Failed to open config dir: " + opened.error());
    }
  }

  // The stop sequence runs off the main thread so that the loop keeps
  // serving the window system; the loop ends when it is done.
  void begin_quit() {
    // Signals, the tray and commands may each ask for a quit. Without this test a second request
    // would assign to a stop_thread_ that is still joinable, which ends the process through
    // std::terminate.
    if (stop_started_) return;
    stop_started_ = true;
    if (window_ != nullptr) gtk_widget_hide(window_);
    stop_thread_ = std::thread([this] {
      // The result is stored before the quit is posted, and run() joins this thread before reading
      // it, so the exit value reflects the finished sequence.
      stop_clean_ = run_stop_sequence();
      post_to_main([this] { g_application_quit(G_APPLICATION(app_)); });
    });
  }

  // Waits for running commands, then stops every embedded server; all
  // within kStopTimeLimit. True when everything ended in time.
  bool run_stop_sequence() {
    // Repeated here because run() calls this directly when the loop ended without begin_quit().
    stop_started_ = true;
    // Asked for before the waiting starts, as a running download in tasks_ could otherwise use up
    // the whole time limit.
    update_stop_.request_stop();
    startup_check_.request_stop();
    // One deadline covers both phases. If the limit were 10 s and the commands took 4 s, the
    // servers would get the remaining 6 s.
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeLimit;
    bool clean = true;
    {
      std::lock_guard lock(tasks_mutex_);
      for (auto& task : tasks_) {
        // After the deadline has passed, the wait returns at once, so each remaining task is
        // merely checked for being finished.
        if (task.wait_until(deadline) != std::future_status::ready) clean = false;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The server stop stands left of && so that it runs even when a task was late. The lower bound
    // of 0 matters then, because the time left has become negative.
    clean = stop_embedded_servers(state_, std::max(left, std::chrono::milliseconds(0))) && clean;
    core::log::event(Level::Info, "Desktop stop sequence finished", {{"clean", clean}});
    return clean;
  }

  DesktopState& state_;
  const ShellSetup setup_;
  DesktopCommands commands_;
  // Main thread only.
  NavigationPolicy policy_;
  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::unique_ptr<Tray> tray_;
  bool built_ = false;
  std::thread stop_thread_;
  // Set on the main thread, read by command workers.
  std::atomic<bool> stop_started_{false};
  std::atomic<bool> stop_clean_{true};
  std::mutex tasks_mutex_;
  // Declared after commands_ and thus destroyed before it. Destroying these futures waits for
  // their tasks, so a command that missed the deadline still finds commands_ alive.
  std::vector<std::future<void>> tasks_;
  std::unique_ptr<ShortcutGrabber> shortcuts_;  // main thread only
  // Ends the update checks and downloads at the stop.
  std::stop_source update_stop_;
  std::jthread startup_check_;
};

}  // namespace

ShellExit run_window_shell(DesktopState& state, const ShellSetup& setup) {
  // Without a display no Shell is built, but the state may already hold running servers, so they
  // are stopped here within the same limit before the failure code is returned.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "corvexa-desktop: cannot open the display (window shell set-up failed)\n");
    return {101, stop_embedded_servers(state, kStopTimeLimit)};
  }
  Shell shell(state, setup);
  return shell.run();
}

}  // namespace corvexa::desktop
