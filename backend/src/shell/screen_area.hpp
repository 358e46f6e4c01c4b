#pragma once
#include "shell/window_state.hpp"

#include <gtk/gtk.h>

#include <optional>

namespace velmora::shell {

// The room a new window has on the default display's first monitor: the work area (without
// panels) where the backend tells it (X11), else the monitor's whole geometry. Nothing
// without a monitor.
std::optional<WindowSize> screen_work_area();

}  // namespace velmora::shell
