/*
 * Converts a bitmap's rows into the red-first bytes that encoders take. ReadRowRgb converts one
 * row, FillInterleavedRgb runs it over row ranges in parallel into a caller's buffer, and
 * InterleavedRgb sizes that buffer with alpha chosen by CarriesAlpha. DirectBgrRows hands out the
 * stored rows uncopied when they are already 24- or 32-bit, and CheckEncodableSize rejects empty
 * or oversized pictures with a message naming the format.
 */
#include "EncoderPixels.h"

#include "platform/ParallelRows.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {

// The palette index of pixel x of an indexed row.
inline unsigned IndexAt(const std::uint8_t* row, TPixelFormat format, int x) {
    switch (format) {
    // Pixels are packed from the high bit: for x = 10 the bit is 5 of byte 1. For 4 bits, even x
    // takes the high nibble, so x = 3 is the low nibble of byte 1.
    case pf1bit: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case pf4bit: return (x & 1) ? row[x >> 1] & 0x0Fu : row[x >> 1] >> 4;
    default: return row[x];
    }
}

} // namespace

void ReadRowRgb(const TBitmap& bitmap, const TPictureMetadata& metadata, int y, bool alpha,
                std::span<std::uint8_t> out) {
    const int width = bitmap.Width();
    const std::size_t channels = alpha ? 4 : 3;
    // Example: width 100 needs 300 bytes, or 400 with alpha.
    if (out.size() < static_cast<std::size_t>(width) * channels) throw EInvalidGraphicOperation("Row buffer too small");
    const std::uint8_t* row = bitmap.ScanLine(y);
    std::uint8_t* o = out.data();
    const TPixelFormat format = bitmap.PixelFormat();
    if (format == pf24bit || format == pf32bit) {
        const std::size_t step = format == pf32bit ? 4 : 3;
        const bool ownAlpha = alpha && format == pf32bit;
        for (int x = 0; x < width; ++x, row += step, o += channels) {
            o[0] = row[2];
            o[1] = row[1];
            o[2] = row[0];
            // A 24-bit source has no alpha byte, so its pixels are reported opaque.
            if (alpha) o[3] = ownAlpha ? row[3] : 0xFF;
        }
        return;
    }
    if (!alpha) {
        // Other layouts are read through the bitmap's own conversion, then turned to red first.
        bitmap.ReadRowBGR(y, 0, width, o);
        // ReadRowBGR fills three bytes per pixel, the size of a row without alpha, so the swap
        // works in the output itself.
        for (int x = 0; x < width; ++x, o += 3) std::swap(o[0], o[2]);
        return;
    }
    const TPalette& palette = bitmap.Palette();
    const bool indexed = IsIndexed(format);
    if (!indexed) {
        std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * 3);
        bitmap.ReadRowBGR(y, 0, width, bgr.data());
        for (int x = 0; x < width; ++x, o += 4) {
            o[0] = bgr[x * 3 + 2];
            o[1] = bgr[x * 3 + 1];
            o[2] = bgr[x * 3];
            o[3] = 0xFF;
        }
        return;
    }
    // When TransparentIndex is negative the cast yields a value that no index from IndexAt (at
    // most 255) can equal, so every pixel stays opaque.
    const auto transparent = static_cast<unsigned>(metadata.TransparentIndex);
    for (int x = 0; x < width; ++x, o += 4) {
        const unsigned index = IndexAt(row, format, x);
        // An index past the palette's end reads a value-initialised entry instead of reading out
        // of bounds.
        const TPaletteEntry entry = index < palette.size() ? palette[index] : TPaletteEntry{};
        o[0] = entry.peRed;
        o[1] = entry.peGreen;
        o[2] = entry.peBlue;
        o[3] = index == transparent ? 0 : 0xFF;
    }
}

TInterleavedPixels InterleavedRgb(const TBitmap& bitmap, const TPictureMetadata& metadata) {
    TInterleavedPixels pixels;
    pixels.Width = bitmap.Width();
    pixels.Height = bitmap.Height();
    const bool alpha = CarriesAlpha(bitmap, metadata);
    pixels.Channels = alpha ? 4 : 3;
    pixels.Samples.resize(pixels.Stride() * static_cast<std::size_t>(pixels.Height));
    FillInterleavedRgb(bitmap, metadata, alpha, pixels.Samples.data(), pixels.Stride());
    return pixels;
}

void FillInterleavedRgb(const TBitmap& bitmap, const TPictureMetadata& metadata, bool alpha, std::uint8_t* dest,
                        std::size_t stride) {
    const std::size_t rowBytes = static_cast<std::size_t>(bitmap.Width()) * (alpha ? 4u : 3u);
    // Each row writes only its own stride-spaced slice of dest, so the row ranges handed out never
    // write the same bytes.
    ParallelRows(bitmap.Height(), [&](int first, int last) {
        for (int y = first; y < last; ++y)
            ReadRowRgb(bitmap, metadata, y, alpha, {dest + static_cast<std::size_t>(y) * stride, rowBytes});
    });
}

std::optional<TBgrRows> DirectBgrRows(const TBitmap& bitmap, const TPictureMetadata& metadata) {
    // Checked first so that ScanLine(0) is only read when a row exists.
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return std::nullopt;
    const std::uint8_t* first = bitmap.ScanLine(0);
    switch (bitmap.PixelFormat()) {
    case pf24bit: return TBgrRows{first, bitmap.RowBytes(), TBgrRows::TLayout::Bgr};
    case pf32bit:
        return TBgrRows{first, bitmap.RowBytes(),
                        CarriesAlpha(bitmap, metadata) ? TBgrRows::TLayout::Bgra : TBgrRows::TLayout::Bgrx};
    default: return std::nullopt;
    }
}

void CheckEncodableSize(const TBitmap& bitmap, std::string_view format, int maxWidth, int maxHeight) {
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0)
        throw EInvalidGraphicOperation("Cannot write an empty picture as " + std::string(format));
    if (bitmap.Width() > maxWidth || bitmap.Height() > maxHeight)
        throw EInvalidGraphicOperation(std::string(format) + " holds at most " + IntToStr(maxWidth) + " x " +
                                       IntToStr(maxHeight) + " pixels; the picture is " + IntToStr(bitmap.Width()) +
                                       " x " + IntToStr(bitmap.Height()));
}

} // namespace quorvix
