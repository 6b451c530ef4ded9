#include "Resize.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "AlphaSteps.h"
#include "ColorNames.h"
#include "Resample.h"
#include "platform/Canvas.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {

// Side of a percentage scaling: the product is taken in extended precision, stored as a double
// and rounded with halves away from zero. A side of 0 pixels (or beyond the integer range) is
// refused, as no picture can have it.
int ScaledSide(int side, long double factor, int width, int height, int percent) {
    const auto product = static_cast<double>(side * factor);
    const double rounded = std::round(product);
    if (rounded < 1.0 || rounded > INT_MAX)
        throw EConvertError(Format("Cannot scale a picture of %dx%d pixels to %d%%: the new size would be %s", width,
                                   height, percent, rounded < 1.0 ? "empty" : "too large"));
    return static_cast<int>(rounded);
}

// Height that keeps the proportions at the new width: (width / w0) * h0 in extended precision,
// stored as a double and rounded with halves to even.
int ProportionalHeight(int sourceWidth, int sourceHeight, int width) {
    if (sourceWidth == 0)
        throw EConvertError("Cannot resize a picture of width 0 proportionally");
    const long double ratio = static_cast<long double>(width) / sourceWidth;
    const auto product = static_cast<double>(ratio * sourceHeight);
    const double rounded = std::nearbyint(product);
    if (rounded < INT_MIN || rounded > INT_MAX)
        throw EConvertError(Format("Cannot resize a picture of %dx%d pixels proportionally to width %d", sourceWidth,
                                   sourceHeight, width));
    return static_cast<int>(rounded);
}

// Nearest-neighbour copy of the whole source onto the whole of a target of Bpp bytes a pixel
// (pf24bit, or pf32bit from a pf32bit source, alpha moving with the colours): target column x
// takes source column x * srcW / dstW, target row y source row y * srcH / dstH.
template <int Bpp>
void StretchInto(TBitmap& target, const TBitmap& source) {
    const int dstW = target.Width();
    const int dstH = target.Height();
    const int srcW = source.Width();
    const int srcH = source.Height();
    if (dstW <= 0 || dstH <= 0 || srcW <= 0 || srcH <= 0) return;

    const std::size_t dstBytes = Bpp * static_cast<std::size_t>(dstW);
    std::vector<std::size_t> column(static_cast<std::size_t>(dstW));
    for (int x = 0; x < dstW; ++x)
        column[x] = Bpp * static_cast<std::size_t>(static_cast<std::int64_t>(x) * srcW / dstW);

    const bool direct = Bpp == 4 || source.PixelFormat() == pf24bit;
    std::vector<std::uint8_t> decoded(direct ? 0 : 3 * static_cast<std::size_t>(srcW));
    int previousSy = -1;
    const std::uint8_t* previousRow = nullptr;
    for (int y = 0; y < dstH; ++y) {
        const int sy = static_cast<int>(static_cast<std::int64_t>(y) * srcH / dstH);
        std::uint8_t* d = target.ScanLine(y);
        if (sy == previousSy) {
            std::memcpy(d, previousRow, dstBytes);
            continue;
        }
        const std::uint8_t* s = source.ScanLine(sy);
        if (!direct) {
            source.ReadRowBGR(sy, 0, srcW, decoded.data());
            s = decoded.data();
        }
        if (dstW == srcW) {
            std::memcpy(d, s, dstBytes);
        } else {
            for (int x = 0; x < dstW; ++x) std::memcpy(d + Bpp * x, s + column[x], Bpp);
        }
        previousSy = sy;
        previousRow = d;
    }
}

std::unique_ptr<TBitmap> StretchedCopy(const TBitmap& source, int width, int height, bool keepAlpha,
                                       ResampleFilter filter) {
    if (filter != ResampleFilter::Nearest) return ResampleBitmap(source, width, height, filter, keepAlpha);
    auto result = std::make_unique<TBitmap>();
    if (keepAlpha && source.PixelFormat() == pf32bit) {
        result->SetPixelFormat(pf32bit);
        result->SetSize(width, height);
        StretchInto<4>(*result, source);
        return result;
    }
    result->SetPixelFormat(pfDeviceFormat);
    result->SetSize(width, height);
    StretchInto<3>(*result, source);
    return result;
}

// Copies the first count pixels of a row of the given bits per pixel; a partly covered last byte
// keeps the target's remaining bits.
void CopyPixels(std::uint8_t* dst, const std::uint8_t* src, int count, int bitsPerPixel) {
    const std::uint64_t bits = static_cast<std::uint64_t>(count) * bitsPerPixel;
    const auto fullBytes = static_cast<std::size_t>(bits / 8);
    const auto restBits = static_cast<unsigned>(bits % 8);
    std::memcpy(dst, src, fullBytes);
    if (restBits) {
        const auto mask = static_cast<std::uint8_t>(0xFF00 >> restBits);
        dst[fullBytes] = static_cast<std::uint8_t>((src[fullBytes] & mask) | (dst[fullBytes] & ~mask));
    }
}

} // namespace

TPixelSize ScaledSize(TPixelSize source, int percent) {
    const long double factor = percent / 100.0L;
    const int height = ScaledSide(source.Height, factor, source.Width, source.Height, percent);
    const int width = ScaledSide(source.Width, factor, source.Width, source.Height, percent);
    return {width, height};
}

TPixelSize StretchedSize(TPixelSize source, int width, int height, bool proportional) {
    return {width, proportional ? ProportionalHeight(source.Width, source.Height, width) : height};
}

std::unique_ptr<TBitmap> ScaleBitmap(const TBitmap& source, int percent, bool keepAlpha, ResampleFilter filter) {
    const TPixelSize size = ScaledSize({source.Width(), source.Height()}, percent);
    return StretchedCopy(source, size.Width, size.Height, keepAlpha, filter);
}

std::unique_ptr<TBitmap> StretchBitmap(const TBitmap& source, int width, int height, bool proportional,
                                       bool keepAlpha, ResampleFilter filter) {
    const TPixelSize size = StretchedSize({source.Width(), source.Height()}, width, height, proportional);
    return StretchedCopy(source, size.Width, size.Height, keepAlpha, filter);
}

std::unique_ptr<TBitmap> CutExtendBitmap(const TBitmap& source, int width, int height, bool proportional, bool fill,
                                         TColor fillColor, ConsoleReporter& reporter, bool keepAlpha) {
    if (proportional) height = ProportionalHeight(source.Width(), source.Height(), width);

    // A surface of the source's format and palette, white all over, with the source's pixels
    // copied to the top left where both sizes overlap.
    auto result = std::make_unique<TBitmap>();
    result->SetPixelFormat(source.PixelFormat());
    result->SetPalette(source.Palette());
    result->SetSize(width, height);
    const int keepW = std::min(width, source.Width());
    const int keepH = std::min(height, source.Height());
    const int bits = BitsPerPixel(source.PixelFormat());
    if (keepW > 0)
        for (int y = 0; y < keepH; ++y) CopyPixels(result->ScanLine(y), source.ScanLine(y), keepW, bits);
    // A new 32-bit area is transparent; with alpha, filled bands are made opaque.
    keepAlpha = keepAlpha && source.PixelFormat() == pf32bit;

    if (fill) {
        reporter.Line("Process: Image will be filled with the color: " + ColorText(fillColor));
        TCanvas& canvas = result->Canvas();
        canvas.Brush.Color = fillColor;
        canvas.Brush.Style = bsSolid;
        canvas.FillRect(Rect(source.Width(), 0, width, source.Height()));
        canvas.FillRect(Rect(0, source.Height(), width, height));
        if (keepAlpha) {
            SetAlpha(*result, Rect(source.Width(), 0, width, source.Height()), 255);
            SetAlpha(*result, Rect(0, source.Height(), width, height), 255);
        }
    }
    return result;
}

} // namespace quorvix
