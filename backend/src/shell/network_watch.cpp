#include "shell/network_watch.hpp"

#include "base/log.hpp"
#include "shell/page_events.hpp"

#include <gio/gio.h>

#include <fstream>
#include <sstream>
#include <string>

namespace velmora::shell {
namespace {

struct NetworkWatch {
  WebKitWebView* view = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* system_bus = nullptr;
  guint sleep_subscription = 0;
  GNetworkMonitor* monitor = nullptr;
  gulong monitor_handler = 0;
  std::string network;  // availability and default routes when last looked at

  ~NetworkWatch() {
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    if (system_bus && sleep_subscription) g_dbus_connection_signal_unsubscribe(system_bus, sleep_subscription);
    if (system_bus) g_object_unref(system_bus);
    if (monitor && monitor_handler) g_signal_handler_disconnect(monitor, monitor_handler);
  }
};

void tell_page(NetworkWatch* watch, const char* cause) {
  log::get(log::kShell)->info("Network: {}, the stream is taken as lost", cause);
  dispatch_page_event(watch->view, kNetworkLostEvent, Json{{"cause", cause}});
}

// The lines of a routing table (procfs) that are default routes, each as interface and next hop.
std::string default_routes(const char* table, bool ipv6) {
  std::ifstream file(table);
  std::string line, routes;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string a, b, c, d, e, f, g, h, i, j;
    if (ipv6) {
      // destination, prefix length, source, its length, next hop, metric, refs, use, flags, device
      if (!(fields >> a >> b >> c >> d >> e >> f >> g >> h >> i >> j)) continue;
      if (b == "00" && a.find_first_not_of('0') == std::string::npos && j != "lo") routes += j + ">" + e + ";";
    } else {
      // device, destination, gateway, flags, refs, use, metric, mask
      if (!(fields >> a >> b >> c >> d >> e >> f >> g >> h)) continue;
      if (b == "00000000" && h == "00000000") routes += a + ">" + c + ";";
    }
  }
  return routes;
}

std::string network_now(GNetworkMonitor* monitor) {
  return std::string(g_network_monitor_get_network_available(monitor) ? "up|" : "down|") +
         default_routes("/proc/net/route", false) + "|" + default_routes("/proc/net/ipv6_route", true);
}

// The monitor speaks up at start and for every route of every interface; only a change of
// availability or of the default routes is taken as a new network.
void on_network_changed(GNetworkMonitor* monitor, gboolean, gpointer data) {
  auto* watch = static_cast<NetworkWatch*>(data);
  std::string now = network_now(monitor);
  if (now == watch->network) return;
  watch->network = std::move(now);
  tell_page(watch, "network");
}

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                          gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = TRUE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  if (!going_to_sleep) tell_page(static_cast<NetworkWatch*>(data), "resume");
}

void on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    // Gone with the window, or no system bus here: resume is simply not heard.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!cancelled) log::get(log::kShell)->debug("No system bus, resume is not watched: {}", error->message);
    g_error_free(error);
    return;
  }
  auto* watch = static_cast<NetworkWatch*>(data);
  watch->system_bus = bus;
  // From logind itself (the name's owner), not from anyone on the bus.
  watch->sleep_subscription = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, watch, nullptr);
}

}  // namespace

void watch_network_for_page(GtkWindow* window, WebKitWebView* view) {
  auto* watch = new NetworkWatch;
  watch->view = view;
  g_object_set_data_full(G_OBJECT(window), "velmora-network-watch", watch,
                         [](gpointer data) { delete static_cast<NetworkWatch*>(data); });
  // Connected without blocking: the callback comes on this thread's main loop.
  g_bus_get(G_BUS_TYPE_SYSTEM, watch->cancellable, on_system_bus, watch);
  watch->monitor = g_network_monitor_get_default();
  watch->network = network_now(watch->monitor);
  watch->monitor_handler = g_signal_connect(watch->monitor, "network-changed", G_CALLBACK(on_network_changed), watch);
}

}  // namespace velmora::shell
