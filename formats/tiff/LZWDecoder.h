// TIFF LZW (compression 5): codes of 9 to 12 bits, Clear 256 and End of Information 257, the
// first free table entry 258. Streams of current writers pack codes most significant bit first
// and widen them one entry early (at 511, 1023 and 2047 entries); streams of early writers pack
// them least significant bit first and widen them at 512, 1024 and 2048. Every block (strip or
// tile) is a stream of its own and its style is recognised from its first two bytes.
#pragma once

#include <array>
#include <cstdint>

#include "formats/Decoder.h"

namespace quorvix {

class TLZWDecoder : public TDecoder {
public:
    // Decodes up to packedSize bytes of source into up to unpackedSize bytes of target and moves
    // source past the bytes consumed and target past the bytes produced. Decoding stops at End
    // of Information, at the end of the coded bytes, when the target is full and at a code the
    // table cannot hold (a code beyond the next free entry, or one more entry when the table is
    // full without a Clear): the caller sees fewer bytes produced than asked for. Of the target
    // bytes beyond those produced, up to 31 right after them may have been overwritten; the
    // rest keep what they held.
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;

    // True when the block starts like a stream of an early writer: first byte 0, lowest bit of
    // the second byte set (a Clear code packed least significant bit first).
    static bool OldStyle(std::span<const std::uint8_t> block);

private:
    template <bool OldStyleCodes>
    void DecodeBlock(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target,
                     std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

    static constexpr std::size_t kTableSize = 4096;
    // Every entry is the string of an earlier code followed by one byte, so its string stands in
    // the block's output already: an entry is where that string begins and its length, and
    // strings are copied forwards from there.
    std::array<std::size_t, kTableSize> start_{};
    std::array<std::uint16_t, kTableSize> length_{};
};

} // namespace quorvix
