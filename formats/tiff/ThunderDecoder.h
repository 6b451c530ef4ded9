// ThunderScan 4-bit coding (TIFF compression 32809): runs, 2- and 3-bit deltas and raw values,
// two pixels a byte, the first in the high four bits.
#pragma once

#include <cstdint>

#include "formats/Decoder.h"

namespace quorvix {

class TThunderDecoder : public TDecoder {
public:
    explicit TThunderDecoder(std::uint32_t width) : rowPixels_(width) {}
    // Decodes rows of (width + 1) / 2 bytes until unpackedSize bytes are covered; coded data
    // that ends early leaves the rest of the target as it was. No pointer moves.
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;

private:
    std::uint32_t rowPixels_;
};

} // namespace quorvix
