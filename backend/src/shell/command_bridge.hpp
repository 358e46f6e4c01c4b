#pragma once
#include "shell/command_service.hpp"

#include <webkit/webkit.h>

namespace velmora::shell {

// Registers the command handler on the view's content manager. Each call becomes a task on
// the runtime; its outcome is answered on the main thread.
void install_command_bridge(WebKitWebView* view, WebKitUserContentManager* content, const CommandService& commands);

}  // namespace velmora::shell
