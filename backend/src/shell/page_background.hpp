#pragma once
// The page's background colour (its darkest surface), which the window and the web view show
// before the page first paints, so the window never flashes white at start.
#include <gdk/gdk.h>

namespace velmora::shell {

inline constexpr GdkRGBA kPageBackground{2 / 255.0F, 6 / 255.0F, 23 / 255.0F, 1.0F};
inline constexpr const char* kPageBackgroundCss = "rgb(2, 6, 23)";

}  // namespace velmora::shell
