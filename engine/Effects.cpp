#include "Effects.h"

#include <algorithm>
#include <array>
#include <vector>

namespace quorvix {

namespace {

// Tone of one row of blue, green, red triplets, first step: every pixel becomes the grey of its
// three channels (their sum divided by 3, remainder dropped).
void GreyRow(std::uint8_t* bgr, int count) {
    for (int i = 0; i < count; ++i, bgr += 3) {
        const auto grey = static_cast<std::uint8_t>((bgr[0] + bgr[1] + bgr[2]) / 3);
        bgr[0] = bgr[1] = bgr[2] = grey;
    }
}

// Second step: red gains twice the depth and green the depth, both clamped at 255.
void TintRow(std::uint8_t* bgr, int count, int depth) {
    for (int i = 0; i < count; ++i, bgr += 3) {
        bgr[1] = static_cast<std::uint8_t>(std::min(bgr[1] + depth, 255));
        bgr[2] = static_cast<std::uint8_t>(std::min(bgr[2] + 2 * depth, 255));
    }
}

// One emboss pass over one row: each channel becomes ((255 - below) + current) div 2, "below"
// being the same channel three pixels to the right in the row below, or the row's last pixel
// for the last three columns.
void EmbossRow(std::uint8_t* current, const std::uint8_t* below, int width) {
    const int inner = std::max(width - 3, 0);
    for (std::size_t i = 0, n = 3 * static_cast<std::size_t>(inner); i < n; ++i)
        current[i] = static_cast<std::uint8_t>((current[i] + 255 - below[i + 9]) >> 1);
    const std::uint8_t* last = below + 3 * static_cast<std::size_t>(width - 1);
    for (int x = inner; x < width; ++x)
        for (int k = 0; k < 3; ++k) {
            std::uint8_t& c = current[3 * x + k];
            c = static_cast<std::uint8_t>((c + 255 - last[k]) >> 1);
        }
}

// The same pass over pixels of four bytes whose fourth (alpha) is left as it is.
void EmbossRowKeepingAlpha(std::uint8_t* current, const std::uint8_t* below, int width) {
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* b = below + 4 * static_cast<std::size_t>(std::min(x + 3, width - 1));
        std::uint8_t* c = current + 4 * static_cast<std::size_t>(x);
        for (int k = 0; k < 3; ++k) c[k] = static_cast<std::uint8_t>((c[k] + 255 - b[k]) >> 1);
    }
}

// Tone where grey and tinted values are stored exactly (24 bits, or 32 bits keeping alpha), so
// both steps run on the row itself.
template <int Bpp>
void ToneInPlace(TBitmap& bitmap, int depth) {
    std::array<std::uint8_t, 256> red{}, green{};
    for (int g = 0; g < 256; ++g) {
        red[g] = static_cast<std::uint8_t>(std::min(g + 2 * depth, 255));
        green[g] = static_cast<std::uint8_t>(std::min(g + depth, 255));
    }
    const int width = bitmap.Width();
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* p = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x, p += Bpp) {
            const auto grey = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
            p[0] = grey;
            p[1] = green[grey];
            p[2] = red[grey];
        }
    }
}

} // namespace

void ApplyTone(TBitmap& bitmap, int depth, bool keepAlpha) {
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    if (bitmap.Empty()) return;
    depth = std::clamp(depth, 0, 255);
    if (bitmap.PixelFormat() == pf24bit) {
        ToneInPlace<3>(bitmap, depth);
        return;
    }
    if (keepAlpha && bitmap.PixelFormat() == pf32bit) {
        ToneInPlace<4>(bitmap, depth);
        return;
    }
    // Other formats store the nearest colour they have: write the grey, read back what was
    // stored, tint that and store again.
    std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        bitmap.ReadRowBGR(y, 0, width, row.data());
        GreyRow(row.data(), width);
        bitmap.WriteRowBGR(y, 0, width, row.data());
        bitmap.ReadRowBGR(y, 0, width, row.data());
        TintRow(row.data(), width, depth);
        bitmap.WriteRowBGR(y, 0, width, row.data());
    }
}

std::unique_ptr<TBitmap> InvertBitmap(const TBitmap& source, bool keepAlpha) {
    auto result = std::make_unique<TBitmap>();
    keepAlpha = keepAlpha && source.PixelFormat() == pf32bit;
    result->SetPixelFormat(keepAlpha ? pf32bit : pfDeviceFormat);
    result->SetSize(source.Width(), source.Height());
    if (source.Empty()) return result;
    const int width = source.Width();
    if (keepAlpha) {
        for (int y = 0; y < source.Height(); ++y) {
            const std::uint8_t* s = source.ScanLine(y);
            std::uint8_t* d = result->ScanLine(y);
            for (int x = 0; x < width; ++x, s += 4, d += 4) {
                d[0] = static_cast<std::uint8_t>(255 - s[0]);
                d[1] = static_cast<std::uint8_t>(255 - s[1]);
                d[2] = static_cast<std::uint8_t>(255 - s[2]);
                d[3] = s[3];
            }
        }
        return result;
    }
    const std::size_t bytes = 3 * static_cast<std::size_t>(width);
    for (int y = 0; y < source.Height(); ++y) {
        std::uint8_t* d = result->ScanLine(y);
        if (source.PixelFormat() == pf24bit) {
            const std::uint8_t* s = source.ScanLine(y);
            for (std::size_t i = 0; i < bytes; ++i) d[i] = static_cast<std::uint8_t>(255 - s[i]);
        } else {
            source.ReadRowBGR(y, 0, width, d);
            for (std::size_t i = 0; i < bytes; ++i) d[i] = static_cast<std::uint8_t>(255 - d[i]);
        }
    }
    return result;
}

void EmbossBitmap(TBitmap& bitmap, bool keepAlpha) {
    constexpr int kPasses = 4;
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    if (height < 2 || width < 1) return;
    // The passes read rows as blue, green, red triplets, or quadruplets whose alpha stays.
    keepAlpha = keepAlpha && bitmap.PixelFormat() == pf32bit;
    if (!keepAlpha && bitmap.PixelFormat() != pf24bit) bitmap.SetPixelFormat(pf24bit);
    const auto embossRow = keepAlpha ? &EmbossRowKeepingAlpha : &EmbossRow;

    // A pass changes row y from itself and row y + 1 as the previous pass left them, so the four
    // passes run as one sweep: at step t pass p handles row t - p, just behind pass p - 1.
    const int lastRow = height - 2;
    for (int t = 0; t <= lastRow + kPasses - 1; ++t)
        for (int pass = 0; pass < kPasses; ++pass) {
            const int y = t - pass;
            if (y < 0 || y > lastRow) continue;
            embossRow(bitmap.ScanLine(y), bitmap.ScanLine(y + 1), width);
        }
}

} // namespace quorvix
