#pragma once
#include "shell/command_service.hpp"

#include <webkit/webkit.h>

#include <string_view>

namespace velmora::shell {

// Where the page reads the live stream's push path (a body that never ends).
inline constexpr std::string_view kStreamFeedPath = "/_stream";

// Serves the embedded UI files under app://localhost/ and the stream's push path, and marks the
// scheme secure. `commands` must outlive the context.
void register_app_scheme(WebKitWebContext* context, const CommandService& commands);

}  // namespace velmora::shell
