// The shared reader helpers: numbers in buffers and streams, index unpacking, the two MulDivs
// the picture size rule and the copies of earlier output bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Classes.h"
#include "platform/EarlierBytes.h"
#include "platform/MulDiv.h"
#include "platform/PictureSize.h"

using namespace quorvix;

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ByteOrder, ReadsBothOrdersAtAnyOffset) {
    const Bytes b{0xFF, 0x01, 0x02, 0x03, 0x84};
    EXPECT_EQ(GetU16LE(b, 1), 0x0201);
    EXPECT_EQ(GetU16BE(b, 1), 0x0102);
    EXPECT_EQ(GetU24LE(b, 1), 0x030201u);
    EXPECT_EQ(GetU32LE(b, 1), 0x84030201u);
    EXPECT_EQ(GetU32BE(b, 1), 0x01020384u);
    EXPECT_EQ(GetI32LE(b, 1), -2080177663);  // 0x84030201 - 2^32
    EXPECT_EQ(SwapWord(0x1234), 0x3412);
    EXPECT_EQ(SwapLong(0x01020304u), 0x04030201u);
}

class ShortRead : public std::runtime_error {
public:
    ShortRead() : std::runtime_error("reader's own error") {}
};
[[noreturn]] void RaiseShortRead() { throw ShortRead(); }

TEST(ByteOrder, StreamReadsRaiseTheReadersOwnErrorAtTheEnd) {
    TMemoryStream m(Bytes{0x01, 0x02, 0x03});
    EXPECT_EQ(m.ReadWordLE(RaiseShortRead), 0x0201);
    EXPECT_THROW(m.ReadWordLE(RaiseShortRead), ShortRead);
    m.SetPosition(1);
    EXPECT_THROW(m.ReadDWordBE(), EReadError);  // no raiser given
    m.SetPosition(0);
    std::uint8_t b = 0;
    EXPECT_TRUE(m.TryReadByte(b));
    EXPECT_EQ(b, 1);
    m.ReadBuffer(nullptr, 0, RaiseShortRead);  // nothing to read is never short
    m.SetPosition(3);
    EXPECT_FALSE(m.TryReadByte(b));
}

TEST(ByteOrder, UnpackIndicesSpreadsEveryDepthFromAnyStart) {
    const Bytes packed{0b10110010, 0b01111000};
    struct Case {
        unsigned bits;
        std::size_t first, count;
        Bytes expected;
    };
    const Case cases[] = {
        {1, 0, 16, {1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0}},
        {1, 5, 6, {0, 1, 0, 0, 1, 1}},  // across the byte boundary
        {2, 0, 8, {2, 3, 0, 2, 1, 3, 2, 0}},
        {2, 3, 3, {2, 1, 3}},
        {4, 0, 4, {0xB, 0x2, 0x7, 0x8}},
        {4, 1, 2, {0x2, 0x7}},
        {8, 1, 1, {0x78}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits from " + std::to_string(c.first));
        Bytes out(c.count, 0xEE);
        UnpackIndices(packed.data(), c.bits, c.first, c.count, out.data());
        EXPECT_EQ(out, c.expected);
    }
}

TEST(MulDiv, EachRoundingKeepsItsResults) {
    struct Case {
        std::int64_t a, b, c, halfUp, nearest;
    };
    const Case cases[] = {
        {1, 100, 3, 33, 33},
        {1, 100, 8, 13, 13},    // 12.5: both round up
        {-1, 100, 8, -12, -13}, // -12.5: half up truncates, nearest goes away from zero
        {5, 100, 0, 0, -1},     // division by zero
        {2, 3, 4, 2, 2},        // 1.5
        {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},  // no overflow in between
        {200, 255, 255, 200, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " x " + std::to_string(c.b) + " / " + std::to_string(c.c));
        EXPECT_EQ(MulDivHalfUp(c.a, c.b, c.c), c.halfUp);
        EXPECT_EQ(MulDivNearest(c.a, c.b, c.c), c.nearest);
    }
}

// Sets the budget for one test and puts the process's default back after it.
struct BudgetScope {
    explicit BudgetScope(std::uint64_t bytes) { SetPictureBudget(bytes); }
    ~BudgetScope() { SetPictureBudget(0); }
};

TEST(PictureSize, FitsTheBudgetOrTheFileHoldsThePixels) {
    constexpr std::uint64_t kMiB = 1 << 20;
    const BudgetScope budget(64 * kMiB);  // 16 Mi pixels at 4 bytes each; ceiling 256 MiB
    struct Case {
        const char* name;
        std::uint64_t width, height, fileBytes;
        bool allowed;
    };
    const Case cases[] = {
        {"within the budget, tiny file", 4096, 4096, 40, true},
        {"one pixel over the budget, tiny file", 4096 * 4096 + 1, 1, 40, false},
        {"over the budget, file holds 4096 pixels a byte", 8192, 4096, 8192, true},
        {"over the budget, file one byte short", 8192, 4096, 8191, false},
        {"over the ceiling, whatever the file", 8192, 8193, std::uint64_t{1} << 40, false},
        {"65535 x 65535 from 40 bytes", 65535, 65535, 40, false},
        {"product beyond 64 bits", std::uint64_t{1} << 40, std::uint64_t{1} << 40, ~std::uint64_t{0}, false},
        {"empty", 0, 70000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PictureSizeAllowed(c.width, c.height, c.fileBytes), c.allowed);
    }
    EXPECT_EQ(SurfaceCeiling(), 256 * kMiB);
}

TEST(PictureSize, DefaultBudgetIsOneGibibyte) {
    if (std::getenv(kPictureBudgetVariable)) GTEST_SKIP() << "budget set in the environment";
    EXPECT_EQ(PictureBudget(), std::uint64_t{1} << 30);
    EXPECT_TRUE(PictureSizeAllowed(16384, 16384, 40));    // exactly 1 GiB of working surface
    EXPECT_FALSE(PictureSizeAllowed(16384, 16385, 40));
}

TEST(EarlierBytes, CopiesAsAForwardByteCopyWould) {
    // Every distance and length around the chunk sizes (8 and 32), in buffers with and without
    // room after the string: the result is that of a byte-by-byte copy. The bytes after the
    // string keep their value, with slack all but the first 31 of them.
    for (bool slack : {false, true})
        for (std::size_t distance = 1; distance <= 40; ++distance)
            for (std::size_t length = 1; length <= 70; ++length)
                for (std::size_t room : {std::size_t{0}, std::size_t{7}, std::size_t{31}, std::size_t{40}}) {
                    const std::size_t from = 3, at = from + distance, size = at + length + room;
                    Bytes want(size);
                    for (std::size_t i = 0; i < size; ++i) want[i] = static_cast<std::uint8_t>(i * 37 + 1);
                    Bytes got = want;
                    for (std::size_t i = 0; i < length; ++i) want[at + i] = want[from + i];
                    if (slack) {
                        CopyEarlierBytesWithSlack(got.data(), at, from, length, size);
                        const std::size_t kept = std::min(size, at + length + 31);
                        std::copy(got.begin() + static_cast<std::ptrdiff_t>(at + length),
                                  got.begin() + static_cast<std::ptrdiff_t>(kept),
                                  want.begin() + static_cast<std::ptrdiff_t>(at + length));
                    } else {
                        CopyEarlierBytes(got.data(), at, from, length, size);
                    }
                    ASSERT_EQ(got, want) << "slack " << slack << ", distance " << distance << ", length " << length
                                         << ", room " << room;
                }
}

} // namespace
