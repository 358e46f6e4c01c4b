#pragma once
#include "shell/rendering_choice.hpp"

#include <webkit/webkit.h>

namespace velmora::shell {

// Picks GPU or software drawing for this display (VELMORA_RENDERING overrides), logs the choice
// once and prepares the environment of the web process. Main thread, before any web view.
Rendering choose_rendering_for_display();

// The engine settings that go with the choice.
void apply_rendering(WebKitSettings* settings, Rendering rendering);

}  // namespace velmora::shell
