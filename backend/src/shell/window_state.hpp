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

struct WindowSize {
  int width = 0;
  int height = 0;
};

// Nothing when the file is missing, unreadable, not a small regular file (a FIFO, a device, a
// folder, anything over a few KiB is never read) or holds no usable size.
std::optional<WindowState> read_window_state(const std::filesystem::path& file);
// Creates the folder as needed; false when the file could not be written.
bool write_window_state(const std::filesystem::path& file, const WindowState& state);

// The state to open with: the stored one unless it is below `minimum`, its size cut to the
// screen's work area when that is known; otherwise `fallback`, cut the same way. Never below
// `minimum`, which wins over a smaller screen.
WindowState fit_window_state(const std::optional<WindowState>& stored, const WindowState& fallback,
                             WindowSize minimum, const std::optional<WindowSize>& screen);

// The size the user chose, which is what is kept: the stored one when usable, else `fallback`,
// not cut to any screen.
WindowState chosen_window_state(const std::optional<WindowState>& stored, const WindowState& fallback,
                                WindowSize minimum);

// What to keep after the window's size or maximised state changed to `now`. A size the window
// only took because it was cut to fit the screen (`fitted`) is not the user's choice: the one
// chosen before stays, to be opened with again on a larger screen. While maximised, the size
// from before is kept for when it ends.
WindowState kept_window_state(const WindowState& chosen, WindowSize fitted, const WindowState& now);

}  // namespace velmora::shell
