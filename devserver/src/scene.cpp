/*
 * Paints a status picture into the Y, U and V planes of a frame the caller owns. The constructor
 * prepares a gradient background and a wide luma texture once; render then copies the background
 * and draws labels, band, block and input state over it, so what is drawn later covers what came
 * before. Text runs from next_code_point through the glyph table to fill_rect, which does the
 * clipping. render is const and changes only the frame it is given, so a scene keeps nothing
 * between pictures.
 */
#include "scene.hpp"

#include "font.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

namespace velmora::devserver {
namespace {

constexpr Yuv kWhite = rgb(235, 235, 235);
constexpr Yuv kMuted = rgb(140, 150, 170);
constexpr Yuv kAccent = rgb(255, 140, 30);
constexpr Yuv kPointer = rgb(255, 230, 0);
constexpr Yuv kBlockOff = rgb(60, 66, 80);
constexpr Yuv kBlockDown = rgb(40, 200, 90);
constexpr Yuv kBlockUp = rgb(70, 120, 220);

// Decodes one code point; invalid bytes come out one at a time as U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto c = static_cast<unsigned char>(text[i++]);
  if (c < 0x80) return c;
  // The lead byte tells how many continuation bytes to skip, so the two bytes 0xC3 0xA9 move i by
  // 2 and yield a single U+FFFD. A stray continuation byte such as 0x80 matches no pattern and
  // gives -1.
  int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0) return 0xFFFD;
  while (extra-- > 0 && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  return 0xFFFD;
}

// The wave length of 64 used in the Scene constructor divides this evenly; one that did not would
// make the seam visible.
constexpr int kTexturePeriod = 256;

// Band rows in layout units: the textured band sits behind the moving block.
constexpr int kBandTop = 26;
constexpr int kBandHeight = 24;

// A triangle wave from 0 to 1 and back with the given period.
double bounce(double seconds, double period) {
  const double phase = std::fmod(seconds / period, 1.0);
  return phase < 0.5 ? phase * 2 : 2 - phase * 2;
}

}  // namespace

void fill_rect(I420Frame& frame, int x, int y, int w, int h, Yuv color) {
  const int x0 = std::max(x, 0);
  const int y0 = std::max(y, 0);
  const int x1 = std::min(x + w, frame.width);
  const int y1 = std::min(y + h, frame.height);
  // Nothing is left after clipping; going on would turn a negative width into a huge memset
  // length.
  if (x0 >= x1 || y0 >= y1) return;
  for (int row = y0; row < y1; ++row) {
    std::memset(frame.y() + static_cast<std::size_t>(row) * frame.width + x0, color.y, x1 - x0);
  }
  // One chroma sample covers 2x2 luma pixels, so the edges round outward: x0 = 3 and x1 = 6 colour
  // chroma columns 1 and 2, which reach over luma columns 2 to 5.
  const int cw = frame.width / 2;
  const int cx0 = x0 / 2;
  const int cx1 = (x1 + 1) / 2;
  for (int row = y0 / 2; row < (y1 + 1) / 2; ++row) {
    std::memset(frame.u() + static_cast<std::size_t>(row) * cw + cx0, color.u, cx1 - cx0);
    std::memset(frame.v() + static_cast<std::size_t>(row) * cw + cx0, color.v, cx1 - cx0);
  }
}

int draw_text(I420Frame& frame, int x, int y, std::string_view text, int scale, Yuv color) {
  const int advance = (kGlyphWidth + 1) * scale;
  for (std::size_t i = 0; i < text.size() && x < frame.width;) {
    const Glyph& g = glyph(next_code_point(text, i));
    for (int row = 0; row < kGlyphHeight; ++row) {
      for (int col = 0; col < kGlyphWidth; ++col) {
        if (g[row] & (0x10 >> col)) fill_rect(frame, x + col * scale, y + row * scale, scale, scale, color);
      }
    }
    x += advance;
  }
  return x;
}

Scene::Scene(int width, int height) : background_(width, height) {
  // A vertical gradient, so the encoder has some texture to chew on even when nothing moves.
  for (int row = 0; row < height; ++row) {
    // Luma runs from 24 in the top row to 48 in the bottom one; the max keeps a one-row picture
    // from dividing by zero.
    const int shade = 24 + 24 * row / std::max(1, height - 1);
    std::memset(background_.y() + static_cast<std::size_t>(row) * width, shade, width);
  }
  const std::size_t chroma = static_cast<std::size_t>(width / 2) * (height / 2);
  std::memset(background_.u(), 136, chroma);
  std::memset(background_.v(), 122, chroma);

  // Waves plus a little fixed noise, periodic in x so scrolling never shows a seam.
  const int u = std::max(1, height / 180);
  const int band = kBandHeight * u;
  // The extra period lets render start a row at any shift from 0 to 255 and still copy a full
  // picture width.
  texture_width_ = width + kTexturePeriod;
  texture_.resize(static_cast<std::size_t>(texture_width_) * band);
  std::uint32_t seed = 0x9E3779B9u;
  std::uint8_t noise[kTexturePeriod * 8];
  for (auto& n : noise) {
    seed = seed * 1664525u + 1013904223u;
    n = static_cast<std::uint8_t>(seed >> 27);  // 0..31
  }
  for (int row = 0; row < band; ++row) {
    for (int x = 0; x < texture_width_; ++x) {
      const int px = x % kTexturePeriod;
      const double wave = std::sin(px * 2 * std::numbers::pi / 64) * std::cos(row * 2 * std::numbers::pi / 48);
      // Stays within a byte: 96 - 48 + 0 = 48 at the least, 96 + 48 + 31 = 175 at the most.
      texture_[static_cast<std::size_t>(row) * texture_width_ + x] =
          static_cast<std::uint8_t>(96 + 48 * wave + noise[(row % 8) * kTexturePeriod + px]);
    }
  }
}

void Scene::render(const AgentView& view, std::uint64_t frame_number, double seconds, I420Frame& out) const {
  if (out.width != width() || out.height != height()) out = I420Frame(width(), height());
  std::memcpy(out.data.data(), background_.data.data(), background_.data.size());
  const int w = width();
  const int u = std::max(1, height() / 180);  // layout unit: 4 pixels at 720p
  const int margin = 8 * u;

  draw_text(out, margin, 6 * u, "VELMORA SYNTHETIC AGENT", u, kWhite);
  char clock[64];
  std::snprintf(clock, sizeof clock, "frame %llu  t %.2fs", static_cast<unsigned long long>(frame_number), seconds);
  draw_text(out, margin, 16 * u, clock, u, kMuted);

  // The band scrolls by a few pixels a picture; the moving block sweeps the width every four seconds.
  const int band = kBandHeight * u;
  // Frame 42 gives 252 and frame 43 gives 258 % 256 = 2, which is the same step of 6 pixels in a
  // periodic texture.
  const std::size_t shift = (frame_number * 6) % kTexturePeriod;
  for (int row = 0; row < band && kBandTop * u + row < height(); ++row) {
    // Only luma is copied; the band keeps the background's chroma.
    std::memcpy(out.y() + static_cast<std::size_t>(kBandTop * u + row) * w,
                texture_.data() + static_cast<std::size_t>(row) * texture_width_ + shift, w);
  }
  const int block = 20 * u;
  // At 1280x720, u is 4 and travel is 1280 - 64 - 80 = 1136, so after one second the block stands
  // at x = 32 + 568 = 600. A picture too narrow for the sweep gives 0, not a negative distance.
  const int travel = std::max(0, w - 2 * margin - block);
  fill_rect(out, margin + static_cast<int>(travel * bounce(seconds, 4.0)), 28 * u, block, block, kAccent);

  // Last key code, large.
  const int panels = 56 * u;
  draw_text(out, margin, panels, "KEY", u, kMuted);
  const std::string key = view.last_key < 0 ? "-" : std::to_string(view.last_key);
  draw_text(out, margin, panels + 10 * u, key, 4 * u, kWhite);
  if (view.last_key >= 0) draw_text(out, margin, panels + 42 * u, view.key_released ? "up" : "down", u, kMuted);

  // Last mouse button: five blocks, the last one used lit (green while held).
  const int buttons_x = w / 3;
  draw_text(out, buttons_x, panels, "BUTTON", u, kMuted);
  for (int b = 0; b < 5; ++b) {
    // A last_button outside 0 to 4 leaves all five blocks unlit.
    const Yuv color = b != view.last_button ? kBlockOff : view.button_down ? kBlockDown : kBlockUp;
    fill_rect(out, buttons_x + b * 16 * u, panels + 10 * u, 12 * u, 12 * u, color);
    draw_text(out, buttons_x + b * 16 * u + 4 * u, panels + 14 * u, std::to_string(b), u, kWhite);
  }
  draw_text(out, buttons_x, panels + 28 * u, "wheel " + std::to_string(view.last_wheel), u, kMuted);

  const int pointer_x = 2 * w / 3;
  draw_text(out, pointer_x, panels, "POINTER", u, kMuted);
  const std::string where =
      view.pointer_x < 0 ? "-" : std::to_string(view.pointer_x) + "," + std::to_string(view.pointer_y);
  draw_text(out, pointer_x, panels + 10 * u, where, 2 * u, kWhite);

  // Clipboard text, wrapped, at most three lines.
  const int clip_y = 110 * u;
  draw_text(out, margin, clip_y, "CLIPBOARD", u, kMuted);
  const int scale = 2 * u;
  // Counted in bytes, and at least 1, so each pass of the loop below uses up some text.
  const std::size_t per_line = std::max(1, (w - 2 * margin) / ((kGlyphWidth + 1) * scale));
  std::string_view rest = view.clipboard;
  for (int line = 0; line < 3 && !rest.empty(); ++line) {
    std::size_t take = std::min(rest.size(), per_line);
    // A newline inside the cut ends the line early and is consumed with it: "ab\ncd" draws "ab"
    // and leaves "cd".
    if (auto nl = rest.substr(0, take).find('\n'); nl != std::string_view::npos) take = nl + 1;
    std::string_view text = rest.substr(0, take);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    draw_text(out, margin, clip_y + 10 * u + line * 9 * scale, text, scale, kWhite);
    rest.remove_prefix(take);
  }

  // Pointer cross last, over everything.
  if (view.pointer_x >= 0) {
    const int arm = 8 * u;
    // Rounded down to an even number, so that it splits into equal halves around the pointer: u =
    // 5 gives 4, u = 1 gives the minimum of 2.
    const int thick = std::max(2, u / 2 * 2);
    fill_rect(out, view.pointer_x - arm, view.pointer_y - thick / 2, 2 * arm + 1, thick, kPointer);
    fill_rect(out, view.pointer_x - thick / 2, view.pointer_y - arm, thick, 2 * arm + 1, kPointer);
  }
}

}  // namespace velmora::devserver
