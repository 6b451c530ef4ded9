#include "formats/tiff/LZWDecoder.h"

#include <algorithm>

namespace quorvix {
namespace {

constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kEndOfInformation = 257;
constexpr std::uint32_t kFirstFree = 258;
constexpr int kMaxBits = 12;

} // namespace

bool TLZWDecoder::OldStyle(std::span<const std::uint8_t> block) {
    return block.size() >= 2 && block[0] == 0 && (block[1] & 1) != 0;
}

void TLZWDecoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                         std::size_t unpackedSize) {
    const std::span<const std::uint8_t> in = source.first(std::min(packedSize, source.size()));
    const std::span<std::uint8_t> out = target.first(std::min(unpackedSize, target.size()));
    const bool oldStyle = OldStyle(in);
    // New-style streams widen the codes one entry before the width is needed.
    const std::uint32_t early = oldStyle ? 0 : 1;

    for (std::uint32_t i = 0; i < 256; ++i) {
        suffix_[i] = first_[i] = static_cast<std::uint8_t>(i);
        length_[i] = 1;
    }

    std::size_t inPos = 0, outPos = 0;
    std::uint32_t bitBuffer = 0;
    int bitCount = 0;
    int codeBits = 9;
    std::uint32_t nextFree = kFirstFree;
    std::uint32_t previous = kClear;  // kClear: no previous code since the last Clear

    // The next code, or kEndOfInformation when the coded bytes run out.
    auto nextCode = [&]() -> std::uint32_t {
        while (bitCount < codeBits) {
            if (inPos == in.size()) return kEndOfInformation;
            if (oldStyle)
                bitBuffer |= std::uint32_t{in[inPos++]} << bitCount;
            else
                bitBuffer = bitBuffer << 8 | in[inPos++];
            bitCount += 8;
        }
        std::uint32_t code;
        const std::uint32_t mask = (1u << codeBits) - 1;
        if (oldStyle) {
            code = bitBuffer & mask;
            bitBuffer >>= codeBits;
        } else {
            code = (bitBuffer >> (bitCount - codeBits)) & mask;
        }
        bitCount -= codeBits;
        if (!oldStyle) bitBuffer &= (1u << bitCount) - 1;
        return code;
    };
    auto widthFor = [&](std::uint32_t free) {
        int bits = 9;
        while (bits < kMaxBits && free + early >= (1u << bits)) ++bits;
        return bits;
    };

    while (outPos < out.size()) {
        const std::uint32_t code = nextCode();
        if (code == kEndOfInformation) break;
        if (code == kClear) {
            nextFree = kFirstFree;
            codeBits = 9;
            previous = kClear;
            continue;
        }
        if (previous == kClear) {
            // The first code after a Clear adds no entry and must be a single byte.
            if (code >= 256) break;
        } else {
            if (code > nextFree || nextFree == kTableSize) break;
            // code == nextFree: the previous string followed by its own first byte.
            const std::uint8_t firstByte = code < nextFree ? first_[code] : first_[previous];
            prefix_[nextFree] = static_cast<std::uint16_t>(previous);
            suffix_[nextFree] = firstByte;
            first_[nextFree] = first_[previous];
            length_[nextFree] = static_cast<std::uint16_t>(length_[previous] + 1);
            ++nextFree;
            codeBits = widthFor(nextFree);
        }
        // The string of code, cut to the room left, written from its end backwards.
        const std::size_t length = length_[code];
        const std::size_t n = std::min(length, out.size() - outPos);
        std::uint32_t c = code;
        for (std::size_t k = length; k > n; --k) c = prefix_[c];
        for (std::size_t k = n; k > 0; --k) {
            out[outPos + k - 1] = suffix_[c];
            c = prefix_[c];
        }
        outPos += n;
        previous = code;
    }
    source = source.subspan(std::min(inPos, source.size()));
    target = target.subspan(outPos);
}

} // namespace quorvix
