#include "shell/fullscreen_escape.hpp"

#include "shell/keyboard_capture.hpp"
#include "shell/page_events.hpp"

namespace velmora::shell {
namespace {

struct EscapeRoute {
  WebKitWebView* view;
  bool fullscreen = false;
  bool held = false;  // a press went to the page, so its release goes there too
};

gboolean on_enter_fullscreen(WebKitWebView*, gpointer data) {
  static_cast<EscapeRoute*>(data)->fullscreen = true;
  return FALSE;
}

gboolean on_leave_fullscreen(WebKitWebView*, gpointer data) {
  static_cast<EscapeRoute*>(data)->fullscreen = false;
  return FALSE;
}

// A legacy controller, since a key controller cannot stop a release; the page must get the
// release by the same way as the press, so that it never sees them the wrong way round.
gboolean on_event(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer data) {
  auto* route = static_cast<EscapeRoute*>(data);
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_KEY_PRESS && type != GDK_KEY_RELEASE) return FALSE;
  if (gdk_key_event_get_keyval(event) != GDK_KEY_Escape) return FALSE;
  if (type == GDK_KEY_RELEASE) {
    if (!route->held) return FALSE;
    route->held = false;
    dispatch_page_event(route->view, kEscapeEvent, Json{{"released", true}, {"repeat", false}});
    return TRUE;
  }
  auto* window = GTK_WINDOW(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller)));
  if (!route->held && !(route->fullscreen && keyboard_captured(window))) return FALSE;
  const bool repeat = route->held;
  route->held = true;
  dispatch_page_event(route->view, kEscapeEvent, Json{{"released", false}, {"repeat", repeat}});
  return TRUE;
}

// A release that goes to another window now is not ours to pass on.
void on_active_changed(GtkWindow* window, GParamSpec*, gpointer data) {
  if (!gtk_window_is_active(window)) static_cast<EscapeRoute*>(data)->held = false;
}

}  // namespace

void route_escape_in_fullscreen(GtkWindow* window, WebKitWebView* view) {
  auto* route = new EscapeRoute{view};
  g_object_set_data_full(G_OBJECT(window), "velmora-escape-route", route,
                         [](gpointer data) { delete static_cast<EscapeRoute*>(data); });
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), route);
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), route);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), route);
  // Seen on the way down to the web view, before the engine's own key handling.
  GtkEventController* controller = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  g_signal_connect(controller, "event", G_CALLBACK(on_event), route);
  gtk_widget_add_controller(GTK_WIDGET(window), controller);
}

}  // namespace velmora::shell
