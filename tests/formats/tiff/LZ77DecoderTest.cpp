// Deflate decoding: whole streams, cut streams, per-block reset and a stream spread over blocks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <numeric>
#include <vector>

#include "formats/tiff/LZ77Decoder.h"

namespace quorvix {
namespace {

// Makes test data from a linear congruential generator: (v >> 16) % 7 gives 0 to 6, so every byte
// is one of the seven multiples of 31 from 0 to 186. The small alphabet compresses well, while the
// pseudo-random order keeps it from collapsing into long runs.
std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    unsigned v = seed;
    for (auto& b : bytes) {
        v = v * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>((v >> 16) % 7 * 31);  // compressible, not trivial
    }
    return bytes;
}

// zlib's own compressor writes the fixtures.
std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& raw) {
    // compressBound gives the worst-case packed size. compress2 then lowers size to what it
    // actually wrote, which the resize below keeps.
    uLongf size = compressBound(raw.size());
    std::vector<std::uint8_t> packed(size);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_EQ(compress2(packed.data(), &size, raw.data(), raw.size(), 9), Z_OK);
    packed.resize(size);
    return packed;
}

struct Decoded {
    std::vector<std::uint8_t> Target;
    std::size_t Consumed = 0;
    std::size_t Produced = 0;
};

// Fills the target with a marker byte so the test can see which bytes Decode never wrote. Consumed
// and Produced come from how far Decode shrank the two spans.
Decoded DecodeBlock(TLZ77Decoder& decoder, const std::vector<std::uint8_t>& packed, std::size_t unpacked,
                    std::uint8_t fill = 0xAA) {
    Decoded d;
    d.Target.assign(unpacked, fill);
    std::span<const std::uint8_t> source(packed);
    std::span<std::uint8_t> target(d.Target);
    decoder.Decode(source, target, packed.size(), unpacked);
    d.Consumed = packed.size() - source.size();
    d.Produced = unpacked - target.size();
    return d;
}

TEST(LZ77DecoderTest, ResetEachBlockDecodesOneCompleteStreamPerBlock) {
    TLZ77Decoder decoder(Z_PARTIAL_FLUSH, true);
    decoder.BeginDecode();
    for (unsigned block = 0; block < 3; ++block) {
        // Sizes 5000, 5700 and 6400: each block is a separate zlib stream, and the same decoder
        // must start each one afresh.
        const auto raw = Pattern(5000 + block * 700, block);
        const auto packed = Deflate(raw);
        const Decoded d = DecodeBlock(decoder, packed, raw.size());
        EXPECT_EQ(d.Target, raw) << "block " << block;
        EXPECT_EQ(d.Consumed, packed.size());
        EXPECT_EQ(d.Produced, raw.size());
        EXPECT_EQ(decoder.LastResult(), Z_STREAM_END);
    }
    decoder.EndDecode();
}

TEST(LZ77DecoderTest, CutOrDamagedStreamFillsOnlyWhatItHoldsAndRaisesNothing) {
    const auto raw = Pattern(20000, 7);
    auto packed = Deflate(raw);
    TLZ77Decoder decoder(Z_PARTIAL_FLUSH, true);
    decoder.BeginDecode();

    // Half the stream must give some output, but not all of it. Bytes past Produced must keep the
    // 0xAA fill.
    const std::vector<std::uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 2);
    Decoded d = DecodeBlock(decoder, cut, raw.size());
    ASSERT_GT(d.Produced, 0u);
    ASSERT_LT(d.Produced, raw.size());
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + d.Produced, d.Target.begin()));
    EXPECT_TRUE(std::all_of(d.Target.begin() + d.Produced, d.Target.end(), [](auto b) { return b == 0xAA; }));

    // A stream with a broken header decodes nothing; the next block starts afresh.
    packed[0] = 0xFF;
    // With the header's first byte broken, zlib rejects the stream outright. LastResult is then a
    // negative zlib error code and no byte is produced.
    d = DecodeBlock(decoder, packed, raw.size());
    EXPECT_EQ(d.Produced, 0u);
    EXPECT_LT(decoder.LastResult(), 0);
    // A fresh copy of the stream decodes fully, so the earlier error did not carry over to this
    // block.
    packed = Deflate(raw);
    EXPECT_EQ(DecodeBlock(decoder, packed, raw.size()).Target, raw);
    decoder.EndDecode();
}

// Without reset, one stream runs across blocks: what a block leaves is taken up by the next
// call, and once the stream has ended further calls do nothing.
TEST(LZ77DecoderTest, OneStreamAcrossBlocksWithoutReset) {
    const auto raw = Pattern(9000, 3);
    const auto packed = Deflate(raw);
    TLZ77Decoder decoder(Z_PARTIAL_FLUSH, false);
    decoder.BeginDecode();
    // Ten spare bytes mean the stream ends before the target fills, so the loop stops on
    // Z_STREAM_END.
    std::vector<std::uint8_t> out(raw.size() + 10, 0xAA);
    std::span<const std::uint8_t> source(packed);
    std::span<std::uint8_t> target(out);
    std::size_t rows = 0;
    while (decoder.LastResult() == Z_OK && !target.empty()) {
        const std::size_t before = target.size();
        // Each call may give at most 1000 bytes. 9000 bytes therefore take 9 calls, each resuming
        // where the last stopped.
        decoder.Decode(source, target, source.size(), std::min<std::size_t>(1000, target.size()));
        // OutputLeft is the room offered minus what was produced. For example, 9010 left before
        // the call gives min 1000, minus 1000 produced, so 0.
        EXPECT_EQ(decoder.OutputLeft(), std::min<std::size_t>(1000, before) - (before - target.size()));
        EXPECT_EQ(decoder.InputLeft(), source.size());
        ++rows;
    }
    EXPECT_EQ(decoder.LastResult(), Z_STREAM_END);
    EXPECT_EQ(rows, 9u);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), out.begin()));
    EXPECT_TRUE(source.empty());

    const std::size_t left = target.size();
    // With no input offered after the stream's end, the target must stay as it was.
    decoder.Decode(source, target, 0, target.size());
    EXPECT_EQ(target.size(), left) << "the ended stream produces nothing more";
    decoder.EndDecode();
}

// With zlib's finish flush a whole stream is inflated in one call.
TEST(LZ77DecoderTest, FinishFlushInflatesWholeStream) {
    const auto raw = Pattern(64 * 1024, 11);
    const auto packed = Deflate(raw);
    // Z_FINISH gives zlib room for the whole 64 KiB, so one call ends the stream.
    TLZ77Decoder decoder(Z_FINISH, false);
    decoder.BeginDecode();
    const Decoded d = DecodeBlock(decoder, packed, raw.size());
    EXPECT_EQ(d.Target, raw);
    EXPECT_EQ(decoder.LastResult(), Z_STREAM_END);
    decoder.EndDecode();
}

TEST(LZ77DecoderTest, DecodeBeforeBeginIsACompressionError) {
    TLZ77Decoder decoder(Z_PARTIAL_FLUSH, true);
    const auto packed = Deflate(Pattern(10, 1));
    try {
        // Decoding without BeginDecode must throw EGraphicCompression with the LZ77 message.
        DecodeBlock(decoder, packed, 10);
        FAIL() << "no error";
    } catch (const EGraphicCompression& e) {
        EXPECT_STREQ(e.what(), "LZ77 decompression error.");
    }
}

} // namespace
} // namespace quorvix
