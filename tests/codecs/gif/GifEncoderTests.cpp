// Image data encoders: exact LZW streams, sub-block packing, and decoding of both encoders'
// output by independent decoders.
#include <gtest/gtest.h>

#include "GifTestSupport.h"

using namespace quorvix;
using namespace quorvix::test;

namespace {

Bytes EncodeWith(TGIFEncoder&& encoder, int codeSize, int colors, const Bytes& pixels, int width, int height,
                 bool interlaced = false) {
    TMemoryStream stream;
    encoder.Encode(stream, codeSize, colors, pixels, interlaced, height, width);
    return stream.Data();
}

// One frame with a local table of `colors` distinct colours.
std::unique_ptr<TGIFImage> ImageOf(int colors, int width, int height, const Bytes& pixels, TGIFEncoderKind kind,
                                   bool interlaced = false) {
    auto image = std::make_unique<TGIFImage>();
    image->EncoderKind = kind;
    auto frame = std::make_unique<TGIFSubImage>(image.get());
    frame->LocalColors.FromPaletteHandle(DistinctPalette(colors));
    frame->SetWidth(width);
    frame->SetHeight(height);
    frame->PixelData = pixels;
    image->AddFrame(std::move(frame));
    if (interlaced) {
        // Interlacing is kept only for frames that use the global table.
        image->FileHeader.GlobalColors.Assign(image->Frames[0].LocalColors);
        image->Frames[0].LocalColors.Clear();
        image->Frames[0].SetInterlaced(true);
    }
    return image;
}

Bytes InterlacedOrder(const Bytes& pixels, int width, int height) {
    Bytes out;
    for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < height; y += step)
            out.insert(out.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y) * width,
                       pixels.begin() + static_cast<std::ptrdiff_t>(y + 1) * width);
    return out;
}

} // namespace

TEST(GifEncoder, LzwStreamIsExact) {
    // clear(3 bits) 0 1 2 | width grows to 4 | 3 0 2 end
    EXPECT_EQ(EncodeWith(TLZWEncoder(), 2, 4, {0, 1, 2, 3, 0, 2}, 6, 1),
              (Bytes{2, 4, 0x44, 0x34, 0x20, 0x05, 0}));
    // A code size below 2 is written as 2.
    EXPECT_EQ(EncodeWith(TLZWEncoder(), 1, 2, {1}, 1, 1), (Bytes{2, 2, 0x4C, 0x01, 0}));
}

TEST(GifEncoder, NoPixelDataWritesOnlyAnEndCode) {
    for (auto [width, height, pixels] : {std::tuple{0, 5, Bytes{}}, {5, 0, Bytes{}}, {2, 2, Bytes{}}}) {
        EXPECT_EQ(EncodeWith(TLZWEncoder(), 8, 256, pixels, width, height), (Bytes{8, 2, 0x01, 0x01, 0}));
        EXPECT_EQ(EncodeWith(TRLEEncoder(), 8, 256, pixels, width, height), (Bytes{8, 2, 0x01, 0x01, 0}));
    }
}

TEST(GifEncoder, PixelOutsideTheTableIsRejected) {
    for (bool rle : {false, true}) {
        TMemoryStream stream;
        const Bytes pixels = {0, 1, 16, 2};
        try {
            if (rle)
                TRLEEncoder().Encode(stream, 4, 16, pixels, false, 2, 2);
            else
                TLZWEncoder().Encode(stream, 4, 16, pixels, false, 2, 2);
            FAIL() << "no exception";
        } catch (const GIFException& e) {
            EXPECT_STREQ(e.what(), "Color not in color table");
        }
    }
}

TEST(GifEncoder, SubBlocksAreCutAt255Bytes) {
    // 300 bytes through the sub-block writer: a full block and a 45-byte block.
    TMemoryStream target;
    {
        TGIFWriter writer(target);
        const Bytes data(300, 0xAB);
        writer.WriteBuffer(data.data(), data.size());
    }
    const Bytes& out = target.Data();
    ASSERT_EQ(out.size(), 302u);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[256], 45);
    TGIFWriter writer(target);
    std::uint8_t b;
    EXPECT_THROW(writer.Read(&b, 1), Exception);
    EXPECT_THROW(writer.Seek(0, soBeginning), Exception);

    // A whole encoded frame: every sub-block but the last is full.
    const Bytes pixels = RandomIndices(64 * 64, 256, 7);
    const Bytes data = EncodeWith(TLZWEncoder(), 8, 256, pixels, 64, 64);
    std::size_t at = 1;
    while (data[at] == 255) at += 256;
    EXPECT_GT(at, 1u);
    EXPECT_LT(data[at], 255);
    EXPECT_EQ(at + 1 + data[at] + 1, data.size());
    EXPECT_EQ(data.back(), 0);
}

TEST(GifEncoder, HashTableProbesAndFindsEveryKey) {
    THashTable table;
    // As many 20-bit keys as a full string table holds, with many colliding slots.
    for (std::uint32_t i = 0; i < 4089; ++i) table.Insert(i * 256u, static_cast<int>(i & 0xFFF));
    for (std::uint32_t i = 0; i < 4089; ++i) ASSERT_EQ(table.Lookup(i * 256u), static_cast<int>(i & 0xFFF)) << i;
    EXPECT_EQ(table.Lookup(12345), -1);
    table.Clear();
    EXPECT_EQ(table.Lookup(0), -1);
}

TEST(GifEncoder, RunCostCountsCodesOfRuns) {
    for (auto [count, limit, cost] : {std::tuple{1, 10, 1}, {3, 10, 2}, {6, 10, 3}, {7, 10, 4}, {10, 3, 6},
                                      {12, 3, 6}, {13, 3, 7}, {1000, 4089, 45}})
        EXPECT_EQ(RunCost(count, limit), cost) << count << "/" << limit;
}

TEST(GifEncoder, LzwClearsAfterCode4094) {
    REQUIRE_TOOL(kGiftext);
    const Bytes pixels = RandomIndices(160 * 160, 256, 11);
    auto image = ImageOf(256, 160, 160, pixels, EncodeLZW);
    const std::string path = SharedTempDir().Write("lzw-clear.gif", SaveToBytes(*image));
    const std::vector<int> codes = GiflibCodes(path);
    std::vector<std::size_t> clears;
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == 256) clears.push_back(i);
    ASSERT_GE(clears.size(), 3u);
    EXPECT_EQ(clears[0], 0u);
    // After a clear: one code per new string until code 4094 is assigned, and one more.
    EXPECT_EQ(clears[1] - clears[0] - 1, 3838u);
    EXPECT_EQ(clears[2] - clears[1] - 1, 3838u);
    EXPECT_EQ(GiflibIndices(path), pixels);
}

TEST(GifEncoder, RunLengthFrameUsesRunCodes) {
    REQUIRE_TOOL(kGiftext);
    const Bytes pixels(1000, 3);
    auto image = ImageOf(16, 1000, 1, pixels, EncodeRLE);
    const std::string path = SharedTempDir().Write("rle-run.gif", SaveToBytes(*image));
    const std::vector<int> codes = GiflibCodes(path);
    // Code size 4: first free code 18; runs of k pixels are sent as 18 + k - 2.
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes[0], 16);
    EXPECT_EQ(codes[1], 3);
    EXPECT_EQ(codes[2], 18);
    EXPECT_EQ(codes[3], 19);
    EXPECT_LT(codes.size(), 100u);
    EXPECT_EQ(GiflibIndices(path), pixels);
}

// Both encoders, every code size, plain and interlaced frames, random and run-rich pixels:
// giflib and ImageMagick must read back the frame exactly.
TEST(GifEncoder, IndependentDecodersReadEveryEncoderOutput) {
    REQUIRE_TOOL(kGiftext);
    const bool magick = HaveTool(kConvert);
    int n = 0;
    for (TGIFEncoderKind kind : {EncodeLZW, EncodeRLE})
        for (int bits = 1; bits <= 8; ++bits)
            for (bool interlaced : {false, true})
                for (bool runs : {false, true}) {
                    const int colors = 1 << bits;
                    const int width = 37 + bits, height = interlaced ? 19 : 61;
                    Bytes pixels = RandomIndices(static_cast<std::size_t>(width) * height, colors, 100 + n);
                    if (runs) {
                        // Runs of growing length, also across rows.
                        std::size_t at = 0;
                        for (int len = 1; at < pixels.size(); len = len * 3 / 2 + 1) {
                            const auto value = static_cast<std::uint8_t>((len * 7) % colors);
                            for (int i = 0; i < len && at < pixels.size(); ++i) pixels[at++] = value;
                        }
                    }
                    auto image = ImageOf(colors, width, height, pixels, kind, interlaced);
                    const std::string path = SharedTempDir().Write("roundtrip" + std::to_string(n++) + ".gif", SaveToBytes(*image));
                    SCOPED_TRACE(path);
                    EXPECT_EQ(GiflibIndices(path), interlaced ? InterlacedOrder(pixels, width, height) : pixels);
                    if (!magick || runs) continue;  // ImageMagick checks half the cases: it starts slowly
                    const TPalette palette = DistinctPalette(colors);
                    Bytes rgb;
                    for (std::uint8_t p : pixels) rgb.insert(rgb.end(), {palette[p].peRed, palette[p].peGreen, palette[p].peBlue});
                    EXPECT_EQ(MagickDecode(path).value_or(RawImage{}).Pixels, rgb);
                }
}

TEST(GifEncoder, LongSingleColourFramesDecode) {
    REQUIRE_TOOL(kGiftext);
    // Long runs drive the LZW table to 12-bit codes and the RLE encoder to its forced clears.
    const Bytes pixels(1200 * 900, 1);
    for (TGIFEncoderKind kind : {EncodeLZW, EncodeRLE}) {
        auto image = ImageOf(2, 1200, 900, pixels, kind);
        const std::string path = SharedTempDir().Write("single" + std::to_string(kind) + ".gif", SaveToBytes(*image));
        EXPECT_EQ(GiflibIndices(path), pixels) << kind;
    }
}

TEST(GifEncoder, InterlacedRowOrderOfSmallFrames) {
    REQUIRE_TOOL(kGiftext);
    for (int height : {1, 2, 3, 5, 9}) {
        Bytes pixels;
        for (int y = 0; y < height; ++y) pixels.insert(pixels.end(), 2, static_cast<std::uint8_t>(y));
        auto image = ImageOf(16, 2, height, pixels, EncodeLZW, true);
        const std::string path = SharedTempDir().Write("interlace" + std::to_string(height) + ".gif", SaveToBytes(*image));
        EXPECT_EQ(GiflibIndices(path), InterlacedOrder(pixels, 2, height)) << height;
    }
}
