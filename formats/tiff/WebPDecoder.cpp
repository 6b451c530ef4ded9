/*
 * Decodes one WebP-coded block straight into the target when all its rows fit. Otherwise it
 * decodes into scratch_ and copies back only the whole rows that fit; source is never advanced.
 */
#include "formats/tiff/WebPDecoder.h"

#include <webp/decode.h>

#include <algorithm>

namespace quorvix {

TWebPDecoder::TWebPDecoder(std::uint32_t blockWidth, std::uint32_t blockRows, std::uint32_t samples,
                           std::uint32_t lineBytes)
    : blockWidth_(blockWidth), blockRows_(blockRows), samples_(samples), lineBytes_(lineBytes) {}

void TWebPDecoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                          std::size_t unpackedSize) {
    const std::size_t size = std::min(packedSize, source.size());
    const std::size_t room = std::min(unpackedSize, target.size());
    int width = 0, height = 0;
    // A lineBytes_ of 0 is refused here, before it is used as a divisor when counting the rows
    // produced.
    if (lineBytes_ == 0 || !WebPGetInfo(source.data(), size, &width, &height)) return;
    if (static_cast<std::uint32_t>(width) != blockWidth_ || static_cast<std::uint32_t>(height) > blockRows_) return;
    const std::size_t bytes = std::size_t{lineBytes_} * static_cast<std::size_t>(height);
    // Rows beyond the room are decoded aside and dropped.
    std::uint8_t* const into = bytes <= room ? target.data() : (scratch_.resize(bytes), scratch_.data());
    // The stride places decoded rows lineBytes_ apart in the target.
    const auto stride = static_cast<int>(lineBytes_);
    const std::uint8_t* decoded = samples_ == 4 ? WebPDecodeRGBAInto(source.data(), size, into, bytes, stride)
                                                : WebPDecodeRGBInto(source.data(), size, into, bytes, stride);
    if (!decoded) return;
    // Only whole rows count: room 1000 and lineBytes_ 300 allow 900, so a 600-byte image gives 600
    // and a 1200-byte one gives 900.
    const std::size_t produced = std::min(bytes, room - room % lineBytes_);
    if (into != target.data()) std::copy_n(scratch_.data(), produced, target.data());
    target = target.subspan(produced);
}

} // namespace quorvix
