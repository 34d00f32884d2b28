/*
 * Shows a notification through a synchronous D-Bus call on the session bus. Each show() gets the
 * bus connection anew and releases it, so the object holds no state between calls.
 */
#include "desktop/notifier.h"

#include <gio/gio.h>


namespace corvexa::desktop {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 5000;
constexpr const char* kAppName = "Radur Ostrel";

class SessionBusNotifier final : public Notifier {
 public:
  std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return fail(error);
    // Id 0 replaces no earlier notification, the two null pointers stand for empty action and hint
    // arrays, and -1 leaves the expiry to the service.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, kObjectPath, kService, "Notify",
        g_variant_new("(susssasa{sv}i)", kAppName, 0u, "", title.c_str(), body.c_str(), nullptr, nullptr, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    // Released before the reply is checked, so both outcomes drop the reference.
    g_object_unref(bus);
    if (reply == nullptr) return fail(error);
    g_variant_unref(reply);
    return {};
  }

 private:
  // Takes ownership of the error: the message is copied before the free.
  static std::unexpected<std::string> fail(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(text));
  }
};

}  // namespace

std::shared_ptr<Notifier> make_session_bus_notifier() { return std::make_shared<SessionBusNotifier>(); }

}  // namespace corvexa::desktop
