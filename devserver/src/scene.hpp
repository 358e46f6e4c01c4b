#pragma once
// The synthetic agent's picture, drawn straight into I420: a moving block over a scrolling
// textured band, so every frame changes and the encoder has real work, and everything the
// agent has received (pointer, key, button, clipboard text).
#include "agent_state.hpp"
#include "base/bytes.hpp"

#include <cstdint>
#include <string_view>

namespace velmora::devserver {

struct I420Frame {
  I420Frame() = default;
  I420Frame(int w, int h) : width(w), height(h), data(static_cast<std::size_t>(w) * h * 3 / 2) {}

  std::uint8_t* y() { return data.data(); }
  std::uint8_t* u() { return data.data() + static_cast<std::size_t>(width) * height; }
  std::uint8_t* v() { return u() + static_cast<std::size_t>(width / 2) * (height / 2); }
  const std::uint8_t* y() const { return data.data(); }
  const std::uint8_t* u() const { return data.data() + static_cast<std::size_t>(width) * height; }
  const std::uint8_t* v() const { return u() + static_cast<std::size_t>(width / 2) * (height / 2); }

  int width = 0;
  int height = 0;
  Bytes data;
};

struct Yuv {
  std::uint8_t y, u, v;
};
// BT.601 limited range, as decoders assume when the stream says nothing.
constexpr Yuv rgb(int r, int g, int b) {
  return {static_cast<std::uint8_t>(16 + (66 * r + 129 * g + 25 * b + 128) / 256),
          static_cast<std::uint8_t>(128 + (-38 * r - 74 * g + 112 * b + 128) / 256),
          static_cast<std::uint8_t>(128 + (112 * r - 94 * g - 18 * b + 128) / 256)};
}

// Drawing primitives, clipped to the frame.
void fill_rect(I420Frame& frame, int x, int y, int w, int h, Yuv color);
// UTF-8 text; characters without a glyph show as '?'. Returns the x after the last glyph.
int draw_text(I420Frame& frame, int x, int y, std::string_view text, int scale, Yuv color);

class Scene {
 public:
  Scene(int width, int height);

  int width() const { return background_.width; }
  int height() const { return background_.height; }

  // Picture number `frame_number` at `seconds` into the stream.
  void render(const AgentView& view, std::uint64_t frame_number, double seconds, I420Frame& out) const;

 private:
  I420Frame background_;
  Bytes texture_;  // luma of the band, one period wider than the picture so it can scroll
  int texture_width_ = 0;
};

}  // namespace velmora::devserver
