#pragma once
// Sends the desktop's own shortcuts (Alt+Tab, Super, ...) to the window instead, on request.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace velmora::shell {

// Tells the page the real state whenever it changes (the desktop may refuse or end it).
void follow_keyboard_capture(GtkWindow* window, WebKitWebView* view);

// Whether the desktop's shortcuts go to the window now.
bool keyboard_captured(GtkWindow* window);

// False when the window has no surface yet.
bool set_keyboard_capture(GtkWindow* window, WebKitWebView* view, bool on);

}  // namespace velmora::shell
