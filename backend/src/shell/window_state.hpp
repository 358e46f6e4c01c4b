#pragma once
// The main window's size and maximised state, kept between runs in a small key file.
#include <filesystem>
#include <optional>

namespace velmora::shell {

struct WindowState {
  int width = 0;
  int height = 0;
  bool maximized = false;
};

// Nothing when the file is missing, unreadable or holds no usable size.
std::optional<WindowState> read_window_state(const std::filesystem::path& file);
// Creates the folder as needed; false when the file could not be written.
bool write_window_state(const std::filesystem::path& file, const WindowState& state);

}  // namespace velmora::shell
