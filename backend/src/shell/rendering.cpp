/*
 * Decides how the page is drawn and applies the decision in two places: the environment that the
 * web process inherits, and the settings of a web view. The OpenGL probe makes a throwaway GDK
 * context just to read the renderer's name.
 */
#include "shell/rendering.hpp"

#include "base/log.hpp"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <string>

namespace velmora::shell {
namespace {

// The name of the OpenGL renderer GTK would use on this display.
GlProbe probe_display_gl() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {std::nullopt, "no display"};
  g_autoptr(GError) error = nullptr;
  g_autoptr(GdkGLContext) context = gdk_display_create_gl_context(display, &error);
  // When creation fails, the short circuit skips realizing, so `error` still holds the first
  // cause.
  if (!context || !gdk_gl_context_realize(context, &error)) {
    return {std::nullopt, error ? error->message : "no OpenGL context"};
  }
  gdk_gl_context_make_current(context);
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  // The name is copied while the context is current, as the string belongs to GL. The failure text
  // matters only when the name is missing.
  GlProbe probe{renderer ? std::optional<std::string>(renderer) : std::nullopt, "the renderer has no name"};
  gdk_gl_context_clear_current();
  return probe;
}

}  // namespace

Rendering choose_rendering_for_display() {
  const char* requested = g_getenv(kRenderingVariable);
  // The probe is passed as a function, so an explicit choice creates no GL context.
  const RenderingChoice choice = choose_rendering(requested ? requested : "", probe_display_gl);
  const bool software = choice.rendering == Rendering::kSoftware;
  log::get(log::kShell)->info("Rendering: {} ({})",
                              software ? "software (2-D canvas acceleration off, CPU rendering)" : "GPU (engine defaults)",
                              choice.reason);
  // Read by the web process when it starts; a value set from outside stays.
  if (software) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  return choice.rendering;
}

void apply_rendering(WebKitSettings* settings, Rendering rendering) {
  // For the GPU the engine's default is left alone.
  if (rendering == Rendering::kSoftware) webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
}

}  // namespace velmora::shell
