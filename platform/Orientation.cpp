#include "Orientation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "ByteOrder.h"

namespace quorvix {

namespace {

// A transposing turn copies in blocks of so many target rows by so many target columns: each
// block reads long runs of a few stored rows, which the processor fetches ahead, and what it
// reads and writes stays in the first-level cache. 1- and 4-bit indices are unpacked for
// kIndexRows target rows at a time.
constexpr int kBlockRows = 512;
constexpr int kBlockColumns = 16;
constexpr int kIndexRows = 64;
// Target rows are fetched this far ahead of the rows being written.
constexpr int kPrefetchRows = 32;

using Lines = std::span<const std::uint8_t* const>;

// Four three-byte pixels from a 12-byte run, each in the low bytes of a word.
inline std::array<std::uint32_t, 4> LoadFourPixels(const std::uint8_t* p) {
    const auto low = LoadNative<std::uint64_t>(p);
    const auto high = LoadNative<std::uint32_t>(p + 8);
    return {static_cast<std::uint32_t>(low) & 0xFFFFFFu, static_cast<std::uint32_t>(low >> 24) & 0xFFFFFFu,
            static_cast<std::uint32_t>(low >> 48) | (high & 0xFFu) << 16, high >> 8};
}

// The reverse: four three-byte pixels (low bytes of a, b, c, d) written as one 12-byte run.
inline void StoreFourPixels(std::uint8_t* p, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    StoreNative(p, a | static_cast<std::uint64_t>(b) << 24 | static_cast<std::uint64_t>(c) << 48);
    StoreNative(p + 8, c >> 16 | d << 8);
}

// Target rows [first, last) when rows stay rows: each is a line, its pixels of Size bytes in
// stored or mirrored order.
template <std::size_t Size>
void CopyRows(Lines lines, int width, bool mirror, TBitmap& target, int first, int last) {
    for (int y = first; y < last; ++y) {
        const std::uint8_t* from = lines[static_cast<std::size_t>(y)];
        std::uint8_t* to = target.ScanLine(y);
        if (!mirror) {
            std::memcpy(to, from, static_cast<std::size_t>(width) * Size);
            continue;
        }
        const std::uint8_t* end = from + static_cast<std::size_t>(width - 1) * Size;
        for (int x = 0; x < width; ++x, to += Size) std::memcpy(to, end - static_cast<std::size_t>(x) * Size, Size);
    }
}

// Target rows [first, last) of target columns [left, right) of a transposing turn: target row y
// is stored column y (width - 1 - y when mirrored) read down the lines. Blocks are copied four
// target rows at a time, each line giving four neighbouring pixels; three-byte pixels go four by
// four, twelve bytes read from each of four lines and written to each of four target rows.
template <std::size_t Size>
void CopyColumns(Lines lines, int width, bool mirror, TBitmap& target, int left, int right, int first, int last) {
    if (first >= last) return;
    const std::uint8_t* const* from = lines.data();
    std::uint8_t* const top = target.ScanLine(0);  // rows follow each other RowBytes() apart
    const std::size_t rowBytes = target.RowBytes();
    const auto rowAt = [&](int y) { return top + static_cast<std::size_t>(y) * rowBytes; };
    for (int y0 = first; y0 < last; y0 += kBlockRows) {
        const int y1 = std::min(last, y0 + kBlockRows);
        for (int x0 = left; x0 < right; x0 += kBlockColumns) {
            const int x1 = std::min(right, x0 + kBlockColumns);
            const std::size_t start = static_cast<std::size_t>(x0) * Size;
            const std::size_t span = static_cast<std::size_t>(x1 - x0) * Size;
            int y = y0;
            for (; y + 4 <= y1; y += 4) {
                // The target rows a few groups ahead are fetched now: they lie a row apart, which
                // the processor does not foresee, and each is written in a short run only.
                if (y + kPrefetchRows + 4 <= y1) {
                    for (int k = 0; k < 4; ++k) {
                        const std::uint8_t* ahead = rowAt(y + kPrefetchRows + k) + start;
                        __builtin_prefetch(ahead, 1);
                        __builtin_prefetch(ahead + span - 1, 1);
                    }
                }
                // Stored columns low .. low + 3 go to to[0] .. to[3].
                const int low = mirror ? width - 4 - y : y;
                const std::size_t offset = static_cast<std::size_t>(low) * Size;
                std::array<std::uint8_t*, 4> to{};
                for (int k = 0; k < 4; ++k) to[static_cast<std::size_t>(k)] = rowAt(mirror ? y + 3 - k : y + k) + start;
                int x = x0;
                if constexpr (Size == 3 && std::endian::native == std::endian::little) {
                    for (; x + 4 <= x1; x += 4) {
                        const auto a = LoadFourPixels(from[x] + offset), b = LoadFourPixels(from[x + 1] + offset),
                                   c = LoadFourPixels(from[x + 2] + offset), d = LoadFourPixels(from[x + 3] + offset);
                        for (std::size_t k = 0; k < 4; ++k) {
                            StoreFourPixels(to[k], a[k], b[k], c[k], d[k]);
                            to[k] += 12;
                        }
                    }
                }
                for (; x < x1; ++x) {
                    const std::uint8_t* pixels = from[x] + offset;
                    for (std::size_t k = 0; k < 4; ++k) {
                        std::memcpy(to[k], pixels + k * Size, Size);
                        to[k] += Size;
                    }
                }
            }
            for (; y < y1; ++y) {
                const std::size_t offset = static_cast<std::size_t>(mirror ? width - 1 - y : y) * Size;
                std::uint8_t* to = rowAt(y) + start;
                for (int x = x0; x < x1; ++x, to += Size) std::memcpy(to, from[x] + offset, Size);
            }
        }
    }
}

// Target rows [first, last) for 1- and 4-bit indices, which are unpacked to one byte each, a row
// or (when transposing, from all lines) a block of target rows at a time.
void CopyIndices(Lines lines, int width, unsigned bits, const TTurnPlan& plan, TBitmap& target, int first, int last) {
    if (!plan.Transposed) {
        std::vector<std::uint8_t> line(static_cast<std::size_t>(width));
        for (int y = first; y < last; ++y) {
            UnpackIndices(lines[static_cast<std::size_t>(y)], bits, 0, line.size(), line.data());
            if (plan.MirrorColumns) std::reverse(line.begin(), line.end());
            PackIndices(line.data(), bits, line.size(), target.ScanLine(y));
        }
        return;
    }
    const std::size_t targetWidth = lines.size();
    std::vector<std::uint8_t> run(kIndexRows), block(kIndexRows * targetWidth);
    for (int y0 = first; y0 < last; y0 += kIndexRows) {
        const int count = std::min(kIndexRows, last - y0);
        // The stored columns of target rows y0 .. y0 + count - 1, lowest first.
        const int low = plan.MirrorColumns ? width - y0 - count : y0;
        for (std::size_t x = 0; x < targetWidth; ++x) {
            UnpackIndices(lines[x], bits, static_cast<std::size_t>(low), static_cast<std::size_t>(count), run.data());
            for (int k = 0; k < count; ++k)
                block[static_cast<std::size_t>(k) * targetWidth + x] =
                    run[static_cast<std::size_t>(plan.MirrorColumns ? count - 1 - k : k)];
        }
        for (int k = 0; k < count; ++k)
            PackIndices(&block[static_cast<std::size_t>(k) * targetWidth], bits, targetWidth, target.ScanLine(y0 + k));
    }
}

// Lines [left, right) within target rows [first, last), pixels of Size bytes.
template <std::size_t Size>
void CopyTurned(Lines lines, int width, const TTurnPlan& plan, TBitmap& target, int left, int right, int first,
                int last) {
    if (plan.Transposed)
        CopyColumns<Size>(lines, width, plan.MirrorColumns, target, left, right, first, last);
    else
        CopyRows<Size>(lines, width, plan.MirrorColumns, target, std::max(left, first), std::min(right, last));
}

} // namespace

void WriteTurnedLines(Lines lines, int storedWidth, const TTurnPlan& plan, TBitmap& target, int firstLine,
                      int lastLine, int firstRow, int lastRow) {
    const int width = storedWidth;
    switch (target.PixelFormat()) {
    case pf1bit:
    case pf4bit: {
        const unsigned bits = target.PixelFormat() == pf1bit ? 1 : 4;
        if (plan.Transposed)
            CopyIndices(lines, width, bits, plan, target, firstRow, lastRow);
        else
            CopyIndices(lines, width, bits, plan, target, std::max(firstLine, firstRow), std::min(lastLine, lastRow));
        break;
    }
    case pf8bit: CopyTurned<1>(lines, width, plan, target, firstLine, lastLine, firstRow, lastRow); break;
    case pf15bit:
    case pf16bit: CopyTurned<2>(lines, width, plan, target, firstLine, lastLine, firstRow, lastRow); break;
    case pf24bit: CopyTurned<3>(lines, width, plan, target, firstLine, lastLine, firstRow, lastRow); break;
    case pf32bit: CopyTurned<4>(lines, width, plan, target, firstLine, lastLine, firstRow, lastRow); break;
    case pfCustom: break;
    }
}

} // namespace quorvix
