// Basic value types shared by every layer: colours, rectangles, pixel formats, palettes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvix {

// Colour value: red in the low byte, green next, blue third. A high byte of 0xFF names a
// system colour whose number is the low byte.
using TColor = std::int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

constexpr std::uint8_t GetRValue(TColor c) { return static_cast<std::uint8_t>(c & 0xFF); }
constexpr std::uint8_t GetGValue(TColor c) { return static_cast<std::uint8_t>((c >> 8) & 0xFF); }
constexpr std::uint8_t GetBValue(TColor c) { return static_cast<std::uint8_t>((c >> 16) & 0xFF); }
constexpr TColor RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<TColor>(r | (g << 8) | (b << 16));
}

struct TPoint {
    int X = 0;
    int Y = 0;
};

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

constexpr TRect Rect(int left, int top, int right, int bottom) { return TRect{left, top, right, bottom}; }

// Memory layouts of the bitmap surface's rows:
//   pf1bit  8 pixels per byte, most significant bit first, palette index
//   pf4bit  2 pixels per byte, high nibble first, palette index
//   pf8bit  1 byte palette index
//   pf15bit 16-bit little-endian 0RRRRRGGGGGBBBBB
//   pf16bit 16-bit little-endian RRRRRGGGGGGBBBBB
//   pf24bit blue, green, red
//   pf32bit blue, green, red, reserved
// pfCustom only describes sample layouts that no surface stores directly.
enum class TPixelFormat : std::uint8_t { pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
using enum TPixelFormat;

// The format a surface gets when it is created and sized without a pixel format.
constexpr TPixelFormat pfDeviceFormat = pf24bit;

constexpr int BitsPerPixel(TPixelFormat f) {
    switch (f) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    case pfCustom: return 0;
    }
    return 0;
}

constexpr bool IsIndexed(TPixelFormat f) { return f == pf1bit || f == pf4bit || f == pf8bit; }

// Bytes of one row of the given format and width, padded to a multiple of four.
constexpr std::size_t BytesPerScanline(int width, TPixelFormat format) {
    const std::uint64_t bits = static_cast<std::uint64_t>(width > 0 ? width : 0) * BitsPerPixel(format);
    return static_cast<std::size_t>(((bits + 31) / 32) * 4);
}

struct TPaletteEntry {
    std::uint8_t peRed = 0;
    std::uint8_t peGreen = 0;
    std::uint8_t peBlue = 0;
    std::uint8_t peFlags = 0;
    friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};

// A logical palette: at most 256 entries.
using TPalette = std::vector<TPaletteEntry>;

inline TColor ToColor(const TPaletteEntry& e) { return RGB(e.peRed, e.peGreen, e.peBlue); }
inline TPaletteEntry ToPaletteEntry(TColor c) { return {GetRValue(c), GetGValue(c), GetBValue(c), 0}; }

} // namespace quorvix
