// The converter's GIF writer with transparency: a transparent palette entry kept as it is, alpha
// below half made one more entry; checked with Pillow's and giflib's reading of the files.
#include <gtest/gtest.h>

#include "engine/OutputWriters.h"
#include "tests/codecs/gif/GifTestSupport.h"

namespace quorvix::test {
namespace {

// Pillow's alpha of every pixel of a written GIF.
Bytes PillowAlpha(const std::string& path) {
    const auto decoded = Decode(Decoder::Pillow, path, {.Channels = 4});
    if (!decoded) return {};
    Bytes alpha;
    for (std::size_t i = 3; i < decoded->Pixels.size(); i += 4) alpha.push_back(decoded->Pixels[i]);
    return alpha;
}

TEST(GifTransparencyTest, WriterKeepsTransparentEntryOfAFullPalette) {
    REQUIRE_TOOL(Decoder::Pillow);
    const Bytes indices = RandomIndices(16 * 4, 256, 3);
    auto bitmap = MakeIndexed(16, 4, DistinctPalette(256), indices);
    TPictureMetadata metadata;
    metadata.Alpha = TAlphaKind::Binary;
    metadata.TransparentIndex = indices[5];
    TMemoryStream stream;
    WriteGifFile(*bitmap, metadata, stream);
    const std::string path = SharedTempDir() / "full-palette.gif";
    ASSERT_TRUE(WriteBytes(path, stream.Data()));
    const Bytes alpha = PillowAlpha(path);
    ASSERT_EQ(alpha.size(), indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) ASSERT_EQ(alpha[i], indices[i] == indices[5] ? 0 : 255) << i;
    const auto colours = Decode(Decoder::Pillow, path);
    ASSERT_TRUE(colours);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] == indices[5]) continue;
        const TPaletteEntry e = DistinctPalette(256)[indices[i]];
        ASSERT_EQ(colours->Pixels[3 * i], e.peRed) << i;
        ASSERT_EQ(colours->Pixels[3 * i + 1], e.peGreen) << i;
        ASSERT_EQ(colours->Pixels[3 * i + 2], e.peBlue) << i;
    }
}

TEST(GifTransparencyTest, WriterMakesAlphaBelowHalfTransparent) {
    REQUIRE_TOOL(Decoder::Pillow);
    REQUIRE_TOOL(kGiftext);
    // Web-safe colours (kept exactly by the default reduction) with alpha 0 or 255; the colour under
    // transparent pixels is one no opaque pixel has.
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf32bit);
    bitmap.SetSize(6, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) {
            std::uint8_t* p = bitmap.ScanLine(y) + 4 * x;
            const bool transparent = (x + y) % 3 == 0;
            p[0] = transparent ? 0x99 : static_cast<std::uint8_t>(0x33 * x);
            p[1] = transparent ? 0x66 : 0;
            p[2] = transparent ? 0x33 : 0xFF;
            p[3] = transparent ? 0 : 255;
        }
    TPictureMetadata metadata;
    metadata.Alpha = TAlphaKind::Binary;
    TMemoryStream stream;
    WriteGifFile(bitmap, metadata, stream);
    const std::string path = SharedTempDir() / "binary-alpha.gif";
    ASSERT_TRUE(WriteBytes(path, stream.Data()));
    const Bytes alpha = PillowAlpha(path);
    ASSERT_EQ(alpha.size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(alpha[static_cast<std::size_t>(i)], (i % 6 + i / 6) % 3 == 0 ? 0 : 255) << i;
    // Six opaque colours and the transparent entry: the colour hidden under transparency takes none.
    const std::string dump = RunChecked(std::string(kGiftext) + " " + ShellQuote(path));
    EXPECT_NE(dump.find("Transparency on"), std::string::npos) << dump;
    EXPECT_NE(dump.find("BitsPerPixel = 3"), std::string::npos) << dump;
}

} // namespace
} // namespace quorvix::test
