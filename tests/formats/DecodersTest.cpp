// The run-length decoders: packet forms, the sizes each honours, and hostile counts that must
// never read or write outside the buffers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "formats/GraphicCompression.h"

using namespace quorvix;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct DecodeCase {
    const char* Name;
    std::function<std::unique_ptr<TDecoder>()> Make;
    Bytes Packed;
    std::size_t PackedSize;
    std::size_t UnpackedSize;
    std::size_t TargetSize;        // exact-size buffer: ASan catches any write past it
    Bytes Expected;                // target contents afterwards (untouched bytes are 0xEE)
    std::size_t SourceLeft;        // bytes of source left behind the decoder's source pointer
};

template <class D, class... A>
std::function<std::unique_ptr<TDecoder>()> Make(A... args) {
    return [=] { return std::make_unique<D>(args...); };
}

const Bytes E3{0xEE, 0xEE, 0xEE};

// An 8-bit SGI row long enough for the decoder's unchecked loop: copies and fills of 1 to 127
// bytes, packed, and what they expand to (targetSize bytes, 0xEE where nothing was written).
// cut bytes are dropped from the end of the packed row.
DecodeCase SgiLongRow(const char* name, std::size_t targetSize, std::size_t cut) {
    Bytes packed, row;
    std::uint8_t next = 1;
    for (int round = 0; round < 2; ++round)
        for (const int n : {5, -3, 20, -127, 127, 16, -16, 17, -1}) {
            if (n > 0) {
                packed.push_back(static_cast<std::uint8_t>(0x80 | n));
                for (int i = 0; i < n; ++i, ++next) {
                    packed.push_back(next);
                    row.push_back(next);
                }
            } else {
                packed.insert(packed.end(), {static_cast<std::uint8_t>(-n), next});
                row.insert(row.end(), static_cast<std::size_t>(-n), next++);
            }
        }
    packed.push_back(0);
    Bytes expected(targetSize, 0xEE);
    std::copy_n(row.begin(), std::min(row.size(), targetSize), expected.begin());
    if (cut > 0) {
        // The row ends in a 17-byte copy, a one-byte fill and the terminator: cutting 1 drops the
        // terminator, 4 also the fill and the last byte of the copy.
        packed.resize(packed.size() - cut);
        if (cut >= 4) std::fill(expected.begin() + static_cast<std::ptrdiff_t>(row.size() - 2), expected.end(), 0xEE);
    }
    const std::size_t size = packed.size();
    return {name, Make<TSGIRLEDecoder>(std::uint8_t{8}), std::move(packed), 0, 0, targetSize, std::move(expected), size};
}

std::vector<DecodeCase> Cases() {
    return {
        // Targa: run and raw packets of 24-bit pixels; source moves past the packets read.
        {"TargaRun24", Make<TTargaRLEDecoder>(24), {0x82, 1, 2, 3}, 0, 3, 9, {1, 2, 3, 1, 2, 3, 1, 2, 3}, 0},
        {"TargaRaw24", Make<TTargaRLEDecoder>(24), {0x01, 1, 2, 3, 4, 5, 6, 0x7F}, 0, 2, 6, {1, 2, 3, 4, 5, 6}, 1},
        {"TargaRun16", Make<TTargaRLEDecoder>(16), {0x81, 0x00, 0x7C}, 0, 2, 4, {0x00, 0x7C, 0x00, 0x7C}, 0},
        {"TargaRawAndRun8", Make<TTargaRLEDecoder>(8), {0x00, 7, 0x81, 9}, 0, 3, 3, {7, 9, 9}, 0},
        {"TargaUnknownDepthDoesNothing", Make<TTargaRLEDecoder>(12), {0x82, 1, 2}, 0, 3, 3, E3, 3},
        // Hostile: a run of 128 pixels into a 2-pixel target; a raw packet promising more pixels
        // than the data holds; a run whose pixel is missing.
        {"TargaRunClippedToTarget", Make<TTargaRLEDecoder>(8), {0xFF, 5}, 0, 1000, 2, {5, 5}, 0},
        {"TargaRawCutShort", Make<TTargaRLEDecoder>(24), {0x7F, 1, 2, 3, 4}, 0, 128, 9, {1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 1},
        {"TargaRunWithoutPixel", Make<TTargaRLEDecoder>(32), {0x85, 1, 2}, 0, 6, 3, E3, 3},

        {"PackBitsRun", Make<TPackbitsRLEDecoder>(), {0xFE, 0xAA}, 2, 3, 3, {0xAA, 0xAA, 0xAA}, 2},
        {"PackBitsNoOp", Make<TPackbitsRLEDecoder>(), {0x80, 0x00, 5}, 3, 1, 1, {5}, 3},
        {"PackBitsLiteral", Make<TPackbitsRLEDecoder>(), {0x02, 1, 2, 3}, 4, 3, 3, {1, 2, 3}, 4},
        // Hostile: a literal of 128 with two bytes behind it; a run clipped to the bytes wanted;
        // packed size smaller than the buffer is honoured.
        {"PackBitsLiteralCutShort", Make<TPackbitsRLEDecoder>(), {0x7F, 1, 2}, 3, 3, 3, {1, 2, 0xEE}, 3},
        {"PackBitsRunClipped", Make<TPackbitsRLEDecoder>(), {0x81, 7}, 2, 2, 2, {7, 7}, 2},
        {"PackBitsHonoursPackedSize", Make<TPackbitsRLEDecoder>(), {0x00, 1, 0x00, 2}, 2, 2, 2, {1, 0xEE}, 4},

        {"PCXRunAndLiteral", Make<TPCXRLEDecoder>(), {0xC3, 0x07, 0x55}, 0, 4, 4, {7, 7, 7, 0x55}, 3},
        {"PCXEscapedHighLiteral", Make<TPCXRLEDecoder>(), {0xC1, 0xC8}, 0, 1, 1, {0xC8}, 2},
        {"PCXZeroRunWritesNothing", Make<TPCXRLEDecoder>(), {0xC0, 9, 4}, 0, 1, 1, {4}, 3},
        {"PCXRunClipped", Make<TPCXRLEDecoder>(), {0xFF, 1}, 0, 3, 3, {1, 1, 1}, 2},
        {"PCXSourceEndsEarly", Make<TPCXRLEDecoder>(), {0xC5}, 0, 3, 3, E3, 1},

        {"SGI8", Make<TSGIRLEDecoder>(std::uint8_t{8}), {0x83, 1, 2, 3, 0x02, 9, 0x00}, 0, 0, 5, {1, 2, 3, 9, 9}, 7},
        {"SGI16", Make<TSGIRLEDecoder>(std::uint8_t{16}), {0x00, 0x82, 0x12, 0x34, 0x56, 0x78, 0x00, 0x01, 0xAB, 0xCD, 0x00, 0x00},
         0, 0, 6, {0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD}, 12},
        // Hostile: counts past the row, no terminating zero, a copy longer than the data.
        {"SGI8RunPastRow", Make<TSGIRLEDecoder>(std::uint8_t{8}), {0x7F, 4, 0x7F, 5}, 0, 0, 3, {4, 4, 4}, 4},
        {"SGI8CopyCutShort", Make<TSGIRLEDecoder>(std::uint8_t{8}), {0xFF, 1, 2}, 0, 0, 3, {1, 2, 0xEE}, 3},
        {"SGI16OddTargetAndShortCopy", Make<TSGIRLEDecoder>(std::uint8_t{16}), {0x00, 0xFF, 1, 2, 3}, 0, 0, 3,
         {1, 2, 0xEE}, 5},
        SgiLongRow("SGI8LongRow", 664, 0),
        SgiLongRow("SGI8LongRowPastTarget", 600, 0),
        SgiLongRow("SGI8LongRowPastTargetByOne", 663, 0),
        SgiLongRow("SGI8LongRowWithoutTerminator", 664, 1),
        SgiLongRow("SGI8LongRowCutInACopy", 664, 4),

        // Dr. Halo: two row-length bytes first; source ends behind the terminating zero.
        {"CUT", Make<TCUTRLEDecoder>(), {9, 0, 0x83, 5, 0x02, 1, 2, 0x00, 0x42}, 0, 0, 5, {5, 5, 5, 1, 2}, 1},
        {"CUTRunPastRowAndNoTerminator", Make<TCUTRLEDecoder>(), {0, 0, 0xFF, 3, 0x7F, 1}, 0, 0, 2, {3, 3}, 0},
        {"CUTTooShortForLength", Make<TCUTRLEDecoder>(), {0}, 0, 0, 1, {0xEE}, 0},

        {"PSP", Make<TPSPRLEDecoder>(), {0x83, 4, 0x02, 1, 2}, 5, 0, 5, {4, 4, 4, 1, 2}, 5},
        {"PSPRunPastRow", Make<TPSPRLEDecoder>(), {0xFF, 4}, 2, 0, 3, {4, 4, 4}, 2},
        {"PSPHonoursPackedSize", Make<TPSPRLEDecoder>(), {0x01, 6, 0x01, 7}, 2, 0, 2, {6, 0xEE}, 4},
        {"PSPCopyCutShort", Make<TPSPRLEDecoder>(), {0x7F, 1}, 100, 0, 3, {1, 0xEE, 0xEE}, 2},

        {"RLA", Make<TRLADecoder>(), {0xFE, 1, 2, 3, 9}, 5, 0, 6, {1, 2, 9, 9, 9, 9}, 5},
        {"RLACopyCutShort", Make<TRLADecoder>(), {0x80, 1, 2}, 3, 0, 3, {1, 2, 0xEE}, 3},
        {"RLARunPastRow", Make<TRLADecoder>(), {0x7F, 8}, 2, 0, 2, {8, 8}, 2},
    };
}

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, DecodesWithinBuffers) {
    const DecodeCase& c = GetParam();
    // Exact-size heap copies so that AddressSanitizer sees any access past either end.
    auto packedHeap = std::make_unique<std::uint8_t[]>(c.Packed.size());
    std::copy(c.Packed.begin(), c.Packed.end(), packedHeap.get());
    auto targetHeap = std::make_unique<std::uint8_t[]>(c.TargetSize);
    std::fill_n(targetHeap.get(), c.TargetSize, 0xEE);

    std::span<const std::uint8_t> source(packedHeap.get(), c.Packed.size());
    std::span<std::uint8_t> target(targetHeap.get(), c.TargetSize);
    auto decoder = c.Make();
    decoder->Decode(source, target, c.PackedSize, c.UnpackedSize);
    EXPECT_EQ(Bytes(targetHeap.get(), targetHeap.get() + c.TargetSize), c.Expected);
    EXPECT_EQ(source.size(), c.SourceLeft);
    EXPECT_EQ(target.data(), targetHeap.get());
}

INSTANTIATE_TEST_SUITE_P(RunLength, DecodeTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.Name; });

TEST(TargaRLEDecoder, PacketContinuesIntoTheNextCall) {
    // A run of 4 and a raw packet of 3 split over rows of 3 pixels.
    const Bytes packed{0x83, 7, 0x02, 1, 2, 3};
    std::span<const std::uint8_t> source(packed);
    TTargaRLEDecoder decoder(8);
    Bytes row1(3), row2(3), row3(1);
    for (Bytes* row : {&row1, &row2, &row3}) {
        std::span<std::uint8_t> target(*row);
        decoder.Decode(source, target, source.size(), row->size());
        EXPECT_EQ(decoder.PixelsDecoded(), row->size());
    }
    EXPECT_EQ(row1, (Bytes{7, 7, 7}));
    EXPECT_EQ(row2, (Bytes{7, 1, 2}));
    EXPECT_EQ(row3, (Bytes{3}));
    EXPECT_TRUE(source.empty());
}

TEST(TargaRLEDecoder, IncompleteRunWaitsForMoreData) {
    TTargaRLEDecoder decoder(24);
    Bytes row(6);
    const Bytes first{0x81, 1, 2};
    std::span<const std::uint8_t> source(first);
    std::span<std::uint8_t> target(row);
    decoder.Decode(source, target, source.size(), 2);
    EXPECT_EQ(decoder.PixelsDecoded(), 0u);
    EXPECT_EQ(source.size(), 3u);  // nothing of the unfinished packet consumed
    const Bytes whole{0x81, 1, 2, 3};
    source = whole;
    decoder.Decode(source, target, source.size(), 2);
    EXPECT_EQ(row, (Bytes{1, 2, 3, 1, 2, 3}));
}

struct EncodeCase {
    const char* Name;
    std::uint32_t Depth;
    Bytes Pixels;
    Bytes Expected;
};

Bytes Repeat(std::initializer_list<std::uint8_t> head, std::size_t n) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), head);
    return out;
}

// The byte values from first up to (not including) last.
Bytes Ramp(std::size_t last, std::size_t first = 0) {
    Bytes out;
    for (std::size_t i = first; i < last; ++i) out.push_back(static_cast<std::uint8_t>(i));
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class EncodeTable : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, PacksAndRoundTrips) {
    const EncodeCase& c = GetParam();
    const std::size_t p = (c.Depth + 1) / 8;
    const std::size_t count = c.Pixels.size() / p;
    TTargaRLEDecoder codec(c.Depth);
    Bytes packed(2 * c.Pixels.size());
    std::size_t stored = 0;
    codec.Encode(c.Pixels, packed, count, stored);
    packed.resize(stored);
    EXPECT_EQ(packed, c.Expected);

    Bytes unpacked(c.Pixels.size());
    std::span<const std::uint8_t> source(packed);
    std::span<std::uint8_t> target(unpacked);
    codec.Decode(source, target, packed.size(), count);
    EXPECT_EQ(unpacked, c.Pixels);
    EXPECT_TRUE(source.empty());
}

INSTANTIATE_TEST_SUITE_P(
    TargaRLE, EncodeTable,
    testing::Values(EncodeCase{"RunThenRaw", 8, {5, 5, 5, 7}, {0x82, 5, 0x00, 7}},
                    EncodeCase{"SinglePixel", 24, {1, 2, 3}, {0x00, 1, 2, 3}},
                    EncodeCase{"TwoDifferent", 16, {1, 2, 3, 4}, {0x01, 1, 2, 3, 4}},
                    EncodeCase{"TwoEqual", 32, {1, 2, 3, 4, 1, 2, 3, 4}, {0x81, 1, 2, 3, 4}},
                    EncodeCase{"RawBeforeRun", 8, {1, 2, 3, 3, 3}, {0x01, 1, 2, 0x82, 3}},
                    // Runs and raw packets are limited to 128 pixels.
                    EncodeCase{"LongRun", 8, Bytes(300, 9), {0xFF, 9, 0xFF, 9, 0xAB, 9}},
                    EncodeCase{"LongRaw", 8, Ramp(200),
                               Concat({{0x7F}, Ramp(128), {71}, Ramp(200, 128)})},
                    EncodeCase{"Pixels24CompareWhole", 24, Repeat({1, 2, 3}, 2), {0x81, 1, 2, 3}}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return info.param.Name; });

TEST(TargaRLEDecoder, EncodeStopsAtTheEndOfTarget) {
    TTargaRLEDecoder codec(8);
    const Bytes pixels = Ramp(10);
    Bytes packed(5);
    std::size_t stored = 99;
    codec.Encode(pixels, packed, pixels.size(), stored);
    EXPECT_EQ(stored, 0u);  // the raw packet of 10 does not fit: nothing is written
}

TEST(Decoders, OnlyTargaEncodes) {
    TPackbitsRLEDecoder packbits;
    const Bytes pixels{1, 2, 3};
    Bytes packed(8, 0xEE);
    std::size_t stored = 42;
    packbits.Encode(pixels, packed, 3, stored);
    EXPECT_EQ(stored, 42u);
    EXPECT_EQ(packed, Bytes(8, 0xEE));
}

TEST(Decoders, CompressionFailedRaisesEGraphicCompression) {
    try {
        CompressionFailed("broken");
        FAIL();
    } catch (const EGraphicCompression& e) {
        EXPECT_STREQ(e.what(), "broken");
    }
}

} // namespace
