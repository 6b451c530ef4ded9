// WebP-compressed TIFF blocks (compression 50001): every strip or tile is a WebP image of the
// block's width and at most its rows (a last strip has fewer, an edge tile all of them), with
// three (RGB) or four (RGBA) 8-bit samples a pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/Decoder.h"

namespace quorvix {

class TWebPDecoder : public TDecoder {
public:
    // blockWidth x blockRows: pixels of a strip or tile; samples: 3 or 4; lineBytes: bytes a row.
    TWebPDecoder(std::uint32_t blockWidth, std::uint32_t blockRows, std::uint32_t samples, std::uint32_t lineBytes);

    // Decodes the image in packedSize bytes of source into rows of lineBytes, at most
    // unpackedSize bytes (rows beyond them are dropped), and moves target past the rows
    // produced: none for an image that does not decode or is not of the block's width or is
    // taller than a block.
    void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                std::size_t unpackedSize) override;

private:
    std::uint32_t blockWidth_;
    std::uint32_t blockRows_;
    std::uint32_t samples_;
    std::uint32_t lineBytes_;
    std::vector<std::uint8_t> scratch_;  // an image taller than the rows wanted
};

} // namespace quorvix
