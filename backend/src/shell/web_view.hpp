#pragma once
#include "shell/command_service.hpp"
#include "shell/rendering_choice.hpp"

#include <webkit/webkit.h>

namespace velmora::shell {

struct ViewOptions {
  bool developer_tools = false;   // VELMORA_DEVTOOLS=1
  bool automation = false;        // started with --automation
  Rendering rendering = Rendering::kGpu;
};

// The one web view: our page script and bridges, autoplay allowed, clipboard access for our
// page, navigation kept to app://localhost and no new windows.
WebKitWebView* create_web_view(WebKitWebContext* context, WebKitNetworkSession* session,
                               const CommandService& commands, const ViewOptions& options);

}  // namespace velmora::shell
