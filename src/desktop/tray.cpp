#include "desktop/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "desktop/autostart.h"

namespace corvexa::desktop {

namespace {
// A freedesktop icon name every icon theme carries.
constexpr const char* kTrayIconName = "network-server";
constexpr guint kRefreshSeconds = 1;
}  // namespace

// Owns the indicator and its menu; the two status lines and the check mark
// are updated in place at each refresh, so an open menu is not rebuilt.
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

  Impl(DesktopState& s, TrayHost& h) : state(s), host(h) {}

  static void on_activate(GtkMenuItem* item, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const auto action = static_cast<TrayAction>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "action")));
    impl->host.on_tray_action(action);
  }

  static gboolean on_refresh(gpointer self) {
    static_cast<Impl*>(self)->refresh();
    return G_SOURCE_CONTINUE;
  }

  void build() {
    const auto enabled = autostart_enabled();
    const auto entries = tray_menu(state, enabled && *enabled, std::chrono::steady_clock::now());
    menu = gtk_menu_new();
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
    if (refresh_source != 0) g_source_remove(refresh_source);
    if (indicator != nullptr) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
  }
};

Tray::Tray(DesktopState& state, TrayHost& host) : impl_(std::make_unique<Impl>(state, host)) { impl_->build(); }

Tray::~Tray() = default;

}  // namespace corvexa::desktop
