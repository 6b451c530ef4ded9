// Helpers of the GIF codec tests: building surfaces and frames, saving to memory, and giflib's
// giftext as an independent decoder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codecs/gif/GIFImage.h"
#include "platform/Bitmap.h"
#include "platform/Palettes.h"
#include "tests/support/TestSupport.h"

namespace quorvix::test {

inline Bytes SaveToBytes(TGIFImage& image) {
    TMemoryStream stream;
    image.SaveToStream(stream);
    return stream.Data();
}

// A surface of the given format, painted from a colour function of (x, y).
template <class F>
std::unique_ptr<TBitmap> MakeBitmap(int width, int height, TPixelFormat format, F&& color) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(width, height);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const TColor c = color(x, y);
            row[3 * x] = GetBValue(c);
            row[3 * x + 1] = GetGValue(c);
            row[3 * x + 2] = GetRValue(c);
        }
        bitmap->WriteRowBGR(y, 0, width, row.data());
    }
    if (format != pf24bit) bitmap->SetPixelFormat(format);
    return bitmap;
}

// An 8-bit surface with the given palette and indices.
inline std::unique_ptr<TBitmap> MakeIndexed(int width, int height, const TPalette& palette, const Bytes& indices) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf8bit);
    bitmap->SetSize(width, height);
    bitmap->SetPalette(palette);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bitmap->ScanLine(y)[x] = indices[static_cast<std::size_t>(y) * width + x];
    return bitmap;
}

// count distinct colours, well apart.
inline TPalette DistinctPalette(int count) {
    TPalette palette;
    for (int i = 0; i < count; ++i)
        palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>((i * 97) & 0xFF), 0});
    return palette;
}

inline Bytes RandomIndices(std::size_t count, int colors, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, colors - 1);
    Bytes v(count);
    for (auto& b : v) b = static_cast<std::uint8_t>(pick(rng));
    return v;
}

// giflib's decoding of every image's indices, in stored row order.
inline Bytes GiflibIndices(const std::string& path) {
    return AsBytes(RunChecked(std::string(kGiftext) + " -r " + ShellQuote(path)));
}
// giflib's dump of the LZW codes of every image.
std::vector<int> GiflibCodes(const std::string& path);

} // namespace quorvix::test
