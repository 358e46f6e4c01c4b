#pragma once
#include <webkit/webkit.h>

namespace velmora::shell {

// Serves the embedded UI files under app://localhost/ and marks the scheme secure.
void register_app_scheme(WebKitWebContext* context);

}  // namespace velmora::shell
