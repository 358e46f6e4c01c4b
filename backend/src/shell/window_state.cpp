#include "shell/window_state.hpp"

#include <glib.h>

#include <system_error>

namespace velmora::shell {
namespace {

constexpr const char* kGroup = "window";
constexpr int kLargestSide = 32768;

bool usable_side(int pixels) { return pixels > 0 && pixels <= kLargestSide; }

}  // namespace

std::optional<WindowState> read_window_state(const std::filesystem::path& file) {
  g_autoptr(GKeyFile) keys = g_key_file_new();
  if (!g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  g_autoptr(GError) width_error = nullptr;
  g_autoptr(GError) height_error = nullptr;
  WindowState state;
  state.width = g_key_file_get_integer(keys, kGroup, "width", &width_error);
  state.height = g_key_file_get_integer(keys, kGroup, "height", &height_error);
  if (width_error || height_error || !usable_side(state.width) || !usable_side(state.height)) return std::nullopt;
  // A missing or malformed flag reads as not maximised.
  state.maximized = g_key_file_get_boolean(keys, kGroup, "maximized", nullptr);
  return state;
}

bool write_window_state(const std::filesystem::path& file, const WindowState& state) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  g_autoptr(GKeyFile) keys = g_key_file_new();
  g_key_file_set_integer(keys, kGroup, "width", state.width);
  g_key_file_set_integer(keys, kGroup, "height", state.height);
  g_key_file_set_boolean(keys, kGroup, "maximized", state.maximized);
  return g_key_file_save_to_file(keys, file.c_str(), nullptr);
}

}  // namespace velmora::shell
