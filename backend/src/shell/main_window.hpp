#pragma once
// The one window around the web view: remembered size, a minimum size, the page's title, the
// engine's context menu only where text is edited and never in a live session, and the close
// guard of a live session.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace velmora::shell {

GtkWindow* create_main_window(GtkApplication* app, WebKitWebView* view);

// The window that holds `view`, or nullptr before it is placed in one.
GtkWindow* window_of(WebKitWebView* view);

// While a session is live, a close request goes to the page first; the window closes when the
// page asks for it, or by itself when the page does not acknowledge the request in time.
void set_close_guard(GtkWindow* window, bool live);
void acknowledge_close(GtkWindow* window);
void close_for_real(GtkWindow* window);

}  // namespace velmora::shell
