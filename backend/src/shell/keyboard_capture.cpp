/*
 * Turns the inhibiting of system shortcuts on and off for a window's surface and keeps the page
 * told of the state. The state is not stored here but read from the surface each time. Changes
 * reach the page through a property notification, connected when the window is realized;
 * set_keyboard_capture reports by itself only when its call changed nothing at once.
 */
#include "shell/keyboard_capture.hpp"

#include "base/log.hpp"
#include "shell/page_events.hpp"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

namespace velmora::shell {
namespace {

// Null until the window is realized, since it has no surface before that.
GdkToplevel* toplevel_of(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface && GDK_IS_TOPLEVEL(surface) ? GDK_TOPLEVEL(surface) : nullptr;
}

bool is_inhibited(GdkToplevel* toplevel) {
  gboolean inhibited = FALSE;
  g_object_get(toplevel, "shortcuts-inhibited", &inhibited, nullptr);
  return inhibited;
}

// Under X11 GTK grabs the keyboard itself. A Wayland compositor holds its shortcuts back only
// through its shortcuts-inhibit protocol, which not every compositor offers.
bool capture_offered([[maybe_unused]] GdkToplevel* toplevel) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_surface_get_display(GDK_SURFACE(toplevel));
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    return gdk_wayland_display_query_registry(display, "zwp_keyboard_shortcuts_inhibit_manager_v1");
  }
#endif
  // Reached on displays other than Wayland, and in builds without Wayland support.
  return true;
}

void tell_page(WebKitWebView* view, GdkToplevel* toplevel, bool active) {
  dispatch_page_event(view, kKeyboardCaptureEvent, Json{{"active", active}, {"offered", capture_offered(toplevel)}});
}

void on_inhibited_changed(GdkToplevel* toplevel, GParamSpec*, gpointer view) {
  const bool active = is_inhibited(toplevel);
  log::get(log::kShell)->info("Keyboard capture {}", active ? "on" : "off");
  tell_page(WEBKIT_WEB_VIEW(view), toplevel, active);
}

void on_realize(GtkWidget* window, gpointer view) {
  if (GdkToplevel* toplevel = toplevel_of(GTK_WINDOW(window))) {
    if (!capture_offered(toplevel)) {
      log::get(log::kShell)->info("Keyboard capture is not offered by this compositor");
    }
    // Connected here because the surface exists only from now on. The connection is tied to the
    // view, so it ends if the view is destroyed first.
    g_signal_connect_object(toplevel, "notify::shortcuts-inhibited", G_CALLBACK(on_inhibited_changed), view,
                            GConnectFlags(0));
  }
}

}  // namespace

void follow_keyboard_capture(GtkWindow* window, WebKitWebView* view) {
  // Must be called before the window is realized; the signal is not repeated for a late listener.
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), view);
}

bool keyboard_captured(GtkWindow* window) {
  GdkToplevel* toplevel = window ? toplevel_of(window) : nullptr;
  return toplevel && is_inhibited(toplevel);
}

bool set_keyboard_capture(GtkWindow* window, WebKitWebView* view, bool on) {
  GdkToplevel* toplevel = window ? toplevel_of(window) : nullptr;
  if (!toplevel) return false;
  if (!capture_offered(toplevel)) {
    tell_page(view, toplevel, false);
    // True although nothing was captured: the page has its answer, inactive and not offered. False
    // is kept for a missing surface, where the page is told nothing.
    return true;
  }
  // Read before the request, to tell a change made at once from one that is late or refused. If
  // capture is granted later, the page first hears "inactive" from here and then "active" from the
  // notification.
  const bool before = is_inhibited(toplevel);
  if (on) {
    gdk_toplevel_inhibit_system_shortcuts(toplevel, nullptr);
  } else {
    gdk_toplevel_restore_system_shortcuts(toplevel);
  }
  // A change was reported by the notification; otherwise the page still hears the state, so a
  // refused request does not leave it waiting.
  if (is_inhibited(toplevel) == before) tell_page(view, toplevel, before);
  return true;
}

}  // namespace velmora::shell
