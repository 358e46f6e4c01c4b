#pragma once
// Events the shell sends the page: a CustomEvent dispatched on window, its detail a JSON value.
#include "commands/command_types.hpp"

#include <webkit/webkit.h>

namespace velmora::shell {

inline constexpr const char* kCloseRequestEvent = "velmora-close-request";
inline constexpr const char* kKeyboardCaptureEvent = "velmora-keyboard-capture";
inline constexpr const char* kDownloadEvent = "velmora-download";
inline constexpr const char* kEscapeEvent = "velmora-escape";
inline constexpr const char* kNetworkLostEvent = "velmora-network-lost";

// Main thread only. The page need not be listening; nothing waits for it.
void dispatch_page_event(WebKitWebView* view, const char* name, const Json& detail = nullptr);

}  // namespace velmora::shell
