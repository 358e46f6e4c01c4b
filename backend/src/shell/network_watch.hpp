#pragma once
// A laptop that wakes up or a network that changes leaves the stream's TCP connection dead
// without a word. The shell hears of both (logind's PrepareForSleep(false) on the system bus,
// GIO's network monitor) and tells the page at once with kNetworkLostEvent ({cause: "resume"
// or "network"}); the page treats its live stream as lost. Without a system bus only the
// network monitor is heard.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace velmora::shell {

// Main thread; lives as long as `window`.
void watch_network_for_page(GtkWindow* window, WebKitWebView* view);

}  // namespace velmora::shell
