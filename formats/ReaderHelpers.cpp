/*
 * Implements the reader helpers. They format messages and raise load errors, peek at a header
 * without moving the stream, reorder bytes and bits in place, fill a bitmap with white and undo
 * differencing. No state is kept between calls except the bit-reversal table, which is built on
 * first use.
 */
#include "formats/ReaderHelpers.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace quorvix {

// Placeholders beyond the last argument stay as a literal "%s", and surplus arguments are dropped;
// for example, "%s read %s" with {"A"} gives "A read %s".
std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string result;
    auto arg = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && arg != args.end()) {
            result += *arg++;
            ++i;
        } else {
            result += pattern[i];
        }
    }
    return result;
}

bool PeekHeader(TStream& stream, std::span<std::uint8_t> header, std::uint64_t moreThan) {
    // Too short a stream is rejected before any read, so nothing moves; otherwise the position is
    // restored whether or not the header filled.
    if (BytesLeft(stream) <= moreThan) return false;
    const std::int64_t start = stream.Position();
    const std::size_t got = stream.Read(header.data(), header.size());
    stream.SetPosition(start);
    return got == header.size();
}

void LoadFailed(const std::string& message) { throw EInvalidGraphic(message); }

void LoadFailedFmt(std::string_view pattern, std::initializer_list<std::string_view> args) {
    LoadFailed(FormatMessage(pattern, args));
}

std::uint64_t BytesLeft(TStream& stream) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(stream.Size() - stream.Position(), 0));
}

void SwapWords(std::span<std::uint8_t> data, std::size_t count) {
    // Only whole pairs inside data are swapped: count 5 on 7 bytes swaps 3 pairs and leaves the
    // last byte alone.
    count = std::min(count, data.size() / 2);
    for (std::size_t i = 0; i < count; ++i) std::swap(data[2 * i], data[2 * i + 1]);
}

void SwapLongs(std::span<std::uint8_t> data, std::size_t count) {
    count = std::min(count, data.size() / 4);
    for (std::size_t i = 0; i < count; ++i) {
        std::swap(data[4 * i], data[4 * i + 3]);
        std::swap(data[4 * i + 1], data[4 * i + 2]);
    }
}

void FillBlank(TBitmap& bitmap) {
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return;
    // Every row starts as 0xFF bytes, which the formats without a case below keep; the cases
    // overwrite only the bytes that differ.
    std::vector<std::uint8_t> row(bitmap.RowDataBytes(), 0xFF);
    switch (bitmap.PixelFormat()) {
    case pf1bit:
    case pf4bit:
    case pf8bit: {
        const TPalette& palette = bitmap.Palette();
        if (palette.empty()) break;
        std::size_t white = 0;
        int brightest = -1;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            const int sum = palette[i].peRed + palette[i].peGreen + palette[i].peBlue;
            // Only a strictly larger sum replaces the choice, so among equally bright entries the
            // first wins.
            if (sum > brightest) brightest = sum, white = i;
        }
        const unsigned bits = bitmap.PixelFormat() == pf1bit ? 1 : bitmap.PixelFormat() == pf4bit ? 4 : 8;
        std::uint8_t byte = 0;
        // Repeats the index in every pixel slot of the byte: 4 bits and index 7 give 0x77, 1 bit
        // and index 1 gives 0xFF.
        for (unsigned at = 0; at < 8; at += bits) byte = static_cast<std::uint8_t>(byte << bits | white);
        std::fill(row.begin(), row.end(), byte);
        break;
    }
    case pf15bit:
        for (std::size_t i = 1; i < row.size(); i += 2) row[i] = 0x7F;
        break;
    case pf32bit:
        for (std::size_t i = 3; i < row.size(); i += 4) row[i] = 0;
        break;
    default: break;
    }
    for (int y = 0; y < bitmap.Height(); ++y) std::copy(row.begin(), row.end(), bitmap.ScanLine(y));
}

void ReverseBitOrder(std::span<std::uint8_t> data) {
    // Built once by mirroring each value's bits, so 0x01 maps to 0x80 and 0x03 to 0xC0.
    static const auto table = [] {
        std::array<std::uint8_t, 256> t{};
        for (unsigned v = 0; v < 256; ++v) {
            unsigned r = 0;
            for (unsigned bit = 0; bit < 8; ++bit) r |= (v >> bit & 1u) << (7 - bit);
            t[v] = static_cast<std::uint8_t>(r);
        }
        return t;
    }();
    for (std::uint8_t& b : data) b = table[b];
}

namespace {
void AddPrevious(std::span<std::uint8_t> row, std::size_t count, std::size_t step) {
    // The first step bytes have no predecessor and stay as stored; count 2 and step 3 on a 9-byte
    // row update bytes 3 to 8. Going forward lets each new sum feed the byte one step later.
    const std::size_t last = std::min(row.size(), count * step + step);
    for (std::size_t i = step; i < last; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
}
} // namespace

void AddPrevious1(std::span<std::uint8_t> row, std::size_t count) { AddPrevious(row, count, 1); }
void AddPrevious3(std::span<std::uint8_t> row, std::size_t count) { AddPrevious(row, count, 3); }
void AddPrevious4(std::span<std::uint8_t> row, std::size_t count) { AddPrevious(row, count, 4); }

} // namespace quorvix
