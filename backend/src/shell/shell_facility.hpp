#pragma once
#include <webkit/webkit.h>

namespace velmora::shell {

// Registers the page's requests to the window (keyboard capture, the close guard, showing a
// saved file) on the view's content manager.
void install_shell_facility(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace velmora::shell
