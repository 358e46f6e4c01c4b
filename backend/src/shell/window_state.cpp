/*
 * Keeps the window's size and maximised flag in a key file and works out which size to open with
 * and which to store. Reading yields a state only if both sides are usable; fitting then picks the
 * stored state or the fallback and adapts it to screen and minimum. The size chosen by the user
 * and the size fitted to a screen are kept apart, so that a small screen does not overwrite the
 * choice.
 */
#include "shell/window_state.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>

namespace velmora::shell {
namespace {

constexpr const char* kGroup = "window";
constexpr int kLargestSide = 32768;
constexpr std::size_t kLargestFile = 4096;  // three short lines; anything bigger is not ours

bool usable_side(int pixels) { return pixels > 0 && pixels <= kLargestSide; }

// The file's text when it is a small regular file. Opening does not wait (a FIFO would), and
// the type and size are taken from the opened file, so a swap after a check changes nothing.
std::optional<std::string> read_small_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= kLargestFile) {
    // The one extra byte reveals a file that is too long: 4096 bytes pass, while a file that has
    // grown to 5000 fills all 4097 and is dropped.
    std::array<char, kLargestFile + 1> buffer;
    std::size_t length = 0;
    while (length < buffer.size()) {
      const ssize_t got = ::read(fd, buffer.data() + length, buffer.size() - length);
      // A read interrupted by a signal has failed without reaching the end, so it is tried again.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      length += static_cast<std::size_t>(got);
    }
    if (length <= kLargestFile) text.emplace(buffer.data(), length);  // grown since fstat: not ours
  }
  ::close(fd);
  return text;
}

// The screen's cut comes first and the minimum last, so the minimum wins: width 1200 on a screen
// of 800 with a minimum of 900 becomes 800, then 900.
WindowState within(WindowState state, WindowSize minimum, const std::optional<WindowSize>& screen) {
  if (screen) {
    state.width = std::min(state.width, screen->width);
    state.height = std::min(state.height, screen->height);
  }
  state.width = std::max(state.width, minimum.width);
  state.height = std::max(state.height, minimum.height);
  return state;
}

}  // namespace

std::optional<WindowState> read_window_state(const std::filesystem::path& file) {
  const auto text = read_small_file(file);
  if (!text) return std::nullopt;
  g_autoptr(GKeyFile) keys = g_key_file_new();
  if (!g_key_file_load_from_data(keys, text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  // Each lookup needs an error variable that is still null, so the two do not share one.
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
  // A failure here needs no handling of its own: without the folder the save below fails and
  // returns false.
  std::filesystem::create_directories(file.parent_path(), ignored);
  g_autoptr(GKeyFile) keys = g_key_file_new();
  g_key_file_set_integer(keys, kGroup, "width", state.width);
  g_key_file_set_integer(keys, kGroup, "height", state.height);
  g_key_file_set_boolean(keys, kGroup, "maximized", state.maximized);
  return g_key_file_save_to_file(keys, file.c_str(), nullptr);
}

WindowState chosen_window_state(const std::optional<WindowState>& stored, const WindowState& fallback,
                                WindowSize minimum) {
  // One side below the minimum rejects the whole stored state, its maximised flag included; the
  // sides are not mixed with the fallback's.
  const bool usable = stored && stored->width >= minimum.width && stored->height >= minimum.height;
  return usable ? *stored : fallback;
}

WindowState fit_window_state(const std::optional<WindowState>& stored, const WindowState& fallback,
                             WindowSize minimum, const std::optional<WindowSize>& screen) {
  return within(chosen_window_state(stored, fallback, minimum), minimum, screen);
}

// Say 1600x1000 was chosen and cut to 1280x770. A change that still reports 1280x770 keeps
// 1600x1000; resizing to 1200x770 differs in one side, so 1200x770 becomes the new choice.
WindowState kept_window_state(const WindowState& chosen, WindowSize fitted, const WindowState& now) {
  const bool only_fitted = now.width == fitted.width && now.height == fitted.height;
  if (now.maximized || only_fitted) return {chosen.width, chosen.height, now.maximized};
  return now;
}

}  // namespace velmora::shell
