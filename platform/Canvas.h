// Drawing on a bitmap surface: pixel access, drawing graphics, filling rectangles.
#pragma once

#include "Types.h"

namespace quorvix {

class TBitmap;
class TGraphic;

enum class TBrushStyle { bsSolid, bsClear };
using enum TBrushStyle;

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

struct TPen {
    TColor Color = clBlack;
};

class TCanvas {
public:
    explicit TCanvas(TBitmap& surface) : surface_(surface) {}

    // Colour of a pixel; -1 outside the surface.
    TColor Pixel(int x, int y) const;
    // Writes one pixel (system colours substituted); writes outside the surface are ignored.
    void SetPixel(int x, int y, TColor color);

    // Paints the graphic at its own size with its top-left corner at (x, y).
    void Draw(int x, int y, TGraphic& graphic);
    // Paints the whole graphic scaled into rect (nearest neighbour).
    void StretchDraw(const TRect& rect, TGraphic& graphic);
    // Fills rect with the brush colour: left and top edges included, right and bottom excluded;
    // an empty or inverted rectangle fills nothing; the rest is clipped to the surface.
    void FillRect(const TRect& rect);

    TBitmap& Surface() { return surface_; }

    TBrush Brush;
    TPen Pen;

private:
    TBitmap& surface_;
};

// Copies src scaled into dest rect of dst by nearest-neighbour sampling (destination column x
// takes source column (x - rect.Left) * srcWidth / rect.Width()), clipped to dst. When mask is
// given (a surface of src's size), pixels whose mask pixel is white are left unchanged.
void StretchCopy(TBitmap& dst, const TRect& rect, const TBitmap& src, const TBitmap* mask = nullptr);

} // namespace quorvix
