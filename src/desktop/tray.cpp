#include "desktop/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <optional>
#include <string>

#include "core/log.h"
#include "desktop/autostart.h"
#include "desktop/tray_backoff.h"

namespace corvexa::desktop {

namespace {
using core::log::Level;
// A freedesktop icon name every icon theme carries.
constexpr const char* kTrayIconName = "network-server";
constexpr guint kRefreshSeconds = 1;
// The tray host a StatusNotifierItem registers with; without it no tray
// shows the item.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr gint kBusCallMillis = 2000;
}  // namespace

// Owns the indicator and its menu; the two status lines and the check mark
// are updated in place at each refresh, so an open menu is not rebuilt.
// The item is started again whenever the tray host goes away (at once) or
// cannot be reached (after the back-off), for the life of the program.
struct Tray::Impl {
  DesktopState& state;
  TrayHost& host;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* count_item = nullptr;
  GtkWidget* status_item = nullptr;
  GtkWidget* autostart_item = nullptr;
  gulong autostart_handler = 0;
  guint refresh_source = 0;
  GDBusConnection* bus = nullptr;
  guint watch_id = 0;
  bool host_gone = false;
  guint retry_source = 0;
  TrayBackoff backoff;

  Impl(DesktopState& s, TrayHost& h) : state(s), host(h) {}

  // Starts the item, or counts the failure and plans the next try.
  void supervise() {
    const auto failure = spawn();
    if (!failure) {
      backoff.succeeded();
      core::log::event(Level::Info, "Linux system tray successfully spawned.");
      return;
    }
    const auto delay = backoff.failed();
    if (backoff.log_this_failure()) core::log::event(Level::Warn, tray_spawn_failure_line(*failure, delay));
    retry_source = g_timeout_add_seconds(static_cast<guint>(delay.count()), on_retry, this);
  }

  static gboolean on_retry(gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    impl->retry_source = 0;
    impl->supervise();
    return G_SOURCE_REMOVE;
  }

  static void on_host_vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<Impl*>(self)->host_gone = true;
  }

  // The error that keeps the item from starting, or nothing once it runs.
  std::optional<std::string> spawn() {
    GError* error = nullptr;
    if (bus == nullptr) {
      bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (bus == nullptr) return take_error("no session bus", error);
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusCallMillis, nullptr,
        &error);
    if (reply == nullptr) return take_error("session bus did not answer", error);
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (!owned) return std::string("no tray host on the session bus (") + kWatcherName + ")";
    host_gone = false;
    watch_id = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                              on_host_vanished, this, nullptr);
    build();
    return std::nullopt;
  }

  static std::string take_error(std::string_view what, GError* error) {
    std::string text(what);
    if (error != nullptr) {
      text += ": ";
      text += error->message;
      g_error_free(error);
    }
    return text;
  }

  // Drops the item and its menu; the session bus connection is kept.
  void teardown() {
    if (refresh_source != 0) g_source_remove(refresh_source);
    refresh_source = 0;
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    watch_id = 0;
    if (indicator != nullptr) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
    indicator = nullptr;
    if (menu != nullptr) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
    menu = nullptr;
    count_item = status_item = autostart_item = nullptr;
    autostart_handler = 0;
  }

  static void on_activate(GtkMenuItem* item, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const auto action = static_cast<TrayAction>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "action")));
    impl->host.on_tray_action(action);
  }

  static gboolean on_refresh(gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (!impl->host_gone) {
      impl->refresh();
      return G_SOURCE_CONTINUE;
    }
    core::log::event(Level::Warn, "Linux system tray service disconnected; will attempt to reconnect.");
    impl->refresh_source = 0;  // ended by the return below
    impl->teardown();
    impl->supervise();
    return G_SOURCE_REMOVE;
  }

  void build() {
    const auto enabled = autostart_enabled();
    const auto entries = tray_menu(state, enabled && *enabled, std::chrono::steady_clock::now());
    // Our own reference, so that the menu can be destroyed when the item
    // is started again, whatever the indicator did with its own.
    menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const TrayEntry& entry = entries[i];
      GtkWidget* item = nullptr;
      if (entry.kind == TrayEntryKind::Separator) {
        item = gtk_separator_menu_item_new();
      } else if (entry.kind == TrayEntryKind::CheckMark) {
        item = gtk_check_menu_item_new_with_label(entry.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        autostart_item = item;
      } else {
        item = gtk_menu_item_new_with_label(entry.label.c_str());
      }
      gtk_widget_set_sensitive(item, entry.enabled);
      if (entry.action != TrayAction::None) {
        g_object_set_data(G_OBJECT(item), "action", GINT_TO_POINTER(static_cast<int>(entry.action)));
        const gulong id = g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
        if (item == autostart_item) autostart_handler = id;
      }
      // The two status lines follow the separator after "Change Server...".
      if (i == 4) count_item = item;
      if (i == 5) status_item = item;
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    indicator = app_indicator_new(std::string(kTrayId).c_str(), kTrayIconName,
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator, std::string(kTrayTitle).c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    refresh_source = g_timeout_add_seconds(kRefreshSeconds, on_refresh, this);
  }

  void refresh() {
    gtk_menu_item_set_label(GTK_MENU_ITEM(count_item), radur_count_line(state).c_str());
    gtk_menu_item_set_label(GTK_MENU_ITEM(status_item), status_line(state, std::chrono::steady_clock::now()).c_str());
    const auto enabled = autostart_enabled();
    g_signal_handler_block(autostart_item, autostart_handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(autostart_item), enabled && *enabled);
    g_signal_handler_unblock(autostart_item, autostart_handler);
  }

  ~Impl() {
    if (retry_source != 0) g_source_remove(retry_source);
    teardown();
    if (bus != nullptr) g_object_unref(bus);
  }
};

Tray::Tray(DesktopState& state, TrayHost& host) : impl_(std::make_unique<Impl>(state, host)) {
  impl_->supervise();
}

Tray::~Tray() = default;

}  // namespace corvexa::desktop
