#pragma once
// Whether the page is drawn on the GPU or on the CPU, chosen once before the web process starts.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {

inline constexpr const char* kRenderingVariable = "VELMORA_RENDERING";  // software | gpu | auto

enum class Rendering { kGpu, kSoftware };

struct RenderingChoice {
  Rendering rendering;
  std::string reason;  // for the log
};

// What probing the display's OpenGL found: the renderer's name, or why there is none.
struct GlProbe {
  std::optional<std::string> renderer;
  std::string failure;
};

bool is_software_renderer(std::string_view renderer);

// `requested` is the variable's value (empty when unset). The probe only runs for "auto".
RenderingChoice choose_rendering(std::string_view requested, const std::function<GlProbe()>& probe);

}  // namespace velmora::shell
