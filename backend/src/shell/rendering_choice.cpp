/*
 * Settles the rendering from the requested value first and from the probe's result second, and
 * records the reason along with it. Nothing here touches the display, because the probe is
 * supplied by the caller.
 */
#include "shell/rendering_choice.hpp"

#include "base/ascii_case.hpp"

#include <algorithm>
#include <array>

namespace velmora::shell {

bool is_software_renderer(std::string_view renderer) {
  static constexpr std::array<std::string_view, 4> kSoftware = {"llvmpipe", "softpipe", "swrast", "swiftshader"};
  // Matched as a lowercase substring, since drivers add details: "llvmpipe (LLVM 15.0.7, 256
  // bits)" counts as software.
  const std::string name = ascii_lowercase(renderer);
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view word) { return name.find(word) != std::string::npos; });
}

RenderingChoice choose_rendering(std::string_view requested, const std::function<GlProbe()>& probe) {
  const std::string variable(kRenderingVariable);
  const std::string value = ascii_lowercase(requested);
  if (value == "software") return {Rendering::kSoftware, variable + "=software"};
  if (value == "gpu") return {Rendering::kGpu, variable + "=gpu"};
  // An unknown value such as "fast" acts like auto, but is named in the reason so that a typing
  // mistake shows in the log.
  const std::string ignored =
      value.empty() || value == "auto" ? "" : " (" + variable + "=" + std::string(requested) + " is not software, gpu or auto)";

  const GlProbe found = probe();
  if (!found.renderer) return {Rendering::kSoftware, "no hardware OpenGL: " + found.failure + ignored};
  if (is_software_renderer(*found.renderer)) {
    return {Rendering::kSoftware, "software OpenGL renderer: " + *found.renderer + ignored};
  }
  return {Rendering::kGpu, "hardware OpenGL renderer: " + *found.renderer + ignored};
}

}  // namespace velmora::shell
