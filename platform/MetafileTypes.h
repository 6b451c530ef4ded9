// The values a metafile's records describe: points, rectangles, pens, brushes, fonts, regions
// and bitmaps, and the decoders of the records' bitmaps and 8-bit strings.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorvix {

struct MfPoint {
    double X = 0;
    double Y = 0;
};

struct MfRect {
    double Left = 0;
    double Top = 0;
    double Right = 0;
    double Bottom = 0;
};

// The two rectangles of the page mapping: the window in logical units, the viewport in device units.
enum class MfSpace { Window, Viewport };

// A device-independent bitmap decoded to premultiplied ARGB (cairo's layout).
struct MfDib {
    int Width = 0;
    int Height = 0;
    bool BottomUp = true;  // as stored: source rectangles of some records count rows from the bottom
    std::vector<std::uint32_t> Pixels;  // top-down rows
};

// Pen, brush and font as the records describe them. Colours are COLORREFs (0x00BBGGRR).
struct MfPen {
    std::uint32_t Style = 0;  // PS_* style, end cap and join bits
    double Width = 0;         // logical units; 0 is one device pixel
    std::uint32_t Color = 0;
    std::vector<double> Dashes;  // PS_USERSTYLE lengths, logical units
};

struct MfBrush {
    std::uint32_t Style = 0;  // BS_SOLID 0, BS_NULL 1, BS_HATCHED 2, BS_PATTERN 3, BS_DIBPATTERN 5
    std::uint32_t Color = 0xFFFFFF;
    std::uint32_t Hatch = 0;
    std::shared_ptr<const MfDib> Pattern;
    bool Monochrome = false;  // black of the pattern in the text colour, white in the background colour
};

struct MfFont {
    double Height = 0;  // logical units; negative: character height, positive: cell height
    double Escapement = 0;  // tenths of a degree
    int Weight = 400;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    int Charset = 0;
    std::string Face;
};

// A region as a list of rectangles (logical or device units, as the caller says).
using MfRegion = std::vector<MfRect>;

// Decodes a packed DIB (BITMAPINFO then pixels), or header and pixels given apart. Returns
// nothing for compressions it does not know or damaged headers.
std::shared_ptr<MfDib> DecodeMetafileDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits);

// Text of an 8-bit string in the Windows Latin-1 code page.
std::u32string DecodeAnsi(std::span<const std::uint8_t> bytes);

} // namespace quorvix
