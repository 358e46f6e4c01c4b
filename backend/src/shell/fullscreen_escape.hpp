#pragma once
// In the engine's full screen, Escape leaves full screen before the page ever sees the key.
// While the keyboard is captured, the page gets Escape instead, press and release alike, as
// the page event kEscapeEvent ({released, repeat}); what it does with it is the page's choice.
// Without capture Escape stays the engine's, and leaves full screen as it always did.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace velmora::shell {

void route_escape_in_fullscreen(GtkWindow* window, WebKitWebView* view);

}  // namespace velmora::shell
