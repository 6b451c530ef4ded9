#include "formats/tiff/LZWDecoder.h"

#include <algorithm>

#include "platform/ByteOrder.h"

#include "platform/EarlierBytes.h"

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
    if (OldStyle(in))
        DecodeBlock<true>(source, target, in, out);
    else
        DecodeBlock<false>(source, target, in, out);
}

template <bool OldStyleCodes>
void TLZWDecoder::DecodeBlock(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target,
                              std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    // New-style streams widen the codes one entry before the width is needed.
    constexpr std::uint32_t early = OldStyleCodes ? 0 : 1;
    std::fill_n(length_.begin(), 256, std::uint16_t{1});

    const std::uint8_t* const src = in.data();
    const std::size_t srcSize = in.size();
    std::uint8_t* const dst = out.data();
    const std::size_t n = out.size();
    std::size_t inPos = 0, pos = 0;
    std::uint64_t bitBuffer = 0;
    int bitCount = 0;
    int codeBits = 9;
    std::uint32_t nextFree = kFirstFree;
    std::uint32_t previous = kClear;  // kClear: no previous code since the last Clear
    std::size_t previousStart = 0;    // where the string of previous begins in the output

    while (pos < n) {
        // The next code; the coded bytes running out ends the block like End of Information.
        if (bitCount < codeBits) {
            if (inPos + 8 <= srcSize) {
                // As many whole bytes as the buffer takes, from one eight-byte load.
                const int bytes = (64 - bitCount) / 8;
                if constexpr (OldStyleCodes) {
                    std::uint64_t word = GetU64LE(in, inPos);
                    if (bytes < 8) word &= (std::uint64_t{1} << (8 * bytes)) - 1;
                    bitBuffer |= word << bitCount;
                } else {
                    const std::uint64_t word = GetU64BE(in, inPos);
                    bitBuffer = bytes == 8 ? word : bitBuffer << (8 * bytes) | word >> (64 - 8 * bytes);
                }
                inPos += static_cast<std::size_t>(bytes);
                bitCount += 8 * bytes;
            } else {
                while (bitCount <= 56 && inPos < srcSize) {
                    if constexpr (OldStyleCodes)
                        bitBuffer |= std::uint64_t{src[inPos++]} << bitCount;
                    else
                        bitBuffer = bitBuffer << 8 | src[inPos++];
                    bitCount += 8;
                }
                if (bitCount < codeBits) break;
            }
        }
        const std::uint32_t mask = (1u << codeBits) - 1;
        std::uint32_t code;
        bitCount -= codeBits;
        if constexpr (OldStyleCodes) {
            code = static_cast<std::uint32_t>(bitBuffer) & mask;
            bitBuffer >>= codeBits;
        } else {
            code = static_cast<std::uint32_t>(bitBuffer >> bitCount) & mask;
        }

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
            // The previous string followed by the first byte of this one; when code is that very
            // entry, the previous string followed by its own first byte.
            start_[nextFree] = previousStart;
            length_[nextFree] = static_cast<std::uint16_t>(length_[previous] + 1);
            ++nextFree;
            if (codeBits < kMaxBits && nextFree + early >= (1u << codeBits)) ++codeBits;
        }
        // The string of code, cut to the room left.
        const std::size_t length = std::min<std::size_t>(length_[code], n - pos);
        if (code < 256)
            dst[pos] = static_cast<std::uint8_t>(code);
        else
            CopyEarlierBytesWithSlack(dst, pos, start_[code], length, n);
        previousStart = pos;
        pos += length;
        previous = code;
    }
    // Whole bytes still in the bit buffer were not consumed.
    const std::size_t consumed = inPos - static_cast<std::size_t>(bitCount / 8);
    source = source.subspan(std::min(consumed, source.size()));
    target = target.subspan(pos);
}

} // namespace quorvix
