#pragma once
// A 5x7 bitmap font for printable ASCII. Row r of a glyph is a 5-bit mask, bit 4 the leftmost column.
#include <array>
#include <cstdint>

namespace velmora::devserver {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

using Glyph = std::array<std::uint8_t, kGlyphHeight>;

// The glyph of `c`; anything outside 0x20..0x7E gets the '?' glyph.
const Glyph& glyph(char32_t c);

}  // namespace velmora::devserver
