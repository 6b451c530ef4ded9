// Transparency handed over by a loaded GIF: its first frame as an indexed surface with the
// transparent index, the screen it does not cover transparent.
#include <gtest/gtest.h>

#include "GifTestSupport.h"

namespace quorvix::test {
namespace {

// A GIF of one frame of width x height at (left, top) on a screen of screenW x screenH, with a
// palette of `colors` distinct entries and the given transparent index.
Bytes GifWithTransparency(int screenW, int screenH, int left, int top, int width, int height, int colors,
                          const Bytes& indices, int transparent) {
    TGIFImage gif;
    gif.Assign(*MakeIndexed(width, height, DistinctPalette(colors), indices));
    TGIFSubImage& frame = gif.Frames[0];
    frame.SetLeft(left);
    frame.SetTop(top);
    gif.FileHeader.ScreenDescriptor.ScreenWidth = static_cast<std::uint16_t>(screenW);
    gif.FileHeader.ScreenDescriptor.ScreenHeight = static_cast<std::uint16_t>(screenH);
    if (transparent >= 0) frame.MarkTransparentIndex(transparent);
    return SaveToBytes(gif);
}

std::unique_ptr<TGIFImage> Load(const Bytes& bytes) {
    auto gif = std::make_unique<TGIFImage>();
    TMemoryStream stream;
    stream.WriteBuffer(bytes);
    stream.SetPosition(0);
    gif->LoadFromStream(stream);
    return gif;
}

TEST(GifTransparencyTest, FirstFrameIsHandedOverIndexedWithItsTransparentIndex) {
    // A frame of 256 colours placed inside a larger screen: the uncovered border is transparent too.
    const Bytes indices = RandomIndices(5 * 3, 256, 7);
    const auto gif = Load(GifWithTransparency(8, 6, 2, 1, 5, 3, 256, indices, 200));
    TBitmap surface;
    ASSERT_TRUE(gif->ExtractPixels(surface));
    ASSERT_EQ(surface.PixelFormat(), pf8bit);
    ASSERT_EQ(surface.Width(), 8);
    ASSERT_EQ(surface.Height(), 6);
    EXPECT_EQ(surface.Metadata().Alpha, TAlphaKind::Binary);
    EXPECT_EQ(surface.Metadata().TransparentIndex, 200);
    EXPECT_EQ(surface.Palette(), DistinctPalette(256));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 7 && y >= 1 && y < 4;
            const int want = inside ? indices[static_cast<std::size_t>((y - 1) * 5 + x - 2)] : 200;
            ASSERT_EQ(surface.ScanLine(y)[x], want) << x << "," << y;
        }
}

TEST(GifTransparencyTest, OpaqueFirstFramesAreDrawnAsBefore) {
    const Bytes noTransparentPixel{0, 1, 2, 1};
    struct Case {
        const char* Name;
        Bytes File;
    } cases[] = {
        {"no transparent index", GifWithTransparency(2, 2, 0, 0, 2, 2, 4, noTransparentPixel, -1)},
        {"a transparent index no pixel uses", GifWithTransparency(2, 2, 0, 0, 2, 2, 4, noTransparentPixel, 3)},
    };
    for (const Case& c : cases) {
        TBitmap surface;
        EXPECT_FALSE(Load(c.File)->ExtractPixels(surface)) << c.Name;
    }
}

} // namespace
} // namespace quorvix::test
